/*
 * Turns mouse gestures over a chart into zoom and pan requests. A press stores the position and
 * the range visible at that moment, moves update the gesture, and the release that leaves no
 * button down ends it and reports through the config's callbacks. Pixels become data through the
 * host's conversions where it gives them, otherwise by linear interpolation across an estimated
 * plot area. The visible range is only read here; a new one arrives through setConfig.
 */
#include "chart_views/chart_pointer_overlays.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace quantorium {

namespace {

constexpr double kClickPixels = 4;
constexpr double kDash = 4;
constexpr double kDashPeriod = 7;  // dash 4, gap 3
// The estimated plot: X from the labels (or 12 %) to 98 % of the width, Y from 6 % to 82 %.
constexpr double kPlotLeftFraction = 0.12;
constexpr double kPlotRightFraction = 0.98;
constexpr double kBandTopFraction = 0.06;
constexpr double kBandBottomFraction = 0.82;

// Packs the held buttons into bits, so left and right together give 3 and match neither 1 nor 2.
// Qt leaves the released button out of buttons(), so 0 on a release means the last one came up.
int buttonsOf(const QMouseEvent* event) {
  int buttons = 0;
  if (event->buttons() & Qt::LeftButton) buttons |= 1;
  if (event->buttons() & Qt::RightButton) buttons |= 2;
  if (event->buttons() & ~(Qt::LeftButton | Qt::RightButton)) buttons |= 4;
  return buttons;
}

double clampToRange(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

std::vector<QLineF> zoomSelectionDashes(QPointF start, QPointF end) {
  const QRectF r = QRectF(start, end).normalized();
  const QPointF corners[] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft(), r.topLeft()};
  std::vector<QLineF> dashes;
  for (int side = 0; side < 4; ++side) {
    const QPointF a = corners[side], b = corners[side + 1];
    const double d = QLineF(a, b).length();
    if (d < 0.5) continue;
    // The pattern restarts at each corner and the last dash is cut at the side's end: a side of 10
    // gets 0 to 4 and 7 to 10.
    for (double s = 0; s < d; s += kDashPeriod) {
      dashes.emplace_back(a + (s / d) * (b - a), a + (std::min(s + kDash, d) / d) * (b - a));
    }
  }
  return dashes;
}

void paintZoomSelectionRect(QPainter& painter, std::optional<QPointF> start, std::optional<QPointF> end) {
  if (!start || !end) return;
  const QRectF r = QRectF(*start, *end).normalized();
  // Both sides must be under 1 pixel to skip, so a flat 50 × 0 drag still shows as a line.
  if (r.width() < 1 && r.height() < 1) return;
  painter.fillRect(r, QColor::fromRgba(0x33FFFFFF));
  painter.setPen(QPen(Qt::white, 1));
  const auto dashes = zoomSelectionDashes(*start, *end);
  painter.drawLines(dashes.data(), static_cast<int>(dashes.size()));
}

ZoomInSelectionOverlay::ZoomInSelectionOverlay(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_NoSystemBackground);
}

void ZoomInSelectionOverlay::clear() {
  _start.reset();
  _end.reset();
  _buttons = 0;
  _downVisibleStart.reset();
  _downVisibleEnd.reset();
  _downYLow.reset();
  _downYHigh.reset();
  update();
}

void ZoomInSelectionOverlay::mousePressEvent(QMouseEvent* event) {
  event->accept();
  const int buttons = buttonsOf(event);
  // A second button pressed during a drag gives 3 and leaves the running gesture untouched.
  if (buttons != 1 && buttons != 2) return;
  _buttons = buttons;
  _start = _end = event->position();
  // Kept for finish(), since setConfig can replace the range while the button is down.
  _downVisibleStart = _config.visibleStart;
  _downVisibleEnd = _config.visibleEnd;
  _downYLow = _config.yLowFraction;
  _downYHigh = _config.yHighFraction;
  update();
}

void ZoomInSelectionOverlay::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  // A right press never moves _end, so finish() sees an empty rectangle and treats it as a click.
  if (buttonsOf(event) != 1 || _buttons != 1 || !_start) return;
  _end = event->position();
  update();
}

void ZoomInSelectionOverlay::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (buttonsOf(event) != 0) return;
  if (!_start || !_end || !_downVisibleStart || !_downVisibleEnd) return;
  finish();
}

