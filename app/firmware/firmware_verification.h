#pragma once
// After an update the device restarts into boot mode, applies the images, restarts by itself and
// comes back on the network. The verification waits for it to be connected again (a new connection
// object, found by its unique id or else by its device id, whose firmware version has been read)
// and answers that version; none when it is not back within 150 s or the device list ends.
// Meanwhile it looks for the device every 8 s: a scan, or a direct connection to a static-IP
// device that has left the list; a device seen as available is reconnected, one attempt at a time.
//
//   auto version = co_await verifyTesmarFirmwareAfterReconnect(hub, updatedDevice);
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "domain/version_number.h"
#include "foundation/clock.h"
#include "foundation/stream.h"
#include "hub/tesmar_connection_hub.h"
#include "link/device/connected_tesmar_device.h"

namespace quantorium {

// What the verification uses of the device registry.
class ReconnectionRegistry {
 public:
  virtual ~ReconnectionRegistry() = default;
  // The current map at once to a new listener, then every change.
  virtual Stream<std::shared_ptr<DeviceRegistry>> deviceStatus() const = 0;
  // The current flag at once to a new listener.
  virtual Stream<bool> isScanningStream() const = 0;
  virtual QCoro::Task<HubResult> searchForAvailableDevices() = 0;
  virtual QCoro::Task<HubResult> connectToDeviceByIpWithKnownId(std::string ip, int port, std::string knownId) = 0;
  virtual QCoro::Task<HubResult> attemptDeviceReconnection(std::string id) = 0;
};

// The registry of the connection hub.
std::shared_ptr<ReconnectionRegistry> reconnectionRegistryOf(std::shared_ptr<TesmarConnectionHub> hub);

inline constexpr std::chrono::seconds kFirmwareVerificationDiscoveryPeriod{8};
inline constexpr std::chrono::seconds kFirmwareVerificationLimit{150};

QCoro::Task<std::optional<VersionNumber>> verifyTesmarFirmwareAfterReconnect(
    std::shared_ptr<ReconnectionRegistry> registry, std::shared_ptr<ConnectedTesmarDevice> device,
    Clock& clock = Clock::system());
QCoro::Task<std::optional<VersionNumber>> verifyTesmarFirmwareAfterReconnect(
    std::shared_ptr<TesmarConnectionHub> hub, std::shared_ptr<ConnectedTesmarDevice> device,
    Clock& clock = Clock::system());

}  // namespace quantorium
