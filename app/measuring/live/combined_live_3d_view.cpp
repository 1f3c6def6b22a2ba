/*
 * Draws the newest frame of several devices as one scene, laid out in a row along x. Frames arrive
 * through one subscription per device, replace that device's entry in a map and start a one-shot
 * timer; when it fires, the whole scene is rebuilt from the map. The device list, the streams and
 * the newest frames are kept in step by id, so a change of devices must go through the
 * subscription sync before the redraw. The frame callback is not slowed by the timer.
 */
#include "measuring/live/combined_live_3d_view.h"

#include <set>

#include "measuring/live/combined_live_3d_scene.h"
#include "measuring/live/live_device_panel.h"
#include "pressure_views/live_surface_3d_view.h"

namespace quantorium {

namespace {

LiveSurface3DLook surfaceLook(CombinedLive3DLook look) {
  return {.mode = look.surface ? Pressure3DMode::surface : Pressure3DMode::columns, .edgeColor = look.edgeColor};
}

// Lets a device that has not delivered yet keep its place in the row, so its neighbours do not
// move when the first frame comes.
AdjustedTesmarFrame placeholderFrame() {
  // 2000-01-01 00:00:00 local time, frame 0, no values.
  constexpr std::int64_t kMicros2000 = 946'684'800'000'000;
  return AdjustedTesmarFrame(TesmarFrame(DateTime::local(kMicros2000), TesmarFrame::RawValues{}, 0),
                             AdjustedTesmarFrame::Pressures{});
}

}  // namespace

// Places the sensors from left to right. With two sensors 320 mm wide the first starts at 0 and
// the second at 330. A sensor whose own minimum x is -20 gets offsetX 350 there, which puts its
// left edge at 330 as well.
std::vector<PressureSceneSource> combinedSceneSources(const std::vector<CombinedLiveDevice>& devices,
                                                      const std::map<std::string, AdjustedTesmarFrame>& latestFrames) {
  std::vector<PressureSceneSource> sources;
  double offset = 0;
  for (const auto& device : devices) {
    const auto& configuration = device.configuration;
    const auto& geometry = configuration.sensorGeometry();
    // Skipped before the offset moves on, so no gap is left behind.
    if (const auto cells = geometry.activeCells(); cells.begin() == cells.end()) continue;
    const Point3 min = geometry.minPointMm();
    const Point3 max = geometry.maxPointMm();
    const auto frame = latestFrames.find(device.id);
    const auto& palettes = configuration.cellGroupToColorPalette();
    PressureSceneSource source{.geometry = geometry,
                               .frame = frame == latestFrames.end() ? placeholderFrame() : frame->second,
                               .referenceFrame = std::nullopt,
                               .palette = palettes.empty() ? TesmarColorPalette() : palettes.begin()->second,
                               .groupPalettes = palettes,
                               .offsetX = offset - min.x,
                               .offsetY = 0,
                               .pressureCutOffkPa = configuration.pressureCutOffkPa()};
    sources.push_back(std::move(source));
    offset += (max.x - min.x) + kCombinedSensorGapMm;
  }
  return sources;
}

CombinedLivePressure3DView::CombinedLivePressure3DView(std::vector<CombinedLiveDevice> devices, FrameCallback onPressureFrame,
                                                       CombinedLive3DLook look, QWidget* parent)
    : QWidget(parent),
      _devices(std::move(devices)),
      _onPressureFrame(std::move(onPressureFrame)),
      _view(new LiveSurface3DView(surfaceLook(look), this)) {
  // One shot per burst: the first frame starts the timer, and frames that come while it runs just
  // overwrite the map.
  _refresh.setSingleShot(true);
  _refresh.setInterval(screenRefreshIntervalMs(this));
  connect(&_refresh, &QTimer::timeout, this, [this] { redraw(); });
  syncSubscriptions();
  redraw();
}

// The listeners capture this and touch the timer and the maps, so they go while those members are
// still alive.
CombinedLivePressure3DView::~CombinedLivePressure3DView() { _subscriptions.clear(); }

void CombinedLivePressure3DView::setDevices(std::vector<CombinedLiveDevice> devices) {
  _devices = std::move(devices);
  syncSubscriptions();
  redraw();
}

// Works in two passes: first it drops devices that are gone, then it subscribes to new or replaced
// streams. An unchanged stream is left alone and keeps its newest frame.
void CombinedLivePressure3DView::syncSubscriptions() {
  std::set<std::string> ids;
  for (const auto& d : _devices) ids.insert(d.id);
  for (auto it = _streams.begin(); it != _streams.end();) {
    if (ids.contains(it->first)) {
      ++it;
      continue;
    }
    // Erasing the stream entry comes last because the key used here lives in it.
    _subscriptions.erase(it->first);
    _latest.erase(it->first);
    it = _streams.erase(it);
  }
  for (const auto& device : _devices) {
    if (const auto it = _streams.find(device.id); it != _streams.end() && it->second == device.adjustedStream) continue;
    // The old stream's frame goes too, so the device shows the placeholder until the new stream
    // delivers.
    _subscriptions.erase(device.id);
    _latest.erase(device.id);
    // Stored before listening, because the listener compares its own stream with this entry and
    // ignores the frame if they differ.
    _streams[device.id] = device.adjustedStream;
    const std::string id = device.id;
    const Stream<AdjustedTesmarFrame> stream = device.adjustedStream;
    _subscriptions[id] = stream.listen([this, id, stream](const AdjustedTesmarFrame& frame) {
      // A late event of a replaced stream changes nothing.
      const auto current = _streams.find(id);
      if (current == _streams.end() || !(current->second == stream)) return;
      _latest[id] = frame;
      // Restarting a running timer would push the redraw back with each frame, and at a high frame
      // rate it might not fire at all.
      if (!_refresh.isActive()) _refresh.start();
      if (!_onPressureFrame) return;
      // Looked up at delivery, so a configuration changed by setDevices takes effect even when the
      // stream and its subscription stay.
      for (const auto& d : _devices) {
        if (d.id == id) {
          _onPressureFrame(id, frame, d.configuration);
          break;
        }
      }
    });
  }
}

// The ids come in the map's sorted order, not in the card's order.
std::vector<std::string> CombinedLivePressure3DView::subscribedDeviceIds() const {
  std::vector<std::string> ids;
  for (const auto& [id, s] : _streams) ids.push_back(id);
  return ids;
}

void CombinedLivePressure3DView::setLook(CombinedLive3DLook look) { _view->setLook(surfaceLook(look)); }

Pressure3DScene* CombinedLivePressure3DView::scene() const { return _view->scene(); }

const std::vector<PressureSceneSource>& CombinedLivePressure3DView::sources() const { return _view->sources(); }

void CombinedLivePressure3DView::redraw() {
  _view->setSources(combinedSceneSources(_devices, _latest));
  ++_redraws;
}

// There is no layout, so the surface view is fitted to the widget by hand.
void CombinedLivePressure3DView::resizeEvent(QResizeEvent*) { _view->setGeometry(rect()); }

}  // namespace quantorium
