#pragma once
// All pressure sensors of a running measurement in one 3D scene, side by side along x in the
// card's order, 10 mm apart. The view follows every device's adjusted frames itself: the newest
// frame of each goes into the scene (redrawn at most once per screen refresh) and every frame is
// handed on to the card as a sample. The scene is drawn and turned by the live 3D surface view.
//
// Thread contract: the UI thread.

#include <QTimer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "domain/tesmar_configuration.h"
#include "domain/tesmar_frame.h"
#include "foundation/stream.h"

namespace quantorium {

class LiveSurface3DView;
class Pressure3DScene;
struct PressureSceneSource;

inline constexpr double kCombinedSensorGapMm = 10;

struct CombinedLiveDevice {
  std::string id;
  Stream<AdjustedTesmarFrame> adjustedStream;
  TesmarConfiguration configuration;  // restricted to the active areas
};

// The display settings' 3D look: surface or columns, and the surface's edge colour.
struct CombinedLive3DLook {
  bool surface = true;
  std::uint32_t edgeColor = 0xFFFFFFFF;
};

class CombinedLivePressure3DView : public QWidget {
 public:
  using FrameCallback = std::function<void(const std::string&, const AdjustedTesmarFrame&, const TesmarConfiguration&)>;

  CombinedLivePressure3DView(std::vector<CombinedLiveDevice> devices, FrameCallback onPressureFrame,
                             CombinedLive3DLook look, QWidget* parent = nullptr);
  ~CombinedLivePressure3DView() override;

  // Other devices or replaced streams: unchanged streams keep their subscription and newest frame.
  void setDevices(std::vector<CombinedLiveDevice> devices);
  void setRefreshIntervalMs(int ms) { _refresh.setInterval(ms); }
  // Another look keeps the angles.
  void setLook(CombinedLive3DLook look);

  std::vector<std::string> subscribedDeviceIds() const;
  const std::map<std::string, AdjustedTesmarFrame>& latestFrames() const { return _latest; }
  Pressure3DScene* scene() const;
  LiveSurface3DView* surfaceView() const { return _view; }
  int redraws() const { return _redraws; }
  // The scene's sources as last drawn.
  const std::vector<PressureSceneSource>& sources() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void syncSubscriptions();
  void redraw();

  std::vector<CombinedLiveDevice> _devices;
  FrameCallback _onPressureFrame;
  std::map<std::string, AdjustedTesmarFrame> _latest;
  std::map<std::string, Stream<AdjustedTesmarFrame>> _streams;
  std::map<std::string, Subscription> _subscriptions;
  LiveSurface3DView* _view;
  QTimer _refresh;
  int _redraws = 0;
};

}  // namespace quantorium
