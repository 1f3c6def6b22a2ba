/*
 * Keeps the video paths of each measurement by reading and replacing the state of a shared
 * HydratedCubitStore. The repository holds no copy of its own, so a lookup sees whatever state the
 * store has at that moment. A save copies the whole state, changes one entry and hands the copy
 * back.
 */
#include "camera/camera_archive_repository.h"

#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

// Builds log text only: two paths a and b give [a, b], and no paths give [].
std::string listText(const std::vector<std::string>& paths) {
  std::string text = "[";
  for (std::size_t i = 0; i < paths.size(); ++i) text += (i ? ", " : "") + paths[i];
  return text + "]";
}

}  // namespace

CameraArchiveRepository::CameraArchiveRepository(std::shared_ptr<HydratedCubitStore> store) : _store(std::move(store)) {}

const std::map<std::string, std::vector<std::string>>& CameraArchiveRepository::measurementsToVideos() const {
  return _store->state().measurementsToVideos;
}

bool CameraArchiveRepository::saveVideoForMeasurement(const std::string& measurementId, std::vector<std::string> paths) {
  zelvoLog()->debug("saveVideoForMeasurement(measurementId: " + measurementId + ") entrance paths=" +
                    std::to_string(paths.size()));
  auto next = _store->state();
  const auto existing = next.measurementsToVideos.find(measurementId);
  // This must be settled before the assignment below, which creates the entry and would make every
  // id look known.
  const bool isNew = existing == next.measurementsToVideos.end();
  if (!isNew) {
    zelvoLog()->warning("saveVideoForMeasurement() overwriting existing videos for " + measurementId + ": " +
                        listText(existing->second) + " with " + listText(paths));
  }
  next.measurementsToVideos[measurementId] = std::move(paths);
  _store->setState(std::move(next));
  zelvoLog()->debug("saveVideoForMeasurement() finished measurementId=" + measurementId +
                    " result=" + (isNew ? "true" : "false"));
  return isNew;
}

std::vector<std::string> CameraArchiveRepository::getVideosForMeasurement(const std::string& measurementId) const {
  zelvoLog()->debug("getVideosForMeasurement(measurementId: " + measurementId + ") entrance");
  const auto& map = measurementsToVideos();
  const auto found = map.find(measurementId);
  // The caller gets its own copy, so later saves don't change it; find leaves an unknown id
  // without an entry.
  auto videos = found == map.end() ? std::vector<std::string>{} : found->second;
  zelvoLog()->debug("getVideosForMeasurement() finished: " + std::to_string(videos.size()) + " video(s)");
  return videos;
}

}  // namespace quantorium
