#pragma once
// The 2D pressure pictures of all devices of a measurement side by side at one millimetre scale:
// the calibrated pressures of the playback frame, or the whole-measurement picture the chart state
// has chosen. Each picture is a SensorPainterCache, rebuilt only when the frame number changes;
// a change of the available size lays the row out anew with fresh caches. The wheel zooms the row
// (0.1 … 10) around the pointer and a drag pans it.

#include <QRectF>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/tesmar_mask.h"
#include "foundation/result.h"
#include "foundation/stream.h"
#include "pressure_charts/playback_bloc.h"
#include "pressure_charts/tesmar_chart_state.h"

class QLabel;

namespace quantorium {

class SensorPainterCache;

inline constexpr const char* kAreaDevicesError = "TesmarArea device IDs must be unique and belong to the chart.";

// Per chart device id the distinct active cells of the areas (first position kept); none without
// areas. Fails when an area names a device twice or a device that is not in the chart.
Result<std::string, std::optional<std::map<std::string, std::vector<TesmarAreaCell>>>> activeAreaCellsByDeviceId(
    const TesmarChartLoaded& state, const std::vector<TesmarArea>& activeAreas);

// The seven-level palette of configurations without one.
TesmarColorPalette defaultTesmarPalette();

// A device's key in the row: its id, or for a device without one (older files) a key of its own,
// so two such mats get a picture each instead of sharing one.
std::string sensorRowKeyOf(const TesmarOfflineDeviceInformation& device);

struct SensorPainterRowBox {
  std::string deviceId;
  QRectF box;  // logical pixels, at zoom 1
  std::string key;  // sensorRowKeyOf the device
};
// The boxes of the devices in display order for the available size.
std::vector<SensorPainterRowBox> sensorPainterRowLayout(const TesmarChartLoaded& state, QSizeF available);

// A device's slot in a row of pictures shows the frame-not-loaded text (whatever it held goes).
void showFrameNotLoaded(QWidget*& slot, QWidget* parent);
// The slot as a label with the message (a frame not loaded, a device whose frames ended).
void showFrameMessage(QWidget*& slot, QWidget* parent, ChartLoadMessage message);

// A slot's view of this kind takes the new inputs; anything else in the slot gives way to a new one.
template <class View, class Inputs>
void showInSlot(QWidget*& slot, Inputs inputs, QWidget* parent) {
  if (auto* view = dynamic_cast<View*>(slot)) {
    view->setInputs(std::move(inputs));
    return;
  }
  delete slot;
  slot = new View(std::move(inputs), parent);
}

// What a device's slot holds when it is of this kind, else null.
template <class View>
View* viewInSlot(const std::map<std::string, QWidget*>& views, const std::string& deviceId) {
  const auto it = views.find(deviceId);
  return it == views.end() ? nullptr : dynamic_cast<View*>(it->second);
}
// The text a device's slot shows in place of a picture; "" when it shows a picture.
QString textInSlot(const std::map<std::string, QWidget*>& views, const std::string& deviceId);

class TesmarSensorPainterRow : public QWidget {
 public:
  static constexpr double kMinZoom = 0.1;
  static constexpr double kMaxZoom = 10;

  struct Config {
    std::shared_ptr<const TesmarChartLoaded> state;
    std::vector<TesmarArea> activeAreas;
    std::optional<std::vector<TesmarArea>> areasForBorderColor;
    bool showRawData = false;
    bool shouldDrawColoredBorder = true;
    double borderWidth = 1;
    double maskBorderWidth = 3;
    std::uint32_t borderColor = 0xFF000000;
  };

  TesmarSensorPainterRow(Config config, std::shared_ptr<PlaybackBloc> playback, QWidget* parent = nullptr);
  ~TesmarSensorPainterRow() override;

  void setConfig(Config config);
  double zoom() const { return _zoom; }
  void setZoom(double zoom, QPointF around);
  // The picture of a device (by its row key, which is its id when it has one), or null when it
  // shows a text instead.
  SensorPainterCache* pictureOf(const std::string& key) const;
  // The text shown in place of a device's picture, or of the row ("" when none).
  QString messageOf(const std::string& key) const;
  QString rowError() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;

 private:
  void relayout();
  void rebuildPictures();
  void place();

  Config _config;
  std::shared_ptr<PlaybackBloc> _playback;
  std::int64_t _frame = 0;
  std::vector<SensorPainterRowBox> _boxes;
  std::map<std::string, QWidget*> _pictures;
  std::optional<std::map<std::string, std::vector<TesmarAreaCell>>> _activeCells;
  QLabel* _error = nullptr;
  double _zoom = 1;
  QPointF _pan;
  std::optional<QPointF> _dragFrom;
  Subscription _playbackStates;
};

}  // namespace quantorium
