#pragma once
// The state holder behind one view of a recorded pressure measurement. It opens the .tesmar file,
// publishes a first window of per-frame results (a long one first from its first frames, then
// whole once a worker has read the rest), and then keeps, loads and drops windows as the
// view navigates: it never holds the whole file unless a memory budget lets it prepare the whole
// measurement in memory. The whole-measurement totals are taken from the file or computed in a
// worker (and written back), and turn into maximum- and mean-value pictures.
//
//   auto chart = TesmarChartCubit::initialize({.file = path, .storage = storage});
//   auto sub = chart->stream().listen([](const TesmarChartState& state) { ... });
//   co_await chart->loadFrameRange(8000, 9999);
//   ...
//   chart->close();
//
// Windows of more than 256 frames are read in a worker (ChartReadTask) in steps of 4096 frames;
// smaller ones on the event loop. Every load shows its status in one of three ChartLoadControllers:
// navigationLoadController (range reads; its initial load opens the view), preparationLoadController
// and statisticsLoadController (background work behind a usable view).
//
// Thread contract: UI thread only. Create it with initialize(); its running operations keep it
// alive. No state is emitted after close().

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/file_storage_repository.h"
#include "foundation/completer.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"
#include "pressure_charts/available_memory_probe.h"
#include "pressure_charts/chart_load_status.h"
#include "pressure_charts/chart_read_task.h"
#include "pressure_charts/tesmar_chart_state.h"
#include "pressure_charts/tesmar_totals.h"
#include "tesmar_files/cumulative_results_claims.h"

namespace quantorium {

class MeasurementFileTurns;
class TesmarIoMagician;

struct TesmarChartOptions {
  std::filesystem::path file;
  int fractionDigitsArea = 0;
  int fractionDigitsForce = 0;
  int fractionDigitsPressure = 0;
  bool smoothedPressureColors = false;
  // The longest time the first window may cover (else at most 4000 frames).
  std::optional<std::chrono::microseconds> maxDisplayDuration;
  // Reads on the event loop and the write-back of totals; null: a new front end.
  std::shared_ptr<TesmarIoMagician> tesmarIoMagician;
  // The program's turns of measurement-file rewrites, which the write-back of totals takes; null:
  // turns of its own, shared with no other rewriter.
  std::shared_ptr<MeasurementFileTurns> turns;
  // The most memory the whole-measurement preparation may take; none: no preparation.
  std::optional<std::int64_t> preparationMemoryBudgetBytes;
  // Applied to every frame read; it also suppresses the preparation.
  std::optional<TesmarPressureHysteresisFilter> pressureHysteresisFilter;
  // The first window covers the whole measurement.
  bool showAllOnOpen = false;
  // What the workers get (their logs go below it).
  FileStorageRepository storage{StorageAppConfig(), {}};
  // Null: this machine's.
  std::shared_ptr<const AvailableMemoryProbe> memoryProbe;
};

class TesmarChartCubit : public Cubit<TesmarChartState>, public std::enable_shared_from_this<TesmarChartCubit> {
 public:
  // Windows up to this many frames are read on the event loop.
  static constexpr std::int64_t kInProcessReadFrames = 256;
  static constexpr std::int64_t kDefaultFirstWindowFrames = 4000;
  // A longer first window is shown from its first this many frames at once; the rest follows
  // from a worker. Few, as calibrating them is most of the first picture's time (16 mats of
  // 64 x 64 cells: about 4 ms a frame on two busy cores, 270 ms for 64 frames).
  static constexpr std::int64_t kFirstPictureFrames = 16;

  // Starts in TesmarChartLoading and opens the file at once (without waiting).
  static std::shared_ptr<TesmarChartCubit> initialize(TesmarChartOptions options);
  ~TesmarChartCubit() override;

  // Completes when the opening has ended (the whole first window loaded, failed or cancelled).
  QCoro::Task<> opened();

  // Requests the frames between a and b (either order, clamped to the measurement). A newer
  // request replaces a queued one and cancels a running worker read; only the latest is read and
  // emitted. Completes when the queue is drained. Does nothing unless loaded.
  QCoro::Task<> loadFrameRange(std::int64_t a, std::int64_t b);
  // The view can show frames first .. last from what is loaded: drops a queued or running read
  // that is no longer needed.
  void retainLoadedFrameRange(std::int64_t last, std::int64_t first);
  // The visible frame window (either order), which playback follows.
  void setNavigationViewport(std::int64_t a, std::int64_t b);
  // Keeps the frames around the playback position loaded.
  QCoro::Task<> updateOnReadMeasurement(std::int64_t frame, std::int64_t windowSize);
  void updateForcePictureOption(ForcePictureDisplayOptions option);
  // Builds the four result pictures from the complete totals (once).
  void getMVPandMPP();
  // The whole measurement's results in memory, when the budget allows; runs at most once.
  QCoro::Task<> prepareFullData();

