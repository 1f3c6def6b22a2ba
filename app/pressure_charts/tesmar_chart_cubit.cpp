/*
 * Drives the pressure chart of one measurement file: it reads a first window, emits the loaded
 * state, and then serves range reads, whole-measurement totals, mean and maximum pictures and an
 * optional full in-memory copy. Long reads run as worker tasks, and short ones in the process.
 * Results return to a coroutine that copies the current state, changes the copy and emits it.
 * Range requests share one drain loop, and a generation counter tells a running read that a newer
 * request, a cancel or close has overtaken it. The loaded state must exist before totals, ranges
 * or pictures can be shown.
 */
#include "pressure_charts/tesmar_chart_cubit.h"

#include <QThread>

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "foundation/exception_text.h"
#include "foundation/detached_task.h"
#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"
#include "pressure_charts/chart_worker_jobs.h"
#include "tesmar_files/measurement_file_turns.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {
namespace {

// Per device and frame: cells × 32 + 512 bytes.
constexpr std::int64_t kBytesPerCell = 32;
constexpr std::int64_t kBytesPerDeviceFrame = 512;

// The list is emptied before the first waiter is completed, so a waiter that resumes and registers
// again lands in a fresh list and does not disturb the loop.
void completeAll(std::vector<Completer<bool>>& waiters) {
  auto done = std::move(waiters);
  waiters.clear();
  for (auto& waiter : done) waiter.complete(true);
}

// Takes the completer by value: the coroutine frame then owns a copy, and the caller's local may
// go out of scope while the wait lasts.
QCoro::Task<> waitOn(Completer<bool> completer) { co_await completer.future(); }

std::string errorText(const std::exception_ptr& error) { return exceptionText(error); }

LogDetails detailsOf(const std::exception_ptr& error) {
  return LogDetails{errorText(error), StackTrace::current(1), std::nullopt};
}

// The results become immutable and shared here. Copying a chart state then copies pointers, not
// frames, and equal pointers show that two states hold the same window.
SharedTesmarResults shareResults(std::vector<TesmarResultsForFrame> results) {
  return std::make_shared<const std::vector<TesmarResultsForFrame>>(std::move(results));
}

// Each device's results are copied out of the chunk, not moved, because the callers go on using
// the chunk for totals or for joining the rest of the window.
TesmarDeviceResults deviceResultsOf(TesmarFrameChunkResult& chunk) {
  TesmarDeviceResults out;
  out.reserve(chunk.deviceResults.size());
  for (auto& [header, entry] : chunk.deviceResults) out.emplace_back(header.offlineInformation(), shareResults(entry.first));
  return out;
}

// The cell count fixes the size of the per-cell sums before the first frame is added. Without
// results the outcome is just the initial value for that many cells.
CumulativeResult cumulativeResultFrom(const std::vector<TesmarResultsForFrame>& results, std::int64_t cellCount) {
  auto cumulative = CumulativeResult::init(cellCount);
  for (const auto& r : results) cumulative.addFrameResult(r);
  return cumulative;
}

// The totals of a window that covers the whole measurement or whose devices all store theirs.
TesmarTotalResult totalsOfWindow(const TesmarFrameChunkResult& chunk) {
  // Stored totals win over computed ones, so a chunk that holds just the head of a window still
  // gives whole-measurement totals when they are stored. Otherwise the sums run over the chunk's
  // own results, which must then cover the whole measurement.
  TesmarTotalResult totals;
  for (const auto& [header, entry] : chunk.deviceResults) {
    const auto& stored = header.cumulativeResult();
    // The number of cells comes from the first raw frame of the device, so at least that one has
    // to stay in the chunk; without it the count is 0.
    const std::int64_t cellCount = entry.second.empty() ? 0 : static_cast<std::int64_t>(entry.second.front().rawData().size());
    totals.devicesTotalResults.emplace_back(
        header.offlineInformation(),
        DeviceTotalResult{entry.first, stored ? *stored : cumulativeResultFrom(entry.first, cellCount)});
  }
  return totals;
}

struct TotalsMaxima {
  double forceN = 0, areaCm2 = 0, pressurekPa = 0;
};

// The largest value over all devices, starting from 0, so no devices give zeros. Areas are stored
// in square millimetres and shown in square centimetres: 12500 becomes 125.
TotalsMaxima maximaOf(const TesmarTotalResult& totals) {
  TotalsMaxima maxima;
  for (const auto& [device, total] : totals.devicesTotalResults) {
    maxima.forceN = std::max(maxima.forceN, total.cumulativeResult.maximumForceN());
    maxima.areaCm2 = std::max(maxima.areaCm2, total.cumulativeResult.maximumAreaSqMm() / 100.0);
    maxima.pressurekPa = std::max(maxima.pressurekPa, total.cumulativeResult.maximumPressurekPa());
  }
  return maxima;
}

// A picture as a frame: no raw values, the epoch as its time, the marker as its number.
std::vector<AdjustedTesmarFrame> pictureFrame(std::vector<double> values, std::int64_t marker) {
  return {AdjustedTesmarFrame(TesmarFrame(DateTime::local(0), TesmarFrame::RawValues{}, marker), std::move(values))};
}

}  // namespace

// Loading starts here and not in the constructor, because initialLoadFile calls shared_from_this,
// which needs a shared_ptr that already owns the object.
std::shared_ptr<TesmarChartCubit> TesmarChartCubit::initialize(TesmarChartOptions options) {
  auto cubit = std::shared_ptr<TesmarChartCubit>(new TesmarChartCubit(std::move(options)));
  runDetached(cubit->initialLoadFile());
  return cubit;
}

// The base class is initialised before the members, so it can still read the options parameter.
// After the move into _options the remaining initialisers read the member, which must therefore be
// declared ahead of them.
TesmarChartCubit::TesmarChartCubit(TesmarChartOptions options)
    : Cubit(TesmarChartLoading{TesmarChartSharedState{options.file.string(), options.fractionDigitsPressure,
                                                      options.fractionDigitsArea, options.fractionDigitsForce,
                                                      options.smoothedPressureColors}}),
      _options(std::move(options)),
      _magician(_options.tesmarIoMagician ? _options.tesmarIoMagician : TesmarIoMagician::create()),
      _turns(_options.turns ? _options.turns : MeasurementFileTurns::create()),
      _memoryProbe(_options.memoryProbe ? _options.memoryProbe : systemMemoryProbe()),
      _openingReader(TesmarIoMagician::create(0)) {}

