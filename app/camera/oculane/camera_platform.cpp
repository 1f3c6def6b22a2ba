#include "camera/oculane/camera_platform.h"

#include <QLoggingCategory>

#include "camera/oculane/macos_oculane.h"
#include "camera/oculane/windows_oculane.h"

namespace quantorium::oculane {

namespace {

// Off unless QT_LOGGING_RULES turns "quantorium.camera.debug" on.
Q_LOGGING_CATEGORY(cameraTraceCategory, "quantorium.camera", QtInfoMsg)

CameraTraceSink& traceSink() {
  static CameraTraceSink sink;
  return sink;
}

}  // namespace

QCoro::Task<> CameraController::stopPreview(std::shared_ptr<InitializedCamera> camera) { co_await camera->dispose(); }

std::string Camera::operatingSystem() { return cameraPlatformServices().operatingSystem; }

Camera& Camera::instance() {
  const auto system = operatingSystem();
  if (system == "macos") {
    static MacOsOculane macOs;
    return macOs;
  }
  if (system == "windows") {
    static WindowsOculane windows;
    return windows;
  }
  throw UnsupportedOperation("Camera is not supported on " + system);
}

std::string baseName(const std::string& name) {
  const auto bracket = name.find('<');
  if (bracket == std::string::npos) return name;
  const auto text = name.substr(0, bracket);
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

void setCameraTraceSink(CameraTraceSink sink) { traceSink() = std::move(sink); }

void cameraTrace(const std::string& line) {
  if (const auto& sink = traceSink()) {
    sink(line);
  } else {
    qCDebug(cameraTraceCategory, "%s", line.c_str());
  }
}

void cameraLogE(const std::string& message, const std::string& error, const std::string& stackTrace) {
  if (error.empty()) return;
  std::string line = message + " | error: " + error;
  if (!stackTrace.empty()) line += "\n" + stackTrace;
  cameraTrace(line);
}

CameraPlatformServices& cameraPlatformServices() {
  static CameraPlatformServices services;
  return services;
}

ScopedCameraPlatformServices::ScopedCameraPlatformServices(CameraPlatformServices services)
    : _previous(std::exchange(cameraPlatformServices(), std::move(services))) {}

ScopedCameraPlatformServices::~ScopedCameraPlatformServices() { cameraPlatformServices() = std::move(_previous); }

}  // namespace quantorium::oculane
