/*
 * Cuts a chart's frame range down to a bounded number of samples that still hold its peaks and
 * dips. The cache finds or makes the pyramid for a list, quantity and mode, and the pyramid turns
 * the frames into an index range. If that range fits the budget it is returned whole; otherwise it
 * is split into stretches, and index levels built once give the lowest and highest of each. The
 * pyramid's private helpers read through a raw pointer that sample() sets and clears, so they work
 * only within a request, and requests to one pyramid must not overlap.
 */
#include "pressure_views/series_sampling.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>

namespace quantorium {

double physicalParameterValue(const TesmarResultsForFrame& results, PhysicalParameter parameter,
                              MeanPressureMode meanPressureMode) {
  switch (parameter) {
    case PhysicalParameter::force: return results.forceN();
    case PhysicalParameter::area: return results.areaSqMm() / 100;
    case PhysicalParameter::pressure: return results.pressurekPa();
    case PhysicalParameter::meanPressure:
      return meanPressureMode == MeanPressureMode::allCells ? results.meanPressureAllCellskPa()
                                                            : results.meanPressureLoadedCellskPa();
  }
  // Reached only if the parameter holds none of the four enumerators. In the pyramid such a NaN
  // loses to any number.
  return std::numeric_limits<double>::quiet_NaN();
}

// The atomic counter gives distinct ids to lists made on different threads. Relaxed order is
// enough, because only the uniqueness of the number matters and no other data is published through
// it.
std::uint64_t TesmarResultsList::nextId() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

TesmarResultsList TesmarResultsList::share(Results results) {
  return TesmarResultsList(nextId(), std::make_shared<const Results>(std::move(results)));
}

// The first call fills the mutable member although the method is const, so threads sharing a
// sample must not make that first call at once. The reference lives as long as the sample. Both
// vectors must be equally long.
const std::vector<TesmarSeriesPoint>& TesmarSeriesSample::points() const {
  if (!_points) {
    std::vector<TesmarSeriesPoint> points;
    points.reserve(_frameNumbers.size());
    for (std::size_t i = 0; i < _frameNumbers.size(); ++i) points.push_back({_frameNumbers[i], _values[i]});
    _points = std::move(points);
  }
  return *_points;
}

SeriesPyramid::SeriesPyramid(std::shared_ptr<const TesmarResultsList::Results> results, PhysicalParameter parameter,
                             MeanPressureMode meanPressureMode)
    : _list(std::move(results)), _parameter(parameter), _meanPressureMode(meanPressureMode) {}

double SeriesPyramid::value(std::size_t index) const {
  return physicalParameterValue((*_results)[index], _parameter, _meanPressureMode);
}

// Strictly lower (higher) replaces, so among equal values the earliest index stays; a held NaN
// gives way to any number, and a NaN never replaces a number.
bool SeriesPyramid::lower(std::size_t candidate, std::size_t held) const {
  const double c = value(candidate);
  const double h = value(held);
  return c < h || (std::isnan(h) && !std::isnan(c));
}

bool SeriesPyramid::higher(std::size_t candidate, std::size_t held) const {
  const double c = value(candidate);
  const double h = value(held);
  return c > h || (std::isnan(h) && !std::isnan(c));
}

// First index whose frame number is not below the given one, or the list's size if there is none.
// For frames 10, 20, 30, frame 20 gives 1, 21 gives 2 and 31 gives 3.
std::size_t SeriesPyramid::lowerBound(std::int64_t frame) const {
  std::size_t low = 0;
  std::size_t high = _results->size();
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    if ((*_results)[mid].frameNumber() < frame) low = mid + 1;
    else high = mid;
  }
  return low;
}

// Level 0 scans the samples; further levels compare only the winners of two neighbouring buckets,
// until one bucket is left. 100 samples give 4 buckets, then 2, then 1. Indexes are kept in 32
// bits, which bounds the list's length.
void SeriesPyramid::buildLevels() {
  const std::size_t n = _results->size();
  std::vector<std::uint32_t> level;
  level.reserve(2 * ((n + kBucket - 1) / kBucket));
  for (std::size_t start = 0; start < n; start += kBucket) {
    std::size_t lo = start;
    std::size_t hi = start;
    for (std::size_t i = start + 1; i < std::min(start + kBucket, n); ++i) {
      if (lower(i, lo)) lo = i;
      if (higher(i, hi)) hi = i;
    }
    level.push_back(static_cast<std::uint32_t>(lo));
    level.push_back(static_cast<std::uint32_t>(hi));
  }
  _levels.push_back(std::move(level));
  while (_levels.back().size() > 2) {
    const auto& previous = _levels.back();
    const std::size_t buckets = (previous.size() / 2 + 1) / 2;
    std::vector<std::uint32_t> next;
    next.reserve(2 * buckets);
    for (std::size_t j = 0; j < buckets; ++j) {
      std::uint32_t lo = previous[4 * j];
      std::uint32_t hi = previous[4 * j + 1];
      // Four entries are two child buckets, low and high each. With an odd count the last bucket
      // has no right neighbour and moves up as it is.
      if (4 * j + 3 < previous.size()) {
        if (lower(previous[4 * j + 2], lo)) lo = previous[4 * j + 2];
        if (higher(previous[4 * j + 3], hi)) hi = previous[4 * j + 3];
      }
      next.push_back(lo);
      next.push_back(hi);
    }
    _levels.push_back(std::move(next));
  }
}

