#pragma once
// Devices and state holders for the measure tab's widget tests: connected simulated mats with the
// firmware, rates and measuring status a test needs, and a device list the test sets by hand.

#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/state_holder.h"
#include "hub/device_connection_bloc.h"
#include "hub/simulated_tesmar_device.h"
#include "link/device/connected_tesmar_device.h"
#include "pressure_control/simulated_pressure_hardware.h"

namespace quantorium::testing {

struct DeviceSpec {
  std::string id;
  VersionNumber firmware{3, 1, 0, 0};
  int sampleRateInHz = 100;
  double effectiveSamplingRate = 0;
  bool measuring = false;
};

// A simulated mat wrapped as a connected device with the spec's cached properties.
class TestDevices {
 public:
  explicit TestDevices(Clock& clock = Clock::system())
      : _clock(clock),
        _pair(std::make_shared<SimulatedPressureHardwarePair>("SIM-COM-MANOMETER-T", [] { return 0.0; }, clock,
                                                              SimulationRandom(3))) {}

  std::shared_ptr<ConnectedTesmarDevice> make(const DeviceSpec& spec) {
    auto device = SimulatedTesmarDevice::make(spec.id, "sim://" + spec.id, "Mat " + spec.id, [] {},
                                              SimulatedTesmarDevice::idHash(spec.id),
                                              {.pressureHardware = _pair, .debugSettings = nullptr, .clock = &_clock});
    _devices.push_back(device);
    ConnectedDeviceProperties p;
    p.name = "Mat " + spec.id;
    p.uniqueId = spec.id;
    p.firmwareVersion = spec.firmware;
    p.sampleRateInHz = spec.sampleRateInHz;
    p.samplingRateInfo = SamplingRateInfo{0.0, 0.0, spec.effectiveSamplingRate};
    p.systemStatus.measurementStatus = spec.measuring ? TesmarMeasurementStatus::inProgress : TesmarMeasurementStatus::ready;
    return std::make_shared<ConnectedTesmarDevice>(std::static_pointer_cast<TesmarDevice>(device), std::move(p));
  }

 private:
  Clock& _clock;
  std::shared_ptr<SimulatedPressureHardwarePair> _pair;
  std::vector<std::shared_ptr<SimulatedTesmarDevice>> _devices;
};

// The device list as the hub would publish it, set by the test.
class DeviceStates : public Cubit<DeviceConnectionState> {
 public:
  DeviceStates() : Cubit(DeviceConnectionState()) {}
  void setConnected(const std::vector<std::shared_ptr<ConnectedTesmarDevice>>& devices) {
    DevicesByState grouping;
    for (const auto& d : devices) grouping[TesmarState::connected].push_back(d);
    emit(state().withTesmarDevices(std::move(grouping)));
  }
};

}  // namespace quantorium::testing
