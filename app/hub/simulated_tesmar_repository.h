#pragma once
// The two simulated TESMAR mats, a left and a right one, offered as connected devices while the
// debug setting "simulatedDevicesEnabled" is on. devicesStream gives the current list to each new
// listener and a new list after every change of the settings or of a device (connect,
// disconnect, start, stop, sampling rate, Wi-Fi power, name, active cells); every list holds new wrappers over
// the same two devices, so listeners match devices by id. With the switch off the list is empty,
// also while a simulated device is connected.
//
//   SimulatedTesmarRepository simulated(settings, {.registry = &pressureHardware, .files = tesmarFileReaders});
//   auto listening = simulated.devicesStream().listen([](const auto& devices) { ... });
//
// Thread contract: the main event loop. Made once at start-up and kept for the application's life.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/stream.h"
#include "hub/simulated_debug_settings.h"
#include "hub/simulated_tesmar_device.h"
#include "link/device/connected_tesmar_device.h"
#include "pressure_control/simulated_pressure_hardware.h"

namespace quantorium {

using SimulatedDeviceList = std::vector<std::shared_ptr<ConnectedTesmarDevice>>;

struct SimulatedTesmarRepositoryLinks {
  // The registry whose pair under "SIM-COM-VALVE-A" both mats share; it outlives the mats.
  SimulatedPressureHardwareRegistry* registry = nullptr;
  std::shared_ptr<const SimulatedTesmarFiles> files = diskSimulatedTesmarFiles();
  Clock* clock = &Clock::system();
  // The mats' card folder; empty: their recordings stay in memory.
  std::filesystem::path cardFolder;
};

class SimulatedTesmarRepository {
 public:
  static constexpr std::string_view kLeftId = "sim-tesmar-left";
  static constexpr std::string_view kRightId = "sim-tesmar-right";

  using Links = SimulatedTesmarRepositoryLinks;

  // Throws std::logic_error without a registry, or when it has no pair under "SIM-COM-VALVE-A".
  SimulatedTesmarRepository(std::shared_ptr<SimulatedDebugSettings> settings, Links links);
  ~SimulatedTesmarRepository();
  SimulatedTesmarRepository(const SimulatedTesmarRepository&) = delete;
  SimulatedTesmarRepository& operator=(const SimulatedTesmarRepository&) = delete;

  Stream<SimulatedDeviceList> devicesStream() const { return _controller.stream(); }
  // Both ids, whether the devices are offered or not.
  const std::set<std::string>& simulatedDeviceIds() const { return _ids; }
  // The two devices themselves, left first.
  const std::vector<std::shared_ptr<SimulatedTesmarDevice>>& devices() const { return _devices; }

 private:
  void emitDevices();
  std::shared_ptr<ConnectedTesmarDevice> wrapDevice(const std::shared_ptr<SimulatedTesmarDevice>& device) const;

  std::shared_ptr<SimulatedDebugSettings> _settings;
  std::vector<std::shared_ptr<SimulatedTesmarDevice>> _devices;
  std::set<std::string> _ids;
  ValueStreamController<SimulatedDeviceList> _controller;
  std::shared_ptr<SimulatedTesmarRepository*> _self;  // the devices' change callbacks reach the repository through it
  Subscription _settingsChanges;
};

}  // namespace quantorium
