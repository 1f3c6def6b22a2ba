/*
 * Reacts to each change of the device connection state with a pass that brings the connected
 * devices and their configurations together. A pass forgets devices that are gone, hands
 * reconnected devices back to the running measurement, attaches devices that measure outside it,
 * and then configures the rest by firmware version. Passes are coroutines and can overlap at their
 * waits, so claim and release make sure that one pass at a time configures or attaches a device.
 * After a wait the code looks at _mounted again before it goes on to touch the measurement, since
 * close can come in between.
 */
#include "device_config/auto_apply_configuration_mediator.h"

#include <stdexcept>

#include <QTimer>

#include <algorithm>
#include <system_error>

#include "device_config/configuration_files.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"

namespace quantorium {

namespace {

std::string joined(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) out += (out.empty() ? "" : ", ") + id;
  return out;
}

void gbl(const std::string& id, const std::string& message) {
  zelvoLog()->debug("Global Bloc Listeners - " + id + " " + message);
}

bool isUsable(const ConnectedTesmarDevice& device) {
  // The minimum version itself counts as usable.
  return device.properties().firmwareVersion >= kMinimumAutomaticConfigurationFirmware;
}

QCoro::Task<bool> fileExists(std::filesystem::path file) {
  co_return co_await runInWorker("configuration-lookup", [file](const CancellationToken&) {
    // With the error code the check does not throw: a path that cannot be examined counts as no
    // file.
    std::error_code error;
    return std::filesystem::is_regular_file(file, error);
  });
}

// The file-name part of a name the device gives, backslashes read as separators.
std::string fileNamePart(std::string name) {
  // For example cfg\sub\a.toml becomes cfg/sub/a.toml, the last separator is at index 7, and the
  // result is a.toml. A name without a separator is returned whole.
  std::replace(name.begin(), name.end(), '\\', '/');
  const auto cut = name.find_last_of('/');
  return cut == std::string::npos ? name : name.substr(cut + 1);
}

}  // namespace

// The pointer leads into this snapshot's own list, so it may be used only as long as the snapshot
// exists. An unknown id gives nullptr.
const MeasuringDevice* LiveMeasurementSnapshot::find(const std::string& id) const {
  for (const auto& device : devices)
    if (device.id == id) return &device;
  return nullptr;
}

TesmarConfiguration emptyConfiguration() { return TesmarConfiguration::empty(); }

// Every status other than ready and zeroInProgress counts as measuring, so a status added later
// would do so too and keep the device from being configured.
bool isMeasuring(const ConnectedTesmarDevice& device) {
  const auto status = device.properties().systemStatus.measurementStatus;
  return status != TesmarMeasurementStatus::ready && status != TesmarMeasurementStatus::zeroInProgress;
}

std::shared_ptr<AutoApplyConfigurationMediator> AutoApplyConfigurationMediator::create(Links links) {
  std::shared_ptr<AutoApplyConfigurationMediator> mediator(new AutoApplyConfigurationMediator(std::move(links)));
  // The listener is set up after construction, because shared_from_this works only once a
  // shared_ptr owns the object.
  mediator->start();
  return mediator;
}

AutoApplyConfigurationMediator::AutoApplyConfigurationMediator(Links links) : _links(std::move(links)) {
  if (!_links.measurement) throw std::invalid_argument("the configuration mediator needs the live measurement");
}

AutoApplyConfigurationMediator::~AutoApplyConfigurationMediator() = default;

void AutoApplyConfigurationMediator::start() {
  // The listener holds a weak reference, so the subscription, itself a member, does not keep the
  // mediator alive.
  std::weak_ptr<AutoApplyConfigurationMediator> weak = shared_from_this();
  _subscription = _links.devices->stream().listen([weak](const DeviceConnectionState& state) {
    if (auto self = weak.lock(); self && self->_mounted) runDetached(self->pass(state));
  });
}

// Stops new passes. One that is already running is not interrupted; it ends at its own checks of
// _mounted.
void AutoApplyConfigurationMediator::close() {
  _mounted = false;
  _subscription.cancel();
}