void ZoomInSelectionOverlay::finish() {
  const double width = this->width(), height = this->height();
  const QRectF r = QRectF(*_start, *_end).normalized();
  // Being short in either direction is enough for a click: a 200 × 3 drag counts as one at its
  // start point.
  if (r.width() < kClickPixels || r.height() < kClickPixels) {
    // Picked before clear() resets _buttons.
    const auto& callback = _buttons == 2 ? _config.onZoomOutAt : _config.onZoomInAt;
    std::optional<double> dataX, yFraction;
    if (_config.pixelToPoint) {
      const auto p = _config.pixelToPoint(*_start);
      dataX = p.x;
      if (_config.fullYRange && _config.fullYRange->second > _config.fullYRange->first && p.y) {
        const auto [low, high] = *_config.fullYRange;
        // A fraction of the full range, not the visible one: 50 in a range of 0 to 200 gives 0.25.
        yFraction = clampToRange((*p.y - low) / (high - low), 0, 1);
      }
    }
    const QPointF start = *_start;
    clear();
    if (callback) callback(start, QSizeF(width, height), dataX, yFraction);
    return;
  }
  double left = 0, right = 0;
  bool measured = false;
  const auto estimate = [&] {
    // The larger margin wins: at 400 pixels wide, a label width of 72 beats 12 % (48).
    left = std::max(_config.yAxisLabelWidth, kPlotLeftFraction * width);
    right = kPlotRightFraction * width;
    measured = false;
  };
  if (_config.xRangeToPixels) {
    const auto [a, b] = _config.xRangeToPixels(*_downVisibleStart, *_downVisibleEnd);
    left = std::min(a, b);
    right = std::max(a, b);
    measured = right - left > 0;
  }
  if (!measured) estimate();
  if (!(right - left > 0)) return;
  const double top = kBandTopFraction * height, bottom = kBandBottomFraction * height;
  if (!(bottom - top > 0)) return;
  double l = clampToRange(r.left(), left, right), rr = clampToRange(r.right(), left, right);
  // A selection that the measured edges squeeze to under 4 pixels gets a second try against the
  // estimated ones.
  if (rr - l < kClickPixels && measured) {
    estimate();
    l = clampToRange(r.left(), left, right);
    rr = clampToRange(r.right(), left, right);
  }
  if (rr - l < kClickPixels) return;
  double xMin = 0, xMax = 0;
  const double bandMiddle = (top + bottom) / 2;
  std::optional<double> xl, xr;
  if (_config.pixelToPoint) {
    xl = _config.pixelToPoint(QPointF(l, bandMiddle)).x;
    xr = _config.pixelToPoint(QPointF(rr, bandMiddle)).x;
  }
  if (xl && xr) {
    xMin = std::min(*xl, *xr);
    xMax = std::max(*xl, *xr);
  } else {
    const double span = *_downVisibleEnd - *_downVisibleStart;
    // With 0 to 10 visible across pixels 100 to 900, a selection from 300 to 500 gives 2.5 to 5.
    xMin = *_downVisibleStart + (l - left) / (right - left) * span;
    xMax = *_downVisibleStart + (rr - left) / (right - left) * span;
  }
  if (xMax - xMin < 1e-9) return;
  std::optional<double> yLow, yHigh;
  if (_config.yZoomEnabled && _downYLow && _downYHigh) {
    const double t = clampToRange(r.top(), top, bottom), b = clampToRange(r.bottom(), top, bottom);
    // A selection that is too low once cut to the band leaves both Y values empty, so only X is
    // zoomed.
    if (b - t >= kClickPixels) {
      const double xMid = (left + right) / 2;
      std::optional<double> yt, yb;
      const bool full = _config.fullYRange && _config.fullYRange->second > _config.fullYRange->first;
      if (_config.pixelToPoint && full) {
        yt = _config.pixelToPoint(QPointF(xMid, t)).y;
        yb = _config.pixelToPoint(QPointF(xMid, b)).y;
      }
      if (yt && yb) {
        const auto [low, high] = *_config.fullYRange;
        yLow = clampToRange((std::min(*yt, *yb) - low) / (high - low), 0, 1);
        yHigh = clampToRange((std::max(*yt, *yb) - low) / (high - low), 0, 1);
      } else {
        const double d = *_downYHigh - *_downYLow;
        // Pixel Y grows downwards, so the lower edge b gives the low fraction. At height 1000 the
        // band is 60 to 820; with 0 to 1 at the press, a drag from 250 to 630 gives 0.25 to 0.75.
        yLow = clampToRange(*_downYLow + (bottom - b) / (bottom - top) * d, 0, 1);
        yHigh = clampToRange(*_downYLow + (bottom - t) / (bottom - top) * d, 0, 1);
      }
      if (*yHigh - *yLow < 1e-9) return;
    }
  }
  // The bounds are captured by value because clear() empties the gesture before the host is told.
  _afterFrame.post([this, xMin, xMax, yLow, yHigh] {
    clear();
    if (_config.onZoomToRange) _config.onZoomToRange(xMin, xMax, yLow, yHigh);
  });
}

