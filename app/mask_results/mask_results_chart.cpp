/*
 * Turns the config, the display options and the archive settings into child widgets of one body
 * widget, which are positioned by hand rather than by a layout. A change of config, settings or
 * pressure mode ends in rebuild(), which deletes those children and creates them again from
 * shownMetrics(), shownSeries() and legendGroups(). Two changes take a cheaper path: setFrame()
 * updates the existing widgets in place, and a new legend fraction only runs layoutBody(). The
 * member pointers to the children are null whenever the matching widget is not shown, and the
 * update and layout code branches on that.
 */
#include "mask_results/mask_results_chart.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QPainter>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "mask_results/live_mask_results_panel.h"
#include "mask_results/mask_calculation_settings_cubit.h"
#include "mask_results/mask_chart_toolbar.h"
#include "mask_results/mask_parameter_chart.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

// Object name of the chart for a metric. Whichever mean pressure metric the current mode selects
// falls into the default case, so the name stays "meanPressure" when the mode changes.
const char* legendChartKey(int metric) {
  switch (metric) {
    case kMaskMetricForce: return "force";
    case kMaskMetricPeakPressure: return "peakPressure";
    case kMaskMetricArea: return "area";
    default: return "meanPressure";
  }
}

// The only device of a device total.
std::string totalDeviceOf(const MaskResultChannel& channel) {
  // Without cells the result is an empty id, which nameOf() and colorOf() look up like any other;
  // when it is not found they fall back to the channel's own name and colour.
  return channel.cellsByDevice().empty() ? std::string() : channel.cellsByDevice().front().first;
}

QString statisticNumber(double value) { return QString::number(value, 'f', 2); }

// Grip between charts and legend. It reports movement as steps since the last event, not as a
// distance from the press, and knows nothing about the fraction or its limits; dragHandle()
// applies those.
class LegendResizeHandle : public QWidget {
 public:
  LegendResizeHandle(std::function<void(double)> onDrag, std::function<void()> onReset, QWidget* parent)
      : QWidget(parent), _onDrag(std::move(onDrag)), _onReset(std::move(onReset)) {
    setObjectName("mask-legend-resize-handle");
    setFixedHeight(MaskResultsChart::kHandleHeight);
    setCursor(Qt::SizeVerCursor);
    setToolTip(uiTexts(parent).maskResizeChartsLegend());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    const double y = height() / 2.0;
    for (const double dx : {-6.0, 0.0, 6.0}) painter.drawEllipse(QPointF(width() / 2.0 + dx, y), 1.5, 1.5);
  }
  // Global coordinates are needed because the grip itself moves during the drag: a position
  // relative to the widget would shift with each relayout and distort the next step.
  void mousePressEvent(QMouseEvent* event) override { _lastY = event->globalPosition().y(); }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!_lastY) return;
    const double y = event->globalPosition().y();
    // _lastY is written after the callback, so the grip must survive it. controlsChanged() sees to
    // that by not rebuilding when the legend fraction is the only difference.
    _onDrag(y - *_lastY);
    _lastY = y;
  }
  void mouseReleaseEvent(QMouseEvent*) override { _lastY.reset(); }
  // Qt delivers the second press of a double click here instead of to mousePressEvent, so _lastY
  // stays empty and moving the mouse afterwards does not drag.
  void mouseDoubleClickEvent(QMouseEvent*) override { _onReset(); }

 private:
  std::function<void(double)> _onDrag;
  std::function<void()> _onReset;
  std::optional<double> _lastY;
};

// One cell of fixed size. The label column and the device blocks are separate layouts, so their
// rows line up only because each cell has the same height.
QLabel* legendCell(const QString& text, int width, QWidget* parent, Qt::Alignment alignment = Qt::AlignRight | Qt::AlignVCenter) {
  auto* label = new QLabel(text, parent);
  label->setFixedSize(width, MaskChartLegend::kCellHeight);
  label->setAlignment(alignment);
  label->setContentsMargins(6, 0, 6, 0);
  label->setStyleSheet("border-bottom: 1px solid palette(mid);");
  return label;
}

}  // namespace

// Any metric other than force and area counts as a pressure, including the variants of mean
// pressure.
int MaskLegendDecimals::forMetric(int metric) const {
  if (metric == kMaskMetricForce) return force;
  if (metric == kMaskMetricArea) return area;
  return pressure;
}

