/*
 * Copies raw recordings from device cards into temporary storage and passes them on to be
 * synchronised into one container. Listing drops names that are not plain file names, and the
 * single-file transfer below is shared by the newest-recording path and the fetch-everything path.
 * The multi-device download starts one newest-recording task per device, awaits them in device
 * order and keeps files and configurations matched by position. Failures carry a kind through
 * every layer because the callers branch on it: a missing recording of the wanted measurement
 * leaves a device out, while other kinds fail the whole download.
 */
#include "sd_download/sd_card_download.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "core/file_kinds.h"
#include "foundation/async.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

using Kind = TesmarDownloadFailure::Kind;

TesmarDownloadFailure downloadFailure(Kind kind, std::string subject, std::string reason,
                                      std::optional<SensorControllerFailure> device = std::nullopt) {
  // The initialiser follows the field order of the struct, not the parameter order. Reason and
  // subject are both strings, so swapping them would still compile.
  return {std::move(device), std::move(reason), kind, std::move(subject)};
}

// Translates a synchronisation failure kind by kind, keeping subject and reason. An absent failure
// becomes writeFailed with an empty subject, so the caller still gets something to report.
TesmarDownloadFailure fromSync(const std::optional<RawSyncFailure>& failure) {
  if (!failure) return downloadFailure(Kind::writeFailed, "", "Sync failed");
  switch (failure->kind) {
    case RawSyncFailure::Kind::zeroRate: return downloadFailure(Kind::zeroRate, failure->subject, failure->reason);
    case RawSyncFailure::Kind::noCells: return downloadFailure(Kind::noCells, failure->subject, failure->reason);
    case RawSyncFailure::Kind::unreadableRecording:
      return downloadFailure(Kind::unreadableRecording, failure->subject, failure->reason);
    case RawSyncFailure::Kind::writeFailed: return downloadFailure(Kind::writeFailed, failure->subject, failure->reason);
  }
  // Reached only by a kind outside the cases above; the function then still returns a failure with
  // the reason it was given.
  return downloadFailure(Kind::writeFailed, "", failure->reason);
}

int currentLocalYear() {
  const std::time_t now = std::time(nullptr);
  std::tm parts{};
  // The reentrant form fills the local struct instead of the shared buffer of localtime. tm_year
  // counts from 1900, so 126 gives 2026.
  localtime_r(&now, &parts);
  return parts.tm_year + 1900;
}

}  // namespace

void SdDownloadProgress::add(const std::string& fileName, DownloadFileProgress progress, const std::string& deviceId,
                             int current, int count) {
  // A linear search over a vector keeps the files in the order they started, which a map would
  // lose. Reports of 10 and then 20 bytes for one name leave a single entry holding 20.
  auto found = std::find_if(files.begin(), files.end(), [&](const auto& entry) { return entry.first == fileName; });
  if (found == files.end()) {
    files.emplace_back(fileName, progress);
  } else {
    found->second = progress;
  }
  devices[deviceId] = {current, count};
}

bool isPlainCardFileName(const std::string& name) {
  if (name.empty() || name.size() > 200 || name == "." || name == "..") return false;
  // The unsigned parameter matters: where char is signed, bytes from 0x80 up would be negative,
  // pass the test for less than 0x20 and get names with UTF-8 letters refused.
  return std::none_of(name.begin(), name.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F || c == '/' || c == '\\'; });
}

QCoro::Task<Result<TesmarDownloadFailure, std::vector<std::string>>> getRawMeasurementFilePaths(
    std::shared_ptr<TesmarDevice> device) {
  const auto listed = co_await device->getFolders(kSdCardDataFolder);
  if (listed.isFailure()) {
    const auto failure = listed.failure();
    zelvoLog()->error("Failed to get folders for device " + device->id() + ": " +
                      (failure ? failure->toString() : std::string("no reason")));
    // The device's own failure travels along here, whereas the empty-card result below has none.
    // The differing kinds let the newest-recording path tell a card it could not list from one
    // that holds nothing.
    co_return Failure(downloadFailure(Kind::listing, device->id(), "The device's SD card could not be listed", failure));
  }
  std::vector<std::string> names;
  for (const auto& name : listed.value().files) {
    // One refused name costs only itself, not the listing. If every name is refused, the result is
    // the same noRecordings failure as for an empty card.
    if (isPlainCardFileName(name)) {
      names.push_back(name);
    } else {
      zelvoLog()->error("Refused SD card file name " + name + " of device " + device->id());
    }
  }
  if (names.empty()) {
    zelvoLog()->error("No files found in folder for device " + device->id());
    co_return Failure(downloadFailure(Kind::noRecordings, device->id(), "No recordings found on the SD card of " + device->id()));
  }
  co_return Success(std::move(names));
}

