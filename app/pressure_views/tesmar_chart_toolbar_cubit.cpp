/*
 * Converts the toolbar state to and from its stored JSON record, keeps at least one chart visible
 * on toolbar changes, and ties the persisted holder to its store. At construction the holder
 * restores through the codec, writes the resulting state back, and then listens to its own stream
 * so that later states are written too. Reading and writing use the same key names, which must
 * stay in step.
 */
#include "pressure_views/tesmar_chart_toolbar_cubit.h"

#include <nlohmann/json.hpp>

#include <utility>

#include "domain/json_reading.h"

namespace quantorium {

namespace {

using BoolField = bool TesmarChartToolbarState::*;

// Pairs a JSON key with the member it fills, so one loop in fromJson can read every required flag.
struct RequiredFlag {
  const char* key;
  BoolField field;
};

// A flag listed here must be present in every record. Adding a new one would make the records
// already stored unreadable, so a later flag needs the optional treatment that
// isShowMeanPressureChartEnabled gets.
constexpr RequiredFlag kRequiredFlags[] = {
    {"isShowTimeControlsEnabled", &TesmarChartToolbarState::isShowTimeControlsEnabled},
    {"isShowTimeSliderEnabled", &TesmarChartToolbarState::isShowTimeSliderEnabled},
    {"isShowForceChartEnabled", &TesmarChartToolbarState::isShowForceChartEnabled},
    {"isShowPressureChartEnabled", &TesmarChartToolbarState::isShowPressureChartEnabled},
    {"isShowAreaChartEnabled", &TesmarChartToolbarState::isShowAreaChartEnabled},
    {"isYZoomEnabled", &TesmarChartToolbarState::isYZoomEnabled},
    {"isLinkChartsEnabled", &TesmarChartToolbarState::isLinkChartsEnabled},
    {"isShowLegendEnabled", &TesmarChartToolbarState::isShowLegendEnabled},
};

const char* flag(bool on) { return on ? "true" : "false"; }

}  // namespace

// ordered_json keeps insertion order, so the order of these assignments is the order of keys in
// the record. The enums are written as names, not numbers.
nlohmann::ordered_json TesmarChartToolbarState::toJson() const {
  nlohmann::ordered_json json;
  json["isShowTimeControlsEnabled"] = isShowTimeControlsEnabled;
  json["isShowTimeSliderEnabled"] = isShowTimeSliderEnabled;
  json["isShowForceChartEnabled"] = isShowForceChartEnabled;
  json["isShowPressureChartEnabled"] = isShowPressureChartEnabled;
  json["isShowAreaChartEnabled"] = isShowAreaChartEnabled;
  json["workMode"] = std::string(nameOf(workMode));
  json["isYZoomEnabled"] = isYZoomEnabled;
  json["isLinkChartsEnabled"] = isLinkChartsEnabled;
  json["isShowLegendEnabled"] = isShowLegendEnabled;
  json["isShowMeanPressureChartEnabled"] = isShowMeanPressureChartEnabled;
  json["meanPressureMode"] = std::string(nameOf(meanPressureMode));
  return json;
}

// The state is filled locally and handed out only after every read has succeeded, so a bad value
// yields a failure and never a half-filled state.
Result<std::string, TesmarChartToolbarState> TesmarChartToolbarState::fromJson(const nlohmann::ordered_json& json) {
  namespace read = json_reading;
  const std::string what = "Toolbar state";
  return bailOnFail([&]() -> Result<std::string, TesmarChartToolbarState> {
    ~read::requireObject(json, what);
    TesmarChartToolbarState state;
    for (const auto& [key, field] : kRequiredFlags) state.*field = ~read::boolean(json, key, what);
    state.workMode = ~read::member<ChartWorkMode>(json, "workMode", what);
    // The two keys added last may be missing from older records.
    if (read::find(json, "isShowMeanPressureChartEnabled")) {
      state.isShowMeanPressureChartEnabled = ~read::boolean(json, "isShowMeanPressureChartEnabled", what);
    }
    if (read::find(json, "meanPressureMode")) {
      state.meanPressureMode = ~read::member<MeanPressureMode>(json, "meanPressureMode", what);
    }
    return Success(state);
  });
}

PersistedStateCodec<TesmarChartToolbarState> TesmarChartToolbarState::codec() {
  return {[](const TesmarChartToolbarState& s) { return s.toJson(); },
          [](const nlohmann::ordered_json& json) { return TesmarChartToolbarState::fromJson(json); }};
}

// The enum calls are qualified with the namespace because this member function hides the free
// functions of the same name.
std::string TesmarChartToolbarState::toString() const {
  return std::string("TesmarChartToolbarState(isShowTimeControlsEnabled: ") + flag(isShowTimeControlsEnabled) +
         ", isShowTimeSliderEnabled: " + flag(isShowTimeSliderEnabled) +
         ", isShowForceChartEnabled: " + flag(isShowForceChartEnabled) +
         ", isShowPressureChartEnabled: " + flag(isShowPressureChartEnabled) +
         ", isShowAreaChartEnabled: " + flag(isShowAreaChartEnabled) + ", workMode: " + quantorium::toString(workMode) +
         ", isYZoomEnabled: " + flag(isYZoomEnabled) + ", isLinkChartsEnabled: " + flag(isLinkChartsEnabled) +
         ", isShowLegendEnabled: " + flag(isShowLegendEnabled) +
         ", isShowMeanPressureChartEnabled: " + flag(isShowMeanPressureChartEnabled) +
         ", meanPressureMode: " + quantorium::toString(meanPressureMode) + ")";
}

// A next state with any chart on passes unchanged. If current shows area and peak pressure and
// next shows none, area comes back, as it is asked before peak pressure. The order here differs
// from that of allCharts().
TesmarChartToolbarState showAtLeastOneChart(TesmarChartToolbarState next, const TesmarChartToolbarState& current) {
  for (bool on : next.allCharts()) {
    if (on) return next;
  }
  if (current.isShowForceChartEnabled) next.isShowForceChartEnabled = true;
  else if (current.isShowAreaChartEnabled) next.isShowAreaChartEnabled = true;
  else if (current.isShowPressureChartEnabled) next.isShowPressureChartEnabled = true;
  else if (current.isShowMeanPressureChartEnabled) next.isShowMeanPressureChartEnabled = true;
  else next.isShowForceChartEnabled = true;
  return next;
}

// The store must not be null, as it is used at once. The body works with _store because the
// parameter has been moved from.
TesmarChartToolbarCubitHydrated::TesmarChartToolbarCubitHydrated(std::shared_ptr<PersistedStateStore> store)
    : _store(std::move(store)) {
  // A restored state is taken as stored: the keep-one-chart rule is for the toolbar's changes.
  auto restored = restorePersistedState(*_store, storageKey(), TesmarChartToolbarState::codec());
  // Emitting directly goes round setToolbarState, and with it the rule that turns a chart back on.
  if (restored.isSome()) emit(restored.value());
  // Written explicitly because the listener is attached only afterwards. With nothing restored,
  // this stores the initial state.
  this->store(state());
  _writeBack = stream().listen([this](const TesmarChartToolbarState& s) { this->store(s); });
}

std::string TesmarChartToolbarCubitHydrated::storageKey() {
  return persistedStateKey(TesmarChartToolbarState::kStoragePrefix);
}

void TesmarChartToolbarCubitHydrated::store(const TesmarChartToolbarState& state) {
  _store->write(storageKey(), state.toJson());
}

}  // namespace quantorium
