#include "firmware/firmware_update_cubit.h"

#include <exception>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"

namespace quantorium {

namespace {

constexpr const char* kCubitLogPrefix = "FirmwareUpdateCubit -";

std::string bundleText(const std::optional<FirmwareUpdateBundle>& bundle) {
  return bundle ? bundle->toString() : "null";
}

nlohmann::ordered_json optionalJson(const std::optional<FirmwareUpdateBundle>& bundle) {
  return bundle ? bundle->toJson() : nlohmann::ordered_json(nullptr);
}

Result<std::string, std::optional<FirmwareUpdateBundle>> optionalBundle(const nlohmann::ordered_json& json,
                                                                       const char* key) {
  const auto entry = json.find(key);
  if (entry == json.end() || entry->is_null()) return Success(std::optional<FirmwareUpdateBundle>());
  auto bundle = FirmwareUpdateBundle::fromJson(*entry);
  if (bundle.isFailure()) return Failure(std::string(key) + ": " + bundle.failure().value_or(std::string()));
  return Success(std::optional<FirmwareUpdateBundle>(std::move(bundle).value()));
}

PersistedStateCodec<FirmwareUpdateState> firmwareUpdateCodec() {
  return {[](const FirmwareUpdateState& state) { return state.toJson(); },
          [](const nlohmann::ordered_json& json) { return FirmwareUpdateState::fromJson(json); }};
}

}  // namespace

// ----- state -----

bool FirmwareUpdateState::isBusy() const {
  return step == FirmwareUpdateSteps::checkingForUpdates || step == FirmwareUpdateSteps::downloading ||
         step == FirmwareUpdateSteps::uploading;
}

std::string FirmwareUpdateState::toString() const {
  return "FirmwareUpdateState(error: " + (error ? quantorium::toString(*error) : std::string("null")) +
         ", step: " + quantorium::toString(step) +
         ", refreshedTimestamp: " + (refreshedTimestamp ? formatIso8601Local(*refreshedTimestamp) : std::string("null")) +
         ", availableFirmwareVersionsToPathInBucket: " + bundleText(newestAvailableBundle) +
         ", downloadedFiles: " + bundleText(downloadedBundle) + ")";
}

nlohmann::ordered_json FirmwareUpdateState::toJson() const {
  nlohmann::ordered_json json;
  json["error"] = error ? nlohmann::ordered_json(std::string(nameOf(*error))) : nlohmann::ordered_json(nullptr);
  json["step"] = std::string(nameOf(step));
  json["refreshedTimestamp"] =
      refreshedTimestamp ? nlohmann::ordered_json(formatIso8601Local(*refreshedTimestamp)) : nlohmann::ordered_json(nullptr);
  json["newestAvailableBundle"] = optionalJson(newestAvailableBundle);
  json["downloadedBundle"] = optionalJson(downloadedBundle);
  return json;
}

Result<std::string, FirmwareUpdateState> FirmwareUpdateState::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return Failure(std::string("The firmware update state is not an object"));
  FirmwareUpdateState state;
  const auto step = json.find("step");
  if (step == json.end() || !step->is_string()) return Failure(std::string("The firmware update state has no step"));
  const auto stepValue = enumFromName<FirmwareUpdateSteps>(step->get<std::string>());
  if (!stepValue) return Failure("Unknown firmware update step " + step->get<std::string>());
  state.step = *stepValue;
  if (const auto error = json.find("error"); error != json.end() && !error->is_null()) {
    const auto failure = error->is_string() ? enumFromName<FirmwareUpdateFailure>(error->get<std::string>()) : std::nullopt;
    if (!failure) return Failure("Unknown firmware update failure " + error->dump());
    state.error = *failure;
  }
  if (const auto time = json.find("refreshedTimestamp"); time != json.end() && !time->is_null()) {
    SystemTime parsed{};
    if (!time->is_string() || !parseIso8601(time->get<std::string>(), parsed))
      return Failure("Unreadable refreshedTimestamp " + time->dump());
    state.refreshedTimestamp = parsed;
  }
  auto newest = optionalBundle(json, "newestAvailableBundle");
  if (newest.isFailure()) return Failure(newest.failure().value_or(std::string()));
  state.newestAvailableBundle = std::move(newest).value();
  auto downloaded = optionalBundle(json, "downloadedBundle");
  if (downloaded.isFailure()) return Failure(downloaded.failure().value_or(std::string()));
  state.downloadedBundle = std::move(downloaded).value();
  if (state.isBusy()) {
    // The operation was cut off by the end of the program.
    state.step = state.downloadedBundle ? FirmwareUpdateSteps::downloaded : FirmwareUpdateSteps::idle;
    state.error.reset();
  }
  return Success(std::move(state));
}

