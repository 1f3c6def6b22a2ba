/*
 * Recognises geometries whose active cells are the channels of shear cells, and turns raw frames
 * into shear vectors. Group ids of the form shear:id:role tie four channel cells to one physical
 * cell; tryParse collects them and accepts the geometry only as a whole. Each resulting map holds
 * its channel cells and one display cell spanning them. A frame is then computed map by map:
 * opposite channels are subtracted, calibrated and combined into magnitude and angle.
 */
#include "pressure_charts/shear_sensor_map.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace quantorium {
namespace {

// Indexed by the numeric value of the role in shearRoleLabel, so the order must follow the
// enumerators.
constexpr std::array<std::string_view, 4> kLabels = {"x+", "x-", "y+", "y-"};

// The result is a view into the given text and must not outlive it.
std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Changes ASCII letters only, independent of the locale; other bytes pass through.
std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The whole text as an integer, optionally signed; none for anything else or out of range.
std::optional<std::int64_t> integerOf(std::string_view text) {
  // std::from_chars accepts a minus but no leading plus, so the plus is taken off first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing stops at the first character that is no digit, so "12a" would yield 12 without the
  // check that the end was reached.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Builds the one cell that stands for all channels: the box around their outlines, with the
// smallest of their scanning order numbers. Channels 40 to 43 give 40.
TesmarSensorCell displayCellOf(const std::string& physicalId,
                               const std::vector<std::pair<ShearChannelRole, TesmarSensorCell>>& cells) {
  if (cells.empty()) return TesmarSensorCell("", 0, {}, 0, TesmarSensorCellStatus::ok);
  constexpr double kInf = std::numeric_limits<double>::infinity();
  Point3 low{kInf, kInf, kInf};
  Point3 high{-kInf, -kInf, -kInf};
  bool anyPoint = false;
  int scanningOrderNumber = std::numeric_limits<int>::max();
  for (const auto& [role, cell] : cells) {
    scanningOrderNumber = std::min(scanningOrderNumber, cell.scanningOrderNumber());
    for (const auto& p : cell.polygonVectors()) {
      anyPoint = true;
      low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
      high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
  }
  // Without any point the limits are still infinite, so the first channel's cell serves instead of
  // a box.
  if (!anyPoint) return cells.front().second;
  const auto id = integerOf(physicalId);
  // The id "12" becomes label 12; "A1" or "5000000000" does not fit an int and takes the label of
  // the first channel.
  const bool fitsLabel = id && *id >= std::numeric_limits<int>::min() && *id <= std::numeric_limits<int>::max();
  const int label = fitsLabel ? static_cast<int>(*id) : cells.front().second.label();
  return TesmarSensorCell("shear:" + physicalId, label,
                          {{low.x, low.y, low.z}, {high.x, low.y, low.z}, {high.x, high.y, high.z}, {low.x, high.y, high.z}},
                          scanningOrderNumber, TesmarSensorCellStatus::ok);
}

}  // namespace

std::string_view shearRoleCode(ShearChannelRole role) { return nameOf(role); }

std::string_view shearRoleLabel(ShearChannelRole role) {
  const auto index = static_cast<std::size_t>(role);
  // A value outside the table gives an empty label instead of reading past the end.
  return index < kLabels.size() ? kLabels[index] : std::string_view();
}

std::optional<ShearChannelRole> tryParseShearChannelRole(std::string_view text) {
  const std::string code = lowered(trimmed(text));
  // The text has been lowered, so it can match only role codes that are themselves lower case.
  for (const auto role : {ShearChannelRole::xp, ShearChannelRole::xn, ShearChannelRole::yp, ShearChannelRole::yn}) {
    if (code == shearRoleCode(role)) return role;
  }
  return std::nullopt;
}

// Counterpart of parseShearGroupId. An id that contains a colon does not parse back, since the
// parser accepts exactly two.
std::string shearGroupIdFor(const std::string& physicalId, ShearChannelRole role) {
  return "shear:" + physicalId + ":" + std::string(shearRoleCode(role));
}

// Case and surrounding blanks are ignored for the prefix and the role. The id loses its
// surrounding blanks but keeps its case, so "a1" and "A1" are different physical cells.
std::optional<ShearChannelAssignment> parseShearGroupId(std::string_view groupId) {
  const auto first = groupId.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = groupId.find(':', first + 1);
  if (second == std::string_view::npos || groupId.find(':', second + 1) != std::string_view::npos) return std::nullopt;
  if (lowered(trimmed(groupId.substr(0, first))) != "shear") return std::nullopt;
  const auto id = trimmed(groupId.substr(first + 1, second - first - 1));
  if (id.empty()) return std::nullopt;
  const auto role = tryParseShearChannelRole(groupId.substr(second + 1));
  if (!role) return std::nullopt;
  return ShearChannelAssignment{std::string(id), *role};
}

// Two integers compare by value, so "9" comes before "10", and "7" equals "07". If either id is
// not an integer both compare as text, which puts "A10" before "A9".
int compareShearPhysicalIds(const std::string& a, const std::string& b) {
  const auto x = integerOf(a);
  const auto y = integerOf(b);
  if (x && y) return *x < *y ? -1 : (*x > *y ? 1 : 0);
  const int order = a.compare(b);
  return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// Members are initialised in the order of their declaration, so _displayCell has to be declared
// after the two members it is built from.
ShearCellMap::ShearCellMap(std::string physicalId, std::vector<std::pair<ShearChannelRole, TesmarSensorCell>> cellsByRole)
    : _physicalId(std::move(physicalId)),
      _cellsByRole(std::move(cellsByRole)),
      _displayCell(displayCellOf(_physicalId, _cellsByRole)) {}

// The pointer refers to a cell inside this map and is valid only as long as the map; null when the
// role is absent.
const TesmarSensorCell* ShearCellMap::cellFor(ShearChannelRole role) const {
  for (const auto& [r, cell] : _cellsByRole) {
    if (r == role) return &cell;
  }
  return nullptr;
}

std::optional<ShearSensorMap> ShearSensorMap::tryParse(const TesmarSensorGeometry& geometry) {
  struct Group {
    std::string id;
    std::vector<std::pair<ShearChannelRole, TesmarSensorCell>> cells;
  };
  std::vector<Group> groups;
  bool anyShear = false;
  for (const auto& cell : geometry.allCells()) {
    // Inactive cells are passed over without rejecting the geometry, but their channel is then
    // missing: a physical cell with one inactive channel ends up with three and fails the count
    // further down.
    if (cell.status() != TesmarSensorCellStatus::ok) continue;
    const auto assignment = parseShearGroupId(cell.groupId());
    if (!assignment) return std::nullopt;  // a non-shear cell among the active ones
    anyShear = true;
    auto group = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.id == assignment->physicalId; });
    if (group == groups.end()) {
      groups.push_back({assignment->physicalId, {}});
      // push_back may move the elements and invalidate iterators, so the new group is looked up
      // again.
      group = std::prev(groups.end());
    }
    const bool doubled = std::any_of(group->cells.begin(), group->cells.end(),
                                     [&](const auto& entry) { return entry.first == assignment->role; });
    // Two active cells claiming the same channel leave no way to choose between them, so the
    // geometry is refused.
    if (doubled) return std::nullopt;
    group->cells.emplace_back(assignment->role, cell);
  }
  // Reached without a shear cell only when the geometry has no active cells.
  if (!anyShear) return std::nullopt;
  // Groups such as "7" and "07" stay separate though they compare equal; the stable sort leaves
  // them in order of first appearance.
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return compareShearPhysicalIds(a.id, b.id) < 0; });
  std::vector<ShearCellMap> maps;
  maps.reserve(groups.size());
  for (auto& group : groups) {
    // Repeated roles were refused above and parsing yields only four roles, so four entries mean
    // one of each.
    if (group.cells.size() != 4) return std::nullopt;
    maps.emplace_back(std::move(group.id), std::move(group.cells));
  }
  return ShearSensorMap(geometry, std::move(maps));
}