TesmarChartCubit::~TesmarChartCubit() { close(); }

// Returns when the opening has ended, whether it succeeded, failed or was cancelled; the caller
// has to look at the state to learn which. A call after the end returns at once.
QCoro::Task<> TesmarChartCubit::opened() {
  if (_openingDone) co_return;
  Completer<bool> waiter;
  _openingWaiters.push_back(waiter);
  co_await waitOn(waiter);
}

// ---------------------------------------------------------------------------------------------
// Opening

QCoro::Task<> TesmarChartCubit::initialLoadFile() {
  // The coroutine runs detached, so this reference is what keeps the cubit alive across its
  // suspensions. The other long-running coroutines here do the same.
  auto self = shared_from_this();
  bool opened = false;
  try {
    co_await loadFirstWindow();
    opened = loaded() != nullptr;
  } catch (...) {
    const auto error = std::current_exception();
    if (!isChartLoadCancelled(error) && !isClosed()) {
      // The view must not wait for ever: it shows why it cannot open.
      vizLog()->error("initial load file failed with " + toString(state()) + " and " + errorText(error),
                      detailsOf(error));
      // The first read's own failure text when it has one, which names the range.
      const auto& shown = _navigationLoadController.status();
      emit(TesmarChartError{sharedStateOf(state()), TesmarChartErrors::cannotOpenFile,
                            shown && shown->failed ? shown->text : ChartLoadText::from(error)});
    }
  }
  _openingReader = nullptr;  // its structure of the file is not needed again
  // Set before the waiters are completed, so that one calling opened() again on resuming returns
  // directly and does not queue for a completion that has already happened.
  _openingDone = true;
  completeAll(_openingWaiters);
  // Preparation continues from the window just loaded, so it starts after a successful opening and
  // just when a memory budget was given.
  if (opened && !isClosed() && _options.preparationMemoryBudgetBytes) runDetached(prepareFullData());
}

QCoro::Task<> TesmarChartCubit::loadFirstWindow() {
  auto self = shared_from_this();
  // Claimed before the summary is read: whoever needs the results waits for this write from the
  // moment the chart opens. The claim ends with the write, or wherever the chart gives up.
  auto claim = _magician->cumulativeResultsClaims()->claim(_options.file);
  auto info = co_await _openingReader->rawInfo(_options.file);
  if (info.isFailure()) {
    throw std::runtime_error("Could not read the measurement " + _options.file.string() + ": " + info.toString());
  }
  // The cubit may be closed during any suspension, so the check is repeated after the awaited
  // steps before state is touched.
  if (isClosed()) co_return;
  _rawInformation = info.value();
  const auto& raw = *_rawInformation;
  // Devices of different rates play along one time line at the fastest one's period.
  _timeline = chartTimelineOf(raw);
  const std::int64_t frameCount = _timeline.frames;
  const auto interval = _timeline.period;
  // The window is the default size, the whole measurement, or as many periods as fit the display
  // duration. A duration shorter than one period divides to 0 and is raised to 1 frame; the outer
  // minimum still gives 0 for a measurement without frames.
  std::int64_t window = std::min(frameCount, kDefaultFirstWindowFrames);
  if (_options.showAllOnOpen) {
    window = frameCount;
  } else if (_options.maxDisplayDuration && interval.count() > 0) {
    window = std::min(frameCount, std::max<std::int64_t>(1, _options.maxDisplayDuration->count() / interval.count()));
  }
  const bool allStored = std::all_of(raw.deviceToLastFrameNumber.begin(), raw.deviceToLastFrameNumber.end(),
                                     [](const auto& e) { return e.first.cumulativeResult().has_value(); });
  // With totals stored for every device there is nothing to write, so those waiting for the claim
  // need not wait for the window read.
  if (allStored) claim.reset();
  // A window that goes to a worker is first shown from its head, read here without a frame cache.
  const bool fromHead = window > kInProcessReadFrames && !_preparedFullData;
  auto chunk = co_await readFrames(0, window, fromHead ? std::optional<std::int64_t>(kFirstPictureFrames) : std::nullopt);
  if (isClosed()) co_return;

  TesmarChartLoaded first;
  first.sharedState = sharedStateOf(state());
  first.metadataReport = raw.metadata;
  first.minimumMeasurementLengthInFrames = frameCount;
  first.numberOfFramesToBeShown = window;
  first.maxFrameNumberInChunk = window;
  first.sampleRate = interval;
  // These per-device values let the state relate a slower device's frames to the common time line:
  // how many line frames one of its frames spans, and where its recording ends on the line.
  for (const auto& [header, last] : raw.deviceToLastFrameNumber) {
    first.lineFramesPerDeviceFrame.emplace_back(header.offlineInformation(), _timeline.lineFramesPerFrame(header.samplePeriod()));
    first.deviceLineEnds.emplace_back(header.offlineInformation(), _timeline.endOf(header.samplePeriod(), last));
  }
  first.tesmarDeviceToResults = deviceResultsOf(chunk);

  // Without stored totals, a partial window cannot supply them and a long measurement is too much
  // work to do here, so a worker computes them. What remains for the direct path is stored totals,
  // or a whole measurement short enough to have been read in process.
  const bool inBackground = !allStored && (window < frameCount || frameCount > kInProcessReadFrames);
  if (inBackground) {
    first.maxYforceN = chunk.processedResults.maxForceN;
    first.maxYareaCm2 = chunk.processedResults.maxAreaCm2;
    first.maxYpressurekPa = chunk.processedResults.maxPressurekPa;
    first.calculationProgress = CalculationProgress::inProgress;
    first.progressLevel = 0;
    emit(std::move(first));
    // The rest of the window is awaited before the statistics start, so the user's frames come
    // first and these two workers do not compete for the file.
    if (fromHead) co_await completeFirstWindow(window, std::move(chunk), allStored);
    // The claim moves into the calculation, which holds it until the totals are in the file. If
    // the cubit is closed, the claim ends with this coroutine instead.
    if (!isClosed()) runDetached(cumulativeResultCalculation(allStored, std::move(claim)));
    co_return;
  }
  auto totals = totalsOfWindow(chunk);
  // The totals are written before the claim is released, so whoever waited for the claim finds
  // them in the file once the write has succeeded.
  if (!allStored) {
    co_await updateFileWithCalculationResult(_options.file, _magician, _turns, totals);
    claim.reset();
    if (isClosed()) co_return;
  }
  const auto maxima = maximaOf(totals);
  first.maxYforceN = maxima.forceN;
  first.maxYareaCm2 = maxima.areaCm2;
  first.maxYpressurekPa = maxima.pressurekPa;
  first.calculationProgress = CalculationProgress::completed;
  first.progressLevel = 100;
  first.totalResult = std::move(totals);
  emit(std::move(first));
  if (fromHead) co_await completeFirstWindow(window, std::move(chunk), allStored);
}