// ----- state holder -----

FirmwareUpdateCubit::FirmwareUpdateCubit(std::shared_ptr<FirebaseFunctionsRepository> repository,
                                         std::shared_ptr<PersistedStateStore> store, Clock* clock)
    : PersistedCubit(FirmwareUpdateState{}, kFirmwareUpdateStorageKey, firmwareUpdateCodec(), std::move(store)),
      _repository(std::move(repository)),
      _clock(clock ? clock : &Clock::system()) {}

void FirmwareUpdateCubit::emitState(FirmwareUpdateState next) {
  zelvoLog()->debug(std::string(kCubitLogPrefix) + " emit: " + next.toString());
  emit(std::move(next));
}

void FirmwareUpdateCubit::fail(std::optional<FirmwareUpdateFailure> failure) {
  auto next = state();
  next.step = FirmwareUpdateSteps::error;
  next.error = failure.value_or(FirmwareUpdateFailure::unknownError);
  emitState(std::move(next));
}

QCoro::Task<> FirmwareUpdateCubit::discardBundle(std::optional<FirmwareUpdateBundle> bundle) {
  if (!bundle) co_return;
  std::vector<std::filesystem::path> files;
  for (const auto& file : bundle->files())
    if (file.downloadedFile()) files.push_back(*file.downloadedFile());
  co_await runInWorker("firmware-discard", [files](const CancellationToken&) { discardFirmwareDownloads(files); });
}

QCoro::Task<> FirmwareUpdateCubit::getAvailableFirmwareVersions() {
  if (state().isBusy()) co_return;
  auto self = shared_from_this();
  auto checking = state();
  checking.step = FirmwareUpdateSteps::checkingForUpdates;
  emitState(std::move(checking));
  auto listing = co_await _repository->listBucketContents();
  if (isClosed()) co_return;
  const std::string prefix = std::string(kCubitLogPrefix) + " getAvailableFirmwareVersions:";
  if (listing.isFailure()) {
    const auto failure = listing.failure();
    zelvoLog()->debug(prefix + " failure: " + (failure ? toString(*failure) : std::string("null")));
    _catalog = FirmwareChannelCatalog{};
    fail(failure);
    co_return;
  }
  _catalog = parseJsonForFirmwareChannels(listing.value());
  zelvoLog()->debug(prefix + " Found " + std::to_string(_catalog.stableBundles.size()) + " stable releases and " +
                    std::to_string(_catalog.versionedBetaBundles.size()) + " versioned beta releases");
  auto checked = state();
  checked.step = FirmwareUpdateSteps::checkedForUpdates;
  checked.newestAvailableBundle = newestStableAvailableBundle();
  checked.refreshedTimestamp = _clock->now();
  checked.error.reset();
  emitState(std::move(checked));
}

std::optional<FirmwareUpdateBundle> FirmwareUpdateCubit::newestStableAvailableBundle() const {
  const auto candidate =
      _catalog.stableBundles.empty() ? state().newestAvailableBundle : std::optional(_catalog.stableBundles.front());
  if (!candidate || candidate->version() == VersionNumber(0, 0, 0, 0) || candidate->files().empty()) return std::nullopt;
  return candidate;
}

