#pragma once
// The cameras section of the devices page: a titled two-column grid of camera tiles in the user's
// order (drag a tile onto another to move it there), each opening the camera's properties dialog;
// the mediator that keeps the camera list and the stored camera settings in step; the launcher
// that lets a camera open its properties dialog; and the wrapper that shows the camera group of
// the app bar only where cameras can be used.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "camera/camera_devices_cubit.h"
#include "foundation/clock.h"
#include "foundation/stream.h"

class QGridLayout;
class QLabel;

namespace quantorium {

class CameraRepository;
class CameraSettingsCubit;
class CameraTile;
class DevicesOrderCubit;

// The drag payload of a camera tile: its camera id.
inline constexpr const char* kCameraIdMimeType = "application/x-quantorium-camera-id";

// Makes Camera::showPropertiesDialog of the cameras' repository open the dialogs of this room. A
// context that is a CameraPropertiesContext brings the capture settings shown at the top of the
// dialog. The clock drives the uEye dialog's refresh and outlives the launcher.
void installCameraPropertiesDialogLauncher(CameraRepository& cameras, Clock& clock = Clock::system());

class CameraPropertiesContext : public QObject {
 public:
  CameraPropertiesContext(QWidget* anchor, QWidget* captureSettings) : _anchor(anchor), _captureSettings(captureSettings) {}
  QWidget* anchor() const { return _anchor; }
  // Handed to the dialog, which owns it from then on.
  QWidget* takeCaptureSettings() { return std::exchange(_captureSettings, nullptr); }
  ~CameraPropertiesContext() override { delete _captureSettings; }

 private:
  QPointer<QWidget> _anchor;
  QWidget* _captureSettings;
};

// One grid cell: the tile, a drag source carrying the camera id and a drop target for the others.
class CameraTileCell : public QWidget {
 public:
  CameraTileCell(std::string cameraId, CameraTile* tile, DevicesOrderCubit& order, QWidget* parent = nullptr);
  CameraTile* tile() const { return _tile; }
  bool isDropHighlighted() const { return _highlighted; }

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  std::string _cameraId;
  CameraTile* _tile;
  DevicesOrderCubit& _order;
  QPoint _pressedAt;
  bool _highlighted = false;
};

class CameraDevicesColumn : public QWidget {
 public:
  static constexpr int kCellHeight = 440;

  // The holders outlive the column.
  CameraDevicesColumn(std::shared_ptr<CameraDevicesCubit> devices, CameraSettingsCubit& settings, DevicesOrderCubit& order,
                      QWidget* parent = nullptr);

  // Whether the devices tab is the shown main tab; previews run only then.
  void setPageActive(bool active);
  // In grid order.
  std::vector<CameraTileCell*> cells() const;
  CameraTile* tileOf(const std::string& cameraId) const;
  // Applies the stored properties to the camera, then shows its properties dialog with its capture
  // settings; every change made there is stored.
  QCoro::Task<> editProperties(std::shared_ptr<CameraInfo> camera);

 private:
  void rebuild();

  std::shared_ptr<CameraDevicesCubit> _devices;
  CameraSettingsCubit& _settings;
  DevicesOrderCubit& _order;
  bool _pageActive = true;
  QLabel* _title = nullptr;
  QGridLayout* _grid = nullptr;
  std::vector<CameraTileCell*> _cells;
  Subscription _cameraStates;
  Subscription _orderStates;
};

// Keeps CameraDevicesCubit and CameraSettingsCubit in step: the stored active cameras, presets and
// wide modes reach the camera list, and the list's selection is stored. The exchange settles since
// neither holder publishes an unchanged state.
class CameraDevicesMediator {
 public:
  CameraDevicesMediator(std::shared_ptr<CameraDevicesCubit> devices, CameraSettingsCubit& settings,
                        std::shared_ptr<CameraRepository> repository);
  ~CameraDevicesMediator();
  CameraDevicesMediator(const CameraDevicesMediator&) = delete;
  CameraDevicesMediator& operator=(const CameraDevicesMediator&) = delete;

  // Once: the repository reads stored settings, the camera list starts (not waited for).
  void start();
  bool isStarted() const { return _started; }

 private:
  std::shared_ptr<CameraDevicesCubit> _devices;
  CameraSettingsCubit& _settings;
  std::shared_ptr<CameraRepository> _repository;
  bool _started = false;
  Subscription _settingsStates;
  Subscription _cameraStates;
};

// Shows the camera group of the app bar where cameras can be used: on Windows and macOS, and on
// this desktop build, which takes the Windows camera layer, as soon as the camera list has cameras.
class HideCameraFeature : public QWidget {
 public:
  HideCameraFeature(QWidget* child, std::shared_ptr<CameraDevicesCubit> devices, QWidget* parent = nullptr);
  QWidget* child() const { return _child; }

 private:
  void render();
  QWidget* _child;
  std::shared_ptr<CameraDevicesCubit> _devices;
  Subscription _states;
};

}  // namespace quantorium
