/*
 * Loads one force measurement for the chart and keeps its drawable series, load progress and state
 * in step. Opening reads the first stretch of the file, its length and its summary, builds the
 * series and emits the loaded state; if the memory policy allows, it then prepares the whole file
 * in the background. Later windows arrive through the viewport controller, which calls back into
 * loadViewport; that fills the series from the prepared table or, until it exists, from chunk
 * reads, and then raises the data revision. File work goes through tracked(), so closeAndWait can
 * cancel it, wait for it and only then release what it uses. Since each await may outlast the
 * request or the cubit's useful life, the code checks closed(), a generation or a token again
 * before it applies a result.
 */
#include "force_charts/one_source_cubit.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"

namespace quantorium {

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

constexpr microseconds kOneMs{1000};
// The opening read covers 1001 ms, one second plus the same extra millisecond that later range
// reads add to their end.
constexpr microseconds kFirstRead{1'001'000};

// Integer division drops the fraction, so 1999 us gives 1 ms.
long long wholeMillis(microseconds d) { return static_cast<long long>(d.count() / 1000); }

// The span is cut to whole milliseconds on its own, so it can differ from the printed bounds: 1999
// us to 3000 us gives "1..3ms(span=1ms)".
std::string spanText(microseconds start, microseconds end) {
  return std::to_string(wholeMillis(start)) + ".." + std::to_string(wholeMillis(end)) +
         "ms(span=" + std::to_string(wholeMillis(end - start)) + "ms)";
}

// Before a decision is made this answers "chunked", which matches loadViewport: without a decision
// it reads chunks.
std::string strategyName(const std::optional<LoadDataStrategyDecision>& decision) {
  return decision && decision->strategy == LoadDataStrategy::preparedFullData ? "preparedFullData" : "chunked";
}

OmbrilexMeasurementReport emptyReport() { return {}; }

// One device with a non-empty list of area sizes is enough, whether it appears in the headers or
// only among the frames. The caller passes the opening read, so a device found in neither part of
// that read does not count.
bool canShowPressure(const OmbrilexMeasurement& measurement) {
  for (const auto& [device, header] : measurement.sensorHeaders()) {
    if (device.areaSizes() && !device.areaSizes()->empty()) return true;
  }
  for (const auto& [device, frames] : measurement.data()) {
    if (device.areaSizes() && !device.areaSizes()->empty()) return true;
  }
  return false;
}

// Carries the factory rather than the cubit's reader, so the worker makes a reader of its own and
// does not share one with reads started by the cubit.
struct NotesArguments {
  std::filesystem::path file;
  ForceChartFileReaderFactory readers;
};
using NotesAndComment = std::pair<std::map<std::int64_t, std::string>, std::string>;

// The notes read worker: the file's notes and comment, gathered from its chunks.
NotesAndComment readNotesWorker(const NotesArguments& arguments, ChartJobReporter& report) {
  const auto reader = arguments.readers();
  // The progress callback is also where this worker checks for a cancel, before it reports. The
  // reader counts in percent and the reporter takes a fraction: 50 becomes 0.5.
  auto notes = reader->readNotesAndComment(arguments.file, [&report](double percent) {
    report.checkCancelled();
    report(percent / 100.0, ChartLoadText::of(ChartLoadMessage::readingNotes));
  });
  // The worker returns the bare pair, so a failed result has to leave as an exception; readSummary
  // then marks the load as failed.
  if (notes.isFailure()) {
    throw std::runtime_error(notes.failure() ? toString(*notes.failure()) : std::string("read failed"));
  }
  return notes.value();
}

// Keeps the finite points of [from, to] ms in time order, one per time.
std::vector<ChartData> normalisePoints(std::vector<ChartData> points, double from, double to) {
  // Only the time is tested here; both bounds are kept. Non-finite times must go before the sort,
  // because NaN would break the ordering it relies on.
  std::erase_if(points, [&](const ChartData& p) { return !std::isfinite(p.x) || p.x < from || p.x > to; });
  std::stable_sort(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.x < b.x; });
  // Duplicates are adjacent after the sort, and as it is stable, the point that came first in the
  // input is the one kept.
  if (points.size() >= 2) {
    points.erase(std::unique(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.x == b.x; }),
                 points.end());
  }
  return points;
}

// Picks points at equal index steps and keeps the first and the last. Ten points with target 4
// give the indices 0, 3, 6 and 9. The step is larger than 1 whenever thinning happens, so rounding
// picks no index twice. A target below 2 returns the input as it is, which also avoids dividing by
// zero.
std::vector<ChartData> thinEvenly(std::vector<ChartData> points, int target) {
  if (target < 2 || points.size() <= static_cast<std::size_t>(target)) return points;
  std::vector<ChartData> kept;
  kept.reserve(static_cast<std::size_t>(target));
  const double last = static_cast<double>(points.size() - 1);
  for (int i = 0; i < target; ++i) {
    kept.push_back(points[static_cast<std::size_t>(std::llround(last * i / (target - 1)))]);
  }
  return kept;
}

}  // namespace

std::string toString(const OneSourceChartState& state) {
  return std::visit(
      [](const auto& s) -> std::string {
        using S = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<S, OneSourceInitial>) return "OneSourceInitial()";
        if constexpr (std::is_same_v<S, OneSourceLoading>) {
          return std::string("OneSourceLoading(isReadingNotes: ") + (s.isReadingNotes ? "true" : "false") + ")";
        }
        if constexpr (std::is_same_v<S, OneSourceLoaded>) {
          return "OneSourceLoaded(rangeStart: " + std::to_string(s.rangeStart.count()) + "us)";
        }
        if constexpr (std::is_same_v<S, OneSourceError>) return "OneSourceError(" + quantorium::toString(s.failure) + ")";
      },
      state);
}

