#pragma once
// The pointer layers a chart lays over its plot, chosen by the toolbar's work mode. They know
// nothing of charts, devices or frames: they get the visible range and, when the host can give
// them, conversions between pixels and data; they report what the user asked for through
// callbacks and the host decides what happens. Without conversions the plot is estimated from
// fixed fractions of the overlay's size (a Y label area of yAxisLabelWidth on the left).
//
// Positions are local to the overlay, x to the right and y downwards, in logical pixels.

#include <QLineF>
#include <QPointF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "chart_views/after_frame_queue.h"

class QPainter;

namespace quantorium {

struct ChartDataPoint {
  std::optional<double> x;
  std::optional<double> y;
};

using XRangeToPixels = std::function<std::pair<double, double>(double, double)>;
using PixelToPoint = std::function<ChartDataPoint(QPointF)>;
using PixelToDataX = std::function<std::optional<double>(QPointF)>;
using ZoomAtCallback = std::function<void(QPointF position, QSizeF size, std::optional<double> dataX,
                                          std::optional<double> yFraction)>;

// The dashed sides of a selection rectangle, top, right, bottom, left: 4 drawn, 3 left out.
std::vector<QLineF> zoomSelectionDashes(QPointF start, QPointF end);
// Fills white at 20 % and strokes the dashes white; nothing for a rectangle under 1 × 1 pixel.
void paintZoomSelectionRect(QPainter& painter, std::optional<QPointF> start, std::optional<QPointF> end);

class ZoomInSelectionOverlay : public QWidget {
 public:
  struct Config {
    double visibleStart = 0;
    double visibleEnd = 1;
    bool yZoomEnabled = false;
    double yLowFraction = 0;
    double yHighFraction = 1;
    double yAxisLabelWidth = 72;
    XRangeToPixels xRangeToPixels;
    PixelToPoint pixelToPoint;
    std::optional<std::pair<double, double>> fullYRange;
    std::function<void(double xMin, double xMax, std::optional<double> yLow, std::optional<double> yHigh)> onZoomToRange;
    ZoomAtCallback onZoomInAt;
    ZoomAtCallback onZoomOutAt;
  };

  explicit ZoomInSelectionOverlay(QWidget* parent = nullptr);
  void setConfig(Config config) { _config = std::move(config); }
  const Config& config() const { return _config; }
  bool isSelecting() const { return _start.has_value(); }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  void clear();
  void finish();

  Config _config;
  std::optional<QPointF> _start, _end;
  int _buttons = 0;
  std::optional<double> _downVisibleStart, _downVisibleEnd, _downYLow, _downYHigh;
  AfterFrameQueue _afterFrame;
};

class PanOverlay : public QWidget {
 public:
  struct Config {
    double visibleStart = 0;
    double visibleEnd = 1;
    double dataMin = 0;
    double dataMax = 1;
    std::function<void(double start, double end, bool loadFrameRange)> onPanRange;
    PixelToDataX pixelToDataX;
    XRangeToPixels xRangeToPixels;
  };

  explicit PanOverlay(QWidget* parent = nullptr);
  void setConfig(Config config) { _config = std::move(config); }
  const Config& config() const { return _config; }
  // The data X under a position with the current fields; none when the span is empty.
  std::optional<double> positionToDataX(QPointF position) const;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void clear();

  Config _config;
  std::optional<QPointF> _dragStart;
  std::optional<double> _downStart, _downEnd, _currentStart, _currentEnd;
};

// Inert: the chart beneath it sets positions from its own pointer handling.
class PositionScrubberOverlay : public QWidget {
 public:
  explicit PositionScrubberOverlay(QWidget* parent = nullptr);
};

}  // namespace quantorium