// Gives a copy of the linked context whose isMounted follows this mediator: it turns false after
// close and also once the mediator is destroyed.
ConfigurationContext AutoApplyConfigurationMediator::context() const {
  auto context = _links.configuration;
  std::weak_ptr<const AutoApplyConfigurationMediator> weak = weak_from_this();
  context.isMounted = [weak] {
    auto self = weak.lock();
    return self && self->_mounted;
  };
  return context;
}

// Takes the device for the calling pass, which must call release for it later. If another pass
// holds it, the id is noted in _left and the caller has to leave the device alone. Several
// refusals leave one note, so they lead to one repeat.
bool AutoApplyConfigurationMediator::claim(const std::string& deviceId) {
  if (_handling.contains(deviceId)) {
    _left.insert(deviceId);
    return false;
  }
  _handling.insert(deviceId);
  return true;
}

void AutoApplyConfigurationMediator::release(const std::string& deviceId) {
  // The device is freed before the repeat is queued, so that the repeated pass can claim it.
  _handling.erase(deviceId);
  if (!_left.erase(deviceId) || !_mounted) return;
  // A pass left this device to the one that held it: it runs again for this device alone, after
  // this step, on what the list says then. A pass of every device would meet the others' passes
  // and leave them again, and with two devices held in turn the passes would never end.
  std::weak_ptr<AutoApplyConfigurationMediator> weak = shared_from_this();
  QTimer::singleShot(0, [weak, deviceId] {
    // The mediator may have been closed or destroyed before the timer fires, so both are checked
    // again.
    if (auto self = weak.lock(); self && self->_mounted) {
      runDetached(self->pass(self->_links.devices->state(), std::set<std::string>{deviceId}));
    }
  });
}

void AutoApplyConfigurationMediator::finished(const std::string& deviceId) {
  if (_links.initializationFinished) _links.initializationFinished(deviceId);
}

// Hands the file to the shared selection code and only logs a failure, so the calling pass carries
// on with finished and release.
QCoro::Task<> AutoApplyConfigurationMediator::apply(std::shared_ptr<ConnectedTesmarDevice> device,
                                                    std::filesystem::path file, bool upload) {
  auto self = shared_from_this();
  auto result = co_await selectConfigurationFileToUse(context(), device, file, upload);
  if (result.isFailure()) {
    zelvoLog()->debug("Global Bloc Listeners - " + device->id() + " could not apply " + file.string() + ": " +
                      result.toString());
  }
}

