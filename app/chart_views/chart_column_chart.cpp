/*
 * Draws measured series over time as a QWidget, with axes, titles, a position line and a
 * trackball, and turns mouse input into callbacks. Config or range changes go through rebuild(),
 * which fetches downsampled series for the visible range, settles the axes and requests a repaint.
 * paintEvent() and the pixel conversions share plotRect() and the visible ranges, so drawing and
 * hit-testing agree. Conversions yield nothing until a first paint has laid out a device line and
 * set _seriesController. A child overlay chosen by work mode handles gestures and must be
 * refreshed through rebuildOverlay() whenever ranges or callbacks change.
 */
#include "chart_views/chart_column_chart.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>

#include "pressure_charts/chart_time.h"
#include "foundation/formatting.h"
#include "pressure_views/chart_axis_scale.h"
#include "texts/visualization_formatting.h"

namespace quantorium {

namespace {

// Colours are ARGB with the alpha byte first, as QColor::fromRgba reads them. The background has
// to stay fully opaque because the widget sets WA_OpaquePaintEvent.
constexpr std::uint32_t kBackground = 0xFF1F2326;
constexpr std::uint32_t kAxisColor = 0xFF9AA3A8;
constexpr std::uint32_t kLabelColor = 0xFFD5DADD;
constexpr qsizetype kWideLinePiece = 8;
constexpr double kTickLength = 6;

// When hi is below lo the result is lo, whereas std::clamp would be undefined there. Label
// placement relies on this when a label is larger than the plot: it then starts at the top or left
// edge.
double clampTo(double v, double lo, double hi) { return std::max(lo, std::min(v, hi)); }

double screenWidthOf(const QWidget* widget) {
  const QScreen* screen = widget ? widget->screen() : nullptr;
  // Without a widget or a screen, 1280 stands in, so the font size and point budget still get a
  // usable width.
  return screen ? screen->geometry().width() : 1280;
}

// Index of the point whose X is nearest to x.
std::optional<std::size_t> nearestIndex(const std::vector<double>& xs, double x) {
  // xs must be in ascending order, since the search below is binary. An empty series has no
  // nearest point.
  if (xs.empty()) return std::nullopt;
  const auto it = std::lower_bound(xs.begin(), xs.end(), x);
  if (it == xs.begin()) return 0;
  if (it == xs.end()) return xs.size() - 1;
  const auto i = static_cast<std::size_t>(it - xs.begin());
  // A tie goes to the left neighbour. With xs {0, 10, 20} and x = 15, lower_bound finds 20 at
  // index 2, both distances are 5, and index 1 is returned.
  return (x - xs[i - 1] <= xs[i] - x) ? i - 1 : i;
}

// Counts how many times the interval must be multiplied by ten to reach 1, and uses that as the
// number of decimals: 0.05 becomes 0.5, then 5, giving two. The 1e-9 slack stops a product such as
// 0.9999999999 from adding a digit, and the limit of 6 ends the loop for a zero interval.
std::string axisNumber(double value, double interval) {
  int decimals = 0;
  for (double step = interval; step < 1 - 1e-9 && decimals < 6; step *= 10) ++decimals;
  return formatFixed(value, decimals);
}

}  // namespace

// Allows two points per logical pixel of screen width, kept within 800 to 4000. A width of 1280
// gives 2560, 300 is raised to 800, and 2560 is cut to 4000. The finite check comes first because
// converting NaN to int is undefined.
int chartPointBudget(double screenWidthLogical) {
  if (!std::isfinite(screenWidthLogical)) return 800;
  return static_cast<int>(clampTo(std::ceil(2 * screenWidthLogical), 800, 4000));
}

// The width is limited to 480 to 1920 before dividing, so the size stays between 4 and 16. A 1280
// wide screen gives about 10.67.
double dynamicFontSize(double screenWidthLogical) {
  if (!std::isfinite(screenWidthLogical)) return 4;
  return clampTo(screenWidthLogical, 480, 1920) / 120;
}

double dynamicFontSize(const QWidget* widget) { return dynamicFontSize(screenWidthOf(widget)); }

QFont dynamicFont(const QWidget* widget) {
  QFont font = widget->font();
  // setPixelSize takes a whole number greater than zero, hence the rounding and the floor of 1. A
  // size of 10.67 becomes 11.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(dynamicFontSize(widget)))));
  return font;
}

// Gives the top of each label, or nullopt for one that would overlap the last label kept. Ticks
// must run from the bottom of the plot upwards, that is with falling pixel values. For height 10,
// plot 0 to 100 and ticks 100, 92, 50, the first top is pushed up to 90, the second would span 87
// to 97 and is hidden, and the third is placed at 45.
std::vector<std::optional<double>> verticalAxisLabelTops(const std::vector<double>& tickPixels, double labelHeight,
                                                         double plotTop, double plotBottom) {
  std::vector<std::optional<double>> tops;
  // Infinity lets the first label through whatever its position.
  double lastTop = std::numeric_limits<double>::infinity();
  for (const double py : tickPixels) {
    const double top = clampTo(py - labelHeight / 2, plotTop, plotBottom - labelHeight);
    if (top + labelHeight > lastTop) {
      tops.push_back(std::nullopt);
      continue;
    }
    // Only a kept label moves the limit, so a hidden one does not push out its neighbours. The
    // result keeps one entry per tick, and callers index it together with their tick lists.
    lastTop = top;
    tops.push_back(top);
  }
  return tops;
}

std::string physicalParameterUnit(PhysicalParameter parameter) {
  switch (parameter) {
    case PhysicalParameter::pressure:
    case PhysicalParameter::meanPressure: return "kPa";
    case PhysicalParameter::area: return "cm²";
    case PhysicalParameter::force: return "N";
  }
  // Reached only for a value outside the listed enumerators.
  return "";
}

// Gives a results list the same id for as long as it lives, so that the series cache can recognise
// it across rebuilds.
TesmarResultsList ResultsListIds::listOf(const SharedTesmarResults& results) {
  // Entries whose results are gone are dropped before the lookup, which keeps the map from growing
  // as results are replaced.
  std::erase_if(_ids, [](const auto& entry) { return entry.first.expired(); });
  auto [it, inserted] = _ids.try_emplace(results, 0);
  // A fresh id is drawn only for a new entry. The 0 passed to try_emplace is just a placeholder
  // until then.
  if (inserted) it->second = TesmarResultsList::nextId();
  return TesmarResultsList(it->second, results);
}

// Builds one line per device that has results, in tesmarDeviceOrder, and then the position line.
// The position line comes last so that it is painted over the device lines, and it is added even
// when there are no results.
std::vector<ChartSeries> getSeries(const ChartSeriesRequest& request, TesmarSeriesCache& cache, ResultsListIds& ids) {
  std::vector<ChartSeries> series;
  if (request.results) {
    for (const auto& device : tesmarDeviceOrder(*request.results)) {
      const SharedTesmarResults* results = nullptr;
      for (const auto& [key, value] : *request.results) {
        if (key == device) results = &value;
      }
      if (!results || !*results || (*results)->empty()) continue;
      // The start is rounded down and the end up, so the sampled frames cover the whole visible
      // range and lines reach the plot edges. If a time can't be turned into a frame, the chunk's
      // first frame or the last result's frame is used instead.
      const std::int64_t startFrame = chartFrameAt(request.period, request.visibleStart, FrameRounding::down)
                                          .value_or(request.minFrameNumberInChunk);
      const std::int64_t endFrame =
          chartFrameAt(request.period, request.visibleEnd, FrameRounding::up).value_or((*results)->back().frameNumber());
      const auto sample = cache.sample(ids.listOf(*results), request.parameter, request.meanPressureMode, startFrame,
                                       endFrame, request.maxPoints);
      ChartSeries line;
      line.name = device.configuration().hardwareIdentifiers().tesmarId();
      // Grey remains for a device that the palette does not list.
      line.color = 0xFF808080;
      if (request.palette) {
        for (const auto& [key, color] : *request.palette) {
          if (key == device) line.color = color;
        }
      }
      // frameNumbers, xs and ys run in parallel: painting and the trackball use an index found in
      // xs to read ys.
      line.frameNumbers = sample->frameNumbers();
      line.ys = sample->values();
      line.xs.reserve(line.frameNumbers.size());
      for (auto f : line.frameNumbers) line.xs.push_back(chartTimeOfFrame(request.period, f));
      series.push_back(std::move(line));
    }
  }
  ChartSeries position;
  position.isPositionLine = true;
  position.width = 1;
  position.color = 0xFFFFFFFF;
  // The line rises to the same rounded maximum that the Y axis uses by default, so it fills the
  // unzoomed plot. Without a positive maximum both fall back to 1.
  const double top = request.maxY > 0 ? niceAxisMaximum(0, request.maxY) : 1;
  const double x = chartTimeOfFrame(request.period, request.currentFrame);
  position.xs = {x, x};
  position.ys = {0, top};
  series.push_back(std::move(position));
  return series;
}

ChartColumnChart::ChartColumnChart(Config config, QWidget* parent) : QWidget(parent), _config(std::move(config)) {
  // Qt no longer clears the widget before painting, so paintEvent() must fill the whole rectangle
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMinimumSize(160, 100);
  listenToRange();
  rebuild();
  rebuildOverlay();
}

ChartColumnChart::~ChartColumnChart() = default;

// Differences are worked out before the new config is moved in, because the old one is lost at
// that point. Subscriptions are renewed only when a range controller is a different object, while
// the series are rebuilt on every call.
void ChartColumnChart::setConfig(Config config) {
  const auto rightRange = [](const Config& c) { return c.rightAxis ? c.rightAxis->rangeController : nullptr; };
  const bool otherRange = config.rangeController != _config.rangeController ||
                          config.rangeControllerY != _config.rangeControllerY || rightRange(config) != rightRange(_config);
  const bool overlayChanged = config.workMode != _config.workMode ||
                              static_cast<bool>(config.onPanRange) != static_cast<bool>(_config.onPanRange);
  _config = std::move(config);
  if (otherRange) listenToRange();
  rebuild();
  if (overlayChanged) {
    // With no overlay and an unchanged mode, as in pan mode without a pan callback, there is
    // nothing to refresh.
    rebuildOverlay();
  } else if (_overlay) {
    rebuildOverlay();  // new ranges and callbacks for the same layer
  }
}

void ChartColumnChart::listenToRange() {
  // All three are emptied first, so a controller missing from the new config leaves no old
  // subscription behind.
  _rangeSubscription = {};
  _rangeSubscriptionY = {};
  _rangeSubscriptionRight = {};
  if (_config.rangeController) {
    _rangeSubscription = _config.rangeController->changes().listen([this](const VisibleRange&) { viewportChanged(); });
  }
  if (_config.rangeControllerY) {
    _rangeSubscriptionY = _config.rangeControllerY->changes().listen([this](const VisibleRange&) { viewportChanged(); });
  }
  if (_config.rightAxis && _config.rightAxis->rangeController) {
    _rangeSubscriptionRight =
        _config.rightAxis->rangeController->changes().listen([this](const VisibleRange&) { viewportChanged(); });
  }
}

// Merges a burst of range changes into one rebuild: when X and Y both move before the posted task
// runs, the second call returns at once.
void ChartColumnChart::viewportChanged() {
  if (_viewportRebuildScheduled) return;
  _viewportRebuildScheduled = true;
  _afterFrame.post([this] {
    // Cleared before the work, so a range change made during the rebuild schedules another one
    // instead of being lost.
    _viewportRebuildScheduled = false;
    rebuild();
    rebuildOverlay();
  });
}

double ChartColumnChart::period() const {
  return _config.state ? static_cast<double>(_config.state->sampleRate.count()) : 0;
}

std::pair<double, double> ChartColumnChart::visibleXRange() const {
  if (_config.rangeController) return {_config.rangeController->start(), _config.rangeController->end()};
  return {0, _config.axisXMaxOverride};
}

double ChartColumnChart::niceYMaximum() const { return niceAxisMaximum(0, _config.maxY); }

std::pair<double, double> ChartColumnChart::visibleYRange() const {
  if (_config.rangeControllerY) return {_config.rangeControllerY->start(), _config.rangeControllerY->end()};
  const double m = niceYMaximum();
  // A maximum that is zero, negative or not finite becomes 1, which keeps the range non-empty and
  // the pixel mapping free of division by zero.
  return {0, std::isfinite(m) && m > 0 ? m : 1};
}

// A controller whose range is empty or reversed is ignored in favour of the axis limits, and those
// are widened to min + 1 if needed. Painting divides by this span.
std::optional<std::pair<double, double>> ChartColumnChart::visibleRightRange() const {
  if (!_config.rightAxis) return std::nullopt;
  const auto& axis = *_config.rightAxis;
  if (axis.rangeController && axis.rangeController->end() > axis.rangeController->start()) {
    return std::pair{axis.rangeController->start(), axis.rangeController->end()};
  }
  return std::pair{axis.min, axis.max > axis.min ? axis.max : axis.min + 1};
}

std::vector<std::pair<double, std::string>> ChartColumnChart::rightAxisLabels() const {
  std::vector<std::pair<double, std::string>> labels;
  const auto range = visibleRightRange();
  if (!range) return labels;
  const auto [low, high] = *range;
  // Labels are whole numbers, so steps below 1 would only repeat them.
  const double interval = std::max(1.0, niceAxisInterval(low, high));
  // Starts at the first multiple of the interval inside the range: for low 30 and interval 20,
  // ceil(1.5) is 2 and the first label is 40. The small tolerances keep a label that sits exactly
  // on either end from being lost to rounding.
  for (double v = std::ceil(low / interval - 1e-9) * interval; v <= high + interval * 1e-6; v += interval) {
    labels.emplace_back(v, std::to_string(static_cast<long long>(std::trunc(v))));
    // Ends the loop at 65 labels, however wide the range is compared with the interval.
    if (labels.size() > 64) break;
  }
  return labels;
}

int ChartColumnChart::maxPoints() const { return chartPointBudget(screenWidthOf(this)); }

// Refetches the series for the current visible range and config. It can run often, and relies on
// _seriesCache and _listIds being kept between calls.
void ChartColumnChart::rebuild() {
  const auto [start, end] = visibleXRange();
  DeviceColorMap palette;
  ChartSeriesRequest request;
  if (_config.state) {
    palette = createTesmarDevicePalette(_config.state->tesmarDeviceToResults, _config.swapLeftRightColors);
    if (_config.colorOverride) {
      for (auto& entry : palette) entry.second = *_config.colorOverride;
    }
    request.results = &_config.state->tesmarDeviceToResults;
    request.minFrameNumberInChunk = _config.state->minFrameNumberInChunk;
    request.period = _config.state->sampleRate;
  }
  // The request only points at this local palette and at the results in the state, so it must not
  // be kept beyond this call.
  request.palette = &palette;
  request.currentFrame = _config.currentFrame;
  request.maxPoints = maxPoints();
  request.maxY = _config.maxY;
  request.visibleStart = start;
  request.visibleEnd = end;
  request.meanPressureMode = _config.meanPressureMode;
  request.parameter = _config.parameter;
  // A configured source replaces getSeries() entirely, so the position line appears only if that
  // source supplies one.
  _series = _config.seriesSource ? _config.seriesSource(start, end, maxPoints())
                                 : getSeries(request, _seriesCache, _listIds);
  settleAxes();
  update();
}

void ChartColumnChart::settleAxes() {
  const auto x = visibleXRange();
  const auto y = visibleYRange();
  // The key is true for X and false for Y, here and in the maps used by reportAxisRange().
  for (const auto& [isX, range] : {std::pair{true, x}, std::pair{false, y}}) {
    const auto it = _settledRanges.find(isX);
    if (it != _settledRanges.end() && it->second == range) continue;
    // Stored before anything is reported, so a callback that leads back into rebuild() with the
    // same range finds it settled and does not recurse. The range callback runs directly inside
    // rebuild(), also during construction; the axis notification is posted for later.
    _settledRanges[isX] = range;
    reportAxisRange(isX, range.first, range.second);
    if (isX && _config.onVisibleRangeChanged) _config.onVisibleRangeChanged(range.first, range.second, _config.chartIndex);
  }
}

// Collects ranges and delivers them in one posted task, keeping only the latest range per axis and
// the order in which the axes first reported. Empty, reversed or non-finite ranges are dropped.
void ChartColumnChart::reportAxisRange(bool isXAxis, double min, double max) {
  if (!std::isfinite(min) || !std::isfinite(max) || !(min < max)) return;
  if (!_pendingRanges.contains(isXAxis)) _pendingOrder.push_back(isXAxis);
  _pendingRanges[isXAxis] = {min, max};
  if (_rangeReportScheduled) return;
  _rangeReportScheduled = true;
  _afterFrame.post([this] {
    _rangeReportScheduled = false;
    // The pending data is taken out before any listener runs, so a range reported by a listener
    // starts a new batch and does not alter the one being walked.
    const auto pending = std::exchange(_pendingRanges, {});
    const auto order = std::exchange(_pendingOrder, {});
    for (bool axis : order) {
      const auto range = pending.at(axis);
      // Compares with the last delivered range, so a change from 0-10 to 0-20 and back before
      // delivery notifies nobody.
      if (const auto it = _reportedRanges.find(axis); it != _reportedRanges.end() && it->second == range) continue;
      _reportedRanges[axis] = range;
      const TesmarChartAxisRangeNotification notification{_config.parameter, axis, range.first, range.second};
      // Climbs the parent chain and stops at the first listener that returns true. One that
      // returns false lets its ancestors see the notification too.
      for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* listener = dynamic_cast<TesmarChartAxisRangeListener*>(w); listener && listener->onChartAxisRange(notification)) {
          break;
        }
      }
    }
  });
}

