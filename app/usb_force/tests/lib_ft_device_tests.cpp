#include <gtest/gtest.h>

#include <algorithm>

#include "force_fixtures/force_fixtures.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "standin_support.h"
#include "temp_dir.h"
#include "usb_force/libft4222/usb_device_factory.h"

namespace quantorium {
namespace {

using forcefixtures::FlashImage;
using forcefixtures::HeaderFixture;
using testing::LogCapture;
using testing::Standin;
using nlohmann::json;

// One recording of `pages` data pages (all empty) from (die, block) on.
forcefixtures::Placement addEmptyRecording(FlashImage& image, int die, int block, int pages, int number = 1) {
  HeaderFixture header;
  header.measurementNumber = number;
  return image.addRecording(die, block, header, std::vector<forcefixtures::Bytes>(static_cast<std::size_t>(pages), forcefixtures::filledPage(0xFF)));
}

class DeviceMemoryTest : public ::testing::Test {
 protected:
  std::shared_ptr<LibFtDevice> deviceWith(const FlashImage& image, json faults = json::object()) {
    const auto path = dir.path() / ("flash" + std::to_string(++images) + ".img");
    image.writeTo(path);
    standin.load({{"devices", {{{"serial", "S1"}, {"image", path.string()}, {"faults", faults}}}}});
    auto devices = UsbDeviceFactory(standin.lib()).getConnectedDevices();
    EXPECT_TRUE(devices.isSuccess());
    EXPECT_EQ(devices.value().size(), 1u);
    return devices.value().at(0);
  }