QCoro::Task<> AutoApplyConfigurationMediator::pass(DeviceConnectionState state, std::optional<std::set<std::string>> only) {
  // Keeps the mediator alive across the waits below, even if its owner lets go of it meanwhile.
  auto self = shared_from_this();
  ++_runningPasses;
  // Lowers the counter on every way out, early returns and exceptions included. As count is
  // declared after self, it is destroyed first, while the mediator still exists.
  struct Count {
    int& passes;
    ~Count() { --passes; }
  } count{_runningPasses};
  auto& information = *_links.configuration.deviceInformation;
  auto& measurement = *_links.measurement;

  auto candidates = state.connectedDevices();
  // A copy from before entries are forgotten. It is looped over while forgetActive changes the
  // original, and the check for reconnected devices needs the entries as they were at the start.
  const DeviceInformationMap activeAtStart = information.state().deviceIdToActiveInformation();
  auto isCandidate = [&](const std::string& id) {
    return std::any_of(candidates.begin(), candidates.end(), [&](const auto& d) { return d->id() == id; });
  };
  for (const auto& [id, entry] : activeAtStart) {
    if (isCandidate(id)) continue;
    zelvoLog()->debug("Device " + id + " is not connected anymore, removing active configuration");
    information.forgetActive(id);
  }
  // Narrowing comes after the forgetting step on purpose. In a pass for device A alone, a
  // connected device B would otherwise look disconnected and lose its active configuration.
  if (only) std::erase_if(candidates, [&](const auto& d) { return !only->contains(d->id()); });
  // A reserved device is connected too, so it is dropped only now: its active entry stays and the
  // steps below leave it alone.
  std::erase_if(candidates, [&](const auto& d) { return measurement.isReserved(d->id()); });

  const auto live = measurement.snapshot();
  // Stays empty when no measurement runs, so that each measuring candidate then counts as unknown
  // further down.
  std::vector<std::string> measuringIds;
  if (live.measuring)
    for (const auto& d : live.devices) measuringIds.push_back(d.id);
  std::vector<std::shared_ptr<ConnectedTesmarDevice>> measuringCandidates;
  for (const auto& d : candidates)
    if (isMeasuring(*d)) measuringCandidates.push_back(d);

  if (live.measuring) {
    std::set<std::string> reconnected;
    auto inActiveAtStart = [&](const std::string& id) {
      return std::any_of(activeAtStart.begin(), activeAtStart.end(), [&](const auto& e) { return e.first == id; });
    };
    for (const auto& id : measuringIds) {
      auto found = std::find_if(candidates.begin(), candidates.end(), [&](const auto& d) { return d->id() == id; });
      // A device of the measurement counts as reconnected only if it is connected now and had no
      // active entry when the pass began. An earlier pass removes that entry when the device
      // disappears.
      if (found == candidates.end() || inActiveAtStart(id)) continue;
      const auto* held = live.find(id);
      // The measurement already holds this very connection object, so there is nothing to replace.
      if (held && held->device.get() == found->get()) continue;
      if (isMeasuring(**found)) {
        zelvoLog()->debug("Device that was measuring (" + id + ") reconnected!");
        reconnected.insert(id);
      } else {
        zelvoLog()->info("Device " + id + " reconnected but is not measuring anymore, warning user...");
        if (!_mounted) {
          zelvoLog()->debug("Context not mounted, could not warn user about device " + id + " not measuring");
        } else {
          measurement.deviceStoppedMeasurement(id);
        }
      }
    }
    if (!reconnected.empty()) {
      zelvoLog()->debug("Re-applying config files to reconnected measuring devices: " +
                        joined(std::vector<std::string>(reconnected.begin(), reconnected.end())));
      // The last argument is false, so a device still held by the measurement gets the
      // configuration held there, without asking the device or reading a file.
      auto configurations = co_await loadConfigFilesForDevices(state.connectedDevices(), reconnected, false);
      if (_mounted && !configurations.empty()) measurement.staleDevicesReconnected(std::move(configurations));
    }
  }

  std::vector<std::shared_ptr<ConnectedTesmarDevice>> unknown;
  // Measuring devices that belong to the session are not collected here. They remain candidates,
  // and updateConfigurations reports them as finished without changing them.
  for (const auto& d : measuringCandidates)
    if (std::find(measuringIds.begin(), measuringIds.end(), d->id()) == measuringIds.end()) unknown.push_back(d);
  if (!unknown.empty()) {
    std::vector<std::string> ids;
    for (const auto& d : unknown) ids.push_back(d->id());
    zelvoLog()->warning(
        "Devices are measuring but not in this measurement session. Attaching to the existing measurement for devices: " +
        joined(ids));
    if (!_mounted) {
      zelvoLog()->debug("Context is not mounted, could not handle unknown measuring devices.");
      co_return;
    }
    co_await attachUnknownMeasuringDevices(unknown);
    // Removes these devices whether or not attaching worked, so this pass does not go on to
    // configure them.
    std::erase_if(candidates, [&](const auto& d) { return std::find(ids.begin(), ids.end(), d->id()) != ids.end(); });
  }

  if (!_mounted) {
    zelvoLog()->debug("Context is not mounted, wanted to set up devices but couldnt. ");
  } else if (!candidates.empty()) {
    co_await updateConfigurations(candidates);
  }

  if (state.searchStatus() && state.searchStatus()->errorMessage() && _mounted && _links.showSearchError) {
    co_await _links.showSearchError();
  }
}

