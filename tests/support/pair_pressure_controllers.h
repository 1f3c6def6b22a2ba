#pragma once
// A valve and a manometer over one simulated pressure pair, for tests that drive pressure control in
// process: what the valve is asked and how often the manometer is read are kept for the test.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <qcoro/qcorotask.h>

#include "pressure_control/pressure_manometer.h"
#include "pressure_control/pressure_valve.h"
#include "pressure_control/simulated_pressure_hardware.h"

namespace quantorium::testing {

class PairValve final : public PressureValveController {
 public:
  explicit PairValve(std::shared_ptr<SimulatedPressureHardwarePair> pair) : _pair(std::move(pair)) {}
  QCoro::Task<> connect(std::string, double) override { co_return; }
  QCoro::Task<> setPressureKpa(double kPa) override {
    requests.push_back(kPa);
    throwIfQuiet();
    _pair->setTargetPressureKpa(kPa);
    co_return;
  }
  QCoro::Task<> stop() override {
    ++stops;
    throwIfQuiet();
    _pair->stop();
    co_return;
  }
  QCoro::Task<> disconnect() override { co_return; }
  QCoro::Task<std::vector<std::string>> listPorts() override { co_return std::vector<std::string>{}; }
  std::vector<double> requests;
  int stops = 0;
  bool quiet = false;  // every command goes unanswered, as from a valve whose line went dead

 private:
  void throwIfQuiet() const {
    if (quiet) throw ExternalPressureControlException(PressureFailureKind::timeout, PressureTextKey::valveNoAnswer);
  }

  std::shared_ptr<SimulatedPressureHardwarePair> _pair;
};

class PairManometer final : public PressureManometerController {
 public:
  explicit PairManometer(std::shared_ptr<SimulatedPressureHardwarePair> pair) : _pair(std::move(pair)) {}
  QCoro::Task<> connect(std::string) override { co_return; }
  QCoro::Task<double> readPressureKpa() override {
    ++reads;
    co_return _pair->readPressureKpa();
  }
  QCoro::Task<> disconnect() override { co_return; }
  QCoro::Task<std::vector<std::string>> listPorts() override { co_return std::vector<std::string>{}; }
  int reads = 0;

 private:
  std::shared_ptr<SimulatedPressureHardwarePair> _pair;
};

}  // namespace quantorium::testing
