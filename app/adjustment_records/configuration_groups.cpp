/*
 * Sorts configurations into groups by asset name: groupGeometryConfigurations asks
 * geometryConfigurationGroupFor about each one, files it under the answer and drops the groups
 * left empty.
 */
#include "adjustment_records/configuration_groups.h"

#include <cctype>
#include <filesystem>

#include "foundation/ascii_case.h"

namespace quantorium {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

std::string_view displayLabel(GeometryConfigurationGroup group) {
  switch (group) {
    case GeometryConfigurationGroup::small:
      return "Small";
    case GeometryConfigurationGroup::wide:
      return "Wide";
    case GeometryConfigurationGroup::standard:
      break;
  }
  return "Standard";
}

GeometryConfigurationGroup geometryConfigurationGroupFor(std::string_view assetName) {
  const std::string stem = std::filesystem::path(std::string(assetName)).stem().string();
  // Without an underscore find gives npos, and substr then keeps the whole stem.
  std::string key = stem.substr(0, stem.find('_'));
  key = asciiLower(key);
  // Two letters or more are judged by the second one, so "gw_2.x" is wide, while "g_2.x" has a
  // one-letter key and goes on to the small test.
  if (key.size() >= 2 && isAsciiLetter(key[0]) && (key[1] == 'w' || key[1] == 'e')) {
    return GeometryConfigurationGroup::wide;
  }
  if (key.size() == 1 && key[0] >= 'g' && key[0] <= 't') return GeometryConfigurationGroup::small;
  return GeometryConfigurationGroup::standard;
}

GeometryConfigurationGroups groupGeometryConfigurations(const std::vector<AssetConfiguration>& configurations) {
  GeometryConfigurationGroups groups = {{GeometryConfigurationGroup::standard, {}},
                                        {GeometryConfigurationGroup::small, {}},
                                        {GeometryConfigurationGroup::wide, {}}};
  for (const auto& configuration : configurations) {
    // The enumerator's value is the index, so the list above must keep the enum's declared order.
    groups[static_cast<std::size_t>(geometryConfigurationGroupFor(configuration.name))].second.push_back(configuration);
  }
  std::erase_if(groups, [](const auto& group) { return group.second.empty(); });
  return groups;
}

}  // namespace quantorium
