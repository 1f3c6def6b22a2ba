/*
 * Creates two simulated mats at construction and publishes them as a list of connected devices. A
 * new list goes out at the start, on each change of the debug settings and whenever a mat reports
 * a change. The mats stay the same objects throughout, while their wrappers are made anew for each
 * list. Switching the simulated devices off therefore empties the list without discarding a mat's
 * state.
 */
#include "hub/simulated_tesmar_repository.h"

#include <stdexcept>

namespace quantorium {

// Throws std::logic_error before any mat is made if the registry or its pair for the valve port is
// absent.
SimulatedTesmarRepository::SimulatedTesmarRepository(std::shared_ptr<SimulatedDebugSettings> settings, Links links)
    : _settings(std::move(settings)), _self(std::make_shared<SimulatedTesmarRepository*>(this)) {
  if (!links.registry) throw std::logic_error("The simulated TESMAR mats need the simulated pressure hardware");
  auto pair = links.registry->pairForValvePort(SimulatedPressureHardwareRegistry::kValvePort);
  if (!pair) throw std::logic_error("The simulated pressure hardware has no pair under SIM-COM-VALVE-A");

  const std::weak_ptr<SimulatedTesmarRepository*> self = _self;
  // A mat can outlive the repository, so its callback holds only a weak reference to a cell with
  // the repository's address. Once the cell is gone or set to null, a change is ignored.
  const auto onChanged = [self] {
    if (auto repository = self.lock(); repository && *repository) (*repository)->emitDevices();
  };
  struct Made {
    std::string_view id;
    const char* ip;
    const char* name;
  };
  for (const Made& made : {Made{kLeftId, "sim://tesmar-left", "SIM-TESMAR-L"},
                           Made{kRightId, "sim://tesmar-right", "SIM-TESMAR-R"}}) {
    // Both mats get the same hardware pair, so a simulated valve or manometer in use drives both.
    // Each seed comes from the mat's own id.
    _devices.push_back(SimulatedTesmarDevice::make(std::string(made.id), made.ip, made.name, onChanged,
                                                   SimulatedTesmarDevice::idHash(made.id),
                                                   {.pressureHardware = pair,
                                                    .debugSettings = _settings,
                                                    .files = links.files,
                                                    .clock = links.clock,
                                                    .cardFolder = links.cardFolder}));
    _ids.insert(std::string(made.id));
  }
  emitDevices();
  _settingsChanges = _settings->stream().listen([this](const SimulatedDebugValues&) { emitDevices(); });
}

SimulatedTesmarRepository::~SimulatedTesmarRepository() {
  *_self = nullptr;  // wrappers that outlive the repository keep their devices, not the repository
}

void SimulatedTesmarRepository::emitDevices() {
  if (_controller.isClosed()) return;
  SimulatedDeviceList list;
  // When disabled, the empty list is still sent, so that listeners drop the mats they had.
  if (_settings->simulatedDevicesEnabled()) {
    for (const auto& device : _devices) list.push_back(wrapDevice(device));
  }
  _controller.add(list);
}

// The properties are copied from the mat at this moment; a later change shows only in the wrapper
// of the next list.
std::shared_ptr<ConnectedTesmarDevice> SimulatedTesmarRepository::wrapDevice(
    const std::shared_ptr<SimulatedTesmarDevice>& device) const {
  ConnectedDeviceProperties p;
  p.name = device->name();
  p.uniqueId = device->id();
  p.firmwareVersion = VersionNumber(1, 0, 0, 0);
  p.hardwareVersion = VersionNumber(1, 0, 0, 0);
  p.sdCardInfo = SdCardSpace{0, 0};
  p.batteryStatus = Battery{0, BatteryLevelState::available, BatteryChargingState::notCharging, {}, 0};
  p.wifiSignalStrength = 100;
  p.temperature = 24;
  p.systemStatus = device->currentSystemStatus();
  p.amplificationLevel = 0;
  p.matrixSpec = MatrixSpec{SimulatedTesmarDevice::kSide, SimulatedTesmarDevice::kSide};
  p.mask = device->currentMask();
  p.measurementSettings = device->currentMeasurementSettings();
  p.averagingFactor = 1;
  p.framesPerPacket = 1;
  p.zeroingState = ZeroingState::unZeroed;
  // The streaming rate, which can differ from the sampling info below: a hybrid recording
  // streaming at 30 Hz has rate class 100.
  p.sampleRateInHz = device->currentMeasurementSettings().streamingRateInHz();
  p.samplingRateInfo = device->currentSamplingRateInfo();
  p.macAdress = "00:00:00:00:00:00";
  p.unsupportedCommandCodes = {};
  p.dateTime = DateTime::fromSystemTime(std::chrono::system_clock::now(), false);
  p.plugId = "SIM-PLUG-" + device->id();
  p.wifiPower = device->currentWifiPower();
  // The wrapper shares ownership of the mat and so keeps it alive.
  return std::make_shared<ConnectedTesmarDevice>(std::static_pointer_cast<TesmarDevice>(device), std::move(p));
}

}  // namespace quantorium
