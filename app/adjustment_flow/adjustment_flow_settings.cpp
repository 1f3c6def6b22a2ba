#include "adjustment_flow/adjustment_flow_settings.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

#include "adjustment_flow/adjustment_flow_state.h"
#include "foundation/persisted_state_store.h"

namespace quantorium {

namespace {

template <class T>
T readOr(const std::string& key, T fallback) {
  const auto stored = persistedStateStore()->read(key);
  if (!stored || stored->is_null()) return fallback;
  return stored->get<T>();
}

template <class T>
void write(const std::string& key, const T& value) {
  persistedStateStore()->write(key, nlohmann::ordered_json(value));
}

int clampedCycleCount(int count) {
  return std::clamp(count, kMinimumAutomaticCalibrationCycles, kMaximumAutomaticCalibrationCycles);
}

}  // namespace

bool readIsUsingPredefinedReferencePoints() { return readOr("isUsingPredefinedReferencePoints", false); }
void persistIsUsingPredefinedReferencePoints(bool value) { write("isUsingPredefinedReferencePoints", value); }
std::vector<double> readRequiredReferencePoints() {
  return readOr("requiredReferencePoints", std::vector<double>{0.0});
}
void persistRequiredReferencePoints(const std::vector<double>& points) { write("requiredReferencePoints", points); }
int readAutomatedRunSettleSeconds() { return readOr("automatedRunSettleSeconds", 5); }
void persistAutomatedRunSettleSeconds(int seconds) { write("automatedRunSettleSeconds", seconds); }
bool readRunAutomaticCalibrationAfterAdjustment() { return readOr("runAutomaticCalibrationAfterAdjustment", false); }
void persistRunAutomaticCalibrationAfterAdjustment(bool value) {
  write("runAutomaticCalibrationAfterAdjustment", value);
}
bool readForceManualManometerTara() { return readOr("forceManualManometerTara", true); }
void persistForceManualManometerTara(bool value) { write("forceManualManometerTara", value); }
int readAutomaticCalibrationCycleCount() { return clampedCycleCount(readOr("automaticCalibrationCycleCount", 1)); }
void persistAutomaticCalibrationCycleCount(int count) { write("automaticCalibrationCycleCount", clampedCycleCount(count)); }

}  // namespace quantorium
