#pragma once
// Read-only previews of a mask on sensor geometries: one device with the outlines of the mask's
// areas (optionally a frame's colours and values, and the cells outside a scope darkened), a row of
// them for every device of a mask, and the live frame view that follows a stream of frames.
//
//   auto* preview = new TesmarMaskGeometryPreview({.deviceId = id, .configuration = c, .areas = areas});
//   auto* row = new AreaGeometryPreview({.allAreas = mask.areas(), .areasToDraw = shown, .scope = true}, settings);

#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/insertion_ordered_map.h"
#include "domain/tesmar_mask.h"
#include "foundation/stream.h"
#include "pressure_views/sensor_painter.h"

namespace quantorium {

class DisplaySettingsCubit;
class SensorPainterCache;

// Paths are indexed by scanning-order number; numbers beyond this (a uint16 in every stored
// geometry) or below 0 are not drawn, so no geometry from outside can size a huge list.
inline constexpr int kMaxPreviewScanningOrderNumber = 65'535;

// 1 + the largest drawable scanning-order number, or 0 when no cell is drawable.
std::size_t previewPathCount(const TesmarSensorGeometry& geometry);

struct TesmarMaskGeometryPreviewInputs {
  std::string deviceId;
  TesmarConfiguration configuration;
  std::vector<TesmarArea> areas;
  // Scanning-order numbers that belong to the mask; when given, every other cell is darkened.
  std::optional<std::set<int>> cellsInScope;
  std::optional<AdjustedTesmarFrame> frame;
  bool showValues = false;
  int pressureDecimals = 0;
  std::optional<double> borderWidth;
  double maskBorderWidth = 3;
  std::uint32_t cellBorderColor = 0xFF000000;
};

class TesmarMaskGeometryPreview : public QWidget {
 public:
  explicit TesmarMaskGeometryPreview(TesmarMaskGeometryPreviewInputs inputs, QWidget* parent = nullptr);

  const TesmarMaskGeometryPreviewInputs& inputs() const { return _inputs; }
  // The cell's text: the frame's value with the decimals when values are shown (empty beyond the
  // frame), else its label.
  QString cellLabel(const TesmarSensorCell& cell) const;
  // Whether a geometry is drawn (false: the empty box).
  bool drawsGeometry() const { return _canvas != nullptr; }
  // The drawing at a size, as it shows.
  QImage render(QSize size) const;

 private:
  class Canvas;
  TesmarMaskGeometryPreviewInputs _inputs;
  Canvas* _canvas = nullptr;
};

struct AreaGeometryPreviewInputs {
  // Decide which devices appear.
  std::vector<TesmarArea> allAreas;
  std::vector<TesmarArea> areasToDraw;
  // Further devices to show even when no area uses them.
  std::optional<InsertionOrderedMap<std::string, TesmarConfiguration>> configurations;
  // Darken the cells outside the drawn areas.
  bool scope = false;
};

// One preview per device, in device display order, side by side; redrawn when the border settings
// change.
class AreaGeometryPreview : public QWidget {
 public:
  AreaGeometryPreview(AreaGeometryPreviewInputs inputs, std::shared_ptr<DisplaySettingsCubit> displaySettings,
                      QWidget* parent = nullptr);

  std::vector<TesmarMaskGeometryPreview*> previews() const;
  // The device parts shown, in order.
  static std::vector<TesmarAreaForDevice> devicesOf(const AreaGeometryPreviewInputs& inputs);

 private:
  void rebuild();

  AreaGeometryPreviewInputs _inputs;
  std::shared_ptr<DisplaySettingsCubit> _displaySettings;
  Subscription _settings;
};

struct MaskLiveFrameViewInputs {
  Stream<AdjustedTesmarFrame> frames;
  TesmarSensorGeometry geometry;
  TesmarColorPalette palette;
  double pressureCutOffkPa = 0;
  int pressureDecimals = 0;
};

// The live frame view: the geometry with a waiting note until the first frame, then the pressure
// map of the latest frame. Frames may come far faster than the screen refreshes: a frame arriving
// within a refresh interval of the last draw is kept as the newest and drawn when the interval
// ends, so the map draws at most once per refresh and always ends on the newest frame.
class MaskLiveFrameView : public QWidget {
 public:
  MaskLiveFrameView(MaskLiveFrameViewInputs inputs, std::shared_ptr<DisplaySettingsCubit> displaySettings,
                    QWidget* parent = nullptr);

  bool isWaiting() const { return _map == nullptr; }
  SensorPainterCache* map() const { return _map; }
  int framesDrawn() const { return _drawn; }
  // The screen's refresh interval; tests may set another.
  void setRefreshIntervalMs(int ms) { _refresh.setInterval(ms); }

 private:
  void receive(const AdjustedTesmarFrame& frame);
  void showFrame(const AdjustedTesmarFrame& frame);

  MaskLiveFrameViewInputs _inputs;
  std::shared_ptr<DisplaySettingsCubit> _displaySettings;
  QWidget* _waiting = nullptr;
  SensorPainterCache* _map = nullptr;
  QTimer _refresh;
  std::optional<AdjustedTesmarFrame> _newest;
  int _drawn = 0;
  Subscription _subscription;
};

}  // namespace quantorium
