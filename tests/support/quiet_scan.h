#pragma once
// Discovery left out of a test: devices are connected by address, the scan finds nothing, and a
// local TCP port for a device that must not answer.

#include <QHostAddress>
#include <QTcpServer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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

// A loopback TCP port the system chose, held by this test for its life without listening: a
// connection to it is refused, and no other process can start answering there.
class SilentTcpPort {
 public:
  SilentTcpPort() : _socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof local;
    if (_socket >= 0 && ::bind(_socket, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
        ::getsockname(_socket, reinterpret_cast<sockaddr*>(&local), &length) == 0)
      port = ntohs(local.sin_port);
  }
  ~SilentTcpPort() { release(); }
  SilentTcpPort(const SilentTcpPort&) = delete;
  SilentTcpPort& operator=(const SilentTcpPort&) = delete;
  // Lets a device of the test start listening on the port.
  void release() {
    if (_socket >= 0) ::close(_socket);
    _socket = -1;
  }

  std::uint16_t port = 0;

 private:
  int _socket;
};

}  // namespace quantorium::testing
