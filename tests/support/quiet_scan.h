#pragma once
// Discovery left out of a test: devices are connected by address, the scan finds nothing, and a
// free local TCP port for a device that must not answer.

#include <QHostAddress>
#include <QTcpServer>

#include <cstdint>
#include <string>
#include <vector>

#include "link/discovery/scan.h"

namespace quantorium::testing {

class QuietScan final : public Scan {
 public:
  // `publishOnStart`: each start reports an empty list, as a finished scan would.
  explicit QuietScan(bool publishOnStart = false) : Scan(""), _publishOnStart(publishOnStart) {}
  QCoro::Task<> start(std::string) override {
    ++scans;
    if (_publishOnStart) _devices.add({});
    co_return;
  }
  bool isScanning() const override { return false; }
  Stream<std::vector<DiscoveredDevice>> availableDevicesStream() const override { return _devices.stream(); }
  Stream<bool> isScanningStream() const override { return _scanning.stream(); }
  int scans = 0;

 private:
  bool _publishOnStart;
  ValueStreamController<std::vector<DiscoveredDevice>> _devices{std::vector<DiscoveredDevice>{}};
  ValueStreamController<bool> _scanning{false};
};

inline std::uint16_t freeTcpPort() {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

}  // namespace quantorium::testing
