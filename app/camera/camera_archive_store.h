#pragma once
// Which video files belong to which measurement, kept across restarts under
// "camera_archive_repository". The store only replaces and persists the whole state; what goes
// into it is the camera archive repository's decision.

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/persisted_cubit.h"
#include "foundation/result.h"

namespace quantorium {

struct CameraArchiveRepositoryState {
  // measurement id -> full paths of its videos
  std::map<std::string, std::vector<std::string>> measurementsToVideos;

  bool operator==(const CameraArchiveRepositoryState&) const = default;

  // {"measurementsToVideos": {id: [path, ...]}}
  nlohmann::ordered_json toJson() const;
  // A missing "measurementsToVideos" reads as an empty map; anything but an object of string
  // arrays fails.
  static Result<std::string, CameraArchiveRepositoryState> fromJson(const nlohmann::ordered_json& json);
};

// A persisted holder of one camera archive state.
class HydratedCubitStore : public PersistedCubit<CameraArchiveRepositoryState> {
 public:
  HydratedCubitStore(std::string storagePrefix, CameraArchiveRepositoryState initial,
                     std::shared_ptr<PersistedStateStore> store);

  static PersistedStateCodec<CameraArchiveRepositoryState> codec();

  // Replaces the state; listeners get it and the store writes it.
  void setState(CameraArchiveRepositoryState state);
};

// The one the application's root makes.
class HydratedCameraArchiveStorage : public HydratedCubitStore {
 public:
  static constexpr const char* kStoragePrefix = "camera_archive_repository";

  explicit HydratedCameraArchiveStorage(std::shared_ptr<PersistedStateStore> store,
                                        CameraArchiveRepositoryState initial = {})
      : HydratedCubitStore(kStoragePrefix, std::move(initial), std::move(store)) {}
};

}  // namespace quantorium