// Covers from up to but not including to, which must not be empty. It reads single samples up to a
// bucket boundary, then takes the largest aligned bucket that still fits. For 30 to 200 that is
// samples 30 and 31, buckets 32-63, 64-127 and 128-191, then samples 192-199. Moving upwards keeps
// the earliest index among equals.
std::pair<std::size_t, std::size_t> SeriesPyramid::extrema(std::size_t from, std::size_t to) const {
  std::size_t lo = from;
  std::size_t hi = from;
  while (from < to) {
    if (from % kBucket != 0 || to - from < kBucket) {
      if (lower(from, lo)) lo = from;
      if (higher(from, hi)) hi = from;
      ++from;
      continue;
    }
    std::size_t level = 0;
    std::size_t size = kBucket;
    while (level + 1 < _levels.size() && from % (2 * size) == 0 && from + 2 * size <= to) {
      ++level;
      size *= 2;
    }
    const std::size_t bucket = from / size;
    const std::size_t bucketLow = _levels[level][2 * bucket];
    const std::size_t bucketHigh = _levels[level][2 * bucket + 1];
    if (lower(bucketLow, lo)) lo = bucketLow;
    if (higher(bucketHigh, hi)) hi = bucketHigh;
    from += size;
  }
  return {lo, hi};
}

std::shared_ptr<const TesmarSeriesSample> SeriesPyramid::sample(std::int64_t startFrame, std::int64_t endFrame,
                                                                int maxPoints) {
  maxPoints = std::max(maxPoints, TesmarSeriesCache::kMinPoints);
  // The locked pointer keeps the list alive for the whole call, which the raw pointer relies on.
  const auto list = _list.lock();
  if (!list) return std::make_shared<const TesmarSeriesSample>(std::vector<std::int64_t>{}, std::vector<double>{});
  _results = list.get();
  const std::size_t n = list->size();
  const std::size_t startIndex = lowerBound(startFrame);
  const std::size_t first = startIndex > 0 ? startIndex - 1 : 0;
  // The first frame after endFrame; endFrame + 1 would overflow at the largest frame number.
  const std::size_t afterEnd =
      endFrame == std::numeric_limits<std::int64_t>::max() ? n : lowerBound(endFrame + 1);
  // A range whose end lies before its start holds nothing.
  const std::size_t end = std::max(first, std::min(n, afterEnd + 1));
  // Keyed by indexes rather than frames, so different frame ranges that cover the same samples
  // share one result.
  const auto key = std::make_tuple(first, end, maxPoints);
  if (_lastKey == key) {
    _results = nullptr;
    return _lastSample;
  }

  std::vector<std::size_t> chosen;
  const std::size_t count = end - first;
  if (count <= static_cast<std::size_t>(maxPoints)) {
    chosen.reserve(count);
    for (std::size_t i = first; i < end; ++i) chosen.push_back(i);
  } else {
    if (_levels.empty()) buildLevels();
    // d becomes the smallest power of two for which c stretches cover the range. Stretches start
    // at multiples of d, not at first, so panning keeps their borders; the range can then touch c
    // + 1 of them. Two samples from each plus both ends make 2c + 4, within the budget. For 100
    // points and 1000 samples, c is 48 and d is 32.
    const std::size_t c = static_cast<std::size_t>((maxPoints - 4) / 2);
    std::size_t d = 1;
    while (c * d < count) d *= 2;
    chosen.reserve(2 * c + 4);
    chosen.push_back(first);
    const auto append = [&](std::size_t index) {
      if (chosen.back() != index) chosen.push_back(index);
    };
    for (std::size_t k = first / d; d * k < end; ++k) {
      const auto [g, h] = extrema(std::max(first, d * k), std::min(end, d * (k + 1)));
      // The smaller index goes first to keep the frames ascending, whichever of the two is the
      // low.
      append(std::min(g, h));
      append(std::max(g, h));
    }
    append(end - 1);
  }

  std::vector<std::int64_t> frameNumbers;
  std::vector<double> values;
  frameNumbers.reserve(chosen.size());
  values.reserve(chosen.size());
  for (std::size_t index : chosen) {
    frameNumbers.push_back((*list)[index].frameNumber());
    values.push_back(value(index));
  }
  _results = nullptr;
  _lastKey = key;
  _lastSample = std::make_shared<const TesmarSeriesSample>(std::move(frameNumbers), std::move(values));
  return _lastSample;
}

std::shared_ptr<const TesmarSeriesSample> TesmarSeriesCache::sample(const TesmarResultsList& list,
                                                                    PhysicalParameter parameter,
                                                                    MeanPressureMode meanPressureMode,
                                                                    std::int64_t startFrame, std::int64_t endFrame,
                                                                    int maxPoints) {
  dropReleased();
  // Other quantities ignore the mode, so it is folded to one value and both modes find the same
  // pyramid.
  const MeanPressureMode effectiveMode =
      parameter == PhysicalParameter::meanPressure ? meanPressureMode : MeanPressureMode::allCells;
  auto& entry = _pyramids[Key{parameter, effectiveMode, list.id()}];
  // Ids are unique, so this holds unless a caller reused one for another list: then its pyramid is
  // rebuilt rather than handed out for the wrong list.
  if (!entry.pyramid || entry.list.lock() != list.shared()) {
    entry.list = list.shared();
    entry.pyramid = std::make_unique<SeriesPyramid>(list.shared(), parameter, effectiveMode);
  }
  return entry.pyramid->sample(startFrame, endFrame, std::max(maxPoints, kMinPoints));
}

std::size_t TesmarSeriesCache::pyramidCount() const {
  return static_cast<std::size_t>(
      std::count_if(_pyramids.begin(), _pyramids.end(), [](const auto& e) { return !e.second.list.expired(); }));
}

void TesmarSeriesCache::dropReleased() {
  std::erase_if(_pyramids, [](const auto& e) { return e.second.list.expired(); });
}

}  // namespace quantorium
