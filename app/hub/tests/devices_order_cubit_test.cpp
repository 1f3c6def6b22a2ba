/*
 * Covers how devices, cameras and page sections are put in order: by stored keys, by a drag onto
 * another item, and by the side of the body a device belongs to. The plain functions are checked
 * with tables. Persistence is checked with two cubits on one in-memory store, where the second
 * must restore what the first wrote.
 */
#include "hub/devices_order_cubit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fake_tesmar_device.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using testing::LogCapture;
using Strings = std::vector<std::string>;

// For present A, B, C and stored B, X, A the result is B, A, C: X is dropped because it is not
// present, and C, unknown to the stored order, goes to the end.
TEST(DevicesOrderTest, StoredKeysComeFirstAndNewKeysFollowInTheirOrder) {
  struct Case {
    Strings present, stored, expected;
  };
  const std::vector<Case> cases = {
      {{"A", "B", "C"}, {"B", "X", "A"}, {"B", "A", "C"}},
      {{"A", "B", "C"}, {}, {"A", "B", "C"}},
      {{"C"}, {"A", "B"}, {"C"}},
      {{}, {"A"}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(sortedKeys(c.present, c.stored), c.expected);

  // Items keyed alike: the later one stands for both.
  const std::vector<std::pair<std::string, int>> items = {{"A", 1}, {"B", 2}, {"A", 3}};
  const auto sorted = sortedByStoredOrder(items, [](const auto& item) { return item.first; }, Strings{"B"});
  EXPECT_EQ(sorted, (std::vector<std::pair<std::string, int>>{{"B", 2}, {"A", 3}}));

  // Only the device id counts as the key, not the state or the kind of view, so a device keeps its
  // place when its state changes.
  EXPECT_EQ(DevicesOrderCubit::extractDeviceKeyFromWidget(DeviceViewKey{"TSM-7", TesmarState::connected, "tile"}), "TSM-7");
  EXPECT_EQ(DevicesOrderCubit::extractDeviceKeyFromWidget(std::string("camera-2")), "camera-2");
  EXPECT_EQ(DevicesOrderCubit::extractDeviceKeyFromWidget(std::monostate{}), "");
}

// The moved key is taken out and put at the index the target had: A onto C in A, B, C goes to
// index 2 and gives B, C, A. Missing keys are appended before the move, so A onto Y first makes A,
// B, Y and then B, Y, A. Repeated keys shrink to their first occurrence: A, B, A, C becomes A, B,
// C, and C onto B gives A, C, B.
TEST(DevicesOrderTest, AMoveTakesTheTargetsPlaceAndAddsMissingKeysOnce) {
  struct Case {
    Strings list;
    std::string from, to;
    Strings expected;
  };
  const std::vector<Case> cases = {
      {{"A", "B", "C"}, "A", "C", {"B", "C", "A"}},
      {{"A", "B", "C"}, "C", "A", {"C", "A", "B"}},
      {{"A", "B"}, "X", "X", {"A", "B", "X"}},
      {{"A", "B"}, "A", "Y", {"B", "Y", "A"}},
      {{"A", "B", "A", "C"}, "C", "B", {"A", "C", "B"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DevicesOrderCubit::reorderedList(c.list, c.from, c.to), c.expected) << c.from << " onto " << c.to;
}

TEST(DevicesOrderTest, TheOrderIsStoredUnderItsKeyAndAnUnreadableOneLeavesTheDefault) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  {
    // The inner block ends this cubit before the store is read, so the check sees only what was
    // written.
    DevicesOrderCubit order({}, store);
    int states = 0;
    Subscription counting = order.stream().listen([&](const DevicesOrderState&) { ++states; });
    order.reorderSection(DeviceSection::hulva, DeviceSection::hulva);
    EXPECT_EQ(states, 0) << "a section dropped on itself changes nothing";
    order.reorderSection(DeviceSection::camera, DeviceSection::hulva);
    // Dropped on itself, yet it changes the state: cam-2 was not in the order before and is added.
    order.reorderCamera("cam-2", "cam-2");
    // Starting from an empty order, both keys are appended as TSM-2, TSM-1; the move then gives
    // TSM-1, TSM-2.
    order.reorderHulva("TSM-2", "TSM-1");
    order.reorderMeasure("TSM-1", "TSM-2");
    // One state for each of the four effective moves; the section dropped on itself adds none.
    EXPECT_EQ(states, 4);
    EXPECT_EQ(order.state().cameraDevicesPageOrder, Strings{"cam-2"});
  }
  EXPECT_EQ(nlohmann::json::parse(*store->storedText("devices_order_cubit")),
            nlohmann::json::parse(R"({"manageDevicePageSectionOrder": ["camera", "hulva", "trevanis"],
                                     "manageDevicePageHulvaOrder": ["TSM-1", "TSM-2"],
                                     "cameraDevicesPageOrder": ["cam-2"],
                                     "measurementPageDeviceOrder": ["TSM-2", "TSM-1"]})"));
  DevicesOrderCubit restored({}, store);
  EXPECT_EQ(restored.getSortedManageDevicePageSectionKeys(),
            (std::vector<DeviceSection>{DeviceSection::camera, DeviceSection::hulva, DeviceSection::trevanis}));
  EXPECT_EQ(restored.getSortedCameraDevicesPageCameras({"cam-1", "cam-2"}), (Strings{"cam-2", "cam-1"}));
  const Strings views = {"TSM-1", "TSM-3", "TSM-2"};
  // TSM-3 has no stored place and goes last, although it stood in the middle of the input.
  EXPECT_EQ(restored.getSortedMeasurementPageDevices(views, [](const std::string& v) { return ViewKey(v); }),
            (Strings{"TSM-2", "TSM-1", "TSM-3"}));

  // An unknown section name, absent fields, a number in place of a key, and an array in place of
  // the object. One bad field discards the whole stored order, including the parts that could be
  // read.
  for (const char* stored : {R"({"manageDevicePageSectionOrder": ["hulva", "usb"], "manageDevicePageHulvaOrder": [],
                                 "cameraDevicesPageOrder": [], "measurementPageDeviceOrder": []})",
                             R"({"manageDevicePageSectionOrder": ["hulva"], "manageDevicePageHulvaOrder": []})",
                             R"({"manageDevicePageSectionOrder": [], "manageDevicePageHulvaOrder": [3],
                                 "cameraDevicesPageOrder": [], "measurementPageDeviceOrder": []})",
                             R"([])"}) {
    store->write("devices_order_cubit", nlohmann::ordered_json::parse(stored));
    // A new capture for each row, so the count of one belongs to this row alone.
    LogCapture log(zelvoLog());
    DevicesOrderCubit unreadable({}, store);
    EXPECT_EQ(unreadable.state(), DevicesOrderState{}) << stored;
    EXPECT_EQ(log.count("The stored state \"devices_order_cubit\" could not be read"), 1) << stored;
  }
}