// Replaces the head shown at opening with the full window. The head stays on screen while the
// worker reads, and also when that read fails or is cancelled. Before the read ends the user may
// have moved on, in which case the result is dropped.
QCoro::Task<> TesmarChartCubit::completeFirstWindow(std::int64_t window, TesmarFrameChunkResult head, bool allStored) {
  auto self = shared_from_this();
  const auto* now = loaded();
  if (!now || isClosed()) co_return;
  // Of the head's raw frames only each device's first is needed (its number of cells).
  for (auto& [header, entry] : head.deviceResults) {
    if (entry.second.size() > 1) entry.second.resize(1);
  }
  // The state a range read or a preparation replaces is no longer the head's.
  const auto shownHead = now->tesmarDeviceToResults;
  // Compares the shared result pointers, not the frames. The kept copy holds the head's arrays
  // alive, so no new array can take their address and pass for them. Emitting an unrelated change,
  // such as a picture option, copies the same pointers and leaves the answer true.
  const auto stillHead = [this, &shownHead] { return !isClosed() && loaded() && loaded()->tesmarDeviceToResults == shownHead; };
  // A filter runs over the whole window, so its head cannot be continued: the worker reads it all.
  const std::int64_t from = _options.pressureHysteresisFilter ? 0 : kFirstPictureFrames;
  auto task = ChartReadTask::create(_options.storage);
  _windowRestTask = task;
  const std::string range = rangeDescription(0, window);
  const int id = _navigationLoadController.begin(ChartLoadText::withRange(ChartLoadMessage::loadingRange, range),
                                                 [task] { task->cancel(); }, true);
  std::function<TesmarFrameChunkResult(const ReadFramesArguments&, ChartJobReporter&)> job = readTesmarFramesWorker;
  std::optional<TesmarFrameChunkResult> rest;
  try {
    rest = co_await task->run(job, ReadFramesArguments{_options.file.string(), from, window, _options.pressureHysteresisFilter, _timeline},
                              [this, id, range](std::optional<double> fraction, const ChartLoadText&) {
                                _navigationLoadController.report(id, fraction,
                                                                 ChartLoadText::withRange(ChartLoadMessage::loadingRange, range));
                              });
  } catch (...) {
    const auto error = std::current_exception();
    // A failure is shown just while the head is still on screen. After a cancel, a close or a move
    // to another range the status simply ends, since the message would concern a window no longer
    // shown.
    if (!isChartLoadCancelled(error) && stillHead()) {
      vizLog()->warning("TESMAR first window read failed; its first frames stay shown", detailsOf(error));
      _navigationLoadController.fail(id, ChartLoadText::unableToLoad(range, ChartLoadText::from(error)));
    } else {
      _navigationLoadController.finish(id);
    }
  }
  // The member is cleared just when it still names this task, so that a later task stored there
  // would keep its cancel handle.
  if (_windowRestTask == task) _windowRestTask = nullptr;
  if (!rest) co_return;
  _navigationLoadController.finish(id);
  if (!stillHead()) co_return;
  auto& maxima = head.processedResults;
  maxima.maxForceN = std::max(maxima.maxForceN, rest->processedResults.maxForceN);
  maxima.maxAreaCm2 = std::max(maxima.maxAreaCm2, rest->processedResults.maxAreaCm2);
  maxima.maxPressurekPa = std::max(maxima.maxPressurekPa, rest->processedResults.maxPressurekPa);
  for (auto& [header, entry] : rest->deviceResults) {
    auto into = joinedEntryOf(head.deviceResults, header);
    // A device the head does not know is skipped; the window keeps the set of devices it was
    // opened with.
    if (into == head.deviceResults.end()) continue;
    auto& results = into->second.first;
    // With the filter the worker started at frame 0 and its results already contain the head's
    // frames, so the head's are removed to avoid having them twice.
    if (from == 0) results.clear();
    appendResultsAfter(results, std::move(entry.first));
  }
  // Starts from the state as it is now, not as it was before the read, so totals, progress or
  // options that arrived meanwhile are kept.
  auto next = *loaded();
  next.tesmarDeviceToResults = deviceResultsOf(head);
  // Stored totals carry the window's per-frame results beside the sums, so they are rebuilt to
  // hold the full window. Otherwise the axis maxima grow to fit the new frames, and do not shrink
  // below what is already shown.
  if (allStored) {
    next.totalResult = totalsOfWindow(head);
  } else {
    next.maxYforceN = std::max(next.maxYforceN, maxima.maxForceN);
    next.maxYareaCm2 = std::max(next.maxYareaCm2, maxima.maxAreaCm2);
    next.maxYpressurekPa = std::max(next.maxYpressurekPa, maxima.maxPressurekPa);
  }
  emit(std::move(next));
}

// ---------------------------------------------------------------------------------------------
// Totals

