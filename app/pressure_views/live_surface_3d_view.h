#pragma once
// Live pressure as one 3D scene, turned by dragging: 0.01 rad per pixel, right turns the azimuth
// on without bound, up raises the elevation up to ±π/3. The angles belong to the view, so a new
// frame or another look (columns or surface, edge colour) keeps them.
//
// Thread contract: the UI thread.

#include <QPointF>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "pressure_views/pressure_3d_scene.h"
#include "pressure_views/pressure_scene_source.h"

namespace quantorium {

// The display settings' 3D look.
struct LiveSurface3DLook {
  Pressure3DMode mode = Pressure3DMode::surface;
  std::uint32_t edgeColor = 0xFFFFFFFF;
};

class LiveSurface3DView : public QWidget {
 public:
  static constexpr double kInitialAngle = 0.5235987755982988;     // π/6
  static constexpr double kElevationLimit = 1.0471975511965976;   // π/3
  static constexpr double kRadiansPerPixel = 0.01;

  explicit LiveSurface3DView(LiveSurface3DLook look, QWidget* parent = nullptr);

  void setSources(std::vector<PressureSceneSource> sources);
  void setLook(LiveSurface3DLook look);

  double azimuth() const { return _settings.view.azimuth; }
  double elevation() const { return _settings.view.elevation; }
  const Pressure3DSceneSettings& settings() const { return _settings; }
  const std::vector<PressureSceneSource>& sources() const { return _sources; }
  Pressure3DScene* scene() const { return _scene; }

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void build();

  Pressure3DSceneSettings _settings;
  std::vector<PressureSceneSource> _sources;
  Pressure3DScene* _scene;
  QPointF _dragFrom;
};

}  // namespace quantorium