// The left side always reserves room for title and labels, the right side only when there is a
// right axis. The result is at least one pixel wide and high, even in a tiny widget, so dividing
// by its size is possible.
QRectF ChartColumnChart::plotRect() const {
  const QFontMetricsF metrics(font());
  const double titleStrip = metrics.height() + 4;
  const double labelStrip = kTickLength + metrics.height() + 4;
  const double left = kMargin + titleStrip + kYAxisLabelWidth;
  const double right =
      width() - kMargin - (_config.rightAxis ? kTickLength + kRightAxisLabelWidth + titleStrip : 0);
  const double top = kMargin;
  const double bottom = height() - kMargin - labelStrip;
  return QRectF(QPointF(left, top), QPointF(std::max(left + 1, right), std::max(top + 1, bottom)));
}

// Maps linearly without clamping, so a pixel outside the plot gives a value outside the visible
// range. With the plot starting at 60, 200 wide and showing 1000 to 3000, pixel 110 gives 1000 +
// 50 / 200 * 2000 = 1500. Y is measured from the bottom because pixels grow downwards.
std::optional<ChartDataPoint> ChartColumnChart::pixelToPoint(QPointF pixel) const {
  if (!_seriesController) return std::nullopt;
  const QRectF plot = plotRect();
  const auto [xs, xe] = visibleXRange();
  const auto [ys, ye] = visibleYRange();
  ChartDataPoint p;
  if (plot.width() > 0) p.x = xs + (pixel.x() - plot.left()) / plot.width() * (xe - xs);
  if (plot.height() > 0) p.y = ys + (plot.bottom() - pixel.y()) / plot.height() * (ye - ys);
  return p;
}

