#include "device_config/import_configuration_file.h"

#include "device_config/configuration_files.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "link/protocol/command_frame.h"
#include "tesmar_files/sensor_configuration_file.h"

namespace quantorium {

namespace {

// A device's refusal as a person reads it, not as the protocol names it.
std::string refusalInWords(SetCommandResponses response) {
  using R = SetCommandResponses;
  switch (response) {
    case R::argumentError:
    case R::argumentValueError:
    case R::wrongLength:
      return "the device does not accept a value of this configuration";
    case R::measurementOrFiletransferInProgress:
    case R::notIdle:
      return "the device is busy measuring or transferring a file";
    case R::notEnoughBattery: return "the device's battery is too low";
    case R::commandNotFound: return "the device's firmware does not know this setting";
    case R::notConnected: return "the device is not connected";
    default: return "the device refused it (answer " + std::to_string(static_cast<int>(response)) + ")";
  }
}

// The failure as a person reads it: its message and what lay beneath it.
std::string messageOf(const Result<SensorControllerFailure>& result) {
  if (!result.hasFailureValue()) return "the device gave no reason";
  const auto failure = *result.failure();
  if (!failure.error()) return failure.message();
  // A refusal says all there is: the link's own words around it name only the protocol.
  const auto* refusal = failure.error()->as<CommandResponseError>();
  if (refusal && refusal->response) return refusalInWords(*refusal->response);
  return failure.message() + ": " + failure.error()->text();
}

}  // namespace

QCoro::Task<Result<UseConfigurationFailure, TesmarConfiguration>> loadConfigurationFromFile(std::filesystem::path file) {
  auto read = co_await TesmarConfigurationDeserializer().deserializeConfigurationFile(file);
  if (read.isFailure()) {
    zelvoLog()->error("Failed to load configuration file " + file.string() + ": " + read.toString(),
                      {.stackTrace = StackTrace::current()});
    co_return Failure(UseConfigurationFailure::deserializeFailure);
  }
  co_return Success(std::move(read).value());
}

QCoro::Task<Result<std::string>> applySettings(TesmarSettings settings, std::shared_ptr<TesmarDevice> device) {
  auto amplification = co_await device->setAmplificationLevel(settings.receiverSignalAmplificationLevel);
  if (amplification.isFailure()) {
    zelvoLog()->error("Failed to apply settings to device", {.error = messageOf(amplification), .stackTrace = StackTrace::current()});
    co_return Failure("Amplification level not set: " + messageOf(amplification));
  }
  auto gainAndOffset = co_await device->setGainAndOffset(settings.softGainAdc, settings.softOffsetAdc);
  if (gainAndOffset.isFailure()) {
    zelvoLog()->error("Failed to apply settings to device", {.error = messageOf(gainAndOffset), .stackTrace = StackTrace::current()});
    co_return Failure("Gain and offset not set: " + messageOf(gainAndOffset));
  }
  co_return Success<>::empty();
}

QCoro::Task<Result<std::string>> applyGeometryTo(TesmarSensorGeometry geometry, std::shared_ptr<TesmarDevice> device) {
  std::vector<bool> flat;
  for (const auto& row : geometry.electricalInformation().activeCellMask().masked()) flat.insert(flat.end(), row.begin(), row.end());
  auto mask = co_await device->setMask(std::move(flat));
  if (mask.isFailure()) co_return Failure("Active cells not set: " + messageOf(mask));
  co_return Success<>::empty();
}

QCoro::Task<Result<std::string>> applyConfigurationTo(TesmarConfiguration configuration,
                                                      std::shared_ptr<TesmarDevice> device) {
  auto settings = co_await applySettings(configuration.settings(), device);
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
    auto applied = co_await applyConfigurationTo(configuration, device);
    if (applied.isFailure()) {
      zelvoLog()->error("Failed to use configuration file " + applied.toString(), {.stackTrace = StackTrace::current()});
      co_return Failure(UseConfigurationError(UseConfigurationFailure::applyFailure, applied.failure().value_or("")));
    }
    co_return Success(UsedConfiguration{std::move(configuration), file});
  }
  const auto preferred = configurationFileFor(*storage, file.filename().string());
  auto changed = forDevice(configuration, *device);
  auto bytes = TesmarConfigurationFileMagician::configurationFileBytes(changed);
  auto written = co_await runInWorker("configuration-copy", [preferred, id = device->id(), bytes](const CancellationToken&) {
    return writeConfigurationFile(preferred, id, bytes);
  });
  if (written.isFailure()) {
    zelvoLog()->error("Failed to copy " + file.string() + " to " + preferred.string() + ": " +
                          written.failure().value_or("unknown reason"),
                      {.stackTrace = StackTrace::current()});
    co_return Failure(UseConfigurationFailure::saveFailure);
  }
  auto applied = co_await applyConfigurationTo(changed, device);
  if (applied.isFailure()) {
    zelvoLog()->error("Failed to copy " + file.string() + " to " + written.value().string() + ": " +
                          applied.failure().value_or("apply failed"),
                      {.stackTrace = StackTrace::current()});
    co_return Failure(UseConfigurationError(UseConfigurationFailure::applyFailure, applied.failure().value_or("")));
  }
  co_return Success(UsedConfiguration{std::move(changed), written.value()});
}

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
