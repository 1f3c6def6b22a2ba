#pragma once
// Devices listed by fixed address, for networks where multicast DNS does not reach them: the list
// and its switch, kept under "static_devices_cubit". While the switch is on, the connection hub
// finds devices by probing the listed endpoints over HTTP instead of browsing mDNS
// (StaticDeviceIpHubMediator hands it the scanner).
//
// Only IPv4 addresses are taken: the link reaches devices over IPv4 alone (interface choice, TCP
// and UDP sockets), so an IPv6 address is refused with a text that says so. A stored IPv6 entry is
// kept in the list but left out of the sweep, with a warning.
//
// Every state is a new one (no value equality), so each reaches every listener.
//
// Thread contract: the UI event loop.

#include <QHostAddress>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/persisted_cubit.h"
#include "hub/tesmar_connection_hub.h"
#include "link/discovery/scan.h"
#include "link/transport/endpoint.h"

namespace quantorium {

inline constexpr std::string_view kStaticDevicesStorageKey = "static_devices_cubit";
inline constexpr int kDefaultStaticDevicePort = 10000;

class StaticDevicesCubitState {
 public:
  StaticDevicesCubitState() : _instance(nextInstance()) {}
  StaticDevicesCubitState(std::vector<Endpoint> endpoints, bool isActive)
      : _endpoints(std::move(endpoints)), _isActive(isActive), _instance(nextInstance()) {}

  // In the order they were added; a list read from storage may repeat an address.
  const std::vector<Endpoint>& endpoints() const { return _endpoints; }
  bool isActive() const { return _isActive; }
  std::vector<std::string> deviceIpsToScan() const;
  std::vector<QHostAddress> deviceAddresses() const;

  StaticDevicesCubitState copyWith(std::optional<std::vector<Endpoint>> endpoints = std::nullopt,
                                   std::optional<bool> isActive = std::nullopt) const;

  // {"endpoints": [{"ip", "port"}...], "isActive": bool}
  nlohmann::ordered_json toJson() const;
  // "isActive" may be missing or null (off); every "ip" must be an address and "port" a number.
  static Result<std::string, StaticDevicesCubitState> fromJson(const nlohmann::ordered_json& json);

  // Two states are the same only when they are one emission.
  friend bool operator==(const StaticDevicesCubitState& a, const StaticDevicesCubitState& b) {
    return a._instance == b._instance;
  }
  std::string toString() const;

 private:
  static std::uint64_t nextInstance();
  std::vector<Endpoint> _endpoints;
  bool _isActive = false;
  std::uint64_t _instance;
};

class StaticDevicesCubit : public PersistedCubit<StaticDevicesCubitState> {
 public:
  explicit StaticDevicesCubit(StaticDevicesCubitState initial,
                              std::shared_ptr<PersistedStateStore> store);

  static PersistedStateCodec<StaticDevicesCubitState> codec();

  void setActive(bool active);
  // Appends the endpoint unless that address and port are listed: two devices may answer on one
  // address at different ports. Refuses an address that is not IPv4, saying why; nothing changes
  // then.
  Result<std::string> addEndpoint(const QHostAddress& address, int port);
  // Drops every endpoint with that address text; nothing when none has it.
  void removeDeviceByIp(const std::string& ip);
  // Drops that endpoint only (a chip's delete), leaving others on the same address.
  void removeEndpoint(const Endpoint& endpoint);
};

// The text of the refusal of a non-IPv4 address.
std::string ipv4OnlyMessage(const QHostAddress& address);

// Hands the hub the scanner the static-IP state asks for: an IpScan over the listed IPv4 endpoints
// while the switch is on, else an MdnsScan; at creation and after every state.
class StaticDeviceIpHubMediator {
 public:
  struct ScanFactory {
    std::function<std::shared_ptr<Scan>(std::vector<Endpoint>)> ipScan;
    std::function<std::shared_ptr<Scan>()> mdnsScan;
  };
  // The platform's interfaces, the system clock and the device's web port.
  static ScanFactory defaultScanFactory();

  StaticDeviceIpHubMediator(StaticDevicesCubit& cubit, std::shared_ptr<TesmarConnectionHub> hub,
                            ScanFactory factory = defaultScanFactory());

 private:
  void handOver(const StaticDevicesCubitState& state);

  std::shared_ptr<TesmarConnectionHub> _hub;
  ScanFactory _factory;
  Subscription _states;
};

}  // namespace quantorium