QCoro::Task<TesmarTotalResult> TesmarChartCubit::cumulativeResultCalculation(bool allStored,
                                                                              CumulativeResultsClaims::Claim claim) {
  // Computes the totals of the whole measurement in a worker, shows them, then writes them to the
  // file. A cancel or failure returns an empty result, so the return value alone does not tell
  // success; the state's calculation progress does. In those cases the claim ends with the
  // coroutine.
  auto self = shared_from_this();
  auto task = ChartReadTask::create(_options.storage);
  _statisticsReadTask = task;
  const int id = _statisticsLoadController.begin(
      ChartLoadText::of(ChartLoadMessage::calculatingStatistics), [task] { task->cancel(); }, true);
  const auto clearTask = [this, &task] {
    if (_statisticsReadTask == task) _statisticsReadTask = nullptr;
  };
  // Used for a failure as well as a cancel: the state has to leave inProgress either way, and the
  // load controller carries the failure text.
  const auto markCancelled = [this] {
    if (const auto* now = loaded(); now && !isClosed()) {
      auto next = *now;
      next.calculationProgress = CalculationProgress::cancelled;
      emit(std::move(next));
    }
  };
  std::function<TesmarTotalResult(const TotalsArguments&, ChartJobReporter&)> job = calculateTesmarTotalsWorker;
  std::exception_ptr error;
  std::optional<TesmarTotalResult> result;
  try {
    result = co_await task->run(job, TotalsArguments{_options.file.string(), _options.pressureHysteresisFilter},
                                [this, id](std::optional<double> fraction, const ChartLoadText& text) {
                                  _statisticsLoadController.report(id, fraction, text);
                                  // The controller reports a fraction while the state holds a
                                  // percentage, so 0.25 becomes 25. A report without a fraction
                                  // sets the level to 0.
                                  totalProgressChanged(fraction.value_or(0) * 100.0);
                                });
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    if (isChartLoadCancelled(error)) {
      markCancelled();
      clearTask();
      _statisticsLoadController.finish(id);
      co_return TesmarTotalResult{};
    }
    _statisticsLoadController.fail(id, error);
    markCancelled();
    vizLog()->warning("TESMAR statistics failed", detailsOf(error));
    clearTask();
    co_return TesmarTotalResult{};
  }
  clearTask();
  _statisticsLoadController.finish(id);
  // A cubit closed during the calculation neither shows nor stores the totals; the claim is given
  // up as the coroutine ends.
  if (isClosed()) co_return *result;
  if (const auto* now = loaded()) {
    auto next = *now;
    next.calculationProgress = CalculationProgress::completed;
    next.totalResult = *result;
    next.progressLevel = 100.0;
    emit(std::move(next));
  }
  // The view gets the totals before the file does, so a slow write does not hold up the display.
  // The claim outlasts the write, so others waiting for it do not look too early.
  if (!allStored) co_await updateFileWithCalculationResult(_options.file, _magician, _turns, *result);
  claim.reset();
  co_return *result;
}

void TesmarChartCubit::totalProgressChanged(double level) {
  const auto* now = loaded();
  // A report that arrives after the calculation was completed or cancelled is ignored, so it
  // cannot overwrite the final progress level.
  if (!now || now->calculationProgress != CalculationProgress::inProgress) return;
  auto next = *now;
  next.progressLevel = level;
  emit(std::move(next));
}

// ---------------------------------------------------------------------------------------------
// Range reads

std::string TesmarChartCubit::rangeDescription(std::int64_t first, std::int64_t end) const {
  // The range is half open, and the text names the times of its first and last frame. At a 10 ms
  // period, frames 0 up to 100 read as the times 0 and 990 ms. An empty range shows its start
  // twice. Before the file's summary is known the period is 0.
  std::chrono::microseconds interval{0};
  if (const auto* now = loaded()) interval = now->sampleRate;
  else if (_rawInformation) interval = _timeline.period;
  return formatDuration(interval * first) + " \u2013 " + formatDuration(interval * std::max(first, end - 1));
}

// Takes two inclusive frame numbers in either order and returns when the drain loop has no more to
// read, which may be after a later caller's range was loaded in place of this one. It does not
// report whether the read succeeded.
QCoro::Task<> TesmarChartCubit::loadFrameRange(std::int64_t a, std::int64_t b) {
  auto self = shared_from_this();
  const auto* now = loaded();
  if (isClosed() || !now || now->minimumMeasurementLengthInFrames <= 0) co_return;
  const std::int64_t last = now->minimumMeasurementLengthInFrames - 1;
  // Both ends are clamped to the measurement: with 100 frames, a request for 150 and 90 becomes 90
  // to 99.
  const Range request{std::clamp(std::min(a, b), std::int64_t{0}, last), std::clamp(std::max(a, b), std::int64_t{0}, last)};
  // A repeated request joins the work already under way. Equality with the active range counts
  // just when nothing is pending, because a pending range is about to replace the active one.
  if (request == _pendingRange || (!_pendingRange && request == _activeRange)) {
    if (_draining) co_await waitForDrain();
    co_return;
  }
  // Makes the running read stale before the new range is stored, so its result is dropped even if
  // it arrives before the cancel takes effect.
  ++_navigationGeneration;
  _pendingRange = request;
  if (!_draining) {
    _draining = true;
    // The wait is registered before the loop is started. The loop may finish before runDetached
    // returns, and a waiter added after that would miss its completion.
    auto drained = waitForDrain();
    runDetached(drainFrameRanges());
    co_await std::move(drained);
    co_return;
  }
  _navigationStatusId = _navigationLoadController.begin(
      ChartLoadText::withRange(ChartLoadMessage::waitingForRange, rangeDescription(request.first, request.second + 1)),
      [weak = weak_from_this()] {
        if (auto cubit = weak.lock()) cubit->cancelNavigation();
      });
  // Stops the read in progress so that the loop reaches the pending range sooner; the loop itself
  // goes on running.
  if (_navigationReadTask) _navigationReadTask->cancel();
  co_await waitForDrain();
}

// An ordinary function that returns a task, not a coroutine: the waiter is in the list as soon as
// the call returns.
QCoro::Task<> TesmarChartCubit::waitForDrain() {
  Completer<bool> waiter;
  _drainWaiters.push_back(waiter);
  return waitOn(waiter);
}

// The loop's state is reset before the waiters resume. A waiter that asks for another range right
// away then finds no drain running and starts a new one.
void TesmarChartCubit::endDrain() {
  _activeRange.reset();
  _draining = false;
  completeAll(_drainWaiters);
}