// 0 for a frame without vectors.
double ShearVectorFrame::maxMagnitude() const {
  double largest = 0;
  for (const auto& vector : vectors) largest = std::max(largest, vector.magnitude);
  return largest;
}

// The scanning order number is the index into the raw frame. A missing channel or a frame too
// short to hold it reads as 0, so the vector is still computed.
double ShearCellMap::rawValue(std::span<const std::int16_t> raw, ShearChannelRole role) const {
  const TesmarSensorCell* cell = cellFor(role);
  if (cell == nullptr) return 0;
  const int index = cell->scanningOrderNumber();
  if (index < 0 || static_cast<std::size_t>(index) >= raw.size()) return 0;
  return raw[static_cast<std::size_t>(index)];
}

ShearVector ShearCellMap::vectorFromRawData(std::span<const std::int16_t> raw, const ShearCalibration& calibration) const {
  const double xp = rawValue(raw, ShearChannelRole::xp);
  const double xn = rawValue(raw, ShearChannelRole::xn);
  const double yp = rawValue(raw, ShearChannelRole::yp);
  const double yn = rawValue(raw, ShearChannelRole::yn);
  // The offset is in raw units and comes off before the gain. With xp 120, xn 20, offset 10 and
  // gain 0.5, x is 45; with yp 80, yn 10, offset 10 and gain 1, y is 60. The magnitude is then 75.
  double x = calibration.gainX * (xp - xn - calibration.offsetX);
  double y = calibration.gainY * (yp - yn - calibration.offsetY);
  double magnitude = std::sqrt(x * x + y * y);
  // Below the threshold the vector counts as no shear; a magnitude exactly equal to it is kept.
  // The four raw readings are returned either way.
  if (magnitude < calibration.minimumMagnitude) x = y = magnitude = 0;
  // In radians from -pi to pi, counted from the x axis towards y; about 0.93 for the vector (45,
  // 60).
  const double angle = magnitude != 0 ? std::atan2(y, x) : 0;
  return {_displayCell, magnitude, angle, xp, xn, yp, yn};
}

// One vector per cell map and in the same order, so an index means the same physical cell in every
// frame of this map.
ShearVectorFrame ShearSensorMap::frameFromRawData(const ShearCalibration& calibration,
                                                  std::span<const std::int16_t> raw) const {
  ShearVectorFrame frame;
  frame.vectors.reserve(_cellMaps.size());
  for (const auto& cellMap : _cellMaps) frame.vectors.push_back(cellMap.vectorFromRawData(raw, calibration));
  return frame;
}

}  // namespace quantorium
