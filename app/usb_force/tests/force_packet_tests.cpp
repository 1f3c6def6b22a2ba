/*
 * Tests the path from raw flash pages to force frames: RawForceMeasurementPacketReader decodes one
 * page at a time, and OmbrilexPacketPages walks the pages of a DownloadedBlocks list, also while
 * another thread still fills it. Fixtures build pages from readable values, so frames, numbers and
 * times can be compared with results worked out by hand; other tests compare two ways of decoding
 * the same bytes. A reader keeps its running frame number and the pages it saw last, so the order
 * of calls within a test matters and a fresh reader starts at frame 0.
 */
#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <span>
#include <thread>

#include "force_fixtures/force_fixtures.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "test_support.h"
#include "force_format/force_measurement_packets.h"

namespace quantorium {
namespace {

using forcefixtures::Bytes;
using forcefixtures::PacketFixture;
using testing::LogCapture;

// Fixes the sample period at 10 ms, on which the expected frame times rest, and derives the number
// of areas from the division so that the two agree.
PacketReaderInput input(int packetSize, int values, OmbrilexSensorDivision division, double resolution = 1.0,
                        Option<OmbrilexImuOptions> imu = None<>()) {
  return {std::chrono::microseconds(10000), resolution, division, values, packetSize, imu,
          static_cast<int>(lengthOf(division))};
}

// A test that needs IMU triples adds them to the returned packet.
PacketFixture forces(std::vector<int> values, int scale = 1) {
  PacketFixture packet;
  packet.forceScale = scale;
  packet.forces = std::move(values);
  return packet;
}

TEST(ForcePacketTest, ForcesAreValueOver250TimesScaleTimesResolutionInTheDivisionsAreaOrder) {
  // Packet size 8 holds 3 leading bytes, 2 forces and 3 spare bytes. The expected newtons are 250
  // / 250 * 1 * 0.1 = 0.1 and 125 / 250 * 1 * 0.1 = 0.05.
  RawForceMeasurementPacketReader reader(input(8, 2, OmbrilexSensorDivision::heelFront, 0.1));
  auto page = reader.readDataPacketPage(forcefixtures::dataPage({forces({250, 125}, 1)}, 8));
  ASSERT_TRUE(page.isSuccess());
  ASSERT_EQ(page.value().size(), 1u);
  const auto& frame = page.value()[0].frames.at(0);
  ASSERT_EQ(frame.forces().size(), 2u);
  EXPECT_EQ(frame.forces()[0].first, OmbrilexSensorArea::heel);
  EXPECT_DOUBLE_EQ(frame.forces()[0].second.newton, 0.1);
  EXPECT_EQ(frame.forces()[1].first, OmbrilexSensorArea::front);
  EXPECT_DOUBLE_EQ(frame.forces()[1].second.newton, 0.05);

  // A larger scale with resolution 1: 125 / 250 * 20 * 1 = 10.
  RawForceMeasurementPacketReader scaled(input(4, 1, OmbrilexSensorDivision::central, 1.0));
  auto one = scaled.readDataPacketPage(forcefixtures::dataPage({forces({125}, 20)}, 4));
  EXPECT_DOUBLE_EQ(one.value().at(0).frames.at(0).forces()[0].second.newton, 10.0);
}

TEST(ForcePacketTest, APageHoldsWholePacketsAndFrameNumbersRunOnAcrossPages) {
  // P = 36, M = 30, three areas: 56 packets of 10 frames, 560 frames a page.
  RawForceMeasurementPacketReader reader(input(36, 30, OmbrilexSensorDivision::heelMidFront));
  // 56 packets of 36 bytes take 2016 of the 2048 bytes of a page; the last 32 hold no whole
  // packet. Counted from 0 the last packet is number 55, so it starts at frame 55 * 10 = 550.
  std::vector<PacketFixture> packets(56, forces(std::vector<int>(30, 1)));
  auto first = reader.readDataPacketPage(forcefixtures::dataPage(packets, 36));
  ASSERT_EQ(first.value().size(), 56u);
  EXPECT_EQ(first.value().back().startFrameNumber, 550);
  EXPECT_EQ(first.value().back().frames.back().frameNumber(), 559);
  // One changed force makes the second page differ from the first; an identical page would be
  // skipped as a repeat and give no packets.
  packets[0].forces[0] = 2;
  auto second = reader.readDataPacketPage(forcefixtures::dataPage(packets, 36));
  EXPECT_EQ(second.value().front().startFrameNumber, 560);
  EXPECT_EQ(second.value().front().frames.at(3).frameNumber(), 563);
}

TEST(ForcePacketTest, MarkerPagesEmptyPagesAndAnAllFFPacketConsumeNoFrameNumbers) {
  // One value and one area make one frame per packet, so the start frame numbers below simply
  // count packets.
  RawForceMeasurementPacketReader reader(input(4, 1, OmbrilexSensorDivision::central));
  EXPECT_TRUE(reader.readDataPacketPage(forcefixtures::filledPage(0xFF)).value().empty());
  Bytes marker = forcefixtures::filledPage(0xFF);
  marker[0] = 1; marker[1] = 0; marker[2] = 0; marker[3] = 0xFF;
  EXPECT_TRUE(reader.readDataPacketPage(marker).value().empty());
  // Three bytes are fewer than one packet of four, which gives no packets but is not a failure.
  EXPECT_TRUE(reader.readDataPacketPage(Bytes{1, 2, 3}).value().empty());
  // Two packets, an all-0xFF packet, then one more that must not be read.
  Bytes page = forcefixtures::dataPage({forces({10}), forces({20}), forces({30})}, 4);
  // Each packet takes 4 bytes, so bytes 8 to 11 are the third one.
  std::fill(page.begin() + 8, page.begin() + 12, 0xFF);
  LogCapture log(trevanisFirmwareLog());
  auto packets = reader.readDataPacketPage(page);
  ASSERT_EQ(packets.value().size(), 2u);
  // Starting at 0 shows that none of the three earlier pages moved the frame number.
  EXPECT_EQ(packets.value()[0].startFrameNumber, 0);
  EXPECT_EQ(packets.value()[1].startFrameNumber, 1);
  EXPECT_TRUE(log.contains("End of data for this block/event"));
}

TEST(ForcePacketTest, APageRepeatingOneOfTheLastFiveIsSkippedAndAfterFiveOthersReadAgain) {
  RawForceMeasurementPacketReader reader(input(4, 1, OmbrilexSensorDivision::central));
  auto pageWith = [](int value) { return forcefixtures::dataPage({forces({value})}, 4); };
  ASSERT_EQ(reader.readDataPacketPage(pageWith(1)).value().size(), 1u);
  LogCapture log(trevanisFirmwareLog());
  EXPECT_TRUE(reader.readDataPacketPage(pageWith(1)).value().empty());
  EXPECT_TRUE(log.contains("Duplicate parcel (512)"));  // 2048 / 4 packets counted as repeated
  // Five other pages push page 1 out of the remembered ones. They take frames 1 to 5, after frame
  // 0 of the first page, so the page read again starts at 6.
  for (int v = 2; v <= 6; ++v) ASSERT_EQ(reader.readDataPacketPage(pageWith(v)).value().size(), 1u);
  auto again = reader.readDataPacketPage(pageWith(1));
  ASSERT_EQ(again.value().size(), 1u);
  EXPECT_EQ(again.value()[0].startFrameNumber, 6) << "the skipped repeat took no number";
}

TEST(ForcePacketTest, ImuTriplesInterleaveGyroscopeFirstAndCarryTheirUnitsAndTimes) {
  // Four forces over two areas make two frames, each with its own gyroscope and acceleration
  // triple.
  PacketFixture packet = forces({0, 0, 0, 0});
  packet.gyroscope = {{1000, -1000, 0}, {2, 0, 0}};
  packet.acceleration = {{2048, -1024, 0}, {4096, 0, 0}};
  // 3 leading bytes, 4 forces, and 4 triples of three 16-bit values: 4 * 3 * 2 = 24 bytes.
  const Bytes bytes = forcefixtures::packetBytes(packet, 3 + 4 + 24);
  // The generator interleaves gyro 0, accel 0, gyro 1, accel 1 after the forces.
  EXPECT_EQ(bytes[7] | bytes[8] << 8, 1000);
  // The first gyroscope triple fills bytes 7 to 12, so the first acceleration starts at 13.
  EXPECT_EQ(bytes[13] | bytes[14] << 8, 2048);
  RawForceMeasurementPacketReader reader(
      input(31, 4, OmbrilexSensorDivision::heelFront, 1.0, Some(OmbrilexImuOptions::accelAndGyro)));
  auto page = reader.readDataPacketPage(forcefixtures::dataPage({packet, packet}, 31));
  ASSERT_TRUE(page.isSuccess()) << page.toString();
  // The second packet is looked at, so its frames are numbers 2 and 3 and the running number
  // enters the expected times.
  const auto& frames = page.value().at(1).frames;
  ASSERT_EQ(frames.size(), 2u);
  const auto& gyro = frames[0].gyroscopeData().value();
  EXPECT_DOUBLE_EQ(gyro.x(), 1000 * 0.0010652644360316954);
  EXPECT_DOUBLE_EQ(gyro.y(), -1000 * 0.0010652644360316954);
  // 2048 counts make one unit: 4096 gives 2.0 here, and -1024 gives -0.5 below.
  const auto& accel = frames[1].acceleration().value();
  EXPECT_DOUBLE_EQ(accel.x(), 2.0);
  EXPECT_EQ(frames[0].frameNumber(), 2);
  EXPECT_EQ(accel.time(), std::chrono::microseconds(30000));  // frame 3 at 10 ms
  EXPECT_DOUBLE_EQ(frames[0].acceleration().value().y(), -0.5);
}

TEST(ForcePacketTest, MissingImuBytesAreLoggedAndTooFewTriplesFailTheRecording) {
  LogCapture log(trevanisFirmwareLog());
  // Five bytes are the 3 leading ones and 2 forces, so nothing is left for the announced
  // gyroscope. That is logged, and the packet is still created without IMU data.
  auto withoutImu = ForceMeasurementProtocol::create(Some(OmbrilexImuOptions::gyro), 2, 1, Bytes{0, 1, 0, 5, 6});
  EXPECT_FALSE(withoutImu.imuData.has_value());
  EXPECT_TRUE(log.contains("No IMU data found in packet, although header says there should be"));
  // 30 forces after 3 leading bytes need 33 bytes, so a packet of 32 is refused with an exception.
  EXPECT_THROW(ForceMeasurementProtocol::create(None<>(), 30, 3, Bytes(32, 0)), ForceMeasurementProtocolException);

  // Two frames announced, one gyroscope triple stored.
  PacketFixture packet = forces({1, 1});
  packet.gyroscope = {{1, 2, 3}};
  // 3 + 2 + 6 = 11 bytes leave room for one triple, while two values of a single area make two
  // frames. IMU data that is there but does not cover the frames fails the page, unlike IMU data
  // that is missing altogether.
  RawForceMeasurementPacketReader reader(input(11, 2, OmbrilexSensorDivision::central, 1.0, Some(OmbrilexImuOptions::gyro)));
  EXPECT_TRUE(reader.readDataPacketPage(forcefixtures::dataPage({packet}, 11)).isFailure());
}

TEST(ForcePacketTest, ABadPacketSizeFromTheHeaderIsAFailureNotACrash) {
  // With size 0 the number of packets in a page cannot be worked out, as that would divide by
  // zero.
  RawForceMeasurementPacketReader zero(input(0, 1, OmbrilexSensorDivision::central));
  EXPECT_TRUE(zero.readDataPacketPage(forcefixtures::dataPage({forces({1})}, 4)).isFailure());
  // Three bytes cannot hold the 30 announced values.
  RawForceMeasurementPacketReader tooSmall(input(3, 30, OmbrilexSensorDivision::heelMidFront));
  EXPECT_TRUE(tooSmall.readDataPacketPage(forcefixtures::dataPage({forces({1})}, 4)).isFailure());
}

// The reader decodes whole packets straight into frames; each must equal, bit for bit, what
// create and toOmbrilexPacket make of the same bytes, also when only the page's frames are
// appended to a list, and a packet they reject must fail the page with their reason. Random bytes (fixed seeds) over layouts that stress the frame and IMU counts.
TEST(ForcePacketTest, PagesDecodeExactlyAsPacketByPacketDecodingDoes) {
  struct Layout {
    const char* name;
    int packetSize;
    int values;
    OmbrilexSensorDivision division;
    // Given apart from the division, so that a layout can disagree with it. With 4 values, a
    // division of two areas and numberOfAreas 1, the 55 bytes are 3 + 4 + 48: four triples per
    // sensor for only two frames.
    int numberOfAreas;
    Option<OmbrilexImuOptions> imu;
  };
  using I = OmbrilexImuOptions;
  const Layout layouts[] = {
      {"three areas, no IMU", 36, 30, OmbrilexSensorDivision::heelMidFront, 3, None<>()},
      {"one area, no IMU", 4, 1, OmbrilexSensorDivision::central, 1, None<>()},
      {"two areas, no IMU, spare bytes", 40, 30, OmbrilexSensorDivision::heelFront, 2, None<>()},
      {"two areas, a last frame with one", 9, 5, OmbrilexSensorDivision::heelFront, 2, None<>()},
      {"a last frame with fewer areas", 10, 7, OmbrilexSensorDivision::heelMidFront, 3, None<>()},
      {"IMU option none", 12, 6, OmbrilexSensorDivision::heelMidFront, 3, Some(I::none)},
      {"gyroscope", 21, 6, OmbrilexSensorDivision::heelMidFront, 3, Some(I::gyro)},
      {"accelerometer, spare bytes after it", 25, 6, OmbrilexSensorDivision::heelMidFront, 3, Some(I::accel)},
      {"both interleaved", 31, 4, OmbrilexSensorDivision::heelFront, 2, Some(I::accelAndGyro)},
      {"more triples than frames", 55, 4, OmbrilexSensorDivision::heelFront, 1, Some(I::accelAndGyro)},
      {"IMU bytes missing", 303, 300, OmbrilexSensorDivision::heelMidFront, 3, Some(I::gyro)},
      {"IMU bytes cut short", 15, 6, OmbrilexSensorDivision::heelMidFront, 3, Some(I::gyro)},
      {"fewer triples than frames", 13, 4, OmbrilexSensorDivision::heelFront, 4, Some(I::gyro)},
      {"packet shorter than its forces", 8, 6, OmbrilexSensorDivision::heelMidFront, 3, None<>()},
  };
  // Fixed seeds give each layout different bytes but the same ones in every run, so a failure can
  // be repeated.
  std::uint32_t seed = 1;
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.name);
    const PacketReaderInput in{std::chrono::microseconds(8333), 0.1, layout.division, layout.values,
                               layout.packetSize, layout.imu, layout.numberOfAreas};
    RawForceMeasurementPacketReader reader(in);
    // Both ways of reading are given the same page, which one reader could not take twice: it
    // would skip the second call as a repeat.
    RawForceMeasurementPacketReader frameReader(in);
    std::mt19937 random(seed++);
    std::int64_t packetsBefore = 0;
    // Two pages, so that the frame numbers are also compared across a page border.
    for (int p = 0; p < 2; ++p) {
      Bytes page(2048);
      for (auto& b : page) b = static_cast<std::uint8_t>(random());
      page[0] = 1;  // neither an empty page nor a marker
      page[3] = 0x10;
      const std::size_t count = page.size() / static_cast<std::size_t>(layout.packetSize);
      std::vector<OmbrilexPacket> expected;
      std::optional<std::string> failure;
      // Stops at the first refused packet, since its message is the one the page must fail with.
      for (std::size_t i = 0; i < count && !failure; ++i) {
        try {
          const auto bytes = std::span<const std::uint8_t>(page).subspan(i * static_cast<std::size_t>(layout.packetSize),
                                                                         static_cast<std::size_t>(layout.packetSize));
          const auto protocol = ForceMeasurementProtocol::create(layout.imu, layout.values, layout.numberOfAreas, bytes);
          // The reference is told each start frame outright: packet i of the second page starts at
          // (count + i) times the frames per packet. The readers have to reach the same numbers by
          // their own counting.
          expected.push_back(protocol.toOmbrilexPacket((packetsBefore + static_cast<std::int64_t>(i)) * reader.framesPerPacket(),
                                                       in.sampleRate, layout.division, in.resolution));
        } catch (const std::exception& error) {
          failure = error.what();
        }
      }
      packetsBefore += static_cast<std::int64_t>(count);
      // The frames alone, appended behind frames already there, from a second reader at the same point.
      std::vector<OmbrilexFrame> appended(2, OmbrilexFrame({}, None<>(), None<>(), -7));
      const auto appendedPage = frameReader.appendDataPacketFrames(page, appended);
      const auto decoded = reader.readDataPacketPage(page);
      if (failure) {
        ASSERT_TRUE(decoded.isFailure());
        EXPECT_EQ(*decoded.failure(), *failure);
        ASSERT_TRUE(appendedPage.isFailure());
        EXPECT_EQ(*appendedPage.failure(), *failure);
        EXPECT_EQ(appended.size(), 2u) << "a failed page appends nothing";
        // Ends this layout: what a reader gives after a failed page is not compared.
        break;
      }
      ASSERT_TRUE(decoded.isSuccess()) << decoded.toString();
      ASSERT_EQ(decoded.value().size(), expected.size());
      for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(decoded.value()[i], expected[i]) << "packet " << i << " of page " << p;
      }
      ASSERT_TRUE(appendedPage.isSuccess()) << appendedPage.toString();
      std::vector<OmbrilexFrame> expectedFrames(appended.begin(), appended.begin() + 2);
      for (const auto& packet : expected) expectedFrames.insert(expectedFrames.end(), packet.frames.begin(), packet.frames.end());
      ASSERT_EQ(appended.size(), expectedFrames.size());
      for (std::size_t i = 0; i < expectedFrames.size(); ++i) ASSERT_EQ(appended[i], expectedFrames[i]) << "frame " << i;
    }
  }
}