std::optional<QPointF> ChartColumnChart::pointToPixel(double x, double y) const {
  if (!_seriesController) return std::nullopt;
  const QRectF plot = plotRect();
  const auto [xs, xe] = visibleXRange();
  const auto [ys, ye] = visibleYRange();
  // The inverse mapping divides by the spans, so an empty range has no pixel position.
  if (!(xe > xs) || !(ye > ys)) return std::nullopt;
  return QPointF(plot.left() + (x - xs) / (xe - xs) * plot.width(), plot.bottom() - (y - ys) / (ye - ys) * plot.height());
}

std::vector<std::pair<double, std::string>> ChartColumnChart::xAxisLabels() const {
  const auto [start, end] = visibleXRange();
  const double interval = end - start > 0 ? niceAxisInterval(start, end) : niceAxisInterval(0, _config.axisXMaxOverride);
  const double tolerance = interval * 0.001;
  // The total length goes to the formatter with each label. An explicit xLength wins, then the
  // measurement length in frames times the frame duration, then zero.
  const auto total = _config.xLength ? *_config.xLength
                     : _config.state ? std::chrono::microseconds(_config.state->minimumMeasurementLengthInFrames *
                                                                 _config.state->sampleRate.count())
                                     : std::chrono::microseconds(0);
  std::vector<std::pair<double, std::string>> labels;
  if (!(end > start)) return labels;
  // Labels fall on multiples of the interval: from 1200 with interval 500, ceil(2.4) is 3 and the
  // first is 1500.
  for (double v = std::ceil(start / interval - 1e-9) * interval; v <= end + tolerance; v += interval) {
    double shown = v;
    // A label within a thousandth of an interval of an edge takes the exact edge value, which
    // removes the error built up by repeated addition.
    if (std::abs(v - start) < tolerance) {
      shown = start;
    } else if (std::abs(v - end) < tolerance) {
      shown = end;
    }
    // X values are milliseconds, hence the factor of 1000 to microseconds.
    const auto us = std::chrono::microseconds(static_cast<std::int64_t>(shown * 1000));
    labels.emplace_back(shown, viz::formatDurationForAxis(us, total));
    if (labels.size() > 64) break;
  }
  return labels;
}

