#pragma once
// Joins the frames of several devices by frame number and appends each area's samples: a sample
// of a multi-device area is made when the last of its devices delivers frame N; per-device
// samples are made at once. At most 4096 frame numbers wait, the oldest dropped first.
//
// Devices of different rates are joined on a shared line instead (addOnLine): a frame stands from
// the moment it begins until it ends (or, its end unknown, until the device's next frame begins).
// A multi-device area gets a sample at every moment one of its devices begins a frame, from each
// device's frame of that moment, once every one of them is known for that moment.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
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

  // The frame stands on the line from `begin` up to `end`; the samples are numbered by the line.
  // A device's frames come in order of their begin; one that begins no later than its previous is
  // ignored.
  void addOnLine(const std::string& deviceId, const AdjustedTesmarFrame& frame, std::int64_t begin,
                 std::optional<std::int64_t> end, double seconds);

  std::size_t pendingFrameNumbers() const;

 private:
  struct LineFrame {
    std::int64_t begin;
    std::optional<std::int64_t> end;
    AdjustedTesmarFrame frame;
  };
  enum class MomentState { waiting, none, known };
  MomentState frameOfTheMoment(const std::string& deviceId, std::int64_t moment, const AdjustedTesmarFrame** out) const;
  void resolveMoments(std::size_t series);
  void pruneLineFrames();

  std::vector<MaskResultSeries>& _series;
  std::map<std::int64_t, MaskFramesByDevice> _pendingFrames;
  std::vector<std::int64_t> _lastFrameBySeries;
  // The shared line: each device's frames that a waiting moment may still need, and per series
  // the moments (with their seconds) that wait for a device's frame.
  std::map<std::string, std::deque<LineFrame>, std::less<>> _lineFrames;
  std::vector<std::map<std::int64_t, double>> _pendingMoments;
};

}  // namespace quantorium
