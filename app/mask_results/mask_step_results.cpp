/*
 * Shows the step reports as a card with choosers for report, metric and step, a curve chart, a
 * table of statistics across the steps and a paged table of the single steps. build() makes the
 * card for one set of reports; after that a choice only changes _reportIndex, _metric or _step and
 * calls refresh(), which fills every part again from these fields. A change of the mean pressure
 * mode also ends in refresh(), where effectiveMetric() turns the chosen metric into the one to
 * show. The chart is given ready points, while the table model reads the report through a plain
 * pointer, so _reports has to keep that report alive.
 */
#include "mask_results/mask_step_results.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QTableView>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <limits>

#include "mask_results/live_mask_results_panel.h"
#include "mask_results/mask_chart_toolbar.h"
#include "mask_results/mask_chart_viewport.h"
#include "pressure_views/chart_axis_scale.h"
#include "texts/app_localizations.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr int kStepChartHeight = 280;

QString stepNumberText(double value) { return QString::number(value, 'f', 2); }

// maskStepSummary() returns NaN when no step counts, and such cells show a dash.
QString stepStatisticText(double value) {
  return std::isfinite(value) ? QString::number(value, 'f', 2) : QString::fromUtf8("—");
}

// The integral column's heading of the chosen metric (0 … 3, or 4 for the step table); none for area.
std::optional<QString> stepIntegralHeading(const AppLocalizations& texts, int metric) {
  if (metric == kMaskMetricForce) return texts.maskStatisticsImpulse();
  if (metric == kMaskMetricArea) return std::nullopt;
  return texts.maskStatisticsIntegral();
}

// The gap test alone would let through a record without samples, whose minimum and maximum are
// still infinite.
bool stepCountsForStatistics(const MaskStepRecord& step) { return step.statistics.count >= 1 && step.statistics.gaps == 0; }

}  // namespace

// Turns the fixed English group keys into localised labels; a key of unknown form is shown
// unchanged.
QString maskStepGroupLabel(const AppLocalizations& texts, const std::string& group) {
  if (group == kMaskLeftStepsGroup) return texts.maskLeftSteps();
  if (group == kMaskRightStepsGroup) return texts.maskRightSteps();
  const std::string prefix = kMaskDeviceStepsGroupPrefix;
  // Both the prefix and the cut are measured in bytes, so the two-byte dot in the prefix does no
  // harm: "Steps · T1" leaves "T1".
  if (group.starts_with(prefix)) return texts.maskDeviceStepGroup(QString::fromStdString(group.substr(prefix.size())));
  return QString::fromStdString(group);
}

// Returns minimum, maximum, mean and sample SD in this order, which fillStatistics() uses as its
// row order. For 2, 4, 9 the mean goes 2, 3, 5 and the squares 0, 2, 26, so the SD is √(26 / 2) ≈
// 3.61.
std::array<double, 4> maskStepSummary(const std::vector<double>& values) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (values.empty()) return {nan, nan, nan, nan};
  double minimum = values.front();
  double maximum = values.front();
  double mean = 0;
  double squares = 0;
  bool anyNan = false;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double x = values[i];
    anyNan = anyNan || std::isnan(x);
    minimum = std::min(minimum, x);
    maximum = std::max(maximum, x);
    const double old = mean;
    mean = old + (x - old) / static_cast<double>(i + 1);
    squares += (x - old) * (x - mean);
  }
  // std::min and std::max keep or drop a NaN depending on its place in the list; the flag makes
  // the outcome the same for every order.
  if (anyNan) minimum = maximum = nan;
  // The divisor is n − 1, so a single value gets 0 here instead of a division by zero.
  const double sd = values.size() > 1 ? std::sqrt(std::max(0.0, squares / static_cast<double>(values.size() - 1))) : 0.0;
  return {minimum, maximum, mean, sd};
}