  ChartLoadController& navigationLoadController() { return _navigationLoadController; }
  ChartLoadController& preparationLoadController() { return _preparationLoadController; }
  ChartLoadController& statisticsLoadController() { return _statisticsLoadController; }
  // Raised by one each time the user cancels a range read; the chart returns to its last range.
  int cancelledNavigationCount() const { return _cancelledNavigationCount; }
  Stream<int> cancelledNavigationChanges() const { return _cancelledNavigationChanges.stream(); }
  // The last visible window recorded by setNavigationViewport.
  const std::optional<std::pair<std::int64_t, std::int64_t>>& navigationViewport() const { return _navigationViewport; }
  bool hasPreparedFullData() const { return _preparedFullData.has_value(); }
  const std::optional<RawTesmarMeasurementInformation>& rawInformation() const { return _rawInformation; }

  // Cancels every job, disposes the controllers and closes the state holder.
  void close() override;

 private:
  using Range = std::pair<std::int64_t, std::int64_t>;
  using PreparedData = InsertionOrderedMap<TesmarMeasurementSensorHeader, std::vector<TesmarResultsForFrame>>;

  explicit TesmarChartCubit(TesmarChartOptions options);

  QCoro::Task<> initialLoadFile();
  QCoro::Task<> loadFirstWindow();
  QCoro::Task<> drainFrameRanges();
  QCoro::Task<> completeFirstWindow(std::int64_t window, TesmarFrameChunkResult head, bool allStored);
  // The frames first .. end − 1 (only the first `head` of them read, when given; the memory check
  // is that of the whole range).
  QCoro::Task<TesmarFrameChunkResult> readFrames(std::int64_t first, std::int64_t end,
                                                 std::optional<std::int64_t> head = std::nullopt);
  QCoro::Task<TesmarFrameChunkResult> readFrameData(std::int64_t first, std::int64_t end, ChartProgress progress,
                                                    std::optional<std::int64_t> head = std::nullopt);
  QCoro::Task<> prepare();
  // The claim on the file's results is held until they are written.
  QCoro::Task<TesmarTotalResult> cumulativeResultCalculation(bool allStored, CumulativeResultsClaims::Claim claim);
  void totalProgressChanged(double level);
  void cancelNavigation();
  void raiseCancelledNavigation();
  QCoro::Task<> waitForDrain();
  void endDrain();

  std::string rangeDescription(std::int64_t first, std::int64_t end) const;
  std::int64_t frameBytes() const;
  std::int64_t memoryBudget() const;
  TesmarFrameChunkResult cutFromPrepared(std::int64_t first, std::int64_t end) const;
  bool devicesHoldFrame(const TesmarChartLoaded& state, std::int64_t frame) const;
  const TesmarChartLoaded* loaded() const { return std::get_if<TesmarChartLoaded>(&state()); }

  TesmarChartOptions _options;
  std::shared_ptr<TesmarIoMagician> _magician;
  std::shared_ptr<MeasurementFileTurns> _turns;
  std::shared_ptr<const AvailableMemoryProbe> _memoryProbe;
  ChartLoadController _navigationLoadController;
  ChartLoadController _preparationLoadController;
  ChartLoadController _statisticsLoadController;
  int _cancelledNavigationCount = 0;
  StreamController<int> _cancelledNavigationChanges;

  std::optional<RawTesmarMeasurementInformation> _rawInformation;
  ChartTimeline _timeline;
  std::optional<PreparedData> _preparedFullData;
  std::shared_ptr<ChartReadTask> _navigationReadTask;
  std::shared_ptr<ChartReadTask> _preparationReadTask;
  std::shared_ptr<ChartReadTask> _statisticsReadTask;
  std::shared_ptr<ChartReadTask> _windowRestTask;
  // The opening's reader: it keeps the file's structure between its reads and no frames.
  std::shared_ptr<TesmarIoMagician> _openingReader;

  std::optional<Range> _pendingRange;
  std::optional<Range> _activeRange;
  bool _draining = false;
  std::vector<Completer<bool>> _drainWaiters;
  std::int64_t _navigationGeneration = 0;
  std::optional<int> _navigationStatusId;
  std::optional<std::int64_t> _windowSize;
  std::optional<Range> _navigationViewport;

  bool _preparationStarted = false;
  std::vector<Completer<bool>> _preparationWaiters;
  bool _preparationDone = false;
  bool _openingDone = false;
  std::vector<Completer<bool>> _openingWaiters;
};

}  // namespace quantorium
