#pragma once
// The timing lines of a running preview: every 5 s, and around uEye recordings, one line on the
// general logger with the plug-in's figures, the capture and acquire rates since the previous line
// and the 95th percentile of the UI's frame timings. A run that comes while one still waits is
// skipped; a run whose preview ended meanwhile writes nothing.
//
// Thread contract: the UI event loop. Owned by its WrapperCameraController through a shared
// pointer, so a run keeps it alive.

#include <QCoro/QCoroTask>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/frame_timing_reports.h"
#include "camera/oculane/camera_platform.h"
#include "foundation/clock.h"

namespace quantorium {

class CameraPreviewDiagnostics : public std::enable_shared_from_this<CameraPreviewDiagnostics> {
 public:
  static constexpr std::chrono::seconds kPeriod{5};
  static constexpr std::size_t kMaxFrameTimings = 120;

  enum class Duration { build, raster, vsync };

  // isCurrent tells whether the controller's preview is still the given camera.
  // The platform gives the plug-in's figures and the UI's frame timings.
  CameraPreviewDiagnostics(std::string cameraId, std::shared_ptr<oculane::CameraPlatform> platform, Clock& clock,
                           std::function<bool(const oculane::InitializedCamera*)> isCurrent);
  ~CameraPreviewDiagnostics();

  void start(std::shared_ptr<oculane::InitializedCamera> camera);
  void stop();
  QCoro::Task<> run(std::shared_ptr<oculane::InitializedCamera> camera);

  void collectFrameTimings(const std::vector<FrameTiming>& timings);
  // The 95th percentile in ms with one decimal, "unknown" without records.
  std::string frameTimePercentile(Duration which) const;
  std::size_t frameTimingCount() const { return _frameTimings.size(); }
  bool isRunning() const { return _timer.isActive(); }

 private:
  QCoro::Task<> runUeye(std::shared_ptr<oculane::InitializedCamera> camera);
  QCoro::Task<> runPreview(std::shared_ptr<oculane::InitializedCamera> camera);

  std::string _cameraId;
  std::shared_ptr<oculane::CameraPlatform> _platform;
  Clock& _clock;
  std::function<bool(const oculane::InitializedCamera*)> _isCurrent;
  Timer _timer;
  bool _busy = false;
  bool _stopwatchRunning = false;
  MonotonicTime _stopwatchStart{};
  std::int64_t _lastReceived = 0;
  std::int64_t _lastAcquired = 0;
  bool _timingsRegistered = false;
  bool _warnedMissingPlugin = false;
  std::deque<FrameTiming> _frameTimings;
};

}  // namespace quantorium
