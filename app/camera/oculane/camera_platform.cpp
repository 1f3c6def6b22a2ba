/*
 * Chooses the camera layer by the name of the running system and provides the name and trace
 * helpers. CameraPlatform owns the layer, builds it on the first camera() call and hands out the
 * same one afterwards; the layer is given a reference back to the platform.
 */
#include "camera/oculane/camera_platform.h"

#include <QLoggingCategory>

#include "camera/oculane/macos_oculane.h"
#include "camera/oculane/windows_oculane.h"

namespace quantorium::oculane {

namespace {

// Off unless QT_LOGGING_RULES turns "quantorium.camera.debug" on.
Q_LOGGING_CATEGORY(cameraTraceCategory, "quantorium.camera", QtInfoMsg)

}  // namespace

QCoro::Task<> CameraController::stopPreview(std::shared_ptr<InitializedCamera> camera) { co_await camera->dispose(); }

// The constructor is private, so std::make_shared cannot call it.
std::shared_ptr<CameraPlatform> CameraPlatform::create(CameraPlatformServices services, MethodChannelRegistry& channels) {
  return std::shared_ptr<CameraPlatform>(new CameraPlatform(std::move(services), channels));
}

CameraPlatform::CameraPlatform(CameraPlatformServices services, MethodChannelRegistry& channels)
    : _services(std::move(services)), _channels(channels) {}

CameraPlatform::~CameraPlatform() = default;

Camera& CameraPlatform::camera() {
  if (_camera) return *_camera;
  const auto& system = operatingSystem();
  if (system == "macos") {
    _camera = std::make_unique<MacOsOculane>(*this);
  } else if (system == "windows") {
    _camera = std::make_unique<WindowsOculane>(*this);
  } else {
    // Nothing is stored on this path, so a later call raises again.
    throw UnsupportedOperation("Camera is not supported on " + system);
  }
  return *_camera;
}

// "Cam A <x1>" gives "Cam A" and "<x1>" gives an empty text, while " Cam A " has no bracket and
// keeps its spaces.
std::string baseName(const std::string& name) {
  const auto bracket = name.find('<');
  if (bracket == std::string::npos) return name;
  const auto text = name.substr(0, bracket);
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

void cameraTrace(const std::string& line) { qCDebug(cameraTraceCategory, "%s", line.c_str()); }

// An empty error writes nothing, even when there is a message or a stack trace.
void cameraLogE(const std::string& message, const std::string& error, const std::string& stackTrace) {
  if (error.empty()) return;
  std::string line = message + " | error: " + error;
  if (!stackTrace.empty()) line += "\n" + stackTrace;
  cameraTrace(line);
}

}  // namespace quantorium::oculane
