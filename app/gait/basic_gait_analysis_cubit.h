#pragma once
// The gait analysis's step-detection settings and the pressure devices to analyse, kept across
// runs under "basic_gait_analysis". Every update is a new state, even with the same values, and
// reaches every listener.
//
//   cubit.updateAllSettings(0, 30, 3000, 200);   // percentage, threshold, maximum, minimum
//
// Thread contract: the UI event loop.

#include <memory>
#include <string>
#include <vector>

#include "analysis/gait_model.h"
#include "foundation/persisted_cubit.h"

namespace quantorium {

inline constexpr const char* kBasicGaitAnalysisStorageKey = "basic_gait_analysis";

class BasicGaitAnalysisCubit : public PersistedCubit<BasicGaitAnalysisState> {
 public:
  explicit BasicGaitAnalysisCubit(std::shared_ptr<PersistedStateStore> store);

  // No checks of its own: the settings dialog checks what the user typed.
  void updateAllSettings(int averageMaximumForcePercentage, int lowerForceThreshold, int maximumCycleDuration,
                         int minimumCycleDuration);
  void updateDevicesListToAnalyze(std::vector<std::string> devices);

  static PersistedStateCodec<BasicGaitAnalysisState> codec();
};

}  // namespace quantorium
