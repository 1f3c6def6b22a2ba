#pragma once
// Finds devices at configured addresses: one HTTP GET of "/" on each distinct endpoint, all at
// once, each limited to 1 s. An endpoint that answers 200 and lies on a local subnet becomes a
// device with the provisional id "static-ip:{ip}:{port}". Only the listed endpoints are probed.
//
// Thread contract: the owner's event loop.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "link/transport/endpoint.h"
#include "link/transport/network_interfaces.h"
#include "link/discovery/scan.h"

class QNetworkAccessManager;

namespace quantorium {

struct IpScanSettings {
  // The device's web server; tests move it off the privileged port.
  std::uint16_t httpPort = 80;
  Duration requestLimit = std::chrono::seconds(1);
  // The most of a response body that goes into the log.
  std::size_t loggedBodyLimit = 200;
};

// What one probe of an endpoint met, for saying why an address yields no device.
enum class EndpointProbeOutcome { answers, refused, noAnswer, notADevice, offNetwork };

class IpScan : public Scan {
 public:
  explicit IpScan(std::shared_ptr<NetworkInterfaceRepository> interfaces = std::make_shared<NetworkInterfaceRepository>(),
                  Clock& clock = Clock::system(), IpScanSettings settings = {});
  ~IpScan() override;

  void setEndpoints(std::vector<Endpoint> endpoints) { _endpoints = std::move(endpoints); }
  const std::vector<Endpoint>& endpoints() const { return _endpoints; }

  QCoro::Task<> start(std::string targetPlatform = "TargetPlatform.windows") override;
  // One endpoint probed as a scan probes it, outside any scan; the scanner is kept alive meanwhile.
  QCoro::Task<EndpointProbeOutcome> probe(Endpoint endpoint);
  bool isScanning() const override { return _running; }
  Stream<std::vector<DiscoveredDevice>> availableDevicesStream() const override { return _devices.stream(); }
  Stream<bool> isScanningStream() const override { return _scanning.stream(); }

 private:
  struct Probed {
    EndpointProbeOutcome outcome = EndpointProbeOutcome::noAnswer;
    std::optional<DiscoveredDevice> device;
  };
  QCoro::Task<Probed> scanIpAddress(Endpoint endpoint, std::vector<NetworkInterfaceInfo> interfaces);
  QCoro::Task<> probeInto(Endpoint endpoint, std::vector<NetworkInterfaceInfo> interfaces,
                          std::shared_ptr<std::vector<DiscoveredDevice>> found);
  std::string loggedBody(const std::string& body) const;

  std::shared_ptr<NetworkInterfaceRepository> _interfaces;
  Clock& _clock;
  IpScanSettings _settings;
  std::unique_ptr<QNetworkAccessManager> _http;
  std::vector<Endpoint> _endpoints;
  ValueStreamController<std::vector<DiscoveredDevice>> _devices{std::vector<DiscoveredDevice>{}};
  ValueStreamController<bool> _scanning{false};
  bool _running = false;
};

}  // namespace quantorium