// Reads pending ranges one after another until none is left. The pending slot holds one range, so
// requests overwrite each other: if B and C arrive while A is being read, A is cancelled, B is
// replaced and C is read next.
QCoro::Task<> TesmarChartCubit::drainFrameRanges() {
  auto self = shared_from_this();
  while (!isClosed() && _pendingRange) {
    const Range request = *_pendingRange;
    _activeRange = request;
    _pendingRange.reset();
    // Taken together with the range, with no suspension in between, so a different value after the
    // read means that a newer request or a cancel came in.
    const std::int64_t generation = _navigationGeneration;
    try {
      auto chunk = co_await readFrames(request.first, request.second + 1);
      if (isClosed() || _navigationGeneration != generation) continue;
      if (const auto* now = loaded()) {
        auto next = *now;
        next.tesmarDeviceToResults = deviceResultsOf(chunk);
        next.minFrameNumberInChunk = request.first;
        next.maxFrameNumberInChunk = request.second;
        next.numberOfFramesToBeShown = request.second - request.first + 1;
        // The window's index counted in steps of its own length: frames 200 to 299 give a length
        // of 100 and chunk number 2.
        next.chunkNumber = request.first / next.numberOfFramesToBeShown;
        // Maxima are widened but not reduced, so the axes keep their scale when the user moves to
        // a quieter part of the measurement.
        next.maxYforceN = std::max(next.maxYforceN, chunk.processedResults.maxForceN);
        next.maxYareaCm2 = std::max(next.maxYareaCm2, chunk.processedResults.maxAreaCm2);
        next.maxYpressurekPa = std::max(next.maxYpressurekPa, chunk.processedResults.maxPressurekPa);
        emit(std::move(next));
      }
    } catch (...) {
      const auto error = std::current_exception();
      // readFrames has already put the failure on the navigation status, so it is just logged
      // here. The previous window stays shown and the loop turns to the next pending range.
      if (!isChartLoadCancelled(error) && _navigationGeneration == generation && !isClosed()) {
        vizLog()->warning("TESMAR range read failed", detailsOf(error));
      }
    }
  }
  endDrain();
}

// Wraps one read of a half-open range in a navigation status. Each way out ends or fails that
// status, and errors are thrown on to the caller, with an overtaken read reported as cancelled.
QCoro::Task<TesmarFrameChunkResult> TesmarChartCubit::readFrames(std::int64_t first, std::int64_t end,
                                                                 std::optional<std::int64_t> head) {
  auto self = shared_from_this();
  const std::int64_t generation = _navigationGeneration;
  const std::string range = rangeDescription(first, end);
  const int id = _navigationLoadController.begin(
      ChartLoadText::withRange(ChartLoadMessage::loadingRange, range),
      [weak = weak_from_this()] {
        if (auto cubit = weak.lock()) cubit->cancelNavigation();
      },
      false, loaded() == nullptr);
  _navigationStatusId = id;
  const auto stale = [this, generation] { return _navigationGeneration != generation || isClosed(); };
  std::exception_ptr error;
  std::optional<TesmarFrameChunkResult> result;
  try {
    if (stale()) throw ChartLoadCancelled();
    result = co_await readFrameData(
        first, end,
        [this, id, range](std::optional<double> fraction, const ChartLoadText&) {
          _navigationLoadController.report(id, fraction, ChartLoadText::withRange(ChartLoadMessage::loadingRange, range));
        },
        head);
    // A read that finished although it had been overtaken is treated as cancelled, so callers do
    // not mistake an old range for the current one.
    if (stale()) throw ChartLoadCancelled();
    // A chunk without devices also counts as having no frames, since the test holds for an empty
    // list. One device with results is enough to accept the chunk.
    const bool noFrames = std::all_of(result->deviceResults.begin(), result->deviceResults.end(),
                                      [](const auto& e) { return e.second.first.empty(); });
    if (noFrames) throw ChartLoadFailure(ChartLoadText::of(ChartLoadMessage::noFrames));
  } catch (...) {
    error = std::current_exception();
  }
  if (!error) {
    _navigationLoadController.finish(id);
    co_return std::move(*result);
  }
  // Just a failure of the current request is shown. A cancelled or overtaken read closes its
  // status quietly, because the user has already turned to something else.
  if (!isChartLoadCancelled(error) && !stale()) {
    _navigationLoadController.fail(id, ChartLoadText::unableToLoad(range, ChartLoadText::from(error)));
  } else {
    _navigationLoadController.finish(id);
  }
  std::rethrow_exception(error);
}

// Answers a range from the prepared copy without touching the file. The maxima are computed again
// for the cut, and the raw frames are left empty, so such a chunk cannot supply a cell count.
TesmarFrameChunkResult TesmarChartCubit::cutFromPrepared(std::int64_t first, std::int64_t end) const {
  TesmarFrameChunkResult out;
  auto& maxima = out.processedResults;
  for (const auto& [header, results] : *_preparedFullData) {
    std::size_t from = lowerBoundOfFrame(results, first);
    // The upper index is kept at or above the lower one, so the iterator range built from them
    // cannot run backwards.
    std::size_t to = std::max(from, lowerBoundOfFrame(results, end));
    // Example with 4 line frames per device frame and results at 0, 4, 8 and 12, for the range 6
    // up to 9: the search finds 8 first, the step back adds 4, which is still showing at 6, and
    // the extra frame at the end adds 12. The cut holds 4, 8 and 12.
    if (_timeline.lineFramesPerFrame(header.samplePeriod()) > 1) {
      // A slower device's frame shown at `first` began before it, and the one after the range
      // ends the last one's time, as a read of the range gives them.
      if (from > 0 && (from == results.size() || results[from].frameNumber() > first)) --from;
      to = std::min(results.size(), to + 1);
    }
    std::vector<TesmarResultsForFrame> window(results.begin() + static_cast<std::ptrdiff_t>(from),
                                              results.begin() + static_cast<std::ptrdiff_t>(to));
    for (const auto& r : window) {
      maxima.maxForceN = std::max(maxima.maxForceN, r.forceN());
      maxima.maxPressurekPa = std::max(maxima.maxPressurekPa, r.pressurekPa());
      maxima.maxAreaCm2 = std::max(maxima.maxAreaCm2, r.areaSqMm() / 100.0);
    }
    out.deviceResults.emplace_back(header, TesmarFrameChunkResult::DeviceResults{std::move(window), {}});
  }
  return out;
}

