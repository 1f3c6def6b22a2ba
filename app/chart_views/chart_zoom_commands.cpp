// The zoom commands of ChartVisibleRange: the zoom stack, wheel and rectangle zoom, pan, show all
// and the exact ranges of the edit-borders dialog.

#include <algorithm>
#include <cmath>

#include "chart_views/chart_visible_range.h"
#include "pressure_charts/chart_time.h"
#include "pressure_views/chart_axis_scale.h"

namespace quantorium {

namespace {

// Each wheel step keeps 95 % of the X span and of the Y fraction span, never less than 0.1 % of
// the bounds (X) or 0.001 (Y).
constexpr double kWheelKeep = 0.95;
constexpr double kSmallestShare = 0.001;
// Where the plot lies in a chart when the pointer's data values are not known.
constexpr double kPlotLeft = 0.12;
constexpr double kPlotWidth = 0.86;
constexpr double kPlotBottom = 0.82;
constexpr double kPlotHeight = 0.76;

// Where lo exceeds hi the result is lo, and a NaN comes out as lo too, because std::max keeps its
// first argument when the comparison fails.
double clampBetween(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

bool isChartIndex(int chartIndex, std::size_t count) { return chartIndex >= 0 && chartIndex < static_cast<int>(count); }

}  // namespace

// Saves the X view of four charts with their Y fractions; with fewer than four controllers nothing
// is saved. While the charts are linked, all four entries get the shared fraction, so zoomOut can
// restore it from whichever chart is primary.
void ChartVisibleRange::pushZoomStackEntry() {
  if (_x.size() < 4) return;
  ZoomStackEntry entry;
  const bool isLinked = linked();
  for (int i = 0; i < 4; ++i) {
    entry.xs[static_cast<std::size_t>(i)] = visibleXRange(i);
    entry.ys[static_cast<std::size_t>(i)] = isLinked ? _linkedYZoomFraction : _yZoomFractions[static_cast<std::size_t>(i)];
  }
  _zoomStack.push_back(entry);
}

// Restores the newest stack entry in two halves. The entry is popped and older pending work is
// disowned at once; the controllers are written after the frame, from a copy, since the stack no
// longer holds it. An empty stack changes nothing.
void ChartVisibleRange::zoomOut() {
  if (_zoomStack.empty()) return;
  const ZoomStackEntry entry = _zoomStack.back();
  _zoomStack.pop_back();
  _echoIgnoreCount = kLinkedEchoes;
  const bool wasLinked = linked();
  const auto k = static_cast<std::size_t>(std::clamp(primaryChartIndex(), 0, 3));
  const XRange r = entry.xs[k];
  // A pending application from before would land over the restored view.
  ++_rangeGeneration;
  _applyingRange = false;
  _afterFrame.post([this, entry, wasLinked, k, r] {
    if (_x.empty()) return;
    for (std::size_t i = 0; i < 4; ++i) {
      if (i < _x.size()) write(*_x[i], entry.xs[i].start, entry.xs[i].end, false);
      _yZoomFractions[i] = entry.ys[i];
    }
    if (wasLinked && _shared) write(*_shared, r.start, r.end, false);
    _linkedYZoomFraction = entry.ys[k];
    setIntended(r);
    loadFrameRangeIfPannedOutside(r.start, r.end);
    scheduleEnforceIntendedXRange();
    if (_hooks.updateYRangeControllers) _hooks.updateYRangeControllers();
    // Back at the view from before the edit-borders dialog, within kSameEnd at both ends: the
    // exact range is dropped, and wheel zoom takes its bounds from the chart's frames again.
    if (_preExplicitXRange && std::abs(r.start - _preExplicitXRange->start) <= kSameEnd &&
        std::abs(r.end - _preExplicitXRange->end) <= kSameEnd) {
      _explicitXRange.reset();
      _preExplicitXRange.reset();
    }
    if (_hooks.stateUpdate) _hooks.stateUpdate();
  });
}

void ChartVisibleRange::showAllData() {
  _explicitXRange.reset();
  _preExplicitXRange.reset();
  setDisplayRange(0, maxTotalChartX());
  _zoomStack.clear();
  _afterFrame.post([this] {
    _yZoomFractions.fill(YZoomFraction{0, 1});
    _linkedYZoomFraction = {0, 1};
    if (_hooks.updateYRangeControllers) _hooks.updateYRangeControllers();
    if (_hooks.stateUpdate) _hooks.stateUpdate();
  });
}

// A positive delta goes back one zoom step; a negative one zooms in around the pointer. The
// pointer's data value is used if it lies in the view, otherwise it is worked out from the pixel
// position. The bounds are the exact range if one is set, else the time span of the chart's
// current frames.
void ChartVisibleRange::onChartScroll(int i, double delta, QPointF position, QSizeF size, std::optional<double> dataX,
                                      std::optional<double> yFraction) {
  if (_x.empty() || !isChartIndex(i, _x.size())) return;
  const auto* chart = _hooks.chart ? _hooks.chart() : nullptr;
  double lo = 0, hi = 0;
  if (_explicitXRange) {
    lo = _explicitXRange->start;
    hi = _explicitXRange->end;
  } else if (chart) {
    lo = chartTimeOfFrame(chart->sampleRate, chart->minFrameNumberInChunk);
    hi = chartTimeOfFrame(chart->sampleRate, chart->maxFrameNumberInChunk);
  }
  const double a = _x[static_cast<std::size_t>(i)]->start();
  const double b = _x[static_cast<std::size_t>(i)]->end();
  const double w = b - a;
  if (delta > 0) {
    zoomOut();
    return;
  }
  if (!(delta < 0)) return;
  double x = 0;
  if (dataX && a <= *dataX && *dataX <= b) {
    x = *dataX;
  } else {
    if (!(size.width() > 0)) return;
    // In a chart 1000 pixels wide the plot starts at 120 and spans 860, so a pointer at 550 gives
    // (550 - 120) / 860 = 0.5, the middle of the view.
    x = a + clampBetween((position.x() - kPlotLeft * size.width()) / (kPlotWidth * size.width()), 0, 1) * w;
  }
  const double r = w > 0 ? clampBetween((x - a) / w, 0, 1) : 0.5;
  const double bw = hi - lo;
  const double newW = clampBetween(kWheelKeep * w, kSmallestShare * bw, bw);
  // The pointer keeps its share r of the view. With a view of 2000 to 4000, bounds of 0 to 10000
  // and x = 2500, r is 0.25 and the new width 1900, giving 2025 to 3925.
  double start = x - r * newW;
  double end = 0;
  if (start < lo) {
    start = lo;
    end = clampBetween(lo + newW, lo, hi);
  } else {
    end = x + (1 - r) * newW;
  }
  if (end > hi) {
    end = hi;
    start = clampBetween(hi - newW, lo, hi);
  }
  _activeChartIndex = i;
  const bool isLinked = linked();
  // Y is altered only after this call, so a stack entry taken during it still has the old
  // fractions.
  setDisplayRange(start, end, {.chartIndex = isLinked ? std::nullopt : std::optional<int>(i), .pushZoomStack = true,
                               .scheduleEnforce = false});
  if (_hooks.yZoomEnabled && _hooks.yZoomEnabled() && size.height() > 0) {
    YZoomFraction& f = isLinked ? _linkedYZoomFraction : _yZoomFractions[static_cast<std::size_t>(std::min(i, 3))];
    const double fw = f.high - f.low;
    const double y = yFraction && *yFraction >= 0 && *yFraction <= 1
                         ? *yFraction
                         : clampBetween((kPlotBottom * size.height() - position.y()) / (kPlotHeight * size.height()), 0, 1);
    // With fractions 0.2 to 0.6 and the pointer halfway up, the anchor is 0.4 and d is 0.38, so
    // the new fractions are 0.21 and 0.59.
    const double anchor = f.low + fw * y;
    const double d = clampBetween(kWheelKeep * fw, kSmallestShare, 1);
    double g = clampBetween(anchor - y * d, 0, 1);
    double h = clampBetween(anchor + (1 - y) * d, 0, 1);
    // Clamping at 0 or 1 can squeeze the span below the minimum; it is then rebuilt around the
    // anchor.
    if (h - g < kSmallestShare) {
      g = clampBetween(anchor - d / 2, 0, 1);
      h = clampBetween(g + d, 0, 1);
    }
    f = {g, h};
    if (_hooks.updateYRangeControllers) _hooks.updateYRangeControllers();
  }
  _afterFrame.post([this] {
    if (_hooks.stateUpdate) _hooks.stateUpdate();
  });
}

XRange ChartVisibleRange::clampXRange(double start, double end) const {
  const double full = maxTotalChartX();
  double s = clampBetween(start, 0, full);
  double e = clampBetween(end, 0, full);
  // Taken when both ends land on one bound, for instance 1200 to 1500 with a full length of 1000:
  // the span of 300 is kept and slid inside, giving 700 to 1000. A span of kSameEnd or less gives
  // the full range instead.
  if (s >= e) {
    const double span = std::abs(end - start);
    if (span > kSameEnd) {
      s = clampBetween(e - span, 0, full);
      e = clampBetween(s + span, 0, full);
    } else {
      return {0, full};
    }
  }
  return {s, e};
}

void ChartVisibleRange::onZoomToRange(int i, double xStart, double xEnd, std::optional<double> yLow,
                                      std::optional<double> yHigh) {
  if (_x.empty() || !isChartIndex(i, 4)) return;
  _afterFrame.post([this, i, xStart, xEnd, yLow, yHigh] {
    if (_x.empty() || !isChartIndex(i, 4)) return;
    const auto [s, e] = clampXRange(xStart, xEnd);
    const auto unit = [](std::optional<double> v) { return v ? std::optional<double>(clampBetween(*v, 0, 1)) : std::nullopt; };
    const auto lo = unit(yLow), hi = unit(yHigh);
    _activeChartIndex = i;
    const bool isLinked = linked();
    setDisplayRange(s, e, {.chartIndex = isLinked ? std::nullopt : std::optional<int>(i), .pushZoomStack = true});
    if (_hooks.yZoomEnabled && _hooks.yZoomEnabled() && lo && hi) {
      (isLinked ? _linkedYZoomFraction : _yZoomFractions[static_cast<std::size_t>(i)]) = {*lo, *hi};
      if (_hooks.updateYRangeControllers) _hooks.updateYRangeControllers();
    }
    if (_hooks.stateUpdate) _hooks.stateUpdate();
  });
}

void ChartVisibleRange::onPanRange(int i, double start, double end, bool loadFrameRange) {
  if (_x.empty() || !isChartIndex(i, _x.size())) return;
  // A step within a drag moves the view without loading frames. The other branch ignores start and
  // end and reads the view one turn later.
  if (!loadFrameRange) {
    setDisplayRange(start, end, {.chartIndex = i, .loadFrameRange = false, .scheduleEnforce = false});
    return;
  }
  _activeChartIndex = i;
  // After the drag's last step has reached the controllers: the frames of the final view.
  _afterFrame.post([this, i] {
    if (_x.empty()) return;
    const auto view = visibleXRange(i);
    loadFrameRangeIfPannedOutside(view.start, view.end);
  });
}

void ChartVisibleRange::onPanZoomEnd(int i) {
  if (_x.empty() || !isChartIndex(i, _x.size())) return;
  const auto* c = _x[static_cast<std::size_t>(i)];
  loadFrameRangeIfPannedOutside(c->start(), c->end());
}

std::int64_t ChartVisibleRange::secondsToFrame(std::chrono::microseconds period, double seconds) {
  // Chart times are in milliseconds, so 2.5 s is looked up as 2500; a time without a frame gives
  // frame 0.
  return chartFrameAt(period, seconds * 1000).value_or(0);
}

void ChartVisibleRange::applyEditBorders(const EditBordersResult& result, const EditBordersMaxima& maxima) {
  // Taken only when no exact range is in force, so applying the dialog twice still remembers the
  // view from before the first time. This and the stack entry must both be taken before
  // setDisplayRange moves the view.
  if (!_explicitXRange) _preExplicitXRange = visibleXRange(0);
  pushZoomStackEntry();
  const double start = result.xMin * 1000;
  const double end = result.xMax * 1000;
  DisplayOptions options;
  if (_hooks.playbackFrame) options.frameNumber = _hooks.playbackFrame();
  setDisplayRange(start, end, options);
  _explicitXRange = XRange{start, end};
  const AxisBounds bounds[4] = {result.forceRange, result.pressureRange, result.areaRange, result.pressureRange};
  for (std::size_t i = 0; i < 4 && i < _y.size(); ++i) {
    _y[i]->setStart(bounds[i].min);
    _y[i]->setEnd(bounds[i].max);
  }
  const auto nice = [](double maximum) {
    // A maximum that is not above 0 becomes 1, since the fractions below divide by it.
    const double m = niceAxisMaximum(0, maximum);
    return m > 0 ? m : 1;
  };
  const double nf = nice(maxima.force), np = nice(maxima.pressure), na = nice(maxima.area);
  // With an axis maximum of 200, a range of 50 to 150 becomes 0.25 to 0.75.
  const auto fraction = [](AxisBounds b, double m) { return YZoomFraction{b.min / m, b.max / m}; };
  _linkedYZoomFraction = fraction(result.forceRange, nf);
  _yZoomFractions[0] = _linkedYZoomFraction;
  _yZoomFractions[1] = fraction(result.pressureRange, np);
  _yZoomFractions[2] = fraction(result.areaRange, na);
  _yZoomFractions[3] = _yZoomFractions[1];
}

}  // namespace quantorium