// The band is always mean ± SD of the complete steps; only the curve value changes with the
// choice. The step is an index into report.steps(), not a step number, and an index outside the
// list falls back to the mean curve.
std::vector<MaskStepChartPoint> maskStepChartPoints(const MaskStepReport& report, int metric, std::optional<int> step) {
  const auto m = static_cast<std::size_t>(metric);
  const auto& mean = report.meanCurves()[m];
  const auto& sd = report.standardDeviationCurves()[m];
  const MaskStepRecord* chosen =
      step && *step >= 0 && *step < static_cast<int>(report.steps().size()) ? &report.steps()[static_cast<std::size_t>(*step)] : nullptr;
  std::vector<MaskStepChartPoint> points;
  points.reserve(kMaskStepCurvePoints);
  for (int i = 0; i < kMaskStepCurvePoints; ++i) {
    const auto k = static_cast<std::size_t>(i);
    MaskStepChartPoint point;
    point.high = mean[k] + sd[k];
    const double low = mean[k] - sd[k];
    // The chart's axis starts at 0, so the lower edge is cut there: mean 3 with SD 5 gives a band
    // from 0 to 8.
    point.low = low <= 0 ? 0.0 : low;
    // The point index serves as the phase in percent, because 101 points cover 0 … 100.
    point.phase = i;
    point.value = chosen ? chosen->normalized[m][k] : mean[k];
    points.push_back(point);
  }
  return points;
}

// Keeps only the pointer, so the report must outlive the model's use.
MaskStepsTableModel::MaskStepsTableModel(const MaskStepReport* report, int metric, QStringList headers, QObject* parent)
    : QAbstractTableModel(parent), _report(report), _metric(metric), _headers(std::move(headers)) {}

// Takes a row number over all steps, not one within the page. The cells must stay in the order of
// the headers that ensureModel() builds.
std::optional<QStringList> MaskStepsTableModel::rowTexts(int row) const {
  if (!_report || row < 0 || row >= static_cast<int>(_report->steps().size())) return std::nullopt;
  const auto& step = _report->steps()[static_cast<std::size_t>(row)];
  const auto m = static_cast<std::size_t>(_metric);
  const auto& s = step.statistics;
  QStringList cells{QString::number(step.number), stepNumberText(step.startSeconds), stepNumberText(s.minimum[m]),
                    stepNumberText(s.maximum[m]), stepNumberText(s.mean[m]), stepNumberText(s.standardDeviation()[m])};
  // Area has no integral column, so the gap count moves up one place, as it does in the headers.
  if (_metric != kMaskMetricArea) cells << stepNumberText(s.integral[m]);
  cells << QString::number(s.gaps);
  return cells;
}

int MaskStepsTableModel::pageCount() const {
  const int steps = _report ? static_cast<int>(_report->steps().size()) : 0;
  // Rounds up, and gives one page even without steps. If a page held 10 rows, 25 steps would need
  // (25 + 9) / 10 = 3 pages.
  return std::max(1, (steps + kRowsPerPage - 1) / kRowsPerPage);
}

// Clamps the page, so the pager buttons can ask for one page less or more without checking.
void MaskStepsTableModel::setPage(int page) {
  page = std::clamp(page, 0, pageCount() - 1);
  if (page == _page) return;
  // The number of rows can differ between pages, so the view is told to read everything anew; the
  // page must change between the two reset calls.
  beginResetModel();
  _page = page;
  endResetModel();
}

int MaskStepsTableModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid() || !_report) return 0;
  const int steps = static_cast<int>(_report->steps().size());
  // Steps left from this page on, limited to a full page: with 10 rows a page, 25 steps leave 5 on
  // page index 2.
  return std::clamp(steps - _page * kRowsPerPage, 0, kRowsPerPage);
}

int MaskStepsTableModel::columnCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(_headers.size()); }

QVariant MaskStepsTableModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignRight | Qt::AlignVCenter);
  if (role != Qt::DisplayRole) return {};
  // The view counts rows within the page, so the page's offset is added to reach the step.
  const auto row = rowTexts(_page * kRowsPerPage + index.row());
  if (!row || index.column() >= row->size()) return {};
  return row->at(index.column());
}

QVariant MaskStepsTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= _headers.size()) return {};
  return _headers[section];
}

Qt::ItemFlags MaskStepsTableModel::flags(const QModelIndex& index) const {
  // Cells are enabled but not selectable or editable.
  return index.isValid() ? Qt::ItemIsEnabled : Qt::NoItemFlags;
}

MaskStepCurveChart::MaskStepCurveChart(QWidget* parent) : QWidget(parent) {
  setObjectName("maskStepCurveChart");
  setFixedHeight(kStepChartHeight);
}

// The band and the line are independent: without a line text no curve is drawn, and without the
// band flag no SD area. Nothing is painted here; update() only asks for a later paintEvent().
void MaskStepCurveChart::show(std::vector<MaskStepChartPoint> points, QColor color, bool band, std::optional<QString> line,
                              QString unit) {
  _points = std::move(points);
  _color = color;
  _band = band;
  _line = std::move(line);
  _unit = std::move(unit);
  update();
}

void MaskStepCurveChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().base());
  // The margins hold the tick numbers and unit on the left, the legend above and the phase numbers
  // and axis title below. The lower limit of 1 keeps the plot from getting a zero or negative size
  // in a very small widget.
  const QRectF plot(56, 24, std::max(1, width() - 72), std::max(1, height() - 24 - 40));
  const QColor text = palette().color(QPalette::Text);
  const QColor grid = palette().color(QPalette::Mid);
  // Only what is drawn sets the scale, so a hidden band does not flatten a single step's curve.
  // Non-finite values are left out.
  double highest = 0;
  for (const auto& p : _points) {
    if (_band && std::isfinite(p.high)) highest = std::max(highest, p.high);
    if (_line && std::isfinite(p.value)) highest = std::max(highest, p.value);
  }
  // With nothing above 0 the axis ends at 1, since yOf() divides by top.
  const double top = highest > 0 ? niceAxisMaximum(0, highest) : 1;
  const double interval = niceAxisInterval(0, top);
  const auto xOf = [&](double phase) { return plot.left() + phase / 100.0 * plot.width(); };
  // Widget coordinates grow downwards, so values are taken off the bottom edge: with top 100, a
  // value of 25 lies a quarter of the way up.
  const auto yOf = [&](double v) { return plot.bottom() - v / top * plot.height(); };
  painter.setPen(grid);
  painter.drawRect(plot);
  // Repeated addition collects rounding errors (three times 0.1 gives slightly more than 0.3); the
  // small slack keeps the line at the top. The loop ends only with an interval above 0.
  for (double v = 0; v <= top + interval * 1e-9; v += interval) {
    painter.setPen(grid);
    painter.drawLine(QPointF(plot.left(), yOf(v)), QPointF(plot.right(), yOf(v)));
    painter.setPen(text);
    painter.drawText(QRectF(0, yOf(v) - 8, plot.left() - 6, 16), Qt::AlignRight | Qt::AlignVCenter, QString::number(v));
  }
  for (int phase = 0; phase <= 100; phase += 20) {
    painter.drawText(QRectF(xOf(phase) - 20, plot.bottom() + 2, 40, 14), Qt::AlignCenter, QString::number(phase));
  }
  painter.drawText(QRectF(plot.left(), plot.bottom() + 18, plot.width(), 16), Qt::AlignCenter, uiTexts(this).maskStepAxis());
  // The unit is written upwards along the left edge. restore() takes back the move and the
  // rotation, which would otherwise apply to the curves too.
  painter.save();
  painter.translate(12, plot.center().y());
  painter.rotate(-90);
  painter.drawText(QRectF(-60, -8, 120, 16), Qt::AlignCenter, _unit);
  painter.restore();

  // Switched on after the frame and grid, so only what follows is smoothed.
  painter.setRenderHint(QPainter::Antialiasing, true);
  QString legend;
  // The band comes before the line, so the curve lies on top of it.
  if (_band && !_points.empty()) {
    QPainterPath area;
    area.moveTo(xOf(_points.front().phase), yOf(_points.front().high));
    for (const auto& p : _points) area.lineTo(xOf(p.phase), yOf(std::isfinite(p.high) ? p.high : 0));
    // Goes back from right to left along the lower edge, which makes the outline a closed ring
    // around the band.
    for (auto it = _points.rbegin(); it != _points.rend(); ++it) area.lineTo(xOf(it->phase), yOf(std::isfinite(it->low) ? it->low : 0));
    area.closeSubpath();
    QColor fill = _color;
    fill.setAlphaF(0.2f);
    painter.fillPath(area, fill);
    legend += QString::fromUtf8("± ") + uiTexts(this).maskStatisticsSD();
  }
  if (_line && !_points.empty()) {
    QPolygonF line;
    for (const auto& p : _points) line.append(QPointF(xOf(p.phase), yOf(p.value)));
    painter.setPen(QPen(_color, 2));
    painter.drawPolyline(line);
    // Puts the curve's name before the band's text, with three spaces between them if both are
    // shown.
    legend = *_line + (legend.isEmpty() ? QString() : "   " + legend);
  }
  painter.setPen(text);
  painter.drawText(QRectF(plot.left(), 0, plot.width(), 22), Qt::AlignRight | Qt::AlignVCenter, legend);
}

