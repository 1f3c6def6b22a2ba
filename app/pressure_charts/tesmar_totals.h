#pragma once
// The calculations behind the pressure charts, without state: per-frame results of a frame range
// with the range's maxima, the optional per-cell hysteresis filter over time, and the totals of
// every device (its CumulativeResult) over a range, computed in up to 16 concurrent chunks.
//
// A failed frame read is raised as a std::runtime_error naming the file and the range.
//
// Thread contract: plain functions; each call makes its own adjuster. They run on the caller's
// event loop (the UI's or a worker's), whose front end reads the frames.

#include <QCoro/QCoroTask>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/enum_names.h"
#include "domain/tesmar_measurement.h"

namespace quantorium {

class TesmarIoMagician;

// Removes noise below a threshold, follows a loaded cell only through changes of at least `step`
// in its direction (`reversal` against it), and bridges up to minOffFrames − 1 zero samples.
struct TesmarPressureHysteresisFilter {
  double thresholdKpa = 25;
  double stepKpa = 3;
  double reversalKpa = 5;
  int minOffFrames = 4;

  // One cell's series over time.
  std::vector<double> filterSeries(std::span<const double> series) const;
  // The calibrated frames of one device, cell by cell; each frame keeps its own number of values.
  std::vector<AdjustedTesmarFrame> apply(const std::vector<AdjustedTesmarFrame>& frames) const;

  bool operator==(const TesmarPressureHysteresisFilter&) const = default;
};

enum class MethodOfMVPCalulation { mvpOverAll, mvpOverLoadedFrames, mvpOverLoadedCells };

template <>
struct EnumNames<MethodOfMVPCalulation> {
  static constexpr std::string_view typeName = "MethodOfMVPCalulation";
  static constexpr std::array<std::string_view, 3> names = {"mvpOverAll", "mvpOverLoadedFrames", "mvpOverLoadedCells"};
};

struct DeviceTotalResult {
  // Filled only where a chart's first read built the totals itself.
  std::vector<TesmarResultsForFrame> resultsForFrames;
  CumulativeResult cumulativeResult = CumulativeResult::init(0);

  // The cell's mean pressure by `method` over lengthInFrames frames; 0 for a cell out of range,
  // no counted frames, no frames, or a mean below the configuration's cut-off.
  double getMVPValueForCell(const TesmarOfflineDeviceInformation& information, MethodOfMVPCalulation method, int cell,
                            std::int64_t lengthInFrames) const;

  std::string toString() const;
  bool operator==(const DeviceTotalResult&) const = default;
};

// Whole-measurement totals by device; no devices stands for missing totals.
struct TesmarTotalResult {
  InsertionOrderedMap<TesmarOfflineDeviceInformation, DeviceTotalResult> devicesTotalResults;

  bool empty() const { return devicesTotalResults.empty(); }
  const DeviceTotalResult* find(const TesmarOfflineDeviceInformation& device) const;

  std::string toString() const;
  bool operator==(const TesmarTotalResult&) const = default;
};

using TotalsProgress = std::function<void(double percent)>;

// Counts finished chunks and reports finished ÷ count × 100 percent.
class ProgressCounter {
 public:
  ProgressCounter(int chunkCount, TotalsProgress callBackProgress)
      : _chunkCount(chunkCount), _callBackProgress(std::move(callBackProgress)) {}
  void increaseCounter();
  int finishedChunks() const { return _finishedChunks; }

