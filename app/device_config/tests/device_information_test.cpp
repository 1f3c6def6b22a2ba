/*
 * Drives DeviceInformationCubit through its public calls and checks both its state and the JSON it
 * leaves in an in-memory store. The cubit keeps two views: active entries, looked up by device,
 * and stale entries, looked up by device id. A set fills both, forgetActive drops the active one,
 * and removeStaleDeviceInfoById drops the stale one. The store is shared by pointer, so a second
 * cubit built on it plays the part of a restarted program. Every cubit here is closed before its
 * test ends.
 */
#include "device_config/device_information.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "device_config_test_support.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using testing::ScriptedMat;

// The ids match those given to configurationFor in the tests, so a lookup by device and a lookup
// by id lead to the same mat.
struct Devices {
  ScriptedMat a{"TSM-A"};
  ScriptedMat b{"TSM-B"};
};

TEST(DeviceInformationTest, OnlyTheStaleViewSurvivesARestartAndItCarriesNoConfiguration) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  Devices d;
  {
    DeviceInformationCubit cubit(store);
    cubit.set(testing::configurationFor("TSM-A"), "/cfg/left.tesmarconfig", *d.a.device);
    cubit.set(testing::configurationFor("TSM-B"), "/cfg/right.tesmarconfig", *d.b.device);
    // B disconnects: its active entry goes, the stale one keeps the configuration.
    cubit.forgetActive("TSM-B");
    // The lookup by device reads the active view, so it is empty now, while the configuration list
    // below still counts two.
    EXPECT_FALSE(cubit.state()[*d.b.device]);
    ASSERT_EQ(cubit.state().deviceIdToConfiguration().size(), 2u);
    EXPECT_EQ(cubit.state().deviceIdToConfiguration()[1].second, testing::configurationFor("TSM-B"));
    cubit.close();
  }
  // The stored text has the file path and two flags but no configuration. That is why the
  // restarted cubit can list both files and yet has no configuration to offer.
  const auto stored = nlohmann::json::parse(*store->storedText("device_information_cubit"));
  EXPECT_EQ(stored, nlohmann::json::parse(R"({
      "TSM-A": {"configurationFilePath": "/cfg/left.tesmarconfig", "isRunningMeasurement": false, "isConfigured": true},
      "TSM-B": {"configurationFilePath": "/cfg/right.tesmarconfig", "isRunningMeasurement": false, "isConfigured": true}})"));

  DeviceInformationCubit restarted(store);
  EXPECT_FALSE(restarted.state()[*d.a.device]);
  EXPECT_TRUE(restarted.state().deviceIdToConfiguration().empty());
  const auto files = restarted.state().deviceIdToConfigFilePath();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0], (std::pair<std::string, std::filesystem::path>("TSM-A", "/cfg/left.tesmarconfig")));
  // The stored "isConfigured": true is not taken back.
  EXPECT_FALSE(restarted.state().stale("TSM-A")->isConfigured());
  restarted.close();
}

TEST(DeviceInformationTest, SetKeepsPositionsAndUpdateOnlyChangesAnExistingActiveEntry) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  Devices d;
  DeviceInformationCubit cubit(store);
  cubit.set(testing::configurationFor("TSM-A"), "/cfg/a1.tesmarconfig", *d.a.device);
  cubit.set(testing::configurationFor("TSM-B"), "/cfg/b.tesmarconfig", *d.b.device);
  // A second set for a known id replaces its entry in place: TSM-A stays at index 0, the size
  // stays 2, and the path goes from a1 to a2.
  cubit.set(testing::configurationFor("TSM-A", 9), "/cfg/a2.tesmarconfig", *d.a.device);
  ASSERT_EQ(cubit.state().deviceIdToActiveInformation().size(), 2u);
  EXPECT_EQ(cubit.state().deviceIdToActiveInformation()[0].first, "TSM-A");
  EXPECT_EQ(cubit.state().deviceIdToStaleInformation()[0].second.baseFileName(), "a2.tesmarconfig");

  int emitted = 0;
  Subscription counting = cubit.stream().listen([&](const auto&) { ++emitted; });
  // After set the flag is already true, so this change yields an equal entry. Update then returns
  // false and emits nothing.
  EXPECT_FALSE(cubit.update(*d.a.device, [](const DeviceInformation& e) { return e.withIsConfigured(true); }));
  EXPECT_EQ(emitted, 0);
  EXPECT_TRUE(cubit.update(*d.a.device, [](const DeviceInformation& e) { return e.withIsConfigured(false); }));
  EXPECT_FALSE(cubit.state().stale("TSM-A")->isConfigured());
  EXPECT_EQ(emitted, 1);

  testing::LogCapture log(zelvoLog());
  cubit.forgetActive("TSM-B");
  // With the active entry gone, update returns false and logs. It leaves the stale entry alone, so
  // its flag is still true below.
  EXPECT_FALSE(cubit.update(*d.b.device, [](const DeviceInformation& e) { return e.withIsConfigured(false); }));
  EXPECT_TRUE(log.contains("DeviceInformationMappingCubit: Tried to update non-existing device TSM-B"));
  EXPECT_TRUE(cubit.state().stale("TSM-B")->isConfigured());

  // Forgetting a stale device leaves a connected device's active entry.
  cubit.removeStaleDeviceInfoById("TSM-A");
  EXPECT_FALSE(cubit.state().stale("TSM-A"));
  EXPECT_TRUE(cubit.state()[*d.a.device]);
  EXPECT_FALSE(nlohmann::json::parse(*store->storedText("device_information_cubit")).contains("TSM-A"));
  cubit.remove(*d.a.device);
  EXPECT_FALSE(cubit.state()[*d.a.device]);
  counting.cancel();
  cubit.close();
}

TEST(DeviceInformationTest, AStoredStateOfTheWrongShapeLeavesTheHolderEmpty) {
  // Each text is valid JSON, so it is the shape that is refused. In the last case X lacks its
  // path, and the good entry Y is dropped with it: a stored state is taken whole or not at all.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"path not a text", R"({"X": {"configurationFilePath": 3, "isRunningMeasurement": false}})"},
      {"flag not a bool", R"({"X": {"configurationFilePath": "/a", "isRunningMeasurement": "no"}})"},
      {"entry not an object", R"({"X": "/a"})"},
      {"not an object", R"(["X"])"},
      {"one bad entry among good ones",
       R"({"Y": {"configurationFilePath": "/b", "isRunningMeasurement": false}, "X": {"isRunningMeasurement": false}})"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    auto store = std::make_shared<InMemoryPersistedStateStore>();
    store->write("device_information_cubit", nlohmann::ordered_json::parse(text));
    DeviceInformationCubit cubit(store);
    EXPECT_TRUE(cubit.state().deviceIdToStaleInformation().empty());
    // The refused text is also replaced in the store by an empty object.
    EXPECT_EQ(*store->storedText("device_information_cubit"), "{}");
    cubit.close();
  }
}

}  // namespace
}  // namespace quantorium
