#pragma once
// One device's live pressure map. Frames may come far faster than the screen refreshes: the panel
// keeps only the newest one and draws it from a single-shot timer started by the first frame after
// a draw, so it draws at most once per refresh interval, always the newest frame, and reports one
// sample per drawn frame.
//
// Thread contract: the UI thread.

#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

#include "domain/adjustment_table.h"
#include "domain/color_palette.h"
#include "domain/results_frame.h"
#include "domain/sensor_geometry.h"
#include "domain/tesmar_frame.h"
#include "domain/tesmar_mask.h"
#include "foundation/stream.h"
#include "measuring/ui/show_geometry.h"
#include "pressure_charts/shear_sensor_map.h"
#include "pressure_views/live_surface_3d_view.h"
#include "widgets/screen_refresh.h"

class QLabel;
class QTableWidget;

namespace quantorium {

class SensorPainterCache;
class ShearPainterCache;
class ShearSurface3DView;

// One sample of a drawn frame.
struct LiveMetricPoint {
  double seconds = 0;  // the frame's time since the epoch
  double meanPressureLoadedCellskPa = 0;
  double meanPressureAllCellskPa = 0;
  double forceN = 0;
  double pressurekPa = 0;
  double areaSqCm = 0;
  double shearMagnitudekPa = 0;
};

LiveMetricPoint liveMetricPoint(const AdjustedTesmarFrame& frame, const TesmarResultsForFrame& results);
LiveMetricPoint liveShearPoint(const TesmarFrame& frame, const ShearVectorFrame& vectors);

// Gains from the soft gain (1 without one), no offsets, the cut-off as the smallest magnitude and
// the largest calibrated pressure (20 without levels) as full scale.
ShearCalibration shearCalibrationFor(const TesmarConfiguration& configuration);

// One row of a shear mat's raw channel table: a channel's role, its scanning order number, its
// raw value in the frame (0 outside it) and that value adjusted to kPa.
struct ShearRawChannelRow {
  QString role;
  int rawCell = 0;
  int raw = 0;
  double kPa = 0;
  bool operator==(const ShearRawChannelRow&) const = default;
};

// Four rows per group of the map, in its order, the roles x+, x-, y+, y-. A channel without an
// adjustment cell keeps its raw value as kPa; otherwise the adjusted value is rounded to the
// pressure resolution (halves away from zero) when that is above 0.
std::vector<ShearRawChannelRow> shearRawChannelRows(const ShearSensorMap& map, const TesmarFrame& frame,
                                                    const AdjustmentTable& table, double resolutionkPa);

struct LiveDevicePanelInputs {
  Stream<AdjustedTesmarFrame> adjustedFrames;
  // Shear mode: the raw frames drawn as vectors through the map.
  Stream<TesmarFrame> rawFrames;
  std::shared_ptr<const ShearSensorMap> shearMap;  // none: pressure mode
  ShearCalibration shearCalibration;
  // The shear raw channel table's kPa: the device's adjustment and pressure resolution.
  AdjustmentTable adjustmentTable;
  double pressureResolutionkPa = 0;
  bool show3D = false;  // shear: the vectors in 3D; pressure: the live 3D surface view
  LiveSurface3DLook look;  // the pressure 3D view's look
  std::string deviceId;
  TesmarSensorGeometry geometry;
  TesmarColorPalette palette;
  double pressureCutOffkPa = 0;
  int fractionDigitsPressure = 0;
  bool smoothedPressureColors = false;
  QSizeF maxSensorSizeMm;
  bool showRawValues = false;  // the frame's raw values in place of pressures
  std::optional<std::vector<TesmarAreaCell>> activeAreaCells;
  std::vector<TesmarArea> deviceAreas;  // colour the borders of their cells
  MapBorderSettings borders;
  std::function<void(const AdjustedTesmarFrame&, const LiveMetricPoint&)> onSample;
};

class LiveDevicePanel : public QWidget {
 public:
  explicit LiveDevicePanel(LiveDevicePanelInputs inputs, QWidget* parent = nullptr);
  ~LiveDevicePanel() override;

  // The screen's refresh interval; tests and slow screens may set another.
  void setRefreshIntervalMs(int ms) { _refresh.setInterval(ms); }
  // Draws the shown frame again in the other mode; no sample.
  void setShowRawValues(bool showRawValues);
  bool showRawValues() const { return _inputs.showRawValues; }
  int framesReceived() const { return _received; }
  int framesDrawn() const { return _drawn; }
  // The map, or null before the first frame.
  SensorPainterCache* map() const { return _map; }
  ShearPainterCache* shearView() const { return _shear; }
  ShearSurface3DView* shear3DView() const { return _shear3D; }
  // The pressure 3D view, or null before the first frame.
  LiveSurface3DView* surface3DView() const { return _surface3D; }
  void setLook(LiveSurface3DLook look);
  QTableWidget* rawChannelTable() const { return _rawTable; }
  const std::optional<AdjustedTesmarFrame>& drawnFrame() const { return _drawnFrame; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void draw();
  void drawShear();
  void paintFrame(const AdjustedTesmarFrame& frame, const TesmarResultsForFrame& results);
  void placeMap();

  LiveDevicePanelInputs _inputs;
  Subscription _subscription;
  QTimer _refresh;
  std::optional<AdjustedTesmarFrame> _newest;
  std::optional<AdjustedTesmarFrame> _drawnFrame;
  std::optional<TesmarFrame> _newestRaw;
  QLabel* _waiting;
  SensorPainterCache* _map = nullptr;
  ShearPainterCache* _shear = nullptr;
  ShearSurface3DView* _shear3D = nullptr;
  LiveSurface3DView* _surface3D = nullptr;
  QTableWidget* _rawTable = nullptr;
  int _received = 0;
  int _drawn = 0;
};

}  // namespace quantorium