MaskStepResults::MaskStepResults(std::shared_ptr<const std::vector<MaskStepReport>> reports, QWidget* parent)
    : QWidget(parent), _reports(std::move(reports)) {
  setObjectName("maskStepResults");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  // The callback can arrive while there is no card; refresh() then returns at once.
  _modes = watchMaskMeanPressureMode(parent, [this](MeanPressureMode) { refresh(); });
  build();
}

// The watch's callback captures this and uses other members, so its handle is reset here, before
// the members are destroyed.
MaskStepResults::~MaskStepResults() { _modes = {}; }

// Makes the card from nothing for the current reports. Without reports _content stays null, which
// refresh() checks before it touches the other widget pointers.
void MaskStepResults::build() {
  // The choosers, labels, chart and tables are children of _content, so this one delete removes
  // them all.
  delete _content;
  _content = nullptr;
  _model = nullptr;
  if (!_reports || _reports->empty()) return;
  const auto& texts = uiTexts(parentWidget() ? static_cast<QObject*>(parentWidget()) : this);
  _content = new QFrame(this);
  _content->setObjectName("maskStepCard");
  static_cast<QFrame*>(_content)->setFrameShape(QFrame::StyledPanel);
  auto* card = new QVBoxLayout(_content);
  card->setContentsMargins(12, 12, 12, 12);
  _title = new QLabel(texts.mask() + QString::fromUtf8(" · ") + texts.maskSteps(), _content);
  QFont large = _title->font();
  large.setPointSizeF(large.pointSizeF() * 1.4);
  _title->setFont(large);
  card->addWidget(_title);

  auto* choices = new QHBoxLayout;
  choices->setSpacing(16);
  _meanPressure = new MaskMeanPressureSelector(false, _content, maskCalculationSettingsOf(parentWidget()));
  choices->addWidget(_meanPressure);
  _reportChooser = new QComboBox(_content);
  _reportChooser->setObjectName("maskStepReportChooser");
  // activated comes only from a choice by the user, so setting the index in fillChoices() does not
  // lead back into refresh().
  connect(_reportChooser, &QComboBox::activated, this, [this](int index) { selectReport(index); });
  choices->addWidget(_reportChooser);
  _metricChooser = new QComboBox(_content);
  _metricChooser->setObjectName("maskStepMetricChooser");
  // Items are added in metric order from 0, so the chooser's index is the metric itself.
  for (int metric = 0; metric <= kMaskMetricArea; ++metric) _metricChooser->addItem(maskMetricTitle(this, metric));
  connect(_metricChooser, &QComboBox::activated, this, [this](int index) { selectMetric(index); });
  choices->addWidget(_metricChooser);
  _stepChooser = new QComboBox(_content);
  _stepChooser->setObjectName("maskStepChooser");
  connect(_stepChooser, &QComboBox::activated, this, [this](int index) {
    // Item 0 stands for mean and SD, so the steps are shifted by one: item 3 is the step with
    // index 2.
    selectStep(index == 0 ? std::nullopt : std::optional<int>(index - 1));
  });
  choices->addWidget(_stepChooser);
  choices->addStretch(1);
  card->addLayout(choices);

  _summary = new QLabel(_content);
  _summary->setObjectName("maskStepSummary");
  card->addWidget(_summary);
  _chart = new MaskStepCurveChart(_content);
  card->addWidget(_chart);
  _statistics = new QTableWidget(_content);
  _statistics->setObjectName("maskStepStatistics");
  _statistics->setEditTriggers(QAbstractItemView::NoEditTriggers);
  _statistics->setSelectionMode(QAbstractItemView::NoSelection);
  _statistics->verticalHeader()->hide();
  _statistics->setFixedHeight(4 * 30 + 32);
  card->addWidget(_statistics);

  _stepTable = new QTableView(_content);
  _stepTable->setObjectName("maskStepTable");
  _stepTable->setSelectionMode(QAbstractItemView::NoSelection);
  _stepTable->verticalHeader()->hide();
  // The height follows the page size, so a short last page takes as much room as a full one.
  _stepTable->setFixedHeight(MaskStepsTableModel::kRowsPerPage * 30 + 32);
  card->addWidget(_stepTable);
  auto* pager = new QHBoxLayout;
  pager->addStretch(1);
  _pageLabel = new QLabel(_content);
  _pageLabel->setObjectName("maskStepPage");
  pager->addWidget(_pageLabel);
  _previous = new QToolButton(_content);
  _previous->setObjectName("maskStepPreviousPage");
  _previous->setIcon(style()->standardIcon(QStyle::SP_ArrowLeft));
  // refresh() keeps the model while report and metric stay the same, so the new page survives and
  // only the label and the buttons follow it.
  connect(_previous, &QToolButton::clicked, this, [this] {
    if (_model) _model->setPage(_model->page() - 1);
    refresh();
  });
  _next = new QToolButton(_content);
  _next->setObjectName("maskStepNextPage");
  _next->setIcon(style()->standardIcon(QStyle::SP_ArrowRight));
  connect(_next, &QToolButton::clicked, this, [this] {
    if (_model) _model->setPage(_model->page() + 1);
    refresh();
  });
  pager->addWidget(_previous);
  pager->addWidget(_next);
  card->addLayout(pager);
  static_cast<QVBoxLayout*>(layout())->addWidget(_content);
  // After setReports() the parent may already be visible, and a child made then starts hidden.
  _content->show();
  refresh();
}

