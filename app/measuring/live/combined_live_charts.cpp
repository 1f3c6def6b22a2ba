/*
 * Shows the live measurement as a table of current values and a column of charts, drawn as lines
 * over a sliding time window or as bars of the newest values. The panel turns the display flags
 * into a list of metrics and gives each chart one of them; charts and table read the shared sample
 * buffers whenever they paint or refresh and keep no samples themselves. New data therefore needs
 * just a refresh, while a change of mean pressure mode or of lines and bars rebuilds the content,
 * since both are fixed when the widgets are made. The buffers are held by plain pointer and must
 * outlive the widgets.
 */
#include "measuring/live/combined_live_charts.h"

#include "mask_results/mask_chart_toolbar.h"

#include <QGridLayout>
#include <QLocale>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "foundation/formatting.h"
#include "mask_results/live_mask_results_panel.h"
#include "mask_results/mask_calculation_settings_cubit.h"
#include "mask_results/mask_frame_values.h"
#include "mask_results/mask_result_series.h"
#include "measuring/ui/measuring_icons.h"
#include "widgets/sideways_strip.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr int kHeaderGap = 8;
constexpr int kTableGap = 6;
constexpr int kChartsGap = 8;
constexpr int kChartSpacing = 6;
constexpr int kDotSize = 8;
constexpr double kDeviceLineWidth = 1.8;
constexpr double kAreaLineWidth = 2;
constexpr double kBarFraction = 0.7;
constexpr int kAxisWidth = 34;

// fromRgba keeps the alpha byte, which the plain QColor constructor would ignore.
QColor argb(std::uint32_t c) { return QColor::fromRgba(c); }

// An id without a colour is drawn in opaque white.
std::uint32_t colorOf(const std::map<std::string, std::uint32_t>& colors, const std::string& id) {
  const auto it = colors.find(id);
  return it == colors.end() ? 0xFFFFFFFF : it->second;
}

// The lower limit of 6 points also covers a font set in pixels, for which Qt reports a point size
// of -1.
QFont smallFont(QFont font) {
  font.setPointSizeF(std::max(6.0, font.pointSizeF() * 0.8));
  return font;
}

}  // namespace

// One window for all devices, ending at the newest sample of whichever device is furthest ahead,
// so a device that has stopped slides out to the left. With a window of 10 s and a newest sample
// at 13.2 s it runs from 3.2 to 13.2; until the window is full the default one stands still.
LiveTimeWindow liveTimeWindow(const LiveSampleBuffers& buffers) {
  double latest = 0;
  for (const auto& [id, series] : buffers.series()) {
    if (!series.empty()) latest = std::max(latest, series.back().seconds);
  }
  if (latest > kLiveWindowSeconds) return {latest - kLiveWindowSeconds, latest};
  return {};
}

// Leaves 15 % of headroom above the largest magnitude: 20 kPa gives 23. Starting at 1 keeps the
// axis at 1.15 or more when there is no load or no data.
double shearMagnitudeAxisMax(const LiveSampleBuffers& buffers) {
  double largest = 1;
  for (const auto& [id, max] : buffers.maxima()) largest = std::max(largest, max.shearMagnitudekPa);
  return 1.15 * largest;
}

// Keeps the set maximum as long as the values fit, otherwise goes up to the next round step. Set
// to 50 with 130 shown, the power is 100 and the steps 100 and 200 are tried, giving 200; with 60
// shown it gives 100. The result is above 0 for any input, which the division in the painting
// relies on.
double liveChartAxisMax(double setMaximum, double largestShown) {
  const double set = setMaximum > 0 && std::isfinite(setMaximum) ? setMaximum : 1;
  // Written as a negation so that a NaN, for which each comparison is false, also falls back to
  // the set maximum.
  if (!(largestShown > set) || !std::isfinite(largestShown)) return set;
  const double power = std::pow(10.0, std::floor(std::log10(largestShown)));
  for (const double step : {1.0, 2.0, 2.5, 5.0, 10.0}) {
    if (step * power >= largestShown) return step * power;
  }
  // Equal to the last step; reached just when rounding in the logarithm leaves the power slightly
  // too small.
  return 10 * power;
}

