#pragma once
// The Windows branch of the platform layer (this desktop build takes it too): the cameras of the
// UI toolkit's camera plug-in first, then the uEye cameras.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "camera/oculane/camera_platform.h"
#include "camera/oculane/os_camera_plugin.h"
#include "foundation/async_queue.h"

namespace quantorium::oculane {

// The plug-in initialisation and its initialised event each get this long.
inline constexpr std::chrono::seconds kWindowsInitializeTimeout{15};

class WindowsOculane : public Camera {
 public:
  explicit WindowsOculane(CameraPlatform& platform) : _platform(platform) {}
  // Never fails: a failing enumeration only reaches the trace.
  QCoro::Task<std::vector<std::shared_ptr<CameraController>>> listController() override;
  // An open uEye session with that texture is closed; otherwise the camera plug-in releases it.
  QCoro::Task<> disposeCamera(std::int64_t cameraNumber) override;

 private:
  CameraPlatform& _platform;
};

class CameraControllerWindows : public CameraController, public std::enable_shared_from_this<CameraControllerWindows> {
 public:
  CameraControllerWindows(std::shared_ptr<CameraPlatform> platform, OsCameraDescription description);

  const std::string& id() const override { return _id; }
  const std::string& name() const override { return _name; }
  const OsCameraDescription& description() const { return _description; }

  // Every call creates a new plug-in camera; calls run one after the other with stopPreview.
  QCoro::Task<std::shared_ptr<InitializedCamera>> initialize() override;
  QCoro::Task<> stopPreview(std::shared_ptr<InitializedCamera> camera) override;

  // Set by the camera state before a preview starts.
  ResolutionPreset resolutionPreset = ResolutionPreset::high;
  // The wide-format preference; none means no preference.
  std::optional<bool> wide;

 private:
  QCoro::Task<std::shared_ptr<InitializedCamera>> initializeImpl();

  std::shared_ptr<CameraPlatform> _platform;
  std::string _id;
  std::string _name;
  OsCameraDescription _description;
  AsyncQueue _queue;
};

class InitializedCameraWindows : public InitializedCamera, public std::enable_shared_from_this<InitializedCameraWindows> {
 public:
  InitializedCameraWindows(std::shared_ptr<CameraPlatform> platform, std::string id, std::int64_t textureId,
                           PreviewSize size)
      : _platform(std::move(platform)), _id(std::move(id)), _textureId(textureId), _size(size) {}

  const std::string& id() const override { return _id; }
  std::int64_t textureId() const override { return _textureId; }
  PreviewSize size() const override { return _size; }
  const std::optional<std::string>& recordingPath() const { return _recordingPath; }

  // Refuses a destination that already exists, and one where no file can be created.
  QCoro::Task<> startRecording(std::string path) override;
  // Copies the plug-in's file to the destination given at start.
  QCoro::Task<std::optional<std::string>> stopRecording() override;
  QCoro::Task<> dispose() override;

 private:
  std::shared_ptr<CameraPlatform> _platform;
  std::string _id;
  std::int64_t _textureId;
  PreviewSize _size;
  std::optional<std::string> _recordingPath;
};

}  // namespace quantorium::oculane
