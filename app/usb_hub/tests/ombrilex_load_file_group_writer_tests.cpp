// Downloads into real .load files: one file per group, the devices of a group cut to their latest
// start, read back frame for frame; two groups of one start each keep a file of their own.

#include <gtest/gtest.h>

#include "force_files/ombrilex_io_magician.h"
#include "usb_hub/device_to_load_file.h"
#include "usb_hub/ombrilex_load_file_group_writer.h"
#include "usb_hub_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

class OmbrilexLoadFileGroupWriterTest : public ::testing::Test, public testing::UsbHubFixture {
 protected:
  OmbrilexLoadFileGroupWriterTest() {
    ::setenv(zelvo_buffers::kBufferKeySetting, "2b7e151628aed2a6abf7158809cf4f3c", 1);
    ::setenv(zelvo_buffers::kBufferInitializationVectorSetting, "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff", 1);
  }

  struct Recording {
    std::string device;
    int startMs;
    int packets;  // of 10 frames, 10 ms each
    std::string paired;
    int endMs = -1;  // the header's end; -1: start + the packets' length
  };

  // Packet p of device d carries the forces 10 d + p + 1 (one value per packet), so the frames
  // of each packet can be told apart after the cut.
  void loadRecordings(const std::vector<Recording>& recordings) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t d = 0; d < recordings.size(); ++d) {
      const auto& r = recordings[d];
      forcefixtures::FlashImage image;
      image.setName(r.device);
      auto h = header(1, 0, r.paired);
      h.start.second = r.startMs / 1000;
      h.start.millisecond = r.startMs % 1000;
      const int endMs = r.endMs < 0 ? r.startMs + r.packets * 100 : r.endMs;
      h.end = h.start;
      h.end.second = endMs / 1000;
      h.end.millisecond = endMs % 1000;
      h.totalFrames = static_cast<std::uint32_t>(r.packets * 10);
      std::vector<forcefixtures::PacketFixture> packets(static_cast<std::size_t>(r.packets));
      for (int p = 0; p < r.packets; ++p) packets[static_cast<std::size_t>(p)].forces.assign(30, 10 * static_cast<int>(d) + p + 1);
      image.addRecording(0, 5, h, {forcefixtures::dataPage(packets, h.packetSize)});
      const auto path = dir.path() / ("device" + std::to_string(d) + ".img");
      image.writeTo(path);
      list.push_back({{"serial", "S" + std::to_string(d)}, {"image", path.string()}, {"faults", nlohmann::json::object()}});
    }
    standin.load({{"devices", list}});
  }

  std::vector<std::filesystem::path> download() {
    auto devices = ~factory()->getConnectedDevices();
    OmbrilexLoadFileGroupWriter files;
    auto results = devicesToLoadFiles(devices, storage, files, {});
    EXPECT_TRUE(results.isSuccess());
    std::vector<std::filesystem::path> written;
    for (const auto& result : results.value()) {
      EXPECT_TRUE(result.isSuccess()) << result.toString();
      if (result.isSuccess()) written.push_back(result.value());
    }
    return written;
  }

  static OmbrilexMeasurement readBack(const std::filesystem::path& file) {
    auto read = testing::runTask(OmbrilexIoMagician::create()->readMeasurementFromFile(file));
    EXPECT_TRUE(read.isSuccess()) << file.string();
    return read.value();
  }

  // The packet each frame came from, by its distinct force.
  static std::vector<double> heels(const OmbrilexMeasurement& m, const std::string& device) {
    std::vector<double> out;
    for (const auto& [d, frames] : m.data()) {
      if (d.name() != device) continue;
      for (const auto& frame : frames) out.push_back(frame.forces().front().second.newton);
    }
    return out;
  }
};

