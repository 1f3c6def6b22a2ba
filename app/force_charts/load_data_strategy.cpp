/*
 * Turns one load recording into per-device float tables that can be sampled quickly for any time
 * window. The policy first weighs an estimated table size against a memory budget to choose
 * between chunked reading and full preparation. Preparation runs as a background job that reads
 * the measurement, fills one row per frame and builds coarser index levels over the rows. Range
 * queries then map times to rows, pick a level that suits the target point count, and read values
 * back, computing per-area pressure on the way. NaN in the table means no value and comes back as
 * an empty optional.
 */
#include "force_charts/load_data_strategy.h"

#include "force_charts/force_chart_series.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

namespace quantorium {

namespace {

// Marks a missing table cell. NaN never equals itself, so readers must test with isnan, not with
// ==.
constexpr float kEmpty = std::numeric_limits<float>::quiet_NaN();
// Components at or above this count as missing. There is no matching lower limit, so storeImu also
// tests for infinity: negative infinity would pass the less-than test.
constexpr double kPreparedImuLimit = 1e30;

// Reads column c of one table row, with NaN turned into an empty optional. The index is a row
// position, not a frame number, and is not range checked.
std::optional<double> channel(const PreparedLoadDeviceData& data, std::size_t index, int c) {
  const float v = data.channelValues[index * PreparedLoadDeviceData::kChannels + static_cast<std::size_t>(c)];
  if (std::isnan(v)) return std::nullopt;
  return static_cast<double>(v);
}

// Writes x, y and z to three neighbouring cells starting at base. The cells must already hold
// kEmpty, because a missing sample or a rejected component is skipped rather than written.
void storeImu(std::vector<float>& values, std::size_t base, const Option<InertialDataPoint>& sample) {
  if (!sample.isSome()) return;
  const auto& point = sample.value();
  const double parts[3] = {point.x(), point.y(), point.z()};
  for (int k = 0; k < 3; ++k) {
    // NaN compares false, so it stays empty like infinity and the "no value" marker.
    if (parts[k] < kPreparedImuLimit && !std::isinf(parts[k])) values[base + static_cast<std::size_t>(k)] = static_cast<float>(parts[k]);
  }
}

}  // namespace

std::string toString(LoadDataStrategy strategy) {
  return strategy == LoadDataStrategy::chunked ? "LoadDataStrategy.chunked" : "LoadDataStrategy.preparedFullData";
}

// Picks full preparation when the estimated table fits the budget; an estimate equal to the budget
// still fits.
LoadDataStrategyDecision LoadDataStrategyPolicy::decide(std::optional<std::int64_t> availableMemoryBytes,
                                                        std::int64_t devices, std::chrono::microseconds duration,
                                                        std::chrono::microseconds framePeriod) const {
  // Guards the division below. Without a usable duration, period or device count the answer is
  // chunked with a zero estimate, and a negative device count is reported as 0.
  if (duration.count() <= 0 || framePeriod.count() <= 0 || devices <= 0) {
    return {LoadDataStrategy::chunked, 0, std::max<std::int64_t>(0, devices), 0};
  }
  // Rounds up so that a partial last period counts as a frame: 10,000,000 µs at 3,000 µs per frame
  // gives 3,334 frames, not 3,333.
  const std::int64_t frames = (duration.count() + framePeriod.count() - 1) / framePeriod.count();
  const std::int64_t estimate = devices * frames * bytesPerFrame;
  // A quarter of the memory left above the reserve, capped by the configured budget. When less
  // than the reserve is available the budget is 0, not negative. Unknown memory uses a fixed
  // amount under the same cap.
  const std::int64_t budget =
      availableMemoryBytes
          ? std::min(configuredBudgetBytes, std::max<std::int64_t>(0, *availableMemoryBytes - kMemoryReserve) / 4)
          : std::min(configuredBudgetBytes, kUnknownMemoryBudget);
  return {estimate > budget ? LoadDataStrategy::chunked : LoadDataStrategy::preparedFullData, frames, devices,
          estimate};
}

// Builds index lists from fine to coarse, doubling the bucket from 32 rows. Each bucket keeps its
// first and last row plus the rows of every channel's minimum and maximum, so peaks survive
// thinning. With 100 frames and one channel, the 32-row level has four buckets and the 64-row
// level two; 128 exceeds the frame count and ends the loop.
std::vector<PreparedLoadLevel> buildPreparedLoadLevels(const std::vector<float>& values, std::size_t frames,
                                                       int channels) {
  std::vector<PreparedLoadLevel> levels;
  // No level for up to 32 frames; chooseIndexes then falls back to evenly spaced rows.
  if (frames <= 32) return levels;
  // The most rows a single bucket can keep: two extremes per channel and the two edges. A level
  // this small ends the build, since coarser ones would save little.
  const std::size_t maxIndexes = 2 * static_cast<std::size_t>(channels) + 2;
  for (std::size_t bucket = 32; bucket < frames; bucket *= 2) {
    PreparedLoadLevel level{static_cast<int>(bucket), {}};
    for (std::size_t first = 0; first < frames; first += bucket) {
      const std::size_t last = std::min(frames, first + bucket) - 1;
      // The set removes duplicates, such as a minimum on the first row, and sorts the rows. With
      // buckets visited in order, the whole level is ascending, which the binary searches in
      // chooseIndexes depend on.
      std::set<std::uint32_t> kept = {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(last)};
      for (int c = 0; c < channels; ++c) {
        std::optional<std::size_t> minAt;
        std::optional<std::size_t> maxAt;
        for (std::size_t i = first; i <= last; ++i) {
          const float v = values[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)];
          if (std::isnan(v)) continue;
          const auto valueAt = [&](std::size_t j) { return values[j * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)]; };
          // Strict comparisons keep the earliest of equal extremes: for 5, 2, 2, 7 the minimum is
          // row 1 and the maximum row 3. A channel that is empty across the bucket adds no row.
          if (!minAt || v < valueAt(*minAt)) minAt = i;
          if (!maxAt || v > valueAt(*maxAt)) maxAt = i;
        }
        if (minAt) kept.insert(static_cast<std::uint32_t>(*minAt));
        if (maxAt) kept.insert(static_cast<std::uint32_t>(*maxAt));
      }
      level.indexes.insert(level.indexes.end(), kept.begin(), kept.end());
    }
    const bool coarseEnough = level.indexes.size() <= maxIndexes;
    levels.push_back(std::move(level));
    if (coarseEnough) break;
  }
  return levels;
}

