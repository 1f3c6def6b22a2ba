#include "camera/oculane/windows_oculane.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "camera/oculane/camera_properties_windows.h"
#include "camera/oculane/serial_queue.h"
#include "camera/oculane/vistrel.h"
#include "foundation/async.h"
#include "foundation/completer.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"

namespace quantorium::oculane {

namespace {

std::shared_ptr<OsCameraPlugin> requirePlugin(const CameraPlatform& platform) {
  auto plugin = platform.services().osCameraPlugin;
  if (!plugin) throw CameraPlatformError("The operating system's camera plug-in is not available");
  return plugin;
}

// Creates the destination (and its folders) and removes it again, so the recording is known to be
// writable before it starts. An existing file is refused rather than deleted: it may be a video.
std::optional<std::string> checkDestination(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code error;
  const fs::path destination(path);
  if (destination.has_parent_path()) fs::create_directories(destination.parent_path(), error);
  if (error) return error.message();
  if (fs::exists(destination, error)) return std::string("Recording destination already exists");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::string(std::strerror(errno));
  ::close(fd);
  fs::remove(destination, error);
  if (error) return error.message();
  return std::nullopt;
}

}  // namespace

QCoro::Task<std::vector<std::shared_ptr<CameraController>>> WindowsOculane::listController() {
  // The layer lives in its platform.
  auto platform = _platform.shared_from_this();
  std::vector<std::shared_ptr<CameraController>> controllers;
  cameraTrace("listController() entrance");
  try {
    auto plugin = requirePlugin(*platform);
    auto listing = plugin->availableCameras();
    for (auto& description : co_await std::move(listing)) {
      controllers.push_back(std::make_shared<CameraControllerWindows>(platform, std::move(description)));
    }
  } catch (const std::exception& e) {
    cameraLogE("listController() camera plug-in enumeration failed", e.what());
  }
  try {
    auto listing = listUeyeControllers(*platform);
    for (auto& controller : co_await std::move(listing)) controllers.push_back(std::move(controller));
  } catch (const std::exception& e) {
    cameraLogE("listController() uEye enumeration failed", e.what());
  }
  cameraTrace("listController() finished: " + std::to_string(controllers.size()) + " camera(s)");
  co_return controllers;
}

QCoro::Task<> WindowsOculane::disposeCamera(std::int64_t cameraNumber) {
  auto platform = _platform.shared_from_this();
  if (co_await InitializedCameraUeye::disposeTexture(*platform, cameraNumber)) co_return;
  auto plugin = requirePlugin(*platform);
  co_await plugin->dispose(cameraNumber);
}

// ---------------------------------------------------------------------------------------------

CameraControllerWindows::CameraControllerWindows(std::shared_ptr<CameraPlatform> platform, OsCameraDescription description)
    : _platform(std::move(platform)),
      _id(description.name), _name(baseName(description.name)), _description(std::move(description)) {}

QCoro::Task<std::shared_ptr<InitializedCamera>> CameraControllerWindows::initialize() {
  auto self = shared_from_this();
  co_return co_await runSerialized<std::shared_ptr<InitializedCamera>>(_queue, [self] { return self->initializeImpl(); });
}

QCoro::Task<> CameraControllerWindows::stopPreview(std::shared_ptr<InitializedCamera> camera) {
  auto self = shared_from_this();
  co_await runSerialized<bool>(_queue, [camera] { return disposeReturningTrue(camera); });
}

QCoro::Task<std::shared_ptr<InitializedCamera>> CameraControllerWindows::initializeImpl() {
  auto self = shared_from_this();
  cameraTrace("initialize() entrance id=" + _id);
  if (wide) co_await CameraPropertiesWindows::setWide(*_platform, _id, wide);

  auto plugin = requirePlugin(*_platform);
  Clock& clock = _platform->clock();
  std::optional<std::int64_t> cameraId;
  Subscription subscription;
  std::exception_ptr failed;
  std::shared_ptr<InitializedCamera> initialized;
  try {
    auto creating = plugin->createCamera(_description, OsCameraMediaSettings{resolutionPreset, false});
    cameraId = co_await std::move(creating);
    // Subscribed before the plug-in initialises, so the event cannot be missed; later ones are ignored.
    Completer<OsCameraInitializedEvent> initializedEvent;
    subscription = plugin->cameraInitializedEvents(*cameraId).listen(
        [initializedEvent](const OsCameraInitializedEvent& event) mutable { initializedEvent.complete(event); });
    const bool initializedInTime = co_await withTimeout(clock, kWindowsInitializeTimeout, plugin->initializeCamera(*cameraId));
    if (!initializedInTime) throw CameraPlatformError("Camera initialization timed out after 15 s: " + _id);
    auto event = co_await withTimeout(clock, kWindowsInitializeTimeout, initializedEvent);
    if (!event) throw CameraPlatformError("Camera initialized event timed out after 15 s: " + _id);
    subscription.cancel();
    initialized = std::make_shared<InitializedCameraWindows>(_platform, _id, *cameraId, PreviewSize{event->previewWidth, event->previewHeight});
  } catch (...) {
    failed = std::current_exception();
  }
  if (failed) {
    if (cameraId) {
      try {
        co_await plugin->dispose(*cameraId);
      } catch (const std::exception& e) {
        cameraLogE("initialize() clean-up dispose failed id=" + _id, e.what());
      }
    }
    subscription.cancel();
    cameraLogE("initialize() failed id=" + _id, exceptionText(failed));
    std::rethrow_exception(failed);
  }
  cameraTrace("initialize() finished id=" + _id);
  co_return initialized;
}

// ---------------------------------------------------------------------------------------------

QCoro::Task<> InitializedCameraWindows::startRecording(std::string path) {
  auto self = shared_from_this();
  cameraTrace("startRecording() entrance id=" + _id);
  if (auto problem = checkDestination(path)) {
    throw CameraPlatformError("Failed to create file at " + path + ": " + *problem + "\n" + StackTrace::current().toString());
  }
  _recordingPath = path;
  auto plugin = requirePlugin(*_platform);
  co_await plugin->startVideoRecording(_textureId);
}

QCoro::Task<std::optional<std::string>> InitializedCameraWindows::stopRecording() {
  auto self = shared_from_this();
  if (!_recordingPath) co_return std::nullopt;
  auto plugin = requirePlugin(*_platform);
  const auto recorded = co_await plugin->stopVideoRecording(_textureId);
  const std::string destination = *_recordingPath;
  // A video can be large: the copy runs off the UI thread.
  auto copyError = co_await runInWorker("camera recording copy", [recorded, destination](const CancellationToken&) {
    std::error_code error;
    std::filesystem::copy_file(recorded, destination, error);
    return error ? std::optional<std::string>(error.message()) : std::nullopt;
  });
  if (copyError) {
    _recordingPath.reset();
    throw CameraPlatformError("Failed to copy recording " + recorded.string() + " to " + destination + ": " + *copyError);
  }
  if (std::filesystem::exists(destination)) {
    _recordingPath.reset();
    co_return destination;
  }
  throw CameraPlatformError("Failed to save recording to " + destination);
}

QCoro::Task<> InitializedCameraWindows::dispose() {
  auto self = shared_from_this();
  auto plugin = requirePlugin(*_platform);
  co_await plugin->dispose(_textureId);
}

}  // namespace quantorium::oculane
