#pragma once
// The 3D pressure scene: a list of sensor sources shown as columns or as one connected surface,
// heights scaled so that a cell at the reference pressure is as tall as the scene's smaller
// horizontal extent (times the user's height factor). The canvases keep the expensive geometry
// (columns or mesh, BSP, canvas cache) across frames and rebuild each piece only when its inputs
// change: geometry on a new geometry or offset, reference points on a new reference picture,
// palette, cut-off, height scale or smoothing, and on a new frame only heights and colours.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QWidget>

#include "foundation/result.h"
#include "pressure_views/pressure_3d_painters.h"
#include "pressure_views/pressure_canvas_cache.h"
#include "pressure_views/pressure_columns.h"
#include "pressure_views/pressure_connected_surface.h"
#include "pressure_views/pressure_scene_source.h"

namespace quantorium {

// The highest reference value over the sources, at least 1 kPa: the finite values of each
// reference frame at its active cells, or, for a source without one, its palettes' levels.
double pressureSceneReferencePressure(std::span<const PressureSceneSource> sources);

// One source per input showing its reference: the reference frame, or a made-up frame with every
// cell at the reference pressure. A made-up frame holds one entry per scanning order number up to
// the largest, so a geometry whose numbers run far beyond what its cells can use (a broken file)
// is refused instead of allocating for them.
Result<std::string, std::vector<PressureSceneSource>> pressureSceneReferenceSources(
    std::span<const PressureSceneSource> sources);

// The largest scanning order number a made-up reference frame holds for this geometry.
int pressureSceneScanningOrderLimit(const TesmarSensorGeometry& geometry);

// mm of height per kPa: max(smaller side of the cells' bounding box, 1 mm) / reference pressure;
// 1 without any finite cell point.
double pressureSceneHeightScale(std::span<const PressureSceneSource> sources);

struct PressureCanvasSettings {
  double heightScale = 1;  // effective mm per kPa
  double smooth = 0;
  PressureSceneView view;
  std::uint32_t edgeColor = 0xFF000000;
};

// The change keys of a canvas. Pressure arrays compare by identity (a new array is a change even
// with equal values); everything else by value. A key is stored only when it differs, so an
// unchanged frame is no update.
class PressureSceneKeys {
 public:
  // A new geometry also empties the reference and frame keys.
  bool takeGeometry(std::span<const PressureSceneSource> sources);
  // A new reference also empties the frame key.
  bool takeReference(std::span<const PressureSceneSource> sources, double heightScale, double smooth);
  bool takeFrame(std::span<const PressureSceneSource> sources, double heightScale, double smooth);

 private:
  struct GeometryEntry {
    TesmarSensorGeometry geometry;
    double offsetX = 0;
  };
  struct PaletteEntry {
    std::shared_ptr<const AdjustedTesmarFrame::Pressures> pressures;
    TesmarColorPalette palette;
    CellGroupPalettes groupPalettes;
    double cutOffkPa = 0;
  };
  struct PaletteKey {
    bool set = false;
    double heightScale = 0;
    double smooth = 0;
    std::vector<PaletteEntry> entries;
  };
  static bool take(PaletteKey& key, std::span<const PressureSceneSource> sources, double heightScale, double smooth,
                   bool reference);

  std::optional<std::vector<GeometryEntry>> _geometry;
  PaletteKey _reference;
  PaletteKey _frame;
};

class PressureColumnsCanvas : public QWidget {
 public:
  explicit PressureColumnsCanvas(QWidget* parent = nullptr);

  // The canvas element's update and build: geometry, reference and frame in this order, each only
  // when its key changed, then a new painter; repaints when the painter says so.
  void rebuild(std::span<const PressureSceneSource> sources, const PressureCanvasSettings& settings);

  int revision() const { return _revision; }
  const PressureColumns* columns() const { return _columns.get(); }
  const PressureColumnBsp* bsp() const { return _bsp.get(); }
  PressureCanvasCache* renderCache() const { return _renderCache.get(); }
  const PressureReferencePoints& reference() const { return _reference; }
  const std::optional<PressureColumnsPainter>& painter() const { return _painter; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<PressureColumns> _columns;
  std::unique_ptr<PressureColumnBsp> _bsp;
  std::unique_ptr<PressureCanvasCache> _renderCache;
  PressureReferencePoints _reference;
  PressureSceneKeys _keys;
  int _revision = 0;
  std::optional<PressureColumnsPainter> _painter;
};

class PressureSurfaceCanvas : public QWidget {
 public:
  explicit PressureSurfaceCanvas(QWidget* parent = nullptr);

  void rebuild(std::span<const PressureSceneSource> sources, const PressureCanvasSettings& settings);

  int revision() const { return _revision; }
  const PressureConnectedSurface* surface() const { return _surface.get(); }
  const PressureSurfaceBsp* bsp() const { return _bsp.get(); }
  PressureCanvasCache* renderCache() const { return _renderCache.get(); }
  const PressureReferencePoints& reference() const { return _reference; }
  const std::optional<PressureSurfacePainter>& painter() const { return _painter; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<PressureConnectedSurface> _surface;
  std::unique_ptr<PressureSurfaceBsp> _bsp;
  std::unique_ptr<PressureCanvasCache> _renderCache;
  PressureReferencePoints _reference;
  PressureSceneKeys _keys;
  int _revision = 0;
  std::optional<PressureSurfacePainter> _painter;
};

struct Pressure3DSceneSettings {
  Pressure3DMode mode = Pressure3DMode::columns;
  PressureSceneView view;
  // The user's factor on the computed height scale.
  double heightFactor = 1;
  // 0..1: how far a column (or surface cell) is pulled towards the mean of its neighbours.
  double smooth = 0;
  std::uint32_t edgeColor = 0xFF000000;
};

class Pressure3DScene : public QWidget {
 public:
  explicit Pressure3DScene(QWidget* parent = nullptr);

  // The scene element's build: recomputes the height scale when a geometry, offset, reference
  // picture or palette changed, swaps the canvas when the mode changed (the new one builds from
  // nothing), and passes everything on to the canvas.
  void build(std::span<const PressureSceneSource> sources, const Pressure3DSceneSettings& settings);

  double heightScale() const { return _heightScale; }
  // The current canvas: exactly one of the two is set after the first build.
  PressureColumnsCanvas* columnsCanvas() const { return _columnsCanvas; }
  PressureSurfaceCanvas* surfaceCanvas() const { return _surfaceCanvas; }

 private:
  struct SignatureEntry {
    TesmarSensorGeometry geometry;
    double offsetX = 0;
    std::shared_ptr<const AdjustedTesmarFrame::Pressures> referencePressures;
    TesmarColorPalette palette;
    CellGroupPalettes groupPalettes;
  };

  double _heightScale = 1;
  std::optional<std::vector<SignatureEntry>> _signature;
  PressureColumnsCanvas* _columnsCanvas = nullptr;
  PressureSurfaceCanvas* _surfaceCanvas = nullptr;
};

}  // namespace quantorium
