#pragma once
// The charts area of the live card: a header (title, mean-pressure mode, lines/bars switch while a
// mask's results are shown), the current-values table and one chart per switched-on metric over
// the last 10 s, with a curve (or bar) per device and per active mask area.
//
// The panel's structure is built from its inputs; refresh() re-reads the sample buffers and
// repaints, which the card calls at most once per screen refresh however fast samples come.
//
// Thread contract: the UI thread.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/tesmar_frame.h"
#include "foundation/stream.h"
#include "measuring/live/live_samples.h"
#include "measuring/live/live_toggles.h"

class QGridLayout;
class QLabel;
class QToolButton;
class QVBoxLayout;

namespace quantorium {

class LiveMaskResultsScope;
class MaskCalculationSettingsCubit;
class MaskMeanPressureSelector;
class MaskResultSeries;

struct LiveTimeWindow {
  double xMin = 0;
  double xMax = kLiveWindowSeconds;
  bool operator==(const LiveTimeWindow&) const = default;
};

// 0..10 s until the newest point of any device passes 10 s, then the 10 s before it.
LiveTimeWindow liveTimeWindow(const LiveSampleBuffers& buffers);

// 1.15 x max(1, the largest maximum shear magnitude of any device).
double shearMagnitudeAxisMax(const LiveSampleBuffers& buffers);

double meanPressureOf(const LiveMetricPoint& point, MeanPressureMode mode);

// The upper end of a chart's value axis: the metric's set maximum while every shown value fits
// under it, else the next round number (1, 2, 2.5 or 5 times a power of ten) at or above the
// largest shown value, so no curve runs along the top edge unseen.
double liveChartAxisMax(double setMaximum, double largestShown);

// An axis value as its label reads: whole numbers with thousands separators, small ones with up
// to three significant digits, never in exponent form.
QString liveChartAxisLabel(double value);

struct LiveChartDevice {
  std::string id;
  std::string name;
};

struct LiveChartsInputs {
  std::vector<LiveChartDevice> devices;  // in the card's order
  const LiveSampleBuffers* buffers = nullptr;
  std::map<std::string, std::uint32_t> deviceColors;
  bool allShear = false;
  int fractionDigitsPressure = 1;
  int fractionDigitsForce = 2;
  int fractionDigitsArea = 2;
  double chartMaxForce = 1000;
  double chartMaxPressure = 600;
  double chartMaxArea = 300;
  LiveChartFlags flags;  // all off while live charts are disabled
  std::shared_ptr<MaskCalculationSettingsCubit> meanPressureMode;  // none: loaded cells
  // The live mask results around the card, while a mask is active.
  LiveMaskResultsScope* scope = nullptr;
};

struct LiveChartMetric {
  QString title;
  std::function<double()> yMax;  // the magnitude axis follows the maxima
  int maskMetric = 0;
  std::function<double(const LiveMetricPoint&)> value;
};

// The switched-on charts in their fixed order (force, peak, mean, area; or the magnitude alone).
std::vector<LiveChartMetric> shownLiveCharts(const LiveChartsInputs& inputs, MeanPressureMode mode,
                                                 const QString& meanPressureTitle);

struct LiveChartLine {
  QString name;
  std::uint32_t color = 0xFFFFFFFF;
  double width = 1.8;
  std::vector<QPointF> points;
};

struct LiveChartBar {
  QString name;
  std::uint32_t color = 0xFFFFFFFF;
  std::optional<double> value;  // none: a gap
};

class CombinedMetricChart : public QWidget {
 public:
  struct Inputs {
    LiveChartMetric metric;
    std::vector<LiveChartDevice> devices;
    const LiveSampleBuffers* buffers = nullptr;
    std::map<std::string, std::uint32_t> deviceColors;
    LiveMaskResultsScope* scope = nullptr;  // the area series
    bool barsMode = false;
  };
  explicit CombinedMetricChart(Inputs inputs, QWidget* parent = nullptr);

  const Inputs& inputs() const { return _inputs; }
  // What a paint draws now, at the given width in physical pixels.
  LiveTimeWindow window() const;
  std::vector<LiveChartLine> lines(int pointBudget) const;
  std::vector<LiveChartBar> bars() const;
  std::vector<const MaskResultSeries*> areaSeries() const;
  // The value axis's upper end for what a paint at this width draws now.
  double axisMax(int pointBudget) const;
  int paintCount() const { return _paints; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Inputs _inputs;
  int _paints = 0;
};

class LiveCurrentValuesTable : public QWidget {
 public:
  LiveCurrentValuesTable(const LiveChartsInputs& inputs, MeanPressureMode mode, QWidget* parent = nullptr);
  void refresh();
  QStringList headers() const;
  // The texts of a device's row without its name.
  QStringList values(int row) const;

 private:
  struct Column {
    QString header;
    std::function<std::optional<double>(const std::string&)> value;
    int decimals;
    double stretch;
  };
  std::vector<LiveChartDevice> _devices;
  std::vector<Column> _columns;
  QGridLayout* _grid;
  std::vector<std::vector<QLabel*>> _cells;
};

class CombinedLiveChartsPanel : public QWidget {
 public:
  explicit CombinedLiveChartsPanel(LiveChartsInputs inputs, QWidget* parent = nullptr);
  ~CombinedLiveChartsPanel() override;

  // Newer samples in the buffers: the table and the charts show them.
  void refresh();

  QString title() const;
  LiveCurrentValuesTable* table() const { return _table; }
  const std::vector<CombinedMetricChart*>& charts() const { return _charts; }
  QToolButton* barsButton() const { return _bars; }
  QToolButton* meanModeButton() const;
  MaskMeanPressureSelector* meanModeSelector() const { return _mean; }
  int builds() const { return _builds; }

 private:
  void build();
  MeanPressureMode mode() const;

  LiveChartsInputs _inputs;
  std::vector<Subscription> _subscriptions;
  QWidget* _content = nullptr;
  QLabel* _title = nullptr;
  QToolButton* _bars = nullptr;
  MaskMeanPressureSelector* _mean = nullptr;
  LiveCurrentValuesTable* _table = nullptr;
  std::vector<CombinedMetricChart*> _charts;
  int _builds = 0;
};

}  // namespace quantorium