// Three significant digits would turn 1500 into 1.5e+03, so from 1000 on the value is written in
// full with a thousands separator, as 1,500.
QString liveChartAxisLabel(double value) {
  if (std::abs(value) >= 1000) return QLocale(QLocale::English).toString(value, 'f', 0);
  return QString::number(value, 'g', 3);
}

double meanPressureOf(const LiveMetricPoint& point, MeanPressureMode mode) {
  return mode == MeanPressureMode::allCells ? point.meanPressureAllCellskPa : point.meanPressureLoadedCellskPa;
}

// Picks the charts in display order. Each metric carries its title, its axis limit, the index
// under which the area series store the same quantity, and the getter for a device sample. With
// shear sensors alone, the four pressure charts are left out whatever their flags say.
std::vector<LiveChartMetric> shownLiveCharts(const LiveChartsInputs& inputs, MeanPressureMode mode,
                                                 const QString& meanPressureTitle) {
  std::vector<LiveChartMetric> shown;
  const auto& f = inputs.flags;
  if (inputs.allShear) {
    if (f.showShearMagnitudeChart) {
      // This limit is computed from the buffers at each call and grows with the data. The limits
      // further down are copied when the list is built, so a changed setting shows after the next
      // build.
      shown.push_back({QStringLiteral("Magnitude (kPa)"),
                       [b = inputs.buffers] { return b ? shearMagnitudeAxisMax(*b) : 1.15; }, 0,
                       [](const LiveMetricPoint& p) { return p.shearMagnitudekPa; }});
    }
    return shown;
  }
  if (f.showForceChart) {
    shown.push_back({QStringLiteral("Force (N)"), [v = inputs.chartMaxForce] { return v; }, 0, [](const LiveMetricPoint& p) { return p.forceN; }});
  }
  if (f.showPeakPressureChart) {
    shown.push_back({QStringLiteral("Peak pressure (kPa)"), [v = inputs.chartMaxPressure] { return v; }, 1,
                     [](const LiveMetricPoint& p) { return p.pressurekPa; }});
  }
  // Shares the peak pressure's axis limit, so the two charts stay comparable while their values
  // fit it. The mode picks both the area index and the device getter, which keeps areas and
  // devices on the same kind of mean.
  if (f.showMeanPressureChart) {
    shown.push_back({meanPressureTitle + QStringLiteral(" (kPa)"), [v = inputs.chartMaxPressure] { return v; }, maskMeanPressureMetric(mode),
                     [mode](const LiveMetricPoint& p) { return meanPressureOf(p, mode); }});
  }
  if (f.showAreaChart) {
    shown.push_back({QStringLiteral("Area (cm²)"), [v = inputs.chartMaxArea] { return v; }, 3, [](const LiveMetricPoint& p) { return p.areaSqCm; }});
  }
  return shown;
}

CombinedMetricChart::CombinedMetricChart(Inputs inputs, QWidget* parent) : QWidget(parent), _inputs(std::move(inputs)) {
  setObjectName(_inputs.metric.title);
  setMinimumHeight(40);
}

// Asked anew for each use rather than stored, so the chart follows the scope's current series and
// holds no pointers between paints.
std::vector<const MaskResultSeries*> CombinedMetricChart::areaSeries() const {
  return _inputs.scope ? _inputs.scope->series() : std::vector<const MaskResultSeries*>{};
}

LiveTimeWindow CombinedMetricChart::window() const {
  return _inputs.buffers ? liveTimeWindow(*_inputs.buffers) : LiveTimeWindow{};
}

