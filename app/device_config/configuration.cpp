/*
 * Brings a configuration onto a device and keeps the program's record of that device in step with
 * it. An import reads a file, checks which device it was made for, applies it, records it,
 * refreshes the archive list and can then upload the file; a save writes the file first, then
 * uploads and records it. Uploads of both flows go through uploadOnceFree, which waits out another
 * transfer of the same device. A caller that wants to take an import back calls
 * recordedConfigurationOf before it and withdrawImport after it. The last functions turn failures
 * into texts for the user.
 */
#include "device_config/configuration.h"

#include <algorithm>

#include "foundation/async.h"
#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "hub/device_connection_bloc.h"
#include "widgets/file_picker.h"

namespace quantorium {

namespace {

// Sends the previous configuration again after a failed apply; without one, or when that fails
// too, the device's active entry goes: the device carries a mixture of the two.
QCoro::Task<> restorePrevious(ConfigurationContext context, std::shared_ptr<ConnectedTesmarDevice> device,
                              std::optional<DeviceInformation> previous) {
  // An entry that holds no configuration gives nothing to send, so it is treated like no entry at
  // all and goes straight to forgetActive.
  if (previous && previous->configuration()) {
    auto restored = co_await applyConfigurationTo(*previous->configuration(), device);
    if (restored.isSuccess()) {
      zelvoLog()->info("Restored the previous configuration of device " + device->id());
      co_return;
    }
    zelvoLog()->error("Could not restore the previous configuration of device " + device->id() + ": " +
                      (restored.failure() ? restored.failure()->toString() : std::string("unknown reason")));
  }
  context.deviceInformation->forgetActive(device->id());
}

// An upload the user asked for waits for the device's other transfer (the connect's look at its
// card, the page's listing) instead of failing: the transfer's guard refuses a second operation of
// a busy device at once, and that refusal is no answer of the device.
QCoro::Task<TransferResult> uploadOnceFree(std::shared_ptr<TransferConfigurationCubit> transfer,
                                           std::shared_ptr<ConnectedTesmarDevice> device, std::filesystem::path file) {
  // The deadline is fixed once, before the loop, so all retries share it: if the first wait takes
  // 45 seconds, the next one has at most 15 left.
  constexpr auto kWaitForOtherTransfer = std::chrono::seconds(60);
  const auto until = std::chrono::steady_clock::now() + kWaitForOtherTransfer;
  for (;;) {
    auto uploaded = co_await transfer->uploadConfigurationOnDevice(device, file);
    // A success or a failure that carries a value is final and is returned at once. Only a failure
    // without a value counts as the busy refusal and leads to another attempt.
    if (!uploaded.isFailure() || uploaded.hasFailureValue()) co_return uploaded;
    const auto left = std::chrono::duration_cast<Duration>(until - std::chrono::steady_clock::now());
    // When the time is up the caller gets the last refusal, still a failure without a value.
    if (left <= Duration::zero()) co_return uploaded;
    Completer<bool> freed;
    const std::string id = device->id();
    // The listener is in place before the busy state is looked at below, so a transfer that ends
    // in between is not missed. It holds its own copies of the id and the completer handle.
    auto watch = transfer->stream().listen([freed, id](const TransferConfigurationState& state) mutable {
      if (!state.isBusy(id)) freed.complete(true);
    });
    // A device that is free by now gives no reason to wait, and the loop tries again directly. The
    // outcome of the wait is dropped, because the next attempt and the deadline check decide what
    // happens.
    if (transfer->state().isBusy(id)) (void)co_await withTimeout(Clock::system(), left, freed);
    // Ends this round's subscription before the next attempt, which creates a completer and a
    // listener of its own.
    watch.cancel();
  }
}

}  // namespace

// The callbacks hold the bloc weakly, so a context, which is copied into each flow, does not keep
// the bloc alive. Once the bloc is gone they do nothing.
void ConfigurationContext::sendInitializationTo(const std::shared_ptr<DeviceConnectionBloc>& bloc) {
  std::weak_ptr<DeviceConnectionBloc> weak = bloc;
  initializationStarted = [weak](const std::string& id) {
    if (auto b = weak.lock()) b->add(DeviceInitializationStarted{id});
  };
  initializationFinished = [weak](const std::string& id) {
    if (auto b = weak.lock()) b->add(DeviceInitializationFinished{id});
  };
}

QCoro::Task<ConfigurationImportResult> importTesmarConfigurationFile(
    ConfigurationContext context, std::filesystem::path file, std::shared_ptr<ConnectedTesmarDevice> device,
    bool upload, bool isCopyingFileIntoArchive) {
  auto read = co_await loadConfigurationFromFile(file);
  // Nothing has been sent or recorded yet, so there is nothing to restore.
  if (read.isFailure()) co_return Failure(PickConfigurationFailure::applyFailure);
  // Refers into the result of the read, whose value is moved out further down; it must not be used
  // after that move.
  const auto& madeFor = read.value().hardwareIdentifiers().tesmarId();
  if (context.isMounted() && madeFor != device->id()) {
    // The question is asked only for an import that copies the file and only when the context
    // supplies the callback. Otherwise a mismatch is refused at once.
    if (!isCopyingFileIntoArchive || !context.confirmWrongDevice) {
      co_return Failure(PickConfigurationFailure::wrongDeviceIDFailure);
    }
    const bool confirmed = co_await context.confirmWrongDevice(WrongDeviceQuestion{file, madeFor, device->id()});
    if (!confirmed) co_return Failure(PickConfigurationFailure::wrongDeviceIDFailure);
  }
  // A copy taken before the device is touched, so that restorePrevious has something to send if
  // applying stops halfway.
  const auto previous = context.deviceInformation->state().active(device->id());
  auto used = co_await useConfigurationFor(device, std::move(read).value(), file, isCopyingFileIntoArchive,
                                           context.storage);
  if (used.isFailure()) {
    const auto error = *used.failure();
    // Only applyFailure leads to a restore; other errors leave the device and its record as they
    // are here. The refusal is passed on in either case, so the message can give the device's
    // reason.
    if (error == UseConfigurationFailure::applyFailure) co_await restorePrevious(context, device, previous);
    co_return Failure(ConfigurationImportFailure(PickConfigurationFailure::applyFailure, error.refusal));
  }
  const auto& [configuration, usedFile, written] = used.value();
  // Recorded before the upload, since the configuration is already applied. If the upload then
  // fails, the record names the new file until the caller runs withdrawImport.
  context.deviceInformation->set(configuration, usedFile, *device);
  // A failed listing does not fail the import; its result is dropped on purpose.
  if (context.archive) (void)co_await context.archive->getConfigurationFilesInArchive();
  if (upload && context.transfer) {
    auto uploaded = co_await uploadOnceFree(context.transfer, device, usedFile);
    if (uploaded.isFailure()) {
      // Hands the caller the written copy, which withdrawImport needs to remove it again.
      co_return Failure(ConfigurationImportFailure(PickConfigurationFailure::uploadFailure, std::nullopt, written));
    }
  }
  co_return Success(configuration);
}

QCoro::Task<ConfigurationImportResult> selectConfigurationFileToUse(
    ConfigurationContext context, std::shared_ptr<ConnectedTesmarDevice> device, std::filesystem::path file,
    bool upload) {
  co_return co_await importTesmarConfigurationFile(std::move(context), std::move(file), std::move(device), upload, false);
}

QCoro::Task<ConfigurationImportResult> pickConfigurationFileToImport(
    OfferedFilePicker picker, ConfigurationContext context, std::shared_ptr<ConnectedTesmarDevice> device) {
  auto picked = co_await picker.pickFile({.allowedExtensions = {"tesmarconfig"}, .buttonId = "importConfigButton"});
  if (!picked) co_return Failure(PickConfigurationFailure::noFilePicked);
  // A failure without a value: the place that would show a message is gone.
  if (!context.isMounted()) co_return Failure();
  const std::string id = device->id();
  if (context.initializationStarted) context.initializationStarted(id);
  ConfigurationImportResult result = Failure(PickConfigurationFailure::unknown);
  // The finished callback has to run on both ways out, by result and by exception, or the hub
  // would go on seeing the device as initialising. The exception is passed on afterwards.
  try {
    result = co_await importTesmarConfigurationFile(context, std::filesystem::path(picked->toStdString()), device, true);
  } catch (...) {
    if (context.initializationFinished) context.initializationFinished(id);
    throw;
  }
  if (context.initializationFinished) context.initializationFinished(id);
  co_return result;
}

QCoro::Task<Result<SaveFlowFailure, std::filesystem::path>> saveConfiguration(
    ConfigurationContext context, std::shared_ptr<ConnectedTesmarDevice> device, std::string fileName,
    TesmarConfiguration configuration) {
  // The adapted configuration, not the one passed in, is what gets written, uploaded and recorded,
  // so file and record agree.
  auto changed = forDevice(configuration, *device);
  auto written = co_await saveConfigurationFileFor(changed, device, fileName, context.storage);
  // Leaves before the initialisation bracket opens, so no finished call is due.
  if (written.isFailure()) co_return Failure(SaveFlowFailure::saveFailure);
  const std::string id = device->id();
  if (context.initializationStarted) context.initializationStarted(id);
  TransferResult uploaded = Failure();
  try {
    // context.transfer must be set for a save; the import, in contrast, skips its upload without
    // one.
    uploaded = co_await uploadOnceFree(context.transfer, device, written.value());
  } catch (...) {
    if (context.initializationFinished) context.initializationFinished(id);
    throw;
  }
  if (context.initializationFinished) context.initializationFinished(id);
  // Recorded whatever the upload gave; its failure is reported only after the record and the
  // archive refresh.
  context.deviceInformation->set(changed, written.value(), *device);
  // The archive is passed as a parameter, not captured: a coroutine's frame keeps its parameters,
  // while captures would vanish with the temporary lambda at the first suspension.
  if (context.archive) {
    // Not waited for: the list follows when the folder has been read.
    runDetached([](std::shared_ptr<TesmarConfigurationArchiveCubit> archive) -> QCoro::Task<> {
      (void)co_await archive->getConfigurationFilesInArchive();
    }(context.archive));
  }
  if (uploaded.isFailure()) co_return Failure(SaveFlowFailure::uploadFailure);
  co_return Success(written.value());
}

// Has to be called before the import, which overwrites the active entry. Without device
// information both entries stay empty.
RecordedConfiguration recordedConfigurationOf(const ConfigurationContext& context, const std::string& deviceId) {
  if (!context.deviceInformation) return {deviceId, std::nullopt, std::nullopt};
  const auto& state = context.deviceInformation->state();
  return {deviceId, state.active(deviceId), state.stale(deviceId)};
}

QCoro::Task<> withdrawImport(ConfigurationContext context, std::shared_ptr<ConnectedTesmarDevice> device,
                             RecordedConfiguration before, std::optional<ConfigurationWrite> written) {
  // The copy is undone first and in a worker, as it touches the disk. A failure there is logged
  // and does not stop the device from getting its old configuration back.
  if (written) {
    const auto undone = co_await runInWorker("configuration-copy-undo",
                                             [write = *written](const CancellationToken&) { return undoConfigurationWrite(write); });
    if (undone.isFailure()) {
      zelvoLog()->error("Cannot take back the copy " + written->file.string() + ": " + undone.failure().value_or("unknown reason"));
    }
    if (context.archive) (void)co_await context.archive->getConfigurationFilesInArchive();
  }
  if (!context.deviceInformation) co_return;
  // Starts as true when there was no earlier configuration to send: the old record can then be put
  // back as it was.
  bool restored = !before.active || !before.active->configuration();
  if (before.active && before.active->configuration()) {
    auto sent = co_await applyConfigurationTo(*before.active->configuration(), device);
    restored = sent.isSuccess();
    if (!restored) {
      zelvoLog()->error("Could not restore the previous configuration of device " + device->id() + ": " +
                        (sent.failure() ? sent.failure()->toString() : std::string("unknown reason")));
    }
  }
  // Makes one device's entry in a copy of the map equal to the given one: replaced, appended,
  // erased, or left absent. With entries for A and B and nothing recorded for A, the result holds
  // only B.
  auto put = [&](DeviceInformationMap map, const std::optional<DeviceInformation>& entry) {
    const auto at = std::find_if(map.begin(), map.end(), [&](const auto& pair) { return pair.first == before.deviceId; });
    if (entry && at != map.end()) {
      at->second = *entry;
    } else if (entry) {
      map.emplace_back(before.deviceId, *entry);
    } else if (at != map.end()) {
      map.erase(at);
    }
    return map;
  };
  // Read after the waits above, so that changes made to other devices in the meantime are kept.
  const auto& now = context.deviceInformation->state();
  // A device whose old configuration did not go back carries a mixture: it counts as unconfigured.
  const auto active = restored ? before.active : std::nullopt;
  // Both maps go out in one state, so listeners do not see one restored without the other. If the
  // resend failed, the active entry is erased while the stale one still returns to its earlier
  // value.
  context.deviceInformation->publish(DeviceInformationState(put(now.deviceIdToStaleInformation(), before.stale),
                                                            put(now.deviceIdToActiveInformation(), active)));
}

// There is no default case, so a compiler can warn when a new failure kind lacks a text. Kinds
// that break out of the switch share the text for an unknown error.
QString pickConfigurationMessage(const AppLocalizations& texts, std::optional<PickConfigurationFailure> failure) {
  if (!failure) return texts.unknownError();
  switch (*failure) {
    case PickConfigurationFailure::deserializeFailure: return texts.errorLoadingConfigurationFile();
    case PickConfigurationFailure::saveFailure:
    case PickConfigurationFailure::applyFailure: return texts.errorImportingConfigurationFile();
    case PickConfigurationFailure::wrongDeviceIDFailure: return texts.cannotApplyConfigurationFromDifferentDevice();
    case PickConfigurationFailure::uploadFailure: return texts.configurationNotUploaded();
    case PickConfigurationFailure::uploadWithdrawn: return texts.configurationNotKeptByDevice();
    case PickConfigurationFailure::noFilePicked:
    case PickConfigurationFailure::unknown: break;
  }
  return texts.unknownError();
}

QString pickConfigurationMessage(const AppLocalizations& texts, const std::optional<ConfigurationImportFailure>& failure) {
  // The optional's type is spelled out to choose the other overload; a bare std::nullopt would fit
  // both and be ambiguous.
  if (!failure) return pickConfigurationMessage(texts, std::optional<PickConfigurationFailure>());
  const QString message = pickConfigurationMessage(texts, std::optional(failure->kind));
  return failure->refusal ? message + "\n" + configurationRefusalText(texts, *failure->refusal) : message;
}

QString configurationRefusalText(const AppLocalizations& texts, const ConfigurationRefusal& refusal) {
  // The device's reason becomes an argument of the step's sentence, and stands alone if the step
  // matches no case.
  const QString why = deviceRefusalText(texts, {refusal.why, refusal.answer, refusal.detail});
  using Step = ConfigurationRefusal::Step;
  switch (refusal.step) {
    case Step::amplification: return texts.amplificationLevelNotSet(why);
    case Step::gainAndOffset: return texts.gainAndOffsetNotSet(why);
    case Step::activeCells: return texts.activeCellsNotSet(why);
  }
  return why;
}

QString saveConfigurationFailureMessage(const AppLocalizations& texts, std::optional<SaveFlowFailure> failure) {
  if (!failure) return texts.unknownError();
  return *failure == SaveFlowFailure::uploadFailure ? texts.configurationNotUploaded()
                                                    : texts.errorImportingConfigurationFile();
}

}  // namespace quantorium
