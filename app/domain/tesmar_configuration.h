#pragma once
// The configuration of one sensor: device, plug and mat identity, electronic settings, geometry,
// calibration, the palettes of the cell groups, and the two display limits for pressures.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "domain/adjustment_table.h"
#include "domain/color_palette.h"
#include "domain/enum_names.h"
#include "domain/sensor_geometry.h"

namespace quantorium {

// An unknown identifier is the empty text.
class TesmarHardwareIdentifiers {
 public:
  TesmarHardwareIdentifiers() = default;
  TesmarHardwareIdentifiers(std::string sensorSystemId, std::string tesmarId, std::string tesmarHardwareVersion,
                            std::string tesmarFirmwareVersion, std::string plugId, std::string plugHardwareVersion,
                            std::string plugFirmwareVersion);

  static TesmarHardwareIdentifiers empty() { return {}; }

  const std::string& sensorSystemId() const { return _sensorSystemId; }
  const std::string& tesmarId() const { return _tesmarId; }
  const std::string& tesmarHardwareVersion() const { return _tesmarHardwareVersion; }
  const std::string& tesmarFirmwareVersion() const { return _tesmarFirmwareVersion; }
  // Configurations of the manufacturer wizard hold the plug type's name here.
  const std::string& plugId() const { return _plugId; }
  const std::string& plugHardwareVersion() const { return _plugHardwareVersion; }
  const std::string& plugFirmwareVersion() const { return _plugFirmwareVersion; }

  TesmarHardwareIdentifiers withPlugId(std::string plugId) const;
  TesmarHardwareIdentifiers withTesmarId(std::string tesmarId) const;
  TesmarHardwareIdentifiers withTesmarHardwareVersion(std::string version) const;
  // Replaces tesmarFirmwareVersion.
  TesmarHardwareIdentifiers withTesmarSoftwareVersion(std::string version) const;

  nlohmann::ordered_json toJson() const;
  bool operator==(const TesmarHardwareIdentifiers&) const = default;

 private:
  std::string _sensorSystemId;
  std::string _tesmarId;
  std::string _tesmarHardwareVersion;
  std::string _tesmarFirmwareVersion;
  std::string _plugId;
  std::string _plugHardwareVersion;
  std::string _plugFirmwareVersion;
};

struct TesmarSettings {
  int receiverSignalAmplificationLevel = 0;
  double softOffsetAdc = 0;
  double softGainAdc = 0;

  TesmarSettings copyWith(int level, double softOffset, double softGain) const { return {level, softOffset, softGain}; }

  nlohmann::ordered_json toJson() const;
  bool operator==(const TesmarSettings&) const = default;
};

enum class TesmarPlugType { tesmarPlug16x16 };

template <>
struct EnumNames<TesmarPlugType> {
  static constexpr std::string_view typeName = "TesmarPlugType";
  static constexpr std::array<std::string_view, 1> names = {"tesmarPlug16x16"};
};

enum class TesmarConfigurationFailure { fileCantBeCreated, fileCantBeRead, magicNumberMismatch };

template <>
struct EnumNames<TesmarConfigurationFailure> {
  static constexpr std::string_view typeName = "TesmarConfigurationFailure";
  static constexpr std::array<std::string_view, 3> names = {"fileCantBeCreated", "fileCantBeRead",
                                                            "magicNumberMismatch"};
};

// Palette per cell group id.
using CellGroupPalettes = std::map<std::string, TesmarColorPalette>;

class TesmarConfiguration {
 public:
  static constexpr double kEmptyPressureResolutionkPa = 5.0;

  // The configuration of a device that has none yet: empty identifiers, default settings, no
  // palettes, an empty table, the empty geometry, cut-off 0 kPa and resolution 5 kPa.
  TesmarConfiguration() = default;
  TesmarConfiguration(TesmarHardwareIdentifiers hardwareIdentifiers, TesmarSettings settings,
                      CellGroupPalettes cellGroupToColorPalette, AdjustmentTable adjustmentTable,
                      TesmarSensorGeometry sensorGeometry, double pressureCutOffkPa, double pressureResolutionkPa);

  static TesmarConfiguration empty() { return {}; }

