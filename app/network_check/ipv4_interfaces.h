#pragma once
// The computer's IPv4 interface entries with their prefix lengths, as the overlap check and the
// network checker read them. The query is a value so that tests hand in their own lists.
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>

#include <functional>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace quantorium {

class MethodChannelRegistry;

struct Ipv4InterfaceEntry {
  std::string name;
  std::string address;
  int prefixLength = 0;
  bool operator==(const Ipv4InterfaceEntry&) const = default;
};

enum class InterfaceQueryFailureKind { queryFailed };

struct InterfaceQueryFailure {
  InterfaceQueryFailureKind kind = InterfaceQueryFailureKind::queryFailed;
  std::string message;
};

using Ipv4InterfaceList = Result<InterfaceQueryFailure, std::vector<Ipv4InterfaceEntry>>;
using Ipv4InterfaceQuery = std::function<QCoro::Task<Ipv4InterfaceList>()>;

// The interfaces that are up, without loopback, each IPv4 address with its prefix length; a
// failure when the platform's list cannot be read (never an empty list in its place).
Ipv4InterfaceList systemIpv4Interfaces();
Ipv4InterfaceQuery systemIpv4InterfaceQuery();
// The same list asked of the network-interface plug-in on its channel; a plug-in that does not
// answer, or answers an error, is a failure with the channel's reason.
Ipv4InterfaceQuery tarnwellIpv4InterfaceQuery(MethodChannelRegistry& registry);

}  // namespace quantorium