std::vector<std::string> ChartColumnChart::trackballLines() const {
  std::vector<std::string> lines;
  if (!_trackballX) return lines;
  const std::string unit = physicalParameterUnit(_config.parameter);
  for (const auto& s : _series) {
    if (s.isPositionLine) continue;
    const auto i = nearestIndex(s.xs, *_trackballX);
    if (!i) continue;
    const double y = s.ys[*i];
    // A gap in the data shows as a dash, so the device still has its row in the box.
    lines.push_back((std::isfinite(y) ? formatFixed(y, 2) : std::string("-")) + " " + unit);
  }
  return lines;
}

void ChartColumnChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), QColor::fromRgba(kBackground));
  const QRectF plot = plotRect();
  const auto [xs, xe] = visibleXRange();
  const auto [ys, ye] = visibleYRange();
  const QFontMetricsF metrics(font());
  const auto toPixel = [&](double x, double y) {
    return QPointF(plot.left() + (x - xs) / (xe - xs) * plot.width(), plot.bottom() - (y - ys) / (ye - ys) * plot.height());
  };
  const auto right = visibleRightRange();
  // Dereferences right, so it may be called only where a right range is known to exist.
  const auto toRightPixel = [&](double x, double y) {
    return QPointF(plot.left() + (x - xs) / (xe - xs) * plot.width(),
                   plot.bottom() - (y - right->first) / (right->second - right->first) * plot.height());
  };

  // Axes: Y labels right-aligned in their fixed area, X labels centred under their ticks.
  painter.setPen(QPen(QColor::fromRgba(kAxisColor), 0.7));
  painter.drawRect(plot);
  painter.setPen(QColor::fromRgba(kLabelColor));
  const std::string unit = _config.yUnit.value_or(physicalParameterUnit(_config.parameter));
  // Pads the unit to at least four characters, so "N" gets three spaces. The length is counted on
  // the QString because "cm²" has three characters but four UTF-8 bytes.
  std::string paddedUnit = unit;
  while (QString::fromStdString(paddedUnit).size() < 4) paddedUnit += ' ';
  if (ye > ys) {
    // The tick step comes from the full axis maximum and not from the visible range, so zooming in
    // Y keeps the same step and shows fewer ticks.
    const double m = niceYMaximum() > 0 ? niceYMaximum() : 1;
    const double interval = niceAxisInterval(0, m);
    std::vector<double> values, pixels;
    for (double v = std::ceil(ys / interval - 1e-9) * interval; v <= ye + interval * 1e-6; v += interval) {
      values.push_back(v);
      pixels.push_back(toPixel(xs, v).y());
    }
    // Colliding labels are hidden, so that none is drawn over another.
    const auto tops = verticalAxisLabelTops(pixels, metrics.height(), plot.top(), plot.bottom());
    for (std::size_t i = 0; i < values.size(); ++i) {
      // A hidden label loses its tick mark as well.
      if (!tops[i]) continue;
      painter.drawLine(QPointF(plot.left() - kTickLength, pixels[i]), QPointF(plot.left(), pixels[i]));
      const QString text = QString::fromStdString(" " + axisNumber(values[i], interval) + " " + paddedUnit);
      painter.drawText(QRectF(plot.left() - kTickLength - kYAxisLabelWidth, *tops[i], kYAxisLabelWidth - 2, metrics.height()),
                       Qt::AlignRight | Qt::AlignVCenter, text);
    }
  }
  if (xe > xs) {
    double lastRight = -std::numeric_limits<double>::infinity();
    for (const auto& [v, text] : xAxisLabels()) {
      const double px = toPixel(v, ys).x();
      const QString label = QString::fromStdString(text);
      const double w = metrics.horizontalAdvance(label);
      // Labels near the ends are shifted inwards to stay within the plot, while their tick stays
      // at the true position.
      const double left = clampTo(px - w / 2, plot.left(), plot.right() - w);
      if (left < lastRight + 4) continue;  // colliding labels are hidden
      lastRight = left + w;
      painter.drawLine(QPointF(px, plot.bottom()), QPointF(px, plot.bottom() + kTickLength));
      painter.drawText(QPointF(left, plot.bottom() + kTickLength + metrics.ascent() + 2), label);
    }
  }
  // The Y title, rotated along the left edge.
  painter.save();
  // The origin moves first and the rotation follows. After -90 degrees the text runs upwards, so
  // starting at minus half its width centres it on the plot's height.
  painter.translate(kMargin + metrics.ascent(), plot.center().y());
  painter.rotate(-90);
  const QString title = QString::fromStdString(
      _config.yTitle.value_or(viz::vizLocalization().getParameterName(static_cast<int>(_config.parameter))) + " (" +
      unit + ")");
  painter.drawText(QPointF(-metrics.horizontalAdvance(title) / 2, 0), title);
  painter.restore();
  if (right) {
    const auto labels = rightAxisLabels();
    std::vector<double> pixels;
    for (const auto& label : labels) pixels.push_back(toRightPixel(xs, label.first).y());
    const auto tops = verticalAxisLabelTops(pixels, metrics.height(), plot.top(), plot.bottom());
    for (std::size_t i = 0; i < labels.size(); ++i) {
      if (!tops[i]) continue;
      painter.drawLine(QPointF(plot.right(), pixels[i]), QPointF(plot.right() + kTickLength, pixels[i]));
      painter.drawText(QRectF(plot.right() + kTickLength + 2, *tops[i], kRightAxisLabelWidth - 2, metrics.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(labels[i].second));
    }
    painter.save();
    painter.translate(width() - kMargin - metrics.descent(), plot.center().y());
    painter.rotate(-90);
    const QString rightTitle = QString::fromStdString(_config.rightAxis->title);
    painter.drawText(QPointF(-metrics.horizontalAdvance(rightTitle) / 2, 0), rightTitle);
    painter.restore();
  }

  // The lines, clipped to the plot; a NaN breaks a line.
  bool laidOutDeviceLine = false;
  if (xe > xs && ye > ys) {
    painter.save();
    painter.setClipRect(plot);
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPolygonF polyline;
    for (const auto& s : _series) {
      if (s.onRightAxis && !right) continue;
      // Each series is scaled against its own axis, so left and right series share the X mapping
      // but not the Y mapping.
      const double lowY = s.onRightAxis ? right->first : ys;
      const double spanY = s.onRightAxis ? right->second - right->first : ye - ys;
      const auto place = [&](double x, double y) {
        return QPointF(plot.left() + (x - xs) / (xe - xs) * plot.width(), plot.bottom() - (y - lowY) / spanY * plot.height());
      };
      QPen pen(QColor::fromRgba(s.color), s.width, Qt::SolidLine, Qt::FlatCap, Qt::BevelJoin);
      if (!s.dashPattern.empty()) pen.setDashPattern(QList<qreal>(s.dashPattern.begin(), s.dashPattern.end()));
      painter.setPen(pen);
      polyline.clear();
      // A wide pen strokes the whole polyline as one outline, whose filling grows far faster than its
      // length when the line zig-zags: such lines go out in short pieces that share their ends.
      const qsizetype piece = s.width > 1 ? kWideLinePiece : std::numeric_limits<qsizetype>::max();
      polyline.reserve(std::min<qsizetype>(static_cast<qsizetype>(s.xs.size()), piece));
      for (std::size_t i = 0; i < s.xs.size(); ++i) {
        if (!std::isfinite(s.ys[i])) {
          // A piece needs two points to draw, so a single finite value between two gaps leaves no
          // mark.
          if (polyline.size() > 1) painter.drawPolyline(polyline);
          polyline.clear();
          continue;
        }
        polyline.push_back(place(s.xs[i], s.ys[i]));
        if (polyline.size() >= piece) {
          painter.drawPolyline(polyline);
          const QPointF last = polyline.back();
          polyline.clear();
          // The last point starts the next piece, otherwise a gap would show between them. With 20
          // points the pieces cover indices 0-7, 7-14 and 14-19, the last one drawn after the
          // loop.
          polyline.push_back(last);
        }
      }
      if (polyline.size() > 1) painter.drawPolyline(polyline);
      if (!s.isPositionLine) laidOutDeviceLine = true;
    }
    if (_trackballX) {
      const double px = toPixel(*_trackballX, ys).x();
      painter.setPen(QPen(QColor::fromRgba(0xFFBDBDBD), 1));
      painter.drawLine(QPointF(px, plot.top()), QPointF(px, plot.bottom()));
    }
    painter.restore();
  }
  // The box is drawn after the clip is lifted and changes the painter's font and brush, so
  // anything painted after it would have to set its own.
  if (const auto lines = trackballLines(); !lines.empty()) {
    QFont small = font();
    small.setPixelSize(12);
    painter.setFont(small);
    const QFontMetricsF m(small);
    double w = 0;
    for (const auto& l : lines) w = std::max(w, m.horizontalAdvance(QString::fromStdString(l)));
    const QSizeF size(w + 16, m.height() * static_cast<double>(lines.size()) + 8);
    const double px = toPixel(*_trackballX, ys).x();
    // The box sits 6 pixels right of the trackball line and is pulled back when it would cross the
    // plot's right edge.
    QRectF box(QPointF(clampTo(px + 6, plot.left(), plot.right() - size.width()), plot.top()), size);
    painter.setPen(QPen(QColor::fromRgba(0xFFBDBDBD), 1));
    painter.setBrush(QColor(255, 255, 255, 230));
    painter.drawRoundedRect(box, 4, 4);
    painter.setPen(QColor::fromRgba(0xFF424242));
    for (std::size_t i = 0; i < lines.size(); ++i) {
      painter.drawText(QPointF(box.left() + 8, box.top() + 4 + m.ascent() + m.height() * static_cast<double>(i)),
                       QString::fromStdString(lines[i]));
    }
  }
  // The first paint that lays out a device line switches on the pixel conversions. This is posted
  // because rebuildOverlay() may delete and create child widgets, which must not happen in the
  // middle of painting.
  if (laidOutDeviceLine && !_seriesController) {
    _afterFrame.post([this] {
      _seriesController = true;
      rebuildOverlay();
    });
  }
}

