#pragma once
// The state holder behind the chart of one force measurement file: it opens the file (the first
// second of frames, the length, the summary, or the notes gathered and stored when there is none),
// decides the load strategy, builds the series and prepares the full data in the background when
// memory allows. Every window the viewport asks for is cut from the prepared data or read in
// bounded chunks with a margin of one window on each side; each data change is a new revision.
//
// Thread contract: UI thread only. Workers: the notes read and the preparation. Owned by a
// shared_ptr; its coroutines keep it alive. close() waits for every file operation under way.

#include <QCoro/QCoroTask>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "core/file_storage_repository.h"
#include "force_charts/force_chart_file_reader.h"
#include "force_charts/force_chart_series.h"
#include "force_charts/load_data_strategy.h"
#include "force_charts/load_viewport_controller.h"
#include "foundation/completer.h"
#include "foundation/persisted_state_store.h"
#include "foundation/shared_outcome.h"
#include "foundation/state_holder.h"
#include "pressure_charts/available_memory_probe.h"
#include "pressure_charts/chart_load_status.h"

namespace quantorium {

struct OneSourceInitial {
  bool operator==(const OneSourceInitial&) const = default;
};
struct OneSourceLoading {
  bool isReadingNotes = false;
  bool operator==(const OneSourceLoading&) const = default;
};
struct OneSourceLoaded {
  std::chrono::microseconds rangeStart{0};
  std::chrono::microseconds maxRange{std::chrono::seconds(1)};
  double oldAxisVisibleMin = 0;
  double oldAxisVisibleMax = 1000;
  std::chrono::microseconds measurementLength{0};
  std::chrono::microseconds sampleRate{0};
  std::int64_t sensorsCount = 0;
  std::string comment;
  OmbrilexMeasurementReport report;
  bool canShowPressure = false;
  bool operator==(const OneSourceLoaded&) const = default;
};
struct OneSourceError {
  MeasurementIoMagicianFailure failure = MeasurementIoMagicianFailure::unknownFailure;
  bool operator==(const OneSourceError&) const = default;
};
using OneSourceChartState = std::variant<OneSourceInitial, OneSourceLoading, OneSourceLoaded, OneSourceError>;
std::string toString(const OneSourceChartState& state);

struct OneSourceDependencies {
  ForceChartFileReaderFactory readers;
  std::shared_ptr<const AvailableMemoryProbe> memory;
  FileStorageRepository storage;
  // Where the preview page keeps its chart toolbar and visible series; the page requires it.
  std::shared_ptr<PersistedStateStore> store;
};

class OneSourceCubit : public Cubit<OneSourceChartState>, public std::enable_shared_from_this<OneSourceCubit> {
 public:
  static constexpr int kChunkFrames = 24000;
  static constexpr int kMaxDataTarget = 24000;
  static constexpr int kDefaultPreparedTarget = 8000;

  static std::shared_ptr<OneSourceCubit> create(std::filesystem::path file, OneSourceDependencies dependencies);
  ~OneSourceCubit() override;

  const std::filesystem::path& file() const { return _file; }
  QCoro::Task<> initialLoadFile(DisplayUnitFormat unit, std::optional<VisibleSeriesMap> visibleSeries);
  QCoro::Task<> changeDisplayUnitFormat(DisplayUnitFormat unit);
  void trackballPositionChanged(std::optional<double> xMs);
  // The orderly end: cancels the workers, waits for every file operation, then closes.
  QCoro::Task<> closeAndWait();

  const ForceChartSeriesList& series() const { return _series; }
  const SeriesDataMap& seriesData() const { return _seriesData; }
  // What the chart draws per device: the samples of seriesData or a prepared window.
  const DevicePointsMap& devicePoints() const { return _devicePoints; }
  ChartLoadController& loadController() { return _loadController; }
  ChartLoadController& backgroundLoadController() { return _backgroundLoadController; }
  LoadViewportController& viewportController() { return *_viewport; }
  const std::optional<LoadDataStrategyDecision>& strategyDecision() const { return _decision; }
  const std::shared_ptr<const PreparedLoadData>& preparedData() const { return _prepared; }
  int chartDataRevision() const { return _revision; }
  Stream<int> chartDataRevisionStream() const { return _revisions.stream(); }
  DisplayUnitFormat unit() const { return _unit; }
  const std::optional<LoadTimeRange>& preparedViewportRequest() const { return _preparedViewportRequest; }

