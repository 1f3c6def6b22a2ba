#pragma once
// How a force chart gets its points: the whole file prepared in memory under a memory budget, or
// every shown window read in chunks. Prepared data are per device one frame-number table, eleven
// float channels per frame and a pyramid of min/max index levels, so any range is drawn with a
// bounded number of points that still shows every peak and its true first and last frame.

#include <QCoro/QCoroTask>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/device_status.h"
#include "domain/insertion_ordered_map.h"
#include "domain/ombrilex_measurement.h"
#include "force_charts/force_chart_file_reader.h"
#include "pressure_charts/chart_read_task.h"
#include "pressure_charts/chart_series_data.h"

namespace quantorium {

enum class LoadDataStrategy { chunked, preparedFullData };
std::string toString(LoadDataStrategy strategy);

struct LoadDataStrategyDecision {
  LoadDataStrategy strategy = LoadDataStrategy::chunked;
  std::int64_t framesPerDevice = 0;
  std::int64_t devices = 0;
  std::int64_t estimatedPeakBytes = 0;
  bool operator==(const LoadDataStrategyDecision&) const = default;
};

struct LoadDataStrategyPolicy {
  static constexpr std::int64_t kUnknownMemoryBudget = 64LL * 1024 * 1024;
  static constexpr std::int64_t kMemoryReserve = 256LL * 1024 * 1024;

  std::int64_t configuredBudgetBytes = 512LL * 1024 * 1024;
  std::int64_t bytesPerFrame = 256;

  LoadDataStrategyDecision decide(std::optional<std::int64_t> availableMemoryBytes, std::int64_t devices,
                                  std::chrono::microseconds duration, std::chrono::microseconds framePeriod) const;
};

// What a force series shows of its device's samples.
enum class ForceChannel { total, area0, area1, area2, gyroX, gyroY, gyroZ, accX, accY, accZ };
std::optional<double> channelOf(const ChartData& sample, ForceChannel channel);

struct PreparedLoadLevel {
  int bucketSize = 0;
  std::vector<std::uint32_t> indexes;
};

struct PreparedLoadDeviceData {
  static constexpr int kChannels = 11;

  std::string name;
  std::vector<std::uint32_t> frameNumbers;
  std::vector<float> channelValues;  // kChannels per frame; NaN where empty
  std::array<std::optional<std::int64_t>, 3> areaSizes;
  bool hasAreaSizes = false;
  std::vector<PreparedLoadLevel> levels;  // finest first

  std::size_t frameCount() const { return frameNumbers.size(); }
  std::vector<ChartData> chartDataForRange(DisplayUnitFormat unit, std::chrono::microseconds start,
                                           std::chrono::microseconds end, std::chrono::microseconds sampleInterval,
                                           int targetPointCount) const;
  // The frame indexes a time range [start, end] shows for a target of points.
  std::vector<std::uint32_t> indexesForRange(std::chrono::microseconds start, std::chrono::microseconds end,
                                             std::chrono::microseconds sampleInterval, int targetPointCount) const;
  // A channel of frame `index`, in kPa when `pressure` (areas with a size only).
  std::optional<double> value(std::uint32_t index, bool pressure, ForceChannel channel) const;
  ChartData sample(std::uint32_t index, double usPerFrame, bool pressure) const;
  // The frame indexes a range [lo, hi) shows for a target of t points (t >= 2).
  std::vector<std::uint32_t> chooseIndexes(std::uint32_t lo, std::uint32_t hi, int target) const;
};

// One device's points of a window read in place from its prepared table: the frames shown and
// nothing copied per point.
struct PreparedLoadWindow {
  std::shared_ptr<const PreparedLoadDeviceData> device;
  std::vector<std::uint32_t> indexes;
  double usPerFrame = 0;
  bool pressure = false;

  std::size_t size() const { return indexes.size(); }
  double x(std::size_t i) const { return static_cast<double>(device->frameNumbers[indexes[i]]) * usPerFrame / 1000.0; }
  std::optional<double> value(ForceChannel channel, std::size_t i) const {
    return device->value(indexes[i], pressure, channel);
  }
  ChartData sample(std::size_t i) const { return device->sample(indexes[i], usPerFrame, pressure); }
};

struct PreparedLoadData {
  std::chrono::microseconds sampleInterval{0};
  InsertionOrderedMap<std::string, std::shared_ptr<const PreparedLoadDeviceData>> deviceData;

  // Devices without points in the range are left out.
  InsertionOrderedMap<std::string, std::vector<ChartData>> chartDataForRange(DisplayUnitFormat unit,
                                                                            std::chrono::microseconds start,
                                                                            std::chrono::microseconds end,
                                                                            int targetPointCount) const;
  // The same windows as views of the prepared tables.
  InsertionOrderedMap<std::string, PreparedLoadWindow> windowsForRange(DisplayUnitFormat unit,
                                                                      std::chrono::microseconds start,
                                                                      std::chrono::microseconds end,
                                                                      int targetPointCount) const;
};

// One device's table and levels from its frames.
PreparedLoadDeviceData prepareLoadDevice(const OmbrilexDeviceOfflineProperties& device,
                                         const std::vector<OmbrilexFrame>& frames);
// The min/max levels over channel values with `channels` per frame.
std::vector<PreparedLoadLevel> buildPreparedLoadLevels(const std::vector<float>& values, std::size_t frames,
                                                       int channels);

// Reads the whole file in the task's worker and prepares every device. Fails with
// ChartLoadCancelled once the task is cancelled, with the read's failure otherwise.
QCoro::Task<std::shared_ptr<const PreparedLoadData>> prepareLoadDataInBackground(std::filesystem::path file,
                                                                                std::shared_ptr<ChartReadTask> task,
                                                                                ChartProgress progress,
                                                                                ForceChartFileReaderFactory readers);

}  // namespace quantorium
