/*
 * Moves configuration files between a device's card and local storage, and publishes busy marks,
 * errors, progress and results per device id. Public requests go through guarded, which takes the
 * device's busy mark, runs the inner coroutine and releases the mark, so the inner coroutines rely
 * on having the device to themselves. Transfers run through retry, which repeats them only for
 * failures that look like a dropped link. An upload lands the new main file before it deletes the
 * others and then copies it to the archive. A download goes to a hidden file that gets its final
 * name only after it has been read as a configuration.
 */
#include "device_config/transfer_configuration_cubit.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "core/atomic_file.h"
#include "device_config/configuration_files.h"
#include "foundation/ascii_case.h"
#include "foundation/async.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_files/tesmar_file_io.h"

namespace quantorium {

namespace {

constexpr std::string_view kLabel = "TransferConfigurationCubit";

// The phrase brings its own separators: ": upload config file - " and a device named X give
// "TransferConfigurationCubit: upload config file - X".
std::string labelOf(std::string_view phrase, const ConnectedTesmarDevice& device) {
  return std::string(kLabel) + std::string(phrase) + device.name();
}

std::string lowerCase(std::string text) {
  text = asciiLower(text);
  return text;
}

// Picks the most telling text there is: the failure's message, else its toString, else a fixed
// phrase when the result failed without a value.
std::string describe(const Result<SensorControllerFailure, std::string>& result) {
  if (!result.hasFailureValue()) return "no failure info";
  return result.failure()->message().empty() ? result.failure()->toString() : result.failure()->message();
}

// Lands a downloaded file: reads it as a configuration, then names it. A file that does not read
// is removed, so it cannot take the place of a good one.
struct Landing {
  // Set when the bytes cannot be read or do not parse; download reports this as deserializeFailed.
  std::optional<std::string> unreadable;
  // Set when the file was good but could not be given its final name; download reports this as
  // downloadFailed.
  std::optional<std::string> error;
  std::filesystem::path file;
  // Filled together with file, and only when both fields above are empty. download dereferences it
  // on that ground.
  std::optional<TesmarConfiguration> configuration;
};

// Takes over the downloaded file: it is either renamed to its target or removed, whichever way the
// function returns. It works on the disk and is called from a worker.
Landing land(const std::filesystem::path& downloaded, const std::filesystem::path& preferred,
             const std::string& deviceId) {
  Landing out;
  // Collects errors from the clean-up removals, so that a failed removal does not hide the reason
  // for landing failing.
  std::error_code ignored;
  auto bytes = readWholeFile(downloaded);
  if (bytes.isFailure()) {
    out.unreadable = bytes.failure().value_or("unreadable");
    std::filesystem::remove(downloaded, ignored);
    return out;
  }
  // Parsing comes before a target is claimed, so an unreadable download never gets as far as
  // touching an existing file.
  auto configuration = TesmarConfigurationDeserializer().deserializeConfigurationRaw(bytes.value());
  if (configuration.isFailure()) {
    out.unreadable = textOf(configuration.failure().value_or(TesmarConfigurationFailure::fileCantBeRead));
    std::filesystem::remove(downloaded, ignored);
    return out;
  }
  // The target can differ from the preferred path: when main.tesmarconfig belongs to another
  // device, a download for TSM-0001 lands as main-TSM-0001.tesmarconfig.
  auto target = claimConfigurationTarget(preferred, deviceId, bytes.value());
  if (target.isFailure()) {
    out.error = target.failure();
    std::filesystem::remove(downloaded, ignored);
    return out;
  }
  std::error_code error;
  // A rename replaces a file already at the target, which is how a newer download takes the place
  // of this device's older one without a half-written file appearing under that name.
  std::filesystem::rename(downloaded, target.value(), error);
  if (error) {
    out.error = "Cannot move the download to " + target.value().string() + ": " + error.message();
    std::filesystem::remove(downloaded, ignored);
    return out;
  }
  out.file = target.value();
  out.configuration = std::move(configuration).value();
  return out;
}

}  // namespace

// A device without an entry is idle. leave stores false and does not erase the entry, so both
// forms have to count as not busy.
bool TransferConfigurationState::isBusy(const std::string& deviceId) const {
  auto at = deviceToIsBusy.find(deviceId);
  return at != deviceToIsBusy.end() && at->second;
}

// The clock is held by reference and must outlive the cubit, including any retry that is still
// waiting on it.
TransferConfigurationCubit::TransferConfigurationCubit(std::shared_ptr<const FileStorageRepository> storage, Clock& clock)
    : Cubit(TransferConfigurationState{}), _storage(std::move(storage)), _clock(clock) {}

// Copies the current state, applies the change and emits the copy, with no suspension in between,
// so requests for different devices do not overwrite each other's entries. The change runs before
// publish returns, which is why callers may capture locals by reference.
void TransferConfigurationCubit::publish(const std::function<void(TransferConfigurationState&)>& change) {
  auto next = state();
  change(next);
  // Goes up even when the change does nothing, so successive states differ.
  ++next.revision;
  emit(std::move(next));
}

// Keeps one error per device, the latest. A later successful transfer does not clear it;
// listArchive removes it in one case.
void TransferConfigurationCubit::record(const std::string& deviceId, TransferConfigurationErrorType error) {
  publish([&](auto& s) { s.deviceToErrorType[deviceId] = error; });
}

// Runs one request under the device's busy mark. fallback is the answer when the device is already
// busy, and onException the answer when work throws, so callers can tell a refusal from a failure
// where R allows it.
template <class R>
QCoro::Task<R> TransferConfigurationCubit::guarded(std::string deviceId, std::string label, R fallback, R onException,
                                                   std::function<QCoro::Task<R>()> work) {
  // The work functions capture a bare this, so this pointer keeps the cubit alive while the
  // coroutine is suspended.
  auto self = shared_from_this();
  // Returns without calling leave, because the mark belongs to the request that is still running.
  if (!enter(deviceId, label)) co_return fallback;
  // Stays empty if work throws, which lets both paths meet at a single call to leave.
  std::optional<R> result;
  try {
    result.emplace(co_await work());
  } catch (const std::exception& error) {
    zelvoLog()->error(label + " - Caught exception: " + error.what(), {.error = error.what(), .stackTrace = StackTrace::current()});
  }
  leave(deviceId);
  co_return result ? std::move(*result) : onException;
}

// Checks and sets the mark with no co_await between the two, so a second request cannot slip in
// after the check.
bool TransferConfigurationCubit::enter(const std::string& deviceId, const std::string& label) {
  if (state().isBusy(deviceId)) {
    zelvoLog()->debug(label + " - is busy");
    return false;
  }
  publish([&](auto& s) { s.deviceToIsBusy[deviceId] = true; });
  return true;
}

void TransferConfigurationCubit::leave(const std::string& deviceId) {
  // Both changes go out in one state, so listeners do not see an idle device that still shows
  // progress. The recorded error is left alone.
  publish([&](auto& s) {
    s.deviceToIsBusy[deviceId] = false;
    s.deviceToDownloadProgress.erase(deviceId);
  });
}

// Judges by message text alone. "Remote host closed before full header" is transient, "HTTP error:
// Not Found" is not, and a failure with no value or an empty message is not.
bool TransferConfigurationCubit::isTransientFailure(const std::optional<SensorControllerFailure>& failure) {
  if (!failure || failure->message().empty()) {
    zelvoLog()->debug(std::string(kLabel) + " - No failure info available, treating as non-transient");
    return false;
  }
  // Both phrases below are in lower case, so the message is lowered first; "CONNECTION RESET BY
  // PEER" then matches.
  const std::string message = lowerCase(failure->message());
  const bool transient =
      message.find("connection reset") != std::string::npos || message.find("closed before full header") != std::string::npos;
  zelvoLog()->debug(std::string(kLabel) + " - Failure \"" + failure->message() + "\" is " +
                    (transient ? "transient" : "non-transient"));
  return transient;
}

// Calls step afresh for each attempt, so step must be able to run more than once. Returns the
// first success, or the failure that ended the series.
QCoro::Task<Result<SensorControllerFailure, std::string>> TransferConfigurationCubit::retry(Step step, std::string label,
                                                                                            std::string verb) {
  auto self = shared_from_this();
  // No loop condition: the way out is one of the returns below. attempt starts at 0 and so equals
  // the number of retries made so far.
  for (int attempt = 0;; ++attempt) {
    auto result = co_await step();
    if (result.isSuccess()) {
      std::string line = label + " - " + (verb == "upload" ? "Upload" : "Download") + " succeeded";
      // Nothing is added for a first-time success; attempt 1 gives "after 1 retry" and attempt 2
      // gives "after 2 retries".
      if (attempt > 0) line += " after " + std::to_string(attempt) + (attempt == 1 ? " retry" : " retries");
      zelvoLog()->debug(line);
      co_return result;
    }
    if (!isTransientFailure(result.failure())) {
      zelvoLog()->error(label + " - Non-transient failure detected, not retrying: " + describe(result));
      co_return result;
    }
    // Tested before the sleep, so the last failure is returned without a useless wait. With three
    // attempts allowed, attempt 2 gives 3 >= 3 and stops.
    if (attempt + 1 >= kAttempts) {
      zelvoLog()->error(label + " - Max retry attempts reached");
      co_return result;
    }
    // The wait grows by one step each time: one step after the first failure, two after the
    // second.
    const auto wait = kRetryStep * (attempt + 1);
    zelvoLog()->warning(label + " - " + verb + " failed, retrying in " + std::to_string(wait.count()) + "ms");
    // Waits on the injected clock, not on system time, so a virtual clock decides when the next
    // attempt starts.
    co_await sleepFor(_clock, wait);
  }
}

// A busy device gives a Failure without a value; an exception inside upload gives uploadFailed.
QCoro::Task<TransferResult> TransferConfigurationCubit::uploadConfigurationOnDevice(
    std::shared_ptr<ConnectedTesmarDevice> device, std::filesystem::path localFile) {
  auto self = shared_from_this();
  const std::string id = device->id();
  co_return co_await guarded<TransferResult>(id, labelOf(": upload main configuration file - ", *device), Failure(),
                                             Failure(TransferConfigurationErrorType::uploadFailed),
                                             [this, device, localFile] { return upload(device, localFile); });
}

// Expects the busy mark to be held already. A failure does not always mean that nothing was
// uploaded: if only the removal of old files fails, the new main file is on the device and the
// caller still gets couldntDeleteFolderContents.
QCoro::Task<TransferResult> TransferConfigurationCubit::upload(std::shared_ptr<ConnectedTesmarDevice> device,
                                                               std::filesystem::path localFile) {
  auto self = shared_from_this();
  const std::string id = device->id();
  const std::string label = labelOf(": upload main configuration file - ", *device);
  const std::string folderLabel = labelOf(": upload config file - ", *device);
  const std::string baseName = localFile.filename().string();

  zelvoLog()->debug(label + " - Checking for main configuration folder");
  auto listing = co_await device->getFolders(std::string(kMainConfigurationFolder));
  // Any listing failure is treated as a missing folder, whatever its cause.
  if (listing.isFailure()) {
    zelvoLog()->debug(label + " - Main configuration folder does not exist, creating");
    if ((co_await device->setNewFolder(std::string(kMainConfigurationFolder))).isFailure()) {
      zelvoLog()->error(label + " - Failed to create main configuration folder");
      record(id, TransferConfigurationErrorType::couldntCreateFolder);
      co_return Failure(TransferConfigurationErrorType::couldntCreateFolder);
    }
    zelvoLog()->debug(label + " - Main configuration folder created");
    zelvoLog()->debug(folderLabel + " - Checking for main configuration folder contents");
    // The list has to be fetched again, because the failed result above holds no value and the
    // file names are needed below.
    listing = co_await device->getFolders(std::string(kMainConfigurationFolder));
    if (listing.isFailure()) {
      zelvoLog()->error(folderLabel + " - Failed to get main configuration folder after it was checked to exist");
      record(id, TransferConfigurationErrorType::folderNotFound);
      co_return Failure(TransferConfigurationErrorType::folderNotFound);
    }
  } else {
    zelvoLog()->debug(label + " - Main Configuration folder exists, proceeding");
  }
  // A copy of the names from before the upload; it decides what is deleted afterwards.
  const std::vector<std::string> previous = listing.value().files;

  // The new file lands before anything is removed: a failed upload leaves the old main file.
  const std::string uploadLabel = label + " - upload file " + baseName;
  auto uploaded = co_await retry(
      [device, localFile, baseName]() { return device->uploadFile(localFile, "configuration/" + baseName, {}); },
      uploadLabel, "upload");
  if (uploaded.isFailure()) {
    record(id, TransferConfigurationErrorType::uploadFailed);
    co_return Failure(TransferConfigurationErrorType::uploadFailed);
  }
  zelvoLog()->debug(label + " - Configuration file " + baseName + " uploaded");

  bool removedAll = true;
  for (const auto& name : previous) {
    // The upload has just replaced the file of this name, so deleting it would remove the new
    // configuration.
    if (name == baseName) continue;
    zelvoLog()->debug(folderLabel + " - Deleting old config file: " + name);
    // The device reads a backslash before the file name.
    if ((co_await device->deleteFile(std::string(kMainConfigurationFolder) + "\\" + name)).isFailure()) {
      zelvoLog()->error(folderLabel + " - Failed to delete old config file " + name);
      // The loop goes on after a failed delete, so that one stubborn file does not keep the rest
      // on the card.
      removedAll = false;
    }
  }
  // Recorded before the archive step, which may record a later error over it; the caller's result
  // is still decided by removedAll.
  if (!removedAll) record(id, TransferConfigurationErrorType::couldntDeleteFolderContents);

  // The archive step returns nothing. Its failures show in the state and the log but do not turn a
  // successful upload into a failed one.
  co_await copyToArchive(device, localFile, label);
  // Published even when old files remain, since the new main file is on the device either way.
  publish([&](auto& s) { s.deviceToUploadedConfiguration[id] = localFile; });
  if (!removedAll) co_return Failure(TransferConfigurationErrorType::couldntDeleteFolderContents);
  co_return Success<>::empty();
}

// Puts a second copy of the local file in the archive folder unless the name is already there.
// Whatever goes wrong is recorded and ends the step quietly.
QCoro::Task<> TransferConfigurationCubit::copyToArchive(std::shared_ptr<ConnectedTesmarDevice> device,
                                                        std::filesystem::path localFile, std::string uploadLabel) {
  auto self = shared_from_this();
  const std::string id = device->id();
  const std::string setupLabel = labelOf(": setup config archive upload - ", *device);
  const std::string label = labelOf(": upload config to archive - ", *device);
  const std::string baseName = localFile.filename().string();

  auto listing = co_await device->getFolders(std::string(kConfigurationArchiveFolder));
  if (listing.isFailure()) {
    if ((co_await device->setNewFolder(std::string(kConfigurationArchiveFolder))).isFailure()) {
      zelvoLog()->error(setupLabel + " - Failed to create archive folder");
      record(id, TransferConfigurationErrorType::couldntCreateFolder);
      co_return;
    }
    zelvoLog()->debug(setupLabel + " - Archive folder created");
    zelvoLog()->debug(label + " - Checking for archive folder contents");
    // As in upload, the failed listing has no value, so a new one is needed before the names can
    // be searched.
    listing = co_await device->getFolders(std::string(kConfigurationArchiveFolder));
    if (listing.isFailure()) {
      zelvoLog()->error(label + " - Failed to get archive folder");
      record(id, TransferConfigurationErrorType::folderNotFound);
      co_return;
    }
  } else {
    zelvoLog()->debug(setupLabel + " - Archive folder exists");
  }
  zelvoLog()->debug(label + " - Archive folder exists, proceeding");
  const auto& files = listing.value().files;
  // Only names are compared. An archive file of the same name is kept even if its content differs
  // from the local file.
  if (std::find(files.begin(), files.end(), baseName) != files.end()) {
    zelvoLog()->debug(label + " - Archive file already exists");
    co_return;
  }
  zelvoLog()->debug(label + " - Archive file does not exist, uploading");
  // Sends the local file again with a fresh series of attempts, independent of how many the main
  // upload used.
  auto uploaded = co_await retry(
      [device, localFile, baseName]() { return device->uploadFile(localFile, "configuration/archive/" + baseName, {}); },
      uploadLabel + " - upload archive", "upload");
  if (uploaded.isFailure()) {
    zelvoLog()->error(label + " - Failed to upload archive file");
    record(id, TransferConfigurationErrorType::uploadFailed);
    co_return;
  }
  zelvoLog()->debug(label + " - Archive file uploaded");
  // The empty change only raises the revision, so listeners get a new state. The archive names in
  // it stay as the last listing left them.
  publish([](auto&) {});
}

// A busy device gives a Failure without a value; an exception inside downloadMain gives
// downloadFailed.
QCoro::Task<DownloadResult> TransferConfigurationCubit::downloadMainConfigurationFile(
    std::shared_ptr<ConnectedTesmarDevice> device) {
  auto self = shared_from_this();
  const std::string id = device->id();
  co_return co_await guarded<DownloadResult>(id, labelOf(": download main configuration file - ", *device), Failure(),
                                             Failure(TransferConfigurationErrorType::downloadFailed),
                                             [this, device] { return downloadMain(device); });
}

// Unlike an upload, this does not create a missing folder: a failed listing ends the request with
// folderNotFound.
QCoro::Task<DownloadResult> TransferConfigurationCubit::downloadMain(std::shared_ptr<ConnectedTesmarDevice> device) {
  auto self = shared_from_this();
  const std::string id = device->id();
  const std::string label = labelOf(": download main configuration file - ", *device);
  zelvoLog()->debug(label + " - Checking for main configuration folder");
  auto listing = co_await device->getFolders(std::string(kMainConfigurationFolder));
  if (listing.isFailure()) {
    zelvoLog()->error(label + " - Failed to get main configuration folder");
    record(id, TransferConfigurationErrorType::folderNotFound);
    co_return Failure(TransferConfigurationErrorType::folderNotFound);
  }
  zelvoLog()->debug(label + " - main configuration folder exists");
  // Also needed for the call to front below, which must not be made on an empty list.
  if (listing.value().files.empty()) {
    zelvoLog()->debug(label + " - No main configuration file found");
    record(id, TransferConfigurationErrorType::fileNotFound);
    co_return Failure(TransferConfigurationErrorType::fileNotFound);
  }
  // The first name in the order the device lists them; further files are ignored and the extension
  // is not checked.
  const std::string name = listing.value().files.front();
  co_return co_await download(device, "configuration/" + name, name, label + " - downloading file " + name);
}

// The archive is not listed first, so a name that is not there shows only as a failure of the
// transfer itself.
QCoro::Task<DownloadResult> TransferConfigurationCubit::downloadSpecificConfigurationFile(
    std::shared_ptr<ConnectedTesmarDevice> device, std::string fileName) {
  auto self = shared_from_this();
  const std::string id = device->id();
  const std::string label = labelOf(": download archive config file - ", *device);
  co_return co_await guarded<DownloadResult>(
      id, label, Failure(), Failure(TransferConfigurationErrorType::downloadFailed),
      [this, device, fileName, label] { return download(device, "configuration/archive/" + fileName, fileName, label); });
}

// Shared by the main and the archive download. devicePath says where to read on the card, while
// fileName only shapes the local name.
QCoro::Task<DownloadResult> TransferConfigurationCubit::download(std::shared_ptr<ConnectedTesmarDevice> device,
                                                                 std::string devicePath, std::string fileName,
                                                                 std::string label) {
  auto self = shared_from_this();
  const std::string id = device->id();
  // This is the wanted name only; land may settle on another one.
  const auto preferred = configurationFileFor(*_storage, fileName);
  // Sits in the folder of the preferred file, ready to be renamed there. The random part keeps two
  // devices that download the same name at once from writing to one file.
  const auto hidden = preferred.parent_path() / ("." + safeNamePart(fileName) + "." + randomHex(8) + ".download");
  // The folder must exist before the transfer opens the hidden file. An existing folder is no
  // error, and disk work is left to a worker.
  auto prepared = co_await runInWorker("configuration-download", [folder = preferred.parent_path()](const CancellationToken&) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return error ? std::optional<std::string>("Cannot create " + folder.string() + ": " + error.message()) : std::nullopt;
  });
  if (prepared) {
    zelvoLog()->error(label + " - " + *prepared);
    record(id, TransferConfigurationErrorType::downloadFailed);
    co_return Failure(TransferConfigurationErrorType::downloadFailed);
  }
  zelvoLog()->debug(label + " - Downloading configuration file");
  // The progress callback is handed to the device, so it holds the cubit weakly and does nothing
  // once the cubit is gone.
  std::weak_ptr<TransferConfigurationCubit> weak = self;
  auto progress = [weak, id](std::int64_t received, std::int64_t total) {
    auto cubit = weak.lock();
    if (!cubit) return;
    const auto& current = cubit->state().deviceToDownloadProgress;
    // With a total of 20000 bytes, 10000 and 10100 both give 50 percent, so the second is dropped,
    // while 10200 gives 51 and is published. Testing total > 0 first avoids a division by zero,
    // and an unknown size publishes each report.
    auto at = current.find(id);
    // One publication per percent, not per network read.
    if (at != current.end() && total > 0 && at->second.total == total &&
        at->second.received * 100 / total == received * 100 / total) {
      return;
    }
    cubit->publish([&](auto& s) { s.deviceToDownloadProgress[id] = TransferProgress{received, total}; });
  };
  // This lambda is itself a coroutine and reads its captures from the closure, which retry keeps
  // in its own frame until the last attempt ends. The attempts share one hidden path.
  auto downloaded = co_await retry(
      [device, devicePath, hidden, progress]() -> QCoro::Task<Result<SensorControllerFailure, std::string>> {
        auto result = co_await device->downloadFile(devicePath, hidden, progress, {});
        // Turns the device's result into the type retry expects. A failure without a value stays
        // without one, so retry treats it as non-transient.
        if (result.hasFailureValue()) co_return Failure(*result.failure());
        if (result.isFailure()) co_return Failure();
        co_return Success(result.value().string());
      },
      label, "download");
  if (downloaded.isFailure()) {
    // An interrupted transfer may leave part of a file, and land, which otherwise cleans up, is
    // not reached on this path. A file that was never created is fine, as the error is ignored.
    co_await runInWorker("configuration-download", [hidden](const CancellationToken&) {
      std::error_code ignored;
      std::filesystem::remove(hidden, ignored);
    });
    record(id, TransferConfigurationErrorType::downloadFailed);
    co_return Failure(TransferConfigurationErrorType::downloadFailed);
  }
  // Reading, parsing and renaming all touch the disk, so they run in the worker, on copies of the
  // paths and the id.
  auto landed = co_await runInWorker("configuration-download", [hidden, preferred, id](const CancellationToken&) {
    return land(hidden, preferred, id);
  });
  if (landed.unreadable) {
    zelvoLog()->error(label + " - Failed to deserialize config file", {.error = *landed.unreadable});
    record(id, TransferConfigurationErrorType::deserializeFailed);
    co_return Failure(TransferConfigurationErrorType::deserializeFailed);
  }
  if (landed.error) {
    zelvoLog()->error(label + " - " + *landed.error);
    record(id, TransferConfigurationErrorType::downloadFailed);
    co_return Failure(TransferConfigurationErrorType::downloadFailed);
  }
  zelvoLog()->debug(label + " - Successfully deserialized config file");
  // Publishes the path the file really landed under, which need not be the preferred one.
  publish([&](auto& s) { s.deviceToDownloadedConfiguration[id] = landed.file; });
  co_return Success(DownloadedConfiguration{landed.file, *landed.configuration});
}

