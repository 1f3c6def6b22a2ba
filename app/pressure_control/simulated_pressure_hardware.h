#pragma once
// The simulated pressure valve and manometer: one chamber whose pressure follows the target the
// valve was given along a ramp of at most 180 kPa/s, read back by the manometer with noise. The
// serial drivers attach to a pair instead of opening a port while simulated devices are in use,
// and the simulated TESMAR mats derive their cells' pressure from the same pair, so a whole
// adjustment runs without hardware.
//
// Nothing runs in the background: the chamber is advanced to the clock's present whenever the
// pair is used.
//
// Thread contract: the main event loop; the pair has no locks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/clock.h"
#include "pressure_control/simulation_random.h"

namespace quantorium {

// The manometer's noise: standard deviation max(minimumKpa, fraction x pressure).
struct ManometerNoise {
  double fraction = 0.01;
  double minimumKpa = 0.5;
  bool operator==(const ManometerNoise&) const = default;
};

// Where the pair reads its noise at every reading (the simulation's debug settings).
class ManometerNoiseSource {
 public:
  virtual ~ManometerNoiseSource() = default;
  virtual ManometerNoise manometerNoise() const = 0;
};

class SimulatedPressureHardwarePair {
 public:
  using NoiseReader = std::function<ManometerNoise()>;

  SimulatedPressureHardwarePair(std::string manometerPort, NoiseReader noise, Clock& clock = Clock::system(),
                                SimulationRandom random = SimulationRandom::unseeded());
  SimulatedPressureHardwarePair(const SimulatedPressureHardwarePair&) = delete;
  SimulatedPressureHardwarePair& operator=(const SimulatedPressureHardwarePair&) = delete;

  const std::string& manometerPort() const { return _manometerPort; }

  void attachValve() { ++_attachedValveCount; }
  void detachValve() { _attachedValveCount = _attachedValveCount > 0 ? _attachedValveCount - 1 : 0; }
  void attachManometer() { ++_attachedManometerCount; }
  void detachManometer() { _attachedManometerCount = _attachedManometerCount > 0 ? _attachedManometerCount - 1 : 0; }
  int attachedValveCount() const { return _attachedValveCount; }
  int attachedManometerCount() const { return _attachedManometerCount; }
  // A valve or a manometer driver is attached.
  bool isInUse() const { return _attachedValveCount > 0 || _attachedManometerCount > 0; }

  double targetPressureKpa() const { return _targetPressureKpa; }
  // Advances the chamber to now, then takes the new target.
  void setTargetPressureKpa(double kPa);
  // Advances the chamber to now, then aims at 0.
  void stop();

  // The chamber's pressure now plus one normal sample of the manometer noise; never below 0, and
  // exactly 0 while the chamber holds exactly 0.
  double readPressureKpa();
  // The chamber's pressure now, without noise.
  double chamberPressureKpa();

 private:
  void advance();

  std::string _manometerPort;
  NoiseReader _noise;
  Clock& _clock;
  SimulationRandom _random;
  double _targetPressureKpa = 0;
  double _currentPressureKpa = 0;
  MonotonicTime _lastUpdate;
  int _attachedValveCount = 0;
  int _attachedManometerCount = 0;
};

class SimulatedPressureHardwareRegistry {
 public:
  static constexpr std::string_view kValvePort = "SIM-COM-VALVE-A";
  static constexpr std::string_view kManometerPort = "SIM-COM-MANOMETER-A";

  // One pair under "SIM-COM-VALVE-A" with its manometer port "SIM-COM-MANOMETER-A".
  explicit SimulatedPressureHardwareRegistry(SimulatedPressureHardwarePair::NoiseReader noise,
                                             Clock& clock = Clock::system());

  // Sorted ascending.
  std::vector<std::string> valvePorts() const;
  std::vector<std::string> manometerPorts() const;
  // Null for a port that no pair has.
  std::shared_ptr<SimulatedPressureHardwarePair> pairForValvePort(std::string_view port) const;
  std::shared_ptr<SimulatedPressureHardwarePair> pairForManometerPort(std::string_view port) const;

 private:
  std::map<std::string, std::shared_ptr<SimulatedPressureHardwarePair>, std::less<>> _pairs;
};

}  // namespace quantorium
