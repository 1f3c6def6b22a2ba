#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hub/device_connection_bloc.h"
#include "hub/ui/devices_page_rules.h"
#include "refusing_tesmar_device.h"

namespace quantorium {
namespace {

using namespace quantorium::testing;

using testing::RefusingTesmarDevice;

// Builds connection states from a compact description: id → group, plus plug ids of connected ones.
class States {
 public:
  DeviceConnectionState make(const std::map<std::string, TesmarState>& devices,
                             const std::map<std::string, std::string>& plugIds = {},
                             const std::map<std::string, std::string>& names = {},
                             const std::map<std::string, std::string>& addresses = {}) {
    DevicesByState groups;
    for (const auto& [id, group] : devices) {
      const auto address = addresses.find(id);
      std::shared_ptr<TesmarDevice> device =
          address == addresses.end() ? std::make_shared<RefusingTesmarDevice>(id, group)
                                     : std::make_shared<RefusingTesmarDevice>(id, group, address->second);
      if (group == TesmarState::connected) {
        ConnectedDeviceProperties properties;
        if (const auto plug = plugIds.find(id); plug != plugIds.end()) properties.plugId = plug->second;
        if (const auto name = names.find(id); name != names.end()) properties.name = name->second;
        device = std::make_shared<ConnectedTesmarDevice>(device, properties);
      }
      groups[group].push_back(device);
    }
    return DeviceConnectionState().withTesmarDevices(std::move(groups));
  }
};

TEST(DevicesPageRulesTest, ColumnsFollowTheWidthInSteps) {
  const std::pair<double, int> cases[] = {{0, 1}, {599, 1}, {1199, 1}, {1200, 2}, {1799, 2}, {1800, 3}, {5000, 3}};
  for (const auto& [width, columns] : cases) EXPECT_EQ(devicesPageColumns(width), columns) << width;
  EXPECT_DOUBLE_EQ(devicesPageTileWidth(1200), (1200 - 12) / 2.0);
  EXPECT_DOUBLE_EQ(devicesPageTileWidth(800), 800);
}

TEST(DevicesPageRulesTest, UsbSearchNoticeCountsAndWaitsForMeasurementInfo) {
  using Kind = UsbSearchNotice::Kind;
  using namespace std::chrono_literals;
  const auto searching = DeviceConnectionState().withSearchStatus(SearchStatus::of(true, false));
  EXPECT_EQ(usbSearchNotice(searching).kind, Kind::searching);
  EXPECT_EQ(usbSearchNotice(searching).duration, 45s);
  EXPECT_EQ(usbSearchNotice(DeviceConnectionState()).kind, Kind::hide);

  struct Case {
    std::vector<UsbDeviceInfo> devices;
    const char* text;
    std::chrono::milliseconds duration;
  };
  const Case cases[] = {
      {{{"a", 3}}, "Found 1 device", 2s},
      {{{"a", 3}, {"b", 0}, {"c", 9}}, "Found 3 devices", 2s},
      {{{"a", 3}, {"b", std::nullopt}}, "Found 2 devices. Loading measurement info...", 5s},
  };
  for (const auto& c : cases) {
    const auto notice = usbSearchNotice(DeviceConnectionState().withUsbDevices(c.devices));
    EXPECT_EQ(notice.kind, Kind::found);
    EXPECT_EQ(notice.text, c.text);
    EXPECT_EQ(notice.duration, c.duration);
  }
}

TEST(DevicesPageRulesTest, ConnectionFailuresNameTheFirstDeviceOnce) {
  using S = TesmarState;
  States states;
  const auto failed = [](const char* device) { return ConnectionNotice{ConnectionNotice::Kind::couldNotConnect, device}; };
  const auto lost = [](const char* device) { return ConnectionNotice{ConnectionNotice::Kind::stoppedAnswering, device}; };
  struct Step {
    std::map<std::string, TesmarState> devices;
    std::optional<ConnectionNotice> expected;
  };
  const Step steps[] = {
      {{{"A", S::available}, {"B", S::available}}, std::nullopt},
      {{{"A", S::connecting}, {"B", S::connecting}}, std::nullopt},
      {{{"A", S::connected}, {"B", S::connecting}}, std::nullopt},
      // Both drop out of connecting at once: only the first is named.
      {{{"A", S::connected}}, failed("B")},
      {{{"A", S::connected}, {"B", S::available}, {"C", S::connecting}, {"D", S::connecting}}, std::nullopt},
      {{{"A", S::connected}, {"B", S::available}}, failed("C")},
      // A connected device that goes stale stopped answering, and goes by its card's name; it is
      // told once, not again with each of its reconnection attempts that fails.
      {{{"A", S::stale}, {"B", S::available}}, lost("Mat A")},
      {{{"A", S::stale}, {"B", S::available}}, std::nullopt},
      {{{"A", S::connecting}, {"B", S::available}}, std::nullopt},
      {{{"A", S::stale}, {"B", S::available}}, std::nullopt},
      // Back, then lost again: told again.
      {{{"A", S::connected}, {"B", S::available}}, std::nullopt},
      {{{"A", S::stale}, {"B", S::available}}, lost("Mat A")},
      // A device added by address connects under the id it reports: no failure. One that does
      // not connect is named by its address.
      {{{"static-ip:10.0.0.5:4000", S::connecting}, {"static-ip:10.0.0.6:4000", S::connecting}}, std::nullopt},
      {{{"EMU-5", S::connected}, {"static-ip:10.0.0.6:4000", S::connecting}}, std::nullopt},
      {{{"EMU-5", S::connected}}, failed("static-ip:10.0.0.6:4000")},
  };
  ConnectionFailureWatch watch;
  int index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(index++);
    EXPECT_EQ(watch.onState(states.make(step.devices, {}, {{"A", "Mat A"}})), step.expected);
  }
}

// A device that comes back set up anew connects under the id it reports now: leaving the
// connecting list under its old id is no failure when the new id arrives at its address.
TEST(DevicesPageRulesTest, ADeviceThatConnectsUnderANewIdAtItsAddressIsNoFailure) {
  using S = TesmarState;
  States states;
  const auto failed = [](const char* device) { return ConnectionNotice{ConnectionNotice::Kind::couldNotConnect, device}; };
  const auto lost = [](const char* device) { return ConnectionNotice{ConnectionNotice::Kind::stoppedAnswering, device}; };
  const std::map<std::string, std::string> names{{"EMU-0001", "Emulator"}, {"X", "Mat X"}};
  const std::map<std::string, std::string> addresses{
      {"EMU-0001", "127.0.0.63"}, {"EMU-0002", "127.0.0.63"}, {"X", "127.0.0.70"}, {"Y", "127.0.0.71"}};
  struct Step {
    std::map<std::string, TesmarState> devices;
    std::optional<ConnectionNotice> expected;
  };
  const Step steps[] = {
      {{{"EMU-0001", S::connected}}, std::nullopt},
      {{{"EMU-0001", S::stale}}, lost("Emulator")},
      {{{"EMU-0001", S::connecting}}, std::nullopt},
      {{{"EMU-0002", S::connected}}, std::nullopt},
      // A device elsewhere that arrives does not stand for one that did not connect.
      {{{"EMU-0002", S::connected}, {"X", S::connecting}}, std::nullopt},
      {{{"EMU-0002", S::connected}, {"Y", S::connected}}, failed("X")},
  };
  ConnectionFailureWatch watch;
  int index = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(index++);
    EXPECT_EQ(watch.onState(states.make(step.devices, {}, names, addresses)), step.expected);
  }
}