QString MaskChartLegend::cellText(const std::optional<MaskMetricValues>& values, int metric,
                                  const MaskLegendDecimals& decimals) {
  if (!values) return QString::fromUtf8("—");
  // The metric is used as an index without a check and must be a valid one. The configured
  // decimals are limited to 0 to 10, so -1 formats like 0.
  return QString::number((*values)[static_cast<std::size_t>(metric)], 'f', std::clamp(decimals.forMetric(metric), 0, 10));
}

// Builds a label column and then one grid per group: row 0 is the group title, row 1 the column
// headers, and the metrics start at row 2. The value labels are also recorded in _values in the
// order group, column, metric, which showValues() relies on to find a cell again.
MaskChartLegend::MaskChartLegend(std::vector<MaskLegendGroup> groups, std::vector<int> metrics,
                                 MaskLegendDecimals decimals, QWidget* parent)
    : QScrollArea(parent), _metrics(metrics), _decimals(decimals) {
  setObjectName("maskChartLegend");
  setFrameShape(QFrame::NoFrame);
  setWidgetResizable(true);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* table = new QWidget(this);
  auto* row = new QHBoxLayout(table);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* labels = new QWidget(table);
  auto* labelColumn = new QVBoxLayout(labels);
  labelColumn->setContentsMargins(0, 0, 0, 0);
  labelColumn->setSpacing(0);
  // Empty cell beside the group titles. Without it the "Parameter" label and the metric names
  // would sit one row above the headers and values they belong to.
  auto* blank = new QWidget(labels);
  blank->setFixedSize(kLabelWidth, kCellHeight);
  labelColumn->addWidget(blank);
  labelColumn->addWidget(legendCell(uiTexts(parent).maskChartParameter(), kLabelWidth, labels, Qt::AlignLeft | Qt::AlignVCenter));
  for (const int metric : metrics) {
    labelColumn->addWidget(legendCell(maskMetricTitle(parent, metric), kLabelWidth, labels, Qt::AlignLeft | Qt::AlignVCenter));
  }
  labelColumn->addStretch(1);
  row->addWidget(labels, 0, Qt::AlignTop);
  for (const auto& group : groups) {
    auto* block = new QFrame(table);
    block->setObjectName(QString::fromStdString("mask-legend-device-" + group.deviceId));
    // QLabel derives from QFrame, so a plain QFrame rule would draw the left border on the cells
    // inside too; the object name limits it to the block.
    block->setStyleSheet("QFrame#" + block->objectName() + " { border-left: 1px solid palette(mid); }");
    auto* grid = new QGridLayout(block);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    const int columns = static_cast<int>(group.columns.size());
    _values.emplace_back();
    auto* title = new QLabel(block);
    title->setObjectName("legendGroupTitle");
    title->setFixedSize(kCellWidth * columns, kCellHeight);
    title->setAlignment(Qt::AlignCenter);
    title->setAutoFillBackground(true);
    title->setBackgroundRole(QPalette::AlternateBase);
    // A title spans all columns of its group: with 2 columns it is 280 pixels wide and the text is
    // cut to 272. The tooltip keeps the full name.
    title->setText(title->fontMetrics().elidedText(group.name, Qt::ElideRight, kCellWidth * columns - 8));
    title->setToolTip(group.name);
    grid->addWidget(title, 0, 0, 1, columns);
    for (int c = 0; c < columns; ++c) {
      const auto& column = group.columns[static_cast<std::size_t>(c)];
      auto* header = legendCell(QString(), kCellWidth, block, Qt::AlignLeft | Qt::AlignVCenter);
      const QString square = QString("<span style='color:%1'>■</span> ").arg(column.color.name());
      // The header is rich text because of the coloured square, so the name has to be escaped.
      // Eliding comes first: it then measures the visible characters and cannot cut through an
      // entity such as &amp;.
      header->setText(square + header->fontMetrics().elidedText(column.name, Qt::ElideRight, kCellWidth - 30).toHtmlEscaped());
      header->setToolTip(column.name);
      grid->addWidget(header, 1, c);
      auto& cells = _values.back().emplace_back();
      for (std::size_t m = 0; m < metrics.size(); ++m) {
        cells.push_back(legendCell(cellText(column.values, metrics[m], decimals), kCellWidth, block));
        grid->addWidget(cells.back(), static_cast<int>(m) + 2, c);
      }
    }
    row->addWidget(block, 0, Qt::AlignTop);
  }
  row->addStretch(1);
  // The scroll area takes ownership of the table. Qt requires the widget's layout to be in place
  // before this call, so it stays last.
  setWidget(table);
}

