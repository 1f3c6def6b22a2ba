/*
 * Reads and stores named pressure-level and palette sets in the JSON table that AppConfigHolder
 * keeps. The readers take a copy of one section, skip elements of the wrong type and answer none
 * when nothing usable is left. Both save methods build the JSON value and pass it to save(), which
 * checks the name, puts the changed table back into the holder and then writes the configuration
 * file. A failed write therefore comes after the change in memory.
 */
#include "core/custom_sets.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "core/app_config_holder.h"

namespace quantorium {

namespace {

using Json = nlohmann::ordered_json;

// These texts are keys in the user's file: sets stored earlier are found only while they stay the
// same.
constexpr const char* kPressureLevels = "pressure_levels";
constexpr const char* kPalettes = "palettes";

// Returns a copy, and an empty object when the section is missing or is not an object, so callers
// can search or extend the result without checking it.
Json section(const AppConfigHolder& config, const char* key) {
  const Json sets = config.customSets();
  auto it = sets.find(key);
  return it != sets.end() && it->is_object() ? *it : Json::object();
}

std::vector<std::string> names(const AppConfigHolder& config, const char* key) {
  std::vector<std::string> list;
  // items() refers to the object it is called on, so the table needs a local that outlives the
  // loop.
  const Json table = section(config, key);
  for (const auto& [name, value] : table.items()) list.push_back(name);
  // ordered_json keeps insertion order, so the names are sorted here.
  std::sort(list.begin(), list.end());
  return list;
}

std::string trimmedName(std::string_view text) {
  const auto begin = text.find_first_not_of(" \t\r\n\f\v");
  if (begin == std::string_view::npos) return "";
  return std::string(text.substr(begin, text.find_last_not_of(" \t\r\n\f\v") - begin + 1));
}

// The code points of UTF-8 text; an invalid byte counts as a code point of its own.
std::vector<std::uint32_t> codePoints(std::string_view text) {
  std::vector<std::uint32_t> points;
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = s[i];
    // The lead byte gives the length. A byte that cannot lead a sequence counts as 1 and keeps its
    // own value, 0x80 or above.
    std::size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    // A sequence cut off by the end of the text is read as single bytes, which keeps s[i + k]
    // within the text.
    if (i + length > text.size()) length = 1;
    // The mask strips the length bits: for C3 A9 the length is 2, 0xC3 & 0x1F is 3, and (3 << 6) |
    // 0x29 gives 0xE9.
    std::uint32_t code = length == 1 ? c : c & (0xFF >> (length + 1));
    for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (s[i + k] & 0x3F);
    points.push_back(code);
    i += length;
  }
  return points;
}

Result<std::string> save(AppConfigHolder& config, const char* sectionKey, const std::string& name, Json value,
                         const std::filesystem::path& configFile) {
  // The name is checked before anything changes, so a refused name leaves the holder as it was.
  if (auto error = QuantoriumCustomSets::validateName(name)) return Failure(*error);
  Json table = section(config, sectionKey);
  table[name] = std::move(value);
  // The whole table is copied and one section replaced, which is how the other sections survive.
  Json sets = config.customSets();
  sets[sectionKey] = std::move(table);
  config.setCustomSets(std::move(sets));
  const auto current = config.current();
  if (!current) return Failure(std::string("No configuration is loaded"));
  return writeAppConfigToFilePath(*current, configFile, config);
}

}  // namespace

std::vector<std::string> QuantoriumCustomSets::pressureLevelNames(const AppConfigHolder& config) {
  return names(config, kPressureLevels);
}
std::vector<std::string> QuantoriumCustomSets::paletteNames(const AppConfigHolder& config) { return names(config, kPalettes); }

std::optional<std::vector<double>> QuantoriumCustomSets::loadPressureLevels(const AppConfigHolder& config,
                                                                            const std::string& name) {
  const Json levels = section(config, kPressureLevels);
  auto it = levels.find(name);
  if (it == levels.end() || !it->is_array()) return std::nullopt;
  std::vector<double> values;
  for (const auto& element : *it) {
    // Elements that are not numbers are skipped and integers become doubles: [30, "x", 10] yields
    // 10, 30.
    if (element.is_number()) values.push_back(element.get<double>());
  }
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  return values;
}

std::optional<CustomPaletteSet> QuantoriumCustomSets::loadPalette(const AppConfigHolder& config, const std::string& name) {
  const Json palettes = section(config, kPalettes);
  auto it = palettes.find(name);
  if (it == palettes.end() || !it->is_object()) return std::nullopt;
  CustomPaletteSet groups;
  for (const auto& [group, levels] : it->items()) {
    if (!levels.is_array()) continue;
    std::vector<CustomPaletteLevel> read;
    for (const auto& level : levels) {
      if (!level.is_object()) continue;
      auto pressure = level.find("pressure_kpa");
      auto color = level.find("color");
      // The pressure may be any number, but the colour must be an integer; otherwise only this
      // level is dropped.
      if (pressure == level.end() || !pressure->is_number() || color == level.end() || !color->is_number_integer()) continue;
      read.push_back({pressure->get<double>(), color->get<std::int64_t>()});
    }
    if (!read.empty()) groups.emplace_back(group, std::move(read));
  }
  if (groups.empty()) return std::nullopt;
  return groups;
}

Result<std::string> QuantoriumCustomSets::savePressureLevels(AppConfigHolder& config, const std::string& name,
                                                             const std::vector<double>& levels,
                                                             const std::filesystem::path& configFile) {
  // The levels are stored in the order given; loading sorts them. An empty list is stored too, but
  // loadPressureLevels answers none for it.
  return save(config, kPressureLevels, name, Json(levels), configFile);
}

Result<std::string> QuantoriumCustomSets::savePalette(AppConfigHolder& config, const std::string& name,
                                                      const CustomPaletteSet& palette,
                                                      const std::filesystem::path& configFile) {
  Json groups = Json::object();
  for (const auto& [group, levels] : palette) {
    Json list = Json::array();
    for (const auto& level : levels) {
      Json entry = Json::object();
      // loadPalette looks for the same two keys, so both methods must change together.
      entry["pressure_kpa"] = level.pressureKpa;
      entry["color"] = level.color;
      list.push_back(std::move(entry));
    }
    // A group id that occurs twice in the palette keeps only the levels of its last occurrence.
    groups[group] = std::move(list);
  }
  return save(config, kPalettes, name, std::move(groups), configFile);
}

std::optional<std::string> QuantoriumCustomSets::validateName(std::string_view name) {
  // Surrounding white space is dropped before the checks, so it does not count toward the limit.
  const std::string trimmed = trimmedName(name);
  if (trimmed.empty()) return "Enter a set name.";
  const auto points = codePoints(trimmed);
  std::size_t utf16Units = 0;
  // Code points from 0x10000 take a surrogate pair in UTF-16: 40 of them make 80 units and pass,
  // 41 make 82 and are refused.
  for (auto point : points) utf16Units += point >= 0x10000 ? 2 : 1;
  if (utf16Units > kMaxCustomSetNameLength) return "The name must not exceed 80 characters.";
  static constexpr std::string_view kReserved = "[]{}=#\"'\\.,";
  for (auto point : points) {
    if (point < 32 || point == 127) return "Control characters are not allowed.";
    // The reserved characters are all ASCII; the test for 128 keeps the cast to char from turning
    // a larger code point into one of them.
    if (point < 128 && kReserved.find(static_cast<char>(point)) != std::string_view::npos) {
      return "The name contains a character reserved by TOML.";
    }
  }
  return std::nullopt;
}

}  // namespace quantorium
