#pragma once
// The camera as the rest of the application sees it: live measuring records with it, the camera
// state lists it, the devices page previews it. WrapperCameraController is the one implementation
// over a platform-layer controller; CameraDecorator passes every operation on to a wrapped camera.
//
// Cameras compare by id, decorators included, in both directions, so the camera state's lists
// compare by content.
//
// Thread contract: the UI event loop. Every operation may be called at any time: preview and
// startRecording start the camera when needed, dispose ends it, and it can be started again.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "camera/camera_settings_data.h"
#include "camera/measurement_video_timing.h"
#include "camera/oculane/camera_platform.h"
#include "camera/oculane/camera_properties_windows.h"
#include "camera/oculane/shared_outcome.h"
#include "foundation/clock.h"
#include "foundation/result.h"
#include "foundation/stream.h"

class QObject;

namespace quantorium {

using PreviewSize = oculane::PreviewSize;

// The frame rate and media type of a running preview.
struct CameraStreamStatus {
  double fps = 0;                // 0 when it cannot be computed
  std::int64_t fpsNumerator = 0;
  std::string subtype;
  bool operator==(const CameraStreamStatus&) const = default;
};

// A new key after every dispose, so a tile always builds a fresh preview element.
struct CameraPreviewKey {
  std::uintptr_t identity = 0;
  int generation = 0;
  bool operator==(const CameraPreviewKey&) const = default;
};

using CameraInitialization = oculane::SharedOutcome<std::shared_ptr<oculane::InitializedCamera>>;

// What a tile shows: the running preview, or the shared initialisation it follows (progress while
// it runs, "Error: " and the error when it failed, the preview when it succeeded).
struct CameraPreview {
  CameraPreviewKey key;
  std::shared_ptr<oculane::InitializedCamera> camera;
  std::shared_ptr<CameraInitialization> initialization;

  std::optional<std::string> errorText() const;
};

using CameraPropertyChange = std::function<void(const std::string& property, std::int64_t value, std::int64_t flags)>;

class Camera {
 public:
  virtual ~Camera() = default;

  virtual const std::string& name() const = 0;
  // As the platform layer gives it: a Windows camera's full plug-in name, "vistrel:" + serial for
  // uEye, the device id on macOS. The device order and the settings key on it.
  virtual const std::string& id() const = 0;
  // Told every texture id this camera starts.
  virtual void setOnTextureId(std::function<void(std::int64_t)> callback) = 0;

  virtual bool isInitialized() const = 0;
  virtual std::optional<PreviewSize> previewSize() const = 0;
  virtual CameraPreview preview() = 0;
  // The failure is the error's text.
  virtual QCoro::Task<Result<std::string>> startRecording(std::string path) = 0;
  // The video's path.
  virtual QCoro::Task<Result<std::string, std::string>> stopRecording() = 0;
  virtual QCoro::Task<Result<std::string>> dispose() = 0;
  // Nothing without a preview or when no frame was recorded; a Failure when the statistics cannot
  // be asked for or read.
  virtual QCoro::Task<Result<std::string, std::optional<RecordedVideoTimeline>>> recordingTimeline() = 0;
  virtual QCoro::Task<Result<std::string>> applySavedPropertiesFrom(std::optional<CameraSettingsData> settings) = 0;
  virtual QCoro::Task<> showPropertiesDialog(QObject* context, CameraPropertyChange onCameraControl,
                                             CameraPropertyChange onVideoProcAmp) = 0;
  virtual QCoro::Task<std::optional<CameraStreamStatus>> getCurrentStreamStatus() = 0;
};

inline bool operator==(const Camera& a, const Camera& b) { return a.id() == b.id(); }

struct CameraHash {
  std::size_t operator()(const Camera& camera) const { return std::hash<std::string>()(camera.id()); }
};

class CameraDecorator : public Camera {
 public:
  explicit CameraDecorator(std::shared_ptr<Camera> camera) : _camera(std::move(camera)) {}

  const std::shared_ptr<Camera>& camera() const { return _camera; }

  const std::string& name() const override { return _camera->name(); }
  const std::string& id() const override { return _camera->id(); }
  void setOnTextureId(std::function<void(std::int64_t)> callback) override { _camera->setOnTextureId(std::move(callback)); }
  bool isInitialized() const override { return _camera->isInitialized(); }
  std::optional<PreviewSize> previewSize() const override { return _camera->previewSize(); }
  CameraPreview preview() override { return _camera->preview(); }
  QCoro::Task<Result<std::string>> startRecording(std::string path) override { return _camera->startRecording(std::move(path)); }
  QCoro::Task<Result<std::string, std::string>> stopRecording() override { return _camera->stopRecording(); }
  QCoro::Task<Result<std::string>> dispose() override { return _camera->dispose(); }
  QCoro::Task<Result<std::string, std::optional<RecordedVideoTimeline>>> recordingTimeline() override {
    return _camera->recordingTimeline();
  }
  QCoro::Task<Result<std::string>> applySavedPropertiesFrom(std::optional<CameraSettingsData> settings) override {
    return _camera->applySavedPropertiesFrom(std::move(settings));
  }
  QCoro::Task<> showPropertiesDialog(QObject* context, CameraPropertyChange onCameraControl,
                                     CameraPropertyChange onVideoProcAmp) override {
    return _camera->showPropertiesDialog(context, std::move(onCameraControl), std::move(onVideoProcAmp));
  }
  QCoro::Task<std::optional<CameraStreamStatus>> getCurrentStreamStatus() override { return _camera->getCurrentStreamStatus(); }