// Built in two steps because the viewport callback needs a weak pointer, which exists only once a
// shared pointer owns the cubit. The cubit owns the controller, so a shared pointer in the
// callback would form a cycle and keep both alive. If the cubit is gone, the callback answers with
// an empty snapshot.
std::shared_ptr<OneSourceCubit> OneSourceCubit::create(std::filesystem::path file, OneSourceDependencies dependencies) {
  std::shared_ptr<OneSourceCubit> cubit(new OneSourceCubit(std::move(file), std::move(dependencies)));
  std::weak_ptr<OneSourceCubit> weak = cubit;
  cubit->_viewport = std::make_unique<LoadViewportController>(
      [weak](LoadViewportRequest request) -> QCoro::Task<LoadViewportSeriesSnapshot> {
        const auto self = weak.lock();
        if (!self) co_return LoadViewportSeriesSnapshot{};
        co_return co_await self->loadViewport(request);
      });
  return cubit;
}

// The reader is made from the _dependencies member after the argument was moved into it, so that
// member must be declared before _reader. The viewport controller is not set here; create adds it.
OneSourceCubit::OneSourceCubit(std::filesystem::path file, OneSourceDependencies dependencies)
    : Cubit(OneSourceInitial{}),
      _file(std::move(file)),
      _dependencies(std::move(dependencies)),
      _reader(_dependencies.readers()) {}

// Only asks the running tasks to stop, as a destructor cannot await them. closeAndWait is the way
// to close that also waits.
OneSourceCubit::~OneSourceCubit() {
  _closing = true;
  if (_preparationTask) _preparationTask->cancel();
  if (_notesTask) _notesTask->cancel();
}

// Runs a file operation while counting it, so that closing can wait for it, and holds the cubit
// alive until it ends. A failure is stored first and rethrown last, as the count must go down and
// the waiters must be released on both paths. With two operations running, the first to end leaves
// the count at 1 and wakes nobody; the second brings it to 0.
template <class T>
QCoro::Task<T> OneSourceCubit::tracked(QCoro::Task<T> operation) {
  auto self = shared_from_this();
  ++_trackedCount;
  std::exception_ptr error;
  std::optional<T> value;
  try {
    value.emplace(co_await std::move(operation));
  } catch (...) {
    error = std::current_exception();
  }
  if (--_trackedCount == 0) {
    // The list is moved out before it is walked, so a waiter that registers again while being
    // completed does not change the vector under the loop.
    auto waiters = std::move(_trackedWaiters);
    _trackedWaiters.clear();
    for (auto& waiter : waiters) waiter.complete(true);
  }
  if (error) std::rethrow_exception(error);
  co_return std::move(*value);
}

QCoro::Task<> OneSourceCubit::waitForTrackedOperations() {
  auto self = shared_from_this();
  // The count is tested again after each wake-up, because another operation may have started
  // before this coroutine got to run.
  while (_trackedCount > 0) {
    Completer<bool> waiter;
    _trackedWaiters.push_back(waiter);
    co_await waiter.future();
  }
}

// --- opening -----------------------------------------------------------------------------------

QCoro::Task<> OneSourceCubit::initialLoadFile(DisplayUnitFormat unit, std::optional<VisibleSeriesMap> visibleSeries) {
  auto self = shared_from_this();
  // Only a loaded or closed cubit refuses. An opening that failed ends in another state, so
  // calling this again retries it.
  if (closed() || std::holds_alternative<OneSourceLoaded>(state())) {
    vizLog()->debug("Already loaded");
    co_return;
  }
  _unit = unit;
  std::weak_ptr<OneSourceCubit> weak = self;
  // Cancelling the opening does not stop the read in progress; it sets _closing. The callback
  // holds the cubit weakly, so the load controller does not extend its life.
  const int generation = _loadController.begin(
      ChartLoadText::of(ChartLoadMessage::readingMetadata),
      [weak] {
        if (const auto cubit = weak.lock()) cubit->_closing = true;
      },
      false, true);
  try {
    co_await openFile(generation, unit, std::move(visibleSeries));
  } catch (const ChartLoadCancelled&) {
  } catch (const std::exception& e) {
    vizLog()->warning("LOAD opening failed", {.error = e.what(), .stackTrace = StackTrace::current()});
    _loadController.fail(generation, std::current_exception());
    co_return;
  }
  // openFile can mark the load as failed and return normally, as it does when the first read
  // fails. Finishing then would replace that failure, so it is left standing.
  const auto status = _loadController.status();
  if (!status || !status->failed) _loadController.finish(generation);
}

