/*
 * Reads and writes the flow's lasting choices as JSON values in the persisted-state store, keeping
 * no copy here, so each read asks the store again. Plain values pass through readOr and write,
 * which hold the fallback and the conversion in one place. The custom points have their own
 * reader, which checks the stored value before converting it. A reader and its persist function
 * are tied together only by the same key string, so a key must be changed in both.
 */
#include "adjustment_flow/adjustment_flow_settings.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "adjustment_flow/adjustment_flow_state.h"
#include "foundation/persisted_state_store.h"

namespace quantorium {

namespace {

// T comes from the fallback, so the fallback also picks the conversion: 5 reads an int, false a
// bool.
template <class T>
T readOr(const PersistedStateStore& store, const std::string& key, T fallback) {
  const auto stored = store.read(key);
  // A stored JSON null counts as absent; converting it to a number, bool or list would throw.
  if (!stored || stored->is_null()) return fallback;
  return stored->get<T>();
}

template <class T>
void write(PersistedStateStore& store, const std::string& key, const T& value) {
  store.write(key, nlohmann::ordered_json(value));
}

// Used on reading as well as on writing, so a stored 0 is read as 1 and a count of 250 is written
// as 100.
int clampedCycleCount(int count) {
  return std::clamp(count, kMinimumAutomaticCalibrationCycles, kMaximumAutomaticCalibrationCycles);
}

}  // namespace

bool readIsUsingPredefinedReferencePoints(const PersistedStateStore& store) {
  return readOr(store, "isUsingPredefinedReferencePoints", false);
}
void persistIsUsingPredefinedReferencePoints(PersistedStateStore& store, bool value) {
  write(store, "isUsingPredefinedReferencePoints", value);
}
std::vector<double> readRequiredReferencePoints(const PersistedStateStore& store) {
  return readOr(store, "requiredReferencePoints", std::vector<double>{0.0});
}
void persistRequiredReferencePoints(PersistedStateStore& store, const std::vector<double>& points) {
  write(store, "requiredReferencePoints", points);
}
std::vector<double> readCustomReferencePoints(const PersistedStateStore& store) {
  const std::vector<double> fresh{0.0};
  const auto stored = store.read("customReferencePoints");
  // Checked by hand instead of through readOr, so a value that is no list gives the fresh one
  // without throwing.
  if (!stored || !stored->is_array() || stored->empty()) return fresh;
  std::vector<double> points;
  for (const auto& point : *stored) {
    // One entry that is no number discards the whole list: [10, "x"] reads as [0.0], not as [10].
    if (!point.is_number()) return fresh;
    points.push_back(point.get<double>());
  }
  return points;
}
void persistCustomReferencePoints(PersistedStateStore& store, const std::vector<double>& points) {
  write(store, "customReferencePoints", points);
}
int readAutomatedRunSettleSeconds(const PersistedStateStore& store) {
  return readOr(store, "automatedRunSettleSeconds", 5);
}
void persistAutomatedRunSettleSeconds(PersistedStateStore& store, int seconds) {
  write(store, "automatedRunSettleSeconds", seconds);
}
bool readRunAutomaticCalibrationAfterAdjustment(const PersistedStateStore& store) {
  return readOr(store, "runAutomaticCalibrationAfterAdjustment", false);
}
void persistRunAutomaticCalibrationAfterAdjustment(PersistedStateStore& store, bool value) {
  write(store, "runAutomaticCalibrationAfterAdjustment", value);
}
bool readForceManualManometerTara(const PersistedStateStore& store) {
  return readOr(store, "forceManualManometerTara", true);
}
void persistForceManualManometerTara(PersistedStateStore& store, bool value) {
  write(store, "forceManualManometerTara", value);
}
int readAutomaticCalibrationCycleCount(const PersistedStateStore& store) {
  return clampedCycleCount(readOr(store, "automaticCalibrationCycleCount", 1));
}
void persistAutomaticCalibrationCycleCount(PersistedStateStore& store, int count) {
  write(store, "automaticCalibrationCycleCount", clampedCycleCount(count));
}

}  // namespace quantorium
