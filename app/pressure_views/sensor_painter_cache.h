#pragma once
// One device's 2D pressure map as a widget: it owns the per-cell caches every frame's painter
// reuses and the status saying which of them are valid for which canvas size; and the vertical
// toggle choosing between the current frame and the whole-measurement pictures.

#include <functional>
#include <optional>

#include <QAbstractButton>
#include <QWidget>

#include "pressure_charts/tesmar_chart_state.h"
#include "pressure_views/sensor_painter.h"

class QButtonGroup;

namespace quantorium {

struct SensorPainterCacheInputs {
  TesmarSensorGeometry geometry;
  AdjustedTesmarFrame frame;
  TesmarColorPalette palette;
  // previousFrame and isobarField are the cache's own.
  SensorPainterSettings settings;
  bool isobars = false;  // smooth layers (not in raw mode)
};

class SensorPainterCache : public QWidget {
 public:
  explicit SensorPainterCache(SensorPainterCacheInputs inputs, QWidget* parent = nullptr);

  // Repaints only when the new painter draws something else.
  void setInputs(SensorPainterCacheInputs inputs);
  const SensorPainterCacheInputs& inputs() const { return _inputs; }

  const SensorPainterCaches& caches() const { return _caches; }
  const SensorPainterCacheStatus& status() const { return _status; }
  const std::optional<AdjustedTesmarFrame>& previousFrame() const { return _previousFrame; }
  int paintCount() const { return _paintCount; }
  const std::shared_ptr<PressureIsobarLayers>& isobarField() const { return _isobarField; }

  // The map painted at the widget's size, as the video export takes it.
  QImage render(QSize size);

  // What the pointer's tooltip says over a point of the drawn map: the cell's label and its value
  // (raw, or in kPa); empty away from every cell. Values on a large mat are too small to read.
  QString cellValueTextAt(QPointF at) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  SensorPainter makePainter();
  void paintInto(QPainter& painter, QSize size);

  SensorPainterCacheInputs _inputs;
  SensorPainterCaches _caches;
  SensorPainterCacheStatus _status;
  std::optional<AdjustedTesmarFrame> _previousFrame;
  std::optional<SensorPainter> _painter;
  std::shared_ptr<PressureIsobarLayers> _isobarField;  // made for the geometry on first need
  int _paintCount = 0;
};

// What the toggle asks of the chart page.
struct ForcePictureActions {
  std::function<void(ForcePictureDisplayOptions)> updateForcePictureOption;
  std::function<void()> getMVPandMPP;  // builds the pictures from the complete totals
  std::function<void()> pausePlayback;
};

// The five buttons one above the other, each as tall as its turned label needs. It does not scroll
// by itself: the column that holds it does, so that one scroll bar serves the whole column.
class ForcePictureVerticalToggle : public QWidget {
 public:
  explicit ForcePictureVerticalToggle(ForcePictureActions actions, QWidget* parent = nullptr);

  void setLoadedState(const TesmarChartLoaded& state);
  QAbstractButton* button(ForcePictureDisplayOptions option) const;

 private:
  void pressed(ForcePictureDisplayOptions option);

  ForcePictureActions _actions;
  std::optional<ForcePictureDisplayOptions> _option;
  bool _picturesReady = false;
  QButtonGroup* _group;
};

}  // namespace quantorium