QCoro::Task<> OneSourceCubit::openFile(int generation, DisplayUnitFormat unit,
                                       std::optional<VisibleSeriesMap> visibleSeries) {
  emit(OneSourceLoading{false});
  const auto first = co_await tracked(_reader->partialMeasurementByFrameTime(_file, microseconds{0}, kFirstRead));
  if (closed()) co_return;
  // Without the first stretch there is nothing to draw, so this is the one read result that ends
  // the opening. The error state is followed at once by the initial state, so a listener has to
  // react to the error when it is emitted and not look for it later.
  if (first.isFailure()) {
    const auto failure = first.failure().value_or(MeasurementIoMagicianFailure::unknownFailure);
    _loadController.fail(generation, ChartLoadText::of(ChartLoadMessage::readFailed));
    vizLog()->error("Failed to load more data: " + toString(failure));
    emit(OneSourceError{failure});
    emit(OneSourceInitial{});
    co_return;
  }
  const auto& measurement = first.value();
  const auto length = co_await tracked(_reader->measurementLengthInformation(_file));
  if (closed()) co_return;
  const auto& main = measurement.mainHeader();
  // If the length cannot be read, the header's clock times stand in: a start of 1000 and an end of
  // 61000 give 60000 ms, stored as 60000000 us.
  const microseconds measurementLength =
      length.isSuccess() ? length.value().duration
                         : microseconds{milliseconds{main.endTimeMsSinceEpoch - main.startTimeMsSinceEpoch}};
  // A failed result here costs only the report, which is then left empty. An exception, such as a
  // cancelled notes read, ends the opening before anything is shown.
  const auto summary = co_await readSummary();
  if (closed()) co_return;

  // Without a memory source the policy is asked with no known amount of free memory.
  const auto memory = _dependencies.memory ? _dependencies.memory->availableBytes() : std::nullopt;
  const LoadDataStrategyPolicy policy;
  _decision = policy.decide(memory, main.sensorsCount, measurementLength, measurement.sampleRate());
  // sizeof counts the terminating zero, so one is subtracted to cut exactly the prefix:
  // "LoadDataStrategy.chunked" is logged as "chunked". The text must start with that prefix, as
  // substr throws when the offset lies past the end.
  traceLoadChart("[LoadChart] strategy=" + toString(_decision->strategy).substr(sizeof("LoadDataStrategy.") - 1) +
                 " framesPerDevice=" + std::to_string(_decision->framesPerDevice) +
                 " devices=" + std::to_string(_decision->devices) +
                 " estimatedPeakBytes=" + std::to_string(_decision->estimatedPeakBytes) +
                 " budgetBytes=" + std::to_string(policy.configuredBudgetBytes));

  // No await follows before the loaded state is emitted, so an opening that ends early leaves
  // these containers untouched. All three are filled from one build and share its device keys;
  // pointsOf depends on that.
  auto build = fastLineSeriesFromMeasurement(measurement, unit, visibleSeries);
  _series.insert(_series.end(), build.series.begin(), build.series.end());
  _seriesData.insert(_seriesData.end(), build.seriesData.begin(), build.seriesData.end());
  _devicePoints.insert(_devicePoints.end(), build.devicePoints.begin(), build.devicePoints.end());

  OneSourceLoaded loaded;
  loaded.measurementLength = measurementLength;
  loaded.sampleRate = measurement.sampleRate();
  loaded.sensorsCount = main.sensorsCount;
  loaded.comment = main.comment;
  loaded.report = summary.isSuccess() ? summary.value() : emptyReport();
  loaded.canShowPressure = canShowPressure(measurement);
  emit(loaded);

  // Started after the loaded state is out, so the chart need not wait for the whole file. Nobody
  // awaits the detached task, which is why startBackgroundPreparation handles the failures itself.
  if (_decision->strategy == LoadDataStrategy::preparedFullData) runDetached(startBackgroundPreparation());
}

// Returns the stored report, or makes one when the file has none. Only noMeasurementReport leads
// to the slow scan for notes; another failure goes back to the caller unchanged. The scan's result
// is appended to the file, and if that write fails, a report with just the notes and comment is
// returned as a success.
QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexMeasurementReport>> OneSourceCubit::readSummary() {
  auto self = shared_from_this();
  auto report = co_await tracked(_reader->getMeasurementReport(_file));
  if (closed()) co_return report;
  if (!(report.isFailure() && report.failure() == MeasurementIoMagicianFailure::noMeasurementReport)) co_return report;

  emit(OneSourceLoading{true});
  _notesTask = ChartReadTask::create(_dependencies.storage);
  std::weak_ptr<OneSourceCubit> weak = self;
  // Unlike the opening's own cancel, this one also stops the worker, since scanning the notes can
  // be interrupted midway.
  const int generation = _loadController.begin(
      ChartLoadText::of(ChartLoadMessage::readingNotes),
      [weak] {
        const auto cubit = weak.lock();
        if (!cubit) return;
        cubit->_closing = true;
        if (cubit->_notesTask) cubit->_notesTask->cancel();
      },
      false, true);
  try {
    const auto notes = co_await tracked(_notesTask->run<NotesAndComment, NotesArguments>(
        readNotesWorker, NotesArguments{_file, _dependencies.readers},
        [this, generation](std::optional<double> fraction, const ChartLoadText& text) {
          _loadController.report(generation, fraction, text);
        }));
    // Checked before the append, so a page closed during the scan does not start writing to the
    // user's file.
    if (closed()) {
      _notesTask.reset();
      _loadController.finish(generation);
      co_return report;
    }
    auto appended = co_await tracked(_reader->appendMetadataToFile(_file, notes.first, notes.second));
    _notesTask.reset();
    _loadController.finish(generation);
    if (appended.isFailure() && !closed()) {
      // A file that cannot be written (read-only) still shows the notes it holds.
      vizLog()->warning("The summary could not be stored; it is kept for this chart only: " +
                        toString(appended.failure().value_or(MeasurementIoMagicianFailure::unknownFailure)));
      OmbrilexMeasurementReport inMemory;
      inMemory.notes = notes.first;
      inMemory.comment = notes.second;
      co_return Success(std::move(inMemory));
    }
    // A cancel finishes the status without an error, while the branch below marks it as failed.
    // Both drop the task and rethrow, so the opening ends in either case.
    co_return appended;
  } catch (const ChartLoadCancelled&) {
    _notesTask.reset();
    _loadController.finish(generation);
    throw;
  } catch (...) {
    _notesTask.reset();
    _loadController.fail(generation, std::current_exception());
    throw;
  }
}