// Compares all group and column counts before writing, so a refusal leaves no half-updated table.
// Only counts are compared: names, colours and device ids are not refreshed, which suits
// setFrame(), where nothing but the frame changes.
bool MaskChartLegend::showValues(const std::vector<MaskLegendGroup>& groups) {
  if (groups.size() != _values.size()) return false;
  for (std::size_t g = 0; g < groups.size(); ++g) {
    if (groups[g].columns.size() != _values[g].size()) return false;
  }
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t c = 0; c < groups[g].columns.size(); ++c) {
      for (std::size_t m = 0; m < _metrics.size(); ++m) {
        const QString text = cellText(groups[g].columns[c].values, _metrics[m], _decimals);
        if (_values[g][c][m]->text() != text) _values[g][c][m]->setText(text);
      }
    }
  }
  return true;
}

// Indexes follow _values, and one out of range throws std::out_of_range.
QString MaskChartLegend::valueText(std::size_t group, std::size_t column, std::size_t metric) const {
  return _values.at(group).at(column).at(metric)->text();
}

// Looks for controls in the scope of the parent and creates its own, with a toolbar, only when
// there are none. The subscriptions are kept in _subscriptions because their callbacks capture
// this. rebuild() comes last since it needs both the controls and _body.
MaskResultsChart::MaskResultsChart(Config config, QWidget* parent) : QWidget(parent), _config(std::move(config)) {
  setObjectName("maskResultsChart");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  if (!MaskChartControlsScope::of(parent)) {
    _ownControls = std::make_unique<MaskChartControls>();
    _subscriptions.push_back(_ownControls->addListener([this] { controlsChanged(); }));
    const bool hideChips = MaskArchiveChartSettingsScope::of(parent) != nullptr;
    _toolbar = new MaskChartToolbar(_ownControls.get(), hideChips, this);
    column->addWidget(_toolbar);
  } else {
    _subscriptions.push_back(MaskChartControlsScope::of(parent)->addListener([this] { controlsChanged(); }));
  }
  if (auto* holder = MaskArchiveChartSettingsScope::of(parent)) _subscriptions.push_back(holder->addListener([this] { rebuild(); }));
  _subscriptions.push_back(watchMaskMeanPressureMode(parent, [this](MeanPressureMode) { rebuild(); }));
  _body = new QWidget(this);
  _body->setObjectName("maskResultsBody");
  // The column layout sizes _body on its own, for instance when the toolbar changes height, so its
  // resize events are watched in addition to those of the chart itself.
  _body->installEventFilter(this);
  column->addWidget(_body, 1);
  rebuild();
}

MaskResultsChart::~MaskResultsChart() {
  // The callbacks capture this, so they are dropped before the controls are disposed and before
  // any member goes away.
  _subscriptions.clear();
  if (_ownControls) _ownControls->dispose();
}

// Shared controls are looked up anew from the parent on each call, and the result is dereferenced
// unchecked. A chart without its own controls must therefore stay below a MaskChartControlsScope.
MaskChartControls& MaskResultsChart::controls() const {
  if (_ownControls) return *_ownControls;
  return *MaskChartControlsScope::of(parentWidget());
}

// Archive settings, when present, decide all four metrics. Without them force and area are always
// shown and the options decide only the two pressures: with peak off and mean on the result is
// force, mean, area. This order is also the order of the stacked charts and of the legend rows.
std::vector<int> MaskResultsChart::shownMetrics() const {
  const auto* holder = MaskArchiveChartSettingsScope::of(parentWidget());
  const auto& options = controls().options();
  const int mean = maskMeanPressureMetric(maskMeanPressureModeOf(parentWidget()));
  std::vector<int> metrics;
  if (!holder || holder->settings().toolbarState.isShowForceChartEnabled) metrics.push_back(kMaskMetricForce);
  if (holder ? holder->settings().toolbarState.isShowPressureChartEnabled : options.showPeakPressure) {
    metrics.push_back(kMaskMetricPeakPressure);
  }
  if (holder ? holder->settings().toolbarState.isShowMeanPressureChartEnabled : options.showMeanPressure) {
    metrics.push_back(mean);
  }
  if (!holder || holder->settings().toolbarState.isShowAreaChartEnabled) metrics.push_back(kMaskMetricArea);
  return metrics;
}