void ChartColumnChart::resizeEvent(QResizeEvent*) {
  // The overlay is in no layout, so it has to be resized by hand to keep covering the chart.
  if (_overlay) _overlay->setGeometry(rect());
}

// Works in two steps: the widget is replaced only when the mode or the presence of a pan callback
// changes, and its config is renewed on every call. A range change during a drag therefore keeps
// the same overlay widget.
void ChartColumnChart::rebuildOverlay() {
  const bool hasPan = static_cast<bool>(_config.onPanRange);
  if (!_overlay || _overlayMode != _config.workMode || _overlayHasPan != hasPan) {
    delete _overlay;
    _overlay = nullptr;
    switch (_config.workMode) {
      case ChartWorkMode::position: _overlay = new PositionScrubberOverlay(this); break;
      case ChartWorkMode::zoomIn: _overlay = new ZoomInSelectionOverlay(this); break;
      case ChartWorkMode::pan:
        if (hasPan) _overlay = new PanOverlay(this);
        break;
    }
    _overlayMode = _config.workMode;
    _overlayHasPan = hasPan;
    if (_overlay) {
      // Lets eventFilter() pick up wheel events that land on the overlay.
      _overlay->installEventFilter(this);
      _overlay->setGeometry(rect());
      // A child created after its parent is already visible stays hidden until it is shown
      // explicitly.
      _overlay->show();
    }
  }
  const auto [start, end] = visibleXRange();
  XRangeToPixels toPixels;
  // Until conversions work, the overlay gets an empty function and not one that would return
  // zeros.
  if (_seriesController) {
    toPixels = [this](double a, double b) {
      return std::pair{pointToPixel(a, 0).value_or(QPointF()).x(), pointToPixel(b, 0).value_or(QPointF()).x()};
    };
  }
  if (auto* zoom = dynamic_cast<ZoomInSelectionOverlay*>(_overlay)) {
    ZoomInSelectionOverlay::Config c;
    c.visibleStart = start;
    c.visibleEnd = end;
    c.yZoomEnabled = _config.yZoomEnabled;
    c.yLowFraction = _config.yZoomFraction.low;
    c.yHighFraction = _config.yZoomFraction.high;
    c.yAxisLabelWidth = kYAxisLabelWidth;
    c.xRangeToPixels = toPixels;
    if (_seriesController) {
      c.pixelToPoint = [this](QPointF p) { return pixelToPoint(p).value_or(ChartDataPoint{}); };
    }
    if (_config.yZoomEnabled) c.fullYRange = std::pair{0.0, niceYMaximum()};
    c.onZoomToRange = _config.onZoomToRange;
    c.onZoomInAt = [this](QPointF p, QSizeF s, std::optional<double> x, std::optional<double> y) {
      // Negative means zoom in and positive zoom out, matching the sign wheelEvent() passes. The
      // lambda reads _config when it is called, so it uses the current callback.
      if (_config.onChartScroll) _config.onChartScroll(-1, p, s, x, y);
    };
    c.onZoomOutAt = [this](QPointF p, QSizeF s, std::optional<double> x, std::optional<double> y) {
      if (_config.onChartScroll) _config.onChartScroll(1, p, s, x, y);
    };
    zoom->setConfig(std::move(c));
  } else if (auto* pan = dynamic_cast<PanOverlay*>(_overlay)) {
    PanOverlay::Config c;
    c.visibleStart = start;
    c.visibleEnd = end;
    // Panning is bounded by the full data range, from 0 to the configured X maximum, not by the
    // visible part.
    c.dataMin = 0;
    c.dataMax = _config.axisXMaxOverride;
    c.onPanRange = _config.onPanRange;
    if (_seriesController) {
      c.pixelToDataX = [this](QPointF p) -> std::optional<double> {
        const auto point = pixelToPoint(p);
        return point ? point->x : std::nullopt;
      };
    }
    c.xRangeToPixels = toPixels;
    pan->setConfig(std::move(c));
  }
}

