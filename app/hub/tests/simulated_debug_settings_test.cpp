/*
 * Checks that the simulation settings survive storage: what is read back, what is written and who
 * is told. Most tests use an in-memory store, filled either directly, to plant malformed values,
 * or through the setters, to watch clamping and notification. One test uses the encrypted store on
 * disk and reopens it with the same key and with another. The last reads the settings through the
 * noise interface of the simulated manometer.
 */
#include "hub/simulated_debug_settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sodium.h>

#include <fstream>

#include "core/encrypted_persisted_state_store.h"
#include "temp_dir.h"

namespace quantorium {
namespace {

using S = SimulatedDebugSettings;
using Json = nlohmann::ordered_json;

// The values are planted in the store directly, past the setters, so the reading side has to
// reject or clamp them on its own. A value of the wrong kind costs only itself its setting, and
// nothing is converted: neither the text "true" nor the number 1 turns the switch on.
TEST(SimulatedDebugSettingsTest, StoredValuesOfTheWrongKindReadAsTheirDefaults) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string_view, Json>> stored;
    SimulatedDebugValues expected;
  };
  const SimulatedDebugValues defaults;
  // Builds an expectation from a copy of the defaults, so a row names only the fields that differ:
  // 4 is cut to 1, -2 is raised to 0 and 5000 is cut to 1000.
  auto with = [&](auto change) {
    auto v = defaults;
    change(v);
    return v;
  };
  const std::vector<Case> cases = {
      {"nothing stored", {}, defaults},
      {"every value stored",
       {{S::kSimulatedDevicesEnabledKey, true},
        {S::kMeasurementSourceKey, "tesmarFile"},
        {S::kMeasurementFilePathKey, "/data/walk.tesmar"},
        {S::kManometerNoiseFractionKey, 0.2},
        {S::kManometerNoiseMinKpaKey, 3},
        {S::kCellPressureNoiseFractionKey, 0.05},
        {S::kCellPressureNoiseMinKpaKey, 1.5}},
       SimulatedDebugValues{true, SimulatedMeasurementSource::tesmarFile, "/data/walk.tesmar", 0.2, 3, 0.05, 1.5}},
      {"a switch that is not a bool", {{S::kSimulatedDevicesEnabledKey, "true"}}, defaults},
      {"a switch stored as a number", {{S::kSimulatedDevicesEnabledKey, 1}}, defaults},
      {"a source no member has", {{S::kMeasurementSourceKey, "camera"}}, defaults},
      {"a source stored by index", {{S::kMeasurementSourceKey, 1}}, defaults},
      {"a path that is not a text", {{S::kMeasurementFilePathKey, 12}}, defaults},
      {"a noise that is not a number", {{S::kCellPressureNoiseFractionKey, "much"}}, defaults},
      {"numbers out of range are clamped",
       {{S::kManometerNoiseFractionKey, 4}, {S::kCellPressureNoiseMinKpaKey, -2}, {S::kManometerNoiseMinKpaKey, 5000}},
       with([](auto& v) {
         v.manometerNoiseFraction = 1;
         v.cellPressureNoiseMinKpa = 0;
         v.manometerNoiseMinKpa = 1000;
       })},
  };
  for (const auto& c : cases) {
    // A new store for each case keeps one row's entries from leaking into the next.
    auto store = std::make_shared<InMemoryPersistedStateStore>();
    for (const auto& [key, value] : c.stored) store->write(std::string(key), value);
    EXPECT_EQ(SimulatedDebugSettings(store).state(), c.expected) << c.what;
  }
}

