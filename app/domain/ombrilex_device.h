#pragma once
// The USB force devices (insoles, pads): their sensor areas and area divisions, sensor types, IMU
// channels, what a measurement keeps about each device, the colours a device is drawn in, chart
// series names and the two dies of the devices' flash memory.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "domain/device_status.h"
#include "domain/enum_names.h"
#include "domain/tesmar_configuration.h"

namespace quantorium {

// A force area; its position in the declaration is its id, the value force files store.
enum class OmbrilexSensorArea { front, mid, heel, medial, lateral, posterior, anterior, central, area1, area2, area3 };

template <>
struct EnumNames<OmbrilexSensorArea> {
  static constexpr std::string_view typeName = "OmbrilexSensorArea";
  static constexpr std::array<std::string_view, 11> names = {"front",     "mid",      "heel",    "medial",
                                                             "lateral",   "posterior", "anterior", "central",
                                                             "area1",     "area2",    "area3"};
};

constexpr int idOf(OmbrilexSensorArea area) { return static_cast<int>(area); }

// Any id but 0 to 10 fails: "Invalid argument (id): Invalid sensor area id: " and the id.
Result<std::string, OmbrilexSensorArea> ombrilexSensorAreaFromId(std::int64_t id);

// How a sensor is divided into areas; the order of the areas matters (heelFront is not frontHeel).
enum class OmbrilexSensorDivision {
  area1,
  central,
  area12,
  heelFront,
  frontHeel,
  posteriorAnterior,
  anteriorPosterior,
  area123,
  heelMidFront,
  frontMidHeel,
  heelMedialLateral,
  lateralMedialHeel,
  posteriorCentralAnterior,
  anteriorCentralPosterior,
  posteriorMedialLateral,
  lateralMedialPosterior,
};

template <>
struct EnumNames<OmbrilexSensorDivision> {
  static constexpr std::string_view typeName = "OmbrilexSensorDivision";
  static constexpr std::array<std::string_view, 16> names = {
      "area1",        "central",           "area12",
      "heelFront",    "frontHeel",         "posteriorAnterior",
      "anteriorPosterior", "area123",      "heelMidFront",
      "frontMidHeel", "heelMedialLateral", "lateralMedialHeel",
      "posteriorCentralAnterior", "anteriorCentralPosterior", "posteriorMedialLateral",
      "lateralMedialPosterior"};
};

// The division's areas in order; empty for a value outside the members.
std::span<const OmbrilexSensorArea> areasOf(OmbrilexSensorDivision division);
inline std::size_t lengthOf(OmbrilexSensorDivision division) { return areasOf(division).size(); }
// The i-th area, none past the end.
std::optional<OmbrilexSensorArea> areaAt(OmbrilexSensorDivision division, std::size_t index);
// The number the .pdo import matches against its header; unique per member.
int codeOf(OmbrilexSensorDivision division);

enum class OmbrilexSensorType { insole, trevanis, dorsalPad, brenmat, wefton, pellum, marvost };

template <>
struct EnumNames<OmbrilexSensorType> {
  static constexpr std::string_view typeName = "OmbrilexSensorType";
  static constexpr std::array<std::string_view, 7> names = {"insole", "trevanis", "dorsalPad", "brenmat",
                                                            "wefton", "pellum",   "marvost"};
};

enum class ImuArea { accX, accY, accZ, gyroX, gyroY, gyroZ };

template <>
struct EnumNames<ImuArea> {
  static constexpr std::string_view typeName = "ImuArea";
  static constexpr std::array<std::string_view, 6> names = {"accX", "accY", "accZ", "gyroX", "gyroY", "gyroZ"};
};

// The IMU data a force sensor delivers.
enum class OmbrilexImuOptions { none, accel, gyro, accelAndGyro };

template <>
struct EnumNames<OmbrilexImuOptions> {
  static constexpr std::string_view typeName = "OmbrilexImuOptions";
  static constexpr std::array<std::string_view, 4> names = {"none", "accel", "gyro", "accelAndGyro"};
};

OmbrilexImuOptions imuOptionsFrom(bool hasAccel, bool hasGyro);

// ---------------------------------------------------------------------------------------------
// Colours: ARGB in the low 32 bits; a negative value means no colour was set.

using OmbrilexColor = std::int64_t;
using OmbrilexAreaColors = std::map<OmbrilexSensorArea, OmbrilexColor>;
using OmbrilexImuColors = std::map<ImuArea, OmbrilexColor>;

struct OmbrilexDeviceColorProfile {
  OmbrilexColor sensorColor = 0;
  OmbrilexAreaColors areaColor;
  std::optional<OmbrilexImuColors> imuColor;

