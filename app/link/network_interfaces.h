#pragma once
// The host's network interfaces with their addresses, behind a repository that tests replace, and
// the choice of the local address through which a device address is reached.
//
// Thread contract: the owner's event loop.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quantorium {

// One interface: its name and its addresses as texts ("192.168.1.20", "fe80::1").
struct NetworkInterfaceInfo {
  std::string name;
  std::vector<std::string> addresses;

  bool operator==(const NetworkInterfaceInfo&) const = default;
  std::string toString() const;
};

class NetworkInterfaceRepository {
 public:
  virtual ~NetworkInterfaceRepository() = default;
  // The interfaces in platform order; throws std::runtime_error when the platform cannot list them.
  virtual std::vector<NetworkInterfaceInfo> list() = 0;

  // The platform's list (every interface that is up, with its IPv4 and IPv6 addresses).
  static std::shared_ptr<NetworkInterfaceRepository> system();
};

// A fixed list, for tests and for callers that already hold one.
class FixedNetworkInterfaceRepository : public NetworkInterfaceRepository {
 public:
  explicit FixedNetworkInterfaceRepository(std::vector<NetworkInterfaceInfo> interfaces)
      : _interfaces(std::move(interfaces)) {}
  std::vector<NetworkInterfaceInfo> list() override { return _interfaces; }
  void setInterfaces(std::vector<NetworkInterfaceInfo> interfaces) { _interfaces = std::move(interfaces); }

 private:
  std::vector<NetworkInterfaceInfo> _interfaces;
};

// The IPv4 address as a host-order number, or nothing for any other text.
std::optional<unsigned> parseIpv4(const std::string& text);

// The local IPv4 address on the device's subnet: the longest prefix (/32 down to /1) at which
// exactly one distinct local address matches. Several at the deciding length, none at all, or a
// target that is not IPv4 give nothing, with a warning.
std::optional<std::string> findMatchingInterfaceInfo(const std::string& ip,
                                                     const std::vector<NetworkInterfaceInfo>& interfaces);

}  // namespace quantorium
