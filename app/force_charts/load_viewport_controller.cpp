/*
 * Runs window requests for a force chart through a loader coroutine and publishes each new state
 * on a stream. The entry points that change the window compute a range and a cursor, then end in
 * setWindow, which commits a loading state, awaits the loader and commits its outcome. State
 * changes are built on a copy and stored by commit. A request generation ties each result to its
 * request, and a last stable state lets a cancel go back. configure has to come first, since
 * setWindow and the trackball do nothing until it has run.
 */
#include "force_charts/load_viewport_controller.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <sstream>

#include "foundation/formatting.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

using std::chrono::milliseconds;

// Indexed by the enum's numeric value, so the order must match LoadViewportChangeSource; nameOf
// has no range check, and a new enumerator needs its name at the same position.
constexpr std::array<std::string_view, 7> kSourceNames = {"chartPanZoom", "external", "fitAll", "initialization",
                                                          "note",         "slider",   "trackball"};

std::string_view nameOf(LoadViewportChangeSource source) { return kSourceNames[static_cast<std::size_t>(source)]; }

// Drops the fraction instead of rounding: 1999 us prints as 1.
long long wholeMs(microseconds d) { return static_cast<long long>(d.count() / 1000); }

std::string rangeText(microseconds start, microseconds end) {
  return std::to_string(wholeMs(start)) + ".." + std::to_string(wholeMs(end)) + "ms";
}

microseconds clampDuration(microseconds d, microseconds lo, microseconds hi) {
  if (d < lo) return lo;
  if (d > hi) return hi;
  return d;
}

}  // namespace

std::string toString(LoadViewportChangeSource source) {
  return "LoadViewportChangeSource." + std::string(nameOf(source));
}

std::string toString(const LoadTimeRange& range) {
  return formatDuration(range.start) + ".." + formatDuration(range.end);
}

// Times are whole milliseconds, except the unreadable ranges, which go through formatDuration. The
// series come out sorted by name because they sit in a std::map.
std::string LoadViewportState::describe() const {
  std::ostringstream out;
  out << "generation=" << requestGeneration << " source=" << nameOf(lastSource)
      << " loading=" << (isLoading ? "true" : "false") << " process=" << rangeText(microseconds{0}, processEnd)
      << " cursor=" << wholeMs(cursorTime) << "ms window=" << rangeText(windowStart, windowEnd)
      << " data=" << rangeText(dataStart, dataEnd) << " unreadable=[";
  for (std::size_t i = 0; i < unreadableRanges.size(); ++i) out << (i ? ", " : "") << toString(unreadableRanges[i]);
  out << "] series={";
  bool first = true;
  for (const auto& [name, range] : seriesDataRanges) {
    out << (first ? "" : ",") << name << ":" << rangeText(range.start, range.end);
    first = false;
  }
  out << "}";
  return out.str();
}

void traceLoadChart(const std::string& message) { vizLog()->info(message); }

LoadViewportController::LoadViewportController(Loader loader) : _loader(std::move(loader)) {}

// The flag drops before the stream closes, so a load that resumes from here on finds the
// controller gone and leaves its members alone.
LoadViewportController::~LoadViewportController() {
  *_alive = false;
  dispose();
}

// May be called repeatedly: the destructor calls it again after an owner has done so.
void LoadViewportController::dispose() {
  if (_disposed) return;
  _disposed = true;
  _changes.close();
}

// The state is stored before listeners are told, so state() already agrees with what they receive.
// After dispose the state still changes, only silently.
void LoadViewportController::commit(LoadViewportState next) {
  _state = std::move(next);
  if (!_disposed) _changes.add(_state);
}

microseconds LoadViewportController::clampToProcess(microseconds time) const {
  return clampDuration(time, microseconds{0}, _state.processEnd);
}

