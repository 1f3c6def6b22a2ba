#pragma once
// The work of turning a .tesmarconfig file into a configured device and a configuration into a
// file: reading, applying settings and geometry, copying into the local configuration folder,
// writing. Collaborators come as arguments; nothing is shown.
//
// Applying sends, in this order and stopping at the first failure: the amplification level, gain
// and offset, the active-cell mask.

#include <QCoro/QCoroTask>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/file_storage_repository.h"
#include "device_config/configuration_files.h"
#include "device_config/device_refusal.h"
#include "domain/enum_names.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_device.h"
#include "foundation/result.h"
#include "link/device/connected_tesmar_device.h"

namespace quantorium {

enum class UseConfigurationFailure { deserializeFailure, saveFailure, applyFailure };
enum class SaveConfigurationFailure { saveFailure };

template <>
struct EnumNames<UseConfigurationFailure> {
  static constexpr std::string_view typeName = "UseConfigurationFailure";
  static constexpr std::array<std::string_view, 3> names = {"deserializeFailure", "saveFailure", "applyFailure"};
};
template <>
struct EnumNames<SaveConfigurationFailure> {
  static constexpr std::string_view typeName = "SaveConfigurationFailure";
  static constexpr std::array<std::string_view, 1> names = {"saveFailure"};
};

// What a device did not take of a configuration, and why: a refusal's answer by its kind (the
// user reads it in the catalogue's words), any other failure with the words it came with.
struct ConfigurationRefusal {
  enum class Step { amplification, gainAndOffset, activeCells };
  using Why = DeviceRefusal::Why;
  Step step = Step::amplification;
  Why why = Why::noReason;
  int answer = 0;      // otherAnswer: the device's answer code
  std::string detail;  // failed: the failure's own words
  bool operator==(const ConfigurationRefusal&) const = default;
  std::string toString() const;  // for the log
};

// A failure of using a configuration and, for a device that did not take it, why.
struct UseConfigurationError {
  UseConfigurationFailure kind;
  std::optional<ConfigurationRefusal> refusal;
  UseConfigurationError(UseConfigurationFailure kind, std::optional<ConfigurationRefusal> refusal = std::nullopt)
      : kind(kind), refusal(std::move(refusal)) {}
  bool operator==(UseConfigurationFailure other) const { return kind == other; }
  bool operator==(const UseConfigurationError&) const = default;
  std::string toString() const {
    return std::string(EnumNames<UseConfigurationFailure>::names[static_cast<std::size_t>(kind)]) +
           (refusal ? ": " + refusal->toString() : "");
  }
};

// The configuration used and the file that holds it; for a copy, what writing it replaced.
struct UsedConfiguration {
  TesmarConfiguration configuration;
  std::filesystem::path file;
  std::optional<ConfigurationWrite> written;
};

// Reads the file (in a worker); a missing or unreadable file is deserializeFailure, logged.
QCoro::Task<Result<UseConfigurationFailure, TesmarConfiguration>> loadConfigurationFromFile(std::filesystem::path file);

// Amplification, then gain and offset.
QCoro::Task<Result<ConfigurationRefusal>> applySettings(TesmarSettings settings, std::shared_ptr<TesmarDevice> device);
// The active-cell mask, flattened row by row.
QCoro::Task<Result<ConfigurationRefusal>> applyGeometryTo(TesmarSensorGeometry geometry, std::shared_ptr<TesmarDevice> device);
// Settings, then, only when they were set, the geometry.
QCoro::Task<Result<ConfigurationRefusal>> applyConfigurationTo(TesmarConfiguration configuration,
                                                               std::shared_ptr<TesmarDevice> device);

// The configuration with the device's identifiers, so a file written from it names the device.
TesmarConfiguration forDevice(const TesmarConfiguration& configuration, const ConnectedTesmarDevice& device);

// Reads the file and applies it where it lies, or, when copying, writes it with the device's
// identifiers into the configuration folder first (never over another device's file) and applies
// that copy. applyFailure means commands may have reached the device.
QCoro::Task<Result<UseConfigurationError, UsedConfiguration>> useConfigurationFileFor(
    std::shared_ptr<ConnectedTesmarDevice> device, std::filesystem::path file, bool isCopyingFileIntoArchive,
    std::shared_ptr<const FileStorageRepository> storage);
// The same with the configuration already read.
QCoro::Task<Result<UseConfigurationError, UsedConfiguration>> useConfigurationFor(
    std::shared_ptr<ConnectedTesmarDevice> device, TesmarConfiguration configuration, std::filesystem::path file,
    bool isCopyingFileIntoArchive, std::shared_ptr<const FileStorageRepository> storage);

// Writes the configuration with the device's identifiers under the name's file-name part with the
// extension ".tesmarconfig" in the configuration folder; a file of another device there is kept
// and the new one goes beside it. Gives the written file.
QCoro::Task<Result<SaveConfigurationFailure, std::filesystem::path>> saveConfigurationFileFor(
    TesmarConfiguration configuration, std::shared_ptr<ConnectedTesmarDevice> device, std::string fileName,
    std::shared_ptr<const FileStorageRepository> storage);

}  // namespace quantorium
