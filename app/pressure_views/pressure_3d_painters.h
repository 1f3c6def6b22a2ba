#pragma once
// The painters of the 3D pressure view: columns as shaded prisms, the connected surface, and the
// small axis cross that shows the rotation. The scene painters draw the canvas cache's polygons
// back to front (nearer faces cover farther ones), fills without anti-aliasing and outlines
// anti-aliased at 0.7 px, straight from the cache's arrays; a painter is remade on every rebuild
// while the cache stays.

#include <cstdint>

#include <QPainter>
#include <QSize>

#include "pressure_views/pressure_canvas_cache.h"
#include "pressure_views/pressure_columns.h"
#include "pressure_views/pressure_connected_surface.h"

namespace quantorium {

inline constexpr std::uint32_t kPressureSceneBackground = 0xFF1A1D1E;
inline constexpr std::uint32_t kAxisXColor = 0xFFF44336;
inline constexpr std::uint32_t kAxisYColor = 0xFF4CAF50;
inline constexpr std::uint32_t kAxisZColor = 0xFF2196F3;

// Angles in radians: azimuth turns about the vertical, elevation lifts the eye above the sensor
// plane. zoom 1 is the fitted view; pivotY and screenY move the scene down by fractions of its
// projected height and of the canvas height.
struct PressureSceneView {
  double azimuth = 0;
  double elevation = 0.6;
  double zoom = 1;
  double pivotY = 0;
  double screenY = 0;

  // By ==, so a NaN always differs.
  bool sameAs(const PressureSceneView& o) const {
    return azimuth == o.azimuth && elevation == o.elevation && zoom == o.zoom && pivotY == o.pivotY &&
           screenY == o.screenY;
  }
};

// The colour of a side face: red, green and blue times the shade, rounded half away from zero and
// clamped to 0..255; always opaque.
std::uint32_t pressureFaceColor(std::uint32_t argb, double shade);

class PressureColumnsPainter {
 public:
  PressureColumnsPainter(PressureReferencePoints reference, PressureSceneView view, std::uint32_t edgeColor,
                         PressureCanvasCache* renderCache, const PressureColumns* columns, int revision)
      : _reference(std::move(reference)), _view(view), _edgeColor(edgeColor), _cache(renderCache), _columns(columns),
        _revision(revision) {}

  // Fills the canvas with kPressureSceneBackground, then every column: side faces facing the
  // viewer, then its cap (its bottom face when seen from below). Nothing for an empty size.
  void paint(QPainter& painter, QSize size) const;
  bool shouldRepaint(const PressureColumnsPainter& old) const;

 private:
  PressureReferencePoints _reference;
  PressureSceneView _view;
  std::uint32_t _edgeColor;
  PressureCanvasCache* _cache;
  const PressureColumns* _columns;
  int _revision;
};

class PressureSurfacePainter {
 public:
  PressureSurfacePainter(PressureReferencePoints reference, PressureSceneView view, std::uint32_t edgeColor,
                         PressureCanvasCache* renderCache, const PressureConnectedSurface* surface, int revision)
      : _reference(std::move(reference)), _view(view), _edgeColor(edgeColor), _cache(renderCache), _surface(surface),
        _revision(revision) {}

  // No background: whatever lies behind the canvas shows around the surface. Both orientations
  // are drawn; the BSP order alone decides what covers what. Edge-on triangles are skipped.
  void paint(QPainter& painter, QSize size) const;
  // A new surface always comes with a new cache, so the surface itself is not compared.
  bool shouldRepaint(const PressureSurfacePainter& old) const;

 private:
  PressureReferencePoints _reference;
  PressureSceneView _view;
  std::uint32_t _edgeColor;
  PressureCanvasCache* _cache;
  const PressureConnectedSurface* _surface;
  int _revision;
};

// The axis cross about the canvas centre: x red, y green, z blue, 18 px per unit axis, labelled.
class AxisPainter {
 public:
  static constexpr double kAxisLength = 18;

  AxisPainter(double azimuth, double elevation) : _azimuth(azimuth), _elevation(elevation) {}

  void paint(QPainter& painter, QSize size) const;
  bool shouldRepaint(const AxisPainter& old) const {
    return !(_azimuth == old._azimuth) || !(_elevation == old._elevation);
  }

  // Screen position of a world unit vector's tip (or the origin for (0, 0, 0)).
  QPointF tip(QSize size, double x, double y, double z) const;

 private:
  double _azimuth;
  double _elevation;
};

}  // namespace quantorium
