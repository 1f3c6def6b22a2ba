#pragma once
// Named sets the user keeps in the "custom_sets" table of the configuration file: pressure-level
// sets ("pressure_levels": name to an array of kPa) and palette sets ("palettes": name to a table
// of cell group to an array of {pressure_kpa, color}). Other keys of the table are kept.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/result.h"

namespace quantorium {

class AppConfigHolder;

inline constexpr std::size_t kMaxCustomSetNameLength = 80;  // UTF-16 code units

// One level of a stored palette: from this pressure on, this colour.
struct CustomPaletteLevel {
  double pressureKpa = 0;
  std::int64_t color = 0;  // ARGB
  bool operator==(const CustomPaletteLevel&) const = default;
};

// Cell group id to its levels, in the stored order.
using CustomPaletteSet = std::vector<std::pair<std::string, std::vector<CustomPaletteLevel>>>;

// The sets are those of the configuration in effect that the holder keeps.
class QuantoriumCustomSets {
 public:
  // Sorted by character code: upper case before lower case.
  static std::vector<std::string> pressureLevelNames(const AppConfigHolder& config);
  static std::vector<std::string> paletteNames(const AppConfigHolder& config);

  // The numbers of the set as floats, ascending; none when the set holds no number.
  static std::optional<std::vector<double>> loadPressureLevels(const AppConfigHolder& config, const std::string& name);
  // The groups with at least one readable level; none when no group is left.
  static std::optional<CustomPaletteSet> loadPalette(const AppConfigHolder& config, const std::string& name);

  // Stores the set under the name (replacing one of the same name) and writes the configuration
  // to configFile. The set stays in memory even when the write fails.
  static Result<std::string> savePressureLevels(AppConfigHolder& config, const std::string& name,
                                                const std::vector<double>& levels, const std::filesystem::path& configFile);
  static Result<std::string> savePalette(AppConfigHolder& config, const std::string& name, const CustomPaletteSet& palette,
                                         const std::filesystem::path& configFile);

  // The English error text for an unusable name, or none.
  static std::optional<std::string> validateName(std::string_view name);
};

}  // namespace quantorium
