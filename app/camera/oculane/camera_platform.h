#pragma once
// The bottom of camera capture: the cameras the computer offers, their previews and their
// recordings, with no settings, logging or UI. Three roles:
//   Camera            the layer of one operating system; lists controllers, releases cameras by number
//   CameraController  one listed camera; starts previews
//   InitializedCamera one running preview; owns an engine texture and records
// Its errors are raised as exceptions (CameraPlatformError and its kinds); the application's
// camera classes catch them at their border and turn them into Results and log lines.
//
// Thread contract: everything runs on the UI event loop.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "camera/frame_timing_reports.h"
#include "core/method_channel.h"
#include "foundation/clock.h"
#include "foundation/exception_text.h"

namespace quantorium::oculane {

struct PreviewSize {
  double width = 0;
  double height = 0;
  bool operator==(const PreviewSize&) const = default;
};

class CameraPlatformError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A method channel's error, raised unchanged: the code, message and details of the plug-in, or
// the missing-plug-in error when nothing answers.
class ChannelCallError : public CameraPlatformError {
 public:
  explicit ChannelCallError(MethodChannelError error) : CameraPlatformError(error.toString()), _error(std::move(error)) {}
  const MethodChannelError& error() const { return _error; }
  bool isMissingPlugin() const { return _error.isMissingPlugin(); }

 private:
  MethodChannelError _error;
};

// A reply whose shape is not what the call expects.
class ChannelTypeError : public CameraPlatformError {
 public:
  using CameraPlatformError::CameraPlatformError;
};

class UnsupportedOperation : public CameraPlatformError {
 public:
  using CameraPlatformError::CameraPlatformError;
};

class InitializedCamera {
 public:
  virtual ~InitializedCamera() = default;
  virtual const std::string& id() const = 0;
  // The engine texture of the preview; on the Windows back end also the plug-in's camera number.
  virtual std::int64_t textureId() const = 0;
  // The size reported when the preview started.
  virtual PreviewSize size() const = 0;
  virtual QCoro::Task<> startRecording(std::string path) = 0;
  // The finished video's path; nothing when no recording ran.
  virtual QCoro::Task<std::optional<std::string>> stopRecording() = 0;
  virtual QCoro::Task<> dispose() = 0;
};

class CameraController {
 public:
  virtual ~CameraController() = default;
  // Stable across listings: settings, ordering and the properties plug-in key on it.
  virtual const std::string& id() const = 0;
  virtual const std::string& name() const = 0;
  virtual QCoro::Task<std::shared_ptr<InitializedCamera>> initialize() = 0;
  // Ends a preview this controller started; the base form disposes it.
  virtual QCoro::Task<> stopPreview(std::shared_ptr<InitializedCamera> camera);
};

class Camera {
 public:
  virtual ~Camera() = default;

  virtual QCoro::Task<std::vector<std::shared_ptr<CameraController>>> listController() = 0;
  virtual QCoro::Task<> disposeCamera(std::int64_t cameraNumber) = 0;
};

using quantorium::exceptionText;

// The text before the first "<", trimmed; a name without "<" as it is.
std::string baseName(const std::string& name);

// Trace lines of the layer: a debugging aid that never reaches the log archive (they go to the
// debug console when the logging rules turn "quantorium.camera.debug" on).
void cameraTrace(const std::string& line);
// message + " | error: " + error, then a line break and the stack trace when there is one.
void cameraLogE(const std::string& message, const std::string& error, const std::string& stackTrace = {});

// What the layer is built on.
class OsCameraPlugin;
class MacOsCameraPlugin;
struct CameraPlatformServices {
  // The running system's name, "windows" on this desktop build (it takes the Windows branch).
  std::string operatingSystem = "windows";
  Clock* clock = &Clock::system();
  std::shared_ptr<OsCameraPlugin> osCameraPlugin;      // the UI toolkit's camera plug-in (Windows)
  std::shared_ptr<MacOsCameraPlugin> macOsCameraPlugin;
};

class InitializedCameraUeye;

// The camera layer of one program: what it is built on, the channels its plug-ins answer on, the
// layer of the running system and the uEye cameras open through it. The root tree makes one (tests
// their own); every controller and camera made through it holds on to it.
class CameraPlatform : public std::enable_shared_from_this<CameraPlatform> {
 public:
  // `channels` outlive the platform.
  static std::shared_ptr<CameraPlatform> create(CameraPlatformServices services, MethodChannelRegistry& channels);
  ~CameraPlatform();
  CameraPlatform(const CameraPlatform&) = delete;
  CameraPlatform& operator=(const CameraPlatform&) = delete;

  const CameraPlatformServices& services() const { return _services; }
  const std::string& operatingSystem() const { return _services.operatingSystem; }
  Clock& clock() const { return *_services.clock; }
  MethodChannelRegistry& channels() const { return _channels; }
  // The layer of the running system, made on first use and kept. Raises UnsupportedOperation
  // "Camera is not supported on <system>" elsewhere.
  Camera& camera();
  // The open uEye cameras by their texture id.
  std::map<std::int64_t, std::shared_ptr<InitializedCameraUeye>>& ueyeSessions() { return _ueyeSessions; }
  // Where the UI's drawn frames are reported while previews run.
  FrameTimingReports& frameTimings() { return _frameTimings; }

 private:
  CameraPlatform(CameraPlatformServices services, MethodChannelRegistry& channels);

  CameraPlatformServices _services;
  MethodChannelRegistry& _channels;
  std::unique_ptr<Camera> _camera;
  std::map<std::int64_t, std::shared_ptr<InitializedCameraUeye>> _ueyeSessions;
  FrameTimingReports _frameTimings;
};

}  // namespace quantorium::oculane