QCoro::Task<> AutoApplyConfigurationMediator::updateConfigurations(
    std::vector<std::shared_ptr<ConnectedTesmarDevice>> candidates) {
  auto self = shared_from_this();
  // Read anew instead of using the map from the start of the pass, since entries may have been
  // forgotten or set by now.
  const DeviceInformationMap active = _links.configuration.deviceInformation->state().deviceIdToActiveInformation();
  std::vector<std::shared_ptr<ConnectedTesmarDevice>> usable;
  std::vector<std::shared_ptr<ConnectedTesmarDevice>> oldFirmware;
  for (const auto& device : candidates) {
    if (isMeasuring(*device)) {
      zelvoLog()->debug("Device " + device->id() + " is measuring, skipping configuration update");
      // Nothing is applied, but the device is still reported, so whoever waits for its
      // initialization is not left waiting.
      finished(device->id());
    } else if (isUsable(*device)) {
      usable.push_back(device);
    } else {
      oldFirmware.push_back(device);
      zelvoLog()->debug("Device " + device->id() + " has firmware version " +
                        device->properties().firmwareVersion.toString() +
                        ", which is less than the minimum required version. Skipping configuration file download and upload");
    }
  }
  // The two groups run one after the other, and the devices within a group do as well, so a slow
  // download delays the devices behind it.
  co_await handleUsableDevices(usable, active);
  if (!_mounted) {
    zelvoLog()->debug("Global Bloc Listeners - Context not mounted, couldnt apply old firmware devices");
    co_return;
  }
  co_await handleOldFirmwareDevices(oldFirmware, active);
}

QCoro::Task<> AutoApplyConfigurationMediator::handleUsableDevices(
    std::vector<std::shared_ptr<ConnectedTesmarDevice>> devices, DeviceInformationMap active) {
  auto self = shared_from_this();
  std::vector<std::string> handled;
  for (const auto& device : devices) {
    const std::string id = device->id();
    if (!claim(id)) {
      gbl(id, "is being configured by another pass, leaving it");
      // No finished call here: the pass that holds the device makes it, and its release queues
      // another pass for this device.
      continue;
    }
    handled.push_back(id);
    try {
      co_await handleUsableDevice(device, active);
    } catch (const std::exception& error) {
      zelvoLog()->error("Global Bloc Listeners - " + id + " Error during configuration download",
                        {.error = error.what(), .stackTrace = StackTrace::current()});
    }
    finished(id);
    release(id);
  }
}

// Chooses the file for one device with usable firmware. If the download works, the downloaded file
// is applied, or the known local one when the names match. If it fails, the active entry's file is
// used, or the stale one when there is no active configuration; with neither, nothing is applied.
QCoro::Task<> AutoApplyConfigurationMediator::handleUsableDevice(std::shared_ptr<ConnectedTesmarDevice> device,
                                                                 DeviceInformationMap active) {
  auto self = shared_from_this();
  auto& information = *_links.configuration.deviceInformation;
  const std::string id = device->id();
  std::optional<DeviceInformation> entry;
  for (const auto& [key, value] : active)
    if (key == id) entry = value;
  if (!entry) gbl(id, "Active device info not found");
  information.update(*device, [](const DeviceInformation& e) { return e.withIsConfigured(true); });
  // The entry comes from the map taken before the update above, so this sees the earlier flag.
  // Reading the current state instead could find the mark just set and skip the device's first
  // configuration.
  if (entry && entry->isConfigured()) {
    gbl(id, "already configuring, skipping...");
    co_return;
  }

  auto downloaded = co_await _links.configuration.transfer->downloadMainConfigurationFile(device);
  if (downloaded.isFailure()) {
    gbl(id, "Failed to download configuration file");
    // Only a device without a usable main file gets the computer's file: one whose file could not
    // be fetched keeps it.
    const auto cause = downloaded.failure();
    // Passed on as the upload argument. For example, fileNotFound gives true, while any failure
    // other than these two gives false.
    const bool deviceHasNoFile = cause == TransferConfigurationErrorType::fileNotFound ||
                                 cause == TransferConfigurationErrorType::deserializeFailed;
    if (!entry || !entry->configuration()) {
      gbl(id, "No active configuration found");
      // Asks the current state and not the passed map, which holds active entries only.
      const auto stale = information.state().stale(id);
      if (stale) {
        gbl(id, "Stale config found in DeviceInfoCubit");
        if (!_mounted) {
          gbl(id, "Stale config found but context not mounted");
        } else {
          co_await apply(device, stale->configurationFilePath(), deviceHasNoFile);
        }
      } else {
        gbl(id, "No active configuration found");
      }
    } else if (!_mounted) {
      gbl(id, "Config found from device info but context not mounted");
    } else {
      co_await apply(device, entry->configurationFilePath(), deviceHasNoFile);
    }
    co_return;
  }
  if (!_mounted) {
    gbl(id, "Config downloaded but context not mounted");
    co_return;
  }
  const auto& fetched = downloaded.value();
  if (!entry) {
    gbl(id, "No active configuration found, apply downloaded");
    gbl(id, "Downloaded config but device is null, applying");
    co_await apply(device, fetched.file, true);
    co_return;
  }
  // Compares names, not contents. With equal names the computer's file is selected and the
  // downloaded copy is not used; despite the log text, apply still runs. Neither branch uploads,
  // as the device already has a file.
  if (entry->baseFileName() == fetched.file.filename().string()) {
    gbl(id, "Configuration files are the same, skipping...");
    co_await apply(device, entry->configurationFilePath(), false);
  } else {
    gbl(id, "Configuration files are different, apply downloaded config");
    co_await apply(device, fetched.file, false);
  }
}

