/*
 * Computes the chamber pressure on demand: a call that reads or retargets first runs advance(),
 * which moves the current pressure toward the target for the time since _lastUpdate. The registry
 * keys its pair by valve port and hands out the same shared object for either port, so a target
 * set through the valve shows up in the manometer's readings.
 */
#include "pressure_control/simulated_pressure_hardware.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace quantorium {

namespace {

constexpr double kRampKpaPerSecond = 180.0;

}  // namespace

// The clock is kept by reference and must outlive the pair.
SimulatedPressureHardwarePair::SimulatedPressureHardwarePair(std::string manometerPort, NoiseReader noise, Clock& clock,
                                                             SimulationRandom random)
    : _manometerPort(std::move(manometerPort)),
      _noise(std::move(noise)),
      _clock(clock),
      _random(std::move(random)),
      _lastUpdate(clock.monotonicNow()) {}

void SimulatedPressureHardwarePair::advance() {
  // Monotonic time, so a wall clock set back never freezes the ramp. Whole milliseconds are taken
  // and the rest stays for the next call, so frequent calls lose no time.
  const auto now = _clock.monotonicNow();
  const auto wholeMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - _lastUpdate);
  if (wholeMs.count() <= 0) return;
  // After 250 ms the step is 180 * 250 / 1000 = 45 kPa, so a chamber going from 0 to 50 stands at
  // 45 and gets there 28 ms later.
  const double step = kRampKpaPerSecond * static_cast<double>(wholeMs.count()) / 1000.0;
  const double difference = _targetPressureKpa - _currentPressureKpa;
  // Landing on the target avoids swinging around it, and gives the exact 0 that readPressureKpa()
  // tests for.
  if (std::abs(difference) <= step) {
    _currentPressureKpa = _targetPressureKpa;
  } else {
    _currentPressureKpa += difference > 0 ? step : -step;
  }
  // Also moves on while the chamber rests at its target, so idle time is not saved up for the next
  // ramp.
  _lastUpdate += wholeMs;
}

void SimulatedPressureHardwarePair::setTargetPressureKpa(double kPa) {
  // Time already passed belongs to the old target, so it is used up before the new one is stored.
  advance();
  _targetPressureKpa = kPa;
}

void SimulatedPressureHardwarePair::stop() {
  advance();
  _targetPressureKpa = 0;
}

double SimulatedPressureHardwarePair::chamberPressureKpa() {
  advance();
  return _currentPressureKpa;
}

double SimulatedPressureHardwarePair::readPressureKpa() {
  advance();
  if (_currentPressureKpa == 0) return 0;
  const ManometerNoise noise = _noise ? _noise() : ManometerNoise{};
  // With the default noise the floor of 0.5 kPa rules up to 50 kPa; at 100 kPa the deviation is 1
  // kPa.
  const double deviation = std::max(noise.minimumKpa, noise.fraction * _currentPressureKpa);
  const double reading = _currentPressureKpa + _random.gaussian(deviation);
  return reading > 0 ? reading : 0.0;
}

SimulatedPressureHardwareRegistry::SimulatedPressureHardwareRegistry(SimulatedPressureHardwarePair::NoiseReader noise,
                                                                     Clock& clock) {
  _pairs.emplace(std::string(kValvePort),
                 std::make_shared<SimulatedPressureHardwarePair>(std::string(kManometerPort), std::move(noise), clock));
}

std::vector<std::string> SimulatedPressureHardwareRegistry::valvePorts() const {
  std::vector<std::string> ports;
  for (const auto& [port, pair] : _pairs) ports.push_back(port);
  std::sort(ports.begin(), ports.end());
  return ports;
}

std::vector<std::string> SimulatedPressureHardwareRegistry::manometerPorts() const {
  std::vector<std::string> ports;
  for (const auto& [port, pair] : _pairs) ports.push_back(pair->manometerPort());
  std::sort(ports.begin(), ports.end());
  return ports;
}

std::shared_ptr<SimulatedPressureHardwarePair> SimulatedPressureHardwareRegistry::pairForValvePort(
    std::string_view port) const {
  const auto found = _pairs.find(port);
  return found == _pairs.end() ? nullptr : found->second;
}

std::shared_ptr<SimulatedPressureHardwarePair> SimulatedPressureHardwareRegistry::pairForManometerPort(
    std::string_view port) const {
  // The map is keyed by valve port, so a manometer port has to be searched for.
  for (const auto& [valve, pair] : _pairs)
    if (pair->manometerPort() == port) return pair;
  return nullptr;
}

}  // namespace quantorium
