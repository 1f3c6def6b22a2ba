#pragma once
// The scanners that find TESMAR devices on the network: mDNS (the default) and the HTTP sweep of
// configured addresses. A scanner publishes what it finds as discovery records; the connection hub
// turns each record into a device.
//
// Thread contract: the owner's event loop.

#include <QCoro/QCoroTask>

#include <memory>
#include <string>
#include <vector>

#include "foundation/logger.h"
#include "foundation/stream.h"

namespace quantorium {

// One device as a scanner found it.
struct DiscoveredDevice {
  // The local IPv4 address through which the device is reached.
  std::string appIp;
  // The mDNS host name; empty for devices found at a configured address.
  std::string hostname;
  // The hardware id announced over mDNS, or empty; a device found at a configured address carries
  // no id here (the hub gives it the provisional one).
  std::string id;
  std::string ip;
  std::string name;
  // The TCP command port.
  int port = 0;
  bool usesStaticIp = false;

  bool operator==(const DiscoveredDevice&) const = default;
  // ("name" ip:port id=... appIp=...)
  std::string toString() const;
};

// Running scans keep a shared-owned scanner alive until they end.
// "static-ip:" + ip + ":" + port: the id of a device found at an address until it connects.
std::string provisionalDeviceId(const std::string& ip, int port);
bool isProvisionalId(const std::string& id);
// The "ip:port" a provisional id names; the id itself for any other.
std::string provisionalAddressOf(const std::string& id);

class Scan : public std::enable_shared_from_this<Scan> {
 public:
  virtual ~Scan() = default;

  // Completes when the scan has ended, or at once when one is running. The platform name is only
  // logged.
  virtual QCoro::Task<> start(std::string targetPlatform = "TargetPlatform.windows") = 0;
  virtual bool isScanning() const = 0;
  // Replays the latest list to a new listener; seeded with an empty list.
  virtual Stream<std::vector<DiscoveredDevice>> availableDevicesStream() const = 0;
  // Replays the latest flag; seeded false.
  virtual Stream<bool> isScanningStream() const = 0;

 protected:
  // "mDNS Scan: ", "IP Scan: ", or no word for any other kind.
  explicit Scan(const std::string& kindWord);
  PrefixLogger _log;
};

}  // namespace quantorium
