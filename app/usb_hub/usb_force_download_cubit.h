#pragma once
// The download state holders over the USB hub: the selection, the download, erase and firmware
// upload with their busy and done flags, the download's progress and written files on two
// broadcast streams (no replay), and the list of measurements a download has reached.
//
// Thread contract: the UI event loop; create with std::make_shared.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/asset_configuration.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"
#include "shell_interface/usb_download_cubit.h"
#include "usb_hub/usb_force_connection_hub.h"

namespace quantorium {

struct DeviceNameToMeasurementIndex {
  std::string deviceName;
  int measurementIndex = 0;
  bool operator==(const DeviceNameToMeasurementIndex&) const = default;
};

struct DeviceManagerDownloadMeasurement {
  DeviceNameToMeasurementIndex measurement;
  bool operator==(const DeviceManagerDownloadMeasurement&) const = default;
};
struct DeviceManagerResetEvent {
  bool operator==(const DeviceManagerResetEvent&) const = default;
};
using DeviceManagerEvent = std::variant<DeviceManagerDownloadMeasurement, DeviceManagerResetEvent>;

struct DeviceManagerInitialState {
  bool operator==(const DeviceManagerInitialState&) const = default;
};
// In order of arrival; the last is the measurement most recently reached.
struct DeviceManagerDownloadingState {
  std::vector<DeviceNameToMeasurementIndex> measurements;
  bool operator==(const DeviceManagerDownloadingState&) const = default;
};
using DeviceManagerState = std::variant<DeviceManagerInitialState, DeviceManagerDownloadingState>;

// Collects the measurements of the downloads until it is reset; one reported twice is listed twice.
class DeviceManagerBloc final : public Bloc<DeviceManagerEvent, DeviceManagerState> {
 public:
  explicit DeviceManagerBloc(Stream<DownloadUsbProgressState> progress);

 protected:
  QCoro::Task<> onEvent(DeviceManagerEvent event) override;

 private:
  Subscription _progress;
};

struct DeviceManagerPageState {
  bool isAsciiConversionInProgress = false;
  bool operator==(const DeviceManagerPageState&) const = default;
};

// The devices page's flag that a dump conversion runs.
class DeviceManagerPageCubit final : public Cubit<DeviceManagerPageState> {
 public:
  DeviceManagerPageCubit() : Cubit(DeviceManagerPageState{}) {}
  void toggleAsciiConversionState() { emit({!state().isAsciiConversionInProgress}); }
};

class UsbForceDownloadCubit final : public UsbDownloadCubit,
                                    public std::enable_shared_from_this<UsbForceDownloadCubit> {
 public:
  UsbForceDownloadCubit(FileStorageRepository storage, std::shared_ptr<UsbForceConnectionHub> hub,
                        std::shared_ptr<const AssetBundle> assets);

  Stream<DownloadUsbProgressState> progressStream() const { return _progress->stream(); }
  // Every .load file a download writes, when it is written.
  Stream<std::filesystem::path> ombrilexFileStream() const override { return _files->stream(); }
  DeviceManagerBloc& deviceManager() { return *_deviceManager; }
  // The same holder, for the root tree to offer (it closes with this one).
  std::shared_ptr<DeviceManagerBloc> sharedDeviceManager() const { return _deviceManager; }

  void add(int position);
  void remove(int position);
  void setDownloadFailures(std::vector<DeviceToLoadFileFailure> failures);

  // A second download while one runs is refused (logged); the running one keeps its devices.
  QCoro::Task<> download(std::vector<UsbDeviceInfo> devices) override;
  QCoro::Task<Result<std::string>> eraseMemory(std::vector<UsbDeviceInfo> devices) override;
  QCoro::Task<Result<FirmwareUploadFailure>> uploadFirmware(UsbDeviceInfo device) override;
  // The hub's codes.
  QCoro::Task<Result<int>> eraseMemoryCode(std::vector<UsbDeviceInfo> devices);
  QCoro::Task<Result<int>> uploadFirmwareCode(std::vector<UsbDeviceInfo> devices);
  void resetDeviceManager() override { _deviceManager->add(DeviceManagerResetEvent{}); }

  void close() override;

 private:
  FileStorageRepository _storage;
  std::shared_ptr<UsbForceConnectionHub> _hub;
  std::shared_ptr<const AssetBundle> _assets;
  std::shared_ptr<StreamController<DownloadUsbProgressState>> _progress;
  std::shared_ptr<StreamController<std::filesystem::path>> _files;
  std::shared_ptr<DeviceManagerBloc> _deviceManager;
  bool _downloadRunning = false;
};

// The text shown for a hub code.
std::string usbOperationFailureText(const Result<int>& result);

}  // namespace quantorium
