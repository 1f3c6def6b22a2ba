#pragma once
// The force chart: the series of one force file drawn by the chart column's plot, and every pointer
// gesture on it. Wheel (0.85 per notch, at most 4 notches at once), drag to pan, a mouse press held
// still for 500 ms for a rectangle zoom, and with the trackball on a drag that inspects values in a
// pinned popup. A settled gesture commits its window to the load viewport: 140 ms after a pan,
// 160 ms after the last wheel step, at once for a rectangle.
//
// Thread contract: UI thread only. Timers run on the given clock (virtual in tests).

#include <QWidget>

class QPainter;
class QTouchEvent;

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chart_views/chart_column_chart.h"
#include "force_charts/chart_toolbar_cubit.h"
#include "force_charts/one_source_cubit.h"
#include "foundation/clock.h"
#include "pressure_views/deferring_range_controller.h"

namespace quantorium {

// A note's band on the time axis: note time ± 5 ms, with its first 30 characters.
struct PlotBand {
  double startMs = 0;
  double endMs = 0;
  std::string text;
  bool operator==(const PlotBand&) const = default;
};
std::vector<PlotBand> createPlotBands(const OmbrilexMeasurementReport& report);

// Black above a luma of 0.4, else white.
std::uint32_t highContrastColor(std::uint32_t argb);

class FenwaraChartWidget : public QWidget {
 public:
  static constexpr double kWheelFactor = 0.85;
  static constexpr int kPanCommitMs = 140;
  static constexpr int kWheelCommitMs = 160;
  static constexpr int kLongPressMs = 500;
  static constexpr double kMoveThreshold = 8;
  static constexpr int kPopupWidth = 210;
  static constexpr double kPanThreshold = 3;
  static constexpr double kPinchMinSeparation = 18;

  enum class Mode { idle, pending, inspect, pan, select };

  FenwaraChartWidget(std::shared_ptr<OneSourceCubit> cubit, ChartToolbarCubit& toolbar,
                     DeferringRangeController& xRange, Clock& clock = Clock::system(), QWidget* parent = nullptr);
  ~FenwaraChartWidget() override;

  ChartColumnChart* plot() const { return _plot; }
  // The legend below the plot while the toolbar's legend item is on; a tap on an item shows or
  // hides its series and is told here with the series' visibility before the tap.
  QWidget* legend() const;
  QRect legendItemRect(std::size_t index) const;
  void setLegendTapped(std::function<void(const std::string& seriesName, bool currentlyVisible)> tapped) {
    _legendTapped = std::move(tapped);
  }
  Mode mode() const { return _mode; }
  // The shown part of the load axis while Y zoom is on.
  const DeferringRangeController& yRange() const { return _yRange; }
  // The shown part of the IMU axis (−30 … 30) while Y zoom is on.
  const DeferringRangeController& imuRange() const { return _imuRange; }
  int targetPointCount() const { return _targetPointCount; }
  // The trackball's time (ms) and its popup lines, while pinned.
  std::optional<double> trackballX() const { return _trackballX; }
  std::vector<std::string> popupLines() const;
  QRect popupRect() const;
  std::optional<QRectF> selection() const;
  const std::vector<PlotBand>& plotBands() const { return _bands; }
  // The window the last commit sent: start, end (ms) and its cursor.
  struct Commit {
    double start = 0;
    double end = 0;
    std::optional<double> cursor;
  };
  const std::optional<Commit>& lastCommit() const { return _lastCommit; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class GestureLayer;
  class Legend;

  struct PopupRow {
    std::uint32_t color = 0;
    std::string text;
  };
  struct PopupRows {
    std::string time;
    std::vector<PopupRow> rows;
  };
  std::optional<PopupRows> popupRows() const;
  void paintPopup(QPainter& painter) const;
  void rebuildConfig();
  void layoutChildren();
  void toggleSeries(std::size_t index);
  std::vector<ChartSeries> seriesFor(double start, double end) const;
  DisplayUnitFormat unit() const;
  double processMs() const;
  double loadAxisMax() const;
  void resetYRange();
  std::optional<double> xAt(QPointF position) const;
  void showWindow(double start, double end);
  void scheduleCommit(int delayMs, std::optional<double> cursor);
  void commit(std::optional<double> cursor);
  void onPress(QPointF position, bool touch);
  // The pointer was taken away mid-gesture (a cancelled touch): a drag is undone.
  void onCancel();
  void onTouch(QTouchEvent* event);
  void startPinch(QPointF first, QPointF second);
  void updatePinch(QPointF first, QPointF second);
  void endPinch();
  void onMove(QPointF position);
  void onRelease(QPointF position);
  void onWheel(QPointF position, double delta);
  void onPinch(QPointF position, double scale);
  // Scales the window's span by `factor` around the time under `position` (and the load axis
  // around its value there while Y zoom is on).
  void zoomAt(QPointF position, double factor);
  void onLongPress();

  std::shared_ptr<OneSourceCubit> _cubit;
  ChartToolbarCubit& _toolbar;
  DeferringRangeController& _xRange;
  DeferringRangeController _yRange{1};
  DeferringRangeController _imuRange{1};
  Clock& _clock;
  ChartColumnChart* _plot = nullptr;
  GestureLayer* _layer = nullptr;
  Legend* _legend = nullptr;
  std::function<void(const std::string&, bool)> _legendTapped;
  Mode _mode = Mode::idle;
  QPointF _pressPosition;
  QPointF _lastPosition;
  std::optional<QPointF> _selectionEnd;
  std::optional<std::pair<double, double>> _panStartWindow;
  bool _panned = false;
  // Two fingers on the plot: the pinch lasts until fewer than two remain; the rest of the touch
  // is then ignored until every finger is up.
  struct Pinch {
    QPointF anchor;
    QPointF separation;  // second finger − first at the start
    std::pair<double, double> window;
    std::pair<double, double> loadRange;
    std::pair<double, double> imuRange;
  };
  std::optional<Pinch> _pinch;
  bool _touchPinchActive = false;
  std::optional<double> _trackballX;
  std::optional<double> _selectedTimeMs;
  std::vector<PlotBand> _bands;
  int _targetPointCount = 8000;
  Timer _commitTimer;
  Timer _longPressTimer;
  std::optional<Commit> _lastCommit;
  Subscription _revisions;
  Subscription _toolbarStates;
  Subscription _states;
  Subscription _xChanges;
  Subscription _fitAll;
  std::optional<std::pair<bool, double>> _yDomain;  // pressure shown, axis maximum
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace quantorium
