/*
 * Draws the force chart and turns mouse, touch, wheel and trackpad input into its time window and
 * axis ranges. A gesture layer over the plot forwards its events to the widget, whose `_mode`
 * decides what a press becomes: trackball, pan or selection rectangle. showWindow() moves the
 * shared time range at once, while commit() hands that window to the viewport controller, which
 * loads the samples for it. A data revision from the cubit then refreshes plot, layer and legend,
 * and the plot pulls its lines through seriesFor().
 */
#include "force_charts/force_chart_view.h"

#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "foundation/detached_task.h"
#include "foundation/formatting.h"
#include "texts/visualization_formatting.h"

namespace quantorium {

namespace {

using std::chrono::microseconds;

constexpr std::size_t kBandTextLength = 30;
// A note marks a moment without a length, so its band reaches this far to either side: a note at
// 1000 ms covers 995 to 1005 ms.
constexpr double kBandHalfWidthMs = 5;
constexpr std::uint32_t kTrackballLineColor = 0xFFE0E0E0;
constexpr int kPopupGap = 10;
constexpr int kPopupTimeSize = 14;
constexpr int kPopupRowSize = 12;
constexpr double kPopupDotRadius = 6;

// The chart counts in fractional milliseconds, the viewport in whole microseconds. Rounding goes
// to the nearest one: 2.0004 ms becomes 2000 µs.
microseconds fromMs(double ms) { return microseconds{std::llround(ms * 1000.0)}; }

// What remains beside the dot: 4 px of margin on each side, the dot's 12 px and a gap of 2 px, so
// a popup 180 px wide leaves 158 px. paintPopup() starts its text at the matching offset of 18 px.
double popupTextWidth(double popupWidth) { return popupWidth - 8 - 2 * kPopupDotRadius - 2; }

// A popup row's text beside its colour dot: "name: value unit" on one line, or, when that does not
// fit, the name and then the value with its unit on a line of their own, so the unit stays in sight.
QStringList popupRowLines(const QFontMetricsF& metrics, const QString& text, double textWidth) {
  // The split is at the first ": ". The colon stays with the name and the blank is dropped, so
  // "Heel: 1.250 N" becomes "Heel:" and "1.250 N". Text without a separator stays on one line
  // however long it is, and is elided when painted.
  const auto split = text.indexOf(QStringLiteral(": "));
  if (metrics.horizontalAdvance(text) <= textWidth || split < 0) return {text};
  return {text.left(split + 1), text.mid(split + 2)};
}
double popupRowHeight(const QFontMetricsF& metrics, const QStringList& lines) {
  // A row is never lower than its dot with 1 px above and below (14 px), so the dots of
  // neighbouring rows do not touch in a small font.
  return std::max(metrics.height() * static_cast<double>(lines.size()), 2.0 * kPopupDotRadius + 2);
}

// The gyroscope and accelerometer series share this fixed axis on the right. It does not follow
// the load unit or the toolbar's maximum.
constexpr double kImuMin = -30;
constexpr double kImuMax = 30;

bool hasImuSeries(const ForceChartSeriesList& series) {
  return std::any_of(series.begin(), series.end(), [](const auto& s) { return s->yAxisName().has_value(); });
}

// Scales the shown part of an axis by `factor`, keeping the value at `fraction` (from the bottom)
// in place and the part inside the domain.
void scaleAxisRange(DeferringRangeController& range, double domainMin, double domainMax, double fraction,
                    double factor) {
  const double low = range.start();
  const double high = range.end();
  const double domain = domainMax - domainMin;
  if (!(high > low) || !(domain > 0)) return;
  // The span stays between a millionth of the domain and the whole domain, so repeated zooming can
  // neither collapse the range nor outgrow the axis. Example: 0..100 with fraction 0.25 and factor
  // 0.5 gives span 50 and start 25 - 12.5, hence 12.5..62.5, where 25 still lies a quarter of the
  // way up.
  const double span = std::clamp((high - low) * factor, domain * 1e-6, domain);
  const double start = std::clamp(low + fraction * (high - low) - fraction * span, domainMin, domainMax - span);
  range.setRange(start, start + span);
}

// The window (s, e) scaled by `factor` within the domain, so the value that lay at fraction
// `anchor` of it now lies at fraction `focal`: the fingers of a pinch keep the data under them.
std::pair<double, double> scaledWindow(std::pair<double, double> window, double domainMin, double domainMax,
                                       double anchor, double focal, double factor, double minSpan) {
  const auto [s, e] = window;
  const double a = std::clamp(anchor, 0.0, 1.0);
  const double f = std::clamp(focal, 0.0, 1.0);
  // The inner max keeps the clamp's bounds in order when the domain is shorter than the minimum
  // span. Example: window 0..1000 in a domain of 0..5000, anchor 0.5, focal 0.25, factor 0.5 gives
  // span 500 and 375..875, so the value 500 moves from the middle to a quarter of the window.
  const double span = std::clamp((e - s) * factor, minSpan, std::max(minSpan, domainMax - domainMin));
  const double start = std::clamp(s + a * (e - s) - f * span, domainMin, std::max(domainMin, domainMax - span));
  return {start, start + span};
}

// The part of the shown range between two fractions of the plot height (from the bottom).
void selectAxisRange(DeferringRangeController& range, double lowFraction, double highFraction) {
  const double low = range.start();
  const double span = range.end() - low;
  // Fractions refer to the range shown now, not to the full axis, so selections can be nested:
  // 0.25..0.75 of 0..200 gives 50..150. An empty selection leaves the range alone.
  if (highFraction > lowFraction && span > 0) range.setRange(low + lowFraction * span, low + highFraction * span);
}

}  // namespace

std::vector<PlotBand> createPlotBands(const OmbrilexMeasurementReport& report) {
  std::vector<PlotBand> bands;
  for (const auto& [time, text] : report.notes) {
    // The cut is made on the QString, not on the UTF-8 bytes, so an accented letter counts as one
    // character and is not torn apart.
    const auto shown = QString::fromStdString(text).left(static_cast<qsizetype>(kBandTextLength)).toStdString();
    bands.push_back({static_cast<double>(time) - kBandHalfWidthMs, static_cast<double>(time) + kBandHalfWidthMs, shown});
  }
  return bands;
}

std::uint32_t highContrastColor(std::uint32_t argb) {
  const double r = ((argb >> 16) & 0xFF) / 255.0;
  const double g = ((argb >> 8) & 0xFF) / 255.0;
  const double b = (argb & 0xFF) / 255.0;
  return 0.299 * r + 0.587 * g + 0.114 * b > 0.4 ? 0xFF000000 : 0xFFFFFFFF;
}

// Takes every pointer event over the plot and draws what the gestures show: note bands, the
// selection rectangle, the trackball line and its popup.
class FenwaraChartWidget::GestureLayer : public QWidget {
 public:
  explicit GestureLayer(FenwaraChartWidget* owner) : QWidget(owner), _owner(owner) {
    // Without tracking, moves arrive only while a button is held, so hovering does not reach
    // onMove().
    setMouseTracking(false);
    // Needed for touch events to be delivered here at all; otherwise fingers would show up only as
    // synthesized mouse events, which the handlers below ignore.
    setAttribute(Qt::WA_AcceptTouchEvents);
  }

