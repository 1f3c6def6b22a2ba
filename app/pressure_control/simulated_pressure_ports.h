#pragma once
// The simulated valve and manometer as serial ports: each answers the device's own frames from a
// simulated pair, so the one valve driver and the one manometer driver run on them unchanged.
//   valve      a set frame (check byte right, step 0..200) aims the pair at the pressure the
//              driver announced for it, a stop frame stops it; both are answered ACK, anything
//              else NAK.
//   manometer  "read value" is answered in the long form with a reading of the pair, in kPa;
//              "read unit" names kPa (24); any other command stays unanswered.
// Opening a port attaches its device to the pair, closing it detaches it. Answers are there at
// once: a read never waits, so the ports are driven in place on the event loop.
//
// Thread contract: the main event loop, as the pair's.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pressure_control/serial_port_connection.h"
#include "pressure_control/simulated_pressure_hardware.h"

namespace quantorium {

// Whether simulated devices are in use (the simulation's debug settings, read at every connect).
using SimulatedDevicesEnabled = std::function<bool()>;

enum class SimulatedPressureDevice { valve, manometer };

// The registry's ports of one device, while simulated devices are in use.
class SimulatedPressurePorts final : public InProcessSerialPorts {
 public:
  SimulatedPressurePorts(SimulatedPressureHardwareRegistry& registry, SimulatedPressureDevice device,
                         SimulatedDevicesEnabled enabled);

  bool serves(const std::string& portName) const override;
  // A port that is not served fails like a name the system does not know.
  std::unique_ptr<SerialPortConnection> create(const std::string& portName) const override;
  std::vector<std::string> listPorts() const override;

 private:
  std::shared_ptr<SimulatedPressureHardwarePair> pairFor(const std::string& portName) const;

  SimulatedPressureHardwareRegistry& _registry;
  SimulatedPressureDevice _device;
  SimulatedDevicesEnabled _enabled;
};

}  // namespace quantorium