// Picks the cheapest source that can serve the range, in order: the prepared copy, a short read in
// process, the head through the opening reader, then a worker. The order matters, since a prepared
// range needs no new memory and so must be served before the memory check.
QCoro::Task<TesmarFrameChunkResult> TesmarChartCubit::readFrameData(std::int64_t first, std::int64_t end,
                                                                    ChartProgress progress, std::optional<std::int64_t> head) {
  auto self = shared_from_this();
  if (_preparedFullData) co_return cutFromPrepared(first, end);
  if (end - first <= kInProcessReadFrames) {
    co_return co_await readTimelineChunkResults(_magician, _options.file, _timeline, first, end,
                                                _options.pressureHysteresisFilter);
  }
  // The check covers the whole range even when just its head is wanted now, because the rest is to
  // follow. At 66560 bytes per frame, 10000 frames need 665600000 bytes.
  if (_rawInformation && !fitsAvailableMemory(frameBytes() * (end - first), _memoryProbe->availableBytes())) {
    throw ChartLoadFailure(ChartLoadText::of(ChartLoadMessage::notEnoughMemory));
  }
  if (head && *head < end - first) {
    // The opening reader decodes only these frames, and the devices' results are computed side by side.
    co_return co_await readTimelineChunkResults(_openingReader, _options.file, _timeline, first, first + *head,
                                             _options.pressureHysteresisFilter, QThread::idealThreadCount());
  }
  auto task = ChartReadTask::create(_options.storage);
  // Stored so that a newer request, a cancel or close can stop the worker while this coroutine is
  // suspended.
  _navigationReadTask = task;
  std::function<TesmarFrameChunkResult(const ReadFramesArguments&, ChartJobReporter&)> job = readTesmarFramesWorker;
  std::exception_ptr error;
  std::optional<TesmarFrameChunkResult> result;
  try {
    result = co_await task->run(job, ReadFramesArguments{_options.file.string(), first, end, _options.pressureHysteresisFilter, _timeline},
                                std::move(progress));
  } catch (...) {
    error = std::current_exception();
  }
  if (_navigationReadTask == task) _navigationReadTask = nullptr;
  if (error) std::rethrow_exception(error);
  co_return std::move(*result);
}

// Estimates the memory of one time-line frame over all devices, counting a slower device as if it
// had a frame at each step. Two devices of 1024 cells give 2 × (1024 × 32 + 512) = 66560 bytes. It
// is 0 before the file's summary is known.
std::int64_t TesmarChartCubit::frameBytes() const {
  if (!_rawInformation) return 0;
  std::int64_t bytes = 0;
  for (const auto& [header, last] : _rawInformation->deviceToLastFrameNumber) {
    const auto cells = static_cast<std::int64_t>(header.offlineInformation().configuration().sensorGeometry().allCells().size());
    bytes += cells * kBytesPerCell + kBytesPerDeviceFrame;
  }
  return bytes;
}

// Drops an outstanding request when the view has returned to frames that are already loaded.
// Otherwise the late result would replace a window that serves the view with one it has left. Note
// the argument order: the last frame comes first.
void TesmarChartCubit::retainLoadedFrameRange(std::int64_t last, std::int64_t first) {
  const auto requested = _pendingRange ? _pendingRange : _activeRange;
  const auto* now = loaded();
  if (!requested || !now || now->tesmarDeviceToResults.empty()) return;
  // The request also covers the wanted frames, so it may finish: its result will still fit the
  // view.
  if (requested->first <= first && requested->second >= last) return;
  for (const auto& [device, results] : now->tesmarDeviceToResults) {
    // A device whose frames ended holds the window up to its end: nothing more is there to read.
    if (now->endedBy(device, first)) continue;
    // One device without results, or with results that begin too late, is enough to keep the
    // request, since the loaded window then does not serve the view.
    if (!results || results->empty() || results->front().frameNumber() > first) return;
    const auto back = results->back().frameNumber();
    if (back < last && !now->endedBy(device, back + now->lineFramesPerFrameOf(device))) return;
  }
  // Ends the request much as cancelNavigation does, but without raising the cancelled count,
  // because the view has what it needs and nobody gave up a load.
  _pendingRange.reset();
  ++_navigationGeneration;
  if (_navigationReadTask) _navigationReadTask->cancel();
  if (_navigationStatusId) _navigationLoadController.finish(*_navigationStatusId);
}

// Clears the pending range as well as the running read, so the drain loop finds nothing more to
// do, ends, and releases those waiting for it. The loaded window stays as it is.
void TesmarChartCubit::cancelNavigation() {
  _pendingRange.reset();
  ++_navigationGeneration;
  if (_navigationReadTask) _navigationReadTask->cancel();
  if (!isClosed()) raiseCancelledNavigation();
}

void TesmarChartCubit::raiseCancelledNavigation() {
  // The running count is sent as the event's value, so two cancels in a row are told apart.
  ++_cancelledNavigationCount;
  _cancelledNavigationChanges.add(_cancelledNavigationCount);
}

// Stores the visible range as ordered, inclusive frame numbers within the measurement. Once it is
// set, updateOnReadMeasurement follows this range and no longer uses fixed pages.
void TesmarChartCubit::setNavigationViewport(std::int64_t a, std::int64_t b) {
  const auto* now = loaded();
  if (isClosed() || !now || now->minimumMeasurementLengthInFrames <= 0) return;
  const std::int64_t last = now->minimumMeasurementLengthInFrames - 1;
  _navigationViewport = Range{std::clamp(std::min(a, b), std::int64_t{0}, last), std::clamp(std::max(a, b), std::int64_t{0}, last)};
}

// Tells whether the loaded window can show this time-line frame for every device; one device
// lacking it makes the answer false, and so does a state without devices.
bool TesmarChartCubit::devicesHoldFrame(const TesmarChartLoaded& state, std::int64_t frame) const {
  if (state.tesmarDeviceToResults.empty()) return false;
  return std::all_of(state.tesmarDeviceToResults.begin(), state.tesmarDeviceToResults.end(), [&state, frame](const auto& e) {
    // A device whose frames ended before it has none to load.
    if (state.endedBy(e.first, frame)) return true;
    if (!e.second) return false;
    const auto& results = *e.second;
    // With 4 line frames per device frame and results at 0, 4 and 8, frame 6 is held because it
    // lies 2 after frame 4. Frame 12 is not: it lies 4 after frame 8, where the next device frame
    // is due.
    const std::size_t at = lowerBoundOfFrame(results, frame);
    if (at < results.size() && results[at].frameNumber() == frame) return true;
    // A slower device's frame is shown over the line frames until its next one.
    return at > 0 && frame - results[at - 1].frameNumber() < state.lineFramesPerFrameOf(e.first);
  });
}