 protected:
  void mousePressEvent(QMouseEvent* e) override {
    // Touches arrive as touch events; Qt's mouse copies of them are left alone.
    if (e->button() == Qt::LeftButton && e->source() == Qt::MouseEventNotSynthesized) _owner->onPress(e->position(), false);
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (e->source() == Qt::MouseEventNotSynthesized) _owner->onMove(e->position());
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton && e->source() == Qt::MouseEventNotSynthesized) _owner->onRelease(e->position());
  }
  void wheelEvent(QWheelEvent* e) override {
    _owner->onWheel(e->position(), e->angleDelta().y());
    e->accept();
  }
  void paintEvent(QPaintEvent*) override;
  bool event(QEvent* e) override {
    switch (e->type()) {
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
      case QEvent::TouchCancel:
        _owner->onTouch(static_cast<QTouchEvent*>(e));
        // Accepting the begin event is what makes Qt send the updates and the end of the same
        // touch to this widget, hence the return without the base class.
        return true;
      default: break;
    }
    if (e->type() == QEvent::NativeGesture) {
      const auto* gesture = static_cast<QNativeGestureEvent*>(e);
      if (gesture->gestureType() == Qt::ZoomNativeGesture) {
        // The gesture reports a change relative to the last event, so 1 is added to get a scale: a
        // value of 0.1 means 1.1 times the size.
        _owner->onPinch(gesture->position(), 1.0 + gesture->value());
        return true;
      }
    }
    return QWidget::event(e);
  }

 private:
  FenwaraChartWidget* _owner;
};

// Paints from back to front: note bands, selection, trackball line, popup. Everything but the
// popup is clipped to the plot, so bands and rectangles that reach past the window end at its
// border.
void FenwaraChartWidget::GestureLayer::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QRectF plot = _owner->_plot->plotRect();
  const double xs = _owner->_xRange.start();
  const double xe = _owner->_xRange.end();
  // toPx divides by the window's length, so an empty window draws nothing.
  if (!(xe > xs)) return;
  const auto toPx = [&](double x) { return plot.left() + (x - xs) / (xe - xs) * plot.width(); };
  painter.setClipRect(plot);
  if (_owner->_toolbar.state().plotbandsEnabled) {
    QFont small = font();
    small.setPixelSize(10);
    painter.setFont(small);
    for (const auto& band : _owner->_bands) {
      if (band.endMs < xs || band.startMs > xe) continue;
      const double left = toPx(band.startMs);
      // In a long window the 10 ms of a band shrink below a pixel (about 0.17 px for 60 s on 1000
      // px), so it gets at least 2 px and stays visible.
      const double w = std::max(2.0, toPx(band.endMs) - left);
      painter.fillRect(QRectF(left, plot.top(), w, plot.height()), QColor(255, 193, 7, 110));
      painter.save();
      // Turned by 90 degrees the glyphs stand right of the baseline: centre them on the band.
      painter.translate(left + w / 2 - QFontMetricsF(small).ascent() / 2, plot.top() + 4);
      painter.rotate(90);
      painter.setPen(QColor(0xFF, 0xE0, 0x82));
      painter.drawText(QPointF(0, 0), QString::fromStdString(band.text));
      painter.restore();
    }
  }
  if (const auto rect = _owner->selection()) {
    painter.fillRect(*rect, QColor::fromRgba(0x33FFFFFF));
    QPen pen(Qt::white, 1);
    pen.setDashPattern({4, 3});
    painter.setPen(pen);
    painter.drawRect(*rect);
  }
  if (_owner->_trackballX) {
    // The trackball is stored as a time, not as a pixel, so the line follows its data when the
    // window is panned or zoomed. Outside the window the clip hides the line, while popupRect()
    // keeps the popup at the plot's edge.
    const double px = toPx(*_owner->_trackballX);
    painter.setPen(QPen(QColor::fromRgba(kTrackballLineColor), 1));
    painter.drawLine(QPointF(px, plot.top()), QPointF(px, plot.bottom()));
    // The popup sets a clip of its own, its box, after drawing the background.
    painter.setClipping(false);
    _owner->paintPopup(painter);
  }
}

