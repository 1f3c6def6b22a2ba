#pragma once
// One chart of the stacked chart column: one quantity of every device of the loaded measurement
// against time (milliseconds), the playback position as a white vertical line, a trackball with a
// value tooltip, and a pointer layer by work mode (set the frame, zoom into a rectangle, pan).
//
// Drawn with QPainter: each device line is a polyline of at most the point budget's samples
// (the series cache reads them from its min/max pyramid), so a repaint costs O(budget), not
// O(frames). The chart owns none of its ranges: X (and Y, with Y zoom) live in range controllers
// of the column, and every change the user asks for goes back through the callbacks.
//
// Whenever its axes settle on a new visible range the chart reports it: to onVisibleRangeChanged
// (X only) and, coalesced to one report per axis and turn and never twice the same, as a
// TesmarChartAxisRangeNotification to the nearest ancestors that listen.

#include <QFont>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chart_views/after_frame_queue.h"
#include "chart_views/chart_pointer_overlays.h"
#include "chart_views/chart_visible_range.h"
#include "pressure_charts/tesmar_chart_state.h"
#include "pressure_views/deferring_range_controller.h"
#include "pressure_views/series_sampling.h"
#include "pressure_views/tesmar_chart_toolbar_cubit.h"
#include "pressure_views/tesmar_device_palette.h"

namespace quantorium {

// ceil(2 × screen width), clamped to 800 .. 4000 points per device line.
int chartPointBudget(double screenWidthLogical);
// The page font size: the screen width clamped to 480 .. 1920, divided by 120 (4 .. 16).
double dynamicFontSize(double screenWidthLogical);
double dynamicFontSize(const QWidget* widget);
// The widget's font at the page font size of its screen.
QFont dynamicFont(const QWidget* widget);

// "kPa", "cm²" or "N".
std::string physicalParameterUnit(PhysicalParameter parameter);

// The tops of a vertical axis's labels, ticks given bottom to top: each label is centred on its
// tick and kept inside the plot; a label that would then overlap the last one drawn is left out
// (none). The test is on the kept-inside position, as that is where a label is drawn.
std::vector<std::optional<double>> verticalAxisLabelTops(const std::vector<double>& tickPixels, double labelHeight,
                                                         double plotTop, double plotBottom);

struct TesmarChartAxisRangeNotification {
  PhysicalParameter parameter = PhysicalParameter::force;
  bool isXAxis = true;
  double min = 0;
  double max = 0;
  bool operator==(const TesmarChartAxisRangeNotification&) const = default;
};

// An ancestor of a chart that hears its axis ranges; returning true stops the bubbling.
class TesmarChartAxisRangeListener {
 public:
  virtual ~TesmarChartAxisRangeListener() = default;
  virtual bool onChartAxisRange(const TesmarChartAxisRangeNotification& notification) = 0;
};

struct ChartSeries {
  std::string name;  // the device's tesmarId; empty for the position line
  std::uint32_t color = 0xFFFFFFFF;
  double width = 2;
  std::vector<double> xs;  // chart ms
  std::vector<double> ys;
  std::vector<std::int64_t> frameNumbers;  // per point; empty for the position line
  bool isPositionLine = false;
  std::vector<double> dashPattern;  // on, off, ... in line widths; empty draws solid
  bool onRightAxis = false;          // drawn against the config's right axis
};

// A second Y axis on the plot's right, with its own domain and integer labels. Without one the
// plot keeps its whole width.
struct ChartRightAxis {
  std::string title;
  double min = 0;
  double max = 1;
  // The shown part of the domain; absent shows all of it.
  DeferringRangeController* rangeController = nullptr;
  bool operator==(const ChartRightAxis&) const = default;
};

// Tells the series cache one results list from another: the id goes with the list's owner, so a
// released list's reused address never meets the old id.
class ResultsListIds {
 public:
  TesmarResultsList listOf(const SharedTesmarResults& results);

 private:
  std::map<std::weak_ptr<const std::vector<TesmarResultsForFrame>>, std::uint64_t,
           std::owner_less<std::weak_ptr<const std::vector<TesmarResultsForFrame>>>>
      _ids;
};

struct ChartSeriesRequest {
  const DeviceColorMap* palette = nullptr;
  const TesmarDeviceResults* results = nullptr;
  std::int64_t currentFrame = 0;
  int maxPoints = 800;
  double maxY = 0;
  double visibleStart = 0;
  double visibleEnd = 1;
  MeanPressureMode meanPressureMode = MeanPressureMode::allCells;
  std::int64_t minFrameNumberInChunk = 0;
  PhysicalParameter parameter = PhysicalParameter::force;
  std::chrono::microseconds period{0};
};

// The device lines in display order (devices without results left out), then the position line.
std::vector<ChartSeries> getSeries(const ChartSeriesRequest& request, TesmarSeriesCache& cache, ResultsListIds& ids);

class ChartColumnChart : public QWidget {
 public:
  static constexpr double kYAxisLabelWidth = 72;
  static constexpr double kMargin = 10;
  static constexpr double kRightAxisLabelWidth = 36;