TEST(ForcePacketPagesTest, ARecordingSkipsItsMarkerPageAndItsHeaderPage) {
  forcefixtures::HeaderFixture fixture;
  fixture.packetSize = 4;
  fixture.properties.numberOfAreas = 1;
  fixture.properties.measurementsPerPackage = 1;
  fixture.properties.sensorDivision = 1;
  auto header = ObmMeasurementHeader::readFrom(forcefixtures::headerBytes(fixture)).value();
  // One block: marker, a data page, empty pages, and on page 63 the header.
  forcefixtures::FlashImage image;
  image.addRecording(0, 5, fixture, {forcefixtures::dataPage({forces({7}), forces({8})}, 4)});
  const auto block = image.rawBlocks(5);
  // 131072 bytes are 64 pages of 2048, so this takes the last whole block of the raw image.
  DownloadedBlocks blocks(std::vector<DownloadedBlocks::Block>{std::vector<std::uint8_t>(block.end() - 131072, block.end())});
  OmbrilexPacketPages pages(header, blocks);
  auto first = pages.next();
  ASSERT_TRUE(first.isSuccess());
  ASSERT_TRUE(first.value().has_value());
  EXPECT_EQ(first.value()->size(), 2u);
  // The empty pages and the header page give no packets and are passed over within this one call.
  // The end is told by an empty optional, not by an empty list.
  auto end = pages.next();
  ASSERT_TRUE(end.isSuccess());
  EXPECT_FALSE(end.value().has_value());
}