  const TesmarHardwareIdentifiers& hardwareIdentifiers() const { return _hardwareIdentifiers; }
  const TesmarSettings& settings() const { return _settings; }
  const CellGroupPalettes& cellGroupToColorPalette() const { return _palettes; }
  const AdjustmentTable& adjustmentTable() const { return _adjustmentTable; }
  const TesmarSensorGeometry& sensorGeometry() const { return _sensorGeometry; }
  // Calibrated values below it show as 0.
  double pressureCutOffkPa() const { return _pressureCutOffkPa; }
  // When positive, calibrated values are rounded to a multiple of it.
  double pressureResolutionkPa() const { return _pressureResolutionkPa; }

  TesmarConfiguration withHardwareIdentifiers(TesmarHardwareIdentifiers identifiers) const;
  TesmarConfiguration withSettings(TesmarSettings settings) const;
  TesmarConfiguration withCellGroupToColorPalette(CellGroupPalettes palettes) const;
  TesmarConfiguration withAdjustmentTable(AdjustmentTable table) const;
  TesmarConfiguration withSensorGeometry(TesmarSensorGeometry geometry) const;
  TesmarConfiguration withPressureCutOffkPa(double kPa) const;
  TesmarConfiguration withPressureResolutionkPa(double kPa) const;

  nlohmann::ordered_json toJson() const;

  // Element by element; the adjustment table compares its whole calibration, so a recalibrated
  // configuration is never equal to the one before.
  bool operator==(const TesmarConfiguration& o) const {
    return _hardwareIdentifiers == o._hardwareIdentifiers && _settings == o._settings &&
           _sensorGeometry == o._sensorGeometry && _adjustmentTable == o._adjustmentTable &&
           _palettes == o._palettes && _pressureCutOffkPa == o._pressureCutOffkPa &&
           _pressureResolutionkPa == o._pressureResolutionkPa;
  }

 private:
  TesmarHardwareIdentifiers _hardwareIdentifiers;
  TesmarSettings _settings;
  CellGroupPalettes _palettes;
  AdjustmentTable _adjustmentTable;
  TesmarSensorGeometry _sensorGeometry;
  double _pressureCutOffkPa = 0.0;
  double _pressureResolutionkPa = kEmptyPressureResolutionkPa;
};

// What a measurement keeps about each of its devices.
class OfflineDeviceProperties {
 public:
  virtual ~OfflineDeviceProperties() = default;
  virtual std::string name() const = 0;
  virtual bool equals(const OfflineDeviceProperties& other) const = 0;
  virtual std::size_t hash() const = 0;

 protected:
  OfflineDeviceProperties() = default;
  OfflineDeviceProperties(const OfflineDeviceProperties&) = default;
  OfflineDeviceProperties& operator=(const OfflineDeviceProperties&) = default;
};

// The pressure-device form. It is the key of the device in a measurement's per-device maps, so it
// compares by the device's tesmarId only: two records of one device with different configurations
// are equal. A device without a known id (empty tesmarId) cannot be told apart by its id; such a
// record is equal only to itself and to its copies, so two unknown devices never share a key.
class TesmarOfflineDeviceInformation final : public OfflineDeviceProperties {
 public:
  explicit TesmarOfflineDeviceInformation(TesmarConfiguration configuration);

  const TesmarConfiguration& configuration() const { return _configuration; }
  // The configuration's tesmarId.
  std::string name() const override { return tesmarId(); }
  std::string tesmarId() const { return _configuration.hardwareIdentifiers().tesmarId(); }

  // Stays the same device: an unknown-id record keeps its identity when the new id is unknown too.
  TesmarOfflineDeviceInformation withConfiguration(TesmarConfiguration configuration) const;

  bool equals(const OfflineDeviceProperties& other) const override;
  std::size_t hash() const override;
  friend bool operator==(const TesmarOfflineDeviceInformation& a, const TesmarOfflineDeviceInformation& b) {
    return a.equals(b);
  }

 private:
  TesmarConfiguration _configuration;
  std::uint64_t _unknownDeviceKey = 0;  // 0 while the id is known
};

}  // namespace quantorium

template <>
struct std::hash<quantorium::TesmarOfflineDeviceInformation> {
  std::size_t operator()(const quantorium::TesmarOfflineDeviceInformation& d) const { return d.hash(); }
};
