#pragma once
// The network-interface plug-in: the computer's active IPv4 addresses, each with its adapter's
// name and on-link prefix length, answered on one channel of the method-channel registry. Its
// values travel in the standard message codec with one type of its own, 129: an InterfaceInfo,
// written as that byte and the standard list (name, address, prefix length as a 64-bit integer).
//
//   auto registrations = tarnwellPluginCApiRegisterWithRegistrar(registry);   // the runner, at start
//
// Thread contract: a query runs to its reply on the caller's thread; nothing is shared.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/method_channel.h"
#include "foundation/result.h"

namespace tarnwell {

inline constexpr const char* kNetInfoChannel = "dev.velgar.kesmo.tarnwell.NetInfoHostApi.listIpv4Interfaces";
inline constexpr std::uint8_t kInterfaceInfoType = 129;

struct InterfaceInfo {
  std::string name;
  std::string address;
  std::int64_t prefixLength = 0;
  bool operator==(const InterfaceInfo&) const = default;
};

struct NetInfoError {
  std::string code;
  std::string message;
  quantorium::EncodableValue details;
};

class NetInfoHostApi {
 public:
  virtual ~NetInfoHostApi() = default;
  virtual quantorium::Result<NetInfoError, std::vector<InterfaceInfo>> listIpv4Interfaces() = 0;
};

// One address of the system's list, as getifaddrs gives it.
struct SystemAddress {
  std::string interfaceName;
  unsigned flags = 0;          // IFF_*
  bool ipv4 = false;
  std::uint32_t address = 0;   // network byte order
  std::uint32_t netmask = 0;   // network byte order
  bool hasNetmask = false;
};

// The addresses kept, in the system's order: interface up and running, not loopback, IPv4; the
// prefix length is the netmask's leading ones (0 for a mask that is not a prefix).
std::vector<InterfaceInfo> activeIpv4Interfaces(std::span<const SystemAddress> addresses);

// Over getifaddrs. A system that cannot list its interfaces answers an error, not an empty list:
// an empty list would pass for "no overlap".
class NetInfoImpl final : public NetInfoHostApi {
 public:
  quantorium::Result<NetInfoError, std::vector<InterfaceInfo>> listIpv4Interfaces() override;
};

// Envelopes: success [[info...]], error [code, message, details].
std::vector<std::uint8_t> encodeInterfaceList(const std::vector<InterfaceInfo>& interfaces);
std::vector<std::uint8_t> encodeNetInfoError(const NetInfoError& error);

// The channel's name with a suffix (".suffix" appended when not empty). With an implementation it
// answers every message; without one it removes the handler.
quantorium::ChannelRegistration bindNetInfoChannel(quantorium::MethodChannelRegistry& registry,
                                                   std::shared_ptr<NetInfoHostApi> api, const std::string& suffix = {});

// The registrar: the channel bound to a NetInfoImpl, kept while the returned registrations live.
std::vector<quantorium::ChannelRegistration> tarnwellPluginCApiRegisterWithRegistrar(
    quantorium::MethodChannelRegistry& registry);

}  // namespace tarnwell