// --- background preparation --------------------------------------------------------------------

QCoro::Task<std::shared_ptr<const PreparedLoadData>> OneSourceCubit::ensurePreparedLoadData() {
  auto self = shared_from_this();
  // A copy: handed the member itself, the task's result would be moved out of it.
  if (_prepared) co_return std::shared_ptr<const PreparedLoadData>(_prepared);
  // The work is started at most once and later callers wait for the same outcome. _preparation is
  // not cleared after a failure, so a failed preparation is not repeated.
  if (!_preparation) {
    // The cubit is a parameter, not a capture. A coroutine copies its parameters into its frame,
    // but captures stay in the lambda object, which is destroyed when this block ends, while the
    // work may still be suspended.
    const auto work = [](std::shared_ptr<OneSourceCubit> cubit) -> QCoro::Task<std::shared_ptr<const PreparedLoadData>> {
      const auto started = std::chrono::steady_clock::now();
      traceLoadChart("[LoadChart] OneSourceCubit._ensurePreparedLoadData -> prepareLoadDataInBackground start file=" +
                     cubit->_file.string());
      cubit->_preparationTask = ChartReadTask::create(cubit->_dependencies.storage);
      // The cancel callback takes its own copy, as the member is reset once the work ends and the
      // callback may still be held.
      auto task = cubit->_preparationTask;
      const int generation = cubit->_backgroundLoadController.begin(
          ChartLoadText::of(ChartLoadMessage::preparingLoad), [task] { task->cancel(); }, true, false);
      std::shared_ptr<const PreparedLoadData> prepared;
      std::exception_ptr error;
      // The failure is kept until the task is dropped and the progress is finished, so no path
      // leaves the background load showing.
      try {
        prepared = co_await cubit->tracked(prepareLoadDataInBackground(
            cubit->_file, task,
            [cubit, generation](std::optional<double> fraction, const ChartLoadText& text) {
              cubit->_backgroundLoadController.report(generation, fraction, text);
            },
            cubit->_dependencies.readers));
      } catch (...) {
        error = std::current_exception();
      }
      cubit->_preparationTask.reset();
      cubit->_backgroundLoadController.finish(generation);
      if (error) std::rethrow_exception(error);
      // A cubit that closed meanwhile does not take the table; those already waiting still receive
      // it.
      if (!cubit->closed()) {
        cubit->_prepared = prepared;
        std::ostringstream frames;
        frames << "{";
        bool first = true;
        for (const auto& [name, device] : prepared->deviceData) {
          frames << (first ? "" : ", ") << name << ": " << device->frameCount();
          first = false;
        }
        frames << "}";
        const auto elapsed =
            std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started).count();
        traceLoadChart("[LoadChart] prepareLoadDataInBackground -> PreparedLoadData done elapsedMs=" +
                       std::to_string(elapsed) + " frames=" + frames.str());
      }
      co_return prepared;
    };
    _preparation = SharedOutcome<std::shared_ptr<const PreparedLoadData>>::start(work(self));
  }
  co_return co_await _preparation->wait();
}

// Ends the failures of the detached run here. A cancel is silent and other errors are logged;
// callers that wait through ensurePreparedLoadData still get the exception themselves.
QCoro::Task<> OneSourceCubit::startBackgroundPreparation() {
  auto self = shared_from_this();
  try {
    co_await ensurePreparedLoadData();
  } catch (const ChartLoadCancelled&) {
  } catch (const std::exception& e) {
    vizLog()->warning("Background LOAD preparation failed; viewport reads remain available", {.error = e.what()});
  }
}

// --- unit change -------------------------------------------------------------------------------

QCoro::Task<> OneSourceCubit::changeDisplayUnitFormat(DisplayUnitFormat unit) {
  auto self = shared_from_this();
  if (closed() || !std::holds_alternative<OneSourceLoaded>(state())) co_return;
  _unit = unit;
  // Once the viewport has a window, the same window and cursor are requested again in the new
  // unit, so the data comes through the normal loadViewport path.
  if (_viewport->state().isConfigured) {
    const auto& viewport = _viewport->state();
    try {
      co_await _viewport->setWindow(unit, viewport.windowEnd, LoadViewportChangeSource::external, viewport.windowStart,
                                    LoadViewportController::kMoveCursorTarget, viewport.cursorTime);
    } catch (const std::exception& e) {
      vizLog()->error(std::string("Failed to change display unit format: ") + e.what());
    }
    co_return;
  }
  // Before that, the window is the last one asked of the prepared data, else the visible axis. The
  // axis is in milliseconds and loses its fraction: 12.7 becomes 12 ms, then 12000 us.
  const auto& loaded = std::get<OneSourceLoaded>(state());
  const auto start = _preparedViewportRequest ? _preparedViewportRequest->start
                                              : microseconds{static_cast<std::int64_t>(loaded.oldAxisVisibleMin) * 1000};
  const auto end = _preparedViewportRequest ? _preparedViewportRequest->end
                                            : microseconds{static_cast<std::int64_t>(loaded.oldAxisVisibleMax) * 1000};
  if (co_await applyFromPreparedWhenReady(unit, start, end)) co_return;
  co_await rangeReadInUnit(unit);
}

