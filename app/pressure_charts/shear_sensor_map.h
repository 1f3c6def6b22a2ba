#pragma once
// Recognition of shear sensor mats. A shear sensor measures the tangential force at a physical
// position with four channels (positive and negative x and y), which the geometry holds as four
// ordinary cells tied together by their group id "shear:<physical id>:<role>". A geometry is a
// shear geometry only when every active cell is such a channel and the channels form complete
// quartets, one cell per role and physical id.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/enum_names.h"
#include "domain/sensor_geometry.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_frame.h"

namespace quantorium {

enum class ShearChannelRole { xp, xn, yp, yn };

template <>
struct EnumNames<ShearChannelRole> {
  static constexpr std::string_view typeName = "ShearChannelRole";
  static constexpr std::array<std::string_view, 4> names = {"xp", "xn", "yp", "yn"};
};

// The code of the role in group ids ("xp", ...).
std::string_view shearRoleCode(ShearChannelRole role);
// The label users see ("x+", "x-", "y+", "y-").
std::string_view shearRoleLabel(ShearChannelRole role);
// The role of a code, trimmed and compared without case; none for any other text.
std::optional<ShearChannelRole> tryParseShearChannelRole(std::string_view text);
// "shear:<physical id>:<code>".
std::string shearGroupIdFor(const std::string& physicalId, ShearChannelRole role);

struct ShearChannelAssignment {
  std::string physicalId;
  ShearChannelRole role = ShearChannelRole::xp;

  // The group id a cell of this channel carries.
  std::string groupId() const { return shearGroupIdFor(physicalId, role); }

  bool operator==(const ShearChannelAssignment&) const = default;
};

// The channel a group id names: three parts split at ":", the word "shear" (trimmed, any case),
// a non-empty physical id (trimmed, case kept) and a role code; none otherwise.
std::optional<ShearChannelAssignment> parseShearGroupId(std::string_view groupId);

// Physical id order: as integers when both read as integers, else by character code (2 < 10 < A).
int compareShearPhysicalIds(const std::string& a, const std::string& b);

// How raw channel values become a vector: x = gainX * (xp - xn - offsetX), y likewise; vectors
// shorter than minimumMagnitude are zero. The painters draw fullScale (at least 1) as a full arrow.
struct ShearCalibration {
  double gainX = 1;
  double gainY = 1;
  double offsetX = 0;
  double offsetY = 0;
  double minimumMagnitude = 0;
  double fullScale = 20;

  double fullScaleMagnitude() const { return fullScale; }
  bool operator==(const ShearCalibration&) const = default;

  // A device's: both gains its soft gain (1 when 0), no offsets, its pressure cut-off as the
  // minimum, the largest applied pressure of its adjustment table as full scale (20 without one).
  static ShearCalibration forConfiguration(const TesmarConfiguration& configuration);
};

// One physical sensor's result. The raw values are those read, also when the vector was zeroed.
struct ShearVector {
  TesmarSensorCell cell;  // the group's display cell
  double magnitude = 0;
  double angle = 0;  // radians from +x towards +y; 0 for a zero vector
  double xp = 0;
  double xn = 0;
  double yp = 0;
  double yn = 0;
};

// One vector per group of the map, in the map's order.
struct ShearVectorFrame {
  std::vector<ShearVector> vectors;

  // 0 without vectors.
  double maxMagnitude() const;
};

// One physical shear sensor: its four channel cells.
class ShearCellMap {
 public:
  ShearCellMap(std::string physicalId, std::vector<std::pair<ShearChannelRole, TesmarSensorCell>> cellsByRole);

  const std::string& physicalId() const { return _physicalId; }
  // In the order the cells appear among the geometry's active cells.
  const std::vector<std::pair<ShearChannelRole, TesmarSensorCell>>& cellsByRole() const { return _cellsByRole; }
  const TesmarSensorCell* cellFor(ShearChannelRole role) const;

  // The cell the shear views draw: the bounding rectangle of the four channel cells, group id
  // "shear:<physical id>", the physical id as label when it is a number (else the first cell's),
  // the smallest scanning order number of the four, status ok. Without polygon points, the first
  // cell itself.
  const TesmarSensorCell& displayCell() const { return _displayCell; }

  // raw holds one value per scanned cell, indexed by scanning order number.
  ShearVector vectorFromRawData(std::span<const std::int16_t> raw, const ShearCalibration& calibration) const;

 private:
  // 0 for a missing role or an index outside the values.
  double rawValue(std::span<const std::int16_t> raw, ShearChannelRole role) const;

  std::string _physicalId;
  std::vector<std::pair<ShearChannelRole, TesmarSensorCell>> _cellsByRole;
  TesmarSensorCell _displayCell;  // the map never changes: computed once
};

class ShearSensorMap {
 public:
  // The shear map of a geometry, or none when it is not a shear geometry.
  static std::optional<ShearSensorMap> tryParse(const TesmarSensorGeometry& geometry);
  static bool isShearGeometry(const TesmarSensorGeometry& geometry) { return tryParse(geometry).has_value(); }
  // The group id the configuration editor writes for a channel cell.
  static std::string groupIdFor(const std::string& physicalId, ShearChannelRole role) {
    return shearGroupIdFor(physicalId, role);
  }

  ShearVectorFrame frameFromRawData(const ShearCalibration& calibration, std::span<const std::int16_t> raw) const;
  ShearVectorFrame frameFromTesmarFrame(const TesmarFrame& frame, const ShearCalibration& calibration) const {
    return frameFromRawData(calibration, frame.rawData());
  }

  const TesmarSensorGeometry& geometry() const { return _geometry; }
  // Ordered by physical id; never empty.
  const std::vector<ShearCellMap>& cellMaps() const { return _cellMaps; }

 private:
  ShearSensorMap(TesmarSensorGeometry geometry, std::vector<ShearCellMap> cellMaps)
      : _geometry(std::move(geometry)), _cellMaps(std::move(cellMaps)) {}

  TesmarSensorGeometry _geometry;
  std::vector<ShearCellMap> _cellMaps;
};

}  // namespace quantorium
