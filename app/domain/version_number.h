#pragma once
// Version numbers of firmware, hardware and file formats, and the firmware each optional device
// feature needs.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "foundation/result.h"

namespace quantorium {

class VersionNumber {
 public:
  constexpr VersionNumber(int major = 0, int minor = 0, int patch = 0, int hotfix = 0)
      : _major(major), _minor(minor), _patch(patch), _hotfix(hotfix) {}

  constexpr int major() const { return _major; }
  constexpr int minor() const { return _minor; }
  constexpr int patch() const { return _patch; }
  constexpr int hotfix() const { return _hotfix; }

  // "1.0.4.0"
  std::string toString() const;

  // {"major", "minor", "patch", "hotfix"}; on reading "hotfix" may be missing or null.
  nlohmann::json toJson() const;
  static Result<std::string, VersionNumber> fromJson(const nlohmann::json& json);

  // Equality over the four parts, whatever kind of version number either side is.
  friend constexpr bool operator==(const VersionNumber& a, const VersionNumber& b) {
    return a._major == b._major && a._minor == b._minor && a._patch == b._patch && a._hotfix == b._hotfix;
  }
  // Lexicographic: major, minor, patch, hotfix.
  friend constexpr bool operator>=(const VersionNumber& a, const VersionNumber& b) { return !(a.less(b)); }
  friend constexpr bool operator<=(const VersionNumber& a, const VersionNumber& b) { return !(b.less(a)); }

  std::size_t hash() const;

 private:
  constexpr bool less(const VersionNumber& o) const {
    if (_major != o._major) return _major < o._major;
    if (_minor != o._minor) return _minor < o._minor;
    if (_patch != o._patch) return _patch < o._patch;
    return _hotfix < o._hotfix;
  }

  int _major;
  int _minor;
  int _patch;
  int _hotfix;
};

// The format version of the system's binary files: major and minor only.
class ConfigVersionNumber : public VersionNumber {
 public:
  constexpr ConfigVersionNumber(int major = 0, int minor = 0) : VersionNumber(major, minor, 0, 0) {}

  static constexpr std::size_t kByteLength = 4;

  // "0.3"
  std::string toString() const;

  // Major then minor, each an unsigned 16-bit little-endian integer; fewer than 4 bytes fail.
  static Result<std::string, ConfigVersionNumber> fromBytes(std::span<const std::uint8_t> bytes);
  std::array<std::uint8_t, kByteLength> toBytes() const;
};

// A version the device writes as up to four single bytes; missing parts are 0, extra bytes ignored.
class TesmarVersionNumber : public VersionNumber {
 public:
  using VersionNumber::VersionNumber;
  static TesmarVersionNumber fromBytes(std::span<const std::uint8_t> bytes);
};

enum class FirmwareVersionFeatures {
  receiveResponsesBeforeShutdown,
  setConfigFileNameForObmMeasurementsCommand,
  setPortsCommandDuringMeasurement,
  longFileNames,
  interruptTransfer,
  setSamplingRate,
  setWifiPower,
};

// "FirmwareVersionFeatures.longFileNames"
std::string toString(FirmwareVersionFeatures feature);

VersionNumber minimumFirmwareVersion(FirmwareVersionFeatures feature);

bool isFirmwareFeatureSupportedFor(FirmwareVersionFeatures feature, const VersionNumber& firmware);

}  // namespace quantorium

template <>
struct std::hash<quantorium::VersionNumber> {
  std::size_t operator()(const quantorium::VersionNumber& v) const { return v.hash(); }
};