// Device lines come first, then area lines. A device without samples still yields an entry, with
// no points. The budget thins the area series alone; device samples are taken over in full.
std::vector<LiveChartLine> CombinedMetricChart::lines(int pointBudget) const {
  std::vector<LiveChartLine> out;
  const auto w = window();
  for (const auto& device : _inputs.devices) {
    LiveChartLine line{QString::fromStdString(device.name), colorOf(_inputs.deviceColors, device.id), kDeviceLineWidth, {}};
    if (_inputs.buffers) {
      if (const auto it = _inputs.buffers->series().find(device.id); it != _inputs.buffers->series().end()) {
        line.points.reserve(it->second.size());
        for (const auto& p : it->second) line.points.emplace_back(p.seconds, _inputs.metric.value(p));
      }
    }
    out.push_back(std::move(line));
  }
  for (const auto* series : areaSeries()) {
    LiveChartLine line{QString::fromStdString(series->channel().displayName()), maskChannelColor(series->channel()).rgba(),
                       kAreaLineWidth, {}};
    // A budget of 0 is raised to 1, and the samples are asked for the visible window only.
    for (const auto& s : series->chartSamples(std::max(1, pointBudget), w.xMin, _inputs.metric.maskMetric, w.xMax)) {
      line.points.emplace_back(s.seconds, s.values[static_cast<std::size_t>(_inputs.metric.maskMetric)]);
    }
    out.push_back(std::move(line));
  }
  return out;
}

// Keeps an entry without a value for a device or area that has no sample yet, so the other bars
// hold their places when it arrives.
std::vector<LiveChartBar> CombinedMetricChart::bars() const {
  std::vector<LiveChartBar> out;
  for (const auto& device : _inputs.devices) {
    LiveChartBar bar{QString::fromStdString(device.name), colorOf(_inputs.deviceColors, device.id), std::nullopt};
    if (_inputs.buffers) {
      if (const auto it = _inputs.buffers->latest().find(device.id); it != _inputs.buffers->latest().end()) {
        bar.value = _inputs.metric.value(it->second);
      }
    }
    out.push_back(std::move(bar));
  }
  for (const auto* series : areaSeries()) {
    LiveChartBar bar{QString::fromStdString(series->channel().displayName()), maskChannelColor(series->channel()).rgba(),
                     std::nullopt};
    // The size is unsigned, so an empty series has to be ruled out before 1 is taken off it.
    if (!series->samples.empty()) {
      bar.value = series->samples.at(series->samples.size() - 1).values[static_cast<std::size_t>(_inputs.metric.maskMetric)];
    }
    out.push_back(std::move(bar));
  }
  return out;
}

// Looks at the same thinned points that are drawn, so the axis fits what is visible. Infinite and
// NaN values are left out, and negative ones cannot win against the starting 0.
double CombinedMetricChart::axisMax(int pointBudget) const {
  double largest = 0;
  const auto consider = [&](double v) {
    if (std::isfinite(v)) largest = std::max(largest, v);
  };
  if (_inputs.barsMode) {
    for (const auto& bar : bars()) {
      if (bar.value) consider(*bar.value);
    }
  } else {
    for (const auto& line : lines(pointBudget)) {
      for (const auto& point : line.points) consider(point.y());
    }
  }
  return liveChartAxisMax(_inputs.metric.yMax ? _inputs.metric.yMax() : 0, largest);
}