// A word counts only when it stands alone, with an underscore or hyphen also ending it:
// "sensor_left" is left, while "leftover" and "bright" have no side. A single leading letter
// counts when no letter follows: "r3" is right, "lab" is none. Case and outer spaces do not
// matter.
TEST(DevicesOrderTest, SidesAreReadFromLabelsAsWholeWordsOrALeadingLetter) {
  struct Case {
    const char* label;
    Chirality side;
  };
  for (const auto& c : {Case{"Left insole", Chirality::left}, Case{"l", Chirality::left}, Case{"L-12", Chirality::left},
                        Case{"sensor_left", Chirality::left}, Case{"  RIGHT ", Chirality::right}, Case{"r3", Chirality::right},
                        Case{"leftover", Chirality::none}, Case{"lab", Chirality::none}, Case{"bright", Chirality::none},
                        Case{"", Chirality::none}, Case{"mat-right", Chirality::right}}) {
    EXPECT_EQ(chiralityFromLabel(c.label), c.side) << c.label;
  }
  // A long outside label is read without trouble.
  EXPECT_EQ(chiralityFromLabel(std::string(200'000, ' ') + "left"), Chirality::left);
}

TEST(DevicesOrderTest, DevicesSortByConfiguredSideFirstThenByName) {
  struct Item {
    std::shared_ptr<testing::FakeTesmarDevice> device;
    std::optional<std::string> side;
    std::optional<std::string> name;
    std::optional<std::string> host;
  };
  const auto item = [](const char* id, std::optional<std::string> side, std::optional<std::string> name) {
    return Item{std::make_shared<testing::FakeTesmarDevice>(id, "10.0.0.1", 1), side, name, std::nullopt};
  };
  // An item without a side has no configuration at all, which is the case where the sort must look
  // elsewhere.
  const auto configuration = [](const Item& i) -> std::optional<TesmarConfiguration> {
    if (!i.side) return std::nullopt;
    return TesmarConfiguration().withSensorGeometry(TesmarSensorGeometry().withSensorChirality(*i.side));
  };
  const auto deviceOf = [](const Item& i) -> const TesmarDevice& { return *i.device; };
  const auto nameOf = [](const Item& i) { return i.name; };
  const auto ids = [](const std::vector<Item>& items) {
    Strings out;
    for (const auto& i : items) out.push_back(i.device->id());
    return out;
  };

  const std::vector<Item> items = {item("R", "right", std::nullopt), item("L", "left", std::nullopt),
                                   item("N", std::nullopt, "L 1")};
  // R comes first in the input, so the result cannot be the input order. N, which has only a name,
  // lands between the configured sides.
  EXPECT_EQ(ids(sortTesmarDevices<Item>(items, configuration, deviceOf, nameOf)), (Strings{"L", "N", "R"}));

  // Without a configured side the host name decides.
  class HostDevice final : public testing::FakeTesmarDevice {
   public:
    HostDevice(const char* id, std::string host) : FakeTesmarDevice(id, "10.0.0.1", 1), _host(std::move(host)) {}
    std::optional<std::string> hostname() const override { return _host; }

   private:
    std::string _host;
  };
  const std::vector<Item> hosts = {{std::make_shared<HostDevice>("R", "mat-right"), std::nullopt, std::nullopt, {}},
                                   {std::make_shared<HostDevice>("L", "mat-left"), std::nullopt, std::nullopt, {}},
                                   {std::make_shared<HostDevice>("X", "mat"), std::nullopt, std::nullopt, {}}};
  // No name function is passed here. X, whose host name tells no side, goes between left and
  // right; sorting by id would have put it last.
  EXPECT_EQ(ids(sortTesmarDevices<Item>(hosts, configuration, deviceOf)), (Strings{"L", "X", "R"}));
}

}  // namespace
}  // namespace quantorium
