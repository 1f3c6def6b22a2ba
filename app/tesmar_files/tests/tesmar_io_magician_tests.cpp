// The front end over files the writer wrote: whole reads, ranges across chunk borders, the header
// summary, length information and its caches.

#include <gtest/gtest.h>

#include "log_capture.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "tesmar_container_fixture.h"

namespace quantorium {
namespace {

using namespace testing;

// Three devices at different rates and lengths, so every device has its own chunk borders.
Recording threeDevices() {
  // The number offsets 0, 10'000 and 20'000 keep the frame content of the devices apart, so a
  // frame handed to the wrong device fails the comparison in expectFrames. Tests rely on the order
  // and the counts 150, 300 and 90: index 1 is the longest device and index 2 the shortest.
  Recording recording;
  recording.devices = {
      {.configuration = sampleConfiguration("left"), .frames = 150, .numberOffset = 0},
      {.configuration = sampleConfiguration("right"), .samplePeriod = std::chrono::microseconds(500'000), .frames = 300,
       .numberOffset = 10'000, .cells = 4},
      {.configuration = sampleConfiguration("third"), .frames = 90, .numberOffset = 20'000, .cells = 2},
  };
  recording.notes = {{1500, "first step"}, {3000, "second step"}};
  return recording;
}

// Checks the half-open range from start to end against frames generated again from the device's
// offset and cell count. Only end is clamped here, so callers must pass a start of at least 0. A
// failed ASSERT leaves this helper only; the calling test goes on with its next device.
void expectFrames(const std::vector<TesmarFrame>& frames, const ContainerDevice& device, std::int64_t start,
                  std::int64_t end) {
  end = std::min(end, device.frames);
  // A range wholly past the device's end must give an empty list. For the device with 90 frames,
  // 100 to 170 becomes 100 to 90, the difference of -10 is raised to 0, and the loop below does
  // not run.
  ASSERT_EQ(static_cast<std::int64_t>(frames.size()), std::max<std::int64_t>(end - start, 0));
  for (std::int64_t n = start; n < end; ++n) {
    const auto expected = recordedFrame(device.numberOffset, n, device.cells);
    const auto& frame = frames[static_cast<std::size_t>(n - start)];
    ASSERT_EQ(frame, expected) << "frame " << n;
    // The raw data is compared in its own right, so the check does not depend on what the frame's
    // equality operator covers.
    ASSERT_TRUE(std::ranges::equal(frame.rawData(), expected.rawData())) << "frame " << n;
  }
}

TEST(TesmarIoMagicianTest, ReadsAWholeRecording) {
  TempDir dir;
  const auto recording = threeDevices();
  const auto path = dir / "whole.tesmar";
  writeRecording(path, recording);
  const auto magician = TesmarIoMagician::create();
  const auto measurement = runTask(magician->readMeasurementFromFile(path));
  ASSERT_TRUE(measurement.isSuccess()) << measurement.toString();
  EXPECT_EQ(measurement.value().id(), "recording-1");
  EXPECT_EQ(measurement.value().mainHeader().comment(), "a comment");
  EXPECT_EQ(measurement.value().mainHeader().notes(), recording.notes);
  EXPECT_EQ(measurement.value().mainHeader().startTime(), recording.mainHeader.startTime());
  const auto& data = measurement.value().sensorData();
  ASSERT_EQ(data.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(data[k].first.offlineInformation().configuration(), recording.devices[k].configuration);
    EXPECT_EQ(data[k].first.samplePeriod(), recording.devices[k].samplePeriod);
    EXPECT_EQ(data[k].first.frameCount(), recording.devices[k].frames);
    expectFrames(data[k].second, recording.devices[k], 0, recording.devices[k].frames);
  }
}

TEST(TesmarIoMagicianTest, RangesAcrossEveryChunkBorderOfEveryDevice) {
  TempDir dir;
  const auto recording = threeDevices();
  const auto path = dir / "borders.tesmar";
  writeRecording(path, recording);
  const auto magician = TesmarIoMagician::create();
  // rawInfo has to run first: it makes the magician's reader scan the file, and deserializer(path)
  // then hands back that same reader with its file cache filled.
  ASSERT_TRUE(runTask(magician->rawInfo(path)).isSuccess());
  const auto cache = magician->deserializer(path)->fileCache();
  std::vector<std::int64_t> borders;
  for (const auto& device : cache->devices) {
    // With a single chunk a device would have no inner border, and the ranges below would prove
    // nothing about joining chunks.
    EXPECT_GE(device.chunks.size(), 2u) << device.slot.toString();
    for (const auto& chunk : device.chunks) borders.push_back(chunk.firstFrameNumber);
  }
  for (const auto border : borders) {
    // The first range takes three frames on either side of the border, the second starts one frame
    // before it and runs for 71. Borders of one device are tried on all three, so they also fall
    // inside chunks of the others. A border at 120 gives 119 to 190: 31 frames from the first
    // device, 71 from the second, none from the third.
    for (const auto& [start, end] : {std::pair{border - 3, border + 3}, std::pair{border - 1, border + 70}}) {
      SCOPED_TRACE(std::to_string(start) + " - " + std::to_string(end));
      const auto read = runTask(magician->partialMeasurementByFrameNumber(path, start, end));
      ASSERT_TRUE(read.isSuccess());
      for (std::size_t k = 0; k < 3; ++k) {
        // For a border at 0 the read is asked for a negative start, such as -3, and is expected to
        // answer as if it were 0.
        expectFrames(read.value().sensorData()[k].second, recording.devices[k], std::max<std::int64_t>(start, 0), end);
      }
    }
  }
}

TEST(TesmarIoMagicianTest, RawInfoAndLengthReadNoFrames) {
  TempDir dir;
  const auto path = dir / "raw.tesmar";
  writeRecording(path, threeDevices());
  const auto magician = TesmarIoMagician::create();
  const auto info = runTask(magician->rawInfo(path));
  ASSERT_TRUE(info.isSuccess());
  EXPECT_EQ(info.value().id, "recording-1");
  ASSERT_EQ(info.value().deviceToLastFrameNumber.size(), 3u);
  // Frame numbers count from zero, so 300 frames end at 299.
  EXPECT_EQ(info.value().deviceToLastFrameNumber[1].second, 299);
  EXPECT_EQ(info.value().samplePeriod, std::chrono::microseconds(1'000'000));
  const auto length = runTask(magician->measurementLengthInformation(path));
  ASSERT_TRUE(length.isSuccess());
  // The frame count is that of the longest device. The duration is not frames times period: 300
  // frames at half a second would be 150 seconds, not 90.5.
  EXPECT_EQ(length.value(), (MeasurementLengthInformation{300, std::chrono::milliseconds(90'500),
                                                          std::chrono::microseconds(1'000'000)}));
  // These counters mean something only because deserializer(path) returns the reader both calls
  // above used. No chunk was read, and the second call reused the scan of the first.
  EXPECT_EQ(magician->deserializer(path)->chunkReads(), 0);
  EXPECT_EQ(magician->deserializer(path)->structureScans(), 1);
}

TEST(TesmarIoMagicianTest, KeepsOneReaderAndItsBudget) {
  TempDir dir;
  const auto a = dir / "a.tesmar";
  const auto b = dir / "b.tesmar";
  writeRecording(a, threeDevices());
  writeRecording(b, threeDevices());
  const auto magician = TesmarIoMagician::create();
  // The budget counts frames per device: 300'000 by default, the given number when create gets
  // one, and 0 without a cache.
  EXPECT_EQ(magician->deserializer(a)->frameCache().framesPerDevice(), 300'000);
  EXPECT_EQ(TesmarIoMagician::create(20'000)->deserializer(a)->frameCache().framesPerDevice(), 20'000);
  EXPECT_EQ(TesmarIoMagician::createNoCache()->deserializer(a)->frameCache().framesPerDevice(), 0);

  ASSERT_TRUE(runTask(magician->partialMeasurementByFrameNumber(a, 10, 80)).isSuccess());
  const auto reader = magician->deserializer(a);
  // Taken after the first read, so the identical second read must leave the count unchanged.
  const auto reads = reader->chunkReads();
  ASSERT_TRUE(runTask(magician->partialMeasurementByFrameNumber(a, 10, 80)).isSuccess());
  EXPECT_EQ(magician->deserializer(a), reader);
  EXPECT_EQ(reader->chunkReads(), reads);  // served from the frame cache
  // A, then B, then A: A gets a new reader that scans again.
  ASSERT_TRUE(runTask(magician->rawInfo(b)).isSuccess());
  EXPECT_NE(magician->deserializer(a), reader);

  const auto noCache = TesmarIoMagician::createNoCache();
  // Without caching, each call builds a new reader, so counters can't be followed through
  // deserializer here.
  EXPECT_NE(noCache->deserializer(a), noCache->deserializer(a));
  // Two facades share nothing.
  EXPECT_NE(TesmarIoMagician::create()->deserializer(a), magician->deserializer(a));
}

TEST(TesmarIoMagicianTest, AWriteDropsThePathsCachesUnlessNothingIsCached) {
  TempDir dir;
  const auto path = dir / "rewritten.tesmar";
  writeRecording(path, threeDevices());
  auto shorter = threeDevices();
  // One device is left, and only its configuration is used below; the frame count of 150 plays no
  // part in the piped file.
  shorter.devices.resize(1);
  const auto pipeShorter = [&](TesmarIoMagician& magician) {
    StreamController<TesmarFrame> frames;
    StreamController<TesmarNote> notes;
    auto input = std::make_shared<PipeTesmarMeasurementInputImpl>(
        "again",
        std::vector<TesmarDeviceInput>{{PartialTesmarMeasurementSensorHeader(
                                            TesmarOfflineDeviceInformation(shorter.devices[0].configuration),
                                            std::chrono::microseconds(1'000'000), {}),
                                        frames.stream()}},
        PipeTesmarMeasurementInputImpl::readyMainHeader(TesmarMeasurementMainHeader::empty()),
        TesmarMeasurementAnalysisInfo{}, Transformation::identity(), TesmarMetadata(), notes.stream());
    // The pipe is set up before any frame is added. All ten frames are added and both streams
    // closed before runTask asks for the result, as nothing could feed them afterwards.
    auto written = magician.pipeMeasurementIntoFile(input, path);
    for (int n = 0; n < 10; ++n) frames.add(recordedFrame(0, n, 3));
    frames.close();
    notes.close();
    return runTask(std::move(written));
  };
  for (const bool cached : {true, false}) {
    SCOPED_TRACE(cached ? "default" : "noCache");
    // The previous pass left the ten-frame file behind, so each pass restores the long one before
    // its magician exists.
    writeRecording(path, threeDevices());
    const auto magician = cached ? TesmarIoMagician::create() : TesmarIoMagician::createNoCache();
    // Besides checking the value, this call makes the magician remember a length of 300 before the
    // file is replaced.
    ASSERT_EQ(runTask(magician->measurementLengthInformation(path)).value().frameCount, 300);
    ASSERT_TRUE(pipeShorter(*magician).isSuccess());
    // The remembered length is separate from the readers. By default the write drops it and 10 is
    // computed from the new file; with createNoCache the write drops nothing, so the earlier 300
    // is still returned.
    EXPECT_EQ(runTask(magician->measurementLengthInformation(path)).value().frameCount, cached ? 10 : 300);
    // A whole read finds the single new device in both passes, whatever length is remembered.
    EXPECT_EQ(runTask(magician->readMeasurementFromFile(path)).value().sensorData().size(), 1u);
  }
}

TEST(TesmarIoMagicianTest, LengthInformationOfTwoDevices) {
  TempDir dir;
  Recording recording;
  recording.devices = {{.configuration = sampleConfiguration("a"), .frames = 100},
                       {.configuration = sampleConfiguration("b"), .frames = 150}};
  // The two times differ by 90'500'000 microseconds, which agrees with the 90'500 milliseconds
  // given as the length.
  recording.mainHeader = TesmarMeasurementMainHeader(DateTime::local(36'000'250'000), DateTime::local(36'090'750'000),
                                                     90'500, std::nullopt, {});
  const auto path = dir / "length.tesmar";
  writeRecording(path, recording);
  const auto length = runTask(TesmarIoMagician::create()->measurementLengthInformation(path));
  ASSERT_TRUE(length.isSuccess());
  // The larger count wins; the devices are not added up to 250.
  EXPECT_EQ(length.value().frameCount, 150);
  EXPECT_EQ(length.value().duration, std::chrono::milliseconds(90'500));
}

TEST(TesmarIoMagicianTest, FailuresPassThroughWithTheirKind) {
  TempDir dir;
  writeBytes(dir / "empty.tesmar", {});
  const auto magician = TesmarIoMagician::create();
  // The capture must exist before the read, or the messages checked below would be missed.
  LogCapture log(measurementIoLog());
  const auto read = runTask(magician->readMeasurementFromFile(dir / "empty.tesmar"));
  EXPECT_EQ(read.failure(), MeasurementIoMagicianFailure::emptyFile);
  EXPECT_TRUE(log.contains("read measurement error: Failure(MeasurementIoMagicianFailure.emptyFile)"));
  // Only a whole read was requested, so this message shows that reading also computes the length
  // information, which fails and logs on its own.
  EXPECT_TRUE(log.contains("measurement length info error"));
  // A failure is not kept: the next call computes again.
  EXPECT_TRUE(runTask(magician->measurementLengthInformation(dir / "empty.tesmar")).isFailure());
}

}  // namespace
}  // namespace quantorium