QCoro::Task<bool> OneSourceCubit::applyFromPreparedWhenReady(DisplayUnitFormat unit, microseconds start,
                                                             microseconds end) {
  auto self = shared_from_this();
  // No preparation was started, so the caller has to read the range from the file.
  if (!_preparation) co_return false;
  _preparedViewportRequest = LoadTimeRange{start, end};
  // Each request takes a new number, so only the latest is applied after the wait. If requests 1
  // and 2 both wait, request 1 wakes to find 2 and changes nothing. closeAndWait raises the number
  // too, which retires those still waiting.
  const int token = ++_preparedRequestToken;
  try {
    const auto prepared = co_await ensurePreparedLoadData();
    if (token == _preparedRequestToken && !closed() && std::holds_alternative<OneSourceLoaded>(state())) {
      applyPreparedRange(*prepared, unit, start, end);
    }
    // True means the prepared data was there, even if this request was overtaken; the caller then
    // makes no range read, as the newer request does the work.
    co_return true;
  } catch (const std::exception& e) {
    vizLog()->warning(std::string("Prepared LOAD data is unavailable, using range read: ") + e.what());
    co_return false;
  }
}

QCoro::Task<> OneSourceCubit::rangeReadInUnit(DisplayUnitFormat unit) {
  // A copy, because the loading state emitted next replaces the one it came from. It is emitted
  // again at the end, and also after a failed read, so the chart returns to its former window.
  const auto loaded = std::get<OneSourceLoaded>(state());
  emit(OneSourceLoading{false});
  const auto read = co_await tracked(
      _reader->partialMeasurementByFrameTime(_file, loaded.rangeStart, loaded.rangeStart + loaded.maxRange + kOneMs));
  if (closed()) co_return;
  if (read.isFailure()) {
    vizLog()->error("Failed to change display unit format: " +
                    toString(read.failure().value_or(MeasurementIoMagicianFailure::unknownFailure)));
    emit(loaded);
    co_return;
  }
  const auto& measurement = read.value();
  // The sample rate is held as the time between frames, so 10000 us gives an interval of 10 ms.
  const std::int64_t intervalMs = measurement.sampleRate().count() / 1000;
  for (const auto& [device, frames] : measurement.data()) {
    const auto entry = std::find_if(_seriesData.begin(), _seriesData.end(),
                                    [&](const auto& e) { return e.first == chartDeviceKey(device); });
    if (entry == _seriesData.end()) continue;
    auto& source = *entry->second;
    std::vector<ChartData> points;
    points.reserve(frames.size());
    for (const auto& frame : frames) points.push_back(frameToChartData(frame, intervalMs, device.areaSizes(), unit));
    if (points.empty()) {
      source.hideForEmptyRange();
      continue;
    }
    // The chart is told that all old indices go and all new ones come, so the old count must be
    // taken before the data is replaced. Three old and two new points give removed 0, 1, 2 and
    // added 0, 1.
    std::vector<int> removed(source.data().size());
    for (std::size_t i = 0; i < removed.size(); ++i) removed[i] = static_cast<int>(i);
    source.data() = std::move(points);
    pointsOf(entry->first).showSamples();
    std::vector<int> added(source.data().size());
    for (std::size_t i = 0; i < added.size(); ++i) added[i] = static_cast<int>(i);
    source.updateDataSource(added, removed);
    source.restoreAfterEmptyRange();
  }
  emit(loaded);
}

void OneSourceCubit::trackballPositionChanged(std::optional<double> xMs) {
  // No position, or one that is not finite, leaves the cursor where it was; llround has no usable
  // result for such a value. Others snap to whole milliseconds: 1234.6 becomes 1235000 us.
  if (!xMs || !std::isfinite(*xMs)) return;
  _viewport->updateCursorFromTrackball(microseconds{std::llround(*xMs) * 1000});
}

// --- window loading ----------------------------------------------------------------------------

LoadViewportSeriesSnapshot OneSourceCubit::unchangedSnapshot(microseconds dataStart, microseconds dataEnd) const {
  // Describes the series as they stand, with the current revision and no range details. Overtaken
  // requests return it as it is, and a finished one adds its ranges to it.
  LoadViewportSeriesSnapshot snapshot;
  snapshot.series = _series;
  snapshot.dataStart = dataStart;
  snapshot.dataEnd = dataEnd;
  snapshot.dataRevision = _revision;
  return snapshot;
}

// Uses the first and last point as the extent, which relies on the points being in time order.
// Hidden or empty series get no entry. Milliseconds are rounded to microseconds, so 12.345 becomes
// 12345.
std::map<std::string, LoadTimeRange> OneSourceCubit::seriesDataRanges() const {
  std::map<std::string, LoadTimeRange> ranges;
  for (const auto& [name, source] : _seriesData) {
    const auto& points = pointsOf(name);
    if (source->hidden() || points.empty()) continue;
    const auto toTime = [](double ms) { return microseconds{std::llround(ms * 1000.0)}; };
    ranges[name] = {toTime(points.x(0)), toTime(points.x(points.size() - 1))};
  }
  return ranges;
}

