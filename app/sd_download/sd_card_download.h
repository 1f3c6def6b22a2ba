#pragma once
// Fetching raw recordings from the folder "/sdcard/data" of connected pressure devices into the
// temporary folder: the latest recording of several devices at once (then synchronised into one
// container), or every recording of one device. Card names come from the device: a name that is
// not a plain file name (a separator, "." or "..", a control character) is never fetched, and the
// local name is made safe (D4).
//
// Thread contract: the caller's event loop; the transfers are the devices' own.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/file_storage_repository.h"
#include "domain/sensor_controller_failure.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_device.h"
#include "domain/tesmar_mask.h"
#include "foundation/result.h"
#include "link/protocol/device_recording_name.h"
#include "recording/tesmar_measurement_serializer.h"
#include "sd_download/raw_recording_sync.h"

namespace quantorium {

inline constexpr const char* kSdCardDataFolder = "/sdcard/data";

struct TesmarDownloadFailure {
  // What failed, for the user's text; subject names the device id or the file.
  enum class Kind {
    listing,
    noRecordings,
    transfer,
    localFile,
    unreadableRecording,
    zeroRate,
    noCells,
    writeFailed,
    // The card holds recordings, none of the measurement's time (a device in online mode, a full card).
    noRecordingOfMeasurement,
  };

  std::optional<SensorControllerFailure> failure;
  // For the log.
  std::string reason;
  Kind kind = Kind::transfer;
  std::string subject;

  std::string toString() const { return failure ? failure->toString() : reason; }
};

struct DownloadFileProgress {
  std::int64_t received = 0;
  std::int64_t total = 0;
  bool operator==(const DownloadFileProgress&) const = default;
};

struct DeviceFileCount {
  int currentlyDownloaded = 0;
  int total = 0;
  bool operator==(const DeviceFileCount&) const = default;
};

// The progress of fetching every recording of a device: per file its latest transfer report (in
// the order the files started), per device id the file being fetched (from 1) and the file count.
struct SdDownloadProgress {
  std::vector<std::pair<std::string, DownloadFileProgress>> files;
  std::map<std::string, DeviceFileCount> devices;

  void add(const std::string& fileName, DownloadFileProgress progress, const std::string& deviceId, int current,
           int count);
};

// A device with what it is called on screen.
struct SdCardDevice {
  std::shared_ptr<TesmarDevice> device;
  std::string name;
};

// True for a name that can be fetched as "data/<name>" and stored under its own name.
bool isPlainCardFileName(const std::string& name);

// The names of the files (not folders) in /sdcard/data, in the device's order; an empty folder is
// a Failure without a device failure.
QCoro::Task<Result<TesmarDownloadFailure, std::vector<std::string>>> getRawMeasurementFilePaths(
    std::shared_ptr<TesmarDevice> device);

// The names whose first two characters are a year no later than currentYear % 100, in order.
std::vector<std::string> filterFileNamesFromSD(const std::vector<std::string>& names, int currentYear);

using FileProgressCallback = std::function<void(DownloadFileProgress)>;

QCoro::Task<Result<TesmarDownloadFailure, std::filesystem::path>> downloadSpecificMeasurementFile(
    TransferCancellationToken token, std::shared_ptr<TesmarDevice> device, std::string fileName,
    FileProgressCallback progress, FileStorageRepository storage);

// The newest recording (names begin with their date and time); with a window, the newest that
// started within it, never an older one.
QCoro::Task<Result<TesmarDownloadFailure, std::filesystem::path>> downloadLatestRawMeasurementFromDevice(
    TransferCancellationToken token, std::shared_ptr<TesmarDevice> device, FileProgressCallback progress,
    FileStorageRepository storage, std::optional<DeviceRecordingWindow> window = std::nullopt);

// Every recording, one after another; the first that fails ends it.
QCoro::Task<Result<TesmarDownloadFailure, std::vector<std::filesystem::path>>> downloadAllRawMeasurementsFromDevice(
    TransferCancellationToken token, std::shared_ptr<TesmarDevice> device,
    std::function<void(const SdDownloadProgress&)> progress, FileStorageRepository storage);

// Per device id: bytes received and total of its running transfer.
using DeviceByteProgress = std::vector<std::pair<std::string, std::pair<std::int64_t, std::int64_t>>>;

// The latest recording of each device at once, then one container of them. onDownloaded is called
// once when every transfer has ended well. With the measurement's window, a device whose card holds
// no recording of it is left out of the container (logged), unless every device is; the frames it
// sent are then only where the stream put them. `withoutRecording` is told each such device's id.
QCoro::Task<Result<TesmarDownloadFailure, std::filesystem::path>> downloadTesmarMeasurementFromDevices(
    TransferCancellationToken token, std::vector<std::pair<SdCardDevice, TesmarConfiguration>> devices,
    std::shared_ptr<const TesmarMask> mask, std::string measurementId, std::function<void()> onDownloaded,
    std::shared_ptr<TesmarMeasurementSerializer> serializer, std::function<void(const DeviceByteProgress&)> progress,
    FileStorageRepository storage, std::optional<DeviceRecordingWindow> window = std::nullopt,
    std::function<void(const std::string&)> withoutRecording = {});

}  // namespace quantorium