QCoro::Task<> FirmwareUpdateCubit::downloadFiles(FirmwareUpdateBundle bundle) {
  if (state().isBusy()) co_return;
  auto self = shared_from_this();
  auto downloading = state();
  downloading.step = FirmwareUpdateSteps::downloading;
  downloading.error.reset();
  emitState(std::move(downloading));
  auto result = co_await _repository->downloadFiles(bundle);
  if (result.isFailure()) {
    fail(result.failure());
    co_return;
  }
  auto fetched = std::move(result).value();
  if (!fetched.matchesRelease(bundle) || !fetched.hasCompleteDownload()) {
    co_await discardBundle(fetched);
    fail(FirmwareUpdateFailure::fileDownloadFailed);
    co_return;
  }
  const auto previous = state().downloadedBundle;
  auto downloaded = state();
  downloaded.step = FirmwareUpdateSteps::downloaded;
  downloaded.downloadedBundle = std::move(fetched);
  emitState(std::move(downloaded));
  // Only once the new release is held, so a failed download never costs the kept one.
  co_await discardBundle(previous);
}

QCoro::Task<> FirmwareUpdateCubit::deleteDownloadedFiles() {
  if (state().isBusy() || _deleting) co_return;
  auto self = shared_from_this();
  const std::string prefix = std::string(kCubitLogPrefix) + " deleteDownloadedFiles:";
  const auto kept = state().downloadedBundle;
  if (!kept) {
    zelvoLog()->warning(prefix + " No firmware bundle available to delete files");
    co_return;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& file : kept->files())
    if (file.downloadedFile()) files.push_back(*file.downloadedFile());
  enum class Outcome { deleted, nothingThere, notDeleted };
  _deleting = true;
  const auto outcome = co_await runInWorker("firmware-delete", [files, prefix](const CancellationToken&) {
    std::vector<std::filesystem::path> existing;
    for (const auto& path : files) {
      std::error_code error;
      if (std::filesystem::exists(path, error)) existing.push_back(path);
    }
    if (existing.empty()) return Outcome::nothingThere;
    bool anyFailed = false;
    for (const auto& path : existing) {
      std::error_code error;
      if (std::filesystem::remove(path, error) || !error) {
        zelvoLog()->debug(prefix + " Deleted file: " + path.string());
      } else {
        anyFailed = true;
        zelvoLog()->error(prefix + " Failed to delete " + path.string() + ", error: " + error.message());
      }
    }
    return anyFailed ? Outcome::notDeleted : Outcome::deleted;
  });
  _deleting = false;
  if (outcome == Outcome::nothingThere) {
    zelvoLog()->warning(prefix + " No files to delete");
    fail(FirmwareUpdateFailure::noFilesToDelete);
    co_return;
  }
  if (outcome == Outcome::notDeleted) {
    fail(FirmwareUpdateFailure::fileNotDeleted);
    co_return;
  }
  // A release downloaded meanwhile is another one, and stays.
  if (state().downloadedBundle != kept) co_return;
  auto idle = state();
  idle.step = FirmwareUpdateSteps::idle;
  idle.downloadedBundle.reset();
  emitState(std::move(idle));
}

