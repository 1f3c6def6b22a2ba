#pragma once
// Configuration files between the computer and a device's SD card. A device keeps one main
// configuration in "/sdcard/configuration" and a copy of every configuration it received in
// "/sdcard/configuration/archive" (a copy is never replaced). Four operations: upload a file as the
// main configuration (with the archive copy), download the main configuration, download a file of
// the device archive, list the device archive. One operation per device at a time; a second one
// for a busy device is refused at once. Transfers are tried three times when the link reset.
//
// An upload lands first and only then are the other files of the main folder removed, so a failed
// upload leaves the device's main configuration in place. A download lands in a hidden file, is
// read as a configuration before it is given a name, and never replaces a file of another device.
//
// Thread contract: the UI event loop. Make it with make_shared: operations keep it alive.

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
#include "domain/enum_names.h"
#include "domain/tesmar_configuration.h"
#include "foundation/clock.h"
#include "foundation/result.h"
#include "foundation/state_holder.h"
#include "link/device/connected_tesmar_device.h"

namespace quantorium {

enum class TransferConfigurationErrorType {
  couldntCreateFolder,
  couldntDeleteFolderContents,
  folderNotFound,
  uploadFailed,
  fileNotFound,
  downloadFailed,
  deserializeFailed,
};

template <>
struct EnumNames<TransferConfigurationErrorType> {
  static constexpr std::string_view typeName = "TransferConfigurationErrorType";
  static constexpr std::array<std::string_view, 7> names = {"couldntCreateFolder", "couldntDeleteFolderContents",
                                                            "folderNotFound",      "uploadFailed",
                                                            "fileNotFound",        "downloadFailed",
                                                            "deserializeFailed"};
};

struct TransferProgress {
  std::int64_t received = 0;
  std::int64_t total = 0;
  bool operator==(const TransferProgress&) const = default;
};

// Every map is keyed by the device id.
struct TransferConfigurationState {
  std::map<std::string, std::filesystem::path> deviceToUploadedConfiguration;
  std::map<std::string, std::filesystem::path> deviceToDownloadedConfiguration;
  std::map<std::string, TransferConfigurationErrorType> deviceToErrorType;
  std::map<std::string, bool> deviceToIsBusy;
  std::map<std::string, std::vector<std::string>> deviceToConfigArchiveOnSdFilenames;
  // Of the download that runs, while it runs.
  std::map<std::string, TransferProgress> deviceToDownloadProgress;
  // Counts every publication, so that each one reaches listeners.
  int revision = 0;

  bool isBusy(const std::string& deviceId) const;
  bool operator==(const TransferConfigurationState&) const = default;
};

// A downloaded configuration and the local file it came from.
struct DownloadedConfiguration {
  std::filesystem::path file;
  TesmarConfiguration configuration;
};

// A failure without a value: the device was busy.
using TransferResult = Result<TransferConfigurationErrorType>;
using DownloadResult = Result<TransferConfigurationErrorType, DownloadedConfiguration>;

inline constexpr std::string_view kMainConfigurationFolder = "/sdcard/configuration";
inline constexpr std::string_view kConfigurationArchiveFolder = "/sdcard/configuration/archive";

class TransferConfigurationCubit : public Cubit<TransferConfigurationState>,
                                   public std::enable_shared_from_this<TransferConfigurationCubit> {
 public:
  static constexpr int kAttempts = 3;
  static constexpr auto kRetryStep = std::chrono::milliseconds(500);

  TransferConfigurationCubit(std::shared_ptr<const FileStorageRepository> storage, Clock& clock = Clock::system());

  // The file as the device's main configuration, then the archive copy. The archive copy's
  // failure is logged and recorded but does not fail the upload.
  QCoro::Task<TransferResult> uploadConfigurationOnDevice(std::shared_ptr<ConnectedTesmarDevice> device,
                                                          std::filesystem::path localFile);
  // The first file of the main folder, into the configuration folder, read.
  QCoro::Task<DownloadResult> downloadMainConfigurationFile(std::shared_ptr<ConnectedTesmarDevice> device);
  // A file of the device archive, into the configuration folder, read.
  QCoro::Task<DownloadResult> downloadSpecificConfigurationFile(std::shared_ptr<ConnectedTesmarDevice> device,
                                                                std::string fileName);
  // Lists the device archive into the state; false when the listing failed or the device was busy.
  QCoro::Task<bool> requestConfigurationArchiveDirectoryContentsFor(std::shared_ptr<ConnectedTesmarDevice> device);

  // "connection reset" or "closed before full header" in the message, in any case.
  static bool isTransientFailure(const std::optional<SensorControllerFailure>& failure);

 private:
  using Step = std::function<QCoro::Task<Result<SensorControllerFailure, std::string>>()>;

  QCoro::Task<TransferResult> upload(std::shared_ptr<ConnectedTesmarDevice> device, std::filesystem::path localFile);
  QCoro::Task<> copyToArchive(std::shared_ptr<ConnectedTesmarDevice> device, std::filesystem::path localFile,
                              std::string label);
  QCoro::Task<DownloadResult> downloadMain(std::shared_ptr<ConnectedTesmarDevice> device);
  QCoro::Task<DownloadResult> download(std::shared_ptr<ConnectedTesmarDevice> device, std::string devicePath,
                                       std::string fileName, std::string label);
  QCoro::Task<bool> listArchive(std::shared_ptr<ConnectedTesmarDevice> device);
  // Up to three attempts, waiting 500 and then 1000 ms after a transient failure.
  QCoro::Task<Result<SensorControllerFailure, std::string>> retry(Step step, std::string label, std::string verb);

  // Runs the work unless the device is busy (then the fallback), marked busy meanwhile; an
  // exception of the work is logged and answered with onException.
  template <class R>
  QCoro::Task<R> guarded(std::string deviceId, std::string label, R fallback, R onException,
                         std::function<QCoro::Task<R>()> work);
  bool enter(const std::string& deviceId, const std::string& label);
  void leave(const std::string& deviceId);
  void record(const std::string& deviceId, TransferConfigurationErrorType error);
  void publish(const std::function<void(TransferConfigurationState&)>& change);

  std::shared_ptr<const FileStorageRepository> _storage;
  Clock& _clock;
};

}  // namespace quantorium
