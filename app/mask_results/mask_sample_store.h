#pragma once
// One area's values at one frame (a mask sample), the compact store that keeps many of them
// (seven doubles per sample in one growable array: 56 bytes against an object per sample), and
// the running statistics of a run of samples.

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "mask_results/mask_frame_values.h"

namespace quantorium {

struct MaskSample {
  std::int64_t frame = 0;
  // From the start of the series' time base.
  double seconds = 0;
  MaskMetricValues values{};

  bool operator==(const MaskSample&) const = default;
};

// Samples by strictly increasing frame number. Starts with room for 1024 samples; grows by
// doubling and never shrinks.
class MaskSampleStore {
 public:
  static constexpr std::size_t kDoublesPerSample = 7;
  static constexpr std::size_t kInitialSamples = 1024;

  MaskSampleStore();

  std::size_t size() const { return _length; }
  bool empty() const { return _length == 0; }
  // Growing keeps the contents; shrinking keeps the room.
  void setLength(std::size_t length);
  std::size_t capacityInDoubles() const { return _data.size(); }

  // Throw std::out_of_range outside [0, size()).
  MaskSample at(std::size_t index) const;
  void set(std::size_t index, const MaskSample& sample);
  MaskSample operator[](std::size_t index) const { return read(index); }
  std::int64_t frameAt(std::size_t index) const { return static_cast<std::int64_t>(_data[index * kDoublesPerSample]); }
  double secondsAt(std::size_t index) const { return _data[index * kDoublesPerSample + 1]; }
  MaskSample front() const { return at(0); }
  MaskSample back() const { return at(_length - 1); }

  void add(const MaskSample& sample);
  // Drops the first `count` samples (the live window slides); the room stays.
  void removeFirst(std::size_t count);

  bool operator==(const MaskSampleStore& o) const;

 private:
  MaskSample read(std::size_t index) const;
  void write(std::size_t index, const MaskSample& sample);

  std::vector<double> _data;
  std::size_t _length = 0;
};

class MaskReportStatistics {
 public:
  // Samples whose frame does not follow the previous one are ignored.
  void add(const MaskSample& sample);
  // The frames one sample stands for at most: a series of a slower device on a shared time line
  // steps by more than one frame and still runs on.
  std::int64_t frameStep = 1;
  // Sample standard deviations (n − 1); 0 with fewer than two samples.
  MaskMetricValues standardDeviation() const;

  std::int64_t count = 0;
  // Breaks in the run: a jump of frame numbers, or equal or falling times.
  std::int64_t gaps = 0;
  MaskMetricValues minimum = filled(std::numeric_limits<double>::infinity());
  MaskMetricValues maximum = filled(-std::numeric_limits<double>::infinity());
  MaskMetricValues mean{};
  MaskMetricValues sumOfSquares{};
  // Trapezoid time integrals: N·s for force, kPa·s for the pressures; the area stays 0.
  MaskMetricValues integral{};
  std::optional<MaskSample> previous;

  bool operator==(const MaskReportStatistics&) const = default;

 private:
  static MaskMetricValues filled(double value) {
    MaskMetricValues values;
    values.fill(value);
    return values;
  }
};

}  // namespace quantorium
