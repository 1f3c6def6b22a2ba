#include <gtest/gtest.h>

#include "usb_hub/device_to_load_file.h"
#include "usb_hub_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// 30 measurements over 3 areas make 10 frames a packet, which the expected shifts below rest on.
DownloadedForceRecording recordingWith(std::vector<std::uint8_t> firstBlock, int packetSize) {
  DownloadedForceRecording recording;
  recording.blocks = std::make_shared<DownloadedBlocks>(std::vector<DownloadedBlocks::Block>{std::move(firstBlock)});
  auto& header = recording.info.headerInfo;
  header.basicPacketSize = packetSize;
  header.sensorProperties.measurementsPerPackage = 30;
  header.sensorProperties.numberOfAreas = 3;
  header.samplingRate = 10ms;
  header.totalFramesCount = 1000;
  header.startDateTime = DateTime::local(1'800'000'000'000'000);
  return recording;
}

TEST(StartCorrectionTest, AnEmptyFirstDataPageMovesTheStartByOnePageOfFrames) {
  std::vector<std::uint8_t> block(64 * 2048, 0x11);
  auto emptyFirst = block;
  // The second 2048-byte page is the first with data; four 0xFF bytes at its start are enough to
  // mark it empty.
  std::fill_n(emptyFirst.begin() + 2048, 4, 0xFF);
  struct Case {
    std::string name;
    std::vector<std::uint8_t> block;
    int packetSize;
    std::int64_t shiftUs;
    std::int64_t frames;
  };
  // A 2048-byte page takes 56 packets of 36 bytes, so 560 frames or 5.6 s are skipped and 440 of
  // 1000 remain. The 2051-byte block ends three bytes into the data page, too short for the
  // four-byte mark, and without a packet size no shift can be computed.
  const std::vector<Case> cases = {
      // 56 packets of 10 frames a page, 10 ms each.
      {"empty first data page", emptyFirst, 36, 5'600'000, 440},
      {"data in the first data page", block, 36, 0, 1000},
      {"a block shorter than its first data page", std::vector<std::uint8_t>(2051, 0xFF), 36, 0, 1000},
      {"no packet size", emptyFirst, 0, 0, 1000},
  };
  for (const auto& c : cases) {
    const auto corrected = rawDataAnalysis(recordingWith(c.block, c.packetSize));
    EXPECT_EQ(corrected.info.headerInfo.startDateTime.microsecondsSinceEpoch(), 1'800'000'000'000'000 + c.shiftUs)
        << c.name;
    EXPECT_EQ(corrected.info.headerInfo.totalFramesCount, c.frames) << c.name;
    EXPECT_FALSE(corrected.info.headerInfo.startDateTime.isUtc()) << c.name;
  }
}

class DevicesToLoadFilesTest : public ::testing::Test, public testing::UsbHubFixture {};

// The pair shares a group, so the four recordings make three groups. Both groups of L00001 fail;
// the single S00001 is third among the groups, index 2, yet first among the results.
TEST_F(DevicesToLoadFilesTest, WrittenFilesComeFirstThenTheFailedGroupsEachInGroupOrder) {
  load({{"L00001", {{5, header(1, 0, "R00001")}, {6, header(2, 40)}}},
        {"R00001", {{5, header(1, 0, "L00001")}}},
        {"S00001", {{5, header(1, 30)}}}});
  auto devices = ~factory()->getConnectedDevices();
  writer->failFor = {"L00001"};
  std::vector<std::pair<std::string, int>> told;
  int groups = -1;
  DevicesToLoadFilesCallbacks callbacks;
  callbacks.onFile = [&](const std::filesystem::path& file, int at) { told.emplace_back(file.filename().string(), at); };
  callbacks.numberOfMeasurements = [&](int n) { groups = n; };
  auto results = devicesToLoadFiles(devices, storage, *writer, callbacks);
  ASSERT_TRUE(results.isSuccess()) << results.toString();
  EXPECT_EQ(groups, 3);
  ASSERT_EQ(results.value().size(), 3u);
  ASSERT_TRUE(results.value()[0].isSuccess());
  EXPECT_EQ(results.value()[0].value().filename(), "S00001-1.load");
  EXPECT_EQ(*results.value()[1].failure(), (DeviceToLoadFileFailure{"L00001", 1, "Failed to write load file"}));
  EXPECT_EQ(*results.value()[2].failure(), (DeviceToLoadFileFailure{"L00001", 2, "Failed to write load file"}));
  // The file callback hears the group's own position among the groups.
  EXPECT_EQ(told, (std::vector<std::pair<std::string, int>>{{"S00001-1.load", 2}}));
}

TEST_F(DevicesToLoadFilesTest, AGroupThatCannotBeReadHasNoResultAndTheOthersGoOn) {
  load({{"L00001", {{5, header(1, 0)}, {6, header(2, 40)}}}});
  auto devices = ~factory()->getConnectedDevices();
  int reads = 0;
  DevicesToLoadFilesCallbacks callbacks;
  // The second recording's reads fail from the moment the first one was read.
  callbacks.onProgress = [&](const DownloadUsbProgressState&) {
    if (++reads == 1) standin.control({{"command", "failNextTransfers"}, {"device", 0}, {"count", 3}});
  };
  auto results = devicesToLoadFiles(devices, storage, *writer, callbacks);
  ASSERT_TRUE(results.isSuccess());
  // A group that cannot be read is left out of the results, unlike one that cannot be written,
  // which gets a failure entry.
  ASSERT_EQ(results.value().size(), 1u);
  EXPECT_TRUE(results.value()[0].isSuccess());
}

}  // namespace
}  // namespace quantorium