// False stands for a busy device, a failed listing and an exception alike; after a failed listing
// the state also holds folderNotFound.
QCoro::Task<bool> TransferConfigurationCubit::requestConfigurationArchiveDirectoryContentsFor(
    std::shared_ptr<ConnectedTesmarDevice> device) {
  auto self = shared_from_this();
  const std::string id = device->id();
  co_return co_await guarded<bool>(id, labelOf(": request archive folder - ", *device), false, false,
                                   [this, device] { return listArchive(device); });
}

// Only reads: a missing archive folder is reported and not created, unlike in copyToArchive.
QCoro::Task<bool> TransferConfigurationCubit::listArchive(std::shared_ptr<ConnectedTesmarDevice> device) {
  auto self = shared_from_this();
  const std::string id = device->id();
  const std::string label = labelOf(": request archive folder - ", *device);
  auto listing = co_await device->getFolders(std::string(kConfigurationArchiveFolder));
  if (listing.isFailure()) {
    zelvoLog()->error(label + " - Failed to get archive folder");
    record(id, TransferConfigurationErrorType::folderNotFound);
    co_return false;
  }
  zelvoLog()->debug(label + " - Archive folder exists");
  // The names and the cleared error go out in one state, so listeners do not see a fresh list
  // beside an outdated folderNotFound.
  publish([&](auto& s) {
    s.deviceToConfigArchiveOnSdFilenames[id] = listing.value().files;
    auto error = s.deviceToErrorType.find(id);
    // A listing that worked disproves folderNotFound only. Other errors, such as uploadFailed, say
    // nothing about the folder and stay.
    if (error != s.deviceToErrorType.end() && error->second == TransferConfigurationErrorType::folderNotFound) {
      s.deviceToErrorType.erase(error);
    }
  });
  co_return true;
}

}  // namespace quantorium
