#pragma once
// The preview texture ids this run registered, kept under "camera_texture_ids" so that the next
// start releases them: at creation it asks the repository to release every stored id (without
// waiting), forgets them, and records each texture the cameras report from then on.

#include <cstdint>
#include <memory>
#include <vector>

#include "camera/camera_repository.h"
#include "foundation/persisted_cubit.h"
#include "foundation/stream.h"

namespace quantorium {

class CameraTextureIdCubit : public PersistedCubit<std::vector<std::int64_t>> {
 public:
  static constexpr const char* kStorageKey = "camera_texture_ids";

  // Releases the stored ids of the earlier run (the disposeOld start-up) and starts listening.
  explicit CameraTextureIdCubit(std::shared_ptr<CameraRepository> repository,
                                std::shared_ptr<PersistedStateStore> store);

  static PersistedStateCodec<std::vector<std::int64_t>> codec();

  // Appended once, in order of first report.
  void addTextureId(std::int64_t textureId);
  void close() override;

 private:
  std::shared_ptr<CameraRepository> _repository;
  Subscription _subscription;
};

}  // namespace quantorium
