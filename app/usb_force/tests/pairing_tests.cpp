#include <gtest/gtest.h>

#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "standin_support.h"
#include "usb_force/libft4222/usb_device_factory.h"

namespace quantorium {
namespace {

using testing::LogCapture;
using testing::Standin;
using nlohmann::json;

// The LocIds of each device's A and B interface, in the result's order.
std::vector<std::pair<std::uint32_t, std::uint32_t>> pairsOf(const LibFtDevices& devices) {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const auto& device : devices) {
    // The casts are to references, so a side of another type throws std::bad_cast instead of
    // yielding a null pointer.
    out.emplace_back(dynamic_cast<UsbADevice&>(device->deviceA()).entry().locId(),
                     dynamic_cast<UsbBDevice&>(device->deviceB()).entry().locId());
  }
  return out;
}

// Describes a single interface for a scenario's "interfaces" list, whereas an entry under
// "devices" stands for an A and a B interface with one serial. A case can thus leave a side out or
// give the two sides different serials.
json lone(const std::string& description, const std::string& serial, std::uint32_t locId) {
  return {{"description", description}, {"serial", serial}, {"locId", locId}};
}

// The pairs are compared whole and in order, while the logLines need only occur among the captured
// lines.
struct PairingCase {
  std::string name;
  json scenario;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
  std::vector<std::string> logLines;
};

TEST(UsbDeviceFactoryTest, PairsBySerialThenByLocId) {
  // In the ordering case the digit picks the device and the letter its interface: 1A comes before
  // 0A, so S2 with LocIds 3 and 4 precedes S1. In the leftover case A 10 pairs with B 20 although
  // A 30 was listed first.
  const std::vector<PairingCase> cases = {
      {"one device by serial",
       {{"devices", {{{"serial", "S1"}, {"locIdA", 17}, {"locIdB", 18}}}}},
       {{17, 18}},
       {"Paired FT4222 devices: 1 (serial matches: 1, fallback pairs: 0)"}},
      {"serials in the order their A interfaces were first seen",
       {{"devices", {{{"serial", "S1"}, {"locIdA", 1}, {"locIdB", 2}}, {{"serial", "S2"}, {"locIdA", 3}, {"locIdB", 4}}}},
        {"order", {"1A", "0B", "0A", "1B"}}},
       {{3, 4}, {1, 2}},
       {"Found 2 unique serial numbers: S2, S1"}},
      {"the filter is case-sensitive and trims blanks",
       {{"devices", json::array()},
        {"interfaces", {lone("FT4222 a", "X", 1), lone("  FT4222 A  ", "S", 2), lone("FT4222 B", "S", 3),
                        lone("USB Serial B", "T", 4), lone("   ", "", 5)}}},
       {{2, 3}},
       {"Filtering out device: \"USB Serial B\" (not FT4222 A/B)", "Filtering out device with empty description (index: 4)",
        "Found 2 FT4222 interface(s) after filtering (filtered out 3 device(s))"}},
      {"two A and one B of a serial: the lowest LocIds pair, the other A is left over",
       {{"devices", json::array()},
        {"interfaces", {lone("FT4222 A", "S", 30), lone("FT4222 A", "S", 10), lone("FT4222 B", "S", 20)}}},
       {{10, 20}},
       {"Serial \"S\": 1 A interface(s) remain unmatched",
        "Mismatch: 1 unmatched A interfaces, 0 unmatched B interfaces. Some devices may not be paired correctly."}},
      {"interfaces without serial pair by LocId",
       {{"devices", json::array()}, {"interfaces", {lone("FT4222 B", "", 9), lone("FT4222 A", "", 5)}}},
       {{5, 9}},
       {"Fallback pairing: A (LocId: 5, serial: \"\") with B (LocId: 9, serial: \"\")"}},
      {"a serial seen on one side only joins the fallback",
       {{"devices", json::array()}, {"interfaces", {lone("FT4222 A", "P", 7), lone("FT4222 B", "Q", 8)}}},
       {{7, 8}},
       {"Serial \"P\" found in 1 A interface(s) but no B interfaces",
        "Serial \"Q\" found in 1 B interface(s) but no A interfaces"}},
      {"a device and a lone A of another serial",
       {{"devices", {{{"serial", "S1"}, {"locIdA", 1}, {"locIdB", 2}}}}, {"interfaces", {lone("FT4222 A", "S9", 3)}}},
       {{1, 2}},
       {"Odd number of FTDI interfaces detected (3)"}},
      {"no FT4222 interface",
       {{"devices", json::array()}, {"interfaces", {lone("Dual RS232 A", "D", 1)}}},
       {},
       {"getConnectedDevices returning 0 paired device(s)"}},
  };
  Standin standin;
  for (const auto& c : cases) {
    standin.load(c.scenario);
    // A new capture for each case keeps messages of earlier cases from satisfying this one's
    // expectations.
    LogCapture log(libftLog());
    auto devices = UsbDeviceFactory(standin.lib()).getConnectedDevices();
    ASSERT_TRUE(devices.isSuccess()) << c.name;
    EXPECT_EQ(pairsOf(devices.value()), c.pairs) << c.name;
    for (const auto& line : c.logLines) EXPECT_TRUE(log.contains(line)) << c.name << ": " << line;
  }
}

TEST(UsbDeviceFactoryTest, AnInterfaceWithANonUtf8SerialIsSkippedAndTheOthersStillPair) {
  Standin standin;
  // Both interfaces of the first device carry the bad serial, hence two skip messages and only the
  // pair 3 and 4 left. The serial is given as hex because the byte 0xFF cannot occur in UTF-8
  // text.
  standin.load({{"devices",
                 {{{"serialHex", "fffe41"}, {"locIdA", 1}, {"locIdB", 2}}, {{"serial", "GOOD"}, {"locIdA", 3}, {"locIdB", 4}}}}});
  LogCapture log(libftLog());
  auto devices = UsbDeviceFactory(standin.lib()).getConnectedDevices();
  ASSERT_TRUE(devices.isSuccess());
  EXPECT_EQ(pairsOf(devices.value()), (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{3, 4}}));
  EXPECT_EQ(log.count("Skipping FTDI interface"), 2);
}

TEST(UsbDeviceFactoryTest, EnumerationFailuresAreReturnedUnchanged) {
  Standin standin;
  // The fault makes FT_GetDeviceInfoList itself report status 4, so the failure has to come
  // through the factory with the type that enumeration gave it.
  standin.load({{"devices", json::array()}, {"statusFaults", {{"FT_GetDeviceInfoList", 4}}}});
  EXPECT_EQ(UsbDeviceFactory(standin.lib()).getConnectedDevices().failure()->failure, FailureType::cantGetDeviceInfoList);
}

TEST(UsbDeviceFactoryTest, PairedDevicesAreClosedWithTheDefaultLayout) {
  Standin standin;
  standin.load({{"devices", {{{"serial", "S1"}}}}});
  auto devices = ~UsbDeviceFactory(standin.lib()).getConnectedDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]->memoryLayout(), LibFtMemoryLayout{});
  EXPECT_FALSE(dynamic_cast<UsbADevice&>(devices[0]->deviceA()).isSetup());
  EXPECT_FALSE(dynamic_cast<UsbADevice&>(devices[0]->deviceA()).name().has_value());
  // No recorded FT_Open means that pairing worked from the enumeration data alone.
  EXPECT_TRUE(standin.callsOf("FT_Open").empty());
}

}  // namespace
}  // namespace quantorium
