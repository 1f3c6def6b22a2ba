#pragma once
// The live card of a running measurement: a column per configured device (name, configuration
// file, identification, a warning while the device is not connected, its live map), the palette
// legend, the camera grid and the charts area with the dividers between them. Every device is
// drawn at the same millimetres per pixel.
//
// Thread contract: the UI thread.

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "domain/measurement_identification.h"
#include "measuring/live/live_device_panel.h"
#include "measuring/live/live_layout.h"
#include "measuring/measuring_info.h"
#include "measuring/tesmar_measuring_state.h"
#include "measuring/ui/measuring_views.h"

namespace quantorium {

class ColorPaletteColumn;
class LiveCameraPanel;
class LiveDivider;

// The lines "label: value" of the enabled identification slots that hold a value.
std::vector<std::string> identificationLines(const std::vector<MeasurementIdentificationSlotSettings>& slots,
                                             const std::optional<MeasurementIdentification>& identification);

// The devices sorted by their geometry's chirality text (stable).
DeviceToMeasuringInfo sortedLiveDevices(DeviceToMeasuringInfo devices);

// The first configuration of each distinct legend (cut-off and levels of the first palette).
std::vector<TesmarConfiguration> distinctLegendConfigurations(const std::vector<TesmarConfiguration>& configurations);

TesmarColorPalette firstPalette(const TesmarConfiguration& configuration);

class LiveMeasurement : public QWidget {
 public:
  LiveMeasurement(MeasuringViews views, DeviceToMeasuringInfo measuringDevices, std::vector<std::string> disconnectedDeviceIds,
                  std::vector<CameraPtr> cameras, QWidget* parent = nullptr);
  ~LiveMeasurement() override;

  const std::vector<LiveDevicePanel*>& panels() const { return _panels; }
  int legendColumnCount() const { return static_cast<int>(_legend.size()); }
  LiveCameraPanel* cameraPanel() const { return _cameras; }
  LiveDivider* chartsDivider() const { return _chartsDivider; }
  LiveDivider* cameraDivider() const { return _cameraDivider; }
  QWidget* chartsArea() const { return _charts; }
  QWidget* deviceArea() const { return _deviceArea; }
  double chartsAreaFraction() const { return _chartsFraction; }
  double cameraAreaFraction() const { return _cameraFraction; }
  // Samples reported by the panels, per device in sorted order.
  const std::vector<int>& sampleCounts() const { return _samples; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void place();

  MeasuringViews _views;
  DeviceToMeasuringInfo _devices;
  std::vector<LiveDevicePanel*> _panels;
  std::vector<ColorPaletteColumn*> _legend;
  std::vector<int> _samples;
  QWidget* _deviceArea;
  LiveDivider* _chartsDivider;
  LiveCameraPanel* _cameras = nullptr;
  LiveDivider* _cameraDivider = nullptr;
  QWidget* _charts;
  double _chartsFraction = 0.5;
  double _cameraFraction = 0.25;
};

// A divider the user drags; tells each move's distance along its axis.
class LiveDivider : public QWidget {
 public:
  LiveDivider(Qt::Orientation orientation, std::function<void(double)> onDrag, QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  Qt::Orientation _orientation;
  std::function<void(double)> _onDrag;
  QPointF _last;
};

// The cameras of the measurement as a centred grid of equal 16:9 tiles.
class LiveCameraPanel : public QWidget {
 public:
  explicit LiveCameraPanel(std::vector<CameraPtr> cameras, QWidget* parent = nullptr);
  const std::vector<QWidget*>& tiles() const { return _tiles; }
  CameraGridLayout gridLayout() const { return _layout; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  std::vector<CameraPtr> _cameras;
  std::vector<QWidget*> _tiles;
  CameraGridLayout _layout;
};

}  // namespace quantorium