TEST(SimulatedDebugSettingsTest, SettersClampStoreUnderTheirKeysThenTellTheListeners) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  SimulatedDebugSettings settings(store);
  std::vector<std::optional<std::string>> storedWhenTold;
  // Reads the store from inside the listener, which proves the order: a value must be stored
  // before listeners hear of it.
  auto listening = settings.stream().listen([&](const SimulatedDebugValues&) {
    storedWhenTold.push_back(store->storedText(std::string(S::kCellPressureNoiseFractionKey)));
  });

  settings.setCellPressureNoiseFraction(1.5);
  EXPECT_EQ(settings.cellPressureNoiseFraction(), 1.0);
  // One entry after one setter also shows that subscribing alone does not call the listener.
  ASSERT_EQ(storedWhenTold.size(), 1u);
  EXPECT_EQ(storedWhenTold[0], std::optional<std::string>("1.0"));

  settings.setManometerNoiseMinKpa(2000);
  settings.setManometerNoiseFraction(-1);
  // NaN compares false with both bounds, so a plain clamp would let it through; here it has to
  // become 0.
  settings.setCellPressureNoiseMinKpa(std::nan(""));
  EXPECT_EQ(settings.manometerNoiseMinKpa(), 1000);
  EXPECT_EQ(settings.manometerNoiseFraction(), 0);
  EXPECT_EQ(settings.cellPressureNoiseMinKpa(), 0);
  EXPECT_EQ(settings.manometerNoise(), (ManometerNoise{0, 1000}));

  settings.setMeasurementSource(SimulatedMeasurementSource::tesmarFile);
  // Stored text is JSON, so strings keep their quotes. The source is stored by name, matching the
  // table above, where an index is rejected.
  EXPECT_EQ(store->storedText(std::string(S::kMeasurementSourceKey)), std::optional<std::string>("\"tesmarFile\""));
  settings.setMeasurementFilePath("/data/a.tesmar");
  EXPECT_EQ(store->storedText(std::string(S::kMeasurementFilePathKey)), std::optional<std::string>("\"/data/a.tesmar\""));
  // Clearing the path removes its entry instead of storing a null.
  settings.setMeasurementFilePath(std::nullopt);
  EXPECT_FALSE(store->storedText(std::string(S::kMeasurementFilePathKey)).has_value());
  settings.setSimulatedDevicesEnabled(true);
  EXPECT_EQ(store->storedText(std::string(S::kSimulatedDevicesEnabledKey)), std::optional<std::string>("true"));
  // Eight setter calls, eight notifications; clearing the path counts as one.
  EXPECT_EQ(storedWhenTold.size(), 8u);
  EXPECT_EQ(toString(SimulatedMeasurementSource::tesmarFile), "SimulatedMeasurementSource.tesmarFile");
}

// The 32 random bytes may include zeros, so the key must be handled by its size and not as a C
// string.
std::string randomKey() {
  std::string key(32, '\0');
  randombytes_buf(key.data(), key.size());
  return key;
}

TEST(SimulatedDebugSettingsTest, TheSevenKeysSurviveARestartEncryptedAndAnotherKeyReadsNothing) {
  testing::TempDir dir;
  const auto folder = dir / "keplor_v3_enc";
  const std::string key = randomKey();
  // The fractions are exact in binary, so the comparison after the restart can ask for equality.
  const SimulatedDebugValues chosen{true, SimulatedMeasurementSource::tesmarFile, "/home/walker/steps.tesmar", 0.25, 4.5,
                                    0.125, 2.25};
  {
    auto store = EncryptedPersistedStateStore::open(folder, key).value();
    SimulatedDebugSettings settings(store);
    settings.setSimulatedDevicesEnabled(chosen.simulatedDevicesEnabled);
    settings.setMeasurementSource(chosen.measurementSource);
    settings.setMeasurementFilePath(chosen.measurementFilePath);
    settings.setManometerNoiseFraction(chosen.manometerNoiseFraction);
    settings.setManometerNoiseMinKpa(chosen.manometerNoiseMinKpa);
    settings.setCellPressureNoiseFraction(chosen.cellPressureNoiseFraction);
    settings.setCellPressureNoiseMinKpa(chosen.cellPressureNoiseMinKpa);
    // Closed before the folder is listed and opened again, as at the end of a run.
    store->close();
  }
  std::string disk;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // File names are searched along with the contents, so a setting's name used as a file name
    // would be found too.
    disk += entry.path().filename().string() + std::string(std::istreambuf_iterator<char>(in), {});
    ++files;
  }
  // One file per key.
  EXPECT_EQ(files, 7);
  // The samples cover a path, parts of key names, the name of a source and a number.
  for (const char* clear : {"steps.tesmar", "simMeasurement", "simulatedDevicesEnabled", "tesmarFile", "0.125"}) {
    EXPECT_EQ(disk.find(clear), std::string::npos) << clear;
  }

  auto restarted = EncryptedPersistedStateStore::open(folder, key).value();
  EXPECT_EQ(SimulatedDebugSettings(restarted).state(), chosen);
  // Opening with another key succeeds; the mismatch shows only in the entries, which are counted
  // as unreadable and read as defaults.
  auto otherKey = EncryptedPersistedStateStore::open(folder, randomKey()).value();
  EXPECT_EQ(SimulatedDebugSettings(otherKey).state(), SimulatedDebugValues());
  EXPECT_EQ(otherKey->unreadableEntryCount(), 7);
}

TEST(SimulatedDebugSettingsTest, TheSettingsAreTheSimulatedManometersNoise) {
  auto settings = std::make_shared<SimulatedDebugSettings>(std::make_shared<InMemoryPersistedStateStore>());
  const std::shared_ptr<const ManometerNoiseSource> source = settings;
  // Set after the interface pointer was taken, so the source must read the current value and not a
  // copy from the start.
  settings->setManometerNoiseMinKpa(0.25);
  EXPECT_EQ(source->manometerNoise().minimumKpa, 0.25);
}

}  // namespace
}  // namespace quantorium