// Device totals are shown regardless of the active areas. The pointers lead into the vector held
// by _config.series, so they are valid only until the config is replaced; setConfig() rebuilds the
// charts for that reason.
std::vector<const MaskResultSeries*> MaskResultsChart::shownSeries() const {
  std::vector<const MaskResultSeries*> shown;
  if (!_config.series) return shown;
  for (const auto& series : *_config.series) {
    if (series.channel().isDeviceTotal() || _config.activeAreaIds.contains(series.channel().id())) shown.push_back(&series);
  }
  return shown;
}

QString MaskResultsChart::nameOf(const MaskResultSeries& series) const {
  const auto& channel = series.channel();
  if (channel.isDeviceTotal()) {
    if (const auto found = _config.deviceNames.find(totalDeviceOf(channel)); found != _config.deviceNames.end()) {
      return found->second;
    }
  }
  return QString::fromStdString(channel.displayName());
}

QColor MaskResultsChart::colorOf(const MaskResultSeries& series) const {
  const auto& channel = series.channel();
  if (channel.isDeviceTotal()) {
    if (const auto found = _config.deviceColors.find(totalDeviceOf(channel)); found != _config.deviceColors.end()) {
      return found->second;
    }
  }
  return maskChannelColor(channel);
}

// One group per device with one column per shown series that covers it, so an area over two
// devices appears in two groups. legendGroups() reads the samples at _config.frame, so the frame
// must be set before it is called.
std::vector<MaskLegendGroup> MaskResultsChart::legendGroups() const {
  const auto shown = shownSeries();
  std::vector<std::string> ids;
  const auto add = [&ids](const std::string& id) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  };
  // The first mention fixes the position: the configured order, then named devices in id order,
  // then devices found only in the series. With order B and names for A and B the result is B, A.
  for (const auto& id : _config.deviceOrder) add(id);
  for (const auto& [id, name] : _config.deviceNames) add(id);
  for (const auto* series : shown) {
    for (const auto& [id, cells] : series->channel().cellsByDevice()) add(id);
  }
  std::vector<MaskLegendGroup> groups;
  const auto& texts = uiTexts(parentWidget());
  for (const auto& id : ids) {
    MaskLegendGroup group;
    group.deviceId = id;
    const auto name = _config.deviceNames.find(id);
    group.name = name != _config.deviceNames.end() ? name->second : QString::fromStdString(id);
    for (const auto* series : shown) {
      const auto& channel = series->channel();
      if (!channel.covers(id)) continue;
      MaskLegendColumn column;
      column.name = channel.isDeviceTotal() ? texts.archiveChartTotal() : nameOf(*series);
      column.color = colorOf(*series);
      // Static, because samples may point to it after the branch below.
      static const MaskSampleStore none;
      const MaskSampleStore* samples = &series->samples;
      // With exactly one device the series' own samples are that device's values. Otherwise they
      // cover several devices, so the device's own list is used; if the series carries none, the
      // lookup runs on the empty store rather than showing the combined value under one device.
      if (channel.cellsByDevice().size() != 1) {
        samples = &none;
        for (const auto& [device, store] : series->deviceSamples) {
          if (device == id) samples = &store;
        }
      }
      if (const auto sample = maskSampleAtFrame(*samples, _config.frame, series->statistics.frameStep)) column.values = sample->values;
      group.columns.push_back(std::move(column));
    }
    // Devices without a shown series get no block.
    if (!group.columns.empty()) groups.push_back(std::move(group));
  }
  return groups;
}

bool MaskResultsChart::showsLegend() const {
  const auto* holder = MaskArchiveChartSettingsScope::of(parentWidget());
  return !holder || holder->settings().toolbarState.isShowLegendEnabled;
}

// Height shared by charts and legend once the grip is taken off; 0 while the body is lower than
// the grip.
double MaskResultsChart::availableHeight() const { return std::max(0, _body->height() - kHandleHeight); }

