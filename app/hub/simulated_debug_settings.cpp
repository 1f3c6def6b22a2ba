/*
 * Keeps the simulation's debug settings in memory and in the persisted-state store. At
 * construction each key is read and checked on its own, so one unusable entry costs only its own
 * default. Each setter copies the current state, changes one field and hands the copy to change(),
 * which updates the store and then emits. Numbers go through the same clamping on reading and on
 * setting, so the state holds only values within their range.
 */
#include "hub/simulated_debug_settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "foundation/persisted_cubit.h"

namespace quantorium {

namespace {

// Upper limit of both minimum noise values, used when restoring and when setting, so the two
// agree.
constexpr double kMaxMinimumKpa = 1000;

double clampTo(double value, double high) {
  // std::clamp would hand NaN back, because its comparisons are false for it. Otherwise -0.2
  // becomes 0, and 1.7 becomes 1 for a fraction.
  if (std::isnan(value)) return 0;
  return std::clamp(value, 0.0, high);
}

template <class T>
std::optional<T> restoreKey(const PersistedStateStore& store, std::string_view key,
                            std::function<Result<std::string, T>(const nlohmann::ordered_json&)> fromJson) {
  // Only the decoding half of the codec is filled in, as this function reads and never writes. The
  // setters build their JSON themselves.
  const PersistedStateCodec<T> codec{{}, std::move(fromJson)};
  auto restored = restorePersistedState(store, std::string(key), codec);
  if (restored.isNone()) return std::nullopt;
  return restored.value();
}

Result<std::string, bool> boolFrom(const nlohmann::ordered_json& json) {
  // There is no conversion from other kinds: a stored 1 or "true" is refused, and the caller's
  // default applies.
  if (!json.is_boolean()) return Failure("not a bool: " + json.dump());
  return Success(json.get<bool>());
}

Result<std::string, SimulatedMeasurementSource> sourceFrom(const nlohmann::ordered_json& json) {
  // The type is checked first because get<std::string>() throws on other kinds of JSON. An unknown
  // name is refused like a wrong type.
  const auto source = json.is_string() ? enumFromName<SimulatedMeasurementSource>(json.get<std::string>()) : std::nullopt;
  if (!source) return Failure("no measurement source: " + json.dump());
  return Success(*source);
}

Result<std::string, std::string> textFrom(const nlohmann::ordered_json& json) {
  if (!json.is_string()) return Failure("not a text: " + json.dump());
  return Success(json.get<std::string>());
}

Result<std::string, double> numberFrom(const nlohmann::ordered_json& json) {
  // Whole numbers pass as well, so a stored 1 reads as 1.0.
  if (!json.is_number()) return Failure("not a number: " + json.dump());
  return Success(json.get<double>());
}

SimulatedDebugValues restoredValues(const PersistedStateStore& store) {
  using S = SimulatedDebugSettings;
  SimulatedDebugValues v;
  v.simulatedDevicesEnabled = restoreKey<bool>(store, S::kSimulatedDevicesEnabledKey, boolFrom).value_or(false);
  v.measurementSource = restoreKey<SimulatedMeasurementSource>(store, S::kMeasurementSourceKey, sourceFrom)
                            .value_or(SimulatedMeasurementSource::sine);
  // Has no fallback: a missing path stays none.
  v.measurementFilePath = restoreKey<std::string>(store, S::kMeasurementFilePathKey, textFrom);
  // Each call below passes the field's own initial value as the fallback, so the defaults are
  // written only once, in SimulatedDebugValues. A stored fraction of 2.5 is read as 1.
  const auto number = [&](std::string_view key, double fallback, double high) {
    return clampTo(restoreKey<double>(store, key, numberFrom).value_or(fallback), high);
  };
  v.manometerNoiseFraction = number(S::kManometerNoiseFractionKey, v.manometerNoiseFraction, 1);
  v.manometerNoiseMinKpa = number(S::kManometerNoiseMinKpaKey, v.manometerNoiseMinKpa, kMaxMinimumKpa);
  v.cellPressureNoiseFraction = number(S::kCellPressureNoiseFractionKey, v.cellPressureNoiseFraction, 1);
  v.cellPressureNoiseMinKpa = number(S::kCellPressureNoiseMinKpaKey, v.cellPressureNoiseMinKpa, kMaxMinimumKpa);
  return v;
}

}  // namespace

SimulatedDebugSettings::SimulatedDebugSettings(std::shared_ptr<PersistedStateStore> store)
    : Cubit(restoredValues(*store)), _store(std::move(store)) {}

void SimulatedDebugSettings::change(SimulatedDebugValues next, std::string_view key,
                                    std::optional<nlohmann::ordered_json> stored) {
  // After closing, neither the store nor the state changes, so the two don't drift apart.
  if (isClosed()) return;
  // No value means that the key is removed, which is different from writing a JSON null.
  if (stored) {
    _store->write(std::string(key), *stored);
  } else {
    _store->remove(std::string(key));
  }
  // Comes last, so a listener that reads the store finds the new value there.
  emit(std::move(next));
}

void SimulatedDebugSettings::setSimulatedDevicesEnabled(bool enabled) {
  auto next = state();
  next.simulatedDevicesEnabled = enabled;
  change(std::move(next), kSimulatedDevicesEnabledKey, nlohmann::ordered_json(enabled));
}

void SimulatedDebugSettings::setMeasurementSource(SimulatedMeasurementSource source) {
  auto next = state();
  next.measurementSource = source;
  // Stored by name, the form sourceFrom reads back. A renamed enumerator would make older entries
  // fall back to sine.
  change(std::move(next), kMeasurementSourceKey, nlohmann::ordered_json(std::string(nameOf(source))));
}

void SimulatedDebugSettings::setMeasurementFilePath(std::optional<std::string> path) {
  auto next = state();
  next.measurementFilePath = path;
  change(std::move(next), kMeasurementFilePathKey,
         path ? std::optional<nlohmann::ordered_json>(*path) : std::nullopt);
}

// The member pointer lets the four numeric settings share one path. The caller must pair the field
// with its own key and limit, because nothing here checks that they belong together.
void SimulatedDebugSettings::setNumber(double SimulatedDebugValues::*field, double value, double high,
                                       std::string_view key) {
  auto next = state();
  next.*field = clampTo(value, high);
  // Taken before next is moved away. The clamped value is stored, not the argument: 1.4 for a
  // fraction is written and emitted as 1.
  const double kept = next.*field;
  change(std::move(next), key, nlohmann::ordered_json(kept));
}

void SimulatedDebugSettings::setManometerNoiseFraction(double fraction) {
  setNumber(&SimulatedDebugValues::manometerNoiseFraction, fraction, 1, kManometerNoiseFractionKey);
}

void SimulatedDebugSettings::setManometerNoiseMinKpa(double kPa) {
  setNumber(&SimulatedDebugValues::manometerNoiseMinKpa, kPa, kMaxMinimumKpa, kManometerNoiseMinKpaKey);
}

void SimulatedDebugSettings::setCellPressureNoiseFraction(double fraction) {
  setNumber(&SimulatedDebugValues::cellPressureNoiseFraction, fraction, 1, kCellPressureNoiseFractionKey);
}

void SimulatedDebugSettings::setCellPressureNoiseMinKpa(double kPa) {
  setNumber(&SimulatedDebugValues::cellPressureNoiseMinKpa, kPa, kMaxMinimumKpa, kCellPressureNoiseMinKpaKey);
}

}  // namespace quantorium