// A windowEnd of zero or less shows the whole process, and a longer one is cut to it. The cursor,
// error and series ranges restart from their defaults.
void LoadViewportController::configure(microseconds dataEnd, microseconds windowEnd, microseconds processEnd) {
  processEnd = std::max(processEnd, microseconds{0});
  const auto firstWindowEnd = windowEnd > microseconds{0} ? std::min(windowEnd, processEnd) : processEnd;
  LoadViewportState next;
  next.processEnd = processEnd;
  next.windowEnd = firstWindowEnd;
  next.dataEnd = dataEnd;
  next.isConfigured = true;
  // Carried over so that numbers never repeat: restarting at 0 could give a new request the number
  // of an older load still running.
  next.requestGeneration = _state.requestGeneration;
  next.dataRevision = _state.dataRevision;
  traceLoadChart("[LoadViewport][State][configured] " + next.describe());
  commit(std::move(next));
}

// Accepts the ends in either order and shifts a window that sticks out, keeping its length where
// it fits. In a 10 s process, -2..3 s becomes 0..5 s and 8..12 s becomes 6..10 s. With an empty
// process the window is empty.
LoadTimeRange LoadViewportController::normalize(microseconds a, microseconds b) const {
  const auto processEnd = _state.processEnd;
  const auto lo = std::min(a, b);
  const auto hi = std::max(a, b);
  if (processEnd <= microseconds{0}) return {microseconds{0}, processEnd};
  auto length = hi - lo;
  if (length == microseconds{0}) length = milliseconds{1};
  // Capped before the window is placed, so processEnd - length below cannot go negative.
  length = std::min(length, processEnd);
  LoadTimeRange window = lo < microseconds{0} ? LoadTimeRange{microseconds{0}, length} : LoadTimeRange{lo, lo + length};
  if (window.end > processEnd) window = {processEnd - length, processEnd};
  return window;
}

QCoro::Task<ForceChartSeriesList> LoadViewportController::setWindow(DisplayUnitFormat unit, microseconds windowEnd,
                                                                   LoadViewportChangeSource source,
                                                                   microseconds windowStart, int targetPointCount,
                                                                   std::optional<microseconds> cursorTime) {
  if (!_state.isConfigured) co_return ForceChartSeriesList{};
  const auto window = normalize(windowStart, windowEnd);
  // Saved only when no load is running. If B and then C are requested while A is shown, cancelling
  // still returns to A, not to the half-loaded B.
  if (!_state.isLoading) _lastStable = _state;
  const int generation = _state.requestGeneration + 1;
  auto next = _state;
  next.cursorTime = clampToProcess(cursorTime.value_or(_state.cursorTime));
  next.windowStart = window.start;
  next.windowEnd = window.end;
  next.isLoading = true;
  next.requestGeneration = generation;
  next.lastSource = source;
  next.error = nullptr;
  traceLoadChart("[LoadViewport][State][requested] " + next.describe());
  commit(std::move(next));

  // Filled by position, so the values must follow the field order of LoadViewportRequest. The
  // target is raised to at least one point.
  LoadViewportRequest request{generation,        window.start,
                              window.end,        microseconds{0},
                              _state.processEnd, std::max(1, targetPointCount),
                              unit,              source};
  // The controller may go while the loader runs; its owner then wants nothing of it.
  std::weak_ptr<bool> alive = _alive;
  LoadViewportSeriesSnapshot snapshot;
  // Held instead of handled in the catch, because the check that the controller still exists must
  // come before any member is touched.
  std::exception_ptr failure;
  try {
    snapshot = co_await _loader(request);
  } catch (...) {
    failure = std::current_exception();
  }
  const auto live = alive.lock();
  if (!live || !*live) {
    if (failure) std::rethrow_exception(failure);
    co_return snapshot.series;
  }
  if (failure) {
    // A failure of a superseded request leaves the state alone, but its caller still gets the
    // exception.
    if (_state.requestGeneration == generation) {
      auto failed = _state;
      failed.isLoading = false;
      failed.unreadableRanges = {LoadTimeRange{window.start, window.end}};
      failed.error = failure;
      std::string reason = "unknown";
      // An exception_ptr gives up its message only by being rethrown; anything not derived from
      // std::exception is logged as "unknown".
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& e) {
        reason = e.what();
      } catch (...) {
      }
      traceLoadChart("[LoadViewport][State][loader-failed] " + failed.describe() + " error=" + reason);
      commit(std::move(failed));
    }
    std::rethrow_exception(failure);
  }
  // A newer request or a cancel has taken over: the caller gets its series, the state stays as it
  // is.
  if (_state.requestGeneration != generation) co_return snapshot.series;
  // Copied from the current state, not the requested one, so a cursor moved by the trackball
  // during the load survives.
  auto done = _state;
  done.dataStart = snapshot.dataStart;
  done.dataEnd = snapshot.dataEnd;
  done.dataRevision = snapshot.dataRevision;
  done.unreadableRanges = snapshot.unreadableRanges;
  done.seriesDataRanges = snapshot.seriesDataRanges;
  done.seriesUnreadableRanges = snapshot.seriesUnreadableRanges;
  done.isLoading = false;
  done.error = nullptr;
  traceLoadChart("[LoadViewport][State][committed] " + done.describe());
  commit(std::move(done));
  co_return snapshot.series;
}