// Three blocks of 36-byte packets, the first page of the first a marker and the last page of the
// last the header; every other page holds distinct values.
struct ThreeBlocks {
  ObmMeasurementHeader header;
  std::vector<DownloadedBlocks::Block> blocks;
};

ThreeBlocks threeBlocks() {
  forcefixtures::HeaderFixture fixture;
  fixture.packetSize = 36;
  ThreeBlocks made{ObmMeasurementHeader::readFrom(forcefixtures::headerBytes(fixture)).value(), {}};
  for (int b = 0; b < 3; ++b) {
    DownloadedBlocks::Block block;
    for (int p = 0; p < 64; ++p) {
      // The pages must differ, as one equal to any of the last five would be skipped. The force
      // value runs up to 2 * 64 + 63 = 191, so no two pages share one and the modulo never takes
      // effect.
      std::vector<PacketFixture> packets(56, forces(std::vector<int>(30, (b * 64 + p) % 250), 1 + p));
      auto page = forcefixtures::dataPage(packets, 36);
      // Filled with 0x11 these two pages are not empty, so a reading that failed to leave them out
      // would show in the frame count.
      if ((b == 0 && p == 0) || (b == 2 && p == 63)) page.assign(2048, 0x11);
      block.insert(block.end(), page.begin(), page.end());
    }
    made.blocks.push_back(std::move(block));
  }
  return made;
}

