/*
 * Gives the persisted cubit base its storage key and JSON codec, and changes an option by copying
 * the state, altering one flag and emitting the copy.
 */
#include "camera/video_synchronization_settings_cubit.h"

#include <nlohmann/json.hpp>

namespace quantorium {

// Static, because the constructor calls it while the base class is still being built.
PersistedStateCodec<VideoSynchronizationOptions> VideoSynchronizationSettingsCubit::codec() {
  return {
      [](const VideoSynchronizationOptions& options) { return options.toJson(); },
      [](const nlohmann::ordered_json& json) { return VideoSynchronizationOptions::fromJson(json); },
  };
}

VideoSynchronizationSettingsCubit::VideoSynchronizationSettingsCubit(VideoSynchronizationOptions initial,
                                                                     std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(initial, kStorageKey, codec(), std::move(store)) {}

void VideoSynchronizationSettingsCubit::setAutomaticStart(bool value) {
  // Starting from the current state carries the other flag over unchanged.
  auto next = state();
  next.automaticStart = value;
  emit(next);
}

void VideoSynchronizationSettingsCubit::setAutomaticStop(bool value) {
  auto next = state();
  next.automaticStop = value;
  emit(next);
}

}  // namespace quantorium