// Builds one device's table. Columns 0 to 2 hold area forces, 3 their sum, 4 the summed pressure,
// 5 to 7 the gyroscope and 8 to 10 the acceleration. The levels come last because they scan the
// finished columns.
PreparedLoadDeviceData prepareLoadDevice(const OmbrilexDeviceOfflineProperties& device,
                                         const std::vector<OmbrilexFrame>& frames) {
  constexpr auto kChannels = static_cast<std::size_t>(PreparedLoadDeviceData::kChannels);
  PreparedLoadDeviceData data;
  data.name = chartDeviceKey(device);
  data.frameNumbers.resize(frames.size());
  data.channelValues.assign(frames.size() * kChannels, kEmpty);
  // Sizes usable as divisors, by force position. They are matched once, from the first frame's
  // keys, so later frames must list their areas in the same order.
  std::array<std::optional<double>, 3> sizes;
  if (!frames.empty()) {
    const auto& forces = frames.front().forces();
    for (std::size_t j = 0; j < std::min<std::size_t>(3, forces.size()); ++j) {
      if (!device.areaSizes()) continue;
      const auto it = device.areaSizes()->find(forces[j].first);
      if (it == device.areaSizes()->end()) continue;
      data.areaSizes[j] = it->second;
      // A zero size is kept in areaSizes but not here, so that area adds to the total force and
      // never divides by zero.
      if (it->second != 0) sizes[j] = static_cast<double>(it->second);
    }
  }
  data.hasAreaSizes = device.areaSizes().has_value() && !device.areaSizes()->empty();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const auto& frame = frames[i];
    data.frameNumbers[i] = static_cast<std::uint32_t>(frame.frameNumber());
    const std::size_t base = i * kChannels;
    double total = 0;
    double pressure = 0;
    bool anyForce = false;
    bool anyPressure = false;
    const auto& forces = frame.forces();
    for (std::size_t j = 0; j < std::min<std::size_t>(3, forces.size()); ++j) {
      const double v = forces[j].second.newton;
      if (v < 0) continue;  // the dropped-frame marker and any negative force are gaps
      data.channelValues[base + j] = static_cast<float>(v);
      total += v;
      anyForce = true;
      // Total pressure is the sum of the area pressures, not total force over total size. Forces
      // of 50 and 30 on sizes 200 and 100 give 250 + 300 = 550.
      if (sizes[j]) {
        pressure += v / *sizes[j] * 1000.0;
        anyPressure = true;
      }
    }
    // The sums are stored only if some area contributed, so a frame of gaps stays empty instead of
    // showing a false zero. A measured force of 0 does count as a value.
    if (anyForce) data.channelValues[base + 3] = static_cast<float>(total);
    if (anyPressure) data.channelValues[base + 4] = static_cast<float>(pressure);
    storeImu(data.channelValues, base + 5, frame.gyroscopeData());
    storeImu(data.channelValues, base + 8, frame.acceleration());
  }
  data.levels = buildPreparedLoadLevels(data.channelValues, frames.size(), PreparedLoadDeviceData::kChannels);
  return data;
}