QCoro::Task<LoadViewportSeriesSnapshot> OneSourceCubit::loadViewport(LoadViewportRequest request) {
  auto self = shared_from_this();
  std::weak_ptr<OneSourceCubit> weak = self;
  const int loadId = _loadController.begin(
      ChartLoadText::of(ChartLoadMessage::loadingMeasurementRange),
      [weak] {
        if (const auto cubit = weak.lock()) cubit->cancelViewport();
      },
      false, !_hasShownData);
  _viewportLoadId = loadId;
  const auto finish = [this, loadId] {
    const auto status = _loadController.status();
    if (!status || !status->failed) _loadController.finish(loadId);
  };
  try {
    // An empty window counts as 1 ms, which keeps the division for the point target below from
    // dividing by zero.
    const auto windowDuration = request.windowDuration() > microseconds{0} ? request.windowDuration() : kOneMs;
    // Loads one window length more on each side, cut at the start and end of the measurement, and
    // scales the point target to match. A window of 10 to 20 s loads 0 to 30 s, so a target of
    // 1000 becomes 3000, limited by kMaxDataTarget.
    const auto dataStart = std::max(microseconds{0}, request.windowStart - windowDuration);
    const auto dataEnd = std::min(request.processEnd, request.windowEnd + windowDuration);
    const double span = static_cast<double>(std::max(microseconds{1}, dataEnd - dataStart).count());
    const int dataTarget = static_cast<int>(std::min<double>(
        kMaxDataTarget, std::ceil(span * request.targetPointCount / static_cast<double>(windowDuration.count()))));
    traceLoadChart("[LoadViewport][Series][request] generation=" + std::to_string(request.generation) +
                   " source=" + toString(request.source).substr(sizeof("LoadViewportChangeSource.") - 1) +
                   " window=" + spanText(request.windowStart, request.windowEnd) +
                   " data=" + spanText(dataStart, dataEnd) + " target=" + std::to_string(dataTarget) +
                   " strategy=" + strategyName(_decision));
    // The series are hidden next, so the remembered key must go first. Otherwise a repeat of the
    // same range would return early from applyPreparedRange and leave them hidden.
    _lastPreparedKey.reset();
    for (const auto& [name, source] : _seriesData) source->hideForFullRebuild();

    bool served = false;
    std::vector<LoadTimeRange> unreadable;
    std::map<std::string, std::vector<LoadTimeRange>> unreadableByDevice;
    // Tests _prepared itself and not the running preparation, so a window asked for meanwhile is
    // served by chunk reads and does not wait for the whole file.
    if (_decision && _decision->strategy == LoadDataStrategy::preparedFullData && _prepared) {
      try {
        const auto prepared = co_await ensurePreparedLoadData();
        // A newer request or a close came during the await. The series are left alone, as the
        // newer request fills them.
        if (request.generation != _viewport->state().requestGeneration || closed()) {
          finish();
          co_return unchangedSnapshot(dataStart, dataEnd);
        }
        applyPreparedRange(*prepared, request.unit, dataStart, dataEnd, dataTarget);
        served = true;
      } catch (const std::exception& e) {
        vizLog()->warning("[LoadViewport][Series][prepared-failed] generation=" + std::to_string(request.generation) +
                          " data=" + spanText(dataStart, dataEnd) + " error=" + e.what() +
                          ". Falling back to bounded chunk reads.");
      }
    }
    if (!served) {
      auto chunked = co_await readChunks(request.unit, dataStart, dataEnd, request.generation, dataTarget);
      if (request.generation != _viewport->state().requestGeneration || closed()) {
        finish();
        co_return unchangedSnapshot(dataStart, dataEnd);
      }
      // The points are in place before the revision is published, so a listener that redraws on it
      // finds the new data.
      replaceSeriesData(chunked.points);
      publishRevision("chunked viewport series", dataStart, dataEnd);
      unreadable = std::move(chunked.unreadable);
      unreadableByDevice = std::move(chunked.unreadableByDevice);
    }
    // The state records the window that was asked for, not the wider range that was loaded around
    // it.
    if (const auto* loaded = std::get_if<OneSourceLoaded>(&state())) {
      auto next = *loaded;
      next.rangeStart = request.windowStart;
      next.maxRange = windowDuration;
      next.oldAxisVisibleMin = static_cast<double>(wholeMillis(request.windowStart));
      next.oldAxisVisibleMax = static_cast<double>(wholeMillis(request.windowEnd));
      emit(next);
    }
    _hasShownData = true;
    auto snapshot = unchangedSnapshot(dataStart, dataEnd);
    snapshot.unreadableRanges = std::move(unreadable);
    snapshot.seriesDataRanges = seriesDataRanges();
    snapshot.seriesUnreadableRanges = std::move(unreadableByDevice);
    finish();
    co_return snapshot;
  } catch (const ChartLoadCancelled&) {
    finish();
    throw;
  } catch (...) {
    _loadController.fail(loadId, std::current_exception());
    throw;
  }
}