  // {"sensorColor": ..., "areaColor": {"front": ...}, "imuColor": {"accX": ...} or null}
  nlohmann::ordered_json toJson() const;

  bool operator==(const OmbrilexDeviceColorProfile&) const = default;
};

// The built-in defaults per chirality (none draws like left).
OmbrilexColor defaultOmbrilexSensorColor(Chirality chirality);
OmbrilexColor defaultOmbrilexAreaColor(Chirality chirality, OmbrilexSensorArea area);
OmbrilexColor defaultOmbrilexImuColor(Chirality chirality, ImuArea channel);
// Every area and every IMU channel with its default colour.
OmbrilexDeviceColorProfile ombrilexDefaultColorProfileFor(Chirality chirality);

// The colour when it is 0 or more, else the chirality's default.
OmbrilexColor chiralityColorOrDefault(OmbrilexColor color, Chirality chirality);
OmbrilexColor areaColorOrDefault(OmbrilexColor color, Chirality chirality, OmbrilexSensorArea area);

// "0x" and lower-case hexadecimal digits without leading zeros: "0xff0000ff".
std::string colorToString(OmbrilexColor color);
// Decimal or "0x"-prefixed hexadecimal (optional sign) first, then bare hexadecimal digits;
// anything else, and an absent text, gives none.
std::optional<OmbrilexColor> colorFromStringOrNull(const std::optional<std::string>& text);
// Opaque white when there is no colour.
OmbrilexColor colorFromStringOrDefault(const std::optional<std::string>& text);

// A colour scheme: a device colour and the colours of up to three areas.
struct OmbrilexDeviceColorScheme {
  int id = 0;
  OmbrilexColor sensorColor = 0;
  OmbrilexColor firstAreaColor = 0;
  OmbrilexColor secondAreaColor = 0;
  OmbrilexColor thirdAreaColor = 0;

  // The division's areas take the area colours in order; the IMU channels x, y, z (of both sensors)
  // take the first, second and third area colour.
  OmbrilexDeviceColorProfile toColorProfile(OmbrilexSensorDivision division) const;