// Devices below the minimum firmware get no download and no upload. One with an active entry is
// only reported as finished; one without gets its stale file applied on the computer's side, if
// there is one.
QCoro::Task<> AutoApplyConfigurationMediator::handleOldFirmwareDevices(
    std::vector<std::shared_ptr<ConnectedTesmarDevice>> devices, DeviceInformationMap active) {
  auto self = shared_from_this();
  auto& information = *_links.configuration.deviceInformation;
  for (const auto& device : devices) {
    const std::string id = device->id();
    if (!claim(id)) continue;
    try {
      const bool known = std::any_of(active.begin(), active.end(), [&](const auto& e) { return e.first == id; });
      if (!known) {
        zelvoLog()->debug("Active config not found in DeviceInformationCubit for device " + id);
        const auto stale = information.state().stale(id);
        if (!stale) {
          zelvoLog()->debug("Stale config not found in DeviceInformationCubit for device " + id);
        } else if (!_mounted) {
          zelvoLog()->debug("Global Bloc Listeners - Context not mounted, couldnt apply stale config");
        } else {
          zelvoLog()->debug("Applying stale config for device " + id);
          co_await apply(device, stale->configurationFilePath(), false);
        }
      }
    } catch (const std::exception& error) {
      zelvoLog()->error("Could not configure device " + id, {.error = error.what(), .stackTrace = StackTrace::current()});
    }
    finished(id);
    release(id);
  }
}

QCoro::Task<> AutoApplyConfigurationMediator::attachUnknownMeasuringDevices(
    std::vector<std::shared_ptr<ConnectedTesmarDevice>> devices) {
  auto self = shared_from_this();
  auto& measurement = *_links.measurement;
  const auto live = measurement.snapshot();
  // A running measurement that was not adopted takes in no further devices. With no measurement,
  // or an adopted one, attaching goes on.
  if (live.measuring && !live.adopted) co_return;
  std::vector<std::shared_ptr<ConnectedTesmarDevice>> selected;
  for (const auto& device : devices)
    if (!measurement.isReserved(device->id()) && claim(device->id())) selected.push_back(device);
  auto releaseFrom = [&](std::size_t first) {
    // Gives back the devices not dealt with yet when the mediator closes midway: with three
    // selected and a stop at index 1, those at 1 and 2 are released, as 0 already was.
    for (std::size_t i = first; i < selected.size(); ++i) release(selected[i]->id());
  };
  for (std::size_t at = 0; at < selected.size(); ++at) {
    const auto& device = selected[at];
    const std::string id = device->id();
    if (!_mounted) {
      releaseFrom(at);
      co_return;
    }
    try {
      // Reads the connected devices again on each round, as the list may have changed while
      // earlier devices were loading. True makes the device name the file it is using.
      auto loaded = co_await loadConfigFilesForDevices(_links.devices->state().connectedDevices(), {id}, true);
      if (!_mounted) {
        releaseFrom(at);
        co_return;
      }
      // The device may have been reserved during the wait, so this is asked again. In that case it
      // is only released.
      if (!measurement.isReserved(id)) {
        if (loaded.empty()) {
          zelvoLog()->warning("Running device " + id +
                              " needs a local configuration; leaving its measurement and connection intact");
          // With no file to load, the device is attached with the empty configuration, so its
          // running measurement still shows up in the session.
          loaded.emplace_back(device, emptyConfiguration());
        }
        measurement.attachRunningDevices(std::move(loaded));
        measurement.showMeasureTab();
        finished(id);
      }
    } catch (const std::exception& error) {
      zelvoLog()->warning("Could not attach to running device " + id,
                          {.error = error.what(), .stackTrace = StackTrace::current()});
    }
    release(id);
  }
}