  struct Config {
    std::shared_ptr<const TesmarChartLoaded> state;
    PhysicalParameter parameter = PhysicalParameter::force;
    MeanPressureMode meanPressureMode = MeanPressureMode::allCells;
    double maxY = 0;
    int chartIndex = 0;
    std::function<void(std::int64_t)> frameCallback;
    std::int64_t currentFrame = 0;
    bool swapLeftRightColors = false;
    ChartWorkMode workMode = ChartWorkMode::position;
    DeferringRangeController* rangeController = nullptr;
    double axisXMaxOverride = 1;
    std::function<void(double, double, std::optional<double>, std::optional<double>)> onZoomToRange;
    std::function<void(double delta, QPointF position, QSizeF size, std::optional<double> dataX,
                       std::optional<double> yFraction)>
        onChartScroll;
    std::function<void(double, double, int)> onVisibleRangeChanged;
    std::function<void()> onZoomEnd;
    std::function<void(double, double, bool)> onPanRange;
    DeferringRangeController* rangeControllerY = nullptr;
    bool yZoomEnabled = false;
    YZoomFraction yZoomFraction{0, 1};
    std::optional<std::uint32_t> colorOverride;
    // Another chart's lines: given, they replace the pressure measurement's devices, with the
    // axis unit, title and measurement length they are drawn against.
    std::function<std::vector<ChartSeries>(double visibleStart, double visibleEnd, int maxPoints)> seriesSource;
    std::optional<std::string> yUnit;
    std::optional<std::string> yTitle;
    std::optional<std::chrono::microseconds> xLength;
    std::optional<ChartRightAxis> rightAxis;
  };

  explicit ChartColumnChart(Config config, QWidget* parent = nullptr);
  ~ChartColumnChart() override;

  void setConfig(Config config);
  const Config& config() const { return _config; }
  // Reads the lines again (the series source's data changed).
  void refresh() { rebuild(); }

  const std::vector<ChartSeries>& series() const { return _series; }
  int maxPoints() const;
  // The plot area inside the widget.
  QRectF plotRect() const;
  // Data ↔ pixel once the first device line has been laid out (one turn after its first paint).
  bool hasSeriesController() const { return _seriesController; }
  std::optional<ChartDataPoint> pixelToPoint(QPointF pixel) const;
  std::optional<QPointF> pointToPixel(double x, double y) const;
  // The visible Y range: the Y controller's with Y zoom, else 0 .. the nice maximum.
  std::pair<double, double> visibleYRange() const;
  double niceYMaximum() const;
  // The shown range of the right axis, while there is one.
  std::optional<std::pair<double, double>> visibleRightRange() const;
  // The right axis' labels (value, text) of its shown range; empty without the axis.
  std::vector<std::pair<double, std::string>> rightAxisLabels() const;
  // The X axis labels of the visible range.
  std::vector<std::pair<double, std::string>> xAxisLabels() const;
  // The trackball's tooltip lines; empty while it is not shown.
  std::vector<std::string> trackballLines() const;
  std::optional<double> trackballX() const { return _trackballX; }
  QWidget* overlay() const { return _overlay; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  // The pointer layer takes the buttons, never the wheel.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void listenToRange();
  void rebuild();
  void rebuildOverlay();
  void viewportChanged();
  void reportAxisRange(bool isXAxis, double min, double max);
  void settleAxes();
  void onChartTouchPosition(QPointF position);
  void moveTrackball(QPointF position);
  std::pair<double, double> visibleXRange() const;
  double period() const;

  Config _config;
  TesmarSeriesCache _seriesCache;
  ResultsListIds _listIds;
  std::vector<ChartSeries> _series;
  bool _seriesController = false;
  bool _viewportRebuildScheduled = false;
  std::map<bool, std::pair<double, double>> _pendingRanges;
  std::vector<bool> _pendingOrder;
  std::map<bool, std::pair<double, double>> _reportedRanges;
  std::map<bool, std::pair<double, double>> _settledRanges;
  bool _rangeReportScheduled = false;
  std::optional<double> _trackballX;
  Subscription _rangeSubscription;
  Subscription _rangeSubscriptionY;
  Subscription _rangeSubscriptionRight;
  QWidget* _overlay = nullptr;
  std::optional<ChartWorkMode> _overlayMode;
  bool _overlayHasPan = false;
  AfterFrameQueue _afterFrame;
};

}  // namespace quantorium