// Reads the range piece by piece and gathers thinned points per device. A chunk that cannot be
// read is recorded as unreadable and the loop goes on, so one bad stretch leaves a hole and does
// not fail the window. If the request is overtaken, the loop stops with partial data, which
// loadViewport discards after its own generation check.
QCoro::Task<OneSourceCubit::ChunkedViewportData> OneSourceCubit::readChunks(DisplayUnitFormat unit,
                                                                            microseconds dataStart,
                                                                            microseconds dataEnd, int generation,
                                                                            int dataTarget) {
  auto self = shared_from_this();
  // Used when the loaded state gives no positive sample period. It must stay above zero, or the
  // chunks would have no length and the loop would not advance.
  microseconds period{10'000};
  if (const auto* loaded = std::get_if<OneSourceLoaded>(&state()); loaded && loaded->sampleRate > microseconds{0}) {
    period = loaded->sampleRate;
  }
  const auto chunkSpan = period * kChunkFrames;
  const double span = static_cast<double>(std::max(microseconds{1}, dataEnd - dataStart).count());
  ChunkedViewportData result;
  std::map<std::string, int> lastChunkWithPoints;
  int chunkIndex = 0;
  for (auto chunkStart = dataStart; chunkStart < dataEnd; ++chunkIndex) {
    if (generation != _viewport->state().requestGeneration || closed()) break;
    if (_viewportLoadId) {
      _loadController.report(*_viewportLoadId, static_cast<double>((chunkStart - dataStart).count()) / span,
                             ChartLoadText::of(ChartLoadMessage::loadingMeasurementRange));
    }
    const auto chunkEnd = std::min(dataEnd, chunkStart + chunkSpan);
    const LoadTimeRange range{chunkStart, chunkEnd};
    std::optional<Result<MeasurementIoMagicianFailure, OmbrilexMeasurement>> read;
    std::string failureText;
    try {
      // The read goes one millisecond past the chunk, and normalisePoints below accepts the same
      // extra millisecond, so the two limits have to change together.
      read.emplace(co_await tracked(_reader->partialMeasurementByFrameTime(_file, chunkStart, chunkEnd + kOneMs)));
    } catch (const std::exception& e) {
      failureText = e.what();
      vizLog()->warning("[LoadViewport][Series][chunk-exception] generation=" + std::to_string(generation) +
                        " range=" + spanText(chunkStart, chunkEnd) + " error=" + failureText);
    }
    if (!read || read->isFailure()) {
      if (read) failureText = toString(read->failure().value_or(MeasurementIoMagicianFailure::unknownFailure));
      result.unreadable.push_back(range);
      vizLog()->warning("[LoadViewport][Series][chunk-failed] generation=" + std::to_string(generation) +
                        " range=" + toString(range) + " failure=" + failureText +
                        ". The requested time window remains active and this range is empty.");
    } else {
      const auto& measurement = read->value();
      const std::int64_t intervalMs = measurement.sampleRate().count() / 1000;
      // Each chunk gets its share of the point target by length: with 3000 points for 30 s, a
      // chunk of 10 s gets 1000. The minimum of 2 is what thinEvenly needs in order to thin at
      // all.
      const int chunkTarget = std::max(
          2, static_cast<int>(std::ceil(dataTarget * static_cast<double>((chunkEnd - chunkStart).count()) / span)));
      for (const auto& [device, frames] : measurement.data()) {
        try {
          std::vector<ChartData> raw;
          raw.reserve(frames.size());
          for (const auto& frame : frames) raw.push_back(frameToChartData(frame, intervalMs, device.areaSizes(), unit));
          const auto rawCount = raw.size();
          auto points = normalisePoints(std::move(raw), static_cast<double>(chunkStart.count()) / 1000.0,
                                        static_cast<double>((chunkEnd + kOneMs).count()) / 1000.0);
          if (points.size() != rawCount) {
            vizLog()->warning("[LoadViewport][Series][invalid-points-dropped] generation=" + std::to_string(generation) +
                              " device=" + device.name() + " range=" + spanText(chunkStart, chunkEnd) +
                              " raw=" + std::to_string(rawCount) + " valid=" + std::to_string(points.size()));
          }
          points = thinEvenly(std::move(points), chunkTarget);
          // Skipped before the chunk index is recorded, so a chunk without usable points counts as
          // missed for this device.
          if (points.empty()) continue;
          auto entry = std::find_if(result.points.begin(), result.points.end(),
                                    [&](const auto& e) { return e.first == chartDeviceKey(device); });
          if (entry == result.points.end()) {
            result.points.emplace_back(chartDeviceKey(device), std::vector<ChartData>{});
            entry = std::prev(result.points.end());
          }
          auto& list = entry->second;
          const auto last = lastChunkWithPoints.find(chartDeviceKey(device));
          // If the device missed at least one chunk, a point with only a time goes halfway into
          // the hole to mark it. Points ending at 9990 ms in chunk 0 and resuming at 20000 ms in
          // chunk 2 get one at 14995 ms. Neighbouring chunks differ by 1 and get none.
          if (!list.empty() && last != lastChunkWithPoints.end() && chunkIndex - last->second > 1 &&
              points.front().x > list.back().x) {
            list.push_back(ChartData{(list.back().x + points.front().x) / 2.0});
          }
          list.insert(list.end(), points.begin(), points.end());
          lastChunkWithPoints[chartDeviceKey(device)] = chunkIndex;
        } catch (const std::exception& e) {
          // Only this device loses the range; the others in the same chunk are still processed.
          result.unreadableByDevice[chartDeviceKey(device)].push_back(range);
          vizLog()->warning("[LoadViewport][Series][device-segment-failed] generation=" + std::to_string(generation) +
                            " device=" + device.name() + " range=" + toString(range) + " error=" + e.what());
        }
      }
    }
    chunkStart = chunkEnd;
  }
  co_return result;
}

// Goes through the known series, not the delivered points, so a device without new points is
// hidden and does not keep showing its old window. A device that has points but no series is
// ignored.
void OneSourceCubit::replaceSeriesData(const InsertionOrderedMap<std::string, std::vector<ChartData>>& points) {
  for (const auto& [name, source] : _seriesData) {
    const auto entry =
        std::find_if(points.begin(), points.end(), [&, &name = name](const auto& e) { return e.first == name; });
    if (entry == points.end() || entry->second.empty()) {
      source->hideForFullRebuild();
      continue;
    }
    source->data() = entry->second;
    pointsOf(name).showSamples();
    source->restoreForFullRebuild();
  }
}

// Throws when the name is unknown, as the callers use the reference without a check. Names must
// come from _seriesData or be known to be in it.
ForceDevicePoints& OneSourceCubit::pointsOf(const std::string& name) const {
  const auto entry = std::find_if(_devicePoints.begin(), _devicePoints.end(),
                                  [&](const auto& e) { return e.first == name; });
  // Both maps are filled together from one series build.
  if (entry == _devicePoints.end()) throw std::logic_error("no chart points for " + name);
  return *entry->second;
}

// Shows a range of the prepared table and returns false when the same range, unit and target are
// already applied. The unit is part of the key, so changing it for the same window still rebuilds
// the points. Series without a window, or with an empty one, are hidden.
bool OneSourceCubit::applyPreparedRange(const PreparedLoadData& prepared, DisplayUnitFormat unit, microseconds start,
                                        microseconds end, int target) {
  const auto key = std::to_string(start.count()) + ":" + std::to_string(end.count()) + ":" + std::to_string(target) +
                   ":" + std::string(nameOf(unit));
  if (_lastPreparedKey == key) return false;
  const auto started = std::chrono::steady_clock::now();
  auto windows = prepared.windowsForRange(unit, start, end, target);
  std::ostringstream counts;
  counts << "{";
  bool first = true;
  for (const auto& [name, window] : windows) {
    counts << (first ? "" : ", ") << name << ": " << window.size();
    first = false;
  }
  counts << "}";
  for (const auto& [name, source] : _seriesData) {
    const auto entry =
        std::find_if(windows.begin(), windows.end(), [&, &name = name](const auto& e) { return e.first == name; });
    if (entry == windows.end()) {
      source->hideForFullRebuild();
      continue;
    }
    if (entry->second.size() == 0) {
      source->hideForEmptyRange();
      continue;
    }
    // The window is drawn from the prepared table in place; the opening's samples are not needed.
    pointsOf(name).showPrepared(std::move(entry->second));
    source->data() = {};
    source->restoreForFullRebuild();
  }
  // Remembered only after all series were switched, so an exception on the way does not make the
  // next identical request look done.
  _lastPreparedKey = key;
  ++_revision;
  const auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started).count();
  traceLoadChart("[LoadChart] OneSourceCubit._applyPreparedRange -> PreparedLoadData.chartDataForRange revision=" +
                 std::to_string(_revision) + " elapsedMs=" + std::to_string(elapsed) + " start=" +
                 std::to_string(wholeMillis(start)) + " end=" + std::to_string(wholeMillis(end)) +
                 " target=" + std::to_string(target) + " points=" + counts.str());
  _revisions.add(_revision);
  return true;
}

