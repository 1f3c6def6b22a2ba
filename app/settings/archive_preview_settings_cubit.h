#pragma once
// How much of a measurement the archive opens first: the whole time range, or its first
// initialSeconds (1 s to 365 days). Stored under "ArchivePreviewSettingsCubit"; a stored value of
// the wrong kind or out of range reads as its default, so a stored object always restores.
//
// Thread contract: the UI thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "foundation/persisted_cubit.h"

namespace quantorium {

struct ArchivePreviewSettings {
  static constexpr std::int64_t kDefaultSeconds = 600;
  static constexpr std::int64_t kMaxSeconds = 31'536'000;

  bool showAll = false;
  std::int64_t initialSeconds = kDefaultSeconds;

  static bool validSeconds(std::int64_t seconds) { return seconds >= 1 && seconds <= kMaxSeconds; }
  // None when the whole range is shown.
  std::optional<std::chrono::seconds> initialDuration() const {
    if (showAll) return std::nullopt;
    return std::chrono::seconds(initialSeconds);
  }

  bool operator==(const ArchivePreviewSettings&) const = default;
};

class ArchivePreviewSettingsCubit : public PersistedCubit<ArchivePreviewSettings> {
 public:
  static constexpr const char* kStoragePrefix = "ArchivePreviewSettingsCubit";

  explicit ArchivePreviewSettingsCubit(std::shared_ptr<PersistedStateStore> store);

  static PersistedStateCodec<ArchivePreviewSettings> codec();

  void setShowAll(bool showAll);
  // Outside 1..31536000 changes nothing.
  void setInitialSeconds(std::int64_t seconds);
};

}  // namespace quantorium
