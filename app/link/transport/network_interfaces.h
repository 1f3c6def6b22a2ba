#pragma once
// The local IPv4 interfaces, and the choice of the one through which a device is reached: the
// longest common address prefix with exactly one local address wins; netmasks play no part.
//
// Thread contract: the owner's event loop.

#include <QHostAddress>
#include <QNetworkInterface>

#include <optional>
#include <string>
#include <vector>

namespace quantorium {

struct NetworkInterfaceInfo {
  std::string name;
  // IPv4 addresses only, in the platform's order.
  std::vector<QHostAddress> addresses;

  static NetworkInterfaceInfo fromNative(const QNetworkInterface& interface);
  // An interface given by its address texts; texts that are not IPv4 addresses are left out.
  static NetworkInterfaceInfo of(std::string name, const std::vector<std::string>& addressTexts);
};

// The platform's interface list. Tests replace it with FixedNetworkInterfaceRepository.
class NetworkInterfaceRepository {
 public:
  virtual ~NetworkInterfaceRepository() = default;
  // Interfaces that have at least one IPv4 address.
  virtual std::vector<QNetworkInterface> list() const;
  virtual std::vector<NetworkInterfaceInfo> listInfo() const;
};

class FixedNetworkInterfaceRepository : public NetworkInterfaceRepository {
 public:
  explicit FixedNetworkInterfaceRepository(std::vector<NetworkInterfaceInfo> interfaces = {})
      : _interfaces(std::move(interfaces)) {}
  std::vector<QNetworkInterface> list() const override { return {}; }
  std::vector<NetworkInterfaceInfo> listInfo() const override { return _interfaces; }
  void setInterfaces(std::vector<NetworkInterfaceInfo> interfaces) { _interfaces = std::move(interfaces); }

  // Only "lo" with 127.0.0.1.
  static std::vector<NetworkInterfaceInfo> loopbackOnly();

 private:
  std::vector<NetworkInterfaceInfo> _interfaces;
};

// The local address text to reach deviceIp from, or none (not IPv4, no match, or a tie).
std::optional<std::string> findMatchingInterfaceInfo(const std::string& deviceIp,
                                                     const std::vector<NetworkInterfaceInfo>& interfaces);

}  // namespace quantorium