void ChartColumnChart::onChartTouchPosition(QPointF position) {
  if (!_seriesController || !_config.state || !_config.frameCallback) return;
  const auto point = pixelToPoint(position);
  if (!point || !point->x) return;
  const auto frame = chartFrameAt(_config.state->sampleRate, *point->x);
  if (!frame) return;
  // Frames run from 0 to length - 1, so a length of 500 allows 0 to 499. The floor of 0 keeps the
  // clamp bounds in order when the length is 0.
  const std::int64_t last = std::max<std::int64_t>(_config.state->minimumMeasurementLengthInFrames - 1, 0);
  _config.frameCallback(std::clamp<std::int64_t>(*frame, 0, last));
}

// Places the trackball and moves the current frame with it. Nothing changes while pixels can't be
// converted yet.
void ChartColumnChart::moveTrackball(QPointF position) {
  const auto point = pixelToPoint(position);
  if (!point || !point->x) return;
  double x = *point->x;
  // The trackball snaps to the nearest point of the first device line.
  for (const auto& s : _series) {
    if (s.isPositionLine) continue;
    if (const auto i = nearestIndex(s.xs, x)) x = s.xs[*i];
    break;
  }
  _trackballX = x;
  update();
  if (!_config.state || !_config.frameCallback) return;
  const auto frame = chartFrameAt(_config.state->sampleRate, x);
  // The callback fires only for a different frame, so moving within the reach of one point does
  // not repeat it.
  if (frame && *frame != _config.currentFrame) _config.frameCallback(*frame);
}

