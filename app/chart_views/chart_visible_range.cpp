/*
 * Holds the X range the charts should show, writes it to their controllers one queued turn after
 * the request, and decides what each range reported back by a chart means. Requests from playback,
 * build checks and synced pans meet in setDisplayRange, whose queued step writes the controllers
 * and then either asks for missing frames or commits the view. The committed view is what
 * restoreCancelledRange brings back. Queued steps share the intended range, a generation number,
 * an echo budget and the pan flags, so the order in which these are set matters.
 */
#include "chart_views/chart_visible_range.h"

#include <algorithm>
#include <cmath>

#include "chart_views/chart_frame_lookup.h"
#include "pressure_charts/chart_time.h"
#include "pressure_views/chart_axis_scale.h"

namespace quantorium {

namespace {

// 0.5 and 1.01: a report below half the intended span is a zoom in, above 1.01 times a zoom out.
constexpr double kZoomInRatio = 0.5;
constexpr double kZoomOutRatio = 1.01;
// The charts show everything at 99 % of the measurement; an intended range below 95 % is a part.
constexpr double kShowsAll = 0.99;
constexpr double kIsPart = 0.95;
// A view whose end is not above this still shows the controllers' initial range (0, 1).
constexpr double kStillDefaultEnd = 1.5;

// Unlike std::clamp this is defined when hi is below lo: lo wins. A NaN value also becomes lo.
double clampedTo(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

ChartVisibleRange::ChartVisibleRange(Hooks hooks, std::vector<DeferringRangeController*> xControllers,
                                     DeferringRangeController* shared, std::vector<DeferringRangeController*> yControllers)
    : _hooks(std::move(hooks)), _x(std::move(xControllers)), _shared(shared), _y(std::move(yControllers)) {
  // Gives a cancelled read a range to return to even before the first view is committed: the
  // loaded chunk.
  if (const auto* chart = _hooks.chart ? _hooks.chart() : nullptr) {
    _committedXRange = XRange{chartTimeOfFrame(chart->sampleRate, chart->minFrameNumberInChunk),
                              chartTimeOfFrame(chart->sampleRate, chart->maxFrameNumberInChunk)};
  }
}

std::chrono::microseconds ChartVisibleRange::period() const {
  const auto* chart = _hooks.chart ? _hooks.chart() : nullptr;
  return chart ? chart->sampleRate : std::chrono::microseconds(0);
}

std::int64_t ChartVisibleRange::frameAt(double timeMs) const { return chartFrameAt(period(), timeMs).value_or(0); }

double ChartVisibleRange::maxTotalChartX() const {
  const auto* chart = _hooks.chart ? _hooks.chart() : nullptr;
  if (!chart || chart->minimumMeasurementLengthInFrames <= 0) return 0;
  return chartTimeOfFrame(chart->sampleRate, chart->minimumMeasurementLengthInFrames - 1);
}

// Keeps the span where it can. With a full length of 10000, -500 to 1500 becomes 0 to 2000, and
// 11000 to 12000, which collapses at the end, becomes 9000 to 10000. A range that merely sticks
// out at the end is cut: 9000 to 12000 becomes 9000 to 10000.
XRange ChartVisibleRange::clampToFullDuration(double start, double end) const {
  const double full = maxTotalChartX();
  const double span = std::abs(end - start);
  const double s = clampedTo(start, 0, full);
  const double e = clampedTo(end, 0, full);
  if (!(span > kSameEnd)) return {s, e};
  if (start < 0) return {0, clampedTo(span, 0, full)};
  if (s >= e) return span >= full ? XRange{0, full} : XRange{full - span, full};
  return {s, e};
}

XRange ChartVisibleRange::initialRangeFromData() const {
  const auto* chart = _hooks.chart ? _hooks.chart() : nullptr;
  const double full = maxTotalChartX();
  if (!chart) return {0, 0};
  const double a = chartTimeOfFrame(chart->sampleRate, chart->minFrameNumberInChunk);
  const double b = chartTimeOfFrame(chart->sampleRate, chart->maxFrameNumberInChunk);
  double end = clampedTo(niceAxisMaximum(a, b), 0, full);
  const double start = clampedTo(a, 0, full);
  // A chunk that yields no width gets the default span, which the return below still cuts to the
  // measurement.
  if (!(end > start)) end = start + kDefaultSpan;
  return {start, clampedTo(end, 0, full)};
}

int ChartVisibleRange::primaryChartIndex() const {
  if (_x.empty()) return 0;
  // The active index may lie beyond the controllers; callers index _x with this result without a
  // check of their own, once they know _x is not empty.
  return std::clamp(_activeChartIndex, 0, static_cast<int>(_x.size()) - 1);
}

XRange ChartVisibleRange::visibleXRange(int chartIndex) const {
  if (linked() && _shared) return {_shared->start(), _shared->end()};
  if (_x.empty()) return {0, 0};
  const auto* c = _x[static_cast<std::size_t>(std::clamp(chartIndex, 0, static_cast<int>(_x.size()) - 1))];
  return {c->start(), c->end()};
}

void ChartVisibleRange::setIntended(XRange range) {
  _intendedXRange = range;
  // A collapsed range may become the intended one but is not remembered here, so
  // enforceIntendedXRange has a usable range to fall back on.
  if (range.span() >= kMinSpan) _lastValidXRange = range;
}

void ChartVisibleRange::setDisplayRange(double start, double end, DisplayOptions options) {
  if (_x.empty()) return;
  const auto [s, e] = clampToFullDuration(start, end);
  // A request that collapses after clamping changes no state; the range intended so far is checked
  // instead.
  if (!(e - s >= kMinSpan)) {
    scheduleEnforceIntendedXRange();
    return;
  }
  // The queued step runs only if its number is still the newest. Of two requests made in the same
  // turn, the second alone reaches the controllers.
  const int g = ++_rangeGeneration;
  // Stays set until the newest step runs. Without it enforceIntendedXRange would find the
  // controllers still at the old range and take that as the intended one.
  _applyingRange = true;
  _intendedXRange = XRange{s, e};
  if (_hooks.setNavigationViewport) _hooks.setNavigationViewport(frameAt(s), frameAt(e));
  // Has to happen before the queued write, while the controllers still hold the view to come back
  // to.
  if (options.pushZoomStack) pushZoomStackEntry();
  const bool wasLinked = linked();
  _echoIgnoreCount = wasLinked ? kLinkedEchoes : kUnlinkedEchoes;
  const int target = options.chartIndex.value_or(_activeChartIndex);
  _afterFrame.post([this, g, s, e, wasLinked, target, options] {
    if (_x.empty() || _rangeGeneration != g) return;
    _applyingRange = false;
    if (wasLinked) {
      applyXRangeToAllCharts(s, e);
    } else {
      if (target >= 0 && target < static_cast<int>(_x.size())) {
        _x[static_cast<std::size_t>(target)]->setStart(s);
        _x[static_cast<std::size_t>(target)]->setEnd(e);
      }
      setIntended({s, e});
    }
    // Follows the controller writes because committing a view copies the ranges out of the
    // controllers.
    if (options.loadFrameRange) loadFrameRangeIfPannedOutside(s, e);
    if (options.scheduleEnforce) scheduleEnforceIntendedXRange();
    if (_hooks.stateUpdate) _hooks.stateUpdate();
  });
}

void ChartVisibleRange::applyXRangeToAllCharts(double start, double end) {
  if (_x.empty()) return;
  if (_shared) {
    _shared->setStart(start);
    _shared->setEnd(end);
  }
  for (auto* c : _x) {
    if (c->start() != start) c->setStart(start);
    if (c->end() != end) c->setEnd(end);
  }
  setIntended({start, end});
}

void ChartVisibleRange::deferSetDisplayRange(double start, double end, bool onlyIfStillDefault) {
  _afterFrame.postAfterTwo([this, start, end, onlyIfStillDefault] {
    // Checked when the step runs, not when it is queued: a range set in the meantime must not be
    // overwritten by the initial one.
    if (onlyIfStillDefault && (_x.empty() || visibleXRange(0).end > kStillDefaultEnd)) return;
    setDisplayRange(start, end);
  });
}

void ChartVisibleRange::scheduleEnforceIntendedXRange() {
  _afterFrame.post([this] {
    enforceIntendedXRange();
    // The second pass is queued from within the first, so it also sees what the charts changed in
    // between.
    _afterFrame.post([this] { enforceIntendedXRange(); });
  });
}

// Settles a difference between the intended range and the primary chart. A clear difference is
// resolved in favour of the chart, whose range becomes the intended one; a small one is written
// back through setDisplayRange.
void ChartVisibleRange::enforceIntendedXRange() {
  if (_applyingRange) return;
  if (!_intendedXRange || _x.empty()) return;
  XRange p = *_intendedXRange;
  const auto* primary = _x[static_cast<std::size_t>(primaryChartIndex())];
  const XRange c{primary->start(), primary->end()};
  // Half a percent of the span, held between 20 and 500 ms: a span of 1000 allows 20, 10000 allows
  // 50 and 200000 allows 500.
  const double tolerance = clampedTo(0.005 * p.span(), 20, 500);
  if (p.span() >= kMinSpan &&
      (std::abs(c.start - p.start) > tolerance || std::abs(c.end - p.end) > tolerance)) {
    _intendedXRange = c;
    if (c.span() >= kMinSpan) _lastValidXRange = c;
    return;
  }
  // A collapsed intended range is replaced by the last valid one, else by what the primary chart
  // shows, else by the whole measurement.
  if (p.span() < kMinSpan) {
    if (_lastValidXRange) {
      p = *_lastValidXRange;
    } else if (c.span() >= kMinSpan) {
      p = c;
    } else {
      p = {0, maxTotalChartX()};
    }
    _intendedXRange = p;
  }
  const auto [s, e] = clampToFullDuration(p.start, p.end);
  if (s < e || std::isnan(s) || std::isnan(e)) {
    DisplayOptions options;
    if (!linked()) options.chartIndex = primaryChartIndex();
    // Otherwise setDisplayRange would schedule this method again and the two would keep each other
    // going.
    options.scheduleEnforce = false;
    setDisplayRange(s, e, options);
  }
}

void ChartVisibleRange::loadFrameRangeIfPannedOutside(double start, double end) {
  const auto* chart = _hooks.chart ? _hooks.chart() : nullptr;
  if (!chart) return;
  if (_hooks.setNavigationViewport) _hooks.setNavigationViewport(frameAt(start), frameAt(end));
  const std::int64_t n = chart->minimumMeasurementLengthInFrames;
  if (n <= 0) return;
  const double cs = chartTimeOfFrame(chart->sampleRate, chart->minFrameNumberInChunk);
  const double ce = chartTimeOfFrame(chart->sampleRate, chart->maxFrameNumberInChunk);
  // Either frames are requested or the view is committed, not both: a view that reaches past the
  // chunk on one side is not yet one to return to.
  if (start < cs || end > ce) {
    if (_hooks.loadFrameRange) {
      _hooks.loadFrameRange(std::clamp<std::int64_t>(frameAt(start), 0, n - 1),
                            std::clamp<std::int64_t>(frameAt(end), 0, n - 1));
    }
    return;
  }
  if (_hooks.retainLoadedFrameRange) _hooks.retainLoadedFrameRange(frameAt(end), frameAt(start));
  rememberCommittedRange(start, end);
}

void ChartVisibleRange::rememberCommittedRange(double start, double end) {
  _committedXRange = XRange{start, end};
  if (const auto* chart = _hooks.chart ? _hooks.chart() : nullptr; chart && _hooks.playbackFrame) {
    const std::int64_t f = _hooks.playbackFrame();
    for (const auto& [device, results] : chart->tesmarDeviceToResults) {
      // One device with results at the playback frame is enough. If none has any, the earlier
      // committed frame is kept, so a cancel does not jump to a frame without data.
      if (results && chartResultsShownAt(*results, f, chart->lineFramesPerFrameOf(device))) {
        _committedFrame = f;
        break;
      }
    }
  }
  std::vector<XRange> xs, ys;
  for (auto* c : _x) xs.push_back({c->start(), c->end()});
  for (auto* c : _y) ys.push_back({c->start(), c->end()});
  _committedXRanges = std::move(xs);
  _committedYRanges = std::move(ys);
  _committedYZoomFractions = _yZoomFractions;
  _committedZoomStack = _zoomStack;
  _committedExplicitXRange = _explicitXRange;
  _committedPreExplicitXRange = _preExplicitXRange;
}

// Between the two writes the controller holds one old and one new end. Going from 0–10 to 20–30,
// end first passes through 0–30, while start first would pass through the inverted 20–10.
void ChartVisibleRange::write(DeferringRangeController& controller, double start, double end, bool endFirst) {
  if (endFirst) {
    if (controller.end() != end) controller.setEnd(end);
    if (controller.start() != start) controller.setStart(start);
  } else {
    if (controller.start() != start) controller.setStart(start);
    if (controller.end() != end) controller.setEnd(end);
  }
}

void ChartVisibleRange::restoreCancelledRange() {
  if (!_committedXRange) return;
  const XRange r = *_committedXRange;
  // Comes first because a further playback frame could pan the view, and that request would
  // supersede this restore.
  if (_hooks.pause) _hooks.pause();
  // Also makes any display range still waiting in the queue drop itself.
  const int g = ++_rangeGeneration;
  _applyingRange = true;
  _intendedXRange = r;
  _lastValidXRange = r;
  if (_hooks.setNavigationViewport) _hooks.setNavigationViewport(frameAt(r.start), frameAt(r.end));
  _explicitXRange = _committedExplicitXRange;
  _preExplicitXRange = _committedPreExplicitXRange;
  _zoomStack = _committedZoomStack;
  _afterFrame.post([this, g, r] {
    if (_rangeGeneration != g) return;
    if (_committedFrame && _hooks.goToFrame) _hooks.goToFrame(*_committedFrame);
    _echoIgnoreCount = kLinkedEchoes;
    for (std::size_t i = 0; i < 4; ++i) {
      if (i < _x.size()) {
        // A chart without a committed range of its own takes the common one; a Y controller
        // without one is left as it is.
        const XRange x = _committedXRanges && i < _committedXRanges->size() ? (*_committedXRanges)[i] : r;
        write(*_x[i], x.start, x.end, true);
      }
      if (i < _y.size() && _committedYRanges && i < _committedYRanges->size()) {
        write(*_y[i], (*_committedYRanges)[i].start, (*_committedYRanges)[i].end, true);
      }
    }
    if (_shared) write(*_shared, r.start, r.end, true);
    if (_committedYZoomFractions) {
      _yZoomFractions = *_committedYZoomFractions;
      _linkedYZoomFraction = _yZoomFractions[static_cast<std::size_t>(std::clamp(primaryChartIndex(), 0, 3))];
    }
    _applyingRange = false;
    if (_hooks.stateUpdate) _hooks.stateUpdate();
  });
}

// Sorts a chart's report by a chain of tests, and the order counts: reports during a synced pan
// are dropped, then echoes of our own writes, then collapsed ranges, then ranges that shrank on
// both sides. What remains is taken over directly when unlinked, or judged as pan or zoom when
// linked.
void ChartVisibleRange::onVisibleRangeChanged(double start, double end, int chartIndex) {
  if (_x.empty() || _panSyncActive) return;
  if (_panSyncSourceChart && *_panSyncSourceChart != chartIndex) return;
  if (_echoIgnoreCount > 0) {
    // With 0 to 1000 intended, a report of 1 to 999 is an echo and uses up one of the budget. A
    // report of 5 to 1000 is not, and it cancels the remaining budget so that later reports are
    // judged normally.
    if (_intendedXRange && std::abs(start - _intendedXRange->start) < kEchoTolerance &&
        std::abs(end - _intendedXRange->end) < kEchoTolerance) {
      --_echoIgnoreCount;
      return;
    }
    _echoIgnoreCount = 0;
  }
  const double span = end - start;
  if (span < kMinSpan) {
    _afterFrame.post([this] { enforceIntendedXRange(); });
    return;
  }
  if (chartIndex < 0 || chartIndex >= 4) return;
  if (chartIndex < static_cast<int>(_x.size())) {
    const auto* own = _x[static_cast<std::size_t>(chartIndex)];
    const double a = own->start(), b = own->end();
    // A report lying inside the chart's own controller range on both sides is not accepted as a
    // new view; the intended range is checked again instead.
    if (b - a > kSameEnd && start > a + kSameEnd && end < b - kSameEnd) {
      _echoIgnoreCount = kUnlinkedEchoes;
      _afterFrame.post([this] { enforceIntendedXRange(); });
      return;
    }
  }
  if (!linked()) {
    _intendedXRange = XRange{start, end};
    _lastValidXRange = XRange{start, end};
    _activeChartIndex = chartIndex;
    // In pan mode no frames are read for each reported step; onPanZoomEnd reads them when the drag
    // ends.
    if (!_hooks.workMode || _hooks.workMode() != ChartWorkMode::pan) {
      _afterFrame.post([this, start, end] { loadFrameRangeIfPannedOutside(start, end); });
    }
    return;
  }
  const double full = maxTotalChartX();
  const bool outside = start < 0 || end > full;
  bool differs = false;
  for (std::size_t i = 0; i < _x.size(); ++i) {
    if (static_cast<int>(i) == chartIndex) continue;
    if (std::abs(_x[i]->start() - start) >= kSameEnd || std::abs(_x[i]->end() - end) >= kSameEnd) differs = true;
  }
  // The view sits on the first moments of a long measurement, as with the controllers' initial
  // range. This counts only if all charts agree on it and it lies within the measurement.
  const bool nearOrigin = span < 100 && end <= 2 && full > 1000;
  if (differs || outside) {
    const auto [s, e] = clampToFullDuration(start, end);
    const double newSpan = e - s;
    const bool valid = newSpan >= kMinSpan;
    const double prevSpan = _intendedXRange ? _intendedXRange->span() : 0;
    // Against an intended span of 1000, a new span of 400 is a zoom in, 1020 a zoom out, and 900
    // passes as a pan. Without an earlier span to compare with, a valid range counts as a pan.
    const bool zoomedIn = valid && _intendedXRange && prevSpan > kMinSpan && newSpan < kZoomInRatio * prevSpan;
    const bool zoomedOut = _intendedXRange && prevSpan > kMinSpan && newSpan > kZoomOutRatio * prevSpan;
    if (valid && !zoomedIn && !zoomedOut) {
      // Set now rather than in the queued step, so that reports arriving before that step are
      // already ignored.
      _panSyncSourceChart = chartIndex;
      _panSyncActive = true;
    }
    _afterFrame.post([this, s, e, valid, zoomedIn, zoomedOut] {
      if (_x.empty()) return;
      if (!valid || zoomedIn || zoomedOut) {
        _panSyncActive = false;
        _panSyncSourceChart.reset();
        _echoIgnoreCount = kLinkedEchoes;
        enforceIntendedXRange();
      } else {
        DisplayOptions options;
        if (_hooks.playbackFrame) options.frameNumber = _hooks.playbackFrame();
        options.scheduleEnforce = false;
        options.loadFrameRange = !_hooks.workMode || _hooks.workMode() != ChartWorkMode::pan;
        setDisplayRange(s, e, options);
        // The flags outlast the queued write of setDisplayRange, so reports set off by that write
        // do not start another sync.
        _afterFrame.postAfterTwo([this] {
          _panSyncActive = false;
          _panSyncSourceChart.reset();
        });
      }
      if (_hooks.stateUpdate) _hooks.stateUpdate();
    });
    return;
  }
  if (nearOrigin) {
    _afterFrame.post([this] {
      if (_x.empty()) return;
      const auto initial = initialRangeFromData();
      setDisplayRange(initial.start, initial.end, {.scheduleEnforce = false});
    });
  }
}

void ChartVisibleRange::onPlaybackFrame(std::int64_t frame) {
  // The first frame counts as forward, a repeated one as backward.
  const bool forward = !_lastFrameNumber || *_lastFrameNumber < frame;
  _lastFrameNumber = frame;
  panToFrameIfNeeded(frame, forward);
}

void ChartVisibleRange::panToFrameIfNeeded(std::int64_t frame, bool forward) {
  if (_x.empty()) return;
  const double t = chartTimeOfFrame(period(), frame);
  const auto [s, e] = visibleXRange(0);
  if (s - kSameEnd <= t && t <= e + kSameEnd) {
    // Runs even though no pan is needed: it requests missing frames or commits the view together
    // with the current playback frame.
    loadFrameRangeIfPannedOutside(s, e);
    return;
  }
  const double full = maxTotalChartX();
  const double w = std::max(e - s, kMinSpan);
  // Pages by one view width, with the frame at the leading edge. From a view of 0 to 1000, a
  // forward frame at 1200 gives 1200 to 2200; if the measurement ends at 2000, the next steps turn
  // that into 1000 to 2000.
  XRange next = forward ? XRange{t, t + w} : XRange{t - w, t};
  if (next.start < 0) next = {0, w};
  if (next.end > full) next = {clampedTo(full - w, 0, full), full};
  if (!(next.end > next.start) && full > 0) next = {clampedTo(full - w, 0, full), full};
  DisplayOptions options;
  options.frameNumber = frame;
  if (!linked()) options.chartIndex = _activeChartIndex;
  setDisplayRange(next.start, next.end, options);
}

void ChartVisibleRange::runBuildChecks() {
  // A filled zoom stack means the user has zoomed, so neither the explicit nor the initial range
  // may replace the view.
  if (_zoomStack.empty()) {
    if (_explicitXRange) {
      deferSetDisplayRange(_explicitXRange->start, _explicitXRange->end);
    } else if (!_x.empty() && !(visibleXRange(0).end > kStillDefaultEnd)) {
      const auto initial = initialRangeFromData();
      deferSetDisplayRange(initial.start, initial.end, true);
    }
  }
  const double full = maxTotalChartX();
  if (_intendedXRange && !_x.empty() && full > 100) {
    const auto shown = visibleXRange(0);
    // Detects charts that fell back to showing everything: with a length of 10000, at least 9900
    // is shown while less than 9500 is intended.
    if (shown.span() >= kShowsAll * full && _intendedXRange->span() < kIsPart * full) {
      const XRange intended = *_intendedXRange;
      _afterFrame.postAfterTwo([this, intended] {
        // The charts may have left the full view during the two turns; then there is nothing to
        // put back.
        if (_x.empty() || visibleXRange(0).span() < kShowsAll * maxTotalChartX()) return;
        setDisplayRange(intended.start, intended.end, {.scheduleEnforce = false});
      });
    }
  }
}

void ChartVisibleRange::onChunkChanged() {
  _afterFrame.post([this] {
    if (_x.empty()) return;
    // Read inside the step, so the new chunk is compared with the view shown by then, not the one
    // at the time of the call.
    const auto view = visibleXRange(primaryChartIndex());
    loadFrameRangeIfPannedOutside(view.start, view.end);
  });
}

}  // namespace quantorium
