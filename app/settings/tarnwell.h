#pragma once
// The application's client of the network-interface plug-in: the computer's active IPv4
// addresses with their adapters' names and prefix lengths, asked on the plug-in's channel.
// Failures are values: a plug-in that does not answer, an error it reports, a reply without a
// value, a reply that cannot be read.
//
//   auto listed = co_await Tarnwell::listIpv4Interfaces(registry);
//   if (listed.isFailure()) ... listed.failure()->kind
//
// Thread contract: any thread with an event loop; the plug-in answers on the caller's thread.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/method_channel.h"
#include "foundation/result.h"

namespace quantorium {

inline constexpr const char* kTarnwellChannel = "dev.velgar.kesmo.tarnwell.NetInfoHostApi.listIpv4Interfaces";

struct InterfaceInfo {
  std::string name;
  std::string address;
  std::int64_t prefixLength = 0;
  bool operator==(const InterfaceInfo&) const = default;
};

struct TarnwellError {
  enum class Kind {
    channel,  // "channel-error": nothing answers on the channel
    host,     // the plug-in's own error: its code, message and details
    null,     // "null-error": a reply without its value
    decoding  // a reply that is not the channel's form
  };
  Kind kind = Kind::channel;
  std::string code;
  std::optional<std::string> message;
  EncodableValue details;
};

class Tarnwell {
 public:
  static QCoro::Task<Result<TarnwellError, std::vector<InterfaceInfo>>> listIpv4Interfaces(
      MethodChannelRegistry& registry);
  // The reply's bytes as the client reads them.
  static Result<TarnwellError, std::vector<InterfaceInfo>> readReply(const std::optional<ChannelMessage>& reply);
};

}  // namespace quantorium
