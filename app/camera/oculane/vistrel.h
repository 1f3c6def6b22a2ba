#pragma once
// The application side of the uEye camera plug-in, over the method channel "vistrel". A uEye
// camera id is "vistrel:" followed by the camera's serial number; that prefix is how every other
// part tells a uEye camera from an operating-system one.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "camera/oculane/camera_platform.h"
#include "foundation/async_queue.h"
#include "foundation/stream.h"

namespace quantorium::oculane {

class Vistrel {
 public:
  static constexpr const char* kChannel = "vistrel";
  static constexpr std::string_view kIdPrefix = "vistrel:";

  // The reply map of a per-camera method; arguments go after "id". A reply of nothing is an error;
  // channel errors are raised unchanged (ChannelCallError).
  static QCoro::Task<EncodableMap> call(CameraPlatform& platform, std::string method, std::string id,
                                        EncodableMap arguments = {});
  // Empty when the plug-in is not registered.
  static QCoro::Task<std::vector<EncodableMap>> devices(CameraPlatform& platform);
  static bool isDevice(std::string_view id) { return id.starts_with(kIdPrefix); }
  // Nothing when no open camera has the texture, or the plug-in is not registered.
  static QCoro::Task<std::optional<EncodableMap>> recordingStatistics(CameraPlatform& platform, std::int64_t textureId);
  // True only when the plug-in released a camera with that texture.
  static QCoro::Task<bool> disposeTexture(CameraPlatform& platform, std::int64_t textureId);
};

class InitializedCameraUeye;

class CameraControllerUeye : public CameraController, public std::enable_shared_from_this<CameraControllerUeye> {
 public:
  CameraControllerUeye(std::shared_ptr<CameraPlatform> platform, std::string id, std::string name)
      : _platform(std::move(platform)), _id(std::move(id)), _name(std::move(name)) {}

  const std::string& id() const override { return _id; }
  const std::string& name() const override { return _name; }
  // The open camera when it is still open; otherwise beforeOpen, then "open". In the serial queue.
  QCoro::Task<std::shared_ptr<InitializedCamera>> initialize() override;
  QCoro::Task<> stopPreview(std::shared_ptr<InitializedCamera> camera) override;

  // Run before every open (the repository applies the saved properties here); when it fails the
  // camera is closed again and the open fails with its error.
  std::function<QCoro::Task<>()> beforeOpen;

 private:
  QCoro::Task<std::shared_ptr<InitializedCamera>> open();

  std::shared_ptr<CameraPlatform> _platform;
  std::string _id;
  std::string _name;
  AsyncQueue _queue;
  std::shared_ptr<InitializedCameraUeye> _current;
};

// Every entry must carry a String "id" and "name", else the whole listing fails.
QCoro::Task<std::vector<std::shared_ptr<CameraController>>> listUeyeControllers(CameraPlatform& platform);

class InitializedCameraUeye : public InitializedCamera, public std::enable_shared_from_this<InitializedCameraUeye> {
 public:
  // Registers the camera in its platform under its texture id, replacing an earlier entry with that id.
  static std::shared_ptr<InitializedCameraUeye> create(std::shared_ptr<CameraPlatform> platform, std::string id,
                                                       std::int64_t textureId, PreviewSize size);

  static bool ownsTexture(CameraPlatform& platform, std::int64_t textureId);
  // Closes the registered camera with that texture, or asks the plug-in, which may still hold one
  // from an earlier run of the application.
  static QCoro::Task<bool> disposeTexture(CameraPlatform& platform, std::int64_t textureId);
  // Sets the image size of every open camera with this id whose size differs.
  static void updateImageSize(CameraPlatform& platform, const std::string& id, PreviewSize size);

  const std::string& id() const override { return _id; }
  std::int64_t textureId() const override { return _textureId; }
  PreviewSize size() const override { return _size; }
  bool isClosed() const { return _closed; }
  // The current pixel size, starting at size(); preview elements listen to it.
  Stream<PreviewSize> imageSizeStream() const { return _imageSize.stream(); }
  PreviewSize imageSize() const { return _imageSize.value().value_or(_size); }

  QCoro::Task<EncodableMap> getStatistics();
  // Raises "uEye camera is closed" after a dispose, without calling the plug-in.
  QCoro::Task<> startRecording(std::string path) override;
  QCoro::Task<std::optional<std::string>> stopRecording() override;
  // "close" is sent at most once; every later call awaits the first one's outcome.
  QCoro::Task<> dispose() override;

  InitializedCameraUeye(std::shared_ptr<CameraPlatform> platform, std::string id, std::int64_t textureId,
                        PreviewSize size);

 private:
  QCoro::Task<> closeOnce();

  std::shared_ptr<CameraPlatform> _platform;
  std::string _id;
  std::int64_t _textureId;
  PreviewSize _size;
  ValueStreamController<PreviewSize> _imageSize;
  bool _closed = false;
  struct DisposeState;
  std::shared_ptr<DisposeState> _dispose;
};

}  // namespace quantorium::oculane
