#pragma once
// One cell of the camera grid: the camera's name, its live preview (or "Inactive"), for cameras of
// the operating-system back end the resolution choice with the stream status, and the buttons to
// activate, edit and deactivate it. Frames reach the preview through CameraFrames, into which the
// camera back end publishes each texture's latest picture.

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/camera.h"
#include "camera/camera_devices_cubit.h"
#include "foundation/stream.h"

class QComboBox;
class QLabel;
class QPushButton;
class QStackedLayout;

namespace quantorium {

namespace oculane {
class CameraControllerWindows;
}

class AppLocalizations;
class CameraSettingsCubit;

// The latest picture of every preview texture. The main window holds the frames its camera
// plug-in publishes and offers them below itself.
class CameraFrames {
 public:
  // Offers `frames` to the previews below `at`.
  static void provide(QObject* at, CameraFrames* frames);
  // The frames offered above `place`; null outside a window that offers them.
  static CameraFrames* of(const QObject* place);

  void publish(std::int64_t textureId, QImage frame);
  void forget(std::int64_t textureId);
  // A null image when none was published.
  QImage latest(std::int64_t textureId) const;
  // The texture ids as their pictures change.
  Stream<std::int64_t> updates() const { return _updates.stream(); }

 private:
  std::map<std::int64_t, QImage> _frames;
  StreamController<std::int64_t> _updates;
};

// "1920×1080 • 30 fps • NV12"; the unavailable rate without a status or without a rate.
QString cameraStreamStatusText(const AppLocalizations& texts, PreviewSize size, const std::optional<CameraStreamStatus>& status);

// Draws a running preview's texture at the camera's pixel size (a uEye camera's current image
// size), scaled to fit, centred and clipped.
class InitializedPreview : public QWidget {
 public:
  explicit InitializedPreview(std::shared_ptr<oculane::InitializedCamera> camera, QWidget* parent = nullptr);
  // A different camera replaces the shown one; a replaced uEye camera is disposed.
  void setCamera(std::shared_ptr<oculane::InitializedCamera> camera);
  PreviewSize pixelSize() const;
  // The rectangle the picture takes in the widget.
  QRect pictureRect() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void follow();
  // Repaints as the camera's frames arrive, once the preview sits below the window that offers them.
  void listenToFrames();

  std::shared_ptr<oculane::InitializedCamera> _camera;
  std::optional<PreviewSize> _ueyeSize;
  Subscription _frames;
  bool _listening = false;
  Subscription _size;
};

struct CameraTileInputs {
  std::shared_ptr<CameraInfo> cameraInfo;
  bool isLoading = false;
  bool isPageActive = true;
  std::optional<std::vector<ResolutionPreset>> supportedPresets;
  std::function<void()> onActivate;
  std::function<void()> onDeactivate;
  std::function<void()> onEditProperties;
};

class CameraTile : public QWidget {
 public:
  static constexpr int kHeight = 500;

  // The cubits outlive the tile.
  CameraTile(CameraTileInputs inputs, std::shared_ptr<CameraDevicesCubit> devices, CameraSettingsCubit& settings,
             QWidget* parent = nullptr);

  void setInputs(CameraTileInputs inputs);
  const CameraTileInputs& inputs() const { return _inputs; }

  QLabel* nameLabel() const { return _name; }
  QLabel* inactiveLabel() const { return _inactive; }
  InitializedPreview* preview() const { return _preview; }
  QComboBox* resolutionBox() const { return _resolution; }
  QLabel* streamStatus() const { return _status; }
  QLabel* restartHint() const { return _hint; }
  QPushButton* activateButton() const { return _activate; }
  QPushButton* editButton() const { return _edit; }
  QPushButton* deactivateButton() const { return _deactivate; }

 private:
  void render();
  void renderStreamStatus();
  void onResolutionChosen(int index);
  std::shared_ptr<WrapperCameraController> wrapper() const;
  std::shared_ptr<oculane::CameraControllerWindows> windowsController() const;

  CameraTileInputs _inputs;
  std::shared_ptr<CameraDevicesCubit> _devices;
  CameraSettingsCubit& _settings;
  // The stream status asked for this camera and loading state; its first answer stays.
  bool _statusAsked = false;
  std::optional<CameraStreamStatus> _streamStatus;
  int _statusGeneration = 0;
  Subscription _sizeSubscription;

  QLabel* _name = nullptr;
  QStackedLayout* _previewStack = nullptr;
  QLabel* _inactive = nullptr;
  QLabel* _previewMessage = nullptr;
  InitializedPreview* _preview = nullptr;
  QWidget* _resolutionRow = nullptr;
  QLabel* _resolutionLabel = nullptr;
  QComboBox* _resolution = nullptr;
  QLabel* _status = nullptr;
  QLabel* _hint = nullptr;
  QPushButton* _activate = nullptr;
  QPushButton* _edit = nullptr;
  QPushButton* _deactivate = nullptr;
  bool _rendering = false;
};

}  // namespace quantorium
