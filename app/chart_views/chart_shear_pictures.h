#pragma once
// The chart page's pictures of a shear measurement: one view of the playback frame's shear
// vectors per device, side by side in display order: the flat arrows, or the 3D view that the
// user turns by dragging. A device without a frame at the playback position shows the
// frame-not-loaded text, like the pressure pictures. The views live as long as the form (flat or
// 3D) stays, so a turned 3D view keeps its angles from frame to frame.

#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/stream.h"
#include "pressure_charts/playback_bloc.h"
#include "pressure_charts/shear_sensor_map.h"
#include "pressure_charts/tesmar_chart_state.h"

class QLabel;

namespace quantorium {

class ShearPainterCache;
class ShearSurface3DView;

struct ChartShearDevice {
  std::string deviceId;
  std::shared_ptr<const ShearSensorMap> map;
  ShearCalibration calibration;
};

// The devices in display order with their shear maps; empty unless every device of the chart is a
// shear mat (a measurement that mixes them shows pressure pictures only).
std::vector<ChartShearDevice> chartShearDevices(const TesmarChartLoaded& chart);

class ChartShearPictures : public QWidget {
 public:
  struct Config {
    std::shared_ptr<const TesmarChartLoaded> chart;
    std::vector<ChartShearDevice> devices;
    bool threeD = false;
    bool showRawValues = false;
  };

  ChartShearPictures(Config config, std::shared_ptr<PlaybackBloc> playback, QWidget* parent = nullptr);
  ~ChartShearPictures() override;

  // New inputs; the views stay unless the form or the devices change.
  void setConfig(Config config);
  const Config& config() const { return _config; }
  // Null when the device shows a text instead, or in the other form.
  ShearPainterCache* flatViewOf(const std::string& deviceId) const;
  ShearSurface3DView* view3DOf(const std::string& deviceId) const;
  QString messageOf(const std::string& deviceId) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rebuildViews();
  void showFrame();
  void place();

  Config _config;
  std::shared_ptr<PlaybackBloc> _playback;
  std::int64_t _frame = 0;
  std::map<std::string, QWidget*> _views;
  Subscription _playbackStates;
};

}  // namespace quantorium
