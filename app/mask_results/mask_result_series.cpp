/*
 * Reduces long sample lists to a few points per chart bucket while keeping the extremes visible. A
 * bucket collector takes samples in ascending frame order and emits the outstanding ones whenever
 * a new bucket starts. A series can prepare coarser copies of its samples, each reduced from the
 * one before, and a chart request reads the widest copy that suits its bucket width, or the raw
 * samples if none does. The copies are not updated with the samples, so they have to be prepared
 * again after the samples change.
 */
#include "mask_results/mask_result_series.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace quantorium {

namespace {

// These overloads let the templates below work on both the sample store and a plain vector; a
// further list type needs its own set.
void append(MaskSampleStore& out, const MaskSample& sample) { out.add(sample); }
void append(std::vector<MaskSample>& out, const MaskSample& sample) { out.push_back(sample); }

std::int64_t frameOf(const MaskSampleStore& list, std::size_t i) { return list.frameAt(i); }
std::int64_t frameOf(const std::vector<MaskSample>& list, std::size_t i) { return list[i].frame; }
double secondsOf(const MaskSampleStore& list, std::size_t i) { return list.secondsAt(i); }
double secondsOf(const std::vector<MaskSample>& list, std::size_t i) { return list[i].seconds; }

// The first index whose seconds are >= x; a NaN time counts as >=.
template <class List>
std::size_t lowerBoundSeconds(const List& list, double x) {
  // A plain binary search, so the times must ascend. If no sample qualifies, the result is the
  // list size.
  std::size_t low = 0, high = list.size();
  while (low < high) {
    const std::size_t mid = low + (high - low) / 2;
    const double s = secondsOf(list, mid);
    if (!std::isnan(s) && s < x) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return low;
}

// The first index in [from, to) whose frame is >= frame.
template <class List>
std::size_t lowerBoundFrame(const List& list, std::size_t from, std::size_t to, std::int64_t frame) {
  while (from < to) {
    const std::size_t mid = from + (to - from) / 2;
    if (frameOf(list, mid) < frame) {
      from = mid + 1;
    } else {
      to = mid;
    }
  }
  return from;
}

// One sample before the start and one after the end stay, so lines reach the view's edges.
template <class List>
std::pair<std::size_t, std::size_t> chartRange(const List& list, std::optional<double> start, std::optional<double> end) {
  // For times 0, 1, 2, 3, 4 with start 1.5 and end 2.5, the searches give 2 and 3, so the range is
  // 1 up to 4, exclusive: times 1, 2 and 3. Raising the index to 1 before subtracting keeps the
  // unsigned value from wrapping below zero.
  const std::size_t first = start ? (std::max<std::size_t>(1, lowerBoundSeconds(list, *start)) - 1) : 0;
  const std::size_t last = end ? std::min(list.size(), lowerBoundSeconds(list, *end) + 1) : list.size();
  return {first, last};
}

// The smallest power of two w with max(n, 1) × w >= span + 1.
template <class List>
std::int64_t chartBucketWidth(const List& list, std::pair<std::size_t, std::size_t> range, int n) {
  // The range must not be empty, as its last element is read. Frames 0 to 9999 with 600 buckets
  // give width 32, since 600 * 16 = 9600 is still too small. Powers of two keep the buckets of one
  // width nested in those of the next.
  const std::int64_t span = frameOf(list, range.second - 1) - frameOf(list, range.first);
  const std::int64_t buckets = std::max(n, 1);
  std::int64_t width = 1;
  while (buckets * width < span + 1) width *= 2;
  return width;
}

template <class List>
std::vector<MaskSample> sampled(const List& list, int n, std::int64_t bucketWidth, std::optional<double> start,
                                std::optional<int> metric, std::optional<double> end) {
  std::vector<MaskSample> out;
  if (list.size() == 0) return out;
  const auto [s, e] = chartRange(list, start, end);
  if (s >= e) return out;
  // A single metric yields at most a minimum and a maximum per bucket, so a range of up to twice
  // the bucket count is returned as it is: for 500 buckets, up to 1000 samples.
  if (e - s <= 2 * static_cast<std::size_t>(std::max(n, 1))) {
    out.reserve(e - s);
    for (std::size_t i = s; i < e; ++i) out.push_back(list[i]);
    return out;
  }
  MaskChartBuckets buckets(bucketWidth, metric);
  for (std::size_t i = s; i < e; ++i) buckets.add(list[i], out);
  // The last bucket has no successor to trigger its output, so it must be flushed by hand.
  buckets.flush(out);
  // With a single metric the edge samples are emitted only if they are extremes. They are added
  // back here so the line spans the whole range.
  if (out.empty() || out.front().frame != frameOf(list, s)) out.insert(out.begin(), list[s]);
  if (out.back().frame != frameOf(list, e - 1)) out.push_back(list[e - 1]);
  return out;
}

}  // namespace

// A width below 1 is raised to 1, because add divides by it.
MaskChartBuckets::MaskChartBuckets(std::int64_t bucketWidth, std::optional<int> metric)
    : _bucketWidth(std::max<std::int64_t>(1, bucketWidth)), _metric(metric) {}

template <class Out>
void MaskChartBuckets::add(const MaskSample& sample, Out& out) {
  // With width 32, frames 64 to 95 share bucket 2, and frame 96 flushes it. Samples must come in
  // frame order; going back to an earlier bucket would emit its points after later ones.
  const std::int64_t bucket = sample.frame / _bucketWidth;
  if (bucket != _bucketIndex) {
    flush(out);
    _bucketIndex = bucket;
  }
  if (!_first) _first = sample;
  _last = sample;
  // With a metric given, only its slot is tracked and the others stay empty, which flush skips.
  const int from = _metric ? *_metric : 0;
  const int to = _metric ? *_metric + 1 : kMaskMetricCount;
  for (int i = from; i < to; ++i) {
    const double v = sample.values[i];
    // The strict comparisons keep the earliest sample when values tie. Whole samples are stored,
    // so each point keeps its frame, time and other metrics.
    if (!_minimum[i] || v < _minimum[i]->values[i]) _minimum[i] = sample;
    if (!_maximum[i] || v > _maximum[i]->values[i]) _maximum[i] = sample;
  }
}

template <class Out>
void MaskChartBuckets::flush(Out& out) {
  // Room for a minimum and a maximum per metric plus the first and last sample, so the count can
  // never exceed the array. The pointers refer to the member slots, which is why these are reset
  // only after the output.
  std::array<const MaskSample*, 2 * kMaskMetricCount + 2> candidates{};
  std::size_t count = 0;
  if (!_metric && _first) candidates[count++] = &*_first;
  for (const auto& slot : _minimum) {
    if (slot) candidates[count++] = &*slot;
  }
  for (const auto& slot : _maximum) {
    if (slot) candidates[count++] = &*slot;
  }
  if (!_metric && _last) candidates[count++] = &*_last;
  // One per frame number, ascending; a stable sort keeps the first candidate of each frame.
  std::stable_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(count),
                   [](const MaskSample* a, const MaskSample* b) { return a->frame < b->frame; });
  std::optional<std::int64_t> previous;
  for (std::size_t i = 0; i < count; ++i) {
    // One sample is often the minimum of one metric and the maximum of another; it is written
    // once. The empty optional equals no frame number, so the first candidate always passes.
    if (previous == candidates[i]->frame) continue;
    previous = candidates[i]->frame;
    append(out, *candidates[i]);
  }
  _first.reset();
  _last.reset();
  for (auto& slot : _minimum) slot.reset();
  for (auto& slot : _maximum) slot.reset();
}

