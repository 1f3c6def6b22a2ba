/*
 * Carries out the macOS camera operations by handing them to the plug-in taken from the platform's
 * services. listController wraps device ids in controllers, initialize turns one into an open
 * camera, and recording and disposal then address the device by that same id.
 */
#include "camera/oculane/macos_oculane.h"

namespace quantorium::oculane {

namespace {

std::shared_ptr<MacOsCameraPlugin> requireMacOsPlugin(const CameraPlatform& platform) {
  auto plugin = platform.services().macOsCameraPlugin;
  if (!plugin) throw CameraPlatformError("The macOS camera plug-in is not available");
  return plugin;
}

}  // namespace

QCoro::Task<std::vector<std::shared_ptr<CameraController>>> MacOsOculane::listController() {
  auto plugin = requireMacOsPlugin(_platform);
  std::vector<std::shared_ptr<CameraController>> controllers;
  for (auto& device : co_await plugin->listDevices()) {
    controllers.push_back(std::make_shared<CameraControllerMacOs>(std::move(device), plugin));
  }
  co_return controllers;
}

QCoro::Task<> MacOsOculane::disposeCamera(std::int64_t) {
  throw UnsupportedOperation(
      "Disposing cameras is supported on macOS, but is not using a different ID than windows, which currently breaks");
  // Never reached, but it makes the function a coroutine, so the error travels in the task instead
  // of leaving the call directly.
  co_return;
}

QCoro::Task<std::shared_ptr<InitializedCamera>> CameraControllerMacOs::initialize() {
  // Keeps the controller alive across the await, since _id and _plugin are used afterwards.
  auto self = shared_from_this();
  auto device = co_await _plugin->initializeVideo(_id);
  // A device without a texture id counts as a failure too.
  if (!device || !device->textureId) throw CameraPlatformError("Failed to initialize camera with deviceId: " + _id);
  co_return std::make_shared<InitializedCameraMacOs>(_id, *device->textureId, device->size, _plugin);
}

QCoro::Task<> InitializedCameraMacOs::startRecording(std::string path) { co_await _plugin->startVideoRecording(_id, std::move(path)); }

QCoro::Task<std::optional<std::string>> InitializedCameraMacOs::stopRecording() {
  co_return co_await _plugin->stopVideoRecording(_id);
}

QCoro::Task<> InitializedCameraMacOs::dispose() { co_await _plugin->destroy(_id); }

}  // namespace quantorium::oculane
