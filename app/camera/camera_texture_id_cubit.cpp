/*
 * Keeps the list of preview texture ids in the persisted store, so that a later start can release
 * what an earlier run left. The constructor first starts a release for each stored id, then
 * empties the list, then subscribes to the repository's texture stream. From then on each reported
 * id goes through addTextureId into the stored list.
 */
#include "camera/camera_texture_id_cubit.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"

namespace quantorium {

PersistedStateCodec<std::vector<std::int64_t>> CameraTextureIdCubit::codec() {
  using Json = nlohmann::ordered_json;
  return {
      [](const std::vector<std::int64_t>& ids) { return Json{{"textureIds", ids}}; },
      [](const Json& json) -> Result<std::string, std::vector<std::int64_t>> {
        if (!json.is_object()) return Failure(std::string("the stored texture ids are not an object"));
        auto ids = json.find("textureIds");
        if (ids == json.end() || !ids->is_array()) return Failure(std::string("\"textureIds\" is not an array"));
        std::vector<std::int64_t> values;
        for (const auto& id : *ids) {
          // JSON integers above INT64_MAX are held as unsigned and would turn negative in the
          // conversion, so 9223372036854775808 is refused. A number written as 3.0 is refused too,
          // since it is held as floating point.
          if (!id.is_number_integer() || (id.is_number_unsigned() && id.get<std::uint64_t>() > INT64_MAX)) {
            return Failure("\"textureIds\" holds " + id.dump() + ", not an integer");
          }
          values.push_back(id.get<std::int64_t>());
        }
        return Success(std::move(values));
      },
  };
}

CameraTextureIdCubit::CameraTextureIdCubit(std::shared_ptr<CameraRepository> repository, std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit({}, kStorageKey, codec(), std::move(store)), _repository(std::move(repository)) {
  // A copy, taken before emit clears the list.
  const auto stored = state();
  zelvoLog()->debug("CameraTextureIdCubit disposeOld() entrance textureIds=" + std::to_string(stored.size()));
  for (const auto id : stored) {
    runDetached(_repository->disposeCamera(id));  // not waited for; the repository logs the outcome
    zelvoLog()->info("CameraTextureIdCubit disposeOld() disposed textureId=" + std::to_string(id));
  }
  emit({});
  // Subscribes only after the old ids are cleared; the other way round, the clearing could drop an
  // id reported by a camera of this run.
  _subscription = _repository->textureIdStream().listen([this](std::int64_t id) { addTextureId(id); });
  zelvoLog()->info("CameraTextureIdCubit disposeOld() finished");
}

// An id that is already listed keeps its place, and the unchanged list is still passed to emit.
void CameraTextureIdCubit::addTextureId(std::int64_t textureId) {
  zelvoLog()->debug("addTextureId(textureId: " + std::to_string(textureId) + ") entrance");
  auto ids = state();
  if (std::find(ids.begin(), ids.end(), textureId) == ids.end()) ids.push_back(textureId);
  const auto count = ids.size();
  emit(std::move(ids));
  zelvoLog()->info("addTextureId(textureId: " + std::to_string(textureId) + ") finished count=" + std::to_string(count));
}

// Cancels the subscription first, because its callback captures this and would otherwise add ids
// to a holder that is closing.
void CameraTextureIdCubit::close() {
  _subscription.cancel();
  PersistedCubit::close();
}

}  // namespace quantorium