// Makes sure the frame being played or selected is loaded, and reads a new window just when it is
// not. Without a viewport the measurement is split into fixed pages; with one, the window keeps
// the viewport's width.
QCoro::Task<> TesmarChartCubit::updateOnReadMeasurement(std::int64_t frame, std::int64_t windowSize) {
  auto self = shared_from_this();
  const auto* now = loaded();
  if (windowSize <= 0 || !now || now->minimumMeasurementLengthInFrames <= 0) co_return;
  const std::int64_t count = now->minimumMeasurementLengthInFrames;
  const std::int64_t f = std::clamp(frame, std::int64_t{0}, count - 1);
  if (!_navigationViewport) {
    if (devicesHoldFrame(*now, f)) {
      retainLoadedFrameRange(f, f);
      co_return;
    }
    // The first size asked for sets the page size. Later calls may use a smaller size but not a
    // larger one.
    if (!_windowSize) _windowSize = windowSize;
    const std::int64_t size = std::min(windowSize, *_windowSize);
    // Frame 250 with pages of 100 falls in page 2, which is 200 to 299; in a measurement of 260
    // frames that page ends at 259.
    const std::int64_t k = f / size;
    const std::int64_t start = size * k;
    const std::int64_t end = std::min(count - 1, size * k + size - 1);
    co_await loadFrameRange(end, start);
    co_return;
  }
  const auto [vs, ve] = *_navigationViewport;
  const std::int64_t width = ve - vs;
  // Moving left puts the frame at the window's right edge, and moving right puts it at the left
  // edge. For a viewport of 100 to 199, frame 250 asks for 250 to 349, while frame 80 gives a
  // start of -19, which is clamped to 0, so 0 to 99 is read.
  const std::int64_t s = f < vs ? f - width : (f > ve ? f : vs);
  // The start is also held back near the end so that the window keeps its width: with 300 frames
  // and a width of 99 the latest start is 200. The stored viewport itself is not moved.
  const std::int64_t start = std::clamp(s, std::int64_t{0}, std::max<std::int64_t>(0, count - 1 - width));
  const std::int64_t end = std::min(count - 1, start + width);
  // Testing the two ends is enough because a loaded window is one continuous run of frames.
  if (devicesHoldFrame(*now, start) && devicesHoldFrame(*now, end)) {
    retainLoadedFrameRange(end, start);
    co_return;
  }
  co_await loadFrameRange(end, start);
}

// ---------------------------------------------------------------------------------------------
// Pictures

void TesmarChartCubit::updateForcePictureOption(ForcePictureDisplayOptions option) {
  const auto* now = loaded();
  if (!now) {
    logWrongState(*vizLog(), "updateForcePictureOption", toString(state()));
    return;
  }
  auto next = *now;
  next.forcePictureOption = option;
  emit(std::move(next));
}

// Builds the maximum picture and three kinds of mean picture per device from the finished totals,
// so it does nothing but log until those exist. Pictures that are already there are kept, which
// makes repeated calls cheap.
void TesmarChartCubit::getMVPandMPP() {
  const auto* now = loaded();
  if (!now) {
    logWrongState(*vizLog(), "getMVPandMPP", toString(state()));
    return;
  }
  if (now->calculationProgress != CalculationProgress::completed) {
    vizLog()->warning("getMVPandMPP while calculation is in progress: " + now->toString());
    return;
  }
  if (!now->totalResult) {
    vizLog()->warning("getMVPandMPP called without totalResult: " + now->toString());
    return;
  }
  if (!now->meanValuePictureAll.empty() && !now->maximumPressurePicture.empty()) {
    vizLog()->trace("getMVPandMPP already calculated: " + now->toString());
    return;
  }
  auto next = *now;
  next.maximumPressurePicture.clear();
  next.meanValuePictureAll.clear();
  next.meanValuePictureLoadedFrames.clear();
  next.meanValuePictureLoadedCells.clear();
  for (const auto& [device, total] : now->totalResult->devicesTotalResults) {
    // Over the device's own frames: its sums are, and a device lost early or a slower one has fewer.
    std::int64_t length = now->minimumMeasurementLengthInFrames;
    if (_rawInformation) {
      for (const auto& [header, last] : _rawInformation->deviceToLastFrameNumber) {
        if (header.offlineInformation() != device) continue;
        // The last frame number is zero based, so 499 means 500 frames, and -1 or less means none.
        // The smaller of this and the count the device's rate allows becomes the divisor length
        // for the means.
        length = std::min(_timeline.deviceFrameCount(header.samplePeriod()), std::max<std::int64_t>(last, -1) + 1);
      }
    }
    const std::size_t cells = total.cumulativeResult.sumOfPressuresInCellskPa().size();
    // Computes one mean value per cell. The number of cells is that of the summed pressures, so
    // the picture matches the totals in size.
    const auto means = [&](MethodOfMVPCalulation method) {
      std::vector<double> values(cells);
      for (std::size_t c = 0; c < cells; ++c) {
        values[c] = total.getMVPValueForCell(device, method, static_cast<int>(c), length);
      }
      return values;
    };
    next.maximumPressurePicture.emplace_back(
        device, pictureFrame(total.cumulativeResult.maximumPressureInCellskPa(), kMaximumPressurePictureFrame));
    next.meanValuePictureAll.emplace_back(device, pictureFrame(means(MethodOfMVPCalulation::mvpOverAll), kMeanValuePictureAllFrame));
    next.meanValuePictureLoadedFrames.emplace_back(
        device, pictureFrame(means(MethodOfMVPCalulation::mvpOverLoadedFrames), kMeanValuePictureLoadedFramesFrame));
    next.meanValuePictureLoadedCells.emplace_back(
        device, pictureFrame(means(MethodOfMVPCalulation::mvpOverLoadedCells), kMeanValuePictureLoadedCellsFrame));
  }
  // Here the maxima are replaced, not widened: the totals span the whole measurement, so their
  // values take the place of those gathered from single windows.
  const auto maxima = maximaOf(*now->totalResult);
  next.maxYforceN = maxima.forceN;
  next.maxYareaCm2 = maxima.areaCm2;
  next.maxYpressurekPa = maxima.pressurekPa;
  emit(std::move(next));
}