  testing::TempDir dir;
  Standin standin;
  int images = 0;
};

TEST_F(DeviceMemoryTest, ReadsTheSixNameBytesAsCharactersWithoutTrimming) {
  FlashImage named;
  named.setName("INS01 ");
  EXPECT_EQ(~deviceWith(named)->readName(true), "INS01 ");
  EXPECT_EQ(standin.callsOf("FT_Close").size(), 2u) << "asked to, it lets both interfaces go";
  // An erased name area reads as six characters of code 0xFF.
  EXPECT_EQ(~deviceWith(FlashImage())->readName(), "\u00ff\u00ff\u00ff\u00ff\u00ff\u00ff");
}

TEST_F(DeviceMemoryTest, TheScanCoversBothDiesAndFindsARecordingThatCrossesThem) {
  FlashImage image;
  addEmptyRecording(image, 0, 5, 10, 1);                // one block
  addEmptyRecording(image, 0, 1022, 64 * 3 - 2, 2);     // 1022, 1023, then die 1 block 0
  addEmptyRecording(image, 1, 774, 10, 3);              // the last block the scan reads
  addEmptyRecording(image, 0, 2, 10, 9);                // below block 5: never scanned
  addEmptyRecording(image, 1, 775, 10, 9);              // past the scanned range of die 1
  auto device = deviceWith(image);
  auto found = device->findMeasurementData();
  ASSERT_TRUE(found.isSuccess());
  ASSERT_EQ(found.value().size(), 3u);
  EXPECT_EQ(found.value()[0].startBlockIndex, 5);
  EXPECT_EQ(found.value()[0].endBlockIndex, 5);
  EXPECT_EQ((std::array{found.value()[1].startDieIndex, found.value()[1].startBlockIndex, found.value()[1].endDieIndex,
                        found.value()[1].endBlockIndex}),
            (std::array{0, 1022, 1, 0}));
  EXPECT_EQ(found.value()[2].startDieIndex, 1);
  EXPECT_EQ(found.value()[2].endBlockIndex, 774);
  EXPECT_EQ(found.value()[1].header.size(), 200u);
  EXPECT_EQ(found.value()[1].header[4], 2) << "the header bytes come from the last page";
  // 4 bytes per block while nothing is open, and 200 more from the last page while one is.
  const auto reads = standin.callsOf("FT4222_SPIMaster_SingleReadWrite");
  const auto headerReads = std::count_if(reads.begin(), reads.end(), [](const json& c) { return c["size"] == 204; });
  EXPECT_EQ(headerReads, 5);
}

TEST_F(DeviceMemoryTest, ARecordingWithoutItsEndIsLeftOutAndWarned) {
  FlashImage image;
  addEmptyRecording(image, 0, 5, 10, 1);
  forcefixtures::Bytes marker = forcefixtures::filledPage(0xFF);
  marker[0] = 7; marker[1] = 0; marker[2] = 0; marker[3] = 0xFF;
  image.setPage(0, 40, 0, marker);
  LogCapture log(libftLog());
  auto found = deviceWith(image)->findMeasurementData();
  ASSERT_TRUE(found.isSuccess());
  EXPECT_EQ(found.value().size(), 1u);
  EXPECT_TRUE(log.contains("Last measurement has no end block start die: 0start block: 40"));
}

TEST_F(DeviceMemoryTest, DownloadsBlocksWithPercentagesAndPassesOntoTheSecondDie) {
  FlashImage image;
  image.setPage(0, 1020, 0, {0xAB});
  image.setPage(1, 3, 63, {0xCD});
  auto device = deviceWith(image);
  auto download = device->downloadBlocks(3, Die::die1, 1020, Die::die0);
  ASSERT_TRUE(download.isSuccess());
  auto blocks = std::move(download).value();
  EXPECT_EQ(blocks.blockCount(), 8);
  std::vector<double> percentages;
  std::vector<std::vector<std::uint8_t>> data;
  while (auto item = blocks.next()) {
    percentages.push_back(item->percentage);
    data.push_back(std::move(item->data));
  }
  EXPECT_EQ(percentages, (std::vector<double>{0, 12.5, 25, 37.5, 50, 62.5, 75, 87.5}));
  ASSERT_EQ(data.size(), 8u);
  EXPECT_EQ(data[0].size(), 131072u);
  EXPECT_EQ(data[0][0], 0xAB);
  EXPECT_EQ(data[7][63 * 2048], 0xCD);
  const auto writes = standin.spiWrites();
  EXPECT_EQ(std::count(writes.begin(), writes.end(), "c201"), 2) << "one at connect, one after block 1023";
}

TEST_F(DeviceMemoryTest, ABackwardsRangeFailsBeforeConnectingAndBlockCountsFollowTheDies) {
  auto device = deviceWith(FlashImage());
  standin.clearCalls();
  EXPECT_EQ(device->downloadBlocks(7, Die::die0, 10, Die::die0).failure(),
            (LibFTFailure{FailureType::triedToDownloadBlocksFromEndToStart, 0}));
  EXPECT_TRUE(standin.callsOf("FT_Open").empty());
  const LibFtMemoryLayout layout;
  EXPECT_EQ(blocksUsed(7, Die::die1, layout, 10, Die::die0), 1022);
  EXPECT_EQ(blocksUsed(9, Die::die0, layout, 9, Die::die0), 1);
  EXPECT_EQ(blocksUsed(3, Die::die1, layout, 1020, Die::die0), 8);
}

TEST_F(DeviceMemoryTest, AFailedReadFailsTheDownloadInsteadOfEndingItShort) {
  FlashImage image;
  auto device = deviceWith(image);
  ASSERT_TRUE(device->connect().isSuccess());
  // Reads fail from the second block on, more often than the retries cover.
  standin.load({{"devices", {{{"serial", "S1"}, {"faults", {{"failOpcode", 3}, {"failOpcodeCount", 1000}}}}}}});
  device = UsbDeviceFactory(standin.lib()).getConnectedDevices().value().at(0);
  auto blocks = ~device->downloadBlocks(9, Die::die0, 5, Die::die0);
  auto first = blocks.next();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->isError());
  EXPECT_TRUE(first->data.empty());
  EXPECT_FALSE(blocks.next().has_value());
}

TEST_F(DeviceMemoryTest, ReadsThatFailFewerTimesThanTheRetriesLandInTheirOwnPages) {
  FlashImage image;
  for (int page = 0; page < 64; ++page) {
    forcefixtures::Bytes bytes(2048);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(page * 7 + i);
    image.setPage(0, 6, page, bytes);
  }
  auto device = deviceWith(image, {{"failOpcode", 3}, {"failOpcodeCount", 5}});
  auto blocks = ~device->downloadBlocks(6, Die::die0, 6, Die::die0);
  auto block = blocks.next();
  ASSERT_TRUE(block.has_value());
  ASSERT_FALSE(block->isError());
  ASSERT_EQ(block->data.size(), 64u * 2048u);
  for (int page = 0; page < 64; ++page) {
    for (std::size_t i = 0; i < 2048; i += 511) {
      ASSERT_EQ(block->data[static_cast<std::size_t>(page) * 2048 + i], static_cast<std::uint8_t>(page * 7 + i))
          << "page " << page << ", byte " << i;
    }
  }
  EXPECT_FALSE(blocks.next().has_value());
  const auto writes = standin.spiWrites();
  EXPECT_EQ(std::count_if(writes.begin(), writes.end(), [](const std::string& w) { return w.rfind("03", 0) == 0; }),
            64 + 5)
      << "each failed read is sent again";
}

TEST_F(DeviceMemoryTest, EraseClearsBlocks5To2047AndKeepsTheFirstFive) {
  FlashImage image;
  image.setName("KEEP01");
  image.setPage(0, 4, 0, {1});
  image.setPage(0, 5, 0, {2});
  image.setPage(0, 1023, 63, {3});
  image.setPage(1, 0, 0, {4});
  image.setPage(1, 1023, 63, {5});
  auto device = deviceWith(image);
  LogCapture log(libftLog());
  ASSERT_TRUE(device->eraseMemory().isSuccess());
  EXPECT_TRUE(log.contains("Erasing memory with parameter start null, end null - calculated start 5, end 2047"));
  const std::string erased(4096, 'f');
  EXPECT_EQ(standin.pageHex(0, 0, 4 * 64).substr(0, 2), "01");
  EXPECT_EQ(standin.pageHex(0, 0, 2 * 64).substr(0, 12), "4b4545503031");
  EXPECT_EQ(standin.pageHex(0, 0, 5 * 64), erased);
  EXPECT_EQ(standin.pageHex(0, 0, 1023 * 64 + 63), erased);
  EXPECT_EQ(standin.pageHex(0, 1, 0), erased);
  EXPECT_EQ(standin.pageHex(0, 1, 1023 * 64 + 63), erased);
  const auto writes = standin.spiWrites();
  EXPECT_EQ(std::count_if(writes.begin(), writes.end(), [](const auto& w) { return w.rfind("d8", 0) == 0; }), 2043);
  EXPECT_EQ(standin.callsOf("FT_Close").size(), 2u) << "erasing lets the device go";
}

TEST_F(DeviceMemoryTest, FirmwareIsProgrammedInPageChunksAndVerified) {
  auto device = deviceWith(FlashImage());
  std::vector<std::uint8_t> data(5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  LogCapture log(libftLog());
  ASSERT_TRUE(device->uploadFirmwarePayloads({{1, data}}).isSuccess());
  EXPECT_TRUE(log.contains("Programming firmware page 1 with 2048 bytes"));
  EXPECT_TRUE(log.contains("Programming firmware page 2 with 2048 bytes"));
  EXPECT_TRUE(log.contains("Programming firmware page 3 with 904 bytes"));
  EXPECT_EQ(standin.pageHex(0, 0, 3).substr(0, 6), "00070e");  // bytes 4096 to 4098 of the payload
  EXPECT_EQ(standin.control({{"command", "registers"}, {"device", 0}, {"die", 0}})["configuration"], 0x08)
      << "the disconnect put the die back to buffered reads";

  EXPECT_EQ(device->uploadFirmwarePayloads({}).failure(), (LibFTFailure{FailureType::firmwarePayloadsEmpty, {}}));

  auto flipping = deviceWith(FlashImage(), {{"programBitFlip", true}});
  LogCapture failing(libftLog());
  EXPECT_EQ(flipping->uploadFirmwarePayloads({{0, data}}).failure(),
            (LibFTFailure{FailureType::firmwareVerificationFailed, {}}));
  EXPECT_TRUE(failing.contains("Firmware verification failed on page 0"));
  EXPECT_EQ(standin.control({{"command", "registers"}})["openInterfaces"], 0) << "a failed upload disconnects";
}

TEST(FakeDeviceTest, DumpDevicesReadTheirBlocksAndRefuseReadsPastTheBlock) {
  const LibFtMemoryLayout layout = LibFtMemoryLayout{}.copyWith(1, 2, 64, 1);
  std::vector<std::vector<std::uint8_t>> blocks(2, std::vector<std::uint8_t>(131072, 0));
  blocks[1][63 * 2048] = 9;
  FakeLibFtADevice fake(blocks, layout);
  ASSERT_TRUE(fake.setBlockForReadingEnd(7).isSuccess());  // clamped to the last block
  EXPECT_EQ((~fake.readData(1)).at(0), 9);
  ASSERT_TRUE(fake.setPageForReading(1, 63).isSuccess());
  EXPECT_THROW((void)fake.readData(2049), std::out_of_range);
  ASSERT_TRUE(fake.erase(1).isSuccess());
  ASSERT_TRUE(fake.setPageForReading(1, 63).isSuccess());
  EXPECT_EQ((~fake.readData(1)).at(0), 0xFF);
  EXPECT_EQ(fake.programPage(std::vector<std::uint8_t>(4098), 64).failure()->failure, FailureType::programPageTooLarge);
}

}  // namespace
}  // namespace quantorium