// Reads to the end or to the first failure and returns the frames gathered so far in both cases.
// failure is written only when a read fails, so it has to be empty on entry for the caller to tell
// the two apart.
std::vector<OmbrilexFrame> allFrames(OmbrilexPacketPages& pages, std::optional<std::string>& failure) {
  std::vector<OmbrilexFrame> frames;
  for (;;) {
    auto next = pages.appendNextFrames(frames);
    if (next.isFailure()) {
      failure = *next.failure();
      return frames;
    }
    if (!next.value()) return frames;
  }
}

// The pages decode the blocks while the download still adds them: the same frames as from the
// complete list, through either reading, the header page told only by the end of the download,
// and a download that fails ends the frames with its reason after the blocks that did arrive.
TEST(ForcePacketPagesTest, PagesDecodedWhileTheBlocksArriveAreThoseOfTheCompleteDownload) {
  const auto made = threeBlocks();
  DownloadedBlocks complete(made.blocks);
  // The expected frames come from next(), while the cases below read through appendNextFrames, so
  // the comparison covers both readings.
  OmbrilexPacketPages packetPages(made.header, complete);
  std::vector<OmbrilexFrame> expected;
  for (;;) {
    auto next = packetPages.next();
    ASSERT_TRUE(next.isSuccess()) << next.toString();
    if (!next.value()) break;
    for (const auto& packet : *next.value()) expected.insert(expected.end(), packet.frames.begin(), packet.frames.end());
  }
  // 192 pages less 2, times 560 frames, is 106400.
  ASSERT_EQ(expected.size(), (3u * 64 - 2) * 560) << "all pages but the marker and the header";

  struct Case {
    const char* name;
    std::size_t blocksBeforeTheEnd;
    bool fails;
  };
  const Case cases[] = {{"complete", 3, false}, {"failing after two blocks", 2, true}, {"failing at once", 0, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadedBlocks arriving;
    OmbrilexPacketPages pages(made.header, arriving);
    // The pause before each block gives the reader time to run out of blocks and wait, so that it
    // meets a list that is still growing.
    std::thread download([&] {
      for (std::size_t b = 0; b < c.blocksBeforeTheEnd; ++b) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        arriving.add(made.blocks[b]);
      }
      if (c.fails) {
        arriving.fail("the reads failed");
      } else {
        arriving.finish();
      }
    });
    std::optional<std::string> failure;
    const auto frames = allFrames(pages, failure);
    // Joined before the checks, because a failing ASSERT leaves the test at once and destroying a
    // joinable std::thread ends the program.
    download.join();
    if (!c.fails) {
      EXPECT_FALSE(failure.has_value());
      ASSERT_EQ(frames.size(), expected.size());
      for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], expected[i]) << "frame " << i;
      continue;
    }
    EXPECT_EQ(failure, std::optional<std::string>("the reads failed"));
    // Every page of the blocks that arrived but the last: whether that one is the header page
    // would have shown only with the next block.
    const std::size_t pagesRead = c.blocksBeforeTheEnd == 0 ? 0 : c.blocksBeforeTheEnd * 64 - 2;
    ASSERT_EQ(frames.size(), pagesRead * 560);
    // expected is the longer list here; its beginning must match what was read before the failure.
    for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], expected[i]) << "frame " << i;
  }
}