// Lays the popup out from top to bottom. The fonts, gaps and row heights here have to match those
// in popupRect(), which sizes the box: a change in only one of them cuts off the last rows or
// leaves blank space.
void FenwaraChartWidget::paintPopup(QPainter& painter) const {
  const auto rows = popupRows();
  if (!rows) return;
  const QRect box = popupRect();
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setPen(Qt::NoPen);
  // Nearly opaque: over the dark plot and its dense lines a fainter white leaves the rows unreadable.
  painter.setBrush(QColor(255, 255, 255, 225));
  painter.drawRoundedRect(box, 5, 5);
  painter.setClipRect(box);
  const QColor text(0x42, 0x42, 0x42);
  QFont timeFont = font();
  timeFont.setPixelSize(kPopupTimeSize);
  timeFont.setBold(true);
  const QFontMetricsF timeMetrics(timeFont);
  // `y` is the top of the next element throughout: the gap, the time, 4 px for the separating
  // line, then the rows.
  double y = box.top() + kPopupGap;
  painter.setFont(timeFont);
  painter.setPen(text);
  painter.drawText(QRectF(box.left(), y, box.width(), timeMetrics.height()), Qt::AlignCenter,
                   QString::fromStdString(rows->time));
  y += timeMetrics.height();
  painter.fillRect(QRectF(box.left() + kPopupGap, y + 1, box.width() - 2 * kPopupGap, 2), QColor(0xBD, 0xBD, 0xBD));
  y += 4;
  QFont rowFont = font();
  rowFont.setPixelSize(kPopupRowSize);
  rowFont.setWeight(QFont::DemiBold);
  const QFontMetricsF rowMetrics(rowFont);
  painter.setFont(rowFont);
  const double textLeft = box.left() + 4 + 2 * kPopupDotRadius + 2;
  const double textWidth = popupTextWidth(box.width());
  for (const auto& row : rows->rows) {
    const auto lines = popupRowLines(rowMetrics, QString::fromStdString(row.text), textWidth);
    const double rowHeight = popupRowHeight(rowMetrics, lines);
    painter.setPen(QPen(QColor(0x75, 0x75, 0x75), 1));
    painter.setBrush(QColor::fromRgba(row.color));
    painter.drawEllipse(QPointF(box.left() + 4 + kPopupDotRadius, y + rowHeight / 2), kPopupDotRadius, kPopupDotRadius);
    painter.setPen(text);
    // Centres the text block in the row, which matters when the dot is taller than a single line
    // of text.
    const double top = y + (rowHeight - rowMetrics.height() * static_cast<double>(lines.size())) / 2;
    for (qsizetype l = 0; l < lines.size(); ++l) {
      painter.drawText(QRectF(textLeft, top + rowMetrics.height() * static_cast<double>(l), textWidth, rowMetrics.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, rowMetrics.elidedText(lines[l], Qt::ElideRight, textWidth));
    }
    y += rowHeight;
  }
  painter.restore();
}

// The series' names with their colours in rows that wrap, centred; hidden series are greyed.
class FenwaraChartWidget::Legend : public QWidget {
 public:
  static constexpr int kRowHeight = 20;
  static constexpr int kSwatch = 12;
  static constexpr int kSpacing = 16;

  explicit Legend(FenwaraChartWidget* owner) : QWidget(owner), _owner(owner) {
    setObjectName("ForceChartLegend");
    QFont small = font();
    small.setPixelSize(12);
    setFont(small);
  }

  // Item rectangles for a width, row by row.
  std::vector<QRect> itemRects(int width) const {
    // Hidden series get a rectangle too, otherwise there would be nothing to click to bring them
    // back. The index of a rectangle is the index of its series in the cubit, which painting and
    // clicking both rely on.
    std::vector<QRect> rects;
    const QFontMetrics metrics(font());
    std::vector<int> widths;
    for (const auto& series : _owner->_cubit->series()) {
      widths.push_back(kSwatch + 4 + metrics.horizontalAdvance(QString::fromStdString(series->name())));
    }
    std::size_t i = 0;
    int y = 2;
    while (i < widths.size()) {
      std::size_t end = i;
      int used = 0;
      // Fills a row as long as the next item fits. The first item is taken even if it is wider
      // than the legend, without which the outer loop would never advance. Example for width 200
      // and items of 80, 90 and 60: 80 + 16 + 90 = 186 fits, another 16 + 60 does not, so the
      // first row starts at x = 7 and the third item wraps.
      while (end < widths.size() && (end == i || used + kSpacing + widths[end] <= width)) {
        used += (end == i ? 0 : kSpacing) + widths[end];
        ++end;
      }
      int x = std::max(0, (width - used) / 2);
      for (; i < end; ++i) {
        rects.emplace_back(x, y, widths[i], kRowHeight);
        x += widths[i] + kSpacing;
      }
      y += kRowHeight;
    }
    return rects;
  }
  int heightFor(int width) const {
    const auto rects = itemRects(width);
    // QRect::bottom() is the last row of pixels inside the rectangle, so adding 3 leaves a margin
    // of 2 px, like the one at the top: one row gives 21 + 3 = 24 px.
    return rects.empty() ? 0 : rects.back().bottom() + 3;
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const auto rects = itemRects(width());
    const auto& series = _owner->_cubit->series();
    for (std::size_t i = 0; i < rects.size() && i < series.size(); ++i) {
      const bool shown = series[i]->isVisible();
      const QRect r = rects[i];
      const QColor color = shown ? QColor::fromRgba(series[i]->color()) : QColor(0x75, 0x75, 0x75);
      // Outlined: white and black series stay visible on either scheme.
      const QRect swatch(r.left(), r.center().y() - kSwatch / 2, kSwatch, kSwatch);
      painter.fillRect(swatch, color);
      painter.setPen(QColor(0x75, 0x75, 0x75));
      // A one pixel outline extends one pixel beyond its rectangle at the right and bottom; the
      // adjustment keeps it on the swatch.
      painter.drawRect(swatch.adjusted(0, 0, -1, -1));
      painter.setPen(shown ? palette().color(QPalette::WindowText) : QColor(0x75, 0x75, 0x75));
      painter.drawText(QRect(r.left() + kSwatch + 4, r.top(), r.width() - kSwatch - 4, r.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(series[i]->name()));
    }
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    if (e->button() != Qt::LeftButton) return;
    // The rectangles are computed anew for the current width, the same way as for painting, so a
    // click hits what is on screen.
    const auto rects = itemRects(width());
    for (std::size_t i = 0; i < rects.size(); ++i) {
      if (rects[i].contains(e->position().toPoint())) {
        _owner->toggleSeries(i);
        return;
      }
    }
  }

 private:
  FenwaraChartWidget* _owner;
};

QWidget* FenwaraChartWidget::legend() const { return _legend; }

QRect FenwaraChartWidget::legendItemRect(std::size_t index) const {
  const auto rects = _legend->itemRects(_legend->width());
  return index < rects.size() ? rects[index] : QRect();
}

// Flips one series by its legend index; an index past the end is ignored. The plot is refreshed
// because seriesFor() leaves hidden series out, the layer because the popup lists only visible
// ones.
void FenwaraChartWidget::toggleSeries(std::size_t index) {
  const auto& series = _cubit->series();
  if (index >= series.size()) return;
  const bool visible = series[index]->isVisible();
  series[index]->setVisible(!visible);
  // The callback receives the visibility from before the tap, not the new one.
  if (_legendTapped) _legendTapped(series[index]->name(), visible);
  _plot->refresh();
  _legend->update();
  _layer->update();
}

// Splits the height between plot and legend. The legend gets at most half of it, so many wrapped
// series cannot push the plot away, and it is hidden when switched off or empty.
void FenwaraChartWidget::layoutChildren() {
  const int legendHeight = _toolbar.state().isLegendOn() ? std::min(height() / 2, _legend->heightFor(width())) : 0;
  _legend->setVisible(legendHeight > 0);
  _plot->setGeometry(0, 0, width(), height() - legendHeight);
  // The layer must cover exactly the same area as the plot: pointer positions in the layer are
  // compared with plotRect() without any conversion.
  _layer->setGeometry(0, 0, width(), height() - legendHeight);
  _legend->setGeometry(0, height() - legendHeight, width(), legendHeight);
  _legend->update();
}

FenwaraChartWidget::FenwaraChartWidget(std::shared_ptr<OneSourceCubit> cubit, ChartToolbarCubit& toolbar,
                                       DeferringRangeController& xRange, Clock& clock, QWidget* parent)
    : QWidget(parent), _cubit(std::move(cubit)), _toolbar(toolbar), _xRange(xRange), _clock(clock) {
  setObjectName("FenwaraChartWidget");
  _plot = new ChartColumnChart({}, this);
  _layer = new GestureLayer(this);
  // The layer has to lie above the plot, or the plot would receive the pointer events and cover
  // the drawings.
  _layer->raise();
  _legend = new Legend(this);
  _legend->hide();
  // Comes after the children are created, because it configures the plot and updates the layer.
  rebuildConfig();
  // The listeners hold only a weak reference to this token, so a callback that arrives after the
  // widget's members are gone returns before touching them.
  std::weak_ptr<bool> alive = _alive;
  _revisions = _cubit->chartDataRevisionStream().listen([this, alive](int) {
    if (alive.expired()) return;
    _plot->refresh();
    _layer->update();
    // New data can bring other series, and with them a legend of another height.
    layoutChildren();
  });
  _toolbarStates = _toolbar.stream().listen([this, alive](const ChartToolbarState&) {
    if (alive.expired()) return;
    rebuildConfig();
    layoutChildren();
  });
  _states = _cubit->stream().listen([this, alive](const OneSourceChartState& state) {
    if (alive.expired()) return;
    if (const auto* loaded = std::get_if<OneSourceLoaded>(&state)) {
      const auto bands = createPlotBands(loaded->report);
      const bool imu = hasImuSeries(_cubit->series());
      // The plot's current configuration tells whether it already has the IMU axis. Rebuilding
      // only for changed notes or for an axis that appears or goes away spares the plot a
      // reconfiguration on every loaded state.
      if (bands != _bands || imu != _plot->config().rightAxis.has_value()) {
        _bands = bands;
        rebuildConfig();
      }
    }
  });
  _fitAll = _toolbar.fitAllDataStream().listen([this, alive](bool) {
    if (!alive.expired()) resetYRange();
  });
  // The range controller is shared, so the window can also change from outside this widget; bands
  // and trackball have to move with it.
  _xChanges = _xRange.changes().listen([this, alive](const VisibleRange&) {
    if (!alive.expired()) _layer->update();
  });
}

FenwaraChartWidget::~FenwaraChartWidget() { *_alive = false; }

DisplayUnitFormat FenwaraChartWidget::unit() const {
  return _toolbar.state().isPressureOn() ? DisplayUnitFormat::kPa : DisplayUnitFormat::newton;
}

double FenwaraChartWidget::processMs() const {
  // Divided by 1000 to get the milliseconds in which the X range is kept.
  return static_cast<double>(_cubit->viewportController().state().processEnd.count()) / 1000.0;
}

// The upper end of the load axis in the unit shown. Force and pressure have separate maxima, and a
// setting that is no valid maximum is replaced by the default of its unit.
double FenwaraChartWidget::loadAxisMax() const {
  const bool pressure = _toolbar.state().isPressureOn();
  const double max = pressure ? _toolbar.state().maxYPressure : _toolbar.state().maxYForce;
  if (isValidAxisMaximum(max)) return max;
  return pressure ? ChartToolbarCubit::kDefaultMaxYPressure : ChartToolbarCubit::kDefaultMaxYForce;
}

void FenwaraChartWidget::resetYRange() {
  // Both Y axes are reset together, as zooming and selecting also change them together.
  _yRange.setRange(0, loadAxisMax());
  _imuRange.setRange(kImuMin, kImuMax);
  _layer->update();
}

// Builds the plot's configuration from the toolbar and cubit states and replaces the old one as a
// whole. Whatever changes one of its inputs has to call this again.
void FenwaraChartWidget::rebuildConfig() {
  ChartColumnChart::Config config;
  const bool pressure = _toolbar.state().isPressureOn();
  config.parameter = pressure ? PhysicalParameter::pressure : PhysicalParameter::force;
  config.yUnit = pressure ? "kPa" : "N";
  config.maxY = loadAxisMax();
  config.rangeController = &_xRange;
  config.workMode = ChartWorkMode::position;
  // Another unit or another maximum shows the whole new axis again.
  const std::pair<bool, double> domain{pressure, config.maxY};
  // Only another unit or maximum resets the Y axes, so toolbar changes such as showing the legend
  // keep the current Y zoom.
  if (_yDomain != domain) {
    _yDomain = domain;
    resetYRange();
  }
  // The load axis ends at the toolbar's maximum itself, not at the plot's rounded-up one; without
  // Y zoom the range stays the whole axis.
  config.rangeControllerY = &_yRange;
  config.yZoomEnabled = _toolbar.state().isZoomYOn();
  if (hasImuSeries(_cubit->series())) {
    config.rightAxis =
        ChartRightAxis{ForceChartSeries::kImuAxis, kImuMin, kImuMax, config.yZoomEnabled ? &_imuRange : nullptr};
  }
  if (const auto* loaded = std::get_if<OneSourceLoaded>(&_cubit->state())) config.xLength = loaded->measurementLength;
  std::weak_ptr<bool> alive = _alive;
  // The plot asks for lines by time range whenever it needs them, so the configuration holds no
  // copy of the samples. The third argument is unused: seriesFor() returns all the points in the
  // range.
  config.seriesSource = [this, alive](double start, double end, int) {
    if (alive.expired()) return std::vector<ChartSeries>{};
    return seriesFor(start, end);
  };
  _plot->setConfig(std::move(config));
  _layer->update();
}

std::vector<ChartSeries> FenwaraChartWidget::seriesFor(double start, double end) const {
  std::vector<ChartSeries> out;
  for (const auto& series : _cubit->series()) {
    const auto& axis = series->yAxisName();
    // A named axis other than the IMU axis has no place in this plot, so its series are left out.
    if (!series->isVisible() || (axis && *axis != ForceChartSeries::kImuAxis)) continue;
    // A series can be hidden in two ways, by its own flag and by its source; either is enough to
    // leave it out.
    if (series->source() && series->source()->hidden()) continue;
    ChartSeries line;
    line.name = series->name();
    line.color = series->color();
    line.width = series->width();
    line.dashPattern = series->dashPattern();
    line.onRightAxis = axis.has_value();
    const auto& points = series->points();
    // The visible points and one beyond each edge, which keeps the line running to the border; the
    // data read around the window stay out of the painter.
    std::size_t first = points.lowerBound(start);
    std::size_t last = points.upperBound(end);
    // Example with points at 0, 10, 20, 30 and 40 and a window of 12..28: the bounds are 2 and 3,
    // widened to 1 and 4, so 10, 20 and 30 are drawn.
    if (first > 0) --first;
    if (last < points.size()) ++last;
    const auto channel = series->channel();
    line.xs.resize(last - first);
    line.ys.resize(last - first);
    for (std::size_t i = first; i < last; ++i) {
      line.xs[i - first] = points.x(i);
      // A missing value becomes NaN instead of being skipped, which keeps xs and ys the same
      // length and marks the gap in the line.
      line.ys[i - first] = points.value(channel, i).value_or(std::nan(""));
    }
    out.push_back(std::move(line));
  }
  return out;
}

void FenwaraChartWidget::resizeEvent(QResizeEvent*) {
  layoutChildren();
  // Four points per pixel, within limits: 800 px asks for 3200 points, 400 px for the minimum of
  // 2000. The number takes effect with the next commit; resizing alone requests nothing.
  _targetPointCount = std::clamp(static_cast<int>(std::lround(width() * 4.0)), 2000, 12000);
}

bool FenwaraChartWidget::eventFilter(QObject* watched, QEvent* event) { return QWidget::eventFilter(watched, event); }

std::optional<double> FenwaraChartWidget::xAt(QPointF position) const {
  const QRectF plot = _plot->plotRect();
  if (plot.width() <= 0) return std::nullopt;
  // Positions beside the plot count as its edge, so a drag that leaves the plot yields the first
  // or last time shown. Only a plot without width yields no time.
  const double fraction = std::clamp((position.x() - plot.left()) / plot.width(), 0.0, 1.0);
  return _xRange.start() + fraction * (_xRange.end() - _xRange.start());
}

// Moves the shared X range, held inside the measurement, and loads nothing: callers follow up with
// commit() or scheduleCommit() when samples are wanted.
void FenwaraChartWidget::showWindow(double start, double end) {
  const double process = processMs();
  double span = std::clamp(end - start, 1.0, std::max(1.0, process));
  // A window that runs over the end is shifted, not cut, so its length survives: with 5000 ms of
  // data, 4800..5300 becomes 4500..5000.
  start = std::clamp(start, 0.0, std::max(0.0, process - span));
  // The order keeps start before end between the two calls. Going from 0..1000 to 2000..3000,
  // setting the start first would briefly give 2000..1000; going left, the same would happen with
  // the end first.
  if (start >= _xRange.start()) {
    _xRange.setEnd(start + span);
    _xRange.setStart(start);
  } else {
    _xRange.setStart(start);
    _xRange.setEnd(start + span);
  }
  _layer->update();
}

void FenwaraChartWidget::scheduleCommit(int delayMs, std::optional<double> cursor) {
  std::weak_ptr<bool> alive = _alive;
  // Only the cursor is fixed now; the window is read when the timer fires, so the commit takes the
  // window as it stands then.
  _commitTimer = _clock.singleShot(std::chrono::milliseconds(delayMs), [this, alive, cursor] {
    if (!alive.expired()) commit(cursor);
  });
}

// Requests the samples for the window shown now. A timer still waiting is cancelled, as its
// request would repeat this one.
void FenwaraChartWidget::commit(std::optional<double> cursor) {
  _commitTimer.cancel();
  const double start = _xRange.start();
  const double end = _xRange.end();
  _lastCommit = Commit{start, end, cursor};
  traceLoadChart("[LoadChart] FenwaraChartWidget -> dataViewport target=" + std::to_string(_targetPointCount) +
                 " window=" + std::to_string(std::llround(start)) + ".." + std::to_string(std::llround(end)) + "ms");
  // Before a measurement is configured there is nothing to load; the window is still noted in
  // `_lastCommit`.
  if (!_cubit->viewportController().state().isConfigured) return;
  // Mind the argument order: the end of the window comes before its start, and both have the same
  // type, so the compiler would not notice a swap.
  auto task = _cubit->viewportController().setWindowFromChart(
      cursor ? std::optional<microseconds>(fromMs(*cursor)) : std::nullopt, unit(), fromMs(end), fromMs(start),
      _targetPointCount);
  // A failed window is shown by the load overlay; the viewport records it.
  runDetached([](QCoro::Task<ForceChartSeriesList> load) -> QCoro::Task<> {
    try {
      co_await std::move(load);
    } catch (...) {
    }
  }(std::move(task)));
}

// Starts a gesture. A mouse press stays `pending` until it is clear what it means: moving makes it
// an inspection or a pan, holding still makes it a selection, releasing makes it a tap.
void FenwaraChartWidget::onPress(QPointF position, bool touch) {
  _commitTimer.cancel();
  _pressPosition = position;
  _lastPosition = position;
  _selectionEnd.reset();
  _panStartWindow = std::pair{_xRange.start(), _xRange.end()};
  if (touch) {
    // A finger never draws a rectangle: it inspects or pans at once.
    _mode = _toolbar.state().isTrackballOn() ? Mode::inspect : Mode::pan;
    // Puts the trackball under the finger right away, without waiting for the first move.
    if (_mode == Mode::inspect) onMove(position);
    return;
  }
  _mode = Mode::pending;
  std::weak_ptr<bool> alive = _alive;
  _longPressTimer = _clock.singleShot(std::chrono::milliseconds(kLongPressMs), [this, alive] {
    if (!alive.expired()) onLongPress();
  });
}

void FenwaraChartWidget::onLongPress() {
  // Once the press has moved or ended, it is no longer pending and must not turn into a selection.
  if (_mode != Mode::pending) return;
  _mode = Mode::select;
  _selectionEnd = _pressPosition;
  _layer->update();
}

void FenwaraChartWidget::onMove(QPointF position) {
  if (_mode == Mode::pending) {
    // Small jitter is ignored, and the long press timer keeps running, so a hand that is not quite
    // still can begin a selection.
    if (QLineF(position, _pressPosition).length() <= kMoveThreshold) return;
    _longPressTimer.cancel();
    _mode = _toolbar.state().isTrackballOn() ? Mode::inspect : Mode::pan;
  }
  switch (_mode) {
    case Mode::inspect:
      _trackballX = xAt(position);
      _selectedTimeMs = _trackballX;
      // The cubit is told as well, so the trackball's time is known outside this widget.
      _cubit->trackballPositionChanged(_trackballX);
      _layer->update();
      break;
    case Mode::pan: {
      const double width = _plot->plotRect().width();
      if (!_panStartWindow || width <= 0) break;
      const double dx = position.x() - _pressPosition.x();
      // The threshold applies only until the pan has begun. After that, small distances count too,
      // so the user can drag back to the starting point.
      if (std::abs(dx) < kPanThreshold && !_panned) break;
      _panned = true;
      // Measured from where the drag began, so the window can be put back when the drag is cancelled.
      const auto [s0, e0] = *_panStartWindow;
      // Dragging right shows earlier data: 100 px on a plot 1000 px wide with the window
      // 2000..4000 shifts by 200 ms to 1800..3800.
      const double shift = dx / width * (e0 - s0);
      showWindow(s0 - shift, e0 - shift);
      break;
    }
    case Mode::select:
      _selectionEnd = position;
      _layer->update();
      break;
    default:
      break;
  }
  _lastPosition = position;
}

// Ends the gesture without its result, unlike onRelease(), and returns to `idle`, so that the
// wheel and the next gesture work again.
void FenwaraChartWidget::onCancel() {
  _longPressTimer.cancel();
  const Mode mode = std::exchange(_mode, Mode::idle);
  // A cancelled drag puts back the window it started from and commits nothing.
  if (mode == Mode::pan && _panStartWindow && _panned) showWindow(_panStartWindow->first, _panStartWindow->second);
  _panStartWindow.reset();
  _panned = false;
  _selectionEnd.reset();
  _layer->update();
}

void FenwaraChartWidget::onTouch(QTouchEvent* event) {
  const auto& points = event->points();
  if (event->type() == QEvent::TouchCancel) {
    if (_pinch) endPinch();
    onCancel();
    _touchPinchActive = false;
    return;
  }
  // Fingers lifted in this event are still listed, so the ones still touching have to be counted
  // separately.
  std::vector<const QEventPoint*> down;
  for (const auto& point : points) {
    if (point.state() != QEventPoint::Released) down.push_back(&point);
  }
  if (down.size() >= 2) {
    if (!_touchPinchActive) {
      // A second finger ends the one-finger gesture where it stands and starts a pinch.
      _longPressTimer.cancel();
      _mode = Mode::idle;
      _panStartWindow.reset();
      _panned = false;
      _touchPinchActive = true;
      // Only exactly two fingers make a pinch.
      if (down.size() == 2) startPinch(down[0]->position(), down[1]->position());
    } else if (_pinch && down.size() == 2) {
      updatePinch(down[0]->position(), down[1]->position());
    } else if (_pinch) {
      // A third finger ends the pinch. It does not resume when that finger is lifted, because
      // `_touchPinchActive` stays set and startPinch() runs only when it is clear.
      endPinch();
    }
  } else if (_touchPinchActive) {
    if (_pinch) endPinch();
    // The finger left over from a pinch does nothing until all are lifted; otherwise it would
    // start to pan from an outdated position.
    if (down.empty()) _touchPinchActive = false;
  } else if (!points.isEmpty()) {
    const auto& point = points.front();
    if (point.state() == QEventPoint::Pressed) {
      // A touch that begins outside the plot leaves the mode idle, so its later moves and its
      // release are ignored as well.
      if (_plot->plotRect().contains(point.position())) onPress(point.position(), true);
    } else if (point.state() == QEventPoint::Released) {
      if (_mode != Mode::idle) onRelease(point.position());
    } else if (_mode != Mode::idle) {
      onMove(point.position());
    }
  }
}

void FenwaraChartWidget::startPinch(QPointF first, QPointF second) {
  _commitTimer.cancel();
  // Remembers the fingers' midpoint, their distance per axis and all three ranges at the start.
  // Each update is computed from these, so rounding and clamping do not add up during the gesture.
  _pinch = Pinch{(first + second) / 2, second - first, {_xRange.start(), _xRange.end()},
                 {_yRange.start(), _yRange.end()}, {_imuRange.start(), _imuRange.end()}};
}

void FenwaraChartWidget::updatePinch(QPointF first, QPointF second) {
  const QRectF plot = _plot->plotRect();
  const double duration = processMs();
  if (!_pinch || plot.width() <= 0 || plot.height() <= 0 || !(duration > 0)) return;
  const QPointF d = second - first;
  const QPointF& s = _pinch->separation;
  // Fingers that started close together along an axis leave that axis' span alone.
  const auto scaleOf = [](double now, double start) {
    // The sign is dropped, so fingers that cross do not mirror the axis. The lower limit keeps the
    // reciprocals used below finite when the fingers meet.
    return std::abs(start) >= kPinchMinSeparation ? std::max(1e-6, std::abs(now) / std::abs(start)) : 1.0;
  };
  const double scaleX = scaleOf(d.x(), s.x());
  const double scaleY = scaleOf(d.y(), s.y());
  const QPointF focal = (first + second) / 2;
  const auto xFraction = [&](QPointF p) { return (p.x() - plot.left()) / plot.width(); };
  // Spreading the fingers from 100 to 200 px gives scale 2 and thus half the span. Anchor and
  // focal point differ when the hand moves, so one pinch can zoom and pan together.
  const auto [start, end] = scaledWindow(_pinch->window, 0, duration, xFraction(_pinch->anchor), xFraction(focal),
                                         1 / scaleX, std::min(1.0, duration));
  showWindow(start, end);
  if (_toolbar.state().isZoomYOn()) {
    // Pixels count downwards and axis values upwards, hence the distance from the bottom.
    const auto yFraction = [&](QPointF p) { return (plot.bottom() - p.y()) / plot.height(); };
    const auto scaleAxis = [&](DeferringRangeController& range, std::pair<double, double> from, double low,
                               double high) {
      const auto [a, b] = scaledWindow(from, low, high, yFraction(_pinch->anchor), yFraction(focal), 1 / scaleY,
                                       (high - low) * 1e-6);
      range.setRange(a, b);
    };
    scaleAxis(_yRange, _pinch->loadRange, 0, loadAxisMax());
    scaleAxis(_imuRange, _pinch->imuRange, kImuMin, kImuMax);
  }
}

void FenwaraChartWidget::endPinch() {
  _pinch.reset();
  scheduleCommit(kPanCommitMs, std::nullopt);
}

// Finishes the gesture according to the mode it had reached. The state is reset first; an
// inspection needs nothing more, and its trackball stays where it was.
void FenwaraChartWidget::onRelease(QPointF position) {
  _longPressTimer.cancel();
  _panStartWindow.reset();
  const bool panned = std::exchange(_panned, false);
  const Mode mode = std::exchange(_mode, Mode::idle);
  if (mode == Mode::pending && _toolbar.state().isTrackballOn()) {
    // A tap pins the trackball where it is.
    _trackballX = xAt(position);
    _selectedTimeMs = _trackballX;
    _cubit->trackballPositionChanged(_trackballX);
    _layer->update();
  } else if (mode == Mode::pan && panned) {
    scheduleCommit(kPanCommitMs, std::nullopt);
  } else if (mode == Mode::select) {
    const auto a = xAt(_pressPosition);
    // Both corners are converted before showWindow() is called, since xAt() depends on the window
    // shown at that moment.
    const auto b = xAt(position);
    _selectionEnd.reset();
    _layer->update();
    const QRectF plot = _plot->plotRect();
    const bool zoomY = _toolbar.state().isZoomYOn();
    const bool tallEnough = !zoomY || std::abs(position.y() - _pressPosition.y()) >= 4;
    // A rectangle below 4 px or 1 ms is taken for an accidental one and changes nothing. Its
    // height counts only when Y zoom uses it.
    if (a && b && std::abs(*a - *b) >= 1 && std::abs(position.x() - _pressPosition.x()) >= 4 && tallEnough) {
      if (zoomY && plot.height() > 0) {
        const auto fraction = [&](double y) { return std::clamp((plot.bottom() - y) / plot.height(), 0.0, 1.0); };
        // The lower edge has the larger pixel value. On a plot 400 px high, edges at 100 and 300
        // px from the top give the fractions 0.75 and 0.25.
        const double low = fraction(std::max(position.y(), _pressPosition.y()));
        const double high = fraction(std::min(position.y(), _pressPosition.y()));
        selectAxisRange(_yRange, low, high);
        selectAxisRange(_imuRange, low, high);
      }
      showWindow(std::min(*a, *b), std::max(*a, *b));
      // A selection is a finished choice, so it is loaded without the delay used for pan, pinch
      // and wheel.
      commit(std::nullopt);
    }
  }
}

void FenwaraChartWidget::onWheel(QPointF position, double delta) {
  // Over the axes, while a button is down or a rectangle is drawn, scrolling zooms nothing.
  if (delta == 0 || _mode != Mode::idle || _touchPinchActive || !_plot->plotRect().contains(position)) return;
  // A notch away from the user (+120 here) zooms in to 85 % of the span.
  const double steps = std::clamp(delta / 120.0, -4.0, 4.0);
  zoomAt(position, std::pow(kWheelFactor, steps));
  // The wheel passes on the time last picked with the trackball as cursor, if there is one; pans,
  // pinches and selections pass none.
  scheduleCommit(kWheelCommitMs, _selectedTimeMs);
}

void FenwaraChartWidget::onPinch(QPointF position, double scale) {
  // A trackpad pinch: spreading the fingers (scale above 1) narrows the span.
  if (!(scale > 0) || !std::isfinite(scale) || _mode != Mode::idle || !_plot->plotRect().contains(position)) return;
  // Scale and factor are reciprocal: a scale of 1.25 leaves 80 % of the span.
  zoomAt(position, 1.0 / scale);
  scheduleCommit(kPanCommitMs, std::nullopt);
}

// Scales the window around the time under the pointer, shared by wheel and trackpad. A factor
// below 1 zooms in.
void FenwaraChartWidget::zoomAt(QPointF position, double factor) {
  const double start = _xRange.start();
  const double end = _xRange.end();
  const auto anchor = xAt(position).value_or((start + end) / 2);
  const double span = std::clamp((end - start) * factor, 1.0, std::max(1.0, processMs()));
  // Example: window 1000..3000, pointer at 1500, factor 0.5 gives ratio 0.25 and span 1000, so
  // 1250..2250 is shown and 1500 stays under the pointer. Near the ends of the measurement
  // showWindow() shifts the result, and the point moves.
  const double ratio = end > start ? (anchor - start) / (end - start) : 0.5;
  showWindow(anchor - ratio * span, anchor - ratio * span + span);
  if (_toolbar.state().isZoomYOn()) {
    // The value under the pointer stays in place on the Y axes too.
    const QRectF plot = _plot->plotRect();
    if (plot.height() > 0) {
      const double f = std::clamp((plot.bottom() - position.y()) / plot.height(), 0.0, 1.0);
      scaleAxisRange(_yRange, 0, loadAxisMax(), f, factor);
      scaleAxisRange(_imuRange, kImuMin, kImuMax, f, factor);
    }
  }
}

// The rectangle to draw, or nothing unless a selection is under way. Sorting the corners with min
// and max allows dragging in any direction. Only the height is held to the plot here; the
// painter's clip trims the width.
std::optional<QRectF> FenwaraChartWidget::selection() const {
  if (_mode != Mode::select || !_selectionEnd) return std::nullopt;
  const QRectF plot = _plot->plotRect();
  const auto clampY = [&](double y) { return std::clamp(y, plot.top(), plot.bottom()); };
  // Without Y zoom the rectangle covers the plot's whole height.
  const bool zoomY = _toolbar.state().isZoomYOn();
  const double top = zoomY ? clampY(std::min(_pressPosition.y(), _selectionEnd->y())) : plot.top();
  const double bottom = zoomY ? clampY(std::max(_pressPosition.y(), _selectionEnd->y())) : plot.bottom();
  return QRectF(QPointF(std::min(_pressPosition.x(), _selectionEnd->x()), top),
                QPointF(std::max(_pressPosition.x(), _selectionEnd->x()), bottom));
}

// The content of the popup: the time and one line per visible series, in the order of the legend.
// paintPopup(), popupRect() and popupLines() all take it from here, so they agree on the rows.
std::optional<FenwaraChartWidget::PopupRows> FenwaraChartWidget::popupRows() const {
  if (!_trackballX) return std::nullopt;
  PopupRows popup;
  popup.time = viz::formatDuration(fromMs(std::trunc(*_trackballX)));
  const std::string loadUnit = _toolbar.state().isPressureOn() ? "kPa" : "N";
  for (const auto& series : _cubit->series()) {
    if (!series->isVisible() || (series->source() && series->source()->hidden())) continue;
    const auto& points = series->points();
    std::string value = " - ";
    if (!points.empty()) {
      // Past the last sample lowerBound() returns size(), so the index is held to the last one.
      std::size_t i = std::min(points.lowerBound(*_trackballX), points.size() - 1);
      // Takes the nearer neighbour: with samples at 10 and 20, 14 reads the one at 10. A tie goes
      // to the later sample, so 15 reads the one at 20.
      if (i > 0 && std::abs(points.x(i - 1) - *_trackballX) < std::abs(points.x(i) - *_trackballX)) --i;
      // A sample without a value, as in a gap, keeps the dash; the value is not taken from a
      // neighbour.
      if (const auto y = points.value(series->channel(), i)) value = formatFixed(*y, 3);
    }
    const auto unitText = unitForLoadSeries(series->name(), series->yAxisName(), loadUnit);
    if (!unitText.empty()) value += " " + unitText;
    popup.rows.push_back({series->color(), series->name() + ": " + value});
  }
  return popup;
}

std::vector<std::string> FenwaraChartWidget::popupLines() const {
  std::vector<std::string> lines;
  const auto rows = popupRows();
  if (!rows) return lines;
  lines.push_back(rows->time);
  for (const auto& row : rows->rows) lines.push_back(row.text);
  return lines;
}

// Measures the popup with the fonts used for painting and places it beside the trackball line,
// centred in height.
QRect FenwaraChartWidget::popupRect() const {
  const QRectF plot = _plot->plotRect();
  const auto rows = popupRows();
  QFont timeFont = font();
  timeFont.setPixelSize(kPopupTimeSize);
  timeFont.setBold(true);
  QFont rowFont = font();
  rowFont.setPixelSize(kPopupRowSize);
  rowFont.setWeight(QFont::DemiBold);
  const double width = std::min<double>(plot.width(), kPopupWidth);
  const QFontMetricsF rowMetrics(rowFont);
  // The gap above the time, the time itself, 4 px for the separating line and 4 px below the rows.
  double content = kPopupGap + QFontMetricsF(timeFont).height() + 4 + 4;
  if (rows) {
    for (const auto& row : rows->rows) {
      content += popupRowHeight(rowMetrics,
                                popupRowLines(rowMetrics, QString::fromStdString(row.text), popupTextWidth(width)));
    }
  }
  // With too many rows the box ends at the plot's height, and paintPopup() clips what does not
  // fit.
  const double height = std::min(plot.height(), content);
  const double xs = _xRange.start();
  const double xe = _xRange.end();
  const double px = _trackballX && xe > xs ? plot.left() + (*_trackballX - xs) / (xe - xs) * plot.width() : plot.left();
  // 10 px right of the line; near the right edge it slides left to stay inside the plot.
  const double left = std::clamp(px + 10, plot.left(), std::max(plot.left(), plot.right() - width));
  const double top = plot.top() + (plot.height() - height) / 2;
  return QRectF(left, top, width, height).toRect();
}

}  // namespace quantorium