// Converts pixels to a share of the available height. At 500 pixels, dy = -50 raises a fraction of
// 0.3 to 0.4 before the limits apply. The new value goes through the controls, whose listener then
// moves the widgets.
void MaskResultsChart::dragHandle(double dy) {
  const double h = availableHeight();
  // Before the first layout, or in a tiny window, the height can be 0 and the division below would
  // be meaningless.
  if (h <= 0) return;
  const double next = std::clamp(controls().options().legendFraction - dy / h, MaskChartControls::kMinimumLegendFraction,
                                 MaskChartControls::kMaximumLegendFraction);
  controls().update([next](MaskChartControls::Options& o) { o.legendFraction = next; });
}

void MaskResultsChart::resetLegendFraction() {
  controls().update([](MaskChartControls::Options& o) { o.legendFraction = kDefaultLegendFraction; });
}

void MaskResultsChart::setConfig(Config config) {
  _config = std::move(config);
  rebuild();
}

// Charts get a copy of their config with the new frame. The legend is rewritten in place and
// replaced only if its shape no longer fits. In statistics mode there are no charts and no legend,
// so only the table is refilled.
void MaskResultsChart::setFrame(std::optional<std::int64_t> frame) {
  if (frame == _config.frame) return;
  _config.frame = frame;
  for (auto* chart : _charts) {
    auto next = chart->config();
    next.frame = frame;
    chart->setConfig(std::move(next));
  }
  if (_legend && !_legend->showValues(legendGroups())) {
    auto* box = _legendBox;
    const int h = _legend->verticalScrollBar() ? _legend->verticalScrollBar()->value() : 0;
    const int w = _legend->horizontalScrollBar() ? _legend->horizontalScrollBar()->value() : 0;
    delete _legend;
    _legend = new MaskChartLegend(legendGroups(), shownMetrics(), _config.decimals, box);
    box->layout()->addWidget(_legend);
    _legend->verticalScrollBar()->setValue(h);
    _legend->horizontalScrollBar()->setValue(w);
  }
  if (_statistics) fillStatistics();
}

void MaskResultsChart::controlsChanged() {
  auto options = controls().options();
  // Copying the old fraction into the new options takes it out of the comparison, so the test
  // below is true exactly when nothing else differs. _shownOptions may hold an outdated fraction;
  // layoutBody() reads the current one from the controls.
  options.legendFraction = _shownOptions.legendFraction;
  // A drag of the handle only moves the split: the charts and the handle itself stay.
  if (options == _shownOptions) layoutBody();
  else rebuild();
}

// Only observes: the event is passed on to the base class and still reaches _body.
bool MaskResultsChart::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _body && event->type() == QEvent::Resize) layoutBody();
  return QWidget::eventFilter(watched, event);
}

void MaskResultsChart::rebuild() {
  _shownOptions = controls().options();
  // The pointers are cleared before the widgets they refer to are deleted, so none is left
  // dangling if the branch taken below does not create that widget again.
  _charts.clear();
  _handle = nullptr;
  _legendBox = nullptr;
  _legend = nullptr;
  _statistics = nullptr;
  // Direct children only: deleting a child also deletes its descendants, and a recursive list
  // would still contain those dead pointers.
  for (auto* child : _body->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) delete child;
  const auto& options = controls().options();
  if (options.showStatistics) {
    _statistics = new QTableWidget(_body);
    _statistics->setObjectName("maskStatisticsTable");
    _statistics->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _statistics->verticalHeader()->hide();
    fillStatistics();
    // Qt does not show a child added to an already visible parent by itself, hence the explicit
    // show() on each widget created here.
    _statistics->show();
    layoutBody();
    // The statistics table replaces charts, grip and legend, which stay empty or null.
    return;
  }
  const auto series = shownSeries();
  for (const int metric : shownMetrics()) {
    MaskParameterChart::Config chart;
    chart.series = series;
    chart.metric = metric;
    chart.bars = options.showBars;
    chart.frame = _config.frame;
    chart.onFrameSelected = _config.onFrameSelected;
    chart.nameOf = [this](const MaskResultSeries& s) { return nameOf(s); };
    chart.colorOf = [this](const MaskResultSeries& s) { return colorOf(s); };
    auto* widget = new MaskParameterChart(std::move(chart), _body);
    widget->setObjectName(legendChartKey(metric));
    widget->show();
    _charts.push_back(widget);
  }
  if (showsLegend()) {
    _handle = new LegendResizeHandle([this](double dy) { dragHandle(dy); }, [this] { resetLegendFraction(); }, _body);
    _handle->show();
    _legendBox = new QWidget(_body);
    _legendBox->setObjectName("mask-legend-viewport");
    auto* boxLayout = new QVBoxLayout(_legendBox);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    _legend = new MaskChartLegend(legendGroups(), shownMetrics(), _config.decimals, _legendBox);
    boxLayout->addWidget(_legend);
    _legendBox->show();
  }
  layoutBody();
}