// The template bodies live here, so other source files can link only against the output types
// listed. A new type needs its lines here and an append overload.
template void MaskChartBuckets::add(const MaskSample&, MaskSampleStore&);
template void MaskChartBuckets::add(const MaskSample&, std::vector<MaskSample>&);
template void MaskChartBuckets::flush(MaskSampleStore&);
template void MaskChartBuckets::flush(std::vector<MaskSample>&);

std::vector<MaskSample> maskChartSamples(const MaskSampleStore& list, int n, std::int64_t bucketWidth,
                                         std::optional<double> start, std::optional<int> metric, std::optional<double> end) {
  return sampled(list, n, bucketWidth, start, metric, end);
}

std::vector<MaskSample> maskChartSamples(const std::vector<MaskSample>& list, int n, std::int64_t bucketWidth,
                                         std::optional<double> start, std::optional<int> metric, std::optional<double> end) {
  return sampled(list, n, bucketWidth, start, metric, end);
}

// Per-device lists exist only for areas spread over several devices; with a single one they would
// repeat the total.
MaskResultSeries::MaskResultSeries(MaskResultChannel channel, bool includeDeviceSamples) : _channel(std::move(channel)) {
  if (includeDeviceSamples && !_channel.isDeviceTotal() && _channel.cellsByDevice().size() > 1) {
    for (const auto& [device, cells] : _channel.cellsByDevice()) deviceSamples.emplace_back(device, MaskSampleStore());
  }
}

