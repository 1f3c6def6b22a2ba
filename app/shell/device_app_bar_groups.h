#pragma once
// The app bar groups of the hardware families, shown by the devices page: the Wi-Fi pressure
// devices (scan, forget the stale devices, adjust, calibrate, download all), the USB force devices
// (scan, download, erase, repair the IMU) and the cameras (refresh). Each group follows its state
// holders and leads the user through the dialogs of its actions; the pages they open go onto the
// tab's navigator.
//
// Thread contract: the UI thread. A group must not outlive the holders it is given.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <list>
#include <memory>
#include <vector>

#include "foundation/stream.h"
#include "hub/usb_connection_hub.h"
#include "shell_interface/shell_pages.h"
#include "shell_interface/zelvo_app_bar.h"

namespace quantorium {

class BottomBarCubit;
class ShellDialog;
class CameraDevicesCubit;
class DeviceConnectionBloc;
class DeviceConnectionState;
class TesmarConnectionHub;
class UsbDownloadCubit;
struct UsbDownloadState;

// Coroutines a widget started; each keeps running while the widget lives (its body checks a guard
// before touching the widget after a wait).
class WidgetTasks {
 public:
  void add(QCoro::Task<> task);

 private:
  std::list<QCoro::Task<>> _tasks;
};

// The names of the devices, joined by ", ".
QString deviceNames(const ConnectedDeviceList& devices);
// Pushes the adjustment flow for the devices onto the navigator above `from`, hiding the bottom bar.
void openAdjustmentFlow(QWidget* from, BottomBarCubit* bottomBar, const ConnectedDeviceList& devices,
                        std::optional<AutoCalibrationFlowBootstrap> bootstrap = std::nullopt);

class HulvaAppBarGroup final : public QWidget {
 public:
  HulvaAppBarGroup(DeviceConnectionBloc& devices, TesmarConnectionHub& hub, BottomBarCubit* bottomBar,
                   QWidget* parent = nullptr);
  BusyAppBarItem* scanItem() const { return _scan; }
  ZelvoAppBarItem* forgetAllItem() const { return _forgetAll; }
  ZelvoAppBarItem* adjustItem() const { return _adjust; }
  ZelvoAppBarItem* calibrateItem() const { return _calibrate; }
  ZelvoAppBarItem* downloadAllItem() const { return _downloadAll; }
  ZelvoAppBarGroup* group() const { return _group; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void follow(const DeviceConnectionState& state);
  // Calibrate follows the devices' configurations: listens once the group is in the tree.
  void followInformation();
  QCoro::Task<> downloadAll(ConnectedDeviceList devices);

  DeviceConnectionBloc& _devices;
  TesmarConnectionHub& _hub;
  BottomBarCubit* _bottomBar;
  ZelvoAppBarGroup* _group;
  BusyAppBarItem* _scan;
  ZelvoAppBarItem* _forgetAll;
  ZelvoAppBarItem* _adjust;
  ZelvoAppBarItem* _calibrate;
  ZelvoAppBarItem* _downloadAll;
  std::vector<std::string> _staleIds;
  ConnectedDeviceList _connected;
  std::vector<DeviceCalibrationInfo> _calibration;
  Subscription _deviceStates;
  Subscription _staleDevices;
  Subscription _informationChanges;
  WidgetTasks _tasks;
};

class TrevanisAppBarGroup final : public QWidget {
 public:
  TrevanisAppBarGroup(DeviceConnectionBloc& devices, UsbDownloadCubit& downloads, QWidget* parent = nullptr);
  BusyAppBarItem* scanItem() const { return _scan; }
  ZelvoAppBarItem* downloadItem() const { return _download; }
  ZelvoAppBarItem* eraseItem() const { return _erase; }
  ZelvoAppBarItem* repairItem() const { return _repair; }

 private:
  void refresh();
  std::vector<UsbDeviceInfo> selectedDevices() const;
  QCoro::Task<> download();
  QCoro::Task<> eraseMemory();
  QCoro::Task<> eraseStep(QPointer<ShellDialog> dialog, std::vector<UsbDeviceInfo> devices, QString list);
  QCoro::Task<> uploadFirmware();

  DeviceConnectionBloc& _devices;
  UsbDownloadCubit& _downloads;
  BusyAppBarItem* _scan;
  ZelvoAppBarItem* _download;
  ZelvoAppBarItem* _erase;
  ZelvoAppBarItem* _repair;
  bool _searching = false;
  Subscription _deviceStates;
  Subscription _downloadStates;
  WidgetTasks _tasks;
};

class CameraAppBarGroup final : public QWidget {
 public:
  explicit CameraAppBarGroup(CameraDevicesCubit& cameras, QWidget* parent = nullptr);
  BusyAppBarItem* refreshItem() const { return _refresh; }

 private:
  BusyAppBarItem* _refresh;
  Subscription _states;
  WidgetTasks _tasks;
};

// The adjust button of a connected device's card: "Adjust sensor" for one device, "Adjust sensors"
// for two, nothing for more.
class AdjustSensorButton final : public QWidget {
 public:
  AdjustSensorButton(ConnectedDeviceList devices, BottomBarCubit* bottomBar, QWidget* parent = nullptr);
  // Null when the button is not shown.
  QPushButton* button() const { return _button; }

 private:
  QPushButton* _button = nullptr;
};

// The devices page's app bar, from the root object tree above `place`: the toggle, the Wi-Fi
// pressure devices, the USB force devices and the cameras.
ZelvoAppBar* standardDevicesAppBar(QWidget* place);

}  // namespace quantorium
