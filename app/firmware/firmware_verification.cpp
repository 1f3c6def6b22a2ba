#include "firmware/firmware_verification.h"

#include <utility>

#include "foundation/completer.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

class HubReconnectionRegistry final : public ReconnectionRegistry {
 public:
  explicit HubReconnectionRegistry(std::shared_ptr<TesmarConnectionHub> hub) : _hub(std::move(hub)) {}
  Stream<std::shared_ptr<DeviceRegistry>> deviceStatus() const override { return _hub->deviceStatus(); }
  Stream<bool> isScanningStream() const override { return _hub->isScanningStream(); }
  QCoro::Task<HubResult> searchForAvailableDevices() override { return _hub->searchForAvailableDevices(); }
  QCoro::Task<HubResult> connectToDeviceByIpWithKnownId(std::string ip, int port, std::string knownId) override {
    return _hub->connectToDeviceByIpWithKnownId(std::move(ip), port, std::move(knownId));
  }
  QCoro::Task<HubResult> attemptDeviceReconnection(std::string id) override {
    return _hub->attemptDeviceReconnection(std::move(id));
  }

 private:
  std::shared_ptr<TesmarConnectionHub> _hub;
};

// One run's state, shared by its handlers and the actions that may outlive the run.
struct VerificationRun {
  std::shared_ptr<ReconnectionRegistry> registry;
  std::shared_ptr<ConnectedTesmarDevice> updated;
  std::string deviceId;
  std::string uniqueId;
  std::shared_ptr<TesmarWifiDevice> staticIpDevice;
  bool present = true;
  bool scanning = false;
  bool reconnecting = false;
  bool discovering = false;
  Completer<std::optional<VersionNumber>> outcome;

  bool isSameDevice(const ConnectedTesmarDevice& candidate) const {
    if (!uniqueId.empty()) return candidate.properties().uniqueId == uniqueId;
    return candidate.id() == deviceId;
  }
};

std::string failureText(const HubResult& result) {
  return result.failure() ? result.failure()->toString() : std::string("failure");
}

QCoro::Task<> reconnect(std::shared_ptr<VerificationRun> run) {
  if (run->reconnecting || run->outcome.isDone()) co_return;
  run->reconnecting = true;
  try {
    auto result = co_await run->registry->attemptDeviceReconnection(run->deviceId);
    if (result.isFailure()) zelvoLog()->warning("TESMAR firmware verification could not reconnect: " + failureText(result));
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("TESMAR firmware verification could not reconnect: ") + error.what());
  }
  run->reconnecting = false;
}

QCoro::Task<> discover(std::shared_ptr<VerificationRun> run) {
  if (run->discovering || run->reconnecting || run->outcome.isDone()) co_return;
  run->discovering = true;
  try {
    if (!run->staticIpDevice || run->present) {
      if (!run->scanning && !run->outcome.isDone()) {
        auto result = co_await run->registry->searchForAvailableDevices();
        if (result.isFailure()) zelvoLog()->warning("TESMAR firmware verification could not discover: " + failureText(result));
      }
    } else {
      auto result = co_await run->registry->connectToDeviceByIpWithKnownId(
          run->staticIpDevice->ip(), run->staticIpDevice->commandPort(), run->deviceId);
      if (result.isFailure()) zelvoLog()->warning("TESMAR firmware verification could not discover: " + failureText(result));
    }
  } catch (const std::exception& error) {
    zelvoLog()->warning(std::string("TESMAR firmware verification could not discover: ") + error.what());
  }
  run->discovering = false;
}

void handleStatus(const std::shared_ptr<VerificationRun>& run, const DeviceRegistry& map) {
  if (run->outcome.isDone()) return;
  run->present = map.contains(run->deviceId);
  for (const auto& [id, entry] : map.entries()) {
    const auto candidate = std::dynamic_pointer_cast<ConnectedTesmarDevice>(entry);
    if (!candidate || candidate == run->updated || !run->isSameDevice(*candidate)) continue;
    if (candidate->state() != TesmarState::connected) continue;
    const auto version = candidate->properties().firmwareVersion;
    if (version == VersionNumber(0, 0, 0, 0)) continue;
    run->outcome.complete(version);
    return;
  }
  if (const auto own = map.find(run->deviceId); own && own->state() == TesmarState::available) runDetached(reconnect(run));
}

}  // namespace

std::shared_ptr<ReconnectionRegistry> reconnectionRegistryOf(std::shared_ptr<TesmarConnectionHub> hub) {
  return std::make_shared<HubReconnectionRegistry>(std::move(hub));
}

QCoro::Task<std::optional<VersionNumber>> verifyTesmarFirmwareAfterReconnect(
    std::shared_ptr<ReconnectionRegistry> registry, std::shared_ptr<ConnectedTesmarDevice> device, Clock& clock) {
  if (!registry || !device) co_return std::nullopt;
  auto run = std::make_shared<VerificationRun>();
  run->registry = std::move(registry);
  run->updated = device;
  run->deviceId = device->id();
  run->uniqueId = device->properties().uniqueId;
  if (const auto& wifi = device->wifiDevice(); wifi && wifi->usesStaticIp()) run->staticIpDevice = wifi;

  Subscription scanning = run->registry->isScanningStream().listen([run](const bool& flag) { run->scanning = flag; });
  Subscription status = run->registry->deviceStatus().listen(
      [run](const std::shared_ptr<DeviceRegistry>& map) {
        if (map) handleStatus(run, *map);
      },
      [run] { run->outcome.complete(std::nullopt); });
  Timer discovery = clock.periodic(kFirmwareVerificationDiscoveryPeriod, [run] { runDetached(discover(run)); });
  Timer limit = clock.singleShot(kFirmwareVerificationLimit, [run] { run->outcome.complete(std::nullopt); });
  runDetached(discover(run));

  auto waiting = run->outcome.outcome();
  auto version = co_await std::move(waiting);
  discovery.cancel();
  limit.cancel();
  status.cancel();
  scanning.cancel();
  co_return version ? *version : std::nullopt;
}

QCoro::Task<std::optional<VersionNumber>> verifyTesmarFirmwareAfterReconnect(
    std::shared_ptr<TesmarConnectionHub> hub, std::shared_ptr<ConnectedTesmarDevice> device, Clock& clock) {
  if (!hub) co_return std::nullopt;
  co_return co_await verifyTesmarFirmwareAfterReconnect(reconnectionRegistryOf(std::move(hub)), std::move(device), clock);
}

}  // namespace quantorium