// The order matters: the budget gives the points, the points give the axis maximum, its labels
// give the axis width, and that width gives the plot rectangle that the drawing maps into.
void CombinedMetricChart::paintEvent(QPaintEvent*) {
  ++_paints;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QFont small = smallFont(font());
  p.setFont(small);
  const QFontMetrics m(small);
  const QColor text = palette().color(QPalette::WindowText);
  p.setPen(text);
  p.drawText(QRect(0, 0, width(), m.height()), Qt::AlignHCenter | Qt::AlignVCenter, _inputs.metric.title);

  const auto areas = areaSeries();
  const bool withLegend = !_inputs.barsMode && !areas.empty();
  const int legendHeight = withLegend ? m.height() + 2 : 0;
  // About one point per device pixel: 400 wide leaves 362, which is 724 points at a pixel ratio of
  // 2. It uses the smallest axis width because the real one is known just after the maximum.
  const int budget = static_cast<int>(std::ceil(std::max(1, width() - kAxisWidth - 4) * devicePixelRatioF()));
  const double yMax = axisMax(budget);
  // The axis is as wide as its widest label.
  int axisWidth = kAxisWidth;
  for (const double v : {0.0, yMax / 2, yMax}) axisWidth = std::max(axisWidth, m.horizontalAdvance(liveChartAxisLabel(v)) + 6);
  // Half a text line stays free below the plot for the 0 label, which is centred on the bottom
  // edge. The lower limits of 1 keep the rectangle valid in a very small widget.
  const QRectF plot(axisWidth, m.height() + 2, std::max(1, width() - axisWidth - 4),
                    std::max(1, height() - m.height() - 2 - legendHeight - m.height() / 2));
  // Values beyond the axis are held at the edge instead of running out of the plot; the markers
  // below tell them apart from values that really lie there.
  const auto yOf = [&](double v) { return plot.bottom() - std::clamp(v / yMax, 0.0, 1.0) * plot.height(); };
  for (const double v : {0.0, yMax / 2, yMax}) {
    p.drawText(QRectF(0, yOf(v) - m.height() / 2.0, axisWidth - 4, m.height()), Qt::AlignRight | Qt::AlignVCenter,
               liveChartAxisLabel(v));
  }
  // A value the axis cannot hold (below 0, or not a number) is marked at the edge it leaves by.
  std::vector<QPointF> offScale;
  // A NaN fails both comparisons, so it passes the early return and is marked at the top; -3 is
  // marked at the bottom.
  const auto mark = [&](double x, double v) {
    if (v >= 0 && v <= yMax) return;
    offScale.emplace_back(x, v > yMax || std::isnan(v) ? plot.top() : plot.bottom());
  };
  // One pixel wider than the plot, so a line running along the edge is not cut to half its width.
  p.setClipRect(plot.adjusted(-1, -1, 1, 1));
  if (!_inputs.barsMode) {
    const auto w = window();
    // The tiny lower limit prevents a division by zero if the window has no width.
    const double span = std::max(1e-9, w.xMax - w.xMin);
    for (const auto& line : lines(budget)) {
      if (line.points.size() < 2) continue;
      QPolygonF poly;
      poly.reserve(static_cast<int>(line.points.size()));
      for (const auto& pt : line.points) {
        const double x = plot.left() + (pt.x() - w.xMin) / span * plot.width();
        poly << QPointF(x, yOf(pt.y()));
        mark(x, pt.y());
      }
      p.setPen(QPen(argb(line.color), line.width));
      p.drawPolyline(poly);
    }
  } else {
    const auto all = bars();
    if (!all.empty()) {
      // The slots are equally wide: four bars on 400 pixels get 100 each, of which the bar fills
      // 70 and starts 15 in.
      const double category = plot.width() / static_cast<double>(all.size());
      for (std::size_t i = 0; i < all.size(); ++i) {
        if (!all[i].value) continue;
        const double bw = category * kBarFraction;
        const double x = plot.left() + category * static_cast<double>(i) + (category - bw) / 2;
        const double top = yOf(*all[i].value);
        p.fillRect(QRectF(x, top, bw, plot.bottom() - top), argb(all[i].color));
        mark(x + bw / 2, *all[i].value);
      }
    }
  }
  // Clipping ends here because the marker tips reach one pixel past the plot.
  p.setClipping(false);
  if (!offScale.empty()) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xD3, 0x2F, 0x2F));
    double lastX = -1e9;
    for (const auto& at : offScale) {
      // Drops markers closer than 6 pixels to the last one drawn, so a long stretch off the scale
      // becomes a row of separate triangles and not a solid band.
      if (std::abs(at.x() - lastX) < 6) continue;
      lastX = at.x();
      // Points the triangle outwards: at the top edge the tip lies above its base, at the bottom
      // edge below it.
      const double d = at.y() == plot.top() ? 1 : -1;
      p.drawPolygon(QPolygonF({QPointF(at.x(), at.y() - d * 1), QPointF(at.x() - 4, at.y() + d * 6),
                               QPointF(at.x() + 4, at.y() + d * 6)}));
    }
    p.setBrush(Qt::NoBrush);
  }
  p.setClipping(false);
  // Names the areas alone; the devices' colours are explained by the dots in the table.
  if (withLegend) {
    double x = plot.left();
    const double y = height() - legendHeight;
    for (const auto* series : areas) {
      const QString name = QString::fromStdString(series->channel().displayName());
      p.fillRect(QRectF(x, y + m.height() / 2.0 - 3, 10, 6), maskChannelColor(series->channel()));
      p.setPen(text);
      p.drawText(QPointF(x + 14, y + m.ascent()), name);
      // The 24 are the 10 pixel swatch, the 4 pixel gap after it and 10 pixels to the next entry.
      x += 24 + m.horizontalAdvance(name);
    }
  }
}

