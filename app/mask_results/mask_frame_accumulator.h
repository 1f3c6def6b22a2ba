#pragma once
// Joins the frames of several devices by frame number and appends each area's samples: a sample
// of a multi-device area is made when the last of its devices delivers frame N; per-device
// samples are made at once. At most 4096 frame numbers wait, the oldest dropped first.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mask_results/mask_result_series.h"

namespace quantorium {

class MaskFrameAccumulator {
 public:
  static constexpr std::size_t kMaxPendingFrameNumbers = 4096;

  // The series are filled in place and must outlive the accumulator.
  explicit MaskFrameAccumulator(std::vector<MaskResultSeries>& series);

  void add(const std::string& deviceId, const AdjustedTesmarFrame& frame, double seconds);

  std::size_t pendingFrameNumbers() const { return _pendingFrames.size(); }

 private:
  std::vector<MaskResultSeries>& _series;
  std::map<std::int64_t, MaskFramesByDevice> _pendingFrames;
  std::vector<std::int64_t> _lastFrameBySeries;
};

}  // namespace quantorium
