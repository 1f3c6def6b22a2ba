#pragma once
// What the shell needs of the USB force devices' downloads: the selection in the USB device list,
// the busy and done flags, and the four operations the app bar starts. The USB room implements it;
// until then NoUsbDownloadCubit serves, which never has a device to work on.
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>

#include <string>
#include <vector>

#include "foundation/result.h"
#include "foundation/state_holder.h"
#include "hub/usb_connection_hub.h"

namespace quantorium {

struct UsbDownloadState {
  // Positions in DeviceConnectionState::usbDevices.
  std::vector<int> selectedDevices;
  bool isDownloading = false;
  bool isDone = false;
  bool isUploadingFirmware = false;
  bool isFirmwareUploadDone = false;
  // The last download ended with a failure.
  bool hasError = false;
  // The groups of the last download that did not become files.
  std::vector<DeviceToLoadFileFailure> downloadFailures;
  bool operator==(const UsbDownloadState&) const = default;
  bool isBusy() const { return isDownloading || isDone || isUploadingFirmware || isFirmwareUploadDone; }
};

class UsbDownloadCubit : public Cubit<UsbDownloadState> {
 public:
  UsbDownloadCubit() : Cubit(UsbDownloadState{}) {}

  // A new selection clears the done flags.
  void selectDevices(std::vector<int> positions);
  // Clears the done flags.
  virtual void resetDone();

  virtual QCoro::Task<> download(std::vector<UsbDeviceInfo> devices) = 0;
  virtual QCoro::Task<Result<std::string>> eraseMemory(std::vector<UsbDeviceInfo> devices) = 0;
  // Refused while another upload runs.
  virtual QCoro::Task<Result<std::string>> uploadFirmware(UsbDeviceInfo device) = 0;
  // Clears what the device manager page shows before a new action.
  virtual void resetDeviceManager() = 0;

 protected:
  void publish(UsbDownloadState next) { emit(std::move(next)); }
};

// No USB force device can be reached: every operation fails and changes nothing.
class NoUsbDownloadCubit final : public UsbDownloadCubit {
 public:
  QCoro::Task<> download(std::vector<UsbDeviceInfo> devices) override;
  QCoro::Task<Result<std::string>> eraseMemory(std::vector<UsbDeviceInfo> devices) override;
  QCoro::Task<Result<std::string>> uploadFirmware(UsbDeviceInfo device) override;
  void resetDeviceManager() override {}
};

}  // namespace quantorium