TEST_F(OmbrilexLoadFileGroupWriterTest, PairedInsolesAndASingleOneGiveAFileEachCutToTheLatestStart) {
  loadRecordings({{"L00001", 0, 56, "R00001"}, {"R00001", 500, 51, "L00001"}, {"S00001", 30'000, 20, ""}});
  const auto files = download();
  ASSERT_EQ(files.size(), 2u);

  const auto pair = readBack(files[0]);
  ASSERT_EQ(pair.data().size(), 2u);
  const auto left = heels(pair, "L00001");
  const auto right = heels(pair, "R00001");
  // The right insole started 500 ms (50 frames, 5 packets) later: the left one's first 50 go.
  ASSERT_EQ(left.size(), 510u);
  ASSERT_EQ(right.size(), 510u);
  // Whole packets survive the cut, in order.
  for (std::size_t k = 0; k + 10 < left.size(); k += 10) {
    EXPECT_GT(left[k + 10], left[k]) << k;
    EXPECT_GT(right[k + 10], right[k]) << k;
    EXPECT_EQ(left[k + 9], left[k]) << "a packet's ten frames stay together " << k;
  }
  for (const auto& [device, frames] : pair.data()) {
    for (std::size_t k = 0; k < frames.size(); ++k) ASSERT_EQ(frames[k].frameNumber(), static_cast<std::int64_t>(k));
  }
  EXPECT_EQ(pair.mainHeader().startTimeMsSinceEpoch % 1000, 500) << "the file starts at the latest start";
  EXPECT_EQ(pair.sampleRate(), 10ms);

  const auto single = readBack(files[1]);
  ASSERT_EQ(single.data().size(), 1u);
  EXPECT_EQ(heels(single, "S00001").size(), 200u);
  EXPECT_NE(files[0], files[1]);
}

TEST_F(OmbrilexLoadFileGroupWriterTest, TheLeftInsolesFirstFramesAfterTheCutAreItsSixthPacket) {
  loadRecordings({{"L00001", 0, 20, "R00001"}, {"R00001", 500, 15, "L00001"}});
  const auto files = download();
  ASSERT_EQ(files.size(), 1u);
  const auto pair = readBack(files[0]);
  const auto left = heels(pair, "L00001");
  const auto right = heels(pair, "R00001");
  ASSERT_EQ(left.size(), 150u);
  ASSERT_EQ(right.size(), 150u);
  // Frame for frame: the left insole's frame k is its written frame k + 50, so its packets
  // 5..19 line up with the right insole's 0..14; packet forces rise by one step per packet.
  const double leftStep = left[10] - left[0];
  const double rightStep = right[10] - right[0];
  ASSERT_GT(leftStep, 0);
  ASSERT_GT(rightStep, 0);
  // Each device's first packet carries 10 d + 1 before the cut: the left one now starts at 10 * 0 + 6.
  EXPECT_NEAR(left[0] / leftStep, 6.0, 1e-4);  // forces are stored as 32-bit floats
  EXPECT_NEAR(right[0] / rightStep, 11.0, 1e-4);
}

TEST_F(OmbrilexLoadFileGroupWriterTest, TwoGroupsWithOneStartNeverOverwriteAFile) {
  loadRecordings({{"S00001", 0, 10, ""}, {"S00002", 0, 12, ""}});
  const auto files = download();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_NE(files[0], files[1]);
  EXPECT_EQ(files[1].stem().string(), files[0].stem().string() + "-2");
  EXPECT_EQ(heels(readBack(files[0]), "S00001").size(), 100u);
  EXPECT_EQ(heels(readBack(files[1]), "S00002").size(), 120u);
}

// A device stopped before it wrote its end leaves the end equal to the start (or before it): the
// frames cannot be brought to a count from the header's times, so they are written unchanged.
TEST_F(OmbrilexLoadFileGroupWriterTest, AHeaderWithoutALengthKeepsEveryFrame) {
  for (const int endMs : {2'000, 1'000}) {
    loadRecordings({{"S00001", 2'000, 7, "", endMs}});
    const auto files = download();
    ASSERT_EQ(files.size(), 1u) << endMs;
    const auto frames = heels(readBack(files[0]), "S00001");
    ASSERT_EQ(frames.size(), 70u) << endMs;
    EXPECT_LT(frames.front(), frames.back()) << endMs;
    std::filesystem::remove(files[0]);
  }
}

// The writer decodes a group while its later blocks still download: when the second device's
// reads fail after the first device was read, the group leaves no file and no result, and the
// next group is written as usual.
TEST_F(OmbrilexLoadFileGroupWriterTest, AGroupWhoseDownloadFailsWhileItDecodesLeavesNoFile) {
  loadRecordings({{"L00001", 0, 56, "R00001"}, {"R00001", 500, 51, "L00001"}, {"S00001", 30'000, 20, ""}});
  auto devices = ~factory()->getConnectedDevices();
  DevicesToLoadFilesCallbacks callbacks;
  int reads = 0;
  callbacks.onProgress = [&](const DownloadUsbProgressState&) {
    if (++reads == 1) standin.control({{"command", "failNextTransfers"}, {"device", 1}, {"count", 100000}});
  };
  OmbrilexLoadFileGroupWriter files;
  auto results = devicesToLoadFiles(devices, storage, files, callbacks);
  ASSERT_TRUE(results.isSuccess()) << results.toString();
  ASSERT_EQ(results.value().size(), 1u);
  ASSERT_TRUE(results.value()[0].isSuccess()) << results.value()[0].toString();
  EXPECT_EQ(heels(readBack(results.value()[0].value()), "S00001").size(), 200u);
  int loadFiles = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(storage.rootDirPath())) {
    if (entry.path().extension() == ".load") ++loadFiles;
  }
  EXPECT_EQ(loadFiles, 1) << "the failed group wrote nothing";
}

}  // namespace
}  // namespace quantorium