void MaskStepResults::setReports(std::shared_ptr<const std::vector<MaskStepReport>> reports) {
  // Compares the pointers, not the contents: an equal list in a new object still rebuilds the
  // card.
  if (reports == _reports) return;
  _reports = std::move(reports);
  // Both indexes belong to the old list. The metric means the same in every list and is kept.
  _reportIndex = 0;
  _step.reset();
  build();
}

// Null without reports; otherwise the index is clamped, so the result lies within the list. The
// pointer is good only as long as _reports holds that list.
const MaskStepReport* MaskStepResults::report() const {
  if (!_reports || _reports->empty()) return nullptr;
  return &(*_reports)[static_cast<std::size_t>(std::clamp(_reportIndex, 0, static_cast<int>(_reports->size()) - 1))];
}

// Only the mean pressure entry depends on the mode. _metric itself is left alone, because it is
// also the chooser's index.
int MaskStepResults::effectiveMetric() const {
  if (_metric != kMaskMetricMeanPressureLoadedCells) return _metric;
  return maskMeanPressureMetric(maskMeanPressureModeOf(parentWidget()));
}

void MaskStepResults::selectReport(int index) {
  _reportIndex = index;
  // A step index has no meaning in another report, so the view returns to the mean.
  _step.reset();
  refresh();
}

void MaskStepResults::selectMetric(int metric) {
  _metric = std::clamp(metric, 0, kMaskMetricArea);
  refresh();
}

void MaskStepResults::selectStep(std::optional<int> step) {
  _step = step;
  refresh();
}

// Replaces the table model only if the report or the shown metric has changed, since a new model
// for each refresh() would lose the current page.
void MaskStepResults::ensureModel() {
  const auto* shown = report();
  const int m = effectiveMetric();
  if (_model && _model->report() == shown && _model->metric() == m) return;
  const auto& texts = uiTexts(this);
  QStringList headers{texts.maskStepLabel(), texts.maskChartTimeAxis(), texts.maskStatisticsMin(), texts.maskStatisticsMax(),
                      texts.maskStatisticsMean(), texts.maskStatisticsSD()};
  if (const auto integral = stepIntegralHeading(texts, m)) headers << *integral;
  headers << texts.maskGaps();
  auto* old = _model;
  _model = new MaskStepsTableModel(shown, m, headers, this);
  // The view gets the new model before the old one is deleted, so it does not point at a deleted
  // model in between.
  _stepTable->setModel(_model);
  _stepTable->resizeColumnsToContents();
  delete old;
}

void MaskStepResults::fillChoices() {
  const auto& texts = uiTexts(this);
  // clear() and the first addItem() change the current index by themselves; the blockers keep
  // these changes from being signalled.
  const QSignalBlocker reportBlock(_reportChooser);
  const QSignalBlocker stepBlock(_stepChooser);
  _reportChooser->clear();
  for (const auto& one : *_reports) {
    _reportChooser->addItem(QString::fromStdString(one.channel().displayName()) + QString::fromUtf8(" · ") +
                            maskStepGroupLabel(texts, one.group()));
  }
  _reportChooser->setCurrentIndex(std::clamp(_reportIndex, 0, static_cast<int>(_reports->size()) - 1));
  _metricChooser->setCurrentIndex(_metric);
  _stepChooser->clear();
  _stepChooser->addItem(texts.maskMeanAndSD());
  for (const auto& step : report()->steps()) _stepChooser->addItem(texts.maskStepNumber(step.number));
  // Undoes the shift of the chooser's handler: no step is item 0, step index 2 is item 3.
  _stepChooser->setCurrentIndex(_step ? *_step + 1 : 0);
}

