#pragma once
// The drawing behind cell pickers: a geometry whose cell statuses carry the selection (status ok
// is selected), cells with a pressure in palette colours and the others in the style's active or
// inactive colour, optional area borders and labels; the mask scope variant darkens every cell
// outside the scope.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "pressure_views/sensor_painter.h"

namespace quantorium {

struct SelectableSensorPainterStyle {
  std::uint32_t activeCellColor = 0xFF546E7A;
  std::uint32_t inactiveCellColor = 0xFF9E9E9E;

  static SelectableSensorPainterStyle defaults() { return {}; }
  bool operator==(const SelectableSensorPainterStyle&) const = default;
};

struct SensorLabelOptions {
  std::function<QString(const TesmarSensorCell&)> labelOf;
};

struct SelectableSensorPainterInputs {
  std::vector<TesmarArea> areasForBorderColor;
  std::uint32_t borderColor = 0xFF000000;
  std::optional<double> borderWidth;  // 2 when none
  TesmarColorPalette palette;
  std::string deviceId;
  double maskBorderWidth = 3;
  double pressureCutOffkPa = 0;
  std::optional<AdjustedTesmarFrame> frame;  // none: the selection only
  std::shared_ptr<const SensorLabelOptions> labelOptions;
  TesmarSensorGeometry geometryWithSelectedCells;
  bool shouldDrawColoredBorder = true;
  SelectableSensorPainterStyle style;
  bool smoothedColor = false;
  std::optional<std::string> selectedAreaUuid;
};

class SelectableSensorPainter {
 public:
  // The caches must outlive the painter; status says whether their paths fit the canvas.
  SelectableSensorPainter(SelectableSensorPainterInputs inputs, SensorPainterCaches* caches,
                          SensorPainterCacheStatus status = {}, std::function<void(QSize)> onPathsBuilt = {});

  void paint(QPainter& painter, QSize size);
  bool shouldRepaint(const SelectableSensorPainter& old) const;
  std::uint32_t resolveColor(const TesmarSensorCell& cell) const;

 protected:
  const SelectableSensorPainterInputs& inputs() const { return _inputs; }
  SensorPainterCaches& caches() const { return *_caches; }

 private:
  SelectableSensorPainterInputs _inputs;
  SensorPainterCaches* _caches;
  SensorPainterCacheStatus _status;
  std::function<void(QSize)> _onPathsBuilt;
  SensorGeometryPainterHelper _helper;
  SensorColorResolver _colors;
};

class MaskScopePainter : public SelectableSensorPainter {
 public:
  // Default style, coloured borders; paths rebuilt at every paint.
  MaskScopePainter(SelectableSensorPainterInputs inputs, SensorPainterCaches* caches, std::optional<std::set<int>> scope);

  void paint(QPainter& painter, QSize size);
  bool shouldRepaint(const MaskScopePainter& old) const;

 private:
  std::optional<std::set<int>> _scope;
};

}  // namespace quantorium
