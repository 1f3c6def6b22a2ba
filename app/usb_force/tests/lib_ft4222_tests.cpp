#include <gtest/gtest.h>

#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "standin_support.h"
#include "usb_force/libft4222/usb_interfaces.h"

namespace quantorium {
namespace {

using testing::LogCapture;
using testing::Standin;
using nlohmann::json;

json oneDevice(json faults = json::object()) {
  return {{"devices", {{{"serial", "SER1"}, {"locIdA", 17}, {"locIdB", 18}, {"faults", faults}}}}};
}

TEST(Ft4222StatusTest, KnownNumbersMapAndOthersAreRefusedWithTheirNumber) {
  EXPECT_EQ(ft4222StatusFromValue(0), FT4222_STATUS::FT4222_OK);
  EXPECT_EQ(ft4222StatusFromValue(19), FT4222_STATUS::FT4222_DEVICE_LIST_NOT_READY);
  EXPECT_EQ(ft4222StatusFromValue(1002), FT4222_STATUS::FT4222_VENDER_CMD_NOT_SUPPORTED);
  EXPECT_EQ(ft4222StatusFromValue(1008), FT4222_STATUS::FT4222_INVAILD_FUNCTION);
  EXPECT_EQ(ft4222StatusFromValue(1022), FT4222_STATUS::FT4222_FUN_NOT_SUPPORT);
  EXPECT_EQ(toString(FT4222_STATUS::FT4222_OK), "FT4222_STATUS.FT4222_OK");
  for (int unknown : {-1, 20, 999, 1023}) {
    try {
      ft4222StatusFromValue(unknown);
      ADD_FAILURE() << unknown;
    } catch (const std::invalid_argument& error) {
      EXPECT_EQ(error.what(), "Unknown value for FT4222_STATUS: " + std::to_string(unknown));
    }
  }
}

TEST(LibFtFailureTest, TextFormsOfFailuresAndEnumerations) {
  EXPECT_EQ((LibFTFailure{FailureType::cantOpenDevice, {}}).toString(), "LibFTFailure(failure: cantOpenDevice)");
  EXPECT_EQ((LibFTFailure{FailureType::cantReadWriteSingle, 19}).toString(),
            "LibFTFailure(failure: cantReadWriteSingle, 19)");
  EXPECT_EQ(toString(FailureType::programPageTooLarge), "FailureType.programPageTooLarge");
  EXPECT_EQ(toString(Gpio::outputHigh), "Gpio.outputHigh");
  EXPECT_EQ(toString(FT4222_SPIMode::SPI_IO_SINGLE), "FT4222_SPIMode.SPI_IO_SINGLE");
  EXPECT_EQ(toString(GPIO_Port::GPIO_PORT2), "GPIO_Port.GPIO_PORT2");
}

TEST(DeviceListNodeTextTest, TextEndsAtTheFirstZeroOrAtTheFullLength) {
  const std::vector<std::uint8_t> eight = {'F', 'T', '4', '2', '2', '2', ' ', 'A', 0, 0, 'x', 'y'};
  EXPECT_EQ(toText(eight, 64), "FT4222 A");
  std::vector<std::uint8_t> full(64, 'D');
  EXPECT_EQ(toText(full, 64), std::string(64, 'D'));
  EXPECT_EQ(toText(full, 16), std::string(16, 'D'));
  const std::vector<std::uint8_t> notUtf8 = {'S', 0xFF, 0xFE, 0};
  EXPECT_THROW(toText(notUtf8, 16), std::invalid_argument);
}

TEST(LibFt4222EnumerationTest, ReadsTheStandInsNodesAndCountsThemAsTheLogSays) {
  Standin standin;
  LogCapture log(libftLog());
  standin.load({{"devices", {{{"serial", "SER1"}, {"locIdA", 17}, {"locIdB", 18},
                              {"descriptionA", "FT4222 A"}, {"descriptionB", std::string(64, 'B')}}}}});
  auto entries = standin.lib().getListOfDeviceListInfoNode();
  ASSERT_TRUE(entries.isSuccess());
  ASSERT_EQ(entries.value().size(), 2u);
  const auto& a = entries.value()[0];
  const auto& b = entries.value()[1];
  EXPECT_EQ(a.index(), 0);
  EXPECT_EQ(b.index(), 1);
  EXPECT_EQ(a.locId(), 17u);
  EXPECT_EQ(a.serialNumber(), "SER1");
  EXPECT_EQ(a.description(), "FT4222 A");
  EXPECT_EQ(b.description(), std::string(64, 'B'));
  EXPECT_EQ(a.handle(), nullptr);
  EXPECT_TRUE(log.contains("Found 2 devices"));

  standin.load({{"devices", json::array()}});
  LogCapture empty(libftLog());
  auto none = standin.lib().getListOfDeviceListInfoNode();
  ASSERT_TRUE(none.isSuccess());
  EXPECT_TRUE(none.value().empty());
  EXPECT_TRUE(empty.contains("Found 0 device"));
  EXPECT_FALSE(empty.contains("Found 0 devices"));
}

TEST(LibFt4222EnumerationTest, AnOddCountWarnsAndStillReturnsEveryEntry) {
  Standin standin;
  standin.load({{"devices", {{{"serial", "S1"}}}}, {"interfaces", {{{"description", "FT4222 A"}, {"serial", "S2"}}}}});
  LogCapture log(libftLog());
  auto entries = standin.lib().getListOfDeviceListInfoNode();
  ASSERT_TRUE(entries.isSuccess());
  EXPECT_EQ(entries.value().size(), 3u);
  EXPECT_TRUE(log.contains("Odd number of FTDI interfaces detected (3). Expected even number (each device has A and B "
                           "interfaces). This suggests 2 device(s) are connected but one interface is missing"));
}

TEST(LibFt4222EnumerationTest, DriverStatusesBecomeTheirFailures) {
  Standin standin;
  standin.load({{"devices", json::array()}, {"statusFaults", {{"FT_CreateDeviceInfoList", 4}}}});
  LogCapture log(libftLog());
  EXPECT_EQ(standin.lib().getListOfDeviceListInfoNode().failure()->failure, FailureType::cantCreateDeviceInfoList);
  EXPECT_TRUE(log.contains("cant create device info list: 4"));
  standin.load({{"devices", json::array()}, {"statusFaults", {{"FT_GetDeviceInfoList", 18}}}});
  EXPECT_EQ(standin.lib().getListOfDeviceListInfoNode().failure()->failure, FailureType::cantGetDeviceInfoList);
}

TEST(LibFt4222BindingTest, AMissingLibraryRaisesTheLoaderErrorToTheEnumerationsCaller) {
  Ft4222LibrarySettings settings;
  settings.folder = "/nonexistent-quantorium-ft4222";
  LibFT4222 lib(LibFt4222Options{std::make_shared<Ft4222Natives>(settings), std::make_shared<ManualBlockingClock>()});
  try {
    (void)lib.getListOfDeviceListInfoNode();
    FAIL() << "no error";
  } catch (const NativeCallError& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent-quantorium-ft4222/libftd2xx.so"), std::string::npos);
  }
}

TEST(LibFt4222BindingTest, AMissingFunctionCountsAsStatusMinus1000InTheGuardedCalls) {
  Standin standin;
  standin.load(oneDevice());
  // The FT4222 functions looked up in a library that has none of them.
  Ft4222LibrarySettings settings;
  settings.folder = testing::standinFolder();
  settings.ft4222FileName = "libftd2xx.so";
  LibFT4222 lib(LibFt4222Options{std::make_shared<Ft4222Natives>(settings), std::make_shared<ManualBlockingClock>()});
  auto entries = ~lib.getListOfDeviceListInfoNode();
  ASSERT_TRUE(lib.connect(entries[0]).isSuccess());
  LogCapture log(libftLog());
  EXPECT_EQ(lib.initializeFT422A(entries[0]).failure()->failure, FailureType::cantInitializeSPI);
  EXPECT_TRUE(log.contains("cant initialize SPI, status: -1000"));
  EXPECT_TRUE(log.contains("Failed to lookup symbol 'FT4222_SPIMaster_Init'"));
  auto transfer = lib.readData(entries[0], 4);
  EXPECT_EQ(transfer.failure(), (LibFTFailure{FailureType::cantReadWriteSingle, opcodeOf(CommandsOperationCode::read)}));
  EXPECT_EQ(lib.disconnect(entries[0]).failure()->failure, FailureType::cantUnintialize);
  EXPECT_TRUE(log.contains("cant unintialize device 0, status: -1000"));
  // A failed close leaves the interface open.
  EXPECT_NE(entries[0].handle(), nullptr);
}

TEST(LibFt4222BindingTest, UnknownStatusFromTheLibraryBecomesMinus1000) {
  Standin standin;
  standin.load(oneDevice({{"statuses", {{"FT4222_SPIMaster_Init", 1023}}}}));
  auto lib = standin.lib();
  auto entries = ~lib.getListOfDeviceListInfoNode();
  ASSERT_TRUE(lib.connect(entries[0]).isSuccess());
  LogCapture log(libftLog());
  EXPECT_EQ(lib.initializeFT422A(entries[0]).failure()->failure, FailureType::cantInitializeSPI);
  EXPECT_TRUE(log.contains("Unknown value for FT4222_STATUS: 1023"));
  EXPECT_TRUE(log.contains("cant initialize SPI, status: -1000"));
}

TEST(LibFt4222BindingTest, TheCallsReachTheLibraryWithTheirArgumentsAndOpenStateLivesInTheNode) {
  Standin standin;
  standin.load(oneDevice());
  auto lib = standin.lib();
  auto entries = ~lib.getListOfDeviceListInfoNode();
  const DeviceListEntry copy = entries[0];
  ASSERT_TRUE(lib.connect(entries[0]).isSuccess());
  EXPECT_NE(copy.handle(), nullptr) << "every holder of the entry sees the open handle";
  ASSERT_TRUE(lib.initializeFT422A(entries[0]).isSuccess());
  ASSERT_TRUE(lib.disconnect(entries[0]).isSuccess());
  EXPECT_EQ(copy.handle(), nullptr);

  EXPECT_EQ(standin.callsOf("FT_Open").at(0)["index"], 0);
  // SPI_IO_SINGLE, CLK_DIV_2, CLK_IDLE_LOW, CLK_LEADING, slave select 1.
  EXPECT_EQ(standin.callsOf("FT4222_SPIMaster_Init").at(0)["args"], json({1, 1, 0, 0, 1}));
  EXPECT_EQ(standin.callsOf("FT4222_UnInitialize").size(), 1u);
  EXPECT_EQ(standin.callsOf("FT_Close").size(), 1u);

  standin.load({{"devices", json::array()}, {"interfaces", json::array()}});
  EXPECT_EQ(lib.connect(DeviceListEntry(std::make_shared<DeviceListNodes>(1), 0)).failure()->failure,
            FailureType::cantOpenDevice);
}

TEST(UsbBDeviceTest, LowTwiceTouchesTheHardwareOnceAndHighClosesTheInterface) {
  Standin standin;
  standin.load(oneDevice());
  auto lib = standin.lib();
  auto entries = ~lib.getListOfDeviceListInfoNode();
  UsbBDevice b(lib, entries[1]);
  LogCapture log(libftLog());
  ASSERT_TRUE(b.setup(Gpio::outputLow).isSuccess());
  ASSERT_TRUE(b.setup(Gpio::outputLow).isSuccess());
  EXPECT_EQ(standin.callsOf("FT4222_GPIO_Init").size(), 1u);
  EXPECT_EQ(standin.callsOf("FT4222_GPIO_Init").at(0)["args"], json({0, 1, 0, 1}));
  EXPECT_TRUE(log.contains("already set to Gpio.outputLow"));
  // Low: port 0 to 0, then port 2 to 1; every set-up pauses 200 ms.
  auto writes = standin.callsOf("FT4222_GPIO_Write");
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0]["args"], json({0, 0}));
  EXPECT_EQ(writes[1]["args"], json({2, 1}));
  EXPECT_EQ(standin.clock->slept(), std::chrono::milliseconds(200));

  ASSERT_TRUE(b.setup(Gpio::outputHigh).isSuccess());
  EXPECT_EQ(b.entry().handle(), nullptr);
  ASSERT_TRUE(b.setup(Gpio::outputHigh).isSuccess());
  EXPECT_EQ(standin.callsOf("FT_Open").size(), 2u) << "a high output closed B, so it opens again";
  EXPECT_EQ(standin.callsOf("FT4222_GPIO_Write").back()["args"], json({0, 1}));
  EXPECT_EQ(b.entry().handle(), nullptr);
}

}  // namespace
}  // namespace quantorium