 private:
  std::shared_ptr<Camera> _camera;
};

// The camera-properties dialog.
using CameraPropertiesDialogLauncher = std::function<QCoro::Task<>(oculane::CameraPlatform& platform, QObject* context,
                                                                   std::string cameraId,
                                                                   CameraPropertyChange onCameraControl,
                                                                   CameraPropertyChange onVideoProcAmp)>;

// The stored properties of one camera in the form the properties code applies them.
struct CameraPropertiesSnapshot {
  std::optional<std::map<std::string, oculane::CameraPropertyValue>> cameraControls;
  std::optional<std::map<std::string, oculane::CameraPropertyValue>> videoProcAmps;
  bool operator==(const CameraPropertiesSnapshot&) const = default;
};

// How saved uEye properties reach a camera.
using SavedPropertiesApplier = std::function<QCoro::Task<>(oculane::CameraPlatform& platform, std::string cameraId,
                                                           CameraPropertiesSnapshot snapshot)>;

// What the UI and the uEye properties code give a program's cameras, installed by the root's
// mediators: each camera reads them when it needs them.
struct CameraHooks {
  // Without one a camera's properties dialog ends at once.
  CameraPropertiesDialogLauncher propertiesDialog;
  // Without one nothing saved is sent to a uEye camera.
  SavedPropertiesApplier ueyeSavedProperties;
};

class CameraPreviewDiagnostics;

class WrapperCameraController : public Camera, public std::enable_shared_from_this<WrapperCameraController> {
 public:
  // Without hooks the camera has neither a properties dialog nor a uEye applier.
  WrapperCameraController(std::shared_ptr<oculane::CameraController> controller,
                          std::shared_ptr<oculane::CameraPlatform> platform, Clock& clock = Clock::system(),
                          std::shared_ptr<const CameraHooks> hooks = nullptr);
  ~WrapperCameraController() override;

  const std::shared_ptr<oculane::CameraController>& controller() const { return _controller; }
  bool isRecording() const { return _isRecording; }
  // The size the tile shows; nothing without a preview.
  Stream<std::optional<PreviewSize>> previewSizeStream() const { return _previewSize.stream(); }
  std::optional<PreviewSize> shownPreviewSize() const { return _previewSize.value().value_or(std::nullopt); }
  int generation() const { return _generation; }

  const std::string& name() const override { return _name; }
  const std::string& id() const override { return _id; }
  void setOnTextureId(std::function<void(std::int64_t)> callback) override { _onTextureId = std::move(callback); }
  bool isInitialized() const override { return _camera != nullptr; }
  std::optional<PreviewSize> previewSize() const override;
  CameraPreview preview() override;
  QCoro::Task<Result<std::string>> startRecording(std::string path) override;
  QCoro::Task<Result<std::string, std::string>> stopRecording() override;
  QCoro::Task<Result<std::string>> dispose() override;
  // At most 10 tries, 20 ms apart, until the statistics show a recorded frame.
  QCoro::Task<Result<std::string, std::optional<RecordedVideoTimeline>>> recordingTimeline() override;
  QCoro::Task<Result<std::string>> applySavedPropertiesFrom(std::optional<CameraSettingsData> settings) override;
  QCoro::Task<> showPropertiesDialog(QObject* context, CameraPropertyChange onCameraControl,
                                     CameraPropertyChange onVideoProcAmp) override;
  QCoro::Task<std::optional<CameraStreamStatus>> getCurrentStreamStatus() override;

 private:
  bool isUeye() const;
  std::shared_ptr<CameraInitialization> initializeOnce();
  QCoro::Task<std::shared_ptr<oculane::InitializedCamera>> initialize();
  QCoro::Task<> disposeImpl();
  QCoro::Task<> refreshUeyeSize();
  void setShownSize(std::optional<PreviewSize> size);

  std::shared_ptr<oculane::CameraController> _controller;
  std::shared_ptr<oculane::CameraPlatform> _platform;
  std::shared_ptr<const CameraHooks> _hooks;
  std::string _id;
  std::string _name;
  Clock& _clock;
  std::function<void(std::int64_t)> _onTextureId;
  std::shared_ptr<oculane::InitializedCamera> _camera;
  std::shared_ptr<CameraInitialization> _initializeFuture;
  std::shared_ptr<oculane::SharedOutcome<void>> _disposeFuture;
  bool _isRecording = false;
  int _generation = 0;
  ValueStreamController<std::optional<PreviewSize>> _previewSize;
  std::shared_ptr<CameraPreviewDiagnostics> _diagnostics;
};

// "0x" and the code in lower-case hex, or the name of a known Media Foundation subtype.
std::string subtypeName(std::int64_t subtypeCode);

}  // namespace quantorium
