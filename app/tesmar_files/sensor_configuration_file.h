#pragma once
// The .tesmarconfig file (header 0x3ADF1E29 v0.1, then one Configuration table) and the mapping
// between the Configuration table and TesmarConfiguration, which every embedded configuration
// (container sensor headers, mask device parts) uses too.

#include <QCoro/QCoroTask>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "domain/tesmar_configuration.h"
#include "foundation/result.h"
#include "schemas/tables/configuration.h"
#include "schemas/tables/sensor_geometry.h"

namespace quantorium {

// Domain configuration -> table builders, one per sub-table.
struct TesmarConfigurationSerializer {
  static zelvo_buffers::HardwareIdentifiersObjectBuilder createHardwareIdentifiers(const TesmarHardwareIdentifiers& ids);
  static zelvo_buffers::SettingsObjectBuilder createSettings(const TesmarSettings& settings);
  static zelvo_buffers::AdjustmentTableObjectBuilder createAdjustmentTableBytes(const AdjustmentTable& table);
  static std::vector<zelvo_buffers::SensorPaletteGroupObjectBuilder> createSensorPalette(const CellGroupPalettes& palettes);
  static zelvo_buffers::SensorGeometryObjectBuilder createSensorGeometry(const TesmarSensorGeometry& geometry);
  static zelvo_buffers::SensorGeometryIdentifiersObjectBuilder createSensorGeometryIdentifiers(
      const TesmarSensorGeometryIdentifiers& identifiers);
  static zelvo_buffers::ElectricalInfoObjectBuilder createElectricalInfo(const ElectricalInformation& info);
  static std::vector<zelvo_buffers::SensorCellObjectBuilder> createSensorCellObjects(const std::vector<TesmarSensorCell>& cells);
  static zelvo_buffers::SensorCellObjectBuilder createSensorCell(const TesmarSensorCell& cell);
};

// A stored cell. Configuration cells without a group id get "0", mask cells "".
struct TesmarSensorCellFromFlatBuffer {
  static TesmarSensorCell fromFlatBuffer(const zelvo_buffers::SensorCell& cell, const std::string& absentGroupId);
};

// A matrix whose active-cell list is absent is built all false from its dimensions alone, with
// nothing in the file behind it; beyond this many positions (256 x 256) it is refused rather than
// allocated. A matrix with a list is bounded by the list, which the file holds.
inline constexpr std::size_t kMaxMatrixPositionsWithoutActiveCells = 65'536;

// Table -> domain configuration. Absent optional blocks read as their defaults with a warning on
// measurementIoLog; missing required texts, a bad geometry type, a too short active-cell list or
// an incomplete palette group fail with a message.
class TesmarConfigurationDeserializer {
 public:
  Result<std::string, TesmarConfiguration> getConfigFrom(const zelvo_buffers::Configuration& table) const;
  // The bytes of a whole file (or as fetched from a device): header, then the table.
  Result<TesmarConfigurationFailure, TesmarConfiguration> deserializeConfigurationRaw(std::span<const std::uint8_t> bytes) const;
  // Reads the file in a worker; a missing or unreadable file is fileCantBeRead, with the reason logged.
  QCoro::Task<Result<TesmarConfigurationFailure, TesmarConfiguration>> deserializeConfigurationFile(
      std::filesystem::path file) const;
};

class TesmarConfigurationFileMagician {
 public:
  static zelvo_buffers::ConfigurationObjectBuilder serializeConfiguration(const TesmarConfiguration& configuration);
  // The whole file: 8-byte header and the finished table.
  static std::vector<std::uint8_t> configurationFileBytes(const TesmarConfiguration& configuration);

  // Builds the bytes first, then writes them in a worker through a temporary file beside the
  // target, so a failed write leaves any earlier file whole.
  QCoro::Task<Result<TesmarConfigurationFailure, std::filesystem::path>> serializeConfigurationFile(
      TesmarConfiguration configuration, std::filesystem::path file) const;
  QCoro::Task<Result<TesmarConfigurationFailure, TesmarConfiguration>> deserializeConfigurationFile(
      std::filesystem::path file) const;
};

}  // namespace quantorium