// Builds the labels once and keeps a getter per column, so later refreshes change nothing but
// text. The mean pressure mode is captured in its getter, and another mode needs a new table.
LiveCurrentValuesTable::LiveCurrentValuesTable(const LiveChartsInputs& inputs, MeanPressureMode mode, QWidget* parent)
    : QWidget(parent), _devices(inputs.devices), _grid(new QGridLayout(this)) {
  _grid->setContentsMargins(0, 0, 0, 0);
  const LiveSampleBuffers* buffers = inputs.buffers;
  // Turns a field getter into a lookup by device id. The buffers are read at each call, and a
  // missing buffer or device gives no value, which is shown as a dash.
  const auto latest = [buffers](auto field) {
    return [buffers, field](const std::string& id) -> std::optional<double> {
      if (!buffers) return std::nullopt;
      const auto it = buffers->latest().find(id);
      if (it == buffers->latest().end()) return std::nullopt;
      return field(it->second);
    };
  };
  // Works the same way on the largest values seen, which the buffers keep as points of the same
  // type.
  const auto maximum = [buffers](auto field) {
    return [buffers, field](const std::string& id) -> std::optional<double> {
      if (!buffers) return std::nullopt;
      const auto it = buffers->maxima().find(id);
      if (it == buffers->maxima().end()) return std::nullopt;
      return field(it->second);
    };
  };
  const int fp = inputs.fractionDigitsPressure;
  const int ff = inputs.fractionDigitsForce;
  const int fa = inputs.fractionDigitsArea;
  if (inputs.allShear) {
    const auto magnitude = [](const LiveMetricPoint& p) { return p.shearMagnitudekPa; };
    _columns = {{QStringLiteral("Magnitude (kPa)"), latest(magnitude), fp, 2.0},
                {QStringLiteral("Max Magnitude (kPa)"), maximum(magnitude), fp, 2.2}};
  } else {
    const auto force = [](const LiveMetricPoint& p) { return p.forceN; };
    const auto peak = [](const LiveMetricPoint& p) { return p.pressurekPa; };
    const auto area = [](const LiveMetricPoint& p) { return p.areaSqCm; };
    const auto mean = [mode](const LiveMetricPoint& p) { return meanPressureOf(p, mode); };
    _columns = {{QStringLiteral("Force (N)"), latest(force), ff, 2.0},
                {QStringLiteral("Peak pressure (kPa)"), latest(peak), fp, 2.2},
                {uiTexts(this).maskMetricMeanPressure() + QStringLiteral(" (kPa)"), latest(mean), fp, 2.2},
                {QStringLiteral("Area (cm²)"), latest(area), fa, 1.8},
                {QStringLiteral("Max Force (N)"), maximum(force), ff, 2.0},
                {QStringLiteral("Max Pressure (kPa)"), maximum(peak), fp, 2.2},
                {QStringLiteral("Max Area (cm²)"), maximum(area), fa, 1.8}};
  }
  QFont bold = font();
  bold.setBold(true);
  auto* deviceHeader = new QLabel(QStringLiteral("Device"), this);
  deviceHeader->setFont(bold);
  _grid->addWidget(deviceHeader, 0, 0);
  // Qt takes whole numbers as stretch, so the factors are multiplied by ten: 2.2 becomes 22,
  // beside 26 for the device column.
  _grid->setColumnStretch(0, 26);
  for (std::size_t c = 0; c < _columns.size(); ++c) {
    auto* header = new QLabel(_columns[c].header, this);
    header->setFont(bold);
    header->setWordWrap(true);
    // Wrapped between words, never inside one.
    int longestWord = 0;
    for (const auto& word : _columns[c].header.split(' ', Qt::SkipEmptyParts)) {
      longestWord = std::max(longestWord, QFontMetrics(bold).horizontalAdvance(word));
    }
    header->setMinimumWidth(longestWord + 2);
    header->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    _grid->addWidget(header, 0, static_cast<int>(c) + 1);
    _grid->setColumnStretch(static_cast<int>(c) + 1, static_cast<int>(std::lround(_columns[c].stretch * 10)));
  }
  // Row 0 holds the headers, so device r sits in grid row r + 1.
  for (std::size_t r = 0; r < _devices.size(); ++r) {
    const int row = static_cast<int>(r) + 1;
    auto* cell = new QWidget(this);
    auto* line = new QHBoxLayout(cell);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* dot = new QLabel(cell);
    dot->setFixedSize(kDotSize, kDotSize);
    // A radius of half the dot's size makes it round, and the ARGB form of the name keeps the
    // colour's transparency.
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px")
                           .arg(argb(colorOf(inputs.deviceColors, _devices[r].id)).name(QColor::HexArgb)));
    auto* name = new QLabel(cell);
    // Shortened once to 160 pixels; the label does not keep the full name.
    name->setText(name->fontMetrics().elidedText(QString::fromStdString(_devices[r].name), Qt::ElideRight, 160));
    line->addWidget(dot, 0, Qt::AlignVCenter);
    line->addWidget(name, 1);
    _grid->addWidget(cell, row, 0);
    std::vector<QLabel*> labels;
    for (std::size_t c = 0; c < _columns.size(); ++c) {
      auto* value = new QLabel(QStringLiteral("-"), this);
      value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      _grid->addWidget(value, row, static_cast<int>(c) + 1);
      labels.push_back(value);
    }
    // The labels are indexed by device and then by column, in step with _devices and _columns;
    // refresh() relies on that.
    _cells.push_back(std::move(labels));
  }
  refresh();
}