// ---------------------------------------------------------------------------------------------
// Preparation

std::int64_t TesmarChartCubit::memoryBudget() const {
  // The probe is asked on each call, so the budget follows the memory that is free at that moment.
  return chartPreparationBudgetBytes(_options.preparationMemoryBudgetBytes, _memoryProbe->availableBytes());
}

// Runs the preparation at most once. A call during the run waits for it, and a call afterwards
// returns at once, also when the preparation gave up or failed; it is not tried again.
QCoro::Task<> TesmarChartCubit::prepareFullData() {
  auto self = shared_from_this();
  if (!_preparationStarted) {
    _preparationStarted = true;
    co_await prepare();
    _preparationDone = true;
    completeAll(_preparationWaiters);
    co_return;
  }
  if (_preparationDone) co_return;
  Completer<bool> waiter;
  _preparationWaiters.push_back(waiter);
  co_await waitOn(waiter);
}

QCoro::Task<> TesmarChartCubit::prepare() {
  auto self = shared_from_this();
  const auto* now = loaded();
  // Measurements shown with the pressure filter are not prepared, which is why the worker below is
  // given no filter.
  if (!_rawInformation || !now || !_options.preparationMemoryBudgetBytes || _options.pressureHysteresisFilter) co_return;
  const std::int64_t bytesPerFrame = frameBytes();
  const std::int64_t count = now->minimumMeasurementLengthInFrames;
  // The budget is divided by the frame count so that no large product can overflow. A budget of
  // 500000000 bytes over 10000 frames allows 50000 bytes each, so frames of 66560 bytes are not
  // prepared and range reads go on as before.
  if (bytesPerFrame <= 0 || bytesPerFrame > memoryBudget() / std::max<std::int64_t>(count, 1)) co_return;
  PreparedData seed;
  std::int64_t from = 0;
  // Loaded frames can be reused just when the window begins at frame 0. After a jump elsewhere the
  // seed starts empty and the worker reads from the beginning.
  const bool fromStart = now->minFrameNumberInChunk == 0;
  if (fromStart) {
    // Only the head of the first window is loaded when the read of its rest did not end.
    from = std::min(count, now->numberOfFramesToBeShown);
    for (const auto& [device, results] : now->tesmarDeviceToResults) {
      // The worker resumes after the device that reaches least far. If two devices end at frames
      // 599 and 596, reading starts at 597; a device without results sets it to 0.
      from = std::min<std::int64_t>(from, results && !results->empty() ? results->back().frameNumber() + 1 : 0);
    }
  }
  for (const auto& [header, last] : _rawInformation->deviceToLastFrameNumber) {
    std::vector<TesmarResultsForFrame> results;
    if (fromStart) {
      // Each device is cut back to the common starting frame, so frames beyond it, which the
      // worker delivers again, are not kept twice.
      if (const auto* loadedResults = now->resultsOf(header.offlineInformation())) {
        results.assign(loadedResults->begin(), loadedResults->begin() +
                                                   static_cast<std::ptrdiff_t>(lowerBoundOfFrame(*loadedResults, from)));
      }
    }
    // A device is entered even without results, because the worker's results are joined to these
    // entries by device.
    seed.emplace_back(header, std::move(results));
  }
  // The first window already held the whole measurement, so the seed is the complete copy and no
  // worker is needed.
  if (from >= count) {
    if (!isClosed()) _preparedFullData = std::move(seed);
    co_return;
  }
  auto task = ChartReadTask::create(_options.storage);
  _preparationReadTask = task;
  const int id = _preparationLoadController.begin(ChartLoadText::of(ChartLoadMessage::preparingMeasurement),
                                                  [task] { task->cancel(); }, true);
  std::function<TesmarFrameChunkResult(const ReadFramesArguments&, ChartJobReporter&)> job = readTesmarFramesWorker;
  try {
    auto rest = co_await task->run(job, ReadFramesArguments{_options.file.string(), from, count, std::nullopt, _timeline},
                                   [this, id](std::optional<double> fraction, const ChartLoadText& text) {
                                     _preparationLoadController.report(id, fraction, text);
                                   });
    if (!isClosed()) {
      for (auto& [header, entry] : rest.deviceResults) {
        auto into = joinedEntryOf(seed, header);
        if (into == seed.end()) {
          // The exception is caught below, so the mismatch ends the preparation and leaves the
          // chart working with range reads.
          throw std::runtime_error("Device " + header.offlineInformation().name() + " of " + _options.file.string() +
                                   " is not among the devices it was opened with");
        }
        appendResultsAfter(into->second, std::move(entry.first));
      }
      // Published after all devices are joined. readFrameData trusts this copy for any range as
      // soon as it exists, so a partly joined one must not appear here.
      _preparedFullData = std::move(seed);
    }
  } catch (...) {
    const auto error = std::current_exception();
    if (!isChartLoadCancelled(error)) {
      vizLog()->warning("Background TESMAR preparation failed; range reads remain available", detailsOf(error));
    }
  }
  // Reached after success, cancel and failure alike. The status is finished rather than failed,
  // since the chart can still read ranges without the prepared copy.
  if (_preparationReadTask == task) _preparationReadTask = nullptr;
  _preparationLoadController.finish(id);
}

// ---------------------------------------------------------------------------------------------

void TesmarChartCubit::close() {
  // Makes a second call harmless, which matters because the destructor calls close again after an
  // explicit one.
  if (isClosed()) return;
  // The pending range and the generation change before the tasks are cancelled. A coroutine
  // resumed by a cancel then sees that it is overtaken and finds no further range, although
  // isClosed() still answers false until the base class is closed below.
  _pendingRange.reset();
  ++_navigationGeneration;
  for (auto* task : {&_navigationReadTask, &_preparationReadTask, &_statisticsReadTask, &_windowRestTask}) {
    if (*task) (*task)->cancel();
  }
  _navigationLoadController.dispose();
  _preparationLoadController.dispose();
  _statisticsLoadController.dispose();
  _cancelledNavigationChanges.close();
  // Releases what may be the largest block of memory now, not when the last holder of the cubit
  // lets go of it.
  _preparedFullData.reset();
  Cubit::close();
}

}  // namespace quantorium