TEST(DevicesPageRulesTest, PlugAlertOnlyWhenAConnectingDeviceArrivesWithTheInvalidPlug) {
  using S = TesmarState;
  States states;
  const std::string bad(kInvalidPlugId);
  const auto alert = [](const std::string& ids) {
    return "The device(s) " + ids + " does not have a valid Plug ID. Please make sure, the plug is properly connected.";
  };
  PlugIdWatch watch;
  // Already connected when first seen: no alert, whatever the plug.
  EXPECT_EQ(watch.onState(states.make({{"A", S::connected}}, {{"A", bad}})), std::nullopt);
  EXPECT_EQ(watch.onState(states.make({{"A", S::connected}, {"B", S::connecting}}, {{"A", bad}})), std::nullopt);
  // B connects with the invalid plug: both bad devices are named.
  EXPECT_EQ(watch.onState(states.make({{"A", S::connected}, {"B", S::connected}}, {{"A", bad}, {"B", bad}})),
            alert("A, B"));
  EXPECT_EQ(watch.onState(states.make({{"A", S::connected}, {"B", S::connected}}, {{"A", bad}, {"B", bad}})),
            std::nullopt);
  // A device with a valid plug that connects brings no alert.
  EXPECT_EQ(watch.onState(states.make({{"A", S::connected}, {"C", S::connecting}}, {{"A", bad}})), std::nullopt);
  EXPECT_EQ(watch.onState(states.make({{"A", S::connected}, {"C", S::connected}}, {{"A", bad}, {"C", "QUJD"}})),
            std::nullopt);
}

}  // namespace
}  // namespace quantorium
