#pragma once
// The debug settings of the simulation: whether the two simulated TESMAR mats
// are offered, what they stream outside an adjustment (a sine spot or a recorded .tesmar file),
// and the noise of the simulated manometer and cells. Every value lives under its own key in the
// persisted-state store; a stored value of the wrong kind reads as the default. Listeners get the
// new values on stream() after each change (the value is already stored then).
//
// Thread contract: the main event loop.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/enum_names.h"
#include "foundation/persisted_state_store.h"
#include "foundation/state_holder.h"
#include "pressure_control/simulated_pressure_hardware.h"

namespace quantorium {

enum class SimulatedMeasurementSource { sine, tesmarFile };

template <>
struct EnumNames<SimulatedMeasurementSource> {
  static constexpr std::string_view typeName = "SimulatedMeasurementSource";
  static constexpr std::array<std::string_view, 2> names = {"sine", "tesmarFile"};
};

struct SimulatedDebugValues {
  bool simulatedDevicesEnabled = false;
  SimulatedMeasurementSource measurementSource = SimulatedMeasurementSource::sine;
  std::optional<std::string> measurementFilePath;
  double manometerNoiseFraction = 0.01;  // 0..1
  double manometerNoiseMinKpa = 0.5;     // 0..1000
  double cellPressureNoiseFraction = 0.015;
  double cellPressureNoiseMinKpa = 0.75;

  bool operator==(const SimulatedDebugValues&) const = default;
};

class SimulatedDebugSettings final : public Cubit<SimulatedDebugValues>, public ManometerNoiseSource {
 public:
  static constexpr std::string_view kSimulatedDevicesEnabledKey = "simulatedDevicesEnabled";
  static constexpr std::string_view kMeasurementSourceKey = "simMeasurementSource";
  static constexpr std::string_view kMeasurementFilePathKey = "simMeasurementFilePath";
  static constexpr std::string_view kManometerNoiseFractionKey = "simManometerNoiseFraction";
  static constexpr std::string_view kManometerNoiseMinKpaKey = "simManometerNoiseMinKpa";
  static constexpr std::string_view kCellPressureNoiseFractionKey = "simCellPressureNoiseFraction";
  static constexpr std::string_view kCellPressureNoiseMinKpaKey = "simCellPressureNoiseMinKpa";

  // Reads the seven keys; what is missing or of the wrong kind takes its default, numbers out of
  // range are clamped.
  explicit SimulatedDebugSettings(std::shared_ptr<PersistedStateStore> store);

  bool simulatedDevicesEnabled() const { return state().simulatedDevicesEnabled; }
  SimulatedMeasurementSource measurementSource() const { return state().measurementSource; }
  const std::optional<std::string>& measurementFilePath() const { return state().measurementFilePath; }
  double manometerNoiseFraction() const { return state().manometerNoiseFraction; }
  double manometerNoiseMinKpa() const { return state().manometerNoiseMinKpa; }
  double cellPressureNoiseFraction() const { return state().cellPressureNoiseFraction; }
  double cellPressureNoiseMinKpa() const { return state().cellPressureNoiseMinKpa; }

  // Each keeps the value (fractions clamped to [0, 1], minimums to [0, 1000]), stores it, then
  // tells the listeners. The store answers from memory, so each returns at once.
  void setSimulatedDevicesEnabled(bool enabled);
  void setMeasurementSource(SimulatedMeasurementSource source);
  // None removes the stored path.
  void setMeasurementFilePath(std::optional<std::string> path);
  void setManometerNoiseFraction(double fraction);
  void setManometerNoiseMinKpa(double kPa);
  void setCellPressureNoiseFraction(double fraction);
  void setCellPressureNoiseMinKpa(double kPa);

  ManometerNoise manometerNoise() const override { return {manometerNoiseFraction(), manometerNoiseMinKpa()}; }

 private:
  void change(SimulatedDebugValues next, std::string_view key, std::optional<nlohmann::ordered_json> stored);
  void setNumber(double SimulatedDebugValues::*field, double value, double high, std::string_view key);

  std::shared_ptr<PersistedStateStore> _store;
};

}  // namespace quantorium
