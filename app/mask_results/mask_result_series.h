#pragma once
// One area's samples over time with its per-device samples, chart levels and running statistics,
// and the bucketed sampling that hands a chart about 2 × n points for n buckets (one per pixel of
// its width). Sampling never walks all raw samples of a long series: it binary-searches the view,
// takes the coarsest pre-computed level the bucket width allows, and reads raw samples only in the
// two edge buckets.
//
//   series.prepareChartLevels();
//   auto points = series.chartSamples(widthInPixels, viewStart, 0, viewEnd);

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/insertion_ordered_map.h"
#include "mask_results/mask_result_channel.h"
#include "mask_results/mask_sample_store.h"

namespace quantorium {

// Reduces a run of samples to the first, last, smallest and largest of each bucket of frame
// numbers (only the smallest and largest of one metric when a metric is given).
class MaskChartBuckets {
 public:
  MaskChartBuckets(std::int64_t bucketWidth, std::optional<int> metric);

  // Out is MaskSampleStore or std::vector<MaskSample>.
  template <class Out>
  void add(const MaskSample& sample, Out& out);
  template <class Out>
  void flush(Out& out);

 private:
  std::int64_t _bucketWidth;
  std::optional<int> _metric;
  std::optional<std::int64_t> _bucketIndex;
  std::optional<MaskSample> _first;
  std::optional<MaskSample> _last;
  std::array<std::optional<MaskSample>, kMaskMetricCount> _minimum;
  std::array<std::optional<MaskSample>, kMaskMetricCount> _maximum;
};

// The samples to draw from list (ordered by frame and time) between start and end seconds (with
// one neighbour on each side), reduced with buckets of `bucketWidth` frames when there are more
// than 2 × max(n, 1). The first and last sample of the range are always kept.
std::vector<MaskSample> maskChartSamples(const MaskSampleStore& list, int n, std::int64_t bucketWidth,
                                         std::optional<double> start, std::optional<int> metric, std::optional<double> end);
std::vector<MaskSample> maskChartSamples(const std::vector<MaskSample>& list, int n, std::int64_t bucketWidth,
                                         std::optional<double> start, std::optional<int> metric, std::optional<double> end);

class MaskResultSeries {
 public:
  static constexpr std::size_t kLevelThreshold = 3000;
  static constexpr std::int64_t kFirstLevelBucketWidth = 32;

  // Per-device sample lists only when asked, for a channel over more than one device that is not
  // a device total.
  explicit MaskResultSeries(MaskResultChannel channel, bool includeDeviceSamples = false);

  const MaskResultChannel& channel() const { return _channel; }
  MaskSampleStore samples;
  InsertionOrderedMap<std::string, MaskSampleStore> deviceSamples;
  // Level k holds buckets of 32 × 2^k frames; built only above 3000 samples, a snapshot of
  // `samples` that must be rebuilt after samples are added.
  std::vector<MaskSampleStore> chartLevels;
  MaskReportStatistics statistics;

  MaskSampleStore* deviceSamplesFor(const std::string& deviceId);

  void prepareChartLevels();
  std::vector<MaskSample> chartSamples(int maxBuckets, std::optional<double> startSeconds, int metric,
                                       std::optional<double> endSeconds) const;

  bool operator==(const MaskResultSeries&) const = default;

 private:
  MaskResultChannel _channel;
};

}  // namespace quantorium
