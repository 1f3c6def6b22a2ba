/*
 * Checks how named pressure level lists and palettes are read from and written to the custom_sets
 * section of the app config. The fixture writes a TOML file into a temporary folder and loads it
 * into a config holder before each of its tests, so they start from the same state without seeing
 * each other's changes. Reading is checked against partly unusable entries, and saving by emptying
 * the section in memory and loading the file again. Name validation needs no config and runs on
 * its own.
 */
#include "core/custom_sets.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/app_config_holder.h"
#include "core_test_support.h"

namespace quantorium {
namespace {

using testing::TempDir;
using testing::writeText;

class CustomSetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Usable and unusable values are mixed on purpose: alpha has a string among its numbers, words
    // has only strings, the last level of g1 and the sole level of g2 lack a color, and the color
    // in the palette "empty" is a fraction.
    writeText(_dir / "config.toml", R"(
[custom_sets]
other_key = "kept"
[custom_sets.pressure_levels]
alpha = [300, "x", 10.5, 20]
Zeta = [1.0]
words = ["a", "b"]
[custom_sets.palettes.mixed]
g1 = [{pressure_kpa = 0, color = 4278190080}, {pressure_kpa = 50.5, color = 4294901760}, {pressure_kpa = 60.0}]
g2 = [{pressure_kpa = 1.0}]
[custom_sets.palettes.empty]
g = [{pressure_kpa = 1.0, color = 1.5}]
)");
    ASSERT_TRUE(AppConfig::loadAppConfigFromFilePath(_dir / "config.toml", _config).isSuccess());
  }
  TempDir _dir;
  AppConfigHolder _config;
};

TEST_F(CustomSetsTest, LoadsWhatIsUsableOfStoredSets) {
  // The order is by character code, so "Zeta" comes before "alpha". A name is listed even when its
  // set cannot be loaded, as "words" shows.
  EXPECT_EQ(QuantoriumCustomSets::pressureLevelNames(_config), (std::vector<std::string>{"Zeta", "alpha", "words"}));
  // The string is skipped and the rest is sorted as doubles: [300, "x", 10.5, 20] loads as 10.5,
  // 20, 300.
  EXPECT_EQ(QuantoriumCustomSets::loadPressureLevels(_config, "alpha"), (std::vector<double>{10.5, 20.0, 300.0}));
  EXPECT_EQ(QuantoriumCustomSets::loadPressureLevels(_config, "words"), std::nullopt);
  EXPECT_EQ(QuantoriumCustomSets::loadPressureLevels(_config, "missing"), std::nullopt);

  auto palette = QuantoriumCustomSets::loadPalette(_config, "mixed");
  ASSERT_TRUE(palette);
  ASSERT_EQ(palette->size(), 1u);  // g2 has no level with a colour
  EXPECT_EQ(palette->front().first, "g1");
  // The level at 60.0 has no color and drops out, while the other two levels keep their group
  // alive.
  EXPECT_EQ(palette->front().second,
            (std::vector<CustomPaletteLevel>{{0.0, 4278190080}, {50.5, 4294901760}}));
  // When no level is usable the result is no palette at all, not an empty one.
  EXPECT_EQ(QuantoriumCustomSets::loadPalette(_config, "empty"), std::nullopt);
}

TEST_F(CustomSetsTest, SavingReplacesASetOfTheSameNameAndKeepsEverythingElse) {
  const auto file = _dir / "config.toml";
  ASSERT_TRUE(QuantoriumCustomSets::savePressureLevels(_config, "My levels", {40.0, 0.0}, file).isSuccess());
  ASSERT_TRUE(QuantoriumCustomSets::savePressureLevels(_config, "My levels", {70.0, 10.0}, file).isSuccess());
  ASSERT_TRUE(QuantoriumCustomSets::savePalette(_config, "Warm", {{"left", {{0.0, 1}, {20.0, 2}}}}, file).isSuccess());

  // With the section emptied in memory, the sets checked below can only have come from the file.
  _config.setCustomSets(nlohmann::ordered_json::object());
  ASSERT_TRUE(AppConfig::loadAppConfigFromFilePath(file, _config).isSuccess());
  const auto names = QuantoriumCustomSets::pressureLevelNames(_config);
  EXPECT_EQ(std::count(names.begin(), names.end(), "My levels"), 1);
  // The file keeps the order in which the levels were given, 70 before 10; sorting happens on
  // loading.
  EXPECT_EQ(_config.customSets()["pressure_levels"]["My levels"], nlohmann::ordered_json::parse("[70.0, 10.0]"));
  EXPECT_EQ(QuantoriumCustomSets::loadPalette(_config, "Warm")->front().second, (std::vector<CustomPaletteLevel>{{0.0, 1}, {20.0, 2}}));
  EXPECT_EQ(_config.customSets()["other_key"], "kept");
  EXPECT_TRUE(QuantoriumCustomSets::loadPalette(_config, "mixed"));
}

TEST_F(CustomSetsTest, AFailedWriteKeepsTheSetInMemory) {
  // A non-empty folder stands where the file should go, so it can be neither opened for writing
  // nor replaced by a rename.
  std::filesystem::create_directories(_dir / "blocked.toml" / "x");
  auto result = QuantoriumCustomSets::savePressureLevels(_config, "Kept", {1.0}, _dir / "blocked.toml");
  ASSERT_TRUE(result.isFailure());
  EXPECT_EQ(result.failure()->rfind("Error writing AppConfig file at ", 0), 0u);
  EXPECT_EQ(QuantoriumCustomSets::loadPressureLevels(_config, "Kept"), std::vector<double>{1.0});

  // A bad name is refused before the config changes, unlike a failed write, which leaves the new
  // set in memory.
  auto invalid = QuantoriumCustomSets::savePressureLevels(_config, "a.b", {1.0}, _dir / "config.toml");
  EXPECT_EQ(invalid.failure(), "The name contains a character reserved by TOML.");
  EXPECT_EQ(QuantoriumCustomSets::loadPressureLevels(_config, "a.b"), std::nullopt);
}

TEST(CustomSetNameTest, ValidatesNames) {
  struct Case {
    std::string name;
    std::optional<std::string> error;
  };
  // Surrounding spaces do not count towards the limit: 2 + 80 + 2 characters pass. The emoji case
  // has 40 + 1 + 39 = 80 code points and is still refused, so the limit is not counted in code
  // points; the name takes 81 UTF-16 units.
  const Case cases[] = {
      {"   ", "Enter a set name."},
      {std::string(80, 'n'), std::nullopt},
      {"  " + std::string(80, 'n') + "  ", std::nullopt},
      {std::string(81, 'n'), "The name must not exceed 80 characters."},
      {std::string(40, 'n') + "\xF0\x9F\x98\x80" + std::string(39, 'n'), "The name must not exceed 80 characters."},
      {"tab\there", "Control characters are not allowed."},
      {"del\x7F", "Control characters are not allowed."},
      {"v1.2", "The name contains a character reserved by TOML."},
      {"a=b", "The name contains a character reserved by TOML."},
      {"Walk set_2 - fast", std::nullopt},
      {"Ünïcode", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(QuantoriumCustomSets::validateName(c.name), c.error) << c.name;
}

}  // namespace
}  // namespace quantorium
