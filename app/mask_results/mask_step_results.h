#pragma once
// The card of the mask step reports of a gait analysis: choices of area and side, metric, mean
// pressure basis and curve (mean ± SD or one step), then the curve over the step's progress, the
// statistics across the complete steps and a paged table of every step (5 rows a page).
//
//   auto* card = new MaskStepResults(std::make_shared<std::vector<MaskStepReport>>(reports), page);
//
// Thread contract: the UI thread.

#include <QAbstractTableModel>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/stream.h"
#include "mask_results/mask_step_reports.h"

class QComboBox;
class QLabel;
class QTableView;
class QTableWidget;
class QToolButton;

namespace quantorium {

class AppLocalizations;
class MaskMeanPressureSelector;

// The side group as shown: the catalogue's words for the three known forms, any other unchanged.
QString maskStepGroupLabel(const AppLocalizations& texts, const std::string& group);

// Minimum, maximum, mean and sample SD of the values (NaN four times for none; a NaN among them
// makes minimum and maximum NaN).
std::array<double, 4> maskStepSummary(const std::vector<double>& values);

struct MaskStepChartPoint {
  double high = 0;
  double low = 0;
  int phase = 0;
  double value = 0;
};
// 101 points of metric m: the mean ± SD band, and the selected step's curve or the mean.
std::vector<MaskStepChartPoint> maskStepChartPoints(const MaskStepReport& report, int metric, std::optional<int> step);

// One report and metric as rows of a table: number, start, min, max, mean, SD, integral (not for
// area), gaps. The view shows one page of rows at a time.
class MaskStepsTableModel : public QAbstractTableModel {
 public:
  static constexpr int kRowsPerPage = 5;

  MaskStepsTableModel(const MaskStepReport* report, int metric, QStringList headers, QObject* parent = nullptr);

  const MaskStepReport* report() const { return _report; }
  int metric() const { return _metric; }
  // The texts of row r of all steps; none at or beyond the number of steps.
  std::optional<QStringList> rowTexts(int row) const;
  int page() const { return _page; }
  int pageCount() const;
  void setPage(int page);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  const MaskStepReport* _report;
  int _metric;
  QStringList _headers;
  int _page = 0;
};

class MaskStepCurveChart;

class MaskStepResults : public QWidget {
 public:
  MaskStepResults(std::shared_ptr<const std::vector<MaskStepReport>> reports, QWidget* parent);
  ~MaskStepResults() override;

  // Another list object: the first report again and no step; the metric stays.
  void setReports(std::shared_ptr<const std::vector<MaskStepReport>> reports);
  void selectReport(int index);
  void selectMetric(int metric);
  void selectStep(std::optional<int> step);

  const MaskStepReport* report() const;
  int effectiveMetric() const;
  std::optional<int> selectedStep() const { return _step; }

  QLabel* title() const { return _title; }
  QComboBox* reportChooser() const { return _reportChooser; }
  QComboBox* metricChooser() const { return _metricChooser; }
  QComboBox* stepChooser() const { return _stepChooser; }
  MaskMeanPressureSelector* meanPressure() const { return _meanPressure; }
  QLabel* summary() const { return _summary; }
  MaskStepCurveChart* chart() const { return _chart; }
  QTableWidget* statistics() const { return _statistics; }
  QTableView* stepTable() const { return _stepTable; }
  MaskStepsTableModel* stepModel() const { return _model; }
  QToolButton* nextPage() const { return _next; }
  QToolButton* previousPage() const { return _previous; }

 private:
  void build();
  void refresh();
  void fillChoices();
  void fillStatistics();
  void ensureModel();

  std::shared_ptr<const std::vector<MaskStepReport>> _reports;
  int _reportIndex = 0;
  int _metric = 0;
  std::optional<int> _step;
  QWidget* _content = nullptr;
  QLabel* _title = nullptr;
  MaskMeanPressureSelector* _meanPressure = nullptr;
  QComboBox* _reportChooser = nullptr;
  QComboBox* _metricChooser = nullptr;
  QComboBox* _stepChooser = nullptr;
  QLabel* _summary = nullptr;
  MaskStepCurveChart* _chart = nullptr;
  QTableWidget* _statistics = nullptr;
  QTableView* _stepTable = nullptr;
  QToolButton* _previous = nullptr;
  QToolButton* _next = nullptr;
  QLabel* _pageLabel = nullptr;
  MaskStepsTableModel* _model = nullptr;
  Subscription _modes;
};

// The curve of the card: the band and line of maskStepChartPoints over 0 … 100 %.
class MaskStepCurveChart : public QWidget {
 public:
  explicit MaskStepCurveChart(QWidget* parent);
  void show(std::vector<MaskStepChartPoint> points, QColor color, bool band, std::optional<QString> line, QString unit);
  bool showsBand() const { return _band; }
  const std::optional<QString>& lineName() const { return _line; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::vector<MaskStepChartPoint> _points;
  QColor _color;
  bool _band = false;
  std::optional<QString> _line;
  QString _unit;
};

}  // namespace quantorium