// A bounded list holds no more than its bound while its reader reads on: the download waits for
// room, the frames are those of the complete list, and a list nobody reads lets its download end.
TEST(ForcePacketPagesTest, ABoundedListHoldsItsBoundAndStillGivesEveryFrame) {
  const auto made = threeBlocks();
  DownloadedBlocks complete(made.blocks);
  OmbrilexPacketPages whole(made.header, complete);
  std::optional<std::string> failure;
  const auto expected = allFrames(whole, failure);
  ASSERT_FALSE(failure.has_value());

  DownloadedBlocks bounded(2);
  OmbrilexPacketPages pages(made.header, bounded);
  // Written only by the download thread and read after join, so it needs no lock.
  std::size_t mostHeld = 0;
  std::thread download([&] {
    for (const auto& block : made.blocks) {
      // add waits while two blocks are held, so the third goes in only after the reader has let
      // one go. The held count is taken right after each add, when a list that ignored its bound
      // would show it.
      bounded.add(block);
      mostHeld = std::max(mostHeld, bounded.heldBlocks());
    }
    bounded.finish();
  });
  const auto frames = allFrames(pages, failure);
  download.join();
  EXPECT_FALSE(failure.has_value());
  EXPECT_LE(mostHeld, 2u);
  ASSERT_EQ(frames.size(), expected.size());
  for (std::size_t i = 0; i < frames.size(); ++i) ASSERT_EQ(frames[i], expected[i]) << "frame " << i;
  // The value counts the blocks that were added, not those still held.
  EXPECT_EQ(bounded.waitForEnd().value(), 3u);
  EXPECT_TRUE(bounded.wait(0).isFailure()) << "a block read through is let go";

  // Unread, the download waits at its bound until the list is abandoned.
  DownloadedBlocks unread(2);
  std::thread stalled([&] {
    // Nobody reads this list, so the third add waits and the thread cannot end by itself.
    for (const auto& block : made.blocks) unread.add(block);
    unread.finish();
  });
  // Waits for the list to be full, so that abandon meets a download at its bound and not one that
  // has hardly begun.
  ASSERT_TRUE(testing::pumpUntil([&] { return unread.heldBlocks() == 2; }));
  unread.abandon();
  stalled.join();
  // The third block still counts as added after abandon, though the list no longer holds any.
  EXPECT_EQ(unread.waitForEnd().value(), 3u);
  EXPECT_EQ(unread.heldBlocks(), 0u);

  // An unbounded list keeps what its reader has read, for any other reader.
  DownloadedBlocks kept(made.blocks);
  // Reads the whole list once; all three blocks must still be there afterwards, as no bound was
  // given.
  OmbrilexPacketPages first(made.header, kept);
  (void)allFrames(first, failure);
  EXPECT_EQ(kept.heldBlocks(), 3u);
}

}  // namespace
}  // namespace quantorium
