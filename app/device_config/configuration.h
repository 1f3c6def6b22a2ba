#pragma once
// The user-facing configuration flows on top of import_configuration_file.h: pick a file and
// import it for a device, apply a given file, ask when a file was made for another device, save a
// configuration and upload it, and the texts of their failures.
//
// A failed apply does not leave the device's record claiming a configuration it does not carry:
// the previous configuration is sent again, and when that fails too the device loses its active
// entry, so the next connection pass configures it anew. A failed upload reaches the caller.
//
// Thread contract: the UI event loop.

#include <QCoro/QCoroTask>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/file_storage_repository.h"
#include "device_config/configuration_archive_cubit.h"
#include "device_config/device_information.h"
#include "device_config/import_configuration_file.h"
#include "device_config/transfer_configuration_cubit.h"
#include "domain/enum_names.h"
#include "link/device/connected_tesmar_device.h"
#include "texts/app_localizations.h"
#include "widgets/file_picker.h"

namespace quantorium {

class DeviceConnectionBloc;

enum class PickConfigurationFailure {
  noFilePicked,
  deserializeFailure,
  saveFailure,
  applyFailure,
  wrongDeviceIDFailure,
  unknown,
  // Applied and recorded, but the device did not receive the file.
  uploadFailure,
  // The device did not receive the file, so the import was taken back.
  uploadWithdrawn,
};

template <>
struct EnumNames<PickConfigurationFailure> {
  static constexpr std::string_view typeName = "PickConfigurationFailure";
  static constexpr std::array<std::string_view, 8> names = {"noFilePicked", "deserializeFailure", "saveFailure",
                                                            "applyFailure", "wrongDeviceIDFailure", "unknown",
                                                            "uploadFailure", "uploadWithdrawn"};
};

// An import's failure and the reason it came with, when one is known (the device's own words).
struct ConfigurationImportFailure {
  PickConfigurationFailure kind;
  std::optional<ConfigurationRefusal> refusal;
  // uploadFailure: the copy the import wrote into the configuration folder, so that taking the
  // import back can take it back too.
  std::optional<ConfigurationWrite> written;
  ConfigurationImportFailure(PickConfigurationFailure kind, std::optional<ConfigurationRefusal> refusal = std::nullopt,
                             std::optional<ConfigurationWrite> written = std::nullopt)
      : kind(kind), refusal(std::move(refusal)), written(std::move(written)) {}
  bool operator==(PickConfigurationFailure other) const { return kind == other; }
  bool operator==(const ConfigurationImportFailure&) const = default;
  std::string toString() const {
    return std::string(EnumNames<PickConfigurationFailure>::names[static_cast<std::size_t>(kind)]) +
           (refusal ? ": " + refusal->toString() : "");
  }
};

using ConfigurationImportResult = Result<ConfigurationImportFailure, TesmarConfiguration>;

// Save failures: the file was not written, or (uploadFailure) written and recorded but not on
// the device.
enum class SaveFlowFailure { saveFailure, uploadFailure };

// What a file made for another device is shown with.
struct WrongDeviceQuestion {
  std::filesystem::path file;
  std::string configurationDeviceId;
  std::string deviceId;
};

// The shared holders and the place a flow runs from.
struct ConfigurationContext {
  std::shared_ptr<DeviceInformationCubit> deviceInformation;
  std::shared_ptr<TransferConfigurationCubit> transfer;
  std::shared_ptr<TesmarConfigurationArchiveCubit> archive;
  std::shared_ptr<const FileStorageRepository> storage;
  // The device hub's initialisation brackets.
  std::function<void(const std::string& deviceId)> initializationStarted;
  std::function<void(const std::string& deviceId)> initializationFinished;
  // True to import anyway; without it a file of another device is refused.
  std::function<QCoro::Task<bool>(WrongDeviceQuestion)> confirmWrongDevice;
  // False once the place the flow runs from is gone; the flow then stops quietly.
  std::function<bool()> isMounted = [] { return true; };

  // The brackets sent to the bloc.
  void sendInitializationTo(const std::shared_ptr<DeviceConnectionBloc>& bloc);
};

// Reads the file, checks it was made for the device (asking when copying), uses it, records it,
// refreshes the archive and, with upload, makes it the device's main configuration.
QCoro::Task<ConfigurationImportResult> importTesmarConfigurationFile(
    ConfigurationContext context, std::filesystem::path file, std::shared_ptr<ConnectedTesmarDevice> device,
    bool upload, bool isCopyingFileIntoArchive = true);

// The file used where it lies; a file of another device is refused without asking.
QCoro::Task<ConfigurationImportResult> selectConfigurationFileToUse(
    ConfigurationContext context, std::shared_ptr<ConnectedTesmarDevice> device, std::filesystem::path file,
    bool upload);

// The user picks a file (remembered under "importConfigButton"), which is imported with the copy
// into the configuration folder and uploaded, inside the device's initialisation brackets.
QCoro::Task<ConfigurationImportResult> pickConfigurationFileToImport(
    OfferedFilePicker picker, ConfigurationContext context, std::shared_ptr<ConnectedTesmarDevice> device);

// Writes the configuration for the device under the name, uploads it inside the initialisation
// brackets and records it. The archive list is refreshed afterwards.
QCoro::Task<Result<SaveFlowFailure, std::filesystem::path>> saveConfiguration(
    ConfigurationContext context, std::shared_ptr<ConnectedTesmarDevice> device, std::string fileName,
    TesmarConfiguration configuration);

// What the device information held for one device before an import, to put back when the import
// is withdrawn.
struct RecordedConfiguration {
  std::string deviceId;
  std::optional<DeviceInformation> active;
  std::optional<DeviceInformation> stale;
};
RecordedConfiguration recordedConfigurationOf(const ConfigurationContext& context, const std::string& deviceId);

// Undoes an import the device did not keep (its upload failed): the previous configuration is sent
// again and the record returns to what it was, so the device is not claimed to use the new file;
// the copy the import wrote, when given, is taken out of the configuration folder again.
QCoro::Task<> withdrawImport(ConfigurationContext context, std::shared_ptr<ConnectedTesmarDevice> device,
                             RecordedConfiguration before, std::optional<ConfigurationWrite> written = std::nullopt);

QString pickConfigurationMessage(const AppLocalizations& texts, std::optional<PickConfigurationFailure> failure);
// The failure's message, followed on a line of its own by its reason when it has one.
QString pickConfigurationMessage(const AppLocalizations& texts, const std::optional<ConfigurationImportFailure>& failure);
// What the device did not take and why, in the catalogue's words.
QString configurationRefusalText(const AppLocalizations& texts, const ConfigurationRefusal& refusal);
QString saveConfigurationFailureMessage(const AppLocalizations& texts, std::optional<SaveFlowFailure> failure);

}  // namespace quantorium