void LiveCurrentValuesTable::refresh() {
  for (std::size_t r = 0; r < _devices.size(); ++r) {
    for (std::size_t c = 0; c < _columns.size(); ++c) {
      const auto v = _columns[c].value(_devices[r].id);
      _cells[r][c]->setText(v ? QString::fromStdString(formatFixed(*v, _columns[c].decimals)) : QStringLiteral("-"));
    }
  }
}

QStringList LiveCurrentValuesTable::headers() const {
  QStringList out{QStringLiteral("Device")};
  for (const auto& c : _columns) out << c.header;
  return out;
}

// Leaves out the device name, so the list is one shorter than headers(). A row out of range gives
// an empty list.
QStringList LiveCurrentValuesTable::values(int row) const {
  QStringList out;
  if (row < 0 || row >= static_cast<int>(_cells.size())) return out;
  for (auto* l : _cells[static_cast<std::size_t>(row)]) out << l->text();
  return out;
}

CombinedLiveChartsPanel::CombinedLiveChartsPanel(LiveChartsInputs inputs, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (_inputs.meanPressureMode) {
    // Another mode changes the table's getters and the mean pressure chart, both fixed at
    // construction, so the content is rebuilt.
    _subscriptions.push_back(_inputs.meanPressureMode->stream().listen([this](MeanPressureMode) { build(); }));
  }
  if (_inputs.scope) {
    // Every refresh of the area series and every lines/bars switch.
    bool bars = _inputs.scope->showBars();
    // The lambda remembers the last look in its own copy of bars, which is why it is mutable. A
    // switch between lines and bars rebuilds; other changes, such as new area samples, just
    // refresh.
    _subscriptions.push_back(_inputs.scope->changes([this, bars]() mutable {
      if (_inputs.scope->showBars() != bars) {
        bars = _inputs.scope->showBars();
        build();
      } else {
        refresh();
      }
    }));
  }
  build();
}

// The listeners call back into the panel, so they are dropped before its members go.
CombinedLiveChartsPanel::~CombinedLiveChartsPanel() { _subscriptions.clear(); }

// Without a shared mode the mean is taken over the loaded cells.
MeanPressureMode CombinedLiveChartsPanel::mode() const {
  return _inputs.meanPressureMode ? _inputs.meanPressureMode->state() : MeanPressureMode::loadedCells;
}

QToolButton* CombinedLiveChartsPanel::meanModeButton() const { return _mean ? _mean->menuButton() : nullptr; }

QString CombinedLiveChartsPanel::title() const { return _title ? _title->text() : QString(); }