void OneSourceCubit::publishRevision(const std::string& label, microseconds start, microseconds end) {
  ++_revision;
  traceLoadChart("[LoadChart] " + label + " -> chartDataRevision=" + std::to_string(_revision) +
                 " start=" + std::to_string(wholeMillis(start)) + " end=" + std::to_string(wholeMillis(end)));
  _revisions.add(_revision);
}

// loadViewport hides the series before it reads, so a cancel has to bring back those that still
// hold points. The new revision then tells listeners to draw them again, although the data itself
// may not have changed.
void OneSourceCubit::cancelViewport() {
  _viewport->cancelPendingLoad();
  for (const auto& [name, source] : _seriesData) {
    if (!pointsOf(name).empty()) source->restoreForFullRebuild();
  }
  publishRevision("Cancelled viewport read", _viewport->state().dataStart, _viewport->state().dataEnd);
}

// --- closing -----------------------------------------------------------------------------------

QCoro::Task<> OneSourceCubit::closeAndWait() {
  auto self = shared_from_this();
  if (isClosed()) co_return;
  // The cancels and disposals come before the wait, so it lasts only until the running work
  // notices them and no viewport load is left pending.
  _closing = true;
  if (_preparationTask) _preparationTask->cancel();
  if (_notesTask) _notesTask->cancel();
  _loadController.dispose();
  _backgroundLoadController.dispose();
  ++_preparedRequestToken;
  _viewport->dispose();
  std::exception_ptr error;
  try {
    co_await waitForTrackedOperations();
    // The preparation does more after its tracked read ends, so its outcome is awaited as well.
    // Its failure is ignored here, since the cancel above can be the cause.
    if (_preparation) {
      try {
        co_await _preparation->wait();
      } catch (...) {
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Reached even when the wait failed, so the table is released and the streams are closed in
  // every case; the stored error is passed on only after that.
  _prepared.reset();
  _revisions.close();
  close();
  if (error) std::rethrow_exception(error);
}

}  // namespace quantorium
