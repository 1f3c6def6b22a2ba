#pragma once
// One metric of a list of mask result series over time, drawn with our own painter: a line per
// series (sampled once per physical pixel of the plot and cached per series) with a cursor at the
// current frame, or one bar per series at that frame.
//
// Under an archive's chart settings and viewport (MaskArchiveChartSettingsScope,
// MaskChartViewportScope) the chart is interactive: the viewport decides its window, the toolbar's
// work mode decides what the pointer does (pick a frame, zoom a rectangle, pan), the wheel zooms
// in 95 % steps or undoes, and the window follows playback. Elsewhere the chart zooms its own time
// window with the wheel and offers "Show entire measurement".
//
// Thread contract: the UI thread.

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include "mask_results/archive_mask_results.h"
#include "mask_results/mask_chart_viewport.h"
#include "mask_results/mask_result_series.h"

class QToolButton;

namespace quantorium {

// The archive chart settings handed down to the mask charts; set() notifies when they changed.
class MaskArchiveChartSettingsHolder : public ChangeNotifier {
 public:
  const MaskArchiveChartSettings& settings() const { return _settings; }
  void set(const MaskArchiveChartSettings& settings);

 private:
  MaskArchiveChartSettings _settings;
};

struct MaskArchiveChartSettingsScope {
  static void provide(QObject* at, MaskArchiveChartSettingsHolder* holder);
  static MaskArchiveChartSettingsHolder* of(const QObject* place);
};

struct MaskBarValue {
  QColor color;
  QString name;
  std::optional<double> value;
};

class MaskParameterChart : public QWidget {
 public:
  struct Config {
    std::vector<const MaskResultSeries*> series;
    int metric = kMaskMetricForce;
    bool bars = false;
    std::optional<std::int64_t> frame;
    std::function<void(std::int64_t)> onFrameSelected;
    std::function<QString(const MaskResultSeries&)> nameOf;
    std::function<QColor(const MaskResultSeries&)> colorOf;
  };
  struct Axis {
    double minimum = 0;
    double maximum = 1;
  };
  // Room left of the plot for the value labels: fixed under archive settings so stacked charts align.
  static constexpr int kValueLabelExtent = 72;

  MaskParameterChart(Config config, QWidget* parent);

  // A new configuration from the creator: the cache keeps the series still listed, and a new
  // frame in lines mode makes the window follow playback after this turn.
  void setConfig(Config config);
  const Config& config() const { return _config; }

  bool isInteractive() const;
  std::optional<MaskChartRange> range() const;
  Axis timeAxis() const;
  Axis valueAxis() const;
  std::optional<double> cursorTime() const;
  std::vector<MaskBarValue> barValues() const;
  // The samples the lines draw now (sampling on a cache miss).
  const std::vector<MaskSample>& lineSamples(std::size_t seriesIndex);
  // How many times series were sampled: a repaint with an unchanged window samples nothing.
  int samplings() const { return _samplings; }
  int pixelWidth() const { return _pixelWidth; }
  QRectF plotRect() const;
  double timeAtX(double x) const;
  double valueAtY(double y) const;
  QToolButton* showEntireButton() const { return _showEntire; }
  bool trackballActive() const { return _trackballActive; }

  // The wheel step of the interactive chart: delta > 0 undoes, < 0 zooms in one 95 % step.
  void scroll(double delta, QPointF position, std::optional<double> timeAnchor = std::nullopt,
              std::optional<double> valueFraction = std::nullopt);
  // One undo step to [start, end] (clamped to the data) with the value window's fractions.
  void zoom(double start, double end, std::optional<double> low = std::nullopt, std::optional<double> high = std::nullopt);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  const MaskArchiveChartSettings* archiveSettings() const;
  MaskChartViewportController* viewport() const;
  ChartWorkMode mode() const;
  Axis seriesTimeAxis() const;
  double dataStart() const;
  double dataEnd() const;
  void refreshWindow();
  void clearCache();
  void selectFrameAtTime(double seconds, bool trackball);
  void followPlayback(std::optional<std::int64_t> oldFrame);
  void setOwnWindow(std::optional<std::pair<double, double>> window);
  std::vector<const MaskResultSeries*> nonEmpty() const;

  Config _config;
  std::optional<MaskChartRange> _lastRange;
  std::optional<double> _visibleStart;
  std::optional<double> _visibleEnd;
  int _pixelWidth = 1;
  std::map<const MaskResultSeries*, std::vector<MaskSample>> _sampleCache;
  int _samplings = 0;
  QToolButton* _showEntire = nullptr;
  Subscription _viewportChanges;
  Subscription _settingsChanges;
  bool _trackballActive = false;
  std::optional<QPointF> _hover;
  std::optional<QPointF> _pressAt;
  std::optional<QPointF> _dragAt;
  std::optional<MaskChartRange> _panStart;
};

}  // namespace quantorium
