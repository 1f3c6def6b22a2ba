#pragma once
// The chart page's 3D view: every device of the loaded chart as a source of the 3D pressure scene,
// side by side 10 mm apart, turned by dragging and adjusted by five steppers (height, zoom, pivot,
// screen shift, smoothing) in a panel over the scene, with an axis cross in the corner. It follows
// the playback frame, or shows the chosen whole-measurement picture in relief.

#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "foundation/stream.h"
#include "pressure_charts/tesmar_chart_state.h"
#include "pressure_views/pressure_scene_source.h"

class QLabel;

namespace quantorium {

class PlaybackBloc;
class Pressure3DScene;

// The frame shown for a device: with the current-frame option the results entry of the playback
// frame (held to the loaded entries), else the first frame of the chosen picture; none when the
// results are empty or the picture has no entry for the device.
std::optional<AdjustedTesmarFrame> selectAdjustedForDevice(const TesmarChartLoaded& chart,
                                                           const TesmarOfflineDeviceInformation& device,
                                                           const std::vector<TesmarResultsForFrame>& results,
                                                           std::int64_t frameNumber);

struct TesmarSurfaceSources {
  std::vector<PressureSceneSource> sources;
  // Per source the device it shows (an entry of the chart's device map).
  std::vector<const TesmarOfflineDeviceInformation*> devices;
};

// The scene sources of a chart, ordered by the sensors' chirality text, skipping devices without
// results, without an active cell or without a frame to show.
TesmarSurfaceSources tesmarSurfaceSources(const TesmarChartLoaded& chart, std::int64_t frameNumber);

// The view values and their stepper ranges.
struct Surface3DViewValues {
  static constexpr double kInitialAngle = 0.5235987755982988;  // π/6
  static constexpr double kElevationLimit = 1.5507963267948965;  // π/2 − 0.02

  double azimuth = kInitialAngle;
  double elevation = kInitialAngle;
  double zoom = 1;
  double pivotY = 0;
  double screenY = 0;
  double height = 0.6;
  double smooth = 0.2;

  // A drag of (dx, dy) pixels: right lowers the azimuth, down lowers the elevation.
  void drag(double dx, double dy);
  // "X:30.0°  Y:0.0°  Z:30.0°"
  QString angleLine() const;
};

class TesmarSurface3DView : public QWidget {
 public:
  enum class Stepper { height, zoom, pivotY, screenY, smooth };

  struct Config {
    std::shared_ptr<const TesmarChartLoaded> chart;
    Pressure3DMode mode = Pressure3DMode::columns;
    std::uint32_t edgeColor = 0xFF000000;
  };

  TesmarSurface3DView(Config config, std::shared_ptr<PlaybackBloc> playback, QWidget* parent = nullptr);
  ~TesmarSurface3DView() override;

  // A new loaded state (or display settings); the view values stay.
  void setConfig(Config config);

  const Surface3DViewValues& values() const { return _values; }
  const std::vector<PressureSceneSource>& sources() const { return _sources.sources; }
  // Null while there is no source (an empty area).
  Pressure3DScene* scene() const { return _scene; }
  QWidget* controlPanel() const { return _panel; }
  QWidget* axisCross() const { return _axis; }
  QString angleText() const;
  // The minus (-1) or plus (+1) button of a stepper.
  QWidget* stepperButton(Stepper stepper, int direction) const;
  void step(Stepper stepper, int direction);

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void rebuildSources();
  // Swaps the frames of the kept sources for the new playback frame; false when the devices shown
  // would change.
  bool updateFrames();
  void buildScene();
  void place();
  void showValues();

  Config _config;
  std::shared_ptr<PlaybackBloc> _playback;
  std::int64_t _frame = 0;
  Surface3DViewValues _values;
  TesmarSurfaceSources _sources;
  Pressure3DScene* _scene = nullptr;
  QWidget* _axis = nullptr;
  QWidget* _panel = nullptr;
  QLabel* _angles = nullptr;
  std::vector<QLabel*> _stepperValues;
  std::vector<std::pair<QWidget*, QWidget*>> _stepperButtons;
  std::optional<QPointF> _dragFrom;
  Subscription _states;
};

}  // namespace quantorium