void ChartColumnChart::mousePressEvent(QMouseEvent* event) {
  if (_config.workMode == ChartWorkMode::position && event->button() == Qt::LeftButton) {
    onChartTouchPosition(event->position());
  }
}

void ChartColumnChart::mouseMoveEvent(QMouseEvent* event) {
  if (_config.workMode != ChartWorkMode::position) return;
  if (event->buttons() & Qt::LeftButton) onChartTouchPosition(event->position());
  // The trackball follows the mouse only after a double click has placed it.
  if (_trackballX) moveTrackball(event->position());
}

void ChartColumnChart::mouseDoubleClickEvent(QMouseEvent* event) {
  // Without mouse tracking Qt sends move events only while a button is held, and the trackball has
  // to follow a free pointer.
  setMouseTracking(true);
  moveTrackball(event->position());
}

bool ChartColumnChart::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _overlay && event->type() == QEvent::Wheel) {
    auto* wheel = static_cast<QWheelEvent*>(event);
    // The event is rebuilt with its position in chart coordinates, since wheelEvent() compares it
    // with plotRect(). Returning true below keeps the overlay from handling the same event again.
    QWheelEvent local(_overlay->mapTo(this, wheel->position()), wheel->globalPosition(), wheel->pixelDelta(),
                      wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(), wheel->inverted());
    wheelEvent(&local);
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void ChartColumnChart::wheelEvent(QWheelEvent* event) {
  // Accepted even without a scroll callback, so the wheel does not also scroll a parent widget.
  event->accept();
  std::optional<double> dataX, yFraction;
  const auto point = pixelToPoint(event->position());
  if (point && point->x) {
    dataX = point->x;
    if (_config.rangeControllerY) {
      const double y0 = _config.rangeControllerY->start(), y1 = _config.rangeControllerY->end();
      // The fraction is the pointer's height within the visible Y range, limited to 0 to 1: for a
      // range of 20 to 60 and y = 30 it is 0.25. It stays empty without a Y controller.
      if (y0 < y1) yFraction = clampTo((point->y.value_or(0) - y0) / (y1 - y0), 0, 1);
    }
  }
  if (_config.onChartScroll) {
    // Turning the wheel forward gives a positive angle delta, so the sign is flipped to make
    // negative mean zoom in.
    _config.onChartScroll(-event->angleDelta().y(), event->position(), QSizeF(size()), dataX, yFraction);
  }
}

}  // namespace quantorium
