/*
 * Models a macOS camera in three stages: the platform entry lists controllers, a controller opens
 * its device, and the opened camera records until it is disposed. Controllers and open cameras
 * share ownership of one plug-in, so it outlives whoever listed them.
 */
#pragma once
// The macOS branch of the platform layer: the macOS camera plug-in's devices, no serial queue.

#include <QCoro/QCoroTask>

#include <memory>
#include <string>

#include "camera/oculane/camera_platform.h"
#include "camera/oculane/os_camera_plugin.h"

namespace quantorium::oculane {

class MacOsOculane : public Camera {
 public:
  explicit MacOsOculane(const CameraPlatform& platform) : _platform(platform) {}
  QCoro::Task<std::vector<std::shared_ptr<CameraController>>> listController() override;
  // Always fails: the macOS plug-in does not number its cameras apart from the Windows ones.
  QCoro::Task<> disposeCamera(std::int64_t cameraNumber) override;

 private:
  // Held by reference, so the platform must outlive this object.
  const CameraPlatform& _platform;
};

// Must be owned by a shared_ptr, because initialize calls shared_from_this, which throws
// otherwise.
class CameraControllerMacOs : public CameraController, public std::enable_shared_from_this<CameraControllerMacOs> {
 public:
  // _id copies deviceId before _name moves it away. Members are initialised in declaration order,
  // so _id must stay declared before _name.
  CameraControllerMacOs(std::string deviceId, std::shared_ptr<MacOsCameraPlugin> plugin)
      : _id(deviceId), _name(std::move(deviceId)), _plugin(std::move(plugin)) {}
  const std::string& id() const override { return _id; }
  const std::string& name() const override { return _name; }
  QCoro::Task<std::shared_ptr<InitializedCamera>> initialize() override;

 private:
  std::string _id;
  std::string _name;
  std::shared_ptr<MacOsCameraPlugin> _plugin;
};

class InitializedCameraMacOs : public InitializedCamera {
 public:
  InitializedCameraMacOs(std::string id, std::int64_t textureId, PreviewSize size, std::shared_ptr<MacOsCameraPlugin> plugin)
      : _id(std::move(id)), _textureId(textureId), _size(size), _plugin(std::move(plugin)) {}
  const std::string& id() const override { return _id; }
  std::int64_t textureId() const override { return _textureId; }
  PreviewSize size() const override { return _size; }
  QCoro::Task<> startRecording(std::string path) override;
  QCoro::Task<std::optional<std::string>> stopRecording() override;
  QCoro::Task<> dispose() override;

 private:
  std::string _id;
  std::int64_t _textureId;
  // Set once at opening and not updated later.
  PreviewSize _size;
  std::shared_ptr<MacOsCameraPlugin> _plugin;
};

}  // namespace quantorium::oculane
