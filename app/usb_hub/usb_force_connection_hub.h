#pragma once
// The application's one way to the USB force devices: the search (names first, measurement counts
// later in the background), downloads into .load files, erasing and firmware uploads. Every step
// that touches USB runs in a worker of its own; the hub keeps no device open between operations and
// addresses devices by name. One lock orders all USB work, so no two workers ever drive a device at
// once; search, erase and firmware upload are refused (not queued) while another operation runs.
//
// Thread contract: the UI event loop; create with std::make_shared (operations keep the hub alive).

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "core/asset_configuration.h"
#include "core/file_storage_repository.h"
#include "foundation/async_queue.h"
#include "foundation/clock.h"
#include "foundation/result.h"
#include "foundation/shared_outcome.h"
#include "foundation/stream.h"
#include "hub/usb_connection_hub.h"
#include "usb_hub/device_to_load_file.h"
#include "usb_hub/dump_to_load_file.h"
#include "usb_hub/ombrilex_load_file_group_writer.h"
#include "usb_force/libft4222/usb_device_factory.h"

namespace quantorium {

// Failure codes of the operations that change devices.
namespace usb_codes {
inline constexpr int kBusy = -1;
inline constexpr int kNotOneDevice = -2;
inline constexpr int kDownloadFailed = -3;
inline constexpr int kNothingWritten = -4;
inline constexpr int kWorkerError = 2;
inline constexpr int kHubError = 3;
}  // namespace usb_codes

// A flash page: a payload longer than this would run into the next payload's page.
inline constexpr std::size_t kFirmwarePayloadLimit = 2048;

struct UsbForceHubLinks {
  // Made inside each worker: lists the paired force devices.
  std::function<std::shared_ptr<DeviceFactory>()> devices = [] { return std::make_shared<UsbDeviceFactory>(); };
  // The pauses between enumeration attempts, inside the workers.
  std::shared_ptr<BlockingClock> workerClock = BlockingClock::system();
  // The search's time-outs, on the event loop.
  Clock* clock = &Clock::system();
  // Writes a downloaded group into a .load file (called in the download's worker).
  std::shared_ptr<LoadFileGroupWriter> writer = std::make_shared<OmbrilexLoadFileGroupWriter>();
  // Reads a memory dump into its device (called in the conversion's worker).
  DumpToLoadfile::ReadDump readDump = deviceFromDump;
  // Registers a written file with the clinical database; none: not registered.
  std::function<void(const std::filesystem::path&)> registerFile;
};

class UsbForceConnectionHub final : public UsbConnectionHub,
                                    public std::enable_shared_from_this<UsbForceConnectionHub> {
 public:
  using Failures = std::function<void(std::vector<DeviceToLoadFileFailure>)>;

  UsbForceConnectionHub(FileStorageRepository storage, UsbForceHubLinks links = {});

  Stream<std::vector<UsbDeviceInfo>> devicesStream() const override { return _devices.stream(); }
  // Fails after 40 s; the search runs on and a list it finds later is still published.
  QCoro::Task<Result<std::string>> searchForAvailableDevices() override;

  // Downloads the named devices' recordings. Progress and written files reach the controllers as
  // they happen (a closed controller is skipped), failed groups the callback before the result.
  QCoro::Task<Result<int>> download(std::vector<UsbDeviceInfo> devices,
                                    std::shared_ptr<StreamController<DownloadUsbProgressState>> progress,
                                    std::shared_ptr<StreamController<std::filesystem::path>> files, Failures onFailures);
  // Converts memory dumps (.load_raw) into .load files in a worker of its own, through the download
  // pipeline and the hub's writer; written files are registered like downloaded ones. The stream
  // closes after allFilesDone or error; a worker that ends without either ends it with error.
  Stream<DumpToLoadfileProgressState> dumpsToLoadFiles(std::vector<std::filesystem::path> paths);
  // Stops at the first device that fails; the ones before stay erased.
  QCoro::Task<Result<int>> eraseMemory(std::vector<UsbDeviceInfo> devices);
  // Exactly one device; every payload at most one flash page.
  QCoro::Task<Result<int>> uploadFirmware(std::vector<UsbDeviceInfo> devices,
                                          std::vector<OmbrilexMemoryFirmwarePayload> payloads);

  // Set and cleared by the download state holder; the hub only stores it.
  bool isDownloading = false;
  // A search, erase, firmware upload or download runs.
  bool isBusy() const { return _busy || _downloadRunning; }

 private:
  template <class R>
  QCoro::Task<R> runBusyOperation(std::function<QCoro::Task<R>()> operation, R fallback);
  template <class Work>
  auto locked(Work work) -> QCoro::Task<std::invoke_result_t<Work&, const FileStorageRepository&>>;
  QCoro::Task<Result<std::string>> searchGuarded();
  QCoro::Task<Result<std::string>> searchUnderGuard();
  QCoro::Task<> loadMeasurementInfoInBackground(std::vector<UsbDeviceInfo> names, std::uint64_t generation);
  QCoro::Task<Result<int>> runDownload(std::vector<std::string> names,
                                       std::shared_ptr<StreamController<DownloadUsbProgressState>> progress,
                                       std::shared_ptr<StreamController<std::filesystem::path>> files,
                                       Failures onFailures);

  FileStorageRepository _storage;
  UsbForceHubLinks _links;
  StreamController<std::vector<UsbDeviceInfo>> _devices;
  AsyncQueue _usbLock;
  bool _busy = false;
  bool _downloadRunning = false;
  std::shared_ptr<SharedOutcome<void>> _background;
  std::uint64_t _backgroundGeneration = 0;
};

// The firmware images bundled with the application, one payload per image in page order. An image
// that is missing, empty or longer than one flash page is refused with its name.
Result<std::string, std::vector<OmbrilexMemoryFirmwarePayload>> loadLegacyOmbrilexFirmwarePayloads(
    const AssetBundle& assets);

// Inside a worker: the listed devices whose names are wanted, in enumeration order; the others
// are disconnected, and one whose name cannot be read is left alone.
LibFtResult<LibFtDevices> selectedDevicesByNames(const DeviceFactory& factory, const std::vector<std::string>& names);

// Inside a worker: up to three enumerations 500 ms apart, the first that finds a device.
LibFtResult<LibFtDevices> enumerateWithRetries(const DeviceFactory& factory, BlockingClock& clock,
                                               const std::string& noneFoundWarning);

}  // namespace quantorium