QCoro::Task<> FirmwareUpdateCubit::installSelectedFirmware(FirmwareUpdateBundle bundle,
                                                           std::shared_ptr<ConnectedTesmarDevice> device) {
  if (state().isBusy()) co_return;
  auto self = shared_from_this();
  const auto inCatalog = [&bundle](const std::vector<FirmwareUpdateBundle>& list) {
    return std::any_of(list.begin(), list.end(), [&](const FirmwareUpdateBundle& b) { return b.matchesRelease(bundle); });
  };
  if (!inCatalog(_catalog.stableBundles) && !inCatalog(_catalog.versionedBetaBundles)) {
    fail(FirmwareUpdateFailure::fileNotFound);
    co_return;
  }
  auto downloading = state();
  downloading.step = FirmwareUpdateSteps::downloading;
  downloading.error.reset();
  emitState(std::move(downloading));
  auto result = co_await _repository->downloadFiles(bundle);
  if (result.isFailure()) {
    fail(result.failure());
    co_return;
  }
  const auto fresh = std::move(result).value();
  std::exception_ptr error;
  try {
    if (!fresh.matchesRelease(bundle)) {
      fail(FirmwareUpdateFailure::invalidResponse);
    } else {
      co_await uploadFirmware(fresh, device);
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Removed on every way out, a failed upload's too.
  co_await discardBundle(fresh);
  if (error) std::rethrow_exception(error);
}

QCoro::Task<> FirmwareUpdateCubit::startFirmwareUpdate(FirmwareUpdateBundle bundle,
                                                       std::shared_ptr<ConnectedTesmarDevice> device) {
  if (state().isBusy()) co_return;
  auto self = shared_from_this();
  co_await uploadFirmware(std::move(bundle), std::move(device));
}

QCoro::Task<> FirmwareUpdateCubit::uploadFirmware(FirmwareUpdateBundle bundle,
                                                  std::shared_ptr<ConnectedTesmarDevice> device) {
  auto self = shared_from_this();
  if (!bundle.hasCompleteDownload() || !device) {
    fail(FirmwareUpdateFailure::fileNotFound);
    co_return;
  }
  auto uploading = state();
  uploading.step = FirmwareUpdateSteps::uploading;
  uploading.error.reset();
  emitState(std::move(uploading));
  const std::string prefix = std::string(kCubitLogPrefix) + " uploadFirmware:";
  // Every image is decrypted before the first is sent, so a damaged file sends nothing.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> images;
  for (const auto& file : bundle.files()) {
    auto plain = co_await _repository->encryption().decryptFileToBytesInBackground(*file.downloadedFile());
    if (plain.isFailure()) {
      fail(FirmwareUpdateFailure::fileNotFound);
      co_return;
    }
    const auto& bytes = plain.value();
    images.emplace_back("firmware/" + file.fileName(), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  }
  for (auto& [devicePath, bytes] : images) {
    std::optional<std::string> trouble;
    try {
      auto sent = co_await device->uploadBytes(std::move(bytes), devicePath, TransferCancellationToken());
      if (sent.isSuccess()) {
        zelvoLog()->debug(prefix + " Uploaded firmware to " + sent.value());
        continue;
      }
      trouble = sent.failure() ? sent.failure()->toString() : std::string("no reason given");
    } catch (const std::exception& error) {
      trouble = error.what();
    }
    zelvoLog()->error(prefix + " Failed to upload firmware: " + *trouble);
    fail(FirmwareUpdateFailure::fileUploadFailed);
    co_return;
  }
  auto uploaded = state();
  uploaded.step = FirmwareUpdateSteps::uploaded;
  emitState(std::move(uploaded));
}

void FirmwareUpdateCubit::resetUploadProgress() {
  const auto step = state().step;
  if (step != FirmwareUpdateSteps::uploaded && step != FirmwareUpdateSteps::restart && step != FirmwareUpdateSteps::done &&
      step != FirmwareUpdateSteps::error)
    return;
  const bool keeping = state().downloadedBundle.has_value();
  const auto nextStep = keeping ? FirmwareUpdateSteps::downloaded : FirmwareUpdateSteps::idle;
  zelvoLog()->debug(std::string(kCubitLogPrefix) + " resetUploadProgress: resetting step from " + toString(step) + " to " +
                    toString(nextStep) + " (keeping downloaded bundle: " + (keeping ? "true" : "false") + ")");
  auto next = state();
  next.step = nextStep;
  next.error.reset();
  emitState(std::move(next));
}

}  // namespace quantorium
