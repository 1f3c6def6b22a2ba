#pragma once
// The built-in configurations in three groups by the kind of mat their file name tells: standard,
// small and wide, in that order, for the configuration picker.

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/asset_configuration.h"
#include "domain/enum_names.h"

namespace quantorium {

enum class GeometryConfigurationGroup { standard, small, wide };

template <>
struct EnumNames<GeometryConfigurationGroup> {
  static constexpr std::string_view typeName = "GeometryConfigurationGroup";
  static constexpr std::array<std::string_view, 3> names = {"standard", "small", "wide"};
};

// "Standard", "Small", "Wide": the group's English name, for logs; the screens take their headings
// from the catalogue.
std::string_view displayLabel(GeometryConfigurationGroup group);

// By the first "_"-separated piece of the file name without extension, lower-cased: a letter
// followed by "w" or "e" is wide, a single letter g to t is small, anything else standard.
GeometryConfigurationGroup geometryConfigurationGroupFor(std::string_view assetName);

// The non-empty groups in group order, each with its configurations in the given order.
using GeometryConfigurationGroups =
    std::vector<std::pair<GeometryConfigurationGroup, std::vector<AssetConfiguration>>>;
GeometryConfigurationGroups groupGeometryConfigurations(const std::vector<AssetConfiguration>& configurations);

}  // namespace quantorium