// Each column takes one statistic from every step that counts and summarises it over the steps.
// The cell in the maximum row and minimum column is therefore the largest of the steps' minima.
void MaskStepResults::fillStatistics() {
  const auto& texts = uiTexts(this);
  const auto* shown = report();
  const auto m = static_cast<std::size_t>(effectiveMetric());
  QStringList headers{texts.maskAcrossSteps(), texts.maskStatisticsMin(), texts.maskStatisticsMax(), texts.maskStatisticsMean(),
                      texts.maskStatisticsSD()};
  if (const auto integral = stepIntegralHeading(texts, _metric)) headers << *integral;
  // The first heading belongs to the row labels. This leaves 4 or 5 statistics, so k stays within
  // the five values of per.
  const int statistics = static_cast<int>(headers.size()) - 1;
  // clear() removes the headings as well, so they are set again after it.
  _statistics->clear();
  _statistics->setColumnCount(static_cast<int>(headers.size()));
  _statistics->setHorizontalHeaderLabels(headers);
  _statistics->setRowCount(4);
  const QString rows[] = {texts.maskStatisticsMin(), texts.maskStatisticsMax(), texts.maskStatisticsMean(), texts.maskStatisticsSD()};
  for (int j = 0; j < 4; ++j) _statistics->setItem(j, 0, new QTableWidgetItem(rows[j]));
  for (int k = 0; k < statistics; ++k) {
    std::vector<double> values;
    for (const auto& step : shown->steps()) {
      if (!stepCountsForStatistics(step)) continue;
      const auto& s = step.statistics;
      // Same order as the headings. The integral comes last, so leaving it out for area moves no
      // other column.
      const double per[] = {s.minimum[m], s.maximum[m], s.mean[m], s.standardDeviation()[m], s.integral[m]};
      values.push_back(per[k]);
    }
    const auto summary = maskStepSummary(values);
    for (int j = 0; j < 4; ++j) {
      auto* item = new QTableWidgetItem(stepStatisticText(summary[static_cast<std::size_t>(j)]));
      item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
      _statistics->setItem(j, k + 1, item);
    }
  }
  _statistics->resizeColumnsToContents();
}

// Brings the whole card in line with the fields. Each handler ends here, so a new choice needs
// only its field and this call.
void MaskStepResults::refresh() {
  if (!_content) return;
  const auto& texts = uiTexts(this);
  const auto* shown = report();
  // Must come before fillChoices() and the indexing below, which both use _step.
  if (_step && *_step >= static_cast<int>(shown->steps().size())) _step.reset();
  const int m = effectiveMetric();
  fillChoices();
  _summary->setText(texts.maskStepsSummary(static_cast<int>(shown->steps().size()), shown->completeStepCount()));
  // Without a complete step the mean curves are all zero, so neither line nor band is shown.
  const bool anyComplete = shown->completeStepCount() > 0;
  std::optional<QString> line;
  if (!_step && anyComplete) line = texts.maskStatisticsMean();
  // A step with gaps has all-zero curves as well. Leaving the line empty shows an empty plot
  // instead of a false curve at 0.
  if (_step && shown->steps()[static_cast<std::size_t>(*_step)].statistics.gaps == 0) {
    line = texts.maskStepNumber(shown->steps()[static_cast<std::size_t>(*_step)].number);
  }
  _chart->show(maskStepChartPoints(*shown, m, _step), maskChannelColor(shown->channel()), !_step && anyComplete, line,
               maskMetricUnit(m));
  fillStatistics();
  // The label and the buttons below read the page from _model, so the model has to be current
  // first.
  ensureModel();
  _pageLabel->setText(maskMetricTitle(this, m) + QString("   %1 / %2").arg(_model->page() + 1).arg(_model->pageCount()));
  _previous->setEnabled(_model->page() > 0);
  _next->setEnabled(_model->page() + 1 < _model->pageCount());
}

}  // namespace quantorium
