/*
 * Checks how PersistedMeasurementCubit keeps a running measurement as JSON in a key-value store.
 * The tests save through the cubit and then look at the stored text, or build a second cubit on
 * the same store to see what is read back. A counting store shows when a save writes nothing, and
 * a table of stored texts separates those that are accepted from those that leave the default
 * state.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "measuring/persisted_measurement_cubit.h"
#include "measuring_test_support.h"

namespace quantorium {
namespace {

using Json = nlohmann::ordered_json;

// Counts the writes of one key.
class CountingStore : public PersistedStateStore {
 public:
  std::optional<nlohmann::ordered_json> read(const std::string& key) const override { return inner.read(key); }
  void write(const std::string& key, const nlohmann::ordered_json& value) override {
    // Goes up for a write to any key, so a test compares the count before and after a single call.
    ++writes;
    inner.write(key, value);
  }
  void remove(const std::string& key) override { inner.remove(key); }
  // Public because the tests read the exact stored text from here.
  InMemoryPersistedStateStore inner;
  int writes = 0;
};

// A real Wi-Fi device, which has a JSON form, unlike the scripted device used further down. The
// zeroing state is set so that the round trip has a property to bring back.
std::shared_ptr<ConnectedTesmarDevice> wifiDevice(const std::string& id) {
  ConnectedDeviceProperties properties;
  properties.name = "Mat " + id;
  properties.zeroingState = ZeroingState::zeroed;
  return std::make_shared<ConnectedTesmarDevice>(
      TesmarWifiDevice::available("127.0.0.1", "host-" + id, id, "10.0.0.7", "Mat " + id, 4000), properties);
}

const TimeSync kSync{{1, 2}, {3, 4}, {5, 6}, {4, 4}, {0, 0}};

TEST(PersistedMeasurementCubitTest, TheRunningMeasurementIsStoredInKeyOrderAndClearedAtTheEnd) {
  auto store = std::make_shared<CountingStore>();
  PersistedMeasurementCubit cubit(store);
  const auto a = wifiDevice("A");
  // Ends in 123'000 µs, so the comparisons below also cover the part of the time under a second.
  const auto started = DateTime::local(1'765'000'000'123'000);
  // Saved before the context on purpose of the check below: saving the context must leave the
  // start syncs in place.
  cubit.saveTimeSyncStarts({{"A", kSync}});
  cubit.saveMeasurementContext({{a, TesmarConfiguration::empty()}}, "m-1", started);
  EXPECT_TRUE(cubit.state().hasPendingMeasurement());

  // Json is the ordered variant, which keeps keys as they stand in the text. The plain
  // nlohmann::json would sort them and the order check would mean nothing.
  const auto stored = Json::parse(*store->inner.storedText(PersistedMeasurementCubit::kStorageKey));
  std::vector<std::string> keys;
  for (const auto& [key, value] : stored.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"measurementId", "deviceIdToConnectedDeviceJson", "timeSyncsStart",
                                            "timeSyncsEnd", "startingTimestamp"}));
  EXPECT_EQ(stored["measurementId"], "m-1");
  // Comparing the dumped text makes the order of the nested keys count as well.
  EXPECT_EQ(stored["deviceIdToConnectedDeviceJson"]["A"].dump(), a->toJson().dump());
  EXPECT_EQ(stored["timeSyncsStart"]["A"].dump(), kSync.toJson().dump());
  EXPECT_EQ(stored["timeSyncsEnd"], Json::object());
  EXPECT_EQ(stored["startingTimestamp"], started.toIso8601String());

  // A fresh holder reads it back, devices as stale Wi-Fi devices with their properties.
  PersistedMeasurementCubit restored(store);
  // The second cubit has had no save call, so its state can only come from the store.
  EXPECT_EQ(restored.state(), cubit.state());
  auto devices = restored.state().decodeDevices();
  ASSERT_TRUE(devices.isSuccess()) << devices.toString();
  ASSERT_EQ(devices.value().size(), 1u);
  EXPECT_EQ(devices.value()[0].second->id(), "A");
  EXPECT_EQ(devices.value()[0].second->state(), TesmarState::stale);
  EXPECT_EQ(devices.value()[0].second->ip(), "10.0.0.7");
  EXPECT_EQ(devices.value()[0].second->properties().zeroingState, ZeroingState::zeroed);
  EXPECT_EQ(restored.state().decodeTimeSyncStarts().value(), (TimeSyncsById{{"A", kSync}}));

  // The same context again is no change and is not written.
  const int writes = store->writes;
  cubit.saveMeasurementContext({{a, TesmarConfiguration::empty()}}, "m-1", started);
  EXPECT_EQ(store->writes, writes);

  cubit.saveTimeSyncEnds({{"A", kSync}});
  EXPECT_EQ(cubit.state().timeSyncsEnd().size(), 1u);
  cubit.clearMeasurement();
  EXPECT_EQ(cubit.state(), PersistedMeasurementState());
  EXPECT_FALSE(cubit.state().hasPendingMeasurement());
  // Clearing does not remove the entry: all five keys stay, holding null or an empty object.
  EXPECT_EQ(*store->inner.storedText(PersistedMeasurementCubit::kStorageKey),
            R"({"measurementId":null,"deviceIdToConnectedDeviceJson":{},"timeSyncsStart":{},"timeSyncsEnd":{},"startingTimestamp":null})");
}

TEST(PersistedMeasurementCubitTest, DevicesWithoutAJsonFormAreLeftOutWithAWarning) {
  testing::LogCapture log(zelvoLog());
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  PersistedMeasurementCubit cubit(store);
  // Without any device the whole call is ignored, so even the id is not taken over.
  cubit.saveMeasurementContext({}, "ignored", std::nullopt);
  EXPECT_FALSE(cubit.state().measurementId().has_value());

  auto simulated = testing::scriptedDevice("SIM").second;
  cubit.saveMeasurementContext({{simulated, TesmarConfiguration::empty()}}, "m-2", std::nullopt);
  // The device is skipped but the measurement is not: the id is kept although no device could be
  // stored.
  EXPECT_EQ(cubit.state().measurementId(), "m-2");
  EXPECT_TRUE(cubit.state().deviceIdToConnectedDeviceJson().empty());
  // An id alone does not make a pending measurement; here the device map is empty and there is no
  // start time.
  EXPECT_FALSE(cubit.state().hasPendingMeasurement());
  EXPECT_TRUE(log.contains("Skipping persisted measurement serialization for device SIM: "));

  // One device that cannot be stored does not hold back the others: of SIM and B, only B ends up
  // in the map.
  cubit.saveMeasurementContext({{simulated, TesmarConfiguration::empty()}, {wifiDevice("B"), TesmarConfiguration::empty()}},
                               "m-3", DateTime::utc(5'000'000));
  EXPECT_EQ(cubit.state().deviceIdToConnectedDeviceJson().size(), 1u);
  EXPECT_TRUE(cubit.state().hasPendingMeasurement());
}

TEST(PersistedMeasurementCubitTest, StoredFormsAreReadLenientlyWhereTheyMayBeOldAndRefusedWhereTheyAreWrong) {
  // When taken is false, the cubit must show the default state, and the id and hasTimestamp
  // columns are not looked at.
  struct Case {
    const char* name;
    const char* stored;
    bool taken;
    std::optional<std::string> id;
    bool hasTimestamp;
  };
  // Missing or null fields count as empty, and a time that cannot be parsed counts as none while
  // the id beside it is kept. A value of the wrong JSON type refuses the whole text, not just its
  // field.
  const Case cases[] = {
      {"no end syncs", R"({"measurementId":"m","deviceIdToConnectedDeviceJson":{},"timeSyncsStart":{}})", true, "m", false},
      {"null maps and time", R"({"measurementId":null,"deviceIdToConnectedDeviceJson":null,"timeSyncsStart":null,"timeSyncsEnd":null,"startingTimestamp":null})",
       true, std::nullopt, false},
      {"an unreadable time", R"({"measurementId":"m","startingTimestamp":"yesterday"})", true, "m", false},
      {"a time", R"({"measurementId":"m","startingTimestamp":"2025-01-31T14:05:09.123Z"})", true, "m", true},
      {"a number for the id", R"({"measurementId":7})", false, std::nullopt, false},
      {"a list for a map", R"({"timeSyncsStart":[1]})", false, std::nullopt, false},
      {"a text in a map", R"({"deviceIdToConnectedDeviceJson":{"A":"x"}})", false, std::nullopt, false},
      {"not an object", R"([1,2])", false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<InMemoryPersistedStateStore>();
    // The text must be in the store before the cubit is built, as nothing later in the loop asks
    // it to read again.
    store->write(PersistedMeasurementCubit::kStorageKey, Json::parse(c.stored));
    PersistedMeasurementCubit cubit(store);
    if (!c.taken) {
      // A refused text must not throw out of the constructor either; the cubit starts as if
      // nothing had been stored.
      EXPECT_EQ(cubit.state(), PersistedMeasurementState());
      continue;
    }
    EXPECT_EQ(cubit.state().measurementId(), c.id);
    // Holds for every accepted case, since none of them carries end syncs: the key is either
    // absent or null.
    EXPECT_TRUE(cubit.state().timeSyncsEnd().empty());
    EXPECT_EQ(cubit.state().startingTimestamp().has_value(), c.hasTimestamp);
  }
}

}  // namespace
}  // namespace quantorium
