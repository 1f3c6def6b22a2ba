#pragma once
// Finds TESMAR devices announced as "_tesmar._udp.local" over multicast DNS: for 15 s, on every
// eligible IPv4 interface at once, each with its own client bound to that interface, it repeats the
// PTR query up to ten times and resolves every instance it hears of through SRV, TXT and A lookups.
// Each device is published as soon as it resolves.
//
// Thread contract: the owner's event loop.

#include <QCoro/QCoroTask>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "link/discovery/mdns_client.h"
#include "link/transport/network_interfaces.h"
#include "link/discovery/scan.h"

class QUdpSocket;

namespace quantorium {

struct MdnsScanSettings {
  // The standard group and port; tests move the port so that parallel runs do not hear each other.
  MdnsGroup group;
  Duration scanDuration = std::chrono::seconds(15);
  Duration burstInterval = std::chrono::milliseconds(1500);
  int maxBursts = 10;
  Duration clientStartLimit = std::chrono::seconds(3);
  Duration recordLookupLimit = std::chrono::milliseconds(1500);
};

// An interface and the IPv4 address chosen on it.
struct EligibleInterface {
  NetworkInterfaceInfo interface;
  std::string address;
};

class MdnsScan : public Scan {
 public:
  static constexpr std::string_view kServiceName = "_tesmar._udp.local";

  explicit MdnsScan(std::shared_ptr<NetworkInterfaceRepository> interfaces = std::make_shared<NetworkInterfaceRepository>(),
                    Clock& clock = Clock::system(), MdnsScanSettings settings = {});
  ~MdnsScan() override;

  QCoro::Task<> start(std::string targetPlatform = "TargetPlatform.windows") override;
  bool isScanning() const override { return _locked; }
  Stream<std::vector<DiscoveredDevice>> availableDevicesStream() const override { return _devices.stream(); }
  Stream<bool> isScanningStream() const override { return _scanning.stream(); }

  // Skips interfaces whose lower-cased name starts with an excluded prefix (VPNs, tunnels, virtual
  // machine and container bridges) and those without an IPv4 address outside 169.254.0.0/16.
  std::vector<EligibleInterface> eligibleInterfaces(const std::vector<NetworkInterfaceInfo>& interfaces);

  // An IPv4 datagram socket bound to host and port, address reuse on, with the multicast TTL.
  static std::unique_ptr<QUdpSocket> bindMdnsSocket(const std::string& host, std::uint16_t port, int ttl);
  // One PTR query for the service on the client's socket; throws std::runtime_error on failure.
  void sendPtrProbe(const MdnsClient& client);

  // "ID=" and what follows its last occurrence, trimmed; the whole text trimmed without "ID=".
  static std::string idFromTxt(const std::string& txt);

 private:
  struct Found;
  struct InterfaceRun;

  QCoro::Task<> runScan(std::string targetPlatform);
  QCoro::Task<> scanInterface(EligibleInterface eligible, std::shared_ptr<Found> found);
  std::shared_ptr<MdnsClient> startClient(const EligibleInterface& eligible);
  QCoro::Task<> scanWithBursts(std::shared_ptr<MdnsClient> client, std::shared_ptr<InterfaceRun> run);
  QCoro::Task<bool> resolveInstance(std::shared_ptr<MdnsClient> client, std::shared_ptr<InterfaceRun> run,
                                    std::string instance);
  QCoro::Task<> trackResolution(std::shared_ptr<MdnsClient> client, std::shared_ptr<InterfaceRun> run,
                                std::string instance);
  void publishDevices(const std::vector<DiscoveredDevice>& devices);

  std::shared_ptr<NetworkInterfaceRepository> _interfaces;
  Clock& _clock;
  MdnsScanSettings _settings;
  ValueStreamController<std::vector<DiscoveredDevice>> _devices{std::vector<DiscoveredDevice>{}};
  ValueStreamController<bool> _scanning{false};
  bool _locked = false;
  // The socket each running client listens on (the client owns it).
  std::map<const MdnsClient*, QUdpSocket*> _clientSockets;
};

}  // namespace quantorium