std::vector<std::string> filterFileNamesFromSD(const std::vector<std::string>& names, int currentYear) {
  // Names carry two year digits, so 2026 is compared as 26: "260101_101010" stays and
  // "270101_101010" is dropped without a log line. A name not starting with two digits is logged
  // and dropped.
  const int year = currentYear % 100;
  std::vector<std::string> kept;
  for (const auto& name : names) {
    if (name.size() < 2) continue;
    const char a = name[0], b = name[1];
    if (a < '0' || a > '9' || b < '0' || b > '9') {
      zelvoLog()->error("Unknown year of file " + name + " on SD card");
      continue;
    }
    if ((a - '0') * 10 + (b - '0') <= year) kept.push_back(name);
  }
  return kept;
}

QCoro::Task<Result<TesmarDownloadFailure, std::filesystem::path>> downloadSpecificMeasurementFile(
    TransferCancellationToken token, std::shared_ptr<TesmarDevice> device, std::string fileName,
    FileProgressCallback progress, FileStorageRepository storage) {
  // Checked here as well as in the listing, because this function can be called directly and the
  // name becomes part of the request path below.
  if (!isPlainCardFileName(fileName)) {
    co_return Failure(downloadFailure(Kind::transfer, fileName, "Refused SD card file name " + fileName));
  }
  // The local file must exist before the transfer, which writes to its path. Failing here gives
  // localFile, so no request reaches the device.
  const auto target = TesmarRawKind::downloadObmTemp(device->id(), fileName).createFile(storage);
  if (target.isFailure()) co_return Failure(downloadFailure(Kind::localFile, fileName, target.failure().value_or("No temporary file")));
  auto downloaded = co_await device->downloadFile(
      "data/" + fileName, target.value(),
      [progress](std::int64_t received, std::int64_t total) {
        if (progress) progress({received, total});
      },
      token);
  if (downloaded.isFailure()) {
    const auto failure = downloaded.failure();
    zelvoLog()->debug("Download failed for " + device->id() + ": " + (failure ? failure->toString() : std::string("-")));
    co_return Failure(downloadFailure(Kind::transfer, fileName, "The recording " + fileName + " could not be downloaded", failure));
  }
  co_return Success(target.value());
}

QCoro::Task<Result<TesmarDownloadFailure, std::filesystem::path>> downloadLatestRawMeasurementFromDevice(
    TransferCancellationToken token, std::shared_ptr<TesmarDevice> device, FileProgressCallback progress,
    FileStorageRepository storage, std::optional<DeviceRecordingWindow> window) {
  auto listed = co_await getRawMeasurementFilePaths(device);
  auto names = listed.isSuccess() ? std::move(listed).value() : std::vector<std::string>{};
  if (listed.isFailure()) {
    auto failure = listed.failure().value_or(downloadFailure(Kind::listing, device->id(), "No listing"));
    // With a window, an empty card falls through with no names and ends as
    // noRecordingOfMeasurement below, which the multi-device download tolerates. Without one, or
    // for any other kind, the listing failure is returned as it is.
    if (failure.kind != Kind::noRecordings || !window) co_return Failure(std::move(failure));
  }
  // Names begin with date and time, so text order is time order: "260101_101010" sorts before
  // "260102_090000". The filter keeps this order, which makes the last kept name the newest.
  std::sort(names.begin(), names.end());
  // A name with a later year would sort last and be chosen as the newest, so it has to go before
  // the choice is made.
  const auto kept = filterFileNamesFromSD(names, currentLocalYear());
  // For a measurement, an empty card is one without its recording: left out, the others kept.
  if (kept.empty() && window) {
    co_return Failure(downloadFailure(Kind::noRecordingOfMeasurement, device->id(),
                                      "No recording of this measurement on the SD card of " + device->id() + ": it holds none"));
  }
  if (kept.empty()) co_return Failure(downloadFailure(Kind::noRecordings, device->id(), "No recording to fetch on the SD card of " + device->id()));
  std::string chosen = kept.back();
  if (window) {
    // The window replaces the plain newest choice. When nothing falls within it the download fails
    // rather than fetching kept.back(), which belongs to another time and is only logged.
    const auto own = newestRecordingWithin(kept, *window);
    if (!own) {
      zelvoLog()->warning("No recording of the measurement on the SD card of " + device->id() + "; the newest is " + kept.back());
      co_return Failure(downloadFailure(Kind::noRecordingOfMeasurement, device->id(),
                                        "No recording of this measurement on the SD card of " + device->id()));
    }
    chosen = *own;
  }
  co_return co_await downloadSpecificMeasurementFile(token, device, chosen, progress, storage);
}

