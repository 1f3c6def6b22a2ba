/*
 * Produces changed copies of a sensor's configuration, writes it as JSON, and gives a
 * measurement's device record the identity it is keyed by. The with methods copy the whole object
 * and overwrite one member, so the original stays as it was. JSON is built from the inside out:
 * the configuration collects the forms of its identifiers, settings, palettes, table and geometry.
 * A device record whose configuration has no tesmarId draws a number from a process-wide counter,
 * and both equals and hash rest on the name plus that number.
 */
#include "domain/tesmar_configuration.h"

#include <atomic>
#include <nlohmann/json.hpp>

namespace quantorium {

TesmarHardwareIdentifiers::TesmarHardwareIdentifiers(std::string sensorSystemId, std::string tesmarId,
                                                     std::string tesmarHardwareVersion,
                                                     std::string tesmarFirmwareVersion, std::string plugId,
                                                     std::string plugHardwareVersion, std::string plugFirmwareVersion)
    : _sensorSystemId(std::move(sensorSystemId)),
      _tesmarId(std::move(tesmarId)),
      _tesmarHardwareVersion(std::move(tesmarHardwareVersion)),
      _tesmarFirmwareVersion(std::move(tesmarFirmwareVersion)),
      _plugId(std::move(plugId)),
      _plugHardwareVersion(std::move(plugHardwareVersion)),
      _plugFirmwareVersion(std::move(plugFirmwareVersion)) {}

TesmarHardwareIdentifiers TesmarHardwareIdentifiers::withPlugId(std::string plugId) const {
  auto copy = *this;
  copy._plugId = std::move(plugId);
  return copy;
}
TesmarHardwareIdentifiers TesmarHardwareIdentifiers::withTesmarId(std::string tesmarId) const {
  auto copy = *this;
  copy._tesmarId = std::move(tesmarId);
  return copy;
}
TesmarHardwareIdentifiers TesmarHardwareIdentifiers::withTesmarHardwareVersion(std::string version) const {
  auto copy = *this;
  copy._tesmarHardwareVersion = std::move(version);
  return copy;
}
TesmarHardwareIdentifiers TesmarHardwareIdentifiers::withTesmarSoftwareVersion(std::string version) const {
  auto copy = *this;
  copy._tesmarFirmwareVersion = std::move(version);
  return copy;
}

// ordered_json keeps insertion order, so the order of these assignments is the order of the keys
// in the output. An unknown identifier is still written, as an empty string.
nlohmann::ordered_json TesmarHardwareIdentifiers::toJson() const {
  nlohmann::ordered_json json;
  json["sensorSystemId"] = _sensorSystemId;
  json["tesmarId"] = _tesmarId;
  json["tesmarHardwareVersion"] = _tesmarHardwareVersion;
  json["tesmarFirmwareVersion"] = _tesmarFirmwareVersion;
  json["plugId"] = _plugId;
  json["plugHardwareVersion"] = _plugHardwareVersion;
  json["plugFirmwareVersion"] = _plugFirmwareVersion;
  return json;
}

nlohmann::ordered_json TesmarSettings::toJson() const {
  nlohmann::ordered_json json;
  json["receiverSignalAmplificationLevel"] = receiverSignalAmplificationLevel;
  json["softOffsetAdc"] = softOffsetAdc;
  json["softGainAdc"] = softGainAdc;
  return json;
}

// ---------------------------------------------------------------------------------------------

TesmarConfiguration::TesmarConfiguration(TesmarHardwareIdentifiers hardwareIdentifiers, TesmarSettings settings,
                                         CellGroupPalettes cellGroupToColorPalette, AdjustmentTable adjustmentTable,
                                         TesmarSensorGeometry sensorGeometry, double pressureCutOffkPa,
                                         double pressureResolutionkPa)
    : _hardwareIdentifiers(std::move(hardwareIdentifiers)),
      _settings(settings),
      _palettes(std::move(cellGroupToColorPalette)),
      _adjustmentTable(std::move(adjustmentTable)),
      _sensorGeometry(std::move(sensorGeometry)),
      _pressureCutOffkPa(pressureCutOffkPa),
      _pressureResolutionkPa(pressureResolutionkPa) {}

TesmarConfiguration TesmarConfiguration::withHardwareIdentifiers(TesmarHardwareIdentifiers identifiers) const {
  auto copy = *this;
  copy._hardwareIdentifiers = std::move(identifiers);
  return copy;
}
TesmarConfiguration TesmarConfiguration::withSettings(TesmarSettings settings) const {
  auto copy = *this;
  copy._settings = settings;
  return copy;
}
TesmarConfiguration TesmarConfiguration::withCellGroupToColorPalette(CellGroupPalettes palettes) const {
  auto copy = *this;
  copy._palettes = std::move(palettes);
  return copy;
}
TesmarConfiguration TesmarConfiguration::withAdjustmentTable(AdjustmentTable table) const {
  auto copy = *this;
  copy._adjustmentTable = std::move(table);
  return copy;
}
// Nothing is derived from the new geometry: the palettes, keyed by cell group id, and the
// adjustment table are carried over, so a change that affects them too needs their own with calls.
TesmarConfiguration TesmarConfiguration::withSensorGeometry(TesmarSensorGeometry geometry) const {
  auto copy = *this;
  copy._sensorGeometry = std::move(geometry);
  return copy;
}
TesmarConfiguration TesmarConfiguration::withPressureCutOffkPa(double kPa) const {
  auto copy = *this;
  copy._pressureCutOffkPa = kPa;
  return copy;
}
TesmarConfiguration TesmarConfiguration::withPressureResolutionkPa(double kPa) const {
  auto copy = *this;
  copy._pressureResolutionkPa = kPa;
  return copy;
}

nlohmann::ordered_json TesmarConfiguration::toJson() const {
  // Starts as an explicit object because a default-constructed json value is null; without it, a
  // configuration with no palettes would write null instead of {}.
  nlohmann::ordered_json palettes = nlohmann::ordered_json::object();
  for (const auto& [group, palette] : _palettes) palettes[group] = palette.toJson();
  nlohmann::ordered_json json;
  json["hardwareIdentifiers"] = _hardwareIdentifiers.toJson();
  json["settings"] = _settings.toJson();
  json["cellGroupToColorPalette"] = std::move(palettes);
  json["adjustmentTable"] = _adjustmentTable.toJson();
  json["sensorGeometry"] = _sensorGeometry.toJson();
  json["pressureCutOffkPa"] = _pressureCutOffkPa;
  json["pressureResolutionkPa"] = _pressureResolutionkPa;
  return json;
}

// ---------------------------------------------------------------------------------------------

namespace {
std::uint64_t newUnknownDeviceKey() {
  // Counting starts at 1 because 0 marks a record whose id is known. Calls return 1, 2, 3 and so
  // on, and the numbers hold only within one run of the process.
  static std::atomic<std::uint64_t> next{1};
  // Relaxed order is enough: the atomic increment alone makes the numbers distinct, and no other
  // data is published through it.
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

// The key's initializer reads the member, not the parameter, which has already been moved from.
// This relies on _configuration being declared before _unknownDeviceKey in the class.
TesmarOfflineDeviceInformation::TesmarOfflineDeviceInformation(TesmarConfiguration configuration)
    : _configuration(std::move(configuration)),
      _unknownDeviceKey(_configuration.hardwareIdentifiers().tesmarId().empty() ? newUnknownDeviceKey() : 0) {}

TesmarOfflineDeviceInformation TesmarOfflineDeviceInformation::withConfiguration(
    TesmarConfiguration configuration) const {
  TesmarOfflineDeviceInformation copy(std::move(configuration));
  // The constructor has already drawn a fresh key if the new id is empty. With old key 1 and fresh
  // key 2, the copy goes back to 1 and 2 stays unused. If the new id is known the key remains 0,
  // and if only the old id was known the fresh key stands.
  if (copy._unknownDeviceKey != 0 && _unknownDeviceKey != 0) copy._unknownDeviceKey = _unknownDeviceKey;
  return copy;
}

bool TesmarOfflineDeviceInformation::equals(const OfflineDeviceProperties& other) const {
  const auto* o = dynamic_cast<const TesmarOfflineDeviceInformation*>(&other);
  if (!o) return false;
  // With known ids both keys are 0 and the names decide; with unknown ids both names are empty and
  // the keys decide.
  return name() == o->name() && _unknownDeviceKey == o->_unknownDeviceKey;
}

std::size_t TesmarOfflineDeviceInformation::hash() const {
  // Uses exactly the fields equals compares. Mixing in anything else from the configuration would
  // give equal records different hashes and break lookups in hashed containers.
  return std::hash<std::string>()(name()) ^ std::hash<std::uint64_t>()(_unknownDeviceKey);
}

}  // namespace quantorium