void MaskResultsChart::fillStatistics() {
  const auto& texts = uiTexts(parentWidget());
  const int chosen = controls().options().statisticsMetric;
  // The loaded-cells metric stands for mean pressure in general and is resolved to the metric of
  // the current mode. Headers are chosen by `chosen`, values by `metric`.
  const int metric = chosen == kMaskMetricMeanPressureLoadedCells ? maskMeanPressureMetric(maskMeanPressureModeOf(parentWidget()))
                                                                  : chosen;
  QStringList headers{texts.maskStatisticsName(), texts.maskStatisticsCurrent(), texts.maskStatisticsMin(),
                      texts.maskStatisticsMax(), texts.maskStatisticsMean(), texts.maskStatisticsSD()};
  if (chosen == kMaskMetricForce) headers << texts.maskStatisticsImpulse();
  else if (chosen == kMaskMetricPeakPressure || chosen == kMaskMetricMeanPressureLoadedCells) headers << texts.maskStatisticsIntegral();
  const auto series = shownSeries();
  // clear() also removes the header texts, so they are set again on each call.
  _statistics->clear();
  _statistics->setColumnCount(static_cast<int>(headers.size()));
  _statistics->setHorizontalHeaderLabels(headers);
  _statistics->setRowCount(static_cast<int>(series.size()));
  const auto m = static_cast<std::size_t>(metric);
  const QString dash = QString::fromUtf8("—");
  for (int row = 0; row < static_cast<int>(series.size()); ++row) {
    const auto& one = *series[static_cast<std::size_t>(row)];
    auto* name = new QTableWidgetItem(nameOf(one));
    name->setForeground(colorOf(one));
    _statistics->setItem(row, 0, name);
    const auto current = maskSampleAtFrame(one.samples, _config.frame, one.statistics.frameStep);
    _statistics->setItem(row, 1, new QTableWidgetItem(current ? statisticNumber(current->values[m]) : dash));
    const auto& statistics = one.statistics;
    // A series without samples has no meaningful statistics and shows dashes instead of initial
    // values.
    const bool any = statistics.count > 0;
    // Same order as the headers from column 2 on, so column c reads cells[c - 2]. The integral
    // comes last because its column exists only for some metrics; without it the loop ends at the
    // standard deviation.
    const double cells[] = {statistics.minimum[m], statistics.maximum[m], statistics.mean[m],
                            statistics.standardDeviation()[m], statistics.integral[m]};
    for (int c = 2; c < static_cast<int>(headers.size()); ++c) {
      _statistics->setItem(row, c, new QTableWidgetItem(any ? statisticNumber(cells[c - 2]) : dash));
    }
  }
  _statistics->resizeColumnsToContents();
}

// With a body 512 high and a fraction of 0.3, 500 pixels are available: the charts get 350, the
// grip starts at 350 and the legend takes 150 from 362. Without a legend the charts use the full
// height.
void MaskResultsChart::layoutBody() {
  const int w = _body->width();
  const int h = _body->height();
  if (_statistics) {
    _statistics->setGeometry(0, 0, w, h);
    return;
  }
  const double available = availableHeight();
  const int legendHeight = _legendBox ? static_cast<int>(available * controls().options().legendFraction) : 0;
  const int chartsHeight = _legendBox ? static_cast<int>(available) - legendHeight : h;
  const int count = static_cast<int>(_charts.size());
  for (int i = 0; i < count; ++i) {
    // Both edges are computed from the total, so rounding leaves no gap: 350 pixels for 3 charts
    // give edges 0, 116, 233 and 350.
    const int top = chartsHeight * i / count;
    const int bottom = chartsHeight * (i + 1) / count;
    _charts[static_cast<std::size_t>(i)]->setGeometry(0, top, w, bottom - top);
  }
  if (_handle) _handle->setGeometry(0, chartsHeight, w, kHandleHeight);
  if (_legendBox) _legendBox->setGeometry(0, chartsHeight + kHandleHeight, w, legendHeight);
}

void MaskResultsChart::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  layoutBody();
}

}  // namespace quantorium