QCoro::Task<ForceChartSeriesList> LoadViewportController::showAll(DisplayUnitFormat unit) {
  const auto end = _state.processEnd;
  return setWindow(unit, end, LoadViewportChangeSource::fitAll, microseconds{0}, kShowAllTarget,
                   microseconds{end.count() / 2});
}

// Centres the window on the cursor and keeps its length, stopping at the process ends. With a 60 s
// window in 600 s, a cursor at 590 s gives 540..600 s, so the cursor is then off centre.
QCoro::Task<ForceChartSeriesList> LoadViewportController::moveCursor(microseconds cursorTime, DisplayUnitFormat unit,
                                                                    LoadViewportChangeSource source) {
  const auto cursor = clampToProcess(cursorTime);
  const auto length = _state.windowDuration();
  const auto start = clampDuration(cursor - microseconds{length.count() / 2}, microseconds{0},
                                   std::max(microseconds{0}, _state.processEnd - length));
  return setWindow(unit, start + length, source, start, kMoveCursorTarget, cursor);
}

QCoro::Task<ForceChartSeriesList> LoadViewportController::setWindowFromChart(std::optional<microseconds> cursorTime,
                                                                            DisplayUnitFormat unit,
                                                                            microseconds windowEnd,
                                                                            microseconds windowStart,
                                                                            int targetPointCount) {
  // Normalized here already because the cursor must lie in the window really shown; setWindow's
  // second pass changes nothing. For 100..200 s a cursor at 250 s becomes 200 s, and none gives
  // 150 s.
  const auto window = normalize(windowStart, windowEnd);
  const auto middle = window.start + microseconds{(window.end - window.start).count() / 2};
  const auto cursor = clampDuration(cursorTime.value_or(middle), window.start, window.end);
  return setWindow(unit, window.end, LoadViewportChangeSource::chartPanZoom, window.start, targetPointCount, cursor);
}

// Moves only the cursor, with no load. The generation stays the same, so a running load still
// counts.
void LoadViewportController::updateCursorFromTrackball(microseconds time) {
  if (!_state.isConfigured) return;
  const auto cursor = clampToProcess(time);
  if (cursor == _state.cursorTime) return;
  auto next = _state;
  next.cursorTime = cursor;
  next.lastSource = LoadViewportChangeSource::trackball;
  next.error = nullptr;
  traceLoadChart("[LoadViewport][State][trackball] " + next.describe());
  commit(std::move(next));
}

// Does not stop the loader; it only makes its result stale. Also clears the error of a failed
// load.
void LoadViewportController::cancelPendingLoad() {
  if (!_state.isLoading && !_state.error) return;
  auto next = _lastStable.value_or(_state);
  next.isLoading = false;
  // Counted from the current state, since the stable copy holds an older number: with stable 4 and
  // current 6 the result is 7, which no running load carries.
  next.requestGeneration = _state.requestGeneration + 1;
  next.error = nullptr;
  _lastStable.reset();
  commit(std::move(next));
}

}  // namespace quantorium
