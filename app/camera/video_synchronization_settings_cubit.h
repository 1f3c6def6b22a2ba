/*
 * Declares a persisted cubit holding the synchronisation options, with one setter for each flag it
 * can change.
 */
#pragma once
// How recorded videos are synchronised with the measurement, kept under
// "video_synchronization_settings".

#include <memory>

#include "camera/measurement_video_timing.h"
#include "foundation/persisted_cubit.h"

namespace quantorium {

class VideoSynchronizationSettingsCubit : public PersistedCubit<VideoSynchronizationOptions> {
 public:
  // Passed to the base as the storage key; settings saved under another key would not be found.
  static constexpr const char* kStorageKey = "video_synchronization_settings";

  explicit VideoSynchronizationSettingsCubit(VideoSynchronizationOptions initial,
                                             std::shared_ptr<PersistedStateStore> store);

  static PersistedStateCodec<VideoSynchronizationOptions> codec();

  void setAutomaticStart(bool value);
  void setAutomaticStop(bool value);
};

}  // namespace quantorium