  // Cuts [start, end] out of the prepared data into the series; false when nothing was cut anew.
  bool applyPreparedRange(const PreparedLoadData& prepared, DisplayUnitFormat unit, std::chrono::microseconds start,
                          std::chrono::microseconds end, int target = kDefaultPreparedTarget);

 private:
  struct ChunkedViewportData {
    InsertionOrderedMap<std::string, std::vector<ChartData>> points;
    std::vector<LoadTimeRange> unreadable;
    std::map<std::string, std::vector<LoadTimeRange>> unreadableByDevice;
  };

  OneSourceCubit(std::filesystem::path file, OneSourceDependencies dependencies);

  bool closed() const { return _closing || isClosed(); }
  template <class T>
  QCoro::Task<T> tracked(QCoro::Task<T> operation);
  QCoro::Task<> waitForTrackedOperations();

  QCoro::Task<> openFile(int generation, DisplayUnitFormat unit, std::optional<VisibleSeriesMap> visibleSeries);
  QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurementReport>> readSummary();
  QCoro::Task<std::shared_ptr<const PreparedLoadData>> ensurePreparedLoadData();
  QCoro::Task<> startBackgroundPreparation();
  QCoro::Task<bool> applyFromPreparedWhenReady(DisplayUnitFormat unit, std::chrono::microseconds start,
                                               std::chrono::microseconds end);
  QCoro::Task<> rangeReadInUnit(DisplayUnitFormat unit);

  QCoro::Task<LoadViewportSeriesSnapshot> loadViewport(LoadViewportRequest request);
  QCoro::Task<ChunkedViewportData> readChunks(DisplayUnitFormat unit, std::chrono::microseconds dataStart,
                                              std::chrono::microseconds dataEnd, int generation, int dataTarget);
  void replaceSeriesData(const InsertionOrderedMap<std::string, std::vector<ChartData>>& points);
  ForceDevicePoints& pointsOf(const std::string& name) const;
  void publishRevision(const std::string& label, std::chrono::microseconds start, std::chrono::microseconds end);
  void cancelViewport();
  LoadViewportSeriesSnapshot unchangedSnapshot(std::chrono::microseconds dataStart,
                                               std::chrono::microseconds dataEnd) const;
  std::map<std::string, LoadTimeRange> seriesDataRanges() const;

  std::filesystem::path _file;
  OneSourceDependencies _dependencies;
  std::shared_ptr<ForceChartFileReader> _reader;
  ForceChartSeriesList _series;
  SeriesDataMap _seriesData;
  DevicePointsMap _devicePoints;
  ChartLoadController _loadController;
  ChartLoadController _backgroundLoadController;
  std::unique_ptr<LoadViewportController> _viewport;
  DisplayUnitFormat _unit = DisplayUnitFormat::newton;
  std::optional<LoadDataStrategyDecision> _decision;
  std::shared_ptr<const PreparedLoadData> _prepared;
  std::shared_ptr<SharedOutcome<std::shared_ptr<const PreparedLoadData>>> _preparation;
  std::shared_ptr<ChartReadTask> _preparationTask;
  std::shared_ptr<ChartReadTask> _notesTask;
  std::optional<int> _viewportLoadId;
  bool _hasShownData = false;
  int _revision = 0;
  StreamController<int> _revisions;
  std::optional<std::string> _lastPreparedKey;
  std::optional<LoadTimeRange> _preparedViewportRequest;
  int _preparedRequestToken = 0;
  int _trackedCount = 0;
  std::vector<Completer<bool>> _trackedWaiters;
  bool _closing = false;
};

}  // namespace quantorium
