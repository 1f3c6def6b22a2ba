/*
 * Turns each change of settings or devices into a new state built from the current one and emits
 * it. The base class gets the storage key and a codec that converts the state to and from JSON,
 * which is how the state outlives a run.
 */
#include "gait/basic_gait_analysis_cubit.h"

#include <nlohmann/json.hpp>

namespace quantorium {

BasicGaitAnalysisCubit::BasicGaitAnalysisCubit(std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(BasicGaitAnalysisState{}, kBasicGaitAnalysisStorageKey, codec(), std::move(store)) {}

PersistedStateCodec<BasicGaitAnalysisState> BasicGaitAnalysisCubit::codec() {
  return {[](const BasicGaitAnalysisState& state) { return state.toJson(); },
          [](const nlohmann::ordered_json& json) { return BasicGaitAnalysisState::fromJson(json); }};
}

void BasicGaitAnalysisCubit::updateAllSettings(int averageMaximumForcePercentage, int lowerForceThreshold,
                                               int maximumCycleDuration, int minimumCycleDuration) {
  // Starting from a copy keeps devicesListToAnalyze, which this call does not receive.
  auto next = state();
  next.averageMaximumForcePercentage = averageMaximumForcePercentage;
  next.lowerForceThreshold = lowerForceThreshold;
  next.maximumCycleDuration = maximumCycleDuration;
  next.minimumCycleDuration = minimumCycleDuration;
  emit(std::move(next));
}

void BasicGaitAnalysisCubit::updateDevicesListToAnalyze(std::vector<std::string> devices) {
  emit(state().copyWith(std::move(devices)));
}

}  // namespace quantorium
