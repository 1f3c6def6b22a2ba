#pragma once
// The devices page's section of USB force devices: the devices of the last USB search, each with
// its measurement count once counted, to be chosen for download, erase and IMU repair. Hidden
// while no USB device is listed.
//
// Thread contract: the UI event loop.

#include <QWidget>

#include "foundation/stream.h"

namespace quantorium {

class DeviceConnectionBloc;
class UsbDownloadCubit;

class UsbDevicesList final : public QWidget {
 public:
  UsbDevicesList(DeviceConnectionBloc& devices, UsbDownloadCubit& downloads, QWidget* parent = nullptr);

 private:
  void rebuild();

  DeviceConnectionBloc& _devices;
  UsbDownloadCubit& _downloads;
  QWidget* _rows = nullptr;
  Subscription _deviceStates;
  Subscription _downloadStates;
};

}  // namespace quantorium
