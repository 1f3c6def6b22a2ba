#include "domain/version_number.h"

#include <nlohmann/json.hpp>

namespace quantorium {

std::string VersionNumber::toString() const {
  return std::to_string(_major) + "." + std::to_string(_minor) + "." + std::to_string(_patch) + "." +
         std::to_string(_hotfix);
}

nlohmann::json VersionNumber::toJson() const {
  return {{"major", _major}, {"minor", _minor}, {"patch", _patch}, {"hotfix", _hotfix}};
}

Result<std::string, VersionNumber> VersionNumber::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return Failure(std::string("Version number is not a JSON object"));
  auto integer = [&](const char* key, int& out) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_number_integer()) return false;
    out = it->get<int>();
    return true;
  };
  int major = 0, minor = 0, patch = 0, hotfix = 0;
  for (auto [key, out] : {std::pair{"major", &major}, {"minor", &minor}, {"patch", &patch}}) {
    if (!integer(key, *out)) return Failure("Version number field \"" + std::string(key) + "\" is not an integer");
  }
  if (auto it = json.find("hotfix"); it != json.end() && !it->is_null()) {
    if (!it->is_number_integer()) return Failure(std::string("Version number field \"hotfix\" is not an integer"));
    hotfix = it->get<int>();
  }
  return Success(VersionNumber(major, minor, patch, hotfix));
}

std::size_t VersionNumber::hash() const {
  std::size_t h = 17;
  for (int part : {_major, _minor, _patch, _hotfix}) h = h * 31 + std::hash<int>()(part);
  return h;
}

std::string ConfigVersionNumber::toString() const { return std::to_string(major()) + "." + std::to_string(minor()); }

Result<std::string, ConfigVersionNumber> ConfigVersionNumber::fromBytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kByteLength) {
    return Failure("Configuration version needs 4 bytes, got " + std::to_string(bytes.size()));
  }
  return Success(ConfigVersionNumber(bytes[0] | (bytes[1] << 8), bytes[2] | (bytes[3] << 8)));
}

std::array<std::uint8_t, ConfigVersionNumber::kByteLength> ConfigVersionNumber::toBytes() const {
  const auto lo = [](int v) { return static_cast<std::uint8_t>(v & 0xff); };
  const auto hi = [](int v) { return static_cast<std::uint8_t>((v >> 8) & 0xff); };
  return {lo(major()), hi(major()), lo(minor()), hi(minor())};
}

TesmarVersionNumber TesmarVersionNumber::fromBytes(std::span<const std::uint8_t> bytes) {
  auto part = [&](std::size_t i) { return i < bytes.size() ? static_cast<int>(bytes[i]) : 0; };
  return TesmarVersionNumber(part(0), part(1), part(2), part(3));
}

std::string toString(FirmwareVersionFeatures feature) {
  switch (feature) {
    case FirmwareVersionFeatures::receiveResponsesBeforeShutdown:
      return "FirmwareVersionFeatures.receiveResponsesBeforeShutdown";
    case FirmwareVersionFeatures::setConfigFileNameForObmMeasurementsCommand:
      return "FirmwareVersionFeatures.setConfigFileNameForObmMeasurementsCommand";
    case FirmwareVersionFeatures::setPortsCommandDuringMeasurement:
      return "FirmwareVersionFeatures.setPortsCommandDuringMeasurement";
    case FirmwareVersionFeatures::longFileNames: return "FirmwareVersionFeatures.longFileNames";
    case FirmwareVersionFeatures::interruptTransfer: return "FirmwareVersionFeatures.interruptTransfer";
    case FirmwareVersionFeatures::setSamplingRate: return "FirmwareVersionFeatures.setSamplingRate";
    case FirmwareVersionFeatures::setWifiPower: return "FirmwareVersionFeatures.setWifiPower";
  }
  return "FirmwareVersionFeatures";
}

VersionNumber minimumFirmwareVersion(FirmwareVersionFeatures feature) {
  switch (feature) {
    case FirmwareVersionFeatures::receiveResponsesBeforeShutdown: return {1, 0, 0, 0};
    case FirmwareVersionFeatures::setConfigFileNameForObmMeasurementsCommand: return {0, 9, 5, 0};
    case FirmwareVersionFeatures::setPortsCommandDuringMeasurement: return {0, 9, 5, 0};
    case FirmwareVersionFeatures::longFileNames: return {0, 9, 4, 0};
    case FirmwareVersionFeatures::interruptTransfer: return {1, 0, 2, 0};
    case FirmwareVersionFeatures::setSamplingRate: return {3, 0, 0, 0};
    case FirmwareVersionFeatures::setWifiPower: return {3, 0, 0, 0};
  }
  return {};
}

bool isFirmwareFeatureSupportedFor(FirmwareVersionFeatures feature, const VersionNumber& firmware) {
  return firmware >= minimumFirmwareVersion(feature);
}

}  // namespace quantorium
