#pragma once
// The live card of a running measurement: a column per configured device (name, configuration
// file, identification, a warning while the device is not connected, its live map) or one 3D scene
// of all of them, the palette legend, the view and chart toggles, the camera grid and the charts
// area with the dividers between them. Every device is drawn at the same millimetres per pixel.
// While a mask is active the card sits inside the live mask results panel.
//
// The card owns the sample buffers; they outlive the card's content, which exists only while the
// measure tab is selected. The charts are refreshed at most once per screen refresh.
//
// Thread contract: the UI thread.

#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "domain/measurement_identification.h"
#include "measuring/live/live_device_panel.h"
#include "measuring/live/live_layout.h"
#include "measuring/live/live_samples.h"
#include "measuring/live/live_toggles.h"
#include "measuring/measuring_info.h"
#include "measuring/tesmar_measuring_state.h"
#include "measuring/ui/measuring_views.h"

class QBoxLayout;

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

// The active areas with a part on that device.
std::vector<TesmarArea> areasOnDevice(const std::vector<TesmarArea>& areas, const std::string& deviceId);

class CombinedLiveChartsPanel;
struct DisplaySettingsState;
class CombinedLivePressure3DView;
class LiveMaskResultsPanel;
class LiveViewControls;
class LiveChartControls;

// A card 600 px or wider puts the phone's device columns in a row, else one above the other.
inline constexpr int kPhoneRowMinWidth = 600;

class LiveMeasurement : public QWidget {
 public:
  LiveMeasurement(MeasuringViews views, DeviceToMeasuringInfo measuringDevices, std::vector<std::string> disconnectedDeviceIds,
                  std::vector<CameraPtr> cameras, QWidget* parent = nullptr);
  ~LiveMeasurement() override;

  // The card's parts; null (empty) while another tab is selected.
  QWidget* card() const { return _card; }
  const std::vector<LiveDevicePanel*>& panels() const { return _panels; }
  int legendColumnCount() const { return static_cast<int>(_legend.size()); }
  LiveCameraPanel* cameraPanel() const { return _cameras; }
  LiveDivider* chartsDivider() const { return _chartsDivider; }
  LiveDivider* cameraDivider() const { return _cameraDivider; }
  QWidget* chartsArea() const;
  CombinedLiveChartsPanel* charts() const { return _charts; }
  CombinedLivePressure3DView* combined3D() const { return _combined3D; }
  LiveMaskResultsPanel* maskResults() const { return _maskPanel; }
  LiveViewControls* viewControls() const { return _viewControls; }
  LiveChartControls* chartControls() const { return _chartControls; }
  QWidget* deviceArea() const { return _deviceArea; }
  double chartsAreaFraction() const { return _chartsFraction; }
  double cameraAreaFraction() const { return _cameraFraction; }
  const LiveSampleBuffers& buffers() const { return _buffers; }
  const LiveChartFlags& chartFlags() const { return _flags; }
  bool showRawValues() const { return _showRaw; }
  const std::map<std::string, std::uint32_t>& deviceColors() const { return _colors; }
  // Samples accepted, per device in sorted order.
  const std::vector<int>& sampleCounts() const { return _samples; }
  // How often the card and the charts area were built, and the charts refreshed.
  int cardBuilds() const { return _cardBuilds; }
  int chartRefreshes() const { return _chartRefreshes; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  struct Derived;
  Derived derive() const;
  bool tabSelected() const;
  std::string structureKey() const;
  void rebuildIfChanged();
  void rebuild();
  void clearCard();
  QWidget* buildCard(const Derived& d);
  void buildRight(const Derived& d);
  void place();
  void onMetricSample(const std::string& deviceId, const LiveFrameKey& frame, const LiveMetricPoint& point);
  void onPressureFrame(const std::string& deviceId, const AdjustedTesmarFrame& frame, const TesmarConfiguration& configuration);
  void setShow3D(bool show3D);
  DisplaySettingsState display() const;

  MeasuringViews _views;
  DeviceToMeasuringInfo _devices;
  std::vector<std::string> _disconnected;
  std::vector<CameraPtr> _cameraList;
  std::vector<Subscription> _subscriptions;
  LiveSampleBuffers _buffers;
  LiveChartFlags _flags;
  bool _showRaw = false;
  bool _localShow3D = false;  // without display settings
  std::map<std::string, std::uint32_t> _colors;
  std::vector<int> _samples;
  std::string _shownKey;
  QTimer _chartsRefresh;

  QWidget* _card = nullptr;
  LiveMaskResultsPanel* _maskPanel = nullptr;
  std::vector<LiveDevicePanel*> _panels;
  std::vector<ColorPaletteColumn*> _legend;
  QWidget* _deviceArea = nullptr;
  CombinedLivePressure3DView* _combined3D = nullptr;
  LiveViewControls* _viewControls = nullptr;
  LiveChartControls* _chartControls = nullptr;
  LiveDivider* _chartsDivider = nullptr;
  LiveCameraPanel* _cameras = nullptr;
  LiveDivider* _cameraDivider = nullptr;
  CombinedLiveChartsPanel* _charts = nullptr;
  bool _phone = false;
  QBoxLayout* _phoneRow = nullptr;  // the phone card's columns
  bool _chartsEnabled = true;
  bool _chartsVisible = true;
  bool _legendShown = true;
  double _chartsFraction = 0.5;
  double _cameraFraction = 0.25;
  int _cardBuilds = 0;
  int _chartRefreshes = 0;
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
