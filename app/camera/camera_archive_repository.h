#pragma once
// The video files of each measurement id, persisted through a HydratedCubitStore. Entries are
// never removed; a measurement's list changes only by saving a whole new one.
//
// Thread contract: the UI event loop.

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/camera_archive_store.h"

namespace quantorium {

class CameraArchiveRepository {
 public:
  explicit CameraArchiveRepository(std::shared_ptr<HydratedCubitStore> store);

  const std::map<std::string, std::vector<std::string>>& measurementsToVideos() const;
  // Stores the list for the id, replacing an earlier one; true when the id had no entry before.
  bool saveVideoForMeasurement(const std::string& measurementId, std::vector<std::string> paths);
  // The stored list, or an empty one.
  std::vector<std::string> getVideosForMeasurement(const std::string& measurementId) const;

 private:
  std::shared_ptr<HydratedCubitStore> _store;
};

}  // namespace quantorium
