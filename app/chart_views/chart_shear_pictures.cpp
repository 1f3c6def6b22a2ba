/*
 * Keeps one child widget per shear device in _views and fills, replaces and positions these
 * widgets as playback moves, the inputs change or the area is resized. New frames and new inputs
 * both end in showFrame, which finds each device's results for _frame, puts a view or a text into
 * the device's slot and then calls place for the geometry. Slots are keyed by device id, so a
 * frame change reuses them; rebuildViews is the step that empties them.
 */
#include "chart_views/chart_shear_pictures.h"

#include <algorithm>

#include "chart_views/chart_frame_lookup.h"
#include "chart_views/tesmar_sensor_painter_row.h"
#include "pressure_views/shear_views.h"
#include "pressure_views/tesmar_device_palette.h"

namespace quantorium {

namespace {

std::vector<std::string> idsOf(const std::vector<ChartShearDevice>& devices) {
  std::vector<std::string> ids;
  for (const auto& d : devices) ids.push_back(d.deviceId);
  return ids;
}

}  // namespace

std::vector<ChartShearDevice> chartShearDevices(const TesmarChartLoaded& chart) {
  // Pressure mats, the common case, turn this down at their first cell without copying devices.
  for (const auto& [device, results] : chart.tesmarDeviceToResults) {
    if (!ShearSensorMap::isShearGeometry(device.configuration().sensorGeometry())) return {};
  }
  std::vector<ChartShearDevice> devices;
  for (const auto& device : tesmarDeviceOrder(chart.tesmarDeviceToResults)) {
    auto map = ShearSensorMap::tryParse(device.configuration().sensorGeometry());
    // Geometry that passed the quick test above can still fail to parse; one such device empties
    // the whole answer, so callers get all devices or none.
    if (!map) return {};
    devices.push_back({device.tesmarId(), std::make_shared<const ShearSensorMap>(std::move(*map)),
                       ShearCalibration::forConfiguration(device.configuration())});
  }
  return devices;
}

ChartShearPictures::ChartShearPictures(Config config, std::shared_ptr<PlaybackBloc> playback, QWidget* parent)
    : QWidget(parent), _config(std::move(config)), _playback(std::move(playback)) {
  setObjectName("shearPictures");
  if (_playback) {
    // Read before listening, because the listener drops states whose frame number equals _frame.
    _frame = _playback->state().frameNumber;
    _playbackStates = _playback->stream().listen([this](const PlaybackState& state) {
      if (state.frameNumber == _frame) return;
      _frame = state.frameNumber;
      showFrame();
    });
  }
  rebuildViews();
}

ChartShearPictures::~ChartShearPictures() = default;

void ChartShearPictures::setConfig(Config config) {
  // Compared before the move below overwrites the old inputs. Only the form and the ordered ids
  // count: a new map or calibration under the same id reaches the existing view through showFrame.
  const bool sameViews = config.threeD == _config.threeD && idsOf(config.devices) == idsOf(_config.devices);
  _config = std::move(config);
  if (sameViews) {
    showFrame();
  } else {
    rebuildViews();
  }
}

void ChartShearPictures::rebuildViews() {
  // Deleting a child widget also detaches it from its parent, so it is not deleted twice. The map
  // must be cleared before showFrame, which would otherwise reuse the dangling pointers.
  for (auto& [id, view] : _views) delete view;
  _views.clear();
  showFrame();
}

void ChartShearPictures::showFrame() {
  if (!_config.chart) return;
  for (const auto& device : _config.devices) {
    // Stays null when the chart does not hold the device; ended then stays false too, and the slot
    // gets the frame-not-loaded text.
    const std::vector<TesmarResultsForFrame>* results = nullptr;
    std::int64_t span = 1;
    bool ended = false;
    for (const auto& [d, r] : _config.chart->tesmarDeviceToResults) {
      if (d.tesmarId() == device.deviceId) {
        results = r.get();
        span = _config.chart->lineFramesPerFrameOf(d);
        ended = _config.chart->endedBy(d, _frame);
      }
    }
    const TesmarResultsForFrame* atFrame = results ? chartResultsShownAt(*results, _frame, span) : nullptr;
    QWidget*& slot = _views[device.deviceId];
    if (!atFrame) {
      showFrameMessage(slot, this, ended ? ChartLoadMessage::deviceEnded : ChartLoadMessage::frameNotLoaded);
      continue;
    }
    ShearViewInputs inputs{device.map, atFrame->adjustedData(), device.calibration, _config.showRawValues};
    if (_config.threeD) {
      showInSlot<ShearSurface3DView>(slot, std::move(inputs), this);
    } else {
      showInSlot<ShearPainterCache>(slot, std::move(inputs), this);
    }
  }
  // Needed after every frame, not just on a resize: a widget created above has no geometry yet,
  // and Qt keeps a child added to a visible parent hidden until show is called.
  place();
}

void ChartShearPictures::place() {
  if (!_config.chart || _config.devices.empty()) return;
  if (_config.threeD) {
    // The 3D views take equal columns over the whole height: the plane tilts into any shape.
    const int n = static_cast<int>(_config.devices.size());
    for (int i = 0; i < n; ++i) {
      const auto it = _views.find(_config.devices[static_cast<std::size_t>(i)].deviceId);
      if (it == _views.end()) continue;
      // Both edges come from the same formula, so rounding leaves no gaps: three devices in 100
      // pixels get 0–33, 33–66 and 66–100.
      const int left = width() * i / n, right = width() * (i + 1) / n;
      it->second->setGeometry(left, 0, right - left, height());
      it->second->show();
    }
    return;
  }
  for (const auto& box : sensorPainterRowLayout(*_config.chart, QSizeF(size()))) {
    const auto it = _views.find(box.deviceId);
    if (it == _views.end()) continue;
    it->second->setGeometry(box.box.adjusted(1, 1, -1, -1).toRect());
    it->second->show();
  }
}

ShearPainterCache* ChartShearPictures::flatViewOf(const std::string& deviceId) const {
  return viewInSlot<ShearPainterCache>(_views, deviceId);
}

ShearSurface3DView* ChartShearPictures::view3DOf(const std::string& deviceId) const {
  return viewInSlot<ShearSurface3DView>(_views, deviceId);
}

QString ChartShearPictures::messageOf(const std::string& deviceId) const { return textInSlot(_views, deviceId); }

void ChartShearPictures::resizeEvent(QResizeEvent*) { place(); }

}  // namespace quantorium
