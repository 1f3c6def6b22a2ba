#pragma once
// The measuring state holder files a stopped measurement's videos in the camera archive.

#include <memory>

#include "camera/camera_archive_repository.h"
#include "measuring/measurement_camera_archive.h"

namespace quantorium {

class CameraArchiveForMeasuring : public MeasurementCameraArchive {
 public:
  explicit CameraArchiveForMeasuring(std::shared_ptr<CameraArchiveRepository> repository) : _repository(std::move(repository)) {}

  bool saveVideoForMeasurement(const std::string& measurementId, const std::vector<std::string>& videoPaths) override {
    return _repository->saveVideoForMeasurement(measurementId, videoPaths);
  }

 private:
  std::shared_ptr<CameraArchiveRepository> _repository;
};

}  // namespace quantorium
