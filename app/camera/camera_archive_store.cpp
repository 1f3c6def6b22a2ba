/*
 * Converts the camera archive state to and from JSON and plugs that conversion into the persisted
 * cubit. The constructor hands the codec to the base class, and setState emits a complete new
 * state. Reading checks the shape at each level and reports the first mismatch as a Failure.
 */
#include "camera/camera_archive_store.h"

#include <nlohmann/json.hpp>

namespace quantorium {

namespace {
constexpr const char* kMeasurementsToVideos = "measurementsToVideos";
}

nlohmann::ordered_json CameraArchiveRepositoryState::toJson() const {
  // Starting from an explicit object makes an empty map come out as {} and not as null.
  auto videos = nlohmann::ordered_json::object();
  for (const auto& [id, paths] : measurementsToVideos) videos[id] = paths;
  return nlohmann::ordered_json{{kMeasurementsToVideos, std::move(videos)}};
}

// One malformed entry fails the whole read: the partly filled state is dropped, not returned.
Result<std::string, CameraArchiveRepositoryState> CameraArchiveRepositoryState::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return Failure(std::string("The camera archive is not a JSON object"));
  CameraArchiveRepositoryState state;
  const auto found = json.find(kMeasurementsToVideos);
  // An explicit null counts as a missing key and gives an empty archive.
  if (found == json.end() || found->is_null()) return Success(std::move(state));
  if (!found->is_object()) return Failure(std::string("\"measurementsToVideos\" is not an object"));
  for (const auto& [id, paths] : found->items()) {
    if (!paths.is_array()) return Failure("The videos of measurement " + id + " are not a list");
    std::vector<std::string> list;
    for (const auto& path : paths) {
      if (!path.is_string()) return Failure("A video path of measurement " + id + " is not a text");
      list.push_back(path.get<std::string>());
    }
    state.measurementsToVideos[id] = std::move(list);
  }
  return Success(std::move(state));
}

// Being static, this can be called while the constructor is still preparing the base class
// arguments.
PersistedStateCodec<CameraArchiveRepositoryState> HydratedCubitStore::codec() {
  return {
      [](const CameraArchiveRepositoryState& state) { return state.toJson(); },
      [](const nlohmann::ordered_json& json) { return CameraArchiveRepositoryState::fromJson(json); },
  };
}

HydratedCubitStore::HydratedCubitStore(std::string storagePrefix, CameraArchiveRepositoryState initial,
                                       std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(std::move(initial), std::move(storagePrefix), codec(), std::move(store)) {}

void HydratedCubitStore::setState(CameraArchiveRepositoryState state) { emit(std::move(state)); }

}  // namespace quantorium
