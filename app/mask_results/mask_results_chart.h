#pragma once
// The chart area of an archived measurement's mask results: one MaskParameterChart per shown
// metric, stacked, over the legend table (values per device at the current frame) with a drag
// handle between them, or the statistics table of the shown series. The display options are the
// MaskChartControls above it (MaskChartControlsScope), else its own with its own toolbar.
//
//   auto* chart = new MaskResultsChart({.series = series, .activeAreaIds = ids, ...}, panel);
//   chart->setFrame(playback->state().frameNumber);
//
// Thread contract: the UI thread.

#include <QColor>
#include <QScrollArea>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "mask_results/mask_chart_viewport.h"
#include "mask_results/mask_result_series.h"

class QLabel;
class QTableWidget;

namespace quantorium {

class MaskChartToolbar;
class MaskParameterChart;

struct MaskLegendDecimals {
  int force = 2;
  int pressure = 1;
  int area = 2;
  int forMetric(int metric) const;
};

struct MaskLegendColumn {
  QColor color;
  QString name;
  std::optional<MaskMetricValues> values;
};

struct MaskLegendGroup {
  std::vector<MaskLegendColumn> columns;
  std::string deviceId;
  QString name;
};

// The legend table: "Parameter" and one row per metric on the left, a block per device.
class MaskChartLegend : public QScrollArea {
 public:
  static constexpr int kCellHeight = 36;
  static constexpr int kCellWidth = 140;
  static constexpr int kLabelWidth = 190;

  MaskChartLegend(std::vector<MaskLegendGroup> groups, std::vector<int> metrics, MaskLegendDecimals decimals,
                  QWidget* parent = nullptr);
  // The text of a value cell: the metric's decimals, "—" without values.
  static QString cellText(const std::optional<MaskMetricValues>& values, int metric, const MaskLegendDecimals& decimals);
  // New values in the same blocks and columns are written into the cells; false (nothing
  // changed) when the groups' shape differs.
  bool showValues(const std::vector<MaskLegendGroup>& groups);
  QString valueText(std::size_t group, std::size_t column, std::size_t metric) const;

 private:
  std::vector<int> _metrics;
  MaskLegendDecimals _decimals;
  // Per group, per column, per metric.
  std::vector<std::vector<std::vector<QLabel*>>> _values;
};

class MaskResultsChart : public QWidget {
 public:
  struct Config {
    std::shared_ptr<const std::vector<MaskResultSeries>> series;
    std::set<std::string> activeAreaIds;
    std::map<std::string, QColor> deviceColors;
    std::map<std::string, QString> deviceNames;
    std::vector<std::string> deviceOrder;
    std::optional<std::int64_t> frame;
    std::function<void(std::int64_t)> onFrameSelected;
    MaskLegendDecimals decimals;
  };
  static constexpr int kHandleHeight = 12;
  static constexpr double kDefaultLegendFraction = 0.3;

  MaskResultsChart(Config config, QWidget* parent);
  ~MaskResultsChart() override;

  void setConfig(Config config);
  // Only the frame: the charts' cursors, the legend and the current statistics follow.
  void setFrame(std::optional<std::int64_t> frame);
  const Config& config() const { return _config; }

  MaskChartControls& controls() const;
  std::vector<int> shownMetrics() const;
  std::vector<const MaskResultSeries*> shownSeries() const;
  QString nameOf(const MaskResultSeries& series) const;
  QColor colorOf(const MaskResultSeries& series) const;
  std::vector<MaskLegendGroup> legendGroups() const;
  bool showsLegend() const;

  MaskChartToolbar* toolbar() const { return _toolbar; }
  const std::vector<MaskParameterChart*>& charts() const { return _charts; }
  MaskChartLegend* legend() const { return _legend; }
  QWidget* legendViewport() const { return _legendBox; }
  QWidget* resizeHandle() const { return _handle; }
  QTableWidget* statisticsTable() const { return _statistics; }
  // Drags the handle by dy pixels (up enlarges the legend), as the handle does.
  void dragHandle(double dy);
  void resetLegendFraction();

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void controlsChanged();
  void rebuild();
  void fillStatistics();
  void layoutBody();
  double availableHeight() const;

  Config _config;
  std::unique_ptr<MaskChartControls> _ownControls;
  MaskChartControls::Options _shownOptions;
  MaskChartToolbar* _toolbar = nullptr;
  QWidget* _body = nullptr;
  std::vector<MaskParameterChart*> _charts;
  QWidget* _handle = nullptr;
  QWidget* _legendBox = nullptr;
  MaskChartLegend* _legend = nullptr;
  QTableWidget* _statistics = nullptr;
  std::vector<Subscription> _subscriptions;
};

}  // namespace quantorium