QCoro::Task<Result<TesmarDownloadFailure, std::vector<std::filesystem::path>>> downloadAllRawMeasurementsFromDevice(
    TransferCancellationToken token, std::shared_ptr<TesmarDevice> device,
    std::function<void(const SdDownloadProgress&)> progress, FileStorageRepository storage) {
  SdDownloadProgress state;
  auto listed = co_await getRawMeasurementFilePaths(device);
  if (listed.isFailure()) co_return Failure(listed.failure().value_or(downloadFailure(Kind::listing, device->id(), "No listing")));
  const auto names = std::move(listed).value();
  std::vector<std::filesystem::path> files;
  const std::string id = device->id();
  for (const auto& name : names) {
    // A file is appended only after it succeeds and the first failure returns, so the size plus
    // one is the position of the current file, counted from 1.
    const int current = int(files.size()) + 1;
    // The callback refers to state and progress by reference. Both live in this coroutine's frame,
    // which stays suspended in the co_await while the transfer runs.
    auto one = co_await downloadSpecificMeasurementFile(
        token, device, name,
        [&state, &progress, name, id, current, count = int(names.size())](DownloadFileProgress p) {
          state.add(name, p, id, current, count);
          if (progress) progress(state);
        },
        storage);
    if (one.isFailure()) {
      zelvoLog()->error("Failed to download file " + name + " from " + id);
      co_return Failure(one.failure().value_or(downloadFailure(Kind::transfer, name, "Download failed")));
    }
    files.push_back(one.value());
  }
  co_return Success(std::move(files));
}

QCoro::Task<Result<TesmarDownloadFailure, std::filesystem::path>> downloadTesmarMeasurementFromDevices(
    TransferCancellationToken token, std::vector<std::pair<SdCardDevice, TesmarConfiguration>> devices,
    std::shared_ptr<const TesmarMask> mask, std::string measurementId, std::function<void()> onDownloaded,
    std::shared_ptr<TesmarMeasurementSerializer> serializer, std::function<void(const DeviceByteProgress&)> progress,
    FileStorageRepository storage, std::optional<DeviceRecordingWindow> window,
    std::function<void(const std::string&)> withoutRecording) {
  // Shared by all the transfer callbacks, each holding its own reference. Every row is added
  // before the first transfer starts, so index i keeps meaning device i.
  auto bytes = std::make_shared<DeviceByteProgress>();
  for (const auto& [device, configuration] : devices) bytes->emplace_back(device.device->id(), std::pair<std::int64_t, std::int64_t>{0, 0});
  zelvoLog()->debug("Downloading from " + std::to_string(devices.size()) + " devices");
  if (progress) progress(*bytes);
  // QCoro tasks start running when they are created, so filling this vector sets all transfers
  // going at once; awaiting each inside the loop would run them one by one.
  std::vector<QCoro::Task<Result<TesmarDownloadFailure, std::filesystem::path>>> transfers;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    transfers.push_back(downloadLatestRawMeasurementFromDevice(
        token, devices[i].first.device,
        [bytes, progress, i](DownloadFileProgress p) {
          (*bytes)[i].second = {p.received, p.total};
          if (progress) progress(*bytes);
        },
        storage, window));
  }
  std::vector<std::filesystem::path> files;
  std::vector<std::pair<std::string, TesmarConfiguration>> configurations;
  std::optional<TesmarDownloadFailure> failed;
  std::optional<TesmarDownloadFailure> leftOut;
  // Every task is awaited even after one has failed, so none is still running when this returns.
  // Awaiting in device order keeps files and configurations aligned, whichever transfer ends
  // first.
  for (std::size_t i = 0; i < transfers.size(); ++i) {
    auto result = co_await std::move(transfers[i]);
    if (result.isSuccess()) {
      files.push_back(result.value());
      configurations.emplace_back(devices[i].first.name, devices[i].second);
      continue;
    }
    const auto failure = result.failure().value_or(downloadFailure(Kind::transfer, "", "Download failed"));
    if (failure.kind == Kind::noRecordingOfMeasurement) {
      zelvoLog()->warning("Left out of the download: " + failure.reason);
      if (withoutRecording) withoutRecording(devices[i].first.device->id());
      if (!leftOut) leftOut = failure;
    } else if (!failed) {
      failed = failure;
    }
  }
  // Being left out counts as failure only when no device delivered a file. With one of two devices
  // left out, the container is made from the other; with both, the first one's failure is
  // returned.
  if (!failed && files.empty() && leftOut) failed = leftOut;
  if (failed) {
    zelvoLog()->error("Failed to download obm files");
    co_return Failure(*failed);
  }
  if (onDownloaded) onDownloaded();
  auto synced = co_await syncedTesmarFromRawFilesWithConfigOrNull(std::move(configurations), std::move(mask),
                                                                   std::move(measurementId), std::move(files),
                                                                   std::move(serializer), storage);
  if (synced.isFailure()) co_return Failure(fromSync(synced.failure()));
  co_return Success(synced.value());
}

}  // namespace quantorium
