#pragma once
// Where a finished measurement's videos are filed, by measurement id. The camera archive store
// implements it; the measuring state holder only hands over the paths when a stop completes.

#include <string>
#include <vector>

namespace quantorium {

class MeasurementCameraArchive {
 public:
  virtual ~MeasurementCameraArchive() = default;
  // Stores the paths at once, replacing an earlier entry of the id; true when the id was new.
  // May throw; the caller logs and goes on.
  virtual bool saveVideoForMeasurement(const std::string& measurementId, const std::vector<std::string>& videoPaths) = 0;
};

}  // namespace quantorium
