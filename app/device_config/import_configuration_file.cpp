/*
 * Moves configurations between files and a connected device. Using a file runs through reading, an
 * optional copy into the configuration folder, and then the settings and the cell mask sent to the
 * device one after another. The copy is written before the device is addressed, so a failed write
 * sends nothing, and a refused configuration causes the copy to be taken back. File writes run in
 * workers that receive finished bytes and a device id instead of the device itself. Failures are
 * logged here with their details, while callers receive a short kind and, for a device refusal,
 * the step that failed.
 */
#include "device_config/import_configuration_file.h"

#include "device_config/configuration_files.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "link/protocol/command_frame.h"
#include "tesmar_files/sensor_configuration_file.h"

namespace quantorium {

namespace {

// What the device did not take at this step.
ConfigurationRefusal refusalOf(ConfigurationRefusal::Step step, const Result<SensorControllerFailure>& result) {
  // The refusal alone does not tell which command it answered, so the step is added to it. Callers
  // pass only results that have failed.
  const DeviceRefusal refusal = deviceRefusalOf(result);
  return {step, refusal.why, refusal.answer, refusal.detail};
}

}  // namespace

std::string ConfigurationRefusal::toString() const {
  // Indexed by the numeric value of Step, so the names must stay in the order of the enum:
  // gainAndOffset is 1 and picks the second name. A new step needs an entry here too.
  static constexpr const char* steps[] = {"amplification", "gainAndOffset", "activeCells"};
  return std::string(steps[static_cast<int>(step)]) + " " + DeviceRefusal{why, answer, detail}.toString();
}

QCoro::Task<Result<UseConfigurationFailure, TesmarConfiguration>> loadConfigurationFromFile(std::filesystem::path file) {
  auto read = co_await TesmarConfigurationDeserializer().deserializeConfigurationFile(file);
  if (read.isFailure()) {
    // The reader's reason is kept only in this log line; the caller gets just deserializeFailure.
    zelvoLog()->error("Failed to load configuration file " + file.string() + ": " + read.toString(),
                      {.stackTrace = StackTrace::current()});
    co_return Failure(UseConfigurationFailure::deserializeFailure);
  }
  co_return Success(std::move(read).value());
}

QCoro::Task<Result<ConfigurationRefusal>> applySettings(TesmarSettings settings, std::shared_ptr<TesmarDevice> device) {
  using Step = ConfigurationRefusal::Step;
  auto amplification = co_await device->setAmplificationLevel(settings.receiverSignalAmplificationLevel);
  if (amplification.isFailure()) {
    const auto refusal = refusalOf(Step::amplification, amplification);
    zelvoLog()->error("Failed to apply settings to device", {.error = refusal.toString(), .stackTrace = StackTrace::current()});
    co_return Failure(refusal);
  }
  auto gainAndOffset = co_await device->setGainAndOffset(settings.softGainAdc, settings.softOffsetAdc);
  // The amplification level sent before is not taken back when this step fails, so the device can
  // be left with part of the settings.
  if (gainAndOffset.isFailure()) {
    const auto refusal = refusalOf(Step::gainAndOffset, gainAndOffset);
    zelvoLog()->error("Failed to apply settings to device", {.error = refusal.toString(), .stackTrace = StackTrace::current()});
    co_return Failure(refusal);
  }
  co_return Success<>::empty();
}

QCoro::Task<Result<ConfigurationRefusal>> applyGeometryTo(TesmarSensorGeometry geometry, std::shared_ptr<TesmarDevice> device) {
  std::vector<bool> flat;
  // Rows are appended one after another: {1,0} and {0,1} become 1,0,0,1. The cell at row r and
  // column c thus sits at r * columns + c when all rows have the same length.
  for (const auto& row : geometry.electricalInformation().activeCellMask().masked()) flat.insert(flat.end(), row.begin(), row.end());
  auto mask = co_await device->setMask(std::move(flat));
  // Not logged here, unlike in applySettings; the refusal carries the step for the caller's
  // message.
  if (mask.isFailure()) co_return Failure(refusalOf(ConfigurationRefusal::Step::activeCells, mask));
  co_return Success<>::empty();
}

QCoro::Task<Result<ConfigurationRefusal>> applyConfigurationTo(TesmarConfiguration configuration,
                                                               std::shared_ptr<TesmarDevice> device) {
  auto settings = co_await applySettings(configuration.settings(), device);
  // Returned unchanged, so the caller sees whether amplification or gain and offset failed, and no
  // mask is sent.
  if (settings.isFailure()) co_return settings;
  co_return co_await applyGeometryTo(configuration.sensorGeometry(), device);
}

TesmarConfiguration forDevice(const TesmarConfiguration& configuration, const ConnectedTesmarDevice& device) {
  return configuration.withHardwareIdentifiers(device.properties().hardwareIdentifiersFromProperties());
}

QCoro::Task<Result<UseConfigurationError, UsedConfiguration>> useConfigurationFileFor(
    std::shared_ptr<ConnectedTesmarDevice> device, std::filesystem::path file, bool isCopyingFileIntoArchive,
    std::shared_ptr<const FileStorageRepository> storage) {
  auto read = co_await loadConfigurationFromFile(file);
  if (read.isFailure()) {
    zelvoLog()->error("Failed to use configuration file " + read.toString(), {.stackTrace = StackTrace::current()});
    co_return Failure(UseConfigurationFailure::deserializeFailure);
  }
  co_return co_await useConfigurationFor(device, std::move(read).value(), file, isCopyingFileIntoArchive, storage);
}

QCoro::Task<Result<UseConfigurationError, UsedConfiguration>> useConfigurationFor(
    std::shared_ptr<ConnectedTesmarDevice> device, TesmarConfiguration configuration, std::filesystem::path file,
    bool isCopyingFileIntoArchive, std::shared_ptr<const FileStorageRepository> storage) {
  if (!isCopyingFileIntoArchive) {
    // Used in place, the configuration is applied as read, without the device's identifiers being
    // put in. No file is written, so the result has no write record.
    auto applied = co_await applyConfigurationTo(configuration, device);
    if (applied.isFailure()) {
      zelvoLog()->error("Failed to use configuration file: " + (applied.failure() ? applied.failure()->toString() : std::string("no reason")),
                        {.stackTrace = StackTrace::current()});
      co_return Failure(UseConfigurationError(UseConfigurationFailure::applyFailure, applied.failure()));
    }
    co_return Success(UsedConfiguration{std::move(configuration), file, std::nullopt});
  }
  // Only the file name is handed on, so the source folder plays no part: "/media/a.tesmarconfig"
  // asks for "a.tesmarconfig".
  const auto preferred = configurationFileFor(*storage, file.filename().string());
  // This one object is written, applied and returned, so the file and the configuration reported
  // as used agree.
  auto changed = forDevice(configuration, *device);
  // The bytes are made before the worker starts, so the worker needs neither the configuration nor
  // the device object.
  auto bytes = TesmarConfigurationFileMagician::configurationFileBytes(changed);
  auto written = co_await runInWorker("configuration-copy", [preferred, id = device->id(), bytes](const CancellationToken&) {
    return writeConfigurationFileUndoably(preferred, id, bytes);
  });
  if (written.isFailure()) {
    zelvoLog()->error("Failed to copy " + file.string() + " to " + preferred.string() + ": " +
                          written.failure().value_or("unknown reason"),
                      {.stackTrace = StackTrace::current()});
    co_return Failure(UseConfigurationFailure::saveFailure);
  }
  // The file written can differ from the preferred one when that name belongs to another device,
  // so from here on write.file is the path to use. The record is also what the undo below works
  // from.
  const auto write = written.value();
  auto applied = co_await applyConfigurationTo(changed, device);
  if (applied.isFailure()) {
    zelvoLog()->error("Failed to copy " + file.string() + " to " + write.file.string() + ": " +
                          (applied.failure() ? applied.failure()->toString() : std::string("apply failed")),
                      {.stackTrace = StackTrace::current()});
    // The device did not take it: the configuration folder is left as it was before.
    const auto undone = co_await runInWorker("configuration-copy-undo",
                                             [write](const CancellationToken&) { return undoConfigurationWrite(write); });
    // A failed undo is only logged: the caller still gets applyFailure with the device's refusal,
    // which is the cause of the whole failure.
    if (undone.isFailure()) {
      zelvoLog()->error("Cannot take back the copy " + write.file.string() + ": " + undone.failure().value_or("unknown reason"));
    }
    co_return Failure(UseConfigurationError(UseConfigurationFailure::applyFailure, applied.failure()));
  }
  // The write record goes out with the result, so the caller knows what the copy replaced.
  co_return Success(UsedConfiguration{std::move(changed), write.file, write});
}

// Only writes a file and sends nothing to the device, which serves for its identifiers and id.
// Unlike the copy above it gives back just the path, which can differ from the preferred one, and
// no undo record.
QCoro::Task<Result<SaveConfigurationFailure, std::filesystem::path>> saveConfigurationFileFor(
    TesmarConfiguration configuration, std::shared_ptr<ConnectedTesmarDevice> device, std::string fileName,
    std::shared_ptr<const FileStorageRepository> storage) {
  const auto preferred = configurationFileFor(*storage, fileName);
  auto bytes = TesmarConfigurationFileMagician::configurationFileBytes(forDevice(configuration, *device));
  auto written = co_await runInWorker("configuration-save", [preferred, id = device->id(), bytes](const CancellationToken&) {
    return writeConfigurationFile(preferred, id, bytes);
  });
  if (written.isFailure()) {
    zelvoLog()->error("Failed to save configuration file: " + written.failure().value_or("unknown reason"));
    co_return Failure(SaveConfigurationFailure::saveFailure);
  }
  co_return Success(written.value());
}

}  // namespace quantorium