// Null when the device is not covered or when no per-device lists were made, so callers must
// check.
MaskSampleStore* MaskResultSeries::deviceSamplesFor(const std::string& deviceId) {
  for (auto& [device, list] : deviceSamples) {
    if (device == deviceId) return &list;
  }
  return nullptr;
}

void MaskResultSeries::prepareChartLevels() {
  chartLevels.clear();
  const MaskSampleStore* source = &samples;
  std::int64_t width = kFirstLevelBucketWidth;
  while (source->size() > kLevelThreshold) {
    MaskSampleStore level;
    // No metric is given, so each bucket keeps its first and last sample and the extremes of all
    // metrics. Reducing a level again therefore loses no extreme: two neighbouring buckets merge
    // into one of double width.
    MaskChartBuckets buckets(width, std::nullopt);
    for (std::size_t i = 0; i < source->size(); ++i) buckets.add((*source)[i], level);
    buckets.flush(level);
    // With sparse frames a bucket may hold a single sample and nothing shrinks; stopping here
    // avoids storing a useless copy.
    if (level.size() >= source->size()) break;
    chartLevels.push_back(std::move(level));
    width *= 2;
    source = &chartLevels.back();
  }
}

std::vector<MaskSample> MaskResultSeries::chartSamples(int maxBuckets, std::optional<double> startSeconds, int metric,
                                                       std::optional<double> endSeconds) const {
  if (samples.empty()) return {};
  const auto range = chartRange(samples, startSeconds, endSeconds);
  const auto [s, e] = range;
  if (s >= e) return {};
  const std::int64_t width = chartBucketWidth(samples, range, maxBuckets);
  const MaskSampleStore* level = nullptr;
  // Level i has buckets of the first width shifted left by i. The loop stops at the first level
  // coarser than the chart's buckets, leaving the widest usable one, or null if even the first is
  // too coarse.
  for (std::size_t i = 0; i < chartLevels.size() && width >= (kFirstLevelBucketWidth << i); ++i) level = &chartLevels[i];
  if (!level) return maskChartSamples(samples, maxBuckets, width, startSeconds, metric, endSeconds);

  // The first and last bucket may be cut by the view, and a level's extremes there could lie
  // outside it, so both are read raw. For width 64 and frames 100 to 1000, that is 100 to 127 and
  // 960 to 1000, with the level serving 128 to 959.
  const std::int64_t g = samples.frameAt(s) / width;
  const std::int64_t h = samples.frameAt(e - 1) / width;
  const std::int64_t secondBucket = width * (g + 1);
  const std::int64_t lastBucket = width * h;
  // If the view lies within one bucket, secondBucket is past its last frame: j and k both equal e,
  // the level adds nothing and everything is read raw.
  const std::size_t j = lowerBoundFrame(samples, s, e, secondBucket);
  const std::size_t k = lowerBoundFrame(samples, j, e, lastBucket);
  std::vector<MaskSample> reduce;
  for (std::size_t i = s; i < j; ++i) reduce.push_back(samples[i]);
  const auto [ls, le] = chartRange(*level, startSeconds, endSeconds);
  if (ls < le) {
    const std::size_t from = lowerBoundFrame(*level, ls, le, secondBucket);
    const std::size_t to = lowerBoundFrame(*level, from, le, lastBucket);
    for (std::size_t i = from; i < to; ++i) reduce.push_back((*level)[i]);
  }
  for (std::size_t i = k; i < e; ++i) reduce.push_back(samples[i]);
  // The range is already cut, so no times are passed; the mixed list is reduced once more to the
  // chart's width and the one metric.
  return maskChartSamples(reduce, maxBuckets, width, std::nullopt, metric, std::nullopt);
}

}  // namespace quantorium