// Chooses about target rows from the half-open row range lo to hi, in ascending order. Needs lo <
// hi and a target of at least 2, which indexesForRange ensures; a target of 1 would make evenly
// divide by zero.
std::vector<std::uint32_t> PreparedLoadDeviceData::chooseIndexes(std::uint32_t lo, std::uint32_t hi, int target) const {
  std::vector<std::uint32_t> out;
  const auto t = static_cast<std::size_t>(target);
  // Spreads t picks over count items and includes both ends: 10 items with t = 4 give positions 0,
  // 3, 6 and 9.
  const auto evenly = [t](const auto& pick, std::size_t count) {
    std::vector<std::uint32_t> picked;
    picked.reserve(t);
    for (std::size_t j = 0; j < t; ++j) {
      picked.push_back(pick(static_cast<std::size_t>(
          std::llround(static_cast<double>(j) * static_cast<double>(count - 1) / static_cast<double>(t - 1)))));
    }
    return picked;
  };
  const std::size_t span = hi - lo;
  if (span <= t) {
    for (std::uint32_t i = lo; i < hi; ++i) out.push_back(i);
    return out;
  }
  if (levels.empty()) return evenly([lo](std::size_t k) { return static_cast<std::uint32_t>(lo + k); }, span);
  const PreparedLoadLevel* chosen = &levels.back();
  std::pair<std::size_t, std::size_t> inRange;
  // Takes the finest level whose rows inside the range fit the target. With counts of 3000, 1500
  // and 750 and a target of 1000, the third is used. If none fits, the coarsest is taken and
  // thinned below.
  for (const auto& level : levels) {
    const auto first = std::lower_bound(level.indexes.begin(), level.indexes.end(), lo) - level.indexes.begin();
    const auto last = std::lower_bound(level.indexes.begin(), level.indexes.end(), hi) - level.indexes.begin();
    if (static_cast<std::size_t>(last - first) <= t || &level == &levels.back()) {
      chosen = &level;
      inRange = {static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
      break;
    }
  }
  const auto& indexes = chosen->indexes;
  // Adds the range's own edges when the level lacks them, so the line reaches both ends of the
  // window. The empty check comes first because there is then no element to compare. The range is
  // longer than the target here, so lo and hi - 1 are different rows.
  if (inRange.first == inRange.second || indexes[inRange.first] != lo) out.push_back(lo);
  out.insert(out.end(), indexes.begin() + static_cast<std::ptrdiff_t>(inRange.first),
             indexes.begin() + static_cast<std::ptrdiff_t>(inRange.second));
  if (inRange.first == inRange.second || indexes[inRange.second - 1] != hi - 1) out.push_back(hi - 1);
  // The two extra places allow for the added edges. Beyond that the rows are thinned evenly, which
  // can drop some of the kept extremes.
  if (out.size() > t + 2) return evenly([&out](std::size_t k) { return out[k]; }, out.size());
  return out;
}

// Reads one channel from a built sample. A gyroscope or accelerometer component is empty if the
// whole triple is absent or just that component is.
std::optional<double> channelOf(const ChartData& sample, ForceChannel channel) {
  const auto part = [](const auto& triple, int k) -> std::optional<double> {
    if (!triple) return std::nullopt;
    return k == 0 ? triple->x : k == 1 ? triple->y : triple->z;
  };
  switch (channel) {
    case ForceChannel::total: return sample.total;
    case ForceChannel::area0: return sample.area0;
    case ForceChannel::area1: return sample.area1;
    case ForceChannel::area2: return sample.area2;
    case ForceChannel::gyroX: return part(sample.gyroscope, 0);
    case ForceChannel::gyroY: return part(sample.gyroscope, 1);
    case ForceChannel::gyroZ: return part(sample.gyroscope, 2);
    case ForceChannel::accX: return part(sample.accelerometer, 0);
    case ForceChannel::accY: return part(sample.accelerometer, 1);
    case ForceChannel::accZ: return part(sample.accelerometer, 2);
  }
  return std::nullopt;
}

// Converts a time window, inclusive at both ends, to rows. Frame numbers must be ascending but may
// have gaps, so rows are found by binary search rather than by using the frame number as an index.
std::vector<std::uint32_t> PreparedLoadDeviceData::indexesForRange(std::chrono::microseconds start,
                                                                   std::chrono::microseconds end,
                                                                   std::chrono::microseconds sampleInterval,
                                                                   int targetPointCount) const {
  if (frameNumbers.empty() || sampleInterval.count() <= 0) return {};
  const double s = static_cast<double>(std::max<std::int64_t>(0, start.count()));
  const double e = std::max(s, static_cast<double>(end.count()));
  const double interval = static_cast<double>(sampleInterval.count());
  // Rounding inward keeps frames outside the window out: at 10,000 µs per frame, 25,000 to 61,000
  // µs covers frames 3 to 6. A window of 21,000 to 29,000 µs gives first 3 and last 2, so lo
  // equals hi and the result is empty.
  const double firstFrame = std::ceil(s / interval);
  const double lastFrame = std::floor(e / interval);
  const auto lo = static_cast<std::uint32_t>(
      std::lower_bound(frameNumbers.begin(), frameNumbers.end(), firstFrame,
                       [](std::uint32_t n, double v) { return static_cast<double>(n) < v; }) -
      frameNumbers.begin());
  const auto hi = static_cast<std::uint32_t>(
      std::upper_bound(frameNumbers.begin(), frameNumbers.end(), lastFrame,
                       [](double v, std::uint32_t n) { return v < static_cast<double>(n); }) -
      frameNumbers.begin());
  if (lo >= hi) return {};
  return chooseIndexes(lo, hi, std::max(2, targetPointCount));
}

std::optional<double> PreparedLoadDeviceData::value(std::uint32_t index, bool pressure, ForceChannel channel) const {
  // The namespace is spelled out because the parameter named channel hides the helper function.
  const auto at = [&](int c) { return quantorium::channel(*this, index, c); };
  switch (channel) {
    case ForceChannel::total: return at(pressure ? 4 : 3);
    case ForceChannel::area0:
    case ForceChannel::area1:
    case ForceChannel::area2: {
      // Relies on the three area enumerators being consecutive, in the order of the table's first
      // columns.
      const int a = static_cast<int>(channel) - static_cast<int>(ForceChannel::area0);
      const auto v = at(a);
      // Area pressure is computed on reading, while its total has a column of its own. A missing
      // force, or a missing or zero size, gives no value.
      if (!pressure) return v;
      const auto& size = areaSizes[static_cast<std::size_t>(a)];
      if (!v || !size || *size == 0) return std::nullopt;
      return *v / static_cast<double>(*size) * 1000.0;
    }
    default:
      // Gyroscope x, y, z then acceleration x, y, z follow the totals in the table.
      return at(5 + static_cast<int>(channel) - static_cast<int>(ForceChannel::gyroX));
  }
}

// Builds one chart point with x in milliseconds: frame 250 at 4,000 µs per frame lies at 1,000 ms.
// A motion triple is set as soon as one component has a value, so its other components may be
// empty.
ChartData PreparedLoadDeviceData::sample(std::uint32_t index, double usPerFrame, bool pressure) const {
  ChartData point;
  point.x = static_cast<double>(frameNumbers[index]) * usPerFrame / 1000.0;
  point.total = value(index, pressure, ForceChannel::total);
  point.area0 = value(index, pressure, ForceChannel::area0);
  point.area1 = value(index, pressure, ForceChannel::area1);
  point.area2 = value(index, pressure, ForceChannel::area2);
  const auto gx = value(index, pressure, ForceChannel::gyroX), gy = value(index, pressure, ForceChannel::gyroY),
             gz = value(index, pressure, ForceChannel::gyroZ);
  if (gx || gy || gz) point.gyroscope = GyroData{gx, gy, gz};
  const auto ax = value(index, pressure, ForceChannel::accX), ay = value(index, pressure, ForceChannel::accY),
             az = value(index, pressure, ForceChannel::accZ);
  if (ax || ay || az) point.accelerometer = AccelData{ax, ay, az};
  return point;
}

std::vector<ChartData> PreparedLoadDeviceData::chartDataForRange(DisplayUnitFormat unit,
                                                                 std::chrono::microseconds start,
                                                                 std::chrono::microseconds end,
                                                                 std::chrono::microseconds sampleInterval,
                                                                 int targetPointCount) const {
  // A device without area sizes yields plain force values even when kPa is requested.
  const bool pressure = unit == DisplayUnitFormat::kPa && hasAreaSizes;
  const auto usPerFrame = static_cast<double>(sampleInterval.count());
  std::vector<ChartData> points;
  const auto indexes = indexesForRange(start, end, sampleInterval, targetPointCount);
  points.reserve(indexes.size());
  for (const auto i : indexes) points.push_back(sample(i, usPerFrame, pressure));
  return points;
}

InsertionOrderedMap<std::string, std::vector<ChartData>> PreparedLoadData::chartDataForRange(
    DisplayUnitFormat unit, std::chrono::microseconds start, std::chrono::microseconds end,
    int targetPointCount) const {
  InsertionOrderedMap<std::string, std::vector<ChartData>> result;
  const int target = std::max(2, targetPointCount);
  for (const auto& [name, device] : deviceData) {
    auto points = device->chartDataForRange(unit, start, end, sampleInterval, target);
    // Devices with no frame in the window are left out, so callers must not expect an entry for
    // every device.
    if (!points.empty()) result.emplace_back(name, std::move(points));
  }
  return result;
}

// Selects the same rows as chartDataForRange but builds no points: a window carries the row
// indexes with the device, frame period and pressure choice needed to read values later.
InsertionOrderedMap<std::string, PreparedLoadWindow> PreparedLoadData::windowsForRange(
    DisplayUnitFormat unit, std::chrono::microseconds start, std::chrono::microseconds end,
    int targetPointCount) const {
  InsertionOrderedMap<std::string, PreparedLoadWindow> result;
  const auto usPerFrame = static_cast<double>(sampleInterval.count());
  for (const auto& [name, device] : deviceData) {
    auto indexes = device->indexesForRange(start, end, sampleInterval, targetPointCount);
    if (indexes.empty()) continue;
    result.emplace_back(name, PreparedLoadWindow{device, std::move(indexes), usPerFrame,
                                                 unit == DisplayUnitFormat::kPa && device->hasAreaSizes});
  }
  return result;
}

namespace {

struct PrepareArguments {
  std::filesystem::path file;
  ForceChartFileReaderFactory readers;
};

// Job body: reads the file, then builds one table per device. Cancellation is checked at each read
// progress callback and before each device, so a single device's table is built without a check.
PreparedLoadData prepareWorker(const PrepareArguments& arguments, ChartJobReporter& report) {
  const auto reader = arguments.readers();
  auto measurement = reader->readMeasurementFromFile(arguments.file, [&report](double percent) {
    report.checkCancelled();
    // Reading takes the first 0.8 of the progress, so 50 percent read is reported as 0.4.
    report(percent / 100.0 * 0.8, ChartLoadText::of(ChartLoadMessage::readingLoad));
  });
  if (measurement.isFailure()) throw std::runtime_error(measurement.failure() ? toString(*measurement.failure()) : std::string("read failed"));
  report(0.8, ChartLoadText::of(ChartLoadMessage::buildingScaleLevels));
  PreparedLoadData prepared;
  prepared.sampleInterval = measurement.value().sampleRate();
  for (const auto& [device, frames] : measurement.value().data()) {
    report.checkCancelled();
    prepared.deviceData.emplace_back(chartDeviceKey(device),
                                     std::make_shared<const PreparedLoadDeviceData>(prepareLoadDevice(device, frames)));
  }
  return prepared;
}

}  // namespace

// The arguments are taken by value so that they live in the coroutine itself and cannot dangle
// after a suspension. The result is shared as const, so holders can keep the tables without
// copying them.
QCoro::Task<std::shared_ptr<const PreparedLoadData>> prepareLoadDataInBackground(std::filesystem::path file,
                                                                                std::shared_ptr<ChartReadTask> task,
                                                                                ChartProgress progress,
                                                                                ForceChartFileReaderFactory readers) {
  auto prepared = co_await task->run<PreparedLoadData, PrepareArguments>(
      prepareWorker, PrepareArguments{std::move(file), std::move(readers)}, std::move(progress));
  co_return std::make_shared<const PreparedLoadData>(std::move(prepared));
}

}  // namespace quantorium
