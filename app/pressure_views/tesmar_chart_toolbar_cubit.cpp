#include "pressure_views/tesmar_chart_toolbar_cubit.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace quantorium {

namespace {

using BoolField = bool TesmarChartToolbarState::*;

struct RequiredFlag {
  const char* key;
  BoolField field;
};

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

Result<std::string, TesmarChartToolbarState> TesmarChartToolbarState::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return Failure(std::string("the toolbar state is not an object"));
  TesmarChartToolbarState state;
  for (const auto& [key, field] : kRequiredFlags) {
    const auto it = json.find(key);
    if (it == json.end() || !it->is_boolean()) return Failure(std::string(key) + " is not a boolean");
    state.*field = it->get<bool>();
  }
  const auto mode = json.find("workMode");
  const auto workMode = mode != json.end() && mode->is_string()
                            ? enumFromName<ChartWorkMode>(mode->get<std::string>())
                            : std::nullopt;
  if (!workMode) return Failure(std::string("workMode is not position, zoomIn or pan"));
  state.workMode = *workMode;

  if (const auto it = json.find("isShowMeanPressureChartEnabled"); it != json.end()) {
    if (!it->is_boolean()) return Failure(std::string("isShowMeanPressureChartEnabled is not a boolean"));
    state.isShowMeanPressureChartEnabled = it->get<bool>();
  }
  if (const auto it = json.find("meanPressureMode"); it != json.end()) {
    const auto meanMode = it->is_string() ? enumFromName<MeanPressureMode>(it->get<std::string>()) : std::nullopt;
    if (!meanMode) return Failure(std::string("meanPressureMode is not allCells or loadedCells"));
    state.meanPressureMode = *meanMode;
  }
  return Success(state);
}

PersistedStateCodec<TesmarChartToolbarState> TesmarChartToolbarState::codec() {
  return {[](const TesmarChartToolbarState& s) { return s.toJson(); },
          [](const nlohmann::ordered_json& json) { return TesmarChartToolbarState::fromJson(json); }};
}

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

TesmarChartToolbarCubitHydrated::TesmarChartToolbarCubitHydrated(std::shared_ptr<PersistedStateStore> store)
    : _store(std::move(store)) {
  // A restored state is taken as stored: the keep-one-chart rule is for the toolbar's changes.
  auto restored = restorePersistedState(*_store, storageKey(), TesmarChartToolbarState::codec());
  if (restored.isSome()) emit(restored.value());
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
