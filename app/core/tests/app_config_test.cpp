/*
 * Checks how the TOML configuration is read and written by going through real files in a temporary
 * folder. Loading goes through an AppConfigHolder, which receives the current configuration and
 * the custom sets. The writer takes the same holder and draws the custom sets and any storage
 * section saved for the restart from it. Tests that prove a value came back from disk therefore
 * clear the holder between writing and rereading. Warnings are part of the contract, so a
 * LogCapture is set up before the load it observes. The version parser is tested at the end
 * without any file.
 */
#include "core/app_config_holder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <thread>

#include "foundation/named_loggers.h"
#include "core_test_support.h"

namespace quantorium {
namespace {

using testing::LogCapture;
using testing::readText;
using testing::TempDir;
using testing::writeText;

// GoogleTest builds a new fixture object for each test, so every test begins with an empty folder
// and an untouched holder.
class AppConfigTest : public ::testing::Test {
 protected:
  // Writes the same config.toml on each call, so one test can load several texts in turn. The
  // holder is not reset in between: what an earlier load put there is still present when the next
  // one starts.
  Result<std::string, AppConfig> loadText(const std::string& text) {
    writeText(_dir / "config.toml", text);
    return AppConfig::loadAppConfigFromFilePath(_dir / "config.toml", _config);
  }
  TempDir _dir;
  AppConfigHolder _config;
};

// An absent file is a normal first start, not an error: the load succeeds, the holder gets the
// full defaults, and the file is not created as a side effect.
TEST_F(AppConfigTest, MissingFileGivesDefaultsAndWritesNothing) {
  LogCapture log(zelvoLog());
  const auto path = _dir / "absent.toml";
  auto config = AppConfig::loadAppConfigFromFilePath(path, _config);
  ASSERT_TRUE(config.isSuccess());
  EXPECT_EQ(config.value(), AppConfig::appConfigDefaults());
  EXPECT_EQ(config.value().version.toString(), "0.2.0");
  EXPECT_EQ(_config.current(), AppConfig::appConfigDefaults());
  EXPECT_TRUE(_config.customSets().empty());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(log.contains("No config file found at " + path.string() + ". Using default values."));
}

// An empty file is valid TOML, so it takes another path than an absent one: each section falls
// back by itself with its own warning. The version differs too: it becomes SemanticVersion{}, not
// the 0.2.0 of the built-in defaults, because a present file states no version.
TEST_F(AppConfigTest, EmptyFileTakesEverySectionDefaultWithItsWarning) {
  LogCapture log(zelvoLog());
  auto config = loadText("");
  ASSERT_TRUE(config.isSuccess());
  EXPECT_EQ(config.value().id, "zelvo_quantorium");
  EXPECT_EQ(config.value().version, SemanticVersion{});
  EXPECT_EQ(config.value().displaySettings, DisplaySettingsAppConfig{});
  for (const char* warning : {"No adjustment config found in config file. Using defaults.",
                              "No storage config found in config file. Using defaults.",
                              "No display config found in config file. Using defaults.",
                              "No external pressure control config found in config file. Using defaults.",
                              "No measurement config found in config file. Using defaults."}) {
    EXPECT_TRUE(log.contains(warning)) << warning;
  }
  EXPECT_TRUE(log.contains("AppConfig loaded from "));
}

// One text covers the separate rules for wrong types, values out of range and unknown names. A bad
// key costs only its own value; its neighbours in the same table still load.
TEST_F(AppConfigTest, KeysFollowTheirTypeRules) {
  LogCapture log(zelvoLog());
  auto config = loadText(R"(
[adjustment]
stream_average = 100
predefined_reference_points = [1, 2]
pressure_cut_off = 25
pressure_resolution = 3.5
[display_settings]
chart_max_force = 800
border_width = 12.5
mask_border_width = -1
cell_border_color_argb = 0x100000000
pressure_3d_mode = "columns"
show_isobars = "yes"
[external_pressure_control]
valve_serial_port = "  /dev/ttyUSB0 "
valve_max_pressure_bar = 10
enabled = true
[measurement]
sampling_rate_mode = "fast"
sampling_rate_value = 200
)");
  ASSERT_TRUE(config.isSuccess());
  const auto& c = config.value();
  EXPECT_EQ(c.adjustment.streamAverage, 100);
  // The list holds integers where decimals are expected, so the whole list falls back to its
  // default. Unlike the single value pressure_cut_off, it does so without a type warning.
  EXPECT_EQ(c.adjustment.predefinedReferencePoints, AdjustmentAppConfig{}.predefinedReferencePoints);
  // The integer 25 is refused for this key and 20.0 stands, whereas chart_max_force below accepts
  // the integer 800 as 800.0. Integer tolerance is therefore decided per key, and changing it for
  // one key changes which existing files load.
  EXPECT_EQ(c.adjustment.pressureCutOff, 20.0);
  EXPECT_EQ(c.adjustment.pressureResolution, 3.5);
  EXPECT_TRUE(log.contains("pressure_cut_off has wrong type (25). Using default."));
  EXPECT_FALSE(log.contains("predefined_reference_points has wrong type"));
  EXPECT_EQ(c.displaySettings.chartMaxForce, 800.0);
  // 12.5 and -1 have an acceptable type but lie outside the range, so both widths return to their
  // defaults and no type warning is logged.
  EXPECT_EQ(c.displaySettings.borderWidth, 1.0);
  EXPECT_EQ(c.displaySettings.maskBorderWidth, 3.0);
  EXPECT_FALSE(log.contains("border_width has wrong type"));
  // 0x100000000 is one more than 32 bits can hold. Cutting it down to 32 bits would give 0, a
  // fully transparent colour, so the expected 0xFF000000 shows that the default was taken instead.
  EXPECT_EQ(c.displaySettings.cellBorderColorArgb, 0xFF000000u);
  EXPECT_EQ(c.displaySettings.pressure3dMode, Pressure3DMode::columns);
  EXPECT_FALSE(c.displaySettings.showIsobars);
  EXPECT_TRUE(log.contains("show_isobars has wrong type (yes). Using default."));
  // A key left out of a table that is present is reported as a wrong type with the value null.
  EXPECT_TRUE(log.contains("fraction_digits_area has wrong type (null). Using default."));
  EXPECT_EQ(c.externalPressureControl.valveSerialPort, "/dev/ttyUSB0");
  EXPECT_EQ(c.externalPressureControl.valveMaxPressureBar, 10.0);
  EXPECT_TRUE(c.externalPressureControl.isValveConfigured());
  EXPECT_FALSE(c.externalPressureControl.isManometerConfigured());
  // The unknown mode name falls back alone; the rate of 200 beside it is kept.
  EXPECT_EQ(c.measurement.samplingRateMode, SamplingRateMode::withoutAveraging);
  EXPECT_EQ(c.measurement.samplingRateValue, 200);
  EXPECT_TRUE(log.contains("sampling_rate_mode has unexpected value (fast). Using default."));
}

// The bounds themselves are valid values; one step beyond falls back to the default.
TEST_F(AppConfigTest, DisplayValuesAtTheirBoundsAreKept) {
  // Each entry is placed under the [display_settings] header and carries both values at once. The
  // accepted ranges are 0 to 10 for the width and 0 to 0xFFFFFFFF for the colour, so 10.0001 and
  // -1 in the last case are just outside and give the defaults.
  const struct {
    const char* entry;
    double borderWidth;
    std::uint32_t color;
  } cases[] = {
      {"border_width = 10\ncell_border_color_argb = 0xFFFFFFFF", 10.0, 0xFFFFFFFFu},
      {"border_width = 0\ncell_border_color_argb = 0", 0.0, 0u},
      {"border_width = 10.0001\ncell_border_color_argb = -1", DisplaySettingsAppConfig{}.borderWidth,
       DisplaySettingsAppConfig{}.cellBorderColorArgb},
  };
  for (const auto& c : cases) {
    auto config = loadText(std::string("[display_settings]\n") + c.entry + "\n");
    ASSERT_TRUE(config.isSuccess()) << c.entry;
    EXPECT_EQ(config.value().displaySettings.borderWidth, c.borderWidth) << c.entry;
    EXPECT_EQ(config.value().displaySettings.cellBorderColorArgb, c.color) << c.entry;
  }
}

// Found by fuzzing: a version text of 100,000 characters overflowed the stack at start-up.
TEST_F(AppConfigTest, AnOverlongVersionTextLoadsAsNoVersion) {
  // The first text has a well-formed but huge suffix, and only a successful load is required of
  // it. The second is a single number without dots, which is no version, so the load still
  // succeeds and yields SemanticVersion{}.
  auto config = loadText("version = \"1.0.0-" + std::string(100'000, 'x') + "\"\n");
  ASSERT_TRUE(config.isSuccess());
  config = loadText("version = \"" + std::string(100'000, '9') + "\"\n");
  ASSERT_TRUE(config.isSuccess());
  EXPECT_EQ(config.value().version, SemanticVersion{});
}

// An empty list is a valid choice by the user and must not be mistaken for an absent or malformed
// one, which would bring the default points back.
TEST_F(AppConfigTest, EmptyListLoadsAsEmpty) {
  auto config = loadText("[adjustment]\npredefined_reference_points = []\n");
  ASSERT_TRUE(config.isSuccess());
  EXPECT_TRUE(config.value().adjustment.predefinedReferencePoints.empty());
}

// Covers three kinds of entry: complete, lacking custom_path, and absent altogether. The last two
// log different messages, one about the key within the sub-table and one about the whole
// sub-table.
TEST_F(AppConfigTest, StorageEntriesReadTheirSubTables) {
  LogCapture log(zelvoLog());
  auto config = loadText(R"(
[storage.root_dir]
use_default = false
custom_path = "/data/zq"
[storage.tesmar_data]
use_default = false
custom_path = "/mnt/measurements"
[storage.log_dir]
use_default = true
)");
  ASSERT_TRUE(config.isSuccess());
  const auto& storage = config.value().storage;
  EXPECT_EQ(storage.rootDirPath(), "/data/zq");
  // The file carries only use_default and custom_path. The default path comes from the built-in
  // entry, so a custom root leaves it unchanged.
  EXPECT_EQ(storage.root().defaultPath, rootEntry().defaultPath);
  EXPECT_EQ(storage.tesmarDirPath(), "/mnt/measurements");
  EXPECT_EQ(storage.logs().customPath, "logs");
  EXPECT_TRUE(log.contains("custom_path has wrong type (null). Using default."));
  EXPECT_TRUE(log.contains("No config found for key \"tesmar_raw_dir\". Using default value."));
}

// Both failures come back as a Result with a message. The checks with rfind(prefix, 0) == 0 mean
// "starts with", since the rest of the text depends on the parser or the system.
TEST_F(AppConfigTest, UnreadableOrMalformedFileFails) {
  auto parsed = loadText("[storage\nid = ");
  ASSERT_TRUE(parsed.isFailure());
  EXPECT_EQ(parsed.failure()->rfind("Error parsing AppConfig file at " + (_dir / "config.toml").string() + "\n", 0), 0u);
  EXPECT_NE(parsed.failure()->find("\nStackTrace\n"), std::string::npos);
  // A failed parse leaves the holder without a configuration, in contrast to an absent file, which
  // fills it with the defaults.
  EXPECT_FALSE(_config.current());

  // A folder at the path does exist, so it must not be treated as an absent file and answered with
  // defaults; it has to surface as a read error.
  std::filesystem::create_directories(_dir / "folder.toml");
  auto read = AppConfig::loadAppConfigFromFilePath(_dir / "folder.toml", _config);
  ASSERT_TRUE(read.isFailure());
  EXPECT_EQ(read.failure()->rfind("Error reading AppConfig file at ", 0), 0u);
}

// An unexpected id is only warned about and then kept, so writing the file again does not change
// it. A key the model does not know, such as extra, is lost on the first write.
TEST_F(AppConfigTest, WriteKeepsVersionIdAndCustomSetsAndDropsUnknownKeys) {
  LogCapture log(zelvoLog());
  auto config = loadText(R"(
id = "other_app"
version = "1.4.2"
extra = 5
[custom_sets.pressure_levels]
"My set" = [0.0, 40.5]
[display_settings]
chart_max_area = 250.0
)");
  ASSERT_TRUE(config.isSuccess());
  EXPECT_TRUE(log.contains("Unexpected id \"other_app\" in config file."));
  const auto target = _dir / "written.toml";
  ASSERT_TRUE(writeAppConfigToFilePath(config.value(), target, _config).isSuccess());
  EXPECT_TRUE(log.contains("AppConfig saved to " + target.string()));

  const std::string text = readText(target);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.find("version = \"1.4.2\""), std::string::npos);

  // Emptied only after the write, because the writer takes the custom sets from the holder.
  // Without this step the last check could pass on sets left over from the first load.
  _config.setCurrent(std::nullopt);
  _config.setCustomSets(nlohmann::ordered_json::object());
  auto reread = AppConfig::loadAppConfigFromFilePath(target, _config);
  ASSERT_TRUE(reread.isSuccess());
  EXPECT_EQ(reread.value(), config.value());
  EXPECT_EQ(reread.value().id, "other_app");
  EXPECT_EQ(_config.customSets()["pressure_levels"]["My set"], nlohmann::ordered_json::parse("[0.0, 40.5]"));
}

// Reads the result with Python's tomllib, so a mistake shared by this program's own writer and
// reader cannot hide. It needs a python3 on the path that includes tomllib. The values are chosen
// to be awkward: quotes, a backslash and a tab need escaping, and the colour 4278190080 does not
// fit a signed 32-bit integer.
TEST_F(AppConfigTest, WrittenFileIsValidTomlForAnotherReader) {
  AppConfig config = AppConfig::appConfigDefaults();
  config.externalPressureControl.valveSerialPort = "COM \"3\"\\";
  config.storage = config.storage.copyWithEntry(config.storage.video().copyWith("/tmp/v\tideos", false));
  _config.setCustomSets(nlohmann::ordered_json::parse(
      R"({"palettes": {"Set A": {"group 1": [{"pressure_kpa": 1.0, "color": 4278190080}]}}, "pressure_levels": {}})"));
  const auto target = _dir / "config.toml";
  ASSERT_TRUE(writeAppConfigToFilePath(config, target, _config).isSuccess());
  // The text is unescaped twice, by C++ and then by Python: four backslashes here become two in
  // the script and one in the compared value. The isinstance check requires 1000.0 to be written
  // with a decimal point, since TOML would read 1000 as an integer. The final assertion also fixes
  // the order of the top-level keys.
  const std::string script =
      "import sys, tomllib\n"
      "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
      "assert d['external_pressure_control']['valve_serial_port'] == 'COM \"3\"\\\\', d\n"
      "assert d['storage']['video_dir'] == {'use_default': False, 'custom_path': '/tmp/v\\tideos'}\n"
      "assert d['display_settings']['chart_max_force'] == 1000.0 and isinstance(d['display_settings']['chart_max_force'], float)\n"
      "assert d['display_settings']['cell_border_color_argb'] == 4278190080\n"
      "assert d['custom_sets']['palettes']['Set A']['group 1'][0]['color'] == 4278190080\n"
      "assert list(d.keys()) == ['id', 'version', 'adjustment', 'storage', 'display_settings', "
      "'external_pressure_control', 'measurement', 'custom_sets'], list(d.keys())\n";
  writeText(_dir / "check.py", script);
  // The single quotes keep the shell from splitting a path that contains spaces.
  const std::string command = "python3 '" + (_dir / "check.py").string() + "' '" + target.string() + "'";
  // A failed assertion ends Python with a non-zero status, so 0 means that every check in the
  // script held.
  EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST_F(AppConfigTest, WriteReplacesTheFileAtomicallyAndReportsFailure) {
  const auto target = _dir / "config.toml";
  writeText(target, "id = \"zelvo_quantorium\"\n");
  // Owner-only access differs from what a newly created file commonly gets. Replacing a file by
  // renaming brings in a new file with its own mode, so the old permissions survive only if the
  // writer carries them over.
  std::filesystem::permissions(target, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(writeAppConfigToFilePath(AppConfig::appConfigDefaults(), target, _config).isSuccess());
  EXPECT_EQ(std::filesystem::status(target).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(_dir.path())) ++entries;
  EXPECT_EQ(entries, 1u);  // no temporary file left behind


  // A folder in the target's place cannot be replaced: the write fails and leaves no temporary file.
  const auto blocked = _dir / "blocked.toml";
  // The file inside makes the folder non-empty and later shows that the failed write left its
  // content alone.
  writeText(blocked / "inside.txt", "keep");
  auto failed = writeAppConfigToFilePath(AppConfig::appConfigDefaults(), blocked, _config);
  ASSERT_TRUE(failed.isFailure());
  EXPECT_EQ(failed.failure()->rfind("Error writing AppConfig file at " + blocked.string() + "\n", 0), 0u);
  EXPECT_EQ(readText(blocked / "inside.txt"), "keep");
  entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(_dir.path())) ++entries;
  // The two entries are config.toml and blocked.toml; directory_iterator does not descend, so
  // inside.txt is not counted.
  EXPECT_EQ(entries, 2u);
}

// After a storage change is saved, the current configuration still holds the old section until the
// restart. Another writer that starts from it, here one changing the measurement settings, must
// not put the old folders back into the file. The writer therefore prefers the saved section in
// the holder over the one in the configuration it is given.
TEST_F(AppConfigTest, SavedStorageSurvivesLaterWriters) {
  _config.setCurrent(AppConfig::appConfigDefaults());
  const auto saved = AppConfig::appConfigDefaults().storage.withRoot(DirEntry{rootEntry().defaultPath, "/new/root", false});
  _config.setSavedStorageForRestart(saved);
  const auto target = _dir / "config.toml";
  ASSERT_TRUE(writeAppConfigToFilePath(_config.current()->withMeasurement({SamplingRateMode::averaging, 50}), target, _config)
                  .isSuccess());
  // Cleared so that the root path checked below can only come from the file.
  _config.setSavedStorageForRestart(std::nullopt);
  auto reread = AppConfig::loadAppConfigFromFilePath(target, _config);
  ASSERT_TRUE(reread.isSuccess());
  EXPECT_EQ(reread.value().storage.rootDirPath(), "/new/root");
  EXPECT_EQ(reread.value().measurement.samplingRateValue, 50);
}

// What one holder keeps is its own: another owner's holder (a test's, a second tree's) sees none
// of it, while every thread that shares a holder sees what was set last.
TEST_F(AppConfigTest, CurrentBelongsToItsHolder) {
  _config.setCurrent(AppConfig::appConfigDefaults());
  AppConfigHolder other;
  bool workerSawNone = false;
  bool workerSawShared = false;
  // The thread is joined before the flags are read, so plain bools are enough here.
  std::thread([&] {
    workerSawNone = !other.current().has_value();
    workerSawShared = _config.current().has_value();
  }).join();
  EXPECT_TRUE(workerSawNone);
  EXPECT_TRUE(workerSawShared);
  EXPECT_TRUE(_config.current().has_value());
}

TEST(SemanticVersionTest, ParsesAndPrints) {
  EXPECT_EQ(SemanticVersion::parse("1.4.2"), (SemanticVersion{1, 4, 2, ""}));
  EXPECT_EQ(SemanticVersion::parse("1.0.0-beta.1+b5")->toString(), "1.0.0-beta.1+b5");
  // Covers too few and too many parts, a leading zero, empty parts, a "-" or "+" with nothing
  // after it, a trailing space, a character outside the allowed set, and a number too large for an
  // int.
  for (const char* bad : {"1.4", "01.2.3", "a.b.c", "1.2.3.4", "", "1.2.3-", "1.2.3+", "1.2.3-a+", "1.2.3 ",
                          "1.2.3-a_b", "99999999999.0.0", "1..3"}) {
    EXPECT_FALSE(SemanticVersion::parse(bad)) << bad;
  }
  // The suffix starts at the first "-" or "+" and keeps that sign; later hyphens belong to it.
  // 2147483647 is the largest 32-bit int and still parses, while 2147483648 below is refused
  // rather than wrapped.
  EXPECT_EQ(SemanticVersion::parse("0.10.2147483647-rc.1-a+x-y.z"), (SemanticVersion{0, 10, 2147483647, "-rc.1-a+x-y.z"}));
  EXPECT_EQ(SemanticVersion::parse("1.2.3+build"), (SemanticVersion{1, 2, 3, "+build"}));
  EXPECT_FALSE(SemanticVersion::parse("1.2.2147483648"));
  // Found by fuzzing: a long version text overflowed the stack of a recursive pattern at start-up.
  EXPECT_FALSE(SemanticVersion::parse(std::string(100'000, '1')));
  // The suffix counts its leading "-", hence 100,000 letters plus one.
  EXPECT_EQ(SemanticVersion::parse("1.0.0-" + std::string(100'000, 'a'))->suffix.size(), 100'001u);
}

}  // namespace
}  // namespace quantorium