// Collects a configuration for each connected device in ids and records it as device information.
// Devices without a loadable file are left out, so the result can be shorter than ids or empty,
// and closing midway returns what has been gathered so far.
QCoro::Task<DeviceConfigurations> AutoApplyConfigurationMediator::loadConfigFilesForDevices(
    std::vector<std::shared_ptr<ConnectedTesmarDevice>> connected, std::set<std::string> ids, bool verifyDeviceConfig) {
  auto self = shared_from_this();
  auto& information = *_links.configuration.deviceInformation;
  const auto snapshot = information.state();
  DeviceConfigurations out;
  for (const auto& device : connected) {
    const std::string id = device->id();
    if (!ids.contains(id)) continue;
    if (!_mounted) co_return out;
    auto entry = snapshot.active(id);
    // The active entry has priority; the stale one is used only when there is none.
    if (!entry) entry = snapshot.stale(id);
    const auto live = _links.measurement->snapshot();
    // Points into live, so both are created afresh for each device and used within the same round.
    const MeasuringDevice* held = live.measuring ? live.find(id) : nullptr;
    if (held && !verifyDeviceConfig) {
      out.emplace_back(device, held->configuration);
      // The empty configuration is a placeholder for a device without a file, so it is returned
      // but not recorded as the device's information.
      if (!(held->configuration == emptyConfiguration())) {
        information.set(held->configuration, entry ? entry->configurationFilePath() : std::string(), *device);
      }
      continue;
    }
    std::optional<std::filesystem::path> file;
    if (entry && !entry->configurationFilePath().empty()) file = entry->configurationFilePath();
    if (verifyDeviceConfig) {
      auto named = co_await device->getConfigFileName();
      if (!_mounted) co_return out;
      // If the device cannot be asked, the remembered file stays in use. If it answers with a
      // name, a remembered file of that name is kept and any other is replaced by the storage path
      // for that name.
      if (named.isSuccess()) {
        if (named.value() && !named.value()->name.empty()) {
          const std::string name = fileNamePart(named.value()->name);
          if (!file || file->filename().string() != name) file = configurationFileFor(*_links.configuration.storage, name);
        } else {
          // The device answered that it uses no named file, so the remembered one must not be
          // passed off as its configuration.
          file.reset();
        }
      }
    }
    if (!file || !co_await fileExists(*file)) {
      zelvoLog()->debug("Global Bloc Listeners - Stale configuration file not found for device " + id);
      continue;
    }
    auto loaded = co_await loadConfigurationFromFile(*file);
    if (loaded.isFailure()) {
      zelvoLog()->debug("Failed to load configuration file " + file->string() + " for device " + id);
      continue;
    }
    if (!_mounted) co_return out;
    zelvoLog()->debug("Loaded configuration file " + file->string() + " for device " + id);
    out.emplace_back(device, loaded.value());
    information.set(loaded.value(), *file, *device);
    // Clears the mark that makes handleUsableDevice skip a device, so that a later pass can
    // configure it normally once it has stopped measuring.
    information.update(*device, [](const DeviceInformation& e) { return e.withIsConfigured(false); });
  }
  co_return out;
}

}  // namespace quantorium