void ZoomInSelectionOverlay::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  paintZoomSelectionRect(painter, _start, _end);
}

PanOverlay::PanOverlay(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::SizeAllCursor);
  setAttribute(Qt::WA_NoSystemBackground);
}

std::optional<double> PanOverlay::positionToDataX(QPointF position) const {
  if (_config.pixelToDataX) {
    if (auto x = _config.pixelToDataX(position)) return x;
  }
  double a = kPlotLeftFraction * width(), b = kPlotRightFraction * width();
  if (_config.xRangeToPixels) {
    std::tie(a, b) = _config.xRangeToPixels(_config.visibleStart, _config.visibleEnd);
    if (a > b) std::swap(a, b);
  }
  if (!(b - a > 0)) return std::nullopt;
  // Positions outside the plot give the nearest visible end. At 1000 pixels wide with no
  // conversions and 0 to 10 visible, x = 550 lies halfway between 120 and 980 and gives 5.
  return _config.visibleStart + clampToRange((position.x() - a) / (b - a), 0, 1) * (_config.visibleEnd - _config.visibleStart);
}

void PanOverlay::clear() {
  _dragStart.reset();
  _downStart.reset();
  _downEnd.reset();
  _currentStart.reset();
  _currentEnd.reset();
}

void PanOverlay::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (buttonsOf(event) != 1 || width() <= 0 || height() <= 0 || !positionToDataX(event->position())) return;
  _dragStart = event->position();
  _downStart = _currentStart = _config.visibleStart;
  _downEnd = _currentEnd = _config.visibleEnd;
}

void PanOverlay::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (buttonsOf(event) != 1 || !_dragStart) return;
  // Both points are converted under the current config, so with a linear mapping a range the host
  // has already moved shifts them alike. The delta is therefore the total since the press and is
  // taken from the pressed range, not from the last one reported.
  const auto from = positionToDataX(*_dragStart);
  const auto to = positionToDataX(event->position());
  if (!from || !to) return;
  const double delta = *to - *from;
  const double span = *_downEnd - *_downStart;
  const double lo = _config.dataMin, hi = _config.dataMax;
  // A span wider than the data keeps its start at the lower bound.
  const auto bounded = [](double v, double a, double b) { return b < a ? a : clampToRange(v, a, b); };
  // Dragging right lowers the range. With data 0 to 100 and 20 to 40 pressed, a delta of 30 stops
  // at 0 to 20, keeping the span.
  double start = bounded(*_downStart - delta, lo, hi - span);
  double end = bounded(*_downEnd - delta, lo + span, hi);
  // The two ends are bounded separately and can differ from the span by rounding, so the end is
  // rebuilt from the start.
  if (end - start != span) {
    start = bounded(end - span, lo, hi - span);
    end = start + span;
  }
  _currentStart = start;
  _currentEnd = end;
  if (_config.onPanRange) _config.onPanRange(start, end, false);
}

void PanOverlay::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (buttonsOf(event) != 0) return;
  if (_dragStart && _config.onPanRange) {
    // Read before clear() empties them. A press without a move still reports, with the range held
    // at the press.
    const double start = _currentStart.value_or(_downStart.value_or(_config.visibleStart));
    const double end = _currentEnd.value_or(_downEnd.value_or(_config.visibleEnd));
    clear();
    _config.onPanRange(start, end, true);
    return;
  }
  clear();
}

PositionScrubberOverlay::PositionScrubberOverlay(QWidget* parent) : QWidget(parent) {
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
}

}  // namespace quantorium