// Replaces the whole content widget and sets the pointers to its children anew. Old and new
// content can exist side by side for a moment, so the old one is hidden first.
void CombinedLiveChartsPanel::build() {
  ++_builds;
  if (_content) {
    _content->hide();
    // A click on the lines or bars button can lead here while that button is still handling it, so
    // the old content is deleted later from the event loop and not at once.
    _content->deleteLater();
  }
  // These point into the old content and must not be reached by a refresh any more.
  _charts.clear();
  _content = new QWidget(this);
  layout()->addWidget(_content);
  auto* column = new QVBoxLayout(_content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  const auto& texts = uiTexts(this);
  const MeanPressureMode meanMode = mode();
  const auto metrics = shownLiveCharts(_inputs, meanMode, texts.maskMetricMeanPressure());
  const bool anyChart = !metrics.empty();

  // The scroll area without bars lets the card become narrower than its header, which would
  // otherwise set a minimum width.
  auto* headerScroll = new QScrollArea(_content);
  headerScroll->setFrameShape(QFrame::NoFrame);
  headerScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  headerScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  headerScroll->setWidgetResizable(true);
  auto* header = new QWidget(headerScroll);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(kHeaderGap);
  _title = new QLabel(anyChart ? QStringLiteral("Live Curves (10s)") : QStringLiteral("Live values"), header);
  row->addWidget(_title);
  // Stays null for shear sensors, which have no mean pressure; meanModeButton() then returns null.
  _mean = nullptr;
  if (!_inputs.allShear) {
    _mean = new MaskMeanPressureSelector(false, header, _inputs.meanPressureMode.get());
    // With no shared mode there is nothing to switch, so the button stays visible but disabled.
    _mean->menuButton()->setEnabled(_inputs.meanPressureMode != nullptr);
    row->addWidget(_mean);
  }
  _bars = nullptr;
  if (_inputs.scope && anyChart) {
    _bars = new QToolButton(header);
    _bars->setObjectName(QStringLiteral("barsOrLines"));
    // Icon and tool tip show the look a click leads to, not the current one: while bars are shown
    // they offer lines.
    const bool showingBars = _inputs.scope->showBars();
    // Drawn icons: the fonts a system ships need not hold the chart emoji.
    _bars->setIcon(measuringIcon(showingBars ? MeasuringIcon::lineChart : MeasuringIcon::barChart,
                                 palette().color(QPalette::WindowText), 18));
    _bars->setToolTip(showingBars ? texts.maskChartLines() : texts.maskChartBars());
    connect(_bars, &QToolButton::clicked, this, [this] { _inputs.scope->toggleBars(); });
    row->addWidget(_bars);
  }
  row->addStretch();
  headerScroll->setWidget(header);
  headerScroll->setFixedHeight(header->sizeHint().height());
  column->addWidget(headerScroll);
  column->addSpacing(kTableGap);
  _table = new LiveCurrentValuesTable(_inputs, meanMode);
  // A narrow card scrolls the table sideways rather than cutting its values and names.
  column->addWidget(new SidewaysStrip(_table, _content));
  if (anyChart) {
    column->addSpacing(kChartsGap);
    // Copied into the charts for their lifetime, so a switch has to come back through build().
    const bool barsMode = _inputs.scope && _inputs.scope->showBars();
    for (std::size_t i = 0; i < metrics.size(); ++i) {
      if (i > 0) column->addSpacing(kChartSpacing);
      auto* chart = new CombinedMetricChart(
          {metrics[i], _inputs.devices, _inputs.buffers, _inputs.deviceColors, _inputs.scope, barsMode}, _content);
      // The same stretch for each chart shares the remaining height evenly between them.
      column->addWidget(chart, 1);
      _charts.push_back(chart);
    }
  } else {
    // Without charts the free space goes below the table, which stays at the top.
    column->addStretch();
  }
  _content->show();
}

// The table's text changes at once, while update() just schedules a paint, so several refreshes
// before the next paint cost one drawing.
void CombinedLiveChartsPanel::refresh() {
  if (_table) _table->refresh();
  for (auto* chart : _charts) chart->update();
}

}  // namespace quantorium
