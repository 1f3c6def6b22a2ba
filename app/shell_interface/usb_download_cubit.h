#pragma once
// What the shell needs of the USB force devices' downloads: the selection in the USB device list,
// the busy and done flags, and the four operations the app bar starts. The USB room implements it;
// until then NoUsbDownloadCubit serves, which never has a device to work on.
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <functional>
#include <memory>

#include <string>
#include <vector>

#include "foundation/result.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"
#include "core/file_storage_repository.h"
#include "hub/usb_connection_hub.h"
#include "shell_interface/ascii_converter_holders.h"

class QObject;
class QWidget;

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

// Why a firmware upload failed: the page tells a missing installation piece apart from a failed upload,
// which a retry may mend.
struct FirmwareUploadFailure {
  enum class Kind { uploadFailed, imagesNotInstalled };
  FirmwareUploadFailure(std::string text, Kind kind = Kind::uploadFailed) : kind(kind), text(std::move(text)) {}
  Kind kind;
  std::string text;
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
  virtual QCoro::Task<Result<FirmwareUploadFailure>> uploadFirmware(UsbDeviceInfo device) = 0;
  // Clears what the device manager page shows before a new action.
  virtual void resetDeviceManager() = 0;
  // Each .load file a download writes, as it is written.
  virtual Stream<std::filesystem::path> ombrilexFileStream() const { return _noFiles.stream(); }

 protected:
  void publish(UsbDownloadState next) { emit(std::move(next)); }

 private:
  StreamController<std::filesystem::path> _noFiles;
};

// No USB force device can be reached: every operation fails and changes nothing.
class NoUsbDownloadCubit final : public UsbDownloadCubit {
 public:
  QCoro::Task<> download(std::vector<UsbDeviceInfo> devices) override;
  QCoro::Task<Result<std::string>> eraseMemory(std::vector<UsbDeviceInfo> devices) override;
  QCoro::Task<Result<FirmwareUploadFailure>> uploadFirmware(UsbDeviceInfo device) override;
  void resetDeviceManager() override {}
};

class DeviceConnectionBloc;

// The USB part of the device connection state: what the USB screens follow. Kept apart from the
// device connection state's header, whose network types would meet the USB driver's names.
struct UsbDeviceListState {
  std::vector<UsbDeviceInfo> devices;
  bool isSearching = false;
  bool operator==(const UsbDeviceListState&) const = default;
};

class UsbDeviceListCubit final : public Cubit<UsbDeviceListState> {
 public:
  UsbDeviceListCubit() : Cubit(UsbDeviceListState{}) {}
  // Follows the USB devices and the USB search flag of the device connection state.
  explicit UsbDeviceListCubit(std::shared_ptr<DeviceConnectionBloc> devices);
  void set(UsbDeviceListState next) { emit(std::move(next)); }

 private:
  std::shared_ptr<DeviceConnectionBloc> _devices;
  Subscription _states;
};

// The USB screens the USB room installs into the runner's value, which the root tree offers below
// the main window (this header stays clear of the network types, which the USB room cannot meet):
// the devices tab's section inside `tile`, and the bottom bar's count. Empty entries leave their
// places empty.
struct UsbScreens {
  std::function<QWidget*(QWidget* tile)> devicesSection;
  std::function<QWidget*(QWidget* parent)> connectedDevices;
  // The settings page's card that saves memory clones of the USB devices.
  std::function<QWidget*(QWidget* parent)> memoryCloneCard;
  // The page that converts memory clones into .load files, for the archive to push.
  std::function<QWidget*(QWidget* parent)> dumpConversionPage;
};
// The screens of the tree above `place`; null outside a tree that offers them.
const UsbScreens* usbScreensOf(const QObject* place);

// The USB screens' holders of the tree above `place`: a list following its device connection state
// and its downloads; both null outside a tree that has them.
struct UsbScreensHolders {
  std::shared_ptr<UsbDeviceListCubit> list;
  std::shared_ptr<UsbDownloadCubit> downloads;
  std::shared_ptr<UsbConnectionHub> hub;
  std::shared_ptr<const FileStorageRepository> storage;
  // Its conversions show in the devices list's ASCII row.
  std::shared_ptr<OmbrilexAsciiConverterCubit> asciiConverter;
};
UsbScreensHolders usbScreensHoldersOf(const QObject* place);

// Clears the USB selection whenever the listed devices change, so a position never points at
// another device than the one the user chose (an erase by a stale position would hit it).
class UsbSelectionFollowsDeviceList final {
 public:
  UsbSelectionFollowsDeviceList(StateHolder<UsbDeviceListState>& list, UsbDownloadCubit& downloads);

 private:
  std::vector<std::string> _names;
  Subscription _states;
};

}  // namespace quantorium