  bool operator==(const OmbrilexDeviceColorScheme&) const = default;
};

#define QUANTORIUM_COLOR_SCHEME(Name, schemeId, sensor, first, second, third)            \
  struct Name : OmbrilexDeviceColorScheme {                                               \
    constexpr Name()                                                                      \
        : OmbrilexDeviceColorScheme{schemeId, 0xFF##sensor, 0xFF##first, 0xFF##second, 0xFF##third} {} \
  };
QUANTORIUM_COLOR_SCHEME(OmbrilexDeviceColorSchemeRed, 1, FFCDD2, FF6F61, D32F2F, 8B0000)
QUANTORIUM_COLOR_SCHEME(OmbrilexDeviceColorSchemeBlue, 2, BBDEFB, 64B5F6, 1976D2, 0D47A1)
QUANTORIUM_COLOR_SCHEME(OmbrilexDeviceColorSchemeOrange, 3, FFE0B2, FFB74D, FB8C00, E65100)
QUANTORIUM_COLOR_SCHEME(OmbrilexDeviceColorSchemeYellow, 4, FFF3C0, FFE082, FBC02D, F9A825)
QUANTORIUM_COLOR_SCHEME(OmbrilexDeviceColorSchemeGreen, 5, C8E6C9, 81C784, 43A047, 1B5E20)
QUANTORIUM_COLOR_SCHEME(OmbrilexDeviceColorSchemeTeal, 6, B2DFDB, 4DB6AC, 00897B, 004D40)
QUANTORIUM_COLOR_SCHEME(OmbrilexDeviceColorSchemeIndigo, 7, C5CAE9, 7986CB, 3F51B5, 283593)
QUANTORIUM_COLOR_SCHEME(OmbrilexDeviceColorSchemePurple, 8, E1BEE7, BA68C8, 7B1FA2, 4A148C)
QUANTORIUM_COLOR_SCHEME(OmbrilexDeviceColorSchemePink, 9, F8BBD0, F06292, C2185B, 880E4F)
QUANTORIUM_COLOR_SCHEME(OmbrilexDeviceColorSchemeGray, 10, E0E0E0, 9E9E9E, 616161, 212121)
#undef QUANTORIUM_COLOR_SCHEME

// The scheme with an id from 1 to 10; none for other ids.
std::optional<OmbrilexDeviceColorScheme> ombrilexDeviceColorSchemeWithId(int id);

// ---------------------------------------------------------------------------------------------

// What a force measurement keeps about one of its devices; the key of its per-device maps.
class OmbrilexDeviceOfflineProperties final : public OfflineDeviceProperties {
 public:
  OmbrilexDeviceOfflineProperties(Chirality chirality, OmbrilexSensorType sensorType,
                                  OmbrilexSensorDivision sensorDivision, std::chrono::microseconds timePerFrame,
                                  OmbrilexImuOptions imuOptions,
                                  std::optional<std::map<OmbrilexSensorArea, std::int64_t>> areaSizes,
                                  std::string name);

  Chirality chirality() const { return _chirality; }
  OmbrilexSensorType sensorType() const { return _sensorType; }
  OmbrilexSensorDivision sensorDivision() const { return _sensorDivision; }
  std::chrono::microseconds timePerFrame() const { return _timePerFrame; }
  OmbrilexImuOptions imuOptions() const { return _imuOptions; }
  // mm² per area, where known.
  const std::optional<std::map<OmbrilexSensorArea, std::int64_t>>& areaSizes() const { return _areaSizes; }
  std::string name() const override { return _name; }
  std::size_t areasCount() const { return lengthOf(_sensorDivision); }

  OmbrilexDeviceOfflineProperties withImuOptions(OmbrilexImuOptions imuOptions) const;

  bool equals(const OfflineDeviceProperties& other) const override;
  std::size_t hash() const override;
  friend bool operator==(const OmbrilexDeviceOfflineProperties& a, const OmbrilexDeviceOfflineProperties& b) {
    return a.equals(b);
  }

 private:
  Chirality _chirality;
  OmbrilexSensorType _sensorType;
  OmbrilexSensorDivision _sensorDivision;
  std::chrono::microseconds _timePerFrame;
  OmbrilexImuOptions _imuOptions;
  std::optional<std::map<OmbrilexSensorArea, std::int64_t>> _areaSizes;
  std::string _name;
};

// The name of a device's chart series: "Insole1_L_total", or "Insole1_total" without a side.
std::string seriesName(std::string_view series, Chirality chirality, std::string_view deviceName);

// The two dies of a force device's flash memory.
enum class Die { die0, die1 };

template <>
struct EnumNames<Die> {
  static constexpr std::string_view typeName = "Die";
  static constexpr std::array<std::string_view, 2> names = {"die0", "die1"};
};

// The byte the die-select command sends.
constexpr std::uint8_t addressOf(Die die) { return die == Die::die0 ? 0x00 : 0x01; }

// "Die(die1: (0x01))"
std::string toString(Die die);

}  // namespace quantorium

template <>
struct std::hash<quantorium::OmbrilexDeviceOfflineProperties> {
  std::size_t operator()(const quantorium::OmbrilexDeviceOfflineProperties& p) const { return p.hash(); }
};