 private:
  int _finishedChunks = 0;
  int _chunkCount;
  TotalsProgress _callBackProgress;
};

// The chunks of a totals calculation over `total` frames: min(⌈total ÷ 50 000⌉, maximumThreads)
// chunks of total ÷ chunks + 1 frames, as (first, end) offsets; none for no frames.
std::vector<std::pair<std::int64_t, std::int64_t>> totalsChunks(std::int64_t total, int maximumThreads);

// Frames first .. end − 1: calibrated, filtered when a filter is given, as per-frame results
// with the range's maxima; the raw frames are kept. With workers > 1 the devices' results are
// computed on up to that many workers at once (the same results; each device is its own work).
QCoro::Task<TesmarFrameChunkResult> readFrameChunkResults(
    std::shared_ptr<TesmarIoMagician> magician, std::filesystem::path file, std::int64_t first, std::int64_t end,
    std::optional<TesmarPressureHysteresisFilter> pressureHysteresisFilter = std::nullopt, int workers = 1);

// The devices a totals calculation covers; all when empty.
using TotalsDevices = std::function<bool(const TesmarMeasurementSensorHeader&)>;

// The totals of frames first .. end − 1. A device with a stored CumulativeResult keeps it as it
// is (taken once, not once per chunk); resultsForFrames stay empty. The first failing chunk, in
// chunk order, fails the whole calculation.
QCoro::Task<TesmarTotalResult> getTotalCalculationsResult(
    std::shared_ptr<TesmarIoMagician> magician, std::filesystem::path file, std::int64_t first, std::int64_t end,
    TotalsProgress callBackProgress = {}, int maximumThreads = 16,
    std::optional<TesmarPressureHysteresisFilter> pressureHysteresisFilter = std::nullopt, TotalsDevices devices = {});

// The totals of the whole file: each device's frames on the time line of its devices
// (chartTimelineOf), to its own end. A file without devices fails.
QCoro::Task<TesmarTotalResult> computeCumulativeResult(std::shared_ptr<TesmarIoMagician> magician,
                                                       std::filesystem::path file, TotalsProgress progress,
                                                       std::optional<TesmarPressureHysteresisFilter> filter);

// The frame count the charts use: the smallest last frame number over the devices + 1 (0 without
// devices).
std::int64_t minimumFrameCount(const RawTesmarMeasurementInformation& information);

// The common time line of a measurement whose devices may run at different rates. Its frame is
// the period of the fastest device, and it lasts until the last device's frames end: a device lost
// early leaves the others' later frames on the line. A device's frame k stands on the line from
// frame ⌈k × the device's period ÷ the line's period⌉ until the device's next frame. With one rate
// the line is the devices' own frames.
struct ChartTimeline {
  std::chrono::microseconds period{0};
  std::int64_t frames = 0;
  // Of those, the frames every device covers (the shortest device's).
  std::int64_t sharedFrames = 0;
  // The devices' distinct periods, in device order; the line's own when a device has none.
  std::vector<std::chrono::microseconds> devicePeriods;

  bool uniform() const;
  std::chrono::microseconds periodOf(std::chrono::microseconds devicePeriod) const;
  std::int64_t lineFrameOf(std::chrono::microseconds devicePeriod, std::int64_t deviceFrame) const;
  // The device's frames that show line frames first .. end − 1, as (first, end): the one shown at
  // `first` up to one past the one shown at end − 1, so that the last stays shown to the end.
  std::pair<std::int64_t, std::int64_t> deviceFrames(std::chrono::microseconds devicePeriod, std::int64_t first,
                                                     std::int64_t end) const;
  // The device's frames that fall within the line.
  std::int64_t deviceFrameCount(std::chrono::microseconds devicePeriod) const;
  // The line frame from which a device whose last frame is `lastFrame` shows none (0 without frames).
  std::int64_t endOf(std::chrono::microseconds devicePeriod, std::int64_t lastFrame) const;
  // How many line frames one frame of the device stands for at most (1 at the line's rate).
  std::int64_t lineFramesPerFrame(std::chrono::microseconds devicePeriod) const;

  friend bool operator==(const ChartTimeline&, const ChartTimeline&) = default;
};

ChartTimeline chartTimelineOf(const RawTesmarMeasurementInformation& information);

// Line frames first .. end − 1 as readFrameChunkResults gives them, each device read over its own
// frames and its results numbered by the line frame where they begin.
QCoro::Task<TesmarFrameChunkResult> readTimelineChunkResults(
    std::shared_ptr<TesmarIoMagician> magician, std::filesystem::path file, ChartTimeline timeline, std::int64_t first,
    std::int64_t end, std::optional<TesmarPressureHysteresisFilter> pressureHysteresisFilter = std::nullopt,
    int workers = 1);

// Appends the results of `more` numbered past the last of `into` (reads of neighbouring ranges of
// a slower device share a frame).
void appendResultsAfter(std::vector<TesmarResultsForFrame>& into, std::vector<TesmarResultsForFrame>&& more);

// The entry of the device `header` is of in results joined from several reads, or end; it takes
// `header`. Known by the device, not by its whole header: the totals written back between two
// reads give the later read headers that hold them.
template <class V>
auto joinedEntryOf(InsertionOrderedMap<TesmarMeasurementSensorHeader, V>& map, const TesmarMeasurementSensorHeader& header) {
  auto into = std::find_if(map.begin(), map.end(),
                           [&](const auto& e) { return e.first.offlineInformation() == header.offlineInformation(); });
  if (into != map.end()) into->first = header;
  return into;
}

// The entry of a device in a per-device list, or null.
template <class K, class V>
const V* findEntry(const InsertionOrderedMap<K, V>& map, const K& key) {
  for (const auto& [k, v] : map) {
    if (k == key) return &v;
  }
  return nullptr;
}

}  // namespace quantorium
