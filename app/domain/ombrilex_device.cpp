/*
 * Resolves sensor divisions into ordered areas, supplies device colours, and compares and names
 * devices. The division table drives both area lookup and the colouring of a scheme, where
 * position decides the colour; the default palettes go by the area itself instead. Colours are
 * signed numbers, and the OrDefault functions that take a number treat a negative one as unset.
 * Text is turned into such numbers by one strict parser, tried first as decimal and then as
 * hexadecimal.
 */
#include "domain/ombrilex_device.h"

#include <nlohmann/json.hpp>

#include <cctype>
#include <charconv>
#include <cstdio>
#include <functional>
#include <limits>

namespace quantorium {

Result<std::string, OmbrilexSensorArea> ombrilexSensorAreaFromId(std::int64_t id) {
  if (auto area = enumFromIndex<OmbrilexSensorArea>(id)) return Success(*area);
  return Failure("Invalid argument (id): Invalid sensor area id: " + std::to_string(id));
}

namespace {
using A = OmbrilexSensorArea;

// Rows with fewer than three areas are padded with value 0, which is itself an area, so readers
// must stop at count.
struct DivisionAreas {
  std::array<OmbrilexSensorArea, 3> areas;
  std::size_t count;
};

// The row number is the division's numeric value, so rows must follow the enum's order. Order
// inside a row matters too: heel-front and front-heel are separate divisions.
constexpr std::array<DivisionAreas, 16> kDivisionAreas = {{
    {{A::area1}, 1},
    {{A::central}, 1},
    {{A::area1, A::area2}, 2},
    {{A::heel, A::front}, 2},
    {{A::front, A::heel}, 2},
    {{A::posterior, A::anterior}, 2},
    {{A::anterior, A::posterior}, 2},
    {{A::area1, A::area2, A::area3}, 3},
    {{A::heel, A::mid, A::front}, 3},
    {{A::front, A::mid, A::heel}, 3},
    {{A::heel, A::medial, A::lateral}, 3},
    {{A::lateral, A::medial, A::heel}, 3},
    {{A::posterior, A::central, A::anterior}, 3},
    {{A::anterior, A::central, A::posterior}, 3},
    {{A::posterior, A::medial, A::lateral}, 3},
    {{A::lateral, A::medial, A::posterior}, 3},
}};
}  // namespace

std::span<const OmbrilexSensorArea> areasOf(OmbrilexSensorDivision division) {
  const auto index = static_cast<std::size_t>(division);
  // A value outside the table, including a negative one that turns huge in the cast, gives an
  // empty span, and areaAt then finds nothing. Otherwise the span points into the static table and
  // stays valid for the whole run.
  if (index >= kDivisionAreas.size()) return {};
  const auto& entry = kDivisionAreas[index];
  return std::span<const OmbrilexSensorArea>(entry.areas.data(), entry.count);
}

std::optional<OmbrilexSensorArea> areaAt(OmbrilexSensorDivision division, std::size_t index) {
  const auto areas = areasOf(division);
  if (index >= areas.size()) return std::nullopt;
  return areas[index];
}

// The code is also the row in kDivisionAreas, so renumbering the enum changes both.
int codeOf(OmbrilexSensorDivision division) { return static_cast<int>(division); }

OmbrilexImuOptions imuOptionsFrom(bool hasAccel, bool hasGyro) {
  if (hasAccel && hasGyro) return OmbrilexImuOptions::accelAndGyro;
  if (hasAccel) return OmbrilexImuOptions::accel;
  if (hasGyro) return OmbrilexImuOptions::gyro;
  return OmbrilexImuOptions::none;
}

// ---------------------------------------------------------------------------------------------

nlohmann::ordered_json OmbrilexDeviceColorProfile::toJson() const {
  nlohmann::ordered_json json;
  json["sensorColor"] = sensorColor;
  auto areas = nlohmann::ordered_json::object();
  for (const auto& [area, color] : areaColor) areas[std::string(nameOf(area))] = color;
  json["areaColor"] = std::move(areas);
  if (imuColor) {
    auto channels = nlohmann::ordered_json::object();
    for (const auto& [channel, color] : *imuColor) channels[std::string(nameOf(channel))] = color;
    json["imuColor"] = std::move(channels);
  } else {
    // Written as an explicit null, so the key is present with or without IMU colours.
    json["imuColor"] = nullptr;
  }
  return json;
}

namespace {
// Fills the top byte and keeps the rest: 0x0000FF becomes 0xFF0000FF.
constexpr OmbrilexColor opaque(std::uint32_t rgb) { return static_cast<OmbrilexColor>(0xFF000000u | rgb); }

// Any chirality other than right falls to the left palette.
bool drawsRight(Chirality chirality) { return chirality == Chirality::right; }

// 0, 1 or 2: which of the three default area colours an area takes.
int defaultAreaSlot(OmbrilexSensorArea area) {
  switch (area) {
    case A::front:
    case A::area1:
    case A::anterior:
    case A::lateral:
      return 0;
    case A::mid:
    case A::area2:
    case A::medial:
    case A::central:
      return 1;
    // Takes heel, area3 and posterior. Within each row of kDivisionAreas the slots differ, so two
    // areas of one division do not share a default colour.
    default:
      return 2;
  }
}

constexpr std::array<OmbrilexColor, 3> kLeftAreaColors = {opaque(0xFF00CC), opaque(0xB300FF), opaque(0xEB6E00)};
constexpr std::array<OmbrilexColor, 3> kRightAreaColors = {opaque(0x4CAF50), opaque(0x21F3C9), opaque(0x76D1F4)};
constexpr std::array<OmbrilexColor, 6> kLeftImuColors = {opaque(0x96C878), opaque(0x78AA5A), opaque(0x5A8C3C),
                                                         opaque(0xC8A0A0), opaque(0x825A5A), opaque(0x502828)};
constexpr std::array<OmbrilexColor, 6> kRightImuColors = {opaque(0x50DCC8), opaque(0x32B496), opaque(0x149678),
                                                          opaque(0xA0B4DC), opaque(0x5A6E96), opaque(0x283C64)};
}  // namespace

OmbrilexColor defaultOmbrilexSensorColor(Chirality chirality) {
  return drawsRight(chirality) ? opaque(0x0000FF) : opaque(0xFF0000);
}

OmbrilexColor defaultOmbrilexAreaColor(Chirality chirality, OmbrilexSensorArea area) {
  const auto& colors = drawsRight(chirality) ? kRightAreaColors : kLeftAreaColors;
  return colors[static_cast<std::size_t>(defaultAreaSlot(area))];
}

OmbrilexColor defaultOmbrilexImuColor(Chirality chirality, ImuArea channel) {
  const auto& colors = drawsRight(chirality) ? kRightImuColors : kLeftImuColors;
  const auto index = static_cast<std::size_t>(channel);
  // A channel beyond the palette takes its first colour instead of reading past the end.
  return index < colors.size() ? colors[index] : colors[0];
}

OmbrilexDeviceColorProfile ombrilexDefaultColorProfileFor(Chirality chirality) {
  OmbrilexDeviceColorProfile profile;
  profile.sensorColor = defaultOmbrilexSensorColor(chirality);
  // Walks all named areas, not just those of one division, so the profile suits any division. The
  // cast relies on enumerators running from 0 without gaps.
  for (std::size_t i = 0; i < EnumNames<OmbrilexSensorArea>::names.size(); ++i) {
    const auto area = static_cast<OmbrilexSensorArea>(i);
    profile.areaColor[area] = defaultOmbrilexAreaColor(chirality, area);
  }
  OmbrilexImuColors imu;
  for (std::size_t i = 0; i < EnumNames<ImuArea>::names.size(); ++i) {
    const auto channel = static_cast<ImuArea>(i);
    imu[channel] = defaultOmbrilexImuColor(chirality, channel);
  }
  profile.imuColor = std::move(imu);
  return profile;
}

OmbrilexColor chiralityColorOrDefault(OmbrilexColor color, Chirality chirality) {
  // Zero counts as a real colour and is kept; -1 gives the default.
  return color >= 0 ? color : defaultOmbrilexSensorColor(chirality);
}

OmbrilexColor areaColorOrDefault(OmbrilexColor color, Chirality chirality, OmbrilexSensorArea area) {
  return color >= 0 ? color : defaultOmbrilexAreaColor(chirality, area);
}

std::string colorToString(OmbrilexColor color) {
  char digits[24];
  const bool negative = color < 0;
  // Negating after the cast to unsigned keeps the smallest 64-bit value from overflowing. The sign
  // lands after the prefix: -255 gives "0x-ff".
  const auto magnitude = negative ? -static_cast<std::uint64_t>(color) : static_cast<std::uint64_t>(color);
  std::snprintf(digits, sizeof digits, "%llx", static_cast<unsigned long long>(magnitude));
  return std::string(negative ? "0x-" : "0x") + digits;
}

namespace {
// An optional sign, then digits of the base, nothing else; none on overflow of 64 bits.
std::optional<OmbrilexColor> parseSigned(std::string_view text, int base, bool allowHexPrefix) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // The sign comes before the prefix, so "-0x10" is -16. A bare "0x" is not stripped and then
  // fails on the "x".
  if (allowHexPrefix && text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
  // Requiring the parse to reach the end rejects trailing characters, as in "12px".
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // Subtracting 1 before negating lets a magnitude of 2^63 reach the smallest value without
    // overflow. For "-0" the subtraction wraps, the cast gives -1, and 1 - 1 ends at 0.
    return static_cast<OmbrilexColor>(-static_cast<std::int64_t>(magnitude - 1) - 1);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<OmbrilexColor>(magnitude);
}
}  // namespace

std::optional<OmbrilexColor> colorFromStringOrNull(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Decimal wins where both readings fit: "10" is ten, while "ff" fails here and becomes 255 in
  // the second attempt.
  if (auto usual = parseSigned(*text, 10, true)) return usual;
  return parseSigned(*text, 16, false);
}

OmbrilexColor colorFromStringOrDefault(const std::optional<std::string>& text) {
  // Missing and unreadable text both give opaque white, but a readable negative such as "-1" is
  // returned as it is.
  return colorFromStringOrNull(text).value_or(opaque(0xFFFFFF));
}

OmbrilexDeviceColorProfile OmbrilexDeviceColorScheme::toColorProfile(OmbrilexSensorDivision division) const {
  const std::array<OmbrilexColor, 3> areaColors = {firstAreaColor, secondAreaColor, thirdAreaColor};
  OmbrilexDeviceColorProfile profile;
  profile.sensorColor = sensorColor;
  const auto areas = areasOf(division);
  // Colours go by position: for heel-front, heel takes the first and front the second. Areas
  // outside the division get no entry.
  for (std::size_t i = 0; i < areas.size() && i < areaColors.size(); ++i) profile.areaColor[areas[i]] = areaColors[i];
  // The accelerometer and gyroscope channels of one axis share a colour.
  profile.imuColor = OmbrilexImuColors{{ImuArea::accX, firstAreaColor},  {ImuArea::gyroX, firstAreaColor},
                                       {ImuArea::accY, secondAreaColor}, {ImuArea::gyroY, secondAreaColor},
                                       {ImuArea::accZ, thirdAreaColor},  {ImuArea::gyroZ, thirdAreaColor}};
  return profile;
}

std::optional<OmbrilexDeviceColorScheme> ombrilexDeviceColorSchemeWithId(int id) {
  static const std::array<OmbrilexDeviceColorScheme, 10> schemes = {
      OmbrilexDeviceColorSchemeRed(),   OmbrilexDeviceColorSchemeBlue(),   OmbrilexDeviceColorSchemeOrange(),
      OmbrilexDeviceColorSchemeYellow(), OmbrilexDeviceColorSchemeGreen(), OmbrilexDeviceColorSchemeTeal(),
      OmbrilexDeviceColorSchemeIndigo(), OmbrilexDeviceColorSchemePurple(), OmbrilexDeviceColorSchemePink(),
      OmbrilexDeviceColorSchemeGray()};
  // Ids start at 1, so id 1 is the first entry and 10 the last; 0 and 11 give none. Reordering the
  // array changes what an id means.
  if (id < 1 || id > static_cast<int>(schemes.size())) return std::nullopt;
  return schemes[static_cast<std::size_t>(id - 1)];
}

// ---------------------------------------------------------------------------------------------

OmbrilexDeviceOfflineProperties::OmbrilexDeviceOfflineProperties(
    Chirality chirality, OmbrilexSensorType sensorType, OmbrilexSensorDivision sensorDivision,
    std::chrono::microseconds timePerFrame, OmbrilexImuOptions imuOptions,
    std::optional<std::map<OmbrilexSensorArea, std::int64_t>> areaSizes, std::string name)
    : _chirality(chirality),
      _sensorType(sensorType),
      _sensorDivision(sensorDivision),
      _timePerFrame(timePerFrame),
      _imuOptions(imuOptions),
      _areaSizes(std::move(areaSizes)),
      _name(std::move(name)) {}

OmbrilexDeviceOfflineProperties OmbrilexDeviceOfflineProperties::withImuOptions(OmbrilexImuOptions imuOptions) const {
  auto copy = *this;
  copy._imuOptions = imuOptions;
  return copy;
}

bool OmbrilexDeviceOfflineProperties::equals(const OfflineDeviceProperties& other) const {
  // The pointer form of the cast yields null for another device type, which makes the result false
  // instead of throwing.
  const auto* o = dynamic_cast<const OmbrilexDeviceOfflineProperties*>(&other);
  return o && _chirality == o->_chirality && _sensorType == o->_sensorType && _sensorDivision == o->_sensorDivision &&
         _timePerFrame == o->_timePerFrame && _imuOptions == o->_imuOptions && _areaSizes == o->_areaSizes &&
         _name == o->_name;
}

std::size_t OmbrilexDeviceOfflineProperties::hash() const {
  // Leaves out _areaSizes, which equals does compare. Equal objects still hash alike; those
  // differing only in area sizes collide and are told apart by equals.
  std::size_t h = std::hash<std::string>()(_name);
  h = h * 31 + static_cast<std::size_t>(_chirality);
  h = h * 31 + static_cast<std::size_t>(_sensorType);
  h = h * 31 + static_cast<std::size_t>(_sensorDivision);
  h = h * 31 + static_cast<std::size_t>(_timePerFrame.count());
  return h * 31 + static_cast<std::size_t>(_imuOptions);
}

std::string seriesName(std::string_view series, Chirality chirality, std::string_view deviceName) {
  std::string name(deviceName);
  // Other chiralities add no label, so device "dev" and series "s" give "dev_s".
  if (chirality == Chirality::left || chirality == Chirality::right) {
    name += "_";
    name += labelOf(chirality);
  }
  name += "_";
  name += series;
  return name;
}

std::string toString(Die die) {
  char address[8];
  // Pads to two digits, so address 8 prints as 0x08.
  std::snprintf(address, sizeof address, "%02x", static_cast<unsigned>(addressOf(die)));
  return "Die(" + std::string(nameOf(die)) + ": (0x" + address + "))";
}

}  // namespace quantorium
