#pragma once
// The adjustment (calibration) table of one sensor configuration as curves of measured A/D value
// against applied pressure, one per cell, with one selected cell and point highlighted. A press
// or drag near a curve picks a cell and a pressure: a calibration point within 10 px wins over a
// segment within 10 px, measured in screen pixels at any zoom. The wheel zooms around the
// pointer; a drag with the right button pans.

#include <QPointF>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>

#include "domain/tesmar_configuration.h"

namespace quantorium {

// The cell's A/D value at a pressure: clamped to its first and last level, linear between
// neighbouring levels (rounded, halves away from zero).
int adAtPressure(const AdjustmentCell& cell, double pressurekPa);
// (min, max) of the applied pressures / measured A/D values over all levels; (0, 1) without
// levels; max = min + 1 when they are equal.
std::pair<double, double> pressureRange(const AdjustmentTable& table);
std::pair<double, double> adRange(const AdjustmentTable& table);
// (squared distance from the origin to segment a–b, parameter of the nearest point 0 .. 1).
std::pair<double, double> projectOntoSegment(QPointF a, QPointF b);
// The first colour of the palette of the group of the geometry cell numbered cellId, or none.
std::optional<std::uint32_t> adjustmentCurveColor(int cellId, const TesmarConfiguration& configuration);

class AdjustmentTableChart : public QWidget {
 public:
  using OnSelectionChanged = std::function<void(int cellId, double pressurekPa)>;

  struct Config {
    AdjustmentTable adjustmentTable;
    std::optional<TesmarConfiguration> config;
    std::optional<int> selectedCell;
    std::uint32_t selectedCellColor = 0xFFFF0000;
    double selectedPressureKpa = 0;
    OnSelectionChanged onSelectionChanged;
  };

  explicit AdjustmentTableChart(Config config, QWidget* parent = nullptr);
  // Zoom and pan survive a new configuration.
  void setConfig(Config config);
  const Config& config() const { return _config; }

  QRectF plotRect() const;
  // The visible ranges (the table's ranges until zoomed).
  std::pair<double, double> visiblePressureRange() const;
  std::pair<double, double> visibleAdRange() const;
  std::optional<QPointF> valueAt(QPointF pixel) const;
  QPointF pixelOf(double pressurekPa, double ad) const;
  // The tooltip of a level near the pointer: "Cell n", then "x kPa\nAD y".
  QString tooltipAt(QPointF pixel) const;
  // The axis labels as drawn at the chart's size: a label that would overlap one already placed on
  // its axis is left out, so a short chart shows fewer labels instead of labels over each other.
  struct AxisLabel {
    QString text;
    QRectF box;
    bool pressureAxis = false;
  };
  std::vector<AxisLabel> axisLabels() const;
  void selectAt(QPointF pixel);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  Config _config;
  std::optional<std::pair<double, double>> _zoomX, _zoomY;
  std::optional<QPointF> _panFrom;
};

}  // namespace quantorium
