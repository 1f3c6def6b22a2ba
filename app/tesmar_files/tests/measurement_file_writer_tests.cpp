/*
 * Runs the measurement writer on streams that the tests feed themselves, then cuts the finished
 * container into its blocks and checks bytes, offsets and counts. A test starts the write first,
 * then adds frames and notes, closes the streams or tells the writer to stop, and finally runs the
 * task to its end. WriteRun owns the streams and the input built on them, and writerLayoutOf takes
 * the file apart again. Many tests also compare the folder's names, because a write, whether it
 * succeeds or fails, must leave no working files behind. The log capture tells apart failures that
 * look the same in the result.
 */
#include "tesmar_files/measurement_file_writer.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "syscall_trace.h"
#include "schemas/flatbuffers/tesmar_measurement_chunk_generated.h"
#include "schemas/tables/chunk_index.h"
#include "schemas/tables/device_index.h"
#include "schemas/tables/tesmar_measurement.h"
#include "schemas/tables/tesmar_measurement_chunk.h"
#include "schemas/util.h"
#include "tesmar_files_test_support.h"
#include "test_support.h"

namespace quantorium {
namespace {

namespace zb = zelvo_buffers;
using namespace std::chrono_literals;
using testing::Bytes;
using testing::runTask;

// What one device is to send. With 0 frames feedAll adds none, either because the device is meant
// to be silent or because the test feeds it by hand. The period goes into the sensor header and
// also spaces the time stamps.
struct DevicePlan {
  std::string tesmarId;
  std::chrono::microseconds period;
  int frames;
  int cells = 4;
};

// The values follow from the frame number, so a frame's content shows which one it is: cell 1 of
// frame 1000 holds 7001. The mask keeps them within 0 to 32767, so the cast to 16 bits never gives
// a negative value; number 5000 starts at 35000 - 32768 = 2232.
TesmarFrame frameOf(std::int64_t number, std::int64_t timeUs, int cells = 4) {
  TesmarFrame::RawValues values;
  for (int cell = 0; cell < cells; ++cell) values.push_back(static_cast<std::int16_t>((number * 7 + cell) & 0x7FFF));
  return TesmarFrame(DateTime::local(timeUs), std::move(values), number);
}

// Drives one write: a frame stream per device and a notes stream, all fed by the test.
class WriteRun {
 public:
  // `announced`: each device's known frames (its plan's, unless given), for a write into place.
  WriteRun(std::vector<DevicePlan> devices, TesmarMetadata metadata = {},
           PipeTesmarMeasurementInputImpl::MainHeaderSource mainHeader = nullptr,
           std::optional<std::vector<KnownFrames>> announced = std::nullopt)
      : _plans(std::move(devices)) {
    std::vector<TesmarDeviceInput> data;
    for (std::size_t d = 0; d < _plans.size(); ++d) {
      const auto& plan = _plans[d];
      // Held by pointer, so that a controller keeps its address while the vector grows.
      _frames.push_back(std::make_unique<StreamController<TesmarFrame>>());
      data.push_back({PartialTesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(testing::sampleConfiguration(plan.tesmarId)),
                                                           plan.period, TesmarMeasurementZeroMatrix{{1, 2, 3, 4}},
                                                           CumulativeResult::init(4)),
                      _frames.back()->stream()});
      // An empty `announced` gives every device the count of its plan. Entries that are given
      // replace the plans from the first device on: with {{71, 4}} and two devices, the first
      // announces 71 frames and the second still announces its own. Without `announced`,
      // knownFrames stays unset.
      if (announced) data.back().knownFrames = d < announced->size() ? (*announced)[d] : KnownFrames{plan.frames, std::size_t(plan.cells)};
    }
    // The start time has 999 microseconds too many for a whole millisecond, which shows up if the
    // writer rounds up. The note "ignored" must not reach the file, since notes are taken from the
    // notes stream.
    if (!mainHeader) {
      mainHeader = PipeTesmarMeasurementInputImpl::readyMainHeader(TesmarMeasurementMainHeader(
          DateTime::local(1'700'000'000'000'999), DateTime::local(1'700'000'060'000'000), 59'999, "a comment", {{1, "ignored"}}));
    }
    // Recognizable content for the analysis block; the test with outside tools looks for the group
    // "toes" in it.
    TesmarMeasurementAnalysisInfo analysis;
    analysis.analysisMasks.push_back({{{"TESMAR-A", {{3, 0.5}, {4, 1.0}}}}});
    analysis.groupTransformations.push_back({"toes", {{1, 2, 3}, 0.25}});
    _input = std::make_shared<PipeTesmarMeasurementInputImpl>("measurement-id", std::move(data), std::move(mainHeader),
                                                              std::move(analysis), Transformation{{5, 6, 7}, 0.1, 0.2, 0.3},
                                                              std::move(metadata), _notes.stream());
  }

  std::shared_ptr<const PipeTesmarMeasurementInput> input() const { return _input; }
  StreamController<TesmarFrame>& frames(std::size_t device) { return *_frames[device]; }
  StreamController<TesmarNote>& notes() { return _notes; }

  // Every device's frames, interleaved, then the ends of all streams.
  void feedAll(bool closeStreams = true) {
    // Goes on to the longest plan; devices with fewer frames drop out of the turns once theirs are
    // used up.
    int most = 0;
    for (const auto& plan : _plans) most = std::max(most, plan.frames);
    for (int i = 0; i < most; ++i) {
      for (std::size_t d = 0; d < _plans.size(); ++d) {
        if (i < _plans[d].frames) {
          // Numbers start at 1000 while positions in the file start at 0, so a mix-up of frame
          // number and frame index cannot go unnoticed.
          _frames[d]->add(frameOf(i + 1000, 1'700'000'000'000'000 + i * _plans[d].period.count(), _plans[d].cells));
        }
      }
    }
    if (!closeStreams) return;
    // Closes the streams of devices without frames too; this is how a silent device comes to its
    // end.
    for (auto& frames : _frames) frames->close();
    _notes.close();
  }

 private:
  std::vector<DevicePlan> _plans;
  std::vector<std::unique_ptr<StreamController<TesmarFrame>>> _frames;
  StreamController<TesmarNote> _notes;
  std::shared_ptr<PipeTesmarMeasurementInputImpl> _input;
};

// The blocks of a container as the writer must have laid them out, split at the separators.
struct WriterLayout {
  // The bytes between separators, without the separators themselves.
  Bytes main, analysis, transformation, deviceIndex;
  // Number of zero bytes that fill up the room kept for the device index.
  std::size_t zeroFill = 0;
  struct Device {
    Bytes sensorHeader, chunkIndex;
    std::vector<Bytes> chunks;
  };
  std::vector<Device> devices;
  Bytes metadata;
};

// Returns the bytes from `position` up to the next separator and moves `position` past that
// separator. A block of 10 bytes at 8 ends at 18 and leaves `position` at 40. Two separators in a
// row give an empty block. The throw ends the test when no separator follows, because gtest's
// ASSERT macros cannot be used in a function that returns a value.
Bytes nextBlock(const Bytes& file, std::size_t& position) {
  const auto end = zb::findBufferSeparator(file, position);
  EXPECT_TRUE(end.has_value()) << "no separator after byte " << position;
  if (!end) throw std::runtime_error("broken container");
  Bytes block(file.begin() + static_cast<std::ptrdiff_t>(position), file.begin() + static_cast<std::ptrdiff_t>(*end));
  position = *end + zb::kZelvoBufferSeparatorLength;
  return block;
}

WriterLayout writerLayoutOf(const Bytes& file) {
  WriterLayout layout;
  // Skips the magic number and the version, which have no separator after them.
  std::size_t position = 8;
  layout.main = nextBlock(file, position);
  layout.analysis = nextBlock(file, position);
  layout.transformation = nextBlock(file, position);
  layout.deviceIndex = nextBlock(file, position);
  const auto zeros = nextBlock(file, position);
  layout.zeroFill = zeros.size();
  EXPECT_EQ(zeros, Bytes(zeros.size(), 0));
  // The blocks carry no type of their own, so their meaning comes from their order and from the
  // counts in the indices. The device index must be decoded before the devices can be split, and a
  // chunk index before its chunks.
  const auto indices = zb::DeviceIndicesHeader::fromBytes(std::span<const std::uint8_t>(layout.deviceIndex));
  for (std::uint32_t d = 0; d < indices.value().deviceIndices()->size(); ++d) {
    WriterLayout::Device device;
    device.sensorHeader = nextBlock(file, position);
    device.chunkIndex = nextBlock(file, position);
    const auto chunkIndex = zb::MeasurementChunkIndicesHeader::fromBytes(std::span<const std::uint8_t>(device.chunkIndex));
    for (std::uint32_t c = 0; c < chunkIndex.value().measurementChunkIndices()->size(); ++c) {
      device.chunks.push_back(nextBlock(file, position));
    }
    // After the separator of the last chunk another one follows directly, which reads as an empty
    // block and closes the device.
    EXPECT_TRUE(nextBlock(file, position).empty()) << "device separator of device " << d;
    layout.devices.push_back(std::move(device));
  }
  layout.metadata = nextBlock(file, position);
  EXPECT_EQ(position, file.size()) << "the metadata block is the last block";
  return layout;
}

class MeasurementFileWriterTest : public ::testing::Test {
 protected:
  // The seed is fixed, so the chunk lengths the writer picks are the same on every run. Two
  // writers with the same seed can be compared byte for byte.
  std::shared_ptr<MeasurementFlatbufferSerializer> writer(std::uint64_t seed = 11,
                                                          std::size_t writeAheadBytes = MeasurementWriterSettings{}.chunkWriteAheadBytes) {
    return MeasurementFlatbufferSerializer::create(
        Clock::system(), {.seed = seed, .noteFileTimeout = 5000ms, .chunkWriteAheadBytes = writeAheadBytes});
  }

  MeasurementFlatbufferSerializer::WriteResult writeAll(WriteRun& run, const std::filesystem::path& target,
                                                        StreamController<int>* progress = nullptr) {
    // The write has to be started before the feeding: the call itself sets the writer running, and
    // the frames added next wait in its queues until runTask lets it work.
    auto task = writer()->pipeMeasurementIntoFile(target, run.input(), progress);
    run.feedAll();
    return runTask(std::move(task));
  }

  testing::TempDir _dir;
  testing::LogCapture _log{measurementIoLog()};
};

TEST_F(MeasurementFileWriterTest, ThreeDevicesAtDifferentRatesFollowTheLayoutExactly) {
  // 1 Hz and 2 Hz give chunks of about 60 and 120 frames, so each device has several.
  WriteRun run({{"TESMAR-A", 1'000'000us, 150}, {"TESMAR-B", 500'000us, 250}, {"TESMAR-C", 1'000'000us, 61}});
  const auto target = _dir / "three.tesmar";
  StreamController<int> progress;
  std::vector<int> counts;
  auto counting = progress.stream().listen([&](int count) { counts.push_back(count); });
  auto task = writer()->pipeMeasurementIntoFile(target, run.input(), &progress);
  run.notes().add({1500, "first note"});
  run.notes().add({2500, "second note"});
  run.feedAll();
  const auto result = runTask(std::move(task));
  ASSERT_TRUE(result.isSuccess()) << testing::readText(target);
  EXPECT_EQ(result.value(), target);
  // The working files for sections and notes must be gone once the container is complete.
  EXPECT_EQ(_dir.names(), std::vector<std::string>{"three.tesmar"});

  const auto file = testing::readBytes(target);
  // Magic number first, then version 0.3 with the low byte of each number first.
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 8), (Bytes{0x09, 0x8D, 0xD0, 0x14, 0x00, 0x00, 0x03, 0x00}));
  const auto layout = writerLayoutOf(file);
  const auto reserve = tesmar_format::reserveLength(3, layout.main.size(), layout.analysis.size(), layout.transformation.size());
  // 64 bytes are kept per device for the device index, and four separators are counted: those
  // after the main header, the analysis, the transformation and the device index.
  EXPECT_EQ(reserve, 64 * 3 + static_cast<std::int64_t>(layout.main.size() + layout.analysis.size() + layout.transformation.size()) + 4 * 22);
  // Index and zeros together take exactly the 64 * 3 bytes kept for them, so the devices start at
  // the same place however long the index turns out.
  EXPECT_EQ(layout.zeroFill, 64 * 3 - layout.deviceIndex.size());
  // Header, reserve and the separator after the zeros come before the first device. The offsets in
  // the device index count from here, not from the start of the file.
  const auto areaStart = static_cast<std::size_t>(8 + reserve + 22);
  EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(areaStart) - 22, file.begin() + static_cast<std::ptrdiff_t>(areaStart)),
            Bytes(zb::zelvoBufferSeparator().begin(), zb::zelvoBufferSeparator().end()));

  const auto indices = zb::DeviceIndicesHeader::fromBytes(std::span<const std::uint8_t>(layout.deviceIndex)).value();
  std::int64_t deviceStart = 0;
  const std::vector<std::int64_t> frameCounts{150, 250, 61};
  for (std::size_t d = 0; d < 3; ++d) {
    const auto entry = (*indices.deviceIndices())[static_cast<std::uint32_t>(d)];
    EXPECT_EQ(entry.byteOffsetOfDeviceInfoStart(), deviceStart) << d;
    const auto& device = layout.devices[d];
    // The sensor header sits at the recorded offset.
    EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(areaStart + deviceStart),
                    file.begin() + static_cast<std::ptrdiff_t>(areaStart + deviceStart + device.sensorHeader.size())),
              device.sensorHeader);
    const auto header = zb::TesmarSensorHeader::fromBytes(std::span<const std::uint8_t>(device.sensorHeader)).value();
    EXPECT_EQ(header.frameCount(), frameCounts[d]);
    // Despite its name the field holds the period: 2 Hz is stored as 500'000 microseconds.
    EXPECT_EQ(header.sampleRateUs(), d == 1 ? 500'000 : 1'000'000);
    EXPECT_EQ(std::string(*header.configuration()->hardwareIdentifiers()->tesmarId()), std::string("TESMAR-") + char('A' + d));
    EXPECT_EQ(header.zeroMatrix()->dataAdc()->toVector(), (std::vector<std::uint16_t>{1, 2, 3, 4}));

    const auto chunkIndex = zb::MeasurementChunkIndicesHeader::fromBytes(std::span<const std::uint8_t>(device.chunkIndex)).value();
    // The 44 bytes are the two separators after the sensor header and the chunk index. Chunk
    // offsets count from this point.
    const auto chunkBase = areaStart + deviceStart + device.sensorHeader.size() + device.chunkIndex.size() + 44;
    // The running values say where the next chunk has to begin, so a gap, an overlap or a lost
    // frame shows at the first chunk it touches. fullSize stays -1 until a chunk that is not the
    // last has set it.
    std::int64_t nextFrame = 0, nextOffset = 0, fullSize = -1;
    const auto entries = *chunkIndex.measurementChunkIndices();
    for (std::uint32_t c = 0; c < entries.size(); ++c) {
      const auto chunk = entries[c];
      EXPECT_EQ(chunk.firstFrame(), nextFrame);
      EXPECT_EQ(chunk.byteOffsetStart(), nextOffset);
      // The end offset is exclusive and leaves out the separator.
      EXPECT_EQ(chunk.byteOffsetEnd() - chunk.byteOffsetStart(), static_cast<std::int64_t>(device.chunks[c].size()));
      EXPECT_EQ(Bytes(file.begin() + static_cast<std::ptrdiff_t>(chunkBase + chunk.byteOffsetStart()),
                      file.begin() + static_cast<std::ptrdiff_t>(chunkBase + chunk.byteOffsetEnd())),
                device.chunks[c]);
      const auto frames = zb::TesmarMeasurementChunk::fromBytes(std::span<const std::uint8_t>(device.chunks[c])).value();
      // lastFrame is inclusive, hence the + 1: frames 0 to 59 are 60.
      const auto size = chunk.lastFrame() - chunk.firstFrame() + 1;
      EXPECT_EQ(frames.frames()->size(), size);
      EXPECT_EQ((*frames.frames())[0].number(), 1000 + chunk.firstFrame());
      // The highest number here is 1249, whose cell 1 holds 8744. That is below 32768, so the mask
      // in frameOf changes nothing and the plain formula holds.
      EXPECT_EQ((*frames.frames())[0].data()->toVector()[1], static_cast<std::uint16_t>((1000 + chunk.firstFrame()) * 7 + 1));
      if (c + 1 < entries.size()) {
        if (fullSize < 0) fullSize = size;
        EXPECT_EQ(size, fullSize) << "every chunk but the last holds the frames-per-chunk count";
      } else {
        // A device with a single chunk has no full size to compare with, so the chunk is compared
        // with itself.
        EXPECT_LE(size, fullSize < 0 ? size : fullSize);
      }
      nextFrame = chunk.lastFrame() + 1;
      nextOffset = chunk.byteOffsetEnd() + 22;
    }
    EXPECT_EQ(nextFrame, frameCounts[d]);
    // The end recorded for a device includes the separator after its last chunk, but not the
    // closing separator of the device. That one is the 22 added for the next start.
    EXPECT_EQ(entry.byteOffsetOfMeasurementEnd(),
              static_cast<std::int64_t>(chunkBase - areaStart) + nextOffset);
    deviceStart = entry.byteOffsetOfMeasurementEnd() + 22;
  }
  // 150 and 250 frames against chunks of about 60 and 120 give at least two chunks, even if the
  // chosen length lies somewhat above the middle.
  EXPECT_GE(layout.devices[0].chunks.size(), 2u);
  EXPECT_GE(layout.devices[1].chunks.size(), 2u);

  const auto main = zb::TesmarMeasurementMainHeader::fromBytes(std::span<const std::uint8_t>(layout.main)).value();
  // The 999 microseconds of the start time are cut off, not rounded up.
  EXPECT_EQ(main.measurementStartTimeMsSinceEpoch(), 1'700'000'000'000);
  EXPECT_EQ(main.measurementLengthMs(), 59'999);
  EXPECT_EQ(std::string(*main.id()), "measurement-id");
  EXPECT_EQ(std::string(*main.comment()), "a comment");
  // The notes come from the notes file, not from the main header given.
  ASSERT_EQ(main.notes()->size(), 2u);
  EXPECT_EQ(std::string(*(*main.notes())[1].note()), "second note");
  EXPECT_EQ((*main.notes())[1].relativeTimestampMs(), 2500u);

  // Each device counts its own chunks from 1.
  EXPECT_EQ(std::count(counts.begin(), counts.end(), 1), 3);
}

TEST_F(MeasurementFileWriterTest, OutsideToolsAgree) {
  // The third device sends 5 frames and so fills just a part of one chunk. The identification sets
  // its first field alone, so that unset fields can be checked to be absent.
  WriteRun run({{"TESMAR-A", 1'000'000us, 130}, {"TESMAR-B", 250'000us, 300}, {"TESMAR-C", 1'000'000us, 5}},
               TesmarMetadata({VideoSyncMetadata{"cam.mp4", 1234, 10, 20, VideoSync({{1s, 2s}})}},
                              MeasurementIdentification(MeasurementIdentificationField{"P-1", "Patient"}, std::nullopt, std::nullopt,
                                                        std::nullopt),
                              std::make_shared<const TesmarMask>("mask", DateTime::local(0), std::vector<TesmarArea>{})));
  const auto target = _dir / "outside.tesmar";
  ASSERT_TRUE(writeAll(run, target).isSuccess());
  const auto file = testing::readBytes(target);
  const auto layout = writerLayoutOf(file);

  // flatc decodes every block of the file with the schemas.
  const auto main = testing::decodeWithFlatc(_dir, layout.main, "tesmar_measurement", "TesmarMeasurementMainHeader");
  EXPECT_EQ(main["id"], "measurement-id");
  EXPECT_EQ(testing::decodeWithFlatc(_dir, layout.analysis, "tesmar_measurement", "AnalysisInformation")
                ["analysisGroupTransformations"][0]["groupId"],
            "toes");
  // The last of the three angles given to the input in WriteRun, which shows that the angles are
  // not swapped.
  EXPECT_EQ(testing::decodeWithFlatc(_dir, layout.transformation, "transformation", "Transformation")["yaw"], 0.3);
  EXPECT_EQ(testing::decodeWithFlatc(_dir, layout.deviceIndex, "device_index", "DeviceIndicesHeader")["deviceIndices"].size(), 3u);
  for (const auto& device : layout.devices) {
    EXPECT_FALSE(testing::decodeWithFlatc(_dir, device.sensorHeader, "tesmar_measurement", "TesmarSensorHeader").is_null());
    EXPECT_FALSE(testing::decodeWithFlatc(_dir, device.chunkIndex, "chunk_index", "MeasurementChunkIndicesHeader").is_null());
    for (const auto& chunk : device.chunks) {
      const auto json = testing::decodeWithFlatc(_dir, chunk, "tesmar_measurement_chunk", "TesmarMeasurementChunk");
      EXPECT_FALSE(json["frames"].empty());
    }
  }
  const auto metadata = testing::decodeWithFlatc(_dir, layout.metadata, "tesmar_measurement", "TesmarMetadata");
  EXPECT_EQ(metadata["videoSyncMetadata"][0]["filename"], "cam.mp4");
  EXPECT_EQ(metadata["measurementIdentification"]["id0"], "P-1");
  EXPECT_FALSE(metadata["measurementIdentification"].contains("id1"));
  EXPECT_EQ(metadata["mask"]["uuid"], "mask");

  // A walker with nothing but Python's struct recomputes the reserve and every offset.
  const std::string command = std::string("'") + QUANTORIUM_PYTHON + "' '" + QUANTORIUM_TESMAR_FILES_TEST_DIR +
                              "/tesmar_container_walker.py' '" + target.string() + "'";
  // The walker reports trouble through its exit code; what it printed is added to the message when
  // the check fails.
  ASSERT_EQ(testing::runCommand(command, _dir / "walker.json"), 0) << testing::readText(_dir / "walker.json");
  const auto walked = nlohmann::json::parse(testing::readText(_dir / "walker.json"));
  EXPECT_EQ(walked["reserve"], tesmar_format::reserveLength(3, layout.main.size(), layout.analysis.size(), layout.transformation.size()));
  EXPECT_EQ(walked["devices"][1]["frameCount"], 300);
  EXPECT_EQ(walked["devices"][2]["chunks"].size(), 1u);
  // Start of the second device = recorded end of the first + one closing separator.
  EXPECT_EQ(walked["devices"][1]["byteOffsetOfDeviceInfoStart"].get<std::int64_t>(),
            walked["devices"][0]["byteOffsetOfMeasurementEnd"].get<std::int64_t>() + 22);

  // md5sum agrees with the file checksum, also for an empty file.
  testing::writeBytes(_dir / "empty", {});
  for (const auto& path : {target, _dir / "empty"}) {
    const auto digest = runTask(zb::getMd5ChecksumFor(path));
    ASSERT_TRUE(digest.isSuccess());
    ASSERT_EQ(testing::runCommand("md5sum '" + path.string() + "' | cut -c1-32", _dir / "md5"), 0);
    // `cut` keeps the 32 hex digits of the digest and ends its line, hence the added line break.
    EXPECT_EQ(digest.value() + "\n", testing::readText(_dir / "md5"));
  }
}

TEST_F(MeasurementFileWriterTest, ChunksAtOneHundredHertzHoldAboutAMinute) {
  for (const std::uint64_t seed : {1u, 2u, 3u}) {
    // At 100 Hz a minute is 6000 frames. With chunks of 5901 to 6099 frames, two full ones take
    // 11'802 to 12'198 of the 12'500, so 302 to 698 remain and there are three chunks whatever the
    // seed picks.
    WriteRun run({{"TESMAR-A", 10'000us, 12'500}});
    const auto target = _dir / ("hundred" + std::to_string(seed) + ".tesmar");
    auto task = MeasurementFlatbufferSerializer::create(Clock::system(), {.seed = seed})->pipeMeasurementIntoFile(target, run.input());
    run.feedAll();
    ASSERT_TRUE(runTask(std::move(task)).isSuccess());
    const auto layout = writerLayoutOf(testing::readBytes(target));
    const auto entries = *zb::MeasurementChunkIndicesHeader::fromBytes(std::span<const std::uint8_t>(layout.devices[0].chunkIndex))
                              .value()
                              .measurementChunkIndices();
    ASSERT_EQ(entries.size(), 3u);
    // The first chunk starts at frame 0, so its last index + 1 is its length.
    const auto full = entries[0].lastFrame() + 1;
    EXPECT_GE(full, 5901);
    EXPECT_LE(full, 6099);
    EXPECT_EQ(entries[1].lastFrame() - entries[1].firstFrame() + 1, full);
    EXPECT_EQ(entries[2].lastFrame(), 12'499);
  }
}

// Written into place from the frames announced, the file is the one the sections give, byte for
// byte: chunks of one frame, chunk boundaries hit and missed by one, cells that pad their frames
// differently, devices of different rates side by side.
TEST_F(MeasurementFileWriterTest, ChunksWrittenIntoPlaceGiveTheSameFile) {
  // The chunks at 1 Hz hold 60 frames: 59 and 61 lie one to each side, and 120 fills two exactly.
  // Cell values take two bytes, so 4095 cells give 8190 bytes, which is not a multiple of four,
  // while 4096 cells give 8192.
  const std::vector<std::vector<DevicePlan>> cases{
      {{"TESMAR-A", 1'000'000us, 1}},
      {{"TESMAR-A", 1'000'000us, 120}},
      {{"TESMAR-A", 1'000'000us, 59, 1}, {"TESMAR-B", 1'000'000us, 61, 3}},
      {{"TESMAR-A", 100'000us, 1300, 64}, {"TESMAR-B", 250'000us, 7, 5}, {"TESMAR-C", 10'000us, 7000, 2}},
      {{"TESMAR-A", 1'000'000us, 130, 4096}, {"TESMAR-B", 1'000'000us, 121, 4095}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    const auto fromSections = _dir / ("sections" + std::to_string(c) + ".tesmar");
    const auto placed = _dir / ("placed" + std::to_string(c) + ".tesmar");
    WriteRun sectionsRun(cases[c]);
    // Both ways of writing get the same seed. With different seeds the chunk lengths could differ,
    // and so could the files, without either being wrong.
    auto sectionsTask = writer(c)->pipeMeasurementIntoFile(fromSections, sectionsRun.input());
    sectionsRun.feedAll();
    ASSERT_TRUE(runTask(std::move(sectionsTask)).isSuccess());
    // Chunks written ahead while they are built, after every batch or in odd pieces, or whole.
    for (const std::size_t writeAhead : {std::size_t{1}, std::size_t{4093}, MeasurementWriterSettings{}.chunkWriteAheadBytes}) {
      SCOPED_TRACE("written ahead from " + std::to_string(writeAhead) + " bytes");
      // The next pass must start without a target, otherwise a file left from the pass before
      // could be taken for the new one.
      std::filesystem::remove(placed);
      // The empty list makes each device announce just the frames its plan will send.
      WriteRun placedRun(cases[c], {}, nullptr, std::vector<KnownFrames>{});
      auto placedTask = writer(c, writeAhead)->pipeKnownMeasurementIntoFile(placed, placedRun.input());
      placedRun.feedAll();
      ASSERT_TRUE(runTask(std::move(placedTask)).isSuccess()) << (_log.lines().empty() ? "" : _log.lines().back());
      // Compared inside EXPECT_TRUE, so a difference does not make gtest print the contents of
      // both files.
      EXPECT_TRUE(testing::readBytes(placed) == testing::readBytes(fromSections));
    }
  }
  // One file from sections and one written into place per case: 10 names for the 5 cases.
  EXPECT_EQ(_dir.names().size(), 2 * cases.size()) << "nothing else is left beside the files";
}

// A chunk whose frames spell the separator fails the write into place even when the bytes went to
// the disk ahead of the chunk's end, the separator straddling two pieces written or not.
TEST_F(MeasurementFileWriterTest, ASeparatorInAChunkWrittenAheadFailsTheWriteIntoPlace) {
  const auto target = _dir / "kept.tesmar";
  const Bytes earlier{1, 2, 3, 4};
  testing::writeBytes(target, earlier);
  TesmarFrame::RawValues spelled;
  const auto& separator = zb::zelvoBufferSeparator();
  // Packs two separator bytes into one cell value, the first of them in the low byte. Stored low
  // byte first, the cells then give the separator's bytes in their order; its 22 bytes need 11
  // cells.
  for (std::size_t i = 0; i < separator.size(); i += 2) spelled.push_back(static_cast<std::int16_t>(separator[i] | (separator[i + 1] << 8)));
  for (const std::size_t writeAhead : {std::size_t{1}, std::size_t{5}, std::size_t{4093}}) {
    // In a chunk of 60 frames these are the first frame, one near the start and the last.
    for (const int at : {0, 3, 59}) {
      SCOPED_TRACE("frame " + std::to_string(at) + ", written ahead from " + std::to_string(writeAhead) + " bytes");
      // The plan has 0 frames because the test adds them itself; feedAll then merely closes the
      // streams. The 90 frames announced match the 90 added, so the count cannot be the cause of
      // the failure.
      WriteRun run({{"TESMAR-A", 1'000'000us, 0, int(spelled.size())}}, {}, nullptr,
                   std::vector<KnownFrames>{{90, spelled.size()}});
      auto task = writer(11, writeAhead)->pipeKnownMeasurementIntoFile(target, run.input());
      for (int i = 0; i < 90; ++i) {
        auto values = spelled;
        // The other frames get their index in the first cell, in place of the first two bytes of
        // the separator.
        if (i != at) values[0] = static_cast<std::int16_t>(i);
        run.frames(0).add(TesmarFrame(DateTime::local(1'700'000'000'000'000 + i * 1'000'000), values, i));
      }
      run.feedAll();
      EXPECT_TRUE(runTask(std::move(task)).isFailure());
      EXPECT_TRUE(_log.contains("holds the buffer separator"));
      // The write must not touch the file already at the target, even though bytes had gone to the
      // disk before the separator was found.
      EXPECT_EQ(testing::readBytes(target), earlier);
      EXPECT_EQ(_dir.names(), std::vector<std::string>{"kept.tesmar"});
    }
  }
}

// Frames that turn out otherwise than announced (fewer, more, other cells) would not fill their
// places: the write fails, leaves nothing behind, and an earlier file stays.
TEST_F(MeasurementFileWriterTest, FramesOtherThanAnnouncedFailTheWriteIntoPlace) {
  // TESMAR-A really sends 70 frames of 4 cells. Announced are one too many, one too few, the right
  // number with a fifth cell, and none at all.
  const std::vector<std::pair<std::string, KnownFrames>> cases{
      {"fewer", {71, 4}}, {"more", {69, 4}}, {"other cells", {70, 5}}, {"none", {0, 4}}};
  const auto target = _dir / "kept.tesmar";
  const Bytes earlier{1, 2, 3, 4};
  testing::writeBytes(target, earlier);
  for (const auto& [name, announced] : cases) {
    for (const std::size_t writeAhead : {std::size_t{1}, MeasurementWriterSettings{}.chunkWriteAheadBytes}) {
      SCOPED_TRACE(name + ", written ahead from " + std::to_string(writeAhead) + " bytes");
      // Just the first device gets the wrong announcement; the second keeps the 40 frames of its
      // plan. One device that does not fit is thus enough to fail the whole write.
      WriteRun run({{"TESMAR-A", 1'000'000us, 70}, {"TESMAR-B", 1'000'000us, 40}}, {}, nullptr,
                   std::vector<KnownFrames>{announced});
      auto task = writer(11, writeAhead)->pipeKnownMeasurementIntoFile(target, run.input());
      run.feedAll();
      EXPECT_TRUE(runTask(std::move(task)).isFailure());
      EXPECT_EQ(testing::readBytes(target), earlier);
      EXPECT_EQ(_dir.names(), std::vector<std::string>{"kept.tesmar"});
    }
  }
}

TEST_F(MeasurementFileWriterTest, ExactlyTwoChunksOfFramesGiveNoEmptyThirdChunk) {
  // With one device at 1 Hz the count is 60 (the spread is 0).
  WriteRun run({{"TESMAR-A", 1'000'000us, 120}});
  ASSERT_TRUE(writeAll(run, _dir / "two.tesmar").isSuccess());
  // A chunk that fills up exactly at the last frame must not cause another one to be opened for
  // frames that never come.
  EXPECT_EQ(writerLayoutOf(testing::readBytes(_dir / "two.tesmar")).devices[0].chunks.size(), 2u);
}

TEST_F(MeasurementFileWriterTest, AFailedWriteLeavesNothingBehindAndKeepsAnEarlierFile) {
  const auto target = _dir / "kept.tesmar";
  const Bytes earlier{1, 2, 3, 4};
  testing::writeBytes(target, earlier);
  // The only device delivers no frame: there is nothing to write.
  WriteRun run({{"TESMAR-A", 1'000'000us, 0}});
  // Gives the writer something to store although no frame arrives; the check of the folder below
  // shows that nothing of it stays behind.
  run.notes().add({1, "a note"});
  EXPECT_TRUE(writeAll(run, target).isFailure());
  EXPECT_EQ(testing::readBytes(target), earlier);
  EXPECT_EQ(_dir.names(), std::vector<std::string>{"kept.tesmar"});
  EXPECT_TRUE(_log.contains("No device sent a frame"));
  EXPECT_TRUE(_log.contains("already existed, not deleting it"));
}

// One mat that sent nothing does not cost the others their recording: the file holds the devices
// with frames, in their order, and the silent one is named.
TEST_F(MeasurementFileWriterTest, ASilentDeviceIsLeftOutAndTheOthersAreKept) {
  const auto target = _dir / "two.tesmar";
  // The silent device stands in the middle, so leaving it out must also close the gap in the order
  // and in the offsets of the devices after it.
  WriteRun run({{"TESMAR-A", 1'000'000us, 70}, {"TESMAR-B", 1'000'000us, 0}, {"TESMAR-C", 1'000'000us, 40}});
  // Created before the write starts, so that the deletions at its end are recorded.
  SyscallTrace trace(_dir.path());
  ASSERT_TRUE(writeAll(run, target).isSuccess());
  EXPECT_EQ(_dir.names(), std::vector<std::string>{"two.tesmar"});
  EXPECT_TRUE(_log.contains("No frames found for device TESMAR-B"));

  const auto layout = writerLayoutOf(testing::readBytes(target));
  // The silent device has no entry in the device index at all, rather than one with zero frames.
  ASSERT_EQ(layout.devices.size(), 2u);
  std::vector<std::uint64_t> frameCounts;
  for (const auto& device : layout.devices) {
    frameCounts.push_back(zb::TesmarSensorHeader::fromBytes(std::span<const std::uint8_t>(device.sensorHeader)).value().frameCount());
  }
  EXPECT_EQ(frameCounts, (std::vector<std::uint64_t>{70, 40}));

  // The sections, which may hold gigabytes, are deleted away from the event loop.
  int sectionsDeleted = 0;
  for (const auto& event : trace.events()) {
    const auto name = event.path.filename().string();
    // Searching backwards from position 0 can match just at the start, so this keeps the deleted
    // files whose names begin with "two.tesmar_". The notes file is left out of the check.
    if (event.call != "unlink" || name.rfind("two.tesmar_", 0) != 0 || name == "two.tesmar_notes") continue;
    ++sectionsDeleted;
    EXPECT_NE(event.thread, std::this_thread::get_id()) << event.path;
  }
  // Without this lower bound the loop would also pass if no deletion had been recorded.
  EXPECT_GE(sectionsDeleted, 3) << trace.toString();
}

TEST_F(MeasurementFileWriterTest, UnwritableInputsFailClearly) {
  struct Case {
    const char* name;
    std::vector<DevicePlan> devices;
    bool separatorInFrames;
    const char* log;
  };
  // The rate is a whole number of frames per second: a period of 2'000'000us would be half a frame
  // per second and becomes 0 Hz, which is refused like a period of 0.
  const std::vector<Case> cases{
      {"rate of 0 Hz", {{"TESMAR-A", 0us, 10}}, false, "gives a rate of 0 Hz"},
      {"period longer than a second", {{"TESMAR-A", 2'000'000us, 10}}, false, "gives a rate of 0 Hz"},
      {"frames holding the separator", {{"TESMAR-A", 1'000'000us, 0}}, true, "holds the buffer separator"},
  };
  for (const auto& c : cases) {
    WriteRun run(c.devices);
    const auto target = _dir / "bad.tesmar";
    auto task = writer()->pipeMeasurementIntoFile(target, run.input());
    if (c.separatorInFrames) {
      // Eleven cell values whose little-endian bytes spell the separator.
      TesmarFrame::RawValues values;
      const auto& separator = zb::zelvoBufferSeparator();
      for (std::size_t i = 0; i < separator.size(); i += 2) values.push_back(static_cast<std::int16_t>(separator[i] | (separator[i + 1] << 8)));
      // Five frames are fewer than a chunk at 1 Hz holds, so the separator has to be found in a
      // chunk that is cut short by the end of the stream.
      for (int i = 0; i < 5; ++i) run.frames(0).add(TesmarFrame(DateTime::local(i), values, i));
    }
    run.feedAll();
    EXPECT_TRUE(runTask(std::move(task)).isFailure()) << c.name;
    EXPECT_TRUE(_log.contains(c.log)) << c.name;
    // There was no earlier file here, so a failed write must leave the folder empty.
    EXPECT_EQ(_dir.names(), std::vector<std::string>{}) << c.name;
  }
}

// Frames that come faster than the disk takes them are not held without bound: once the devices
// together have more cell bytes waiting than the limit, the recording stops, and every frame taken
// until then, of every device, is in the file.
TEST_F(MeasurementFileWriterTest, ABacklogPastTheLimitStopsTheRecordingAndKeepsEveryFrameTaken) {
  // Frames of 4 cells hold 8 bytes: the 11th waiting frame of the devices passes 80 bytes, though
  // neither device alone holds that many.
  struct LiveInput : PipeTesmarMeasurementInputImpl {
    using PipeTesmarMeasurementInputImpl::PipeTesmarMeasurementInputImpl;
    // Bytes of cell values that may wait for all devices together. Reaching the limit is still
    // allowed: 10 frames are 80 bytes, and the 11th, with 88, goes past it.
    std::optional<std::int64_t> backlogLimitBytes() const override { return 80; }
  };
  auto writing = writer();
  int toldBehind = 0;
  writing->setFellBehindHandler([&] { ++toldBehind; });
  WriteRun run({{"TESMAR-A", 1'000'000us, 0}, {"TESMAR-B", 1'000'000us, 0}});
  // Built on the streams of `run`, so frames added through `run` reach this input.
  auto live = std::make_shared<LiveInput>("live-id", run.input()->data(),
                                          PipeTesmarMeasurementInputImpl::readyMainHeader(TesmarMeasurementMainHeader::atRecordingStop(
                                              DateTime::local(0), DateTime::local(40'000'000))),
                                          TesmarMeasurementAnalysisInfo{}, Transformation{}, TesmarMetadata{}, run.notes().stream());
  const auto target = _dir / "behind.tesmar";
  auto task = writing->pipeMeasurementIntoFile(target, live);
  // Fed without letting the writer run, as a disk that takes nothing would.
  for (int i = 0; i < 6; ++i) run.frames(1).add(frameOf(i, i * 1'000'000));
  // With 6 frames of the other device waiting, the fifth frame here is the 11th in total. It is
  // still taken, and the 35 after it are dropped.
  for (int i = 0; i < 40; ++i) run.frames(0).add(frameOf(i, i * 1'000'000));
  EXPECT_TRUE(writing->fellBehind());
  // The handler is called once per recording that falls behind, not once for each frame dropped.
  EXPECT_EQ(toldBehind, 1);
  EXPECT_EQ(writing->totalQueuedBytes(), 11 * 8);
  // 48 bytes are the 6 frames of TESMAR-B, the longer of the two queues, whereas the total above
  // also counts the 5 frames of TESMAR-A.
  EXPECT_EQ(writing->queuedBytes(), 6 * 8);
  // The stop holds for both devices: these frames are dropped too, although their own device had
  // fewer than 80 bytes waiting.
  for (int i = 6; i < 40; ++i) run.frames(1).add(frameOf(i, i * 1'000'000));
  // The frame streams stay open on purpose. Falling behind has ended the recording already, so the
  // write finishes without their being closed.
  run.notes().close();
  const auto result = runTask(std::move(task));
  ASSERT_TRUE(result.isSuccess());
  EXPECT_TRUE(writing->fellBehind());
  EXPECT_TRUE(_log.contains("The disk cannot keep up with the recording"));

  const auto layout = writerLayoutOf(testing::readBytes(target));
  ASSERT_EQ(layout.devices.size(), 2u);
  std::vector<std::uint64_t> frameCounts;
  for (const auto& device : layout.devices) {
    frameCounts.push_back(zb::TesmarSensorHeader::fromBytes(std::span<const std::uint8_t>(device.sensorHeader)).value().frameCount());
  }
  // 5 + 6 are the 11 frames taken, including the one that went past the limit.
  EXPECT_EQ(frameCounts, (std::vector<std::uint64_t>{5, 6}));
  EXPECT_EQ(_dir.names(), std::vector<std::string>{"behind.tesmar"});

  // A write without a limit (a file rewrite) takes whatever waits; the next write is not behind.
  WriteRun again({{"TESMAR-A", 1'000'000us, 300}});
  // The 300 frames make 2400 bytes waiting at once, far more than the 80 allowed before, but this
  // input sets no limit. The flag is cleared for the new write, and the handler is not called
  // again.
  auto second = writing->pipeMeasurementIntoFile(_dir / "again.tesmar", again.input());
  again.feedAll();
  EXPECT_TRUE(runTask(std::move(second)).isSuccess());
  EXPECT_FALSE(writing->fellBehind());
  EXPECT_EQ(toldBehind, 1);
  const auto rewritten = writerLayoutOf(testing::readBytes(_dir / "again.tesmar"));
  EXPECT_EQ(zb::TesmarSensorHeader::fromBytes(std::span<const std::uint8_t>(rewritten.devices[0].sensorHeader)).value().frameCount(), 300u);
}

TEST_F(MeasurementFileWriterTest, StopSignalsEndALiveRecording) {
  // Left open until after the stop, as the length of a live recording is not known before. The
  // writer must wait for it before it can write the main header.
  Completer<TesmarMeasurementMainHeader> mainHeader;
  TesmarMetadata metadata;
  // The live input hands over its metadata when the container is assembled.
  struct LiveInput : PipeTesmarMeasurementInputImpl {
    using PipeTesmarMeasurementInputImpl::PipeTesmarMeasurementInputImpl;
    // Reads `latest` at every call, so metadata set long after the write has started still reaches
    // the file. The empty metadata given to the constructor is not used.
    TesmarMetadata metadata() const override { return *latest; }
    std::shared_ptr<TesmarMetadata> latest = std::make_shared<TesmarMetadata>();
  };
  WriteRun run({{"TESMAR-A", 1'000'000us, 0}, {"TESMAR-B", 1'000'000us, 0}}, {},
               [mainHeader]() { return mainHeader.future(); });
  auto live = std::make_shared<LiveInput>("live-id", run.input()->data(), [mainHeader]() { return mainHeader.future(); },
                                          TesmarMeasurementAnalysisInfo{}, Transformation{}, TesmarMetadata{}, run.notes().stream());
  auto writing = writer();
  const auto target = _dir / "live.tesmar";
  auto task = writing->pipeMeasurementIntoFile(target, live);
  EXPECT_TRUE(writing->isRunning());
  // A second write while one runs fails at once and leaves the first alone.
  WriteRun other({{"TESMAR-C", 1'000'000us, 1}});
  // The target differs from the first one, so it is the running write and not the file name that
  // causes the refusal.
  EXPECT_TRUE(runTask(writing->pipeMeasurementIntoFile(_dir / "other.tesmar", other.input())).isFailure());
  EXPECT_TRUE(_log.contains("Measurement already running for "));

  for (int i = 0; i < 90; ++i) {
    // Neither frame stream is closed in this test; the stop signal alone has to end both devices.
    run.frames(0).add(frameOf(i, i * 1'000'000));
    if (i < 30) run.frames(1).add(frameOf(i, i * 1'000'000));
  }
  *live->latest = TesmarMetadata({VideoSyncMetadata{"late.mp4", 1, 2, 3, VideoSync()}}, std::nullopt, nullptr);
  // Without this the writer would wait for more notes until its time-out of five seconds.
  run.notes().close();
  // The stop takes effect at the call, not when the task is run: the 110 frames added next, before
  // anything has run, must already be ignored.
  auto finishing = writing->finishAllMeasurements();
  // Frames after the stop are neither counted nor written.
  for (int i = 90; i < 200; ++i) run.frames(0).add(frameOf(i, i * 1'000'000));
  mainHeader.complete(TesmarMeasurementMainHeader::atRecordingStop(DateTime::local(0), DateTime::local(90'000'000)));
  // Finishing and writing are two tasks on the same recording, and both give the path of the
  // finished file.
  const auto finished = runTask(std::move(finishing));
  const auto result = runTask(std::move(task));
  ASSERT_TRUE(result.isSuccess());
  ASSERT_TRUE(finished.isSuccess());
  EXPECT_EQ(finished.value(), result.value());
  EXPECT_FALSE(writing->isRunning());

  const auto layout = writerLayoutOf(testing::readBytes(target));
  EXPECT_EQ(zb::TesmarSensorHeader::fromBytes(std::span<const std::uint8_t>(layout.devices[0].sensorHeader)).value().frameCount(), 90u);
  EXPECT_EQ(zb::TesmarSensorHeader::fromBytes(std::span<const std::uint8_t>(layout.devices[1].sensorHeader)).value().frameCount(), 30u);
  const auto metadataTable = zb::TesmarMetadata::fromBytes(std::span<const std::uint8_t>(layout.metadata)).value();
  EXPECT_EQ(std::string(*(*metadataTable.videoSyncMetadata())[0].filename()), "late.mp4");
  const auto main = zb::TesmarMeasurementMainHeader::fromBytes(std::span<const std::uint8_t>(layout.main)).value();
  EXPECT_EQ(main.measurementLengthMs(), 90'000);
  // The notes stream ended without a note, so the field is absent from the header rather than an
  // empty list.
  EXPECT_FALSE(main.notes().has_value());

  // The instance writes again once idle; with nothing running, finishing fails at once.
  EXPECT_TRUE(runTask(writing->finishAllMeasurements()).isFailure());
  WriteRun again({{"TESMAR-A", 1'000'000us, 3}});
  auto second = writing->pipeMeasurementIntoFile(_dir / "again.tesmar", again.input());
  again.feedAll();
  EXPECT_TRUE(runTask(std::move(second)).isSuccess());
}

TEST_F(MeasurementFileWriterTest, NotesThatNeverEndAreWrittenUpToTheTimeOut) {
  WriteRun run({{"TESMAR-A", 1'000'000us, 3}});
  // A short time-out instead of the fixture's five seconds, because this test has to sit through
  // it.
  auto writing = MeasurementFlatbufferSerializer::create(Clock::system(), {.seed = 1, .noteFileTimeout = 50ms});
  auto task = writing->pipeMeasurementIntoFile(_dir / "n.tesmar", run.input());
  run.notes().add({5, "kept"});
  for (int i = 0; i < 3; ++i) run.frames(0).add(frameOf(i, i));
  run.frames(0).close();  // the notes stream stays open
  ASSERT_TRUE(runTask(std::move(task)).isSuccess());
  EXPECT_TRUE(_log.contains("Note file did not finish in time"));
  const auto main = zb::TesmarMeasurementMainHeader::fromBytes(
                        std::span<const std::uint8_t>(writerLayoutOf(testing::readBytes(_dir / "n.tesmar")).main))
                        .value();
  // Running into the time-out is not a failure: the recording is kept, with the notes that had
  // arrived by then.
  ASSERT_TRUE(main.notes().has_value());
  EXPECT_EQ(std::string(*(*main.notes())[0].note()), "kept");
  EXPECT_EQ(_dir.names(), std::vector<std::string>{"n.tesmar"});
}

TEST_F(MeasurementFileWriterTest, MemoryHoldsAboutOneChunkPerDevice) {
  // 1 Hz: 60 frames per chunk. The frames' values are shared, so a weak pointer per frame tells
  // whether the writer still holds it.
  WriteRun run({{"TESMAR-A", 1'000'000us, 0}});
  auto writing = writer();
  auto task = writing->pipeMeasurementIntoFile(_dir / "memory.tesmar", run.input());
  std::vector<std::weak_ptr<const TesmarFrame::RawValues>> alive;
  const auto held = [&] {
    return static_cast<std::size_t>(std::count_if(alive.begin(), alive.end(), [](const auto& w) { return !w.expired(); }));
  };
  std::size_t mostHeld = 0;
  for (int i = 0; i < 600; ++i) {
    // Owned through a shared pointer that the frame takes over, so the weak pointer expires once
    // the writer drops its last reference.
    auto values = std::make_shared<const TesmarFrame::RawValues>(TesmarFrame::RawValues(256, 1));
    alive.push_back(values);
    run.frames(0).add(TesmarFrame(DateTime::local(i), values, i));
    // The test must give up its own reference before counting, or the newest frame would always
    // count as held.
    values.reset();
    mostHeld = std::max(mostHeld, held());
    // Every chunk is released once it is written, long before the recording ends.
    if (i % 60 == 59) EXPECT_TRUE(testing::pumpUntil([&] { return held() == 0; })) << i;
  }
  // Nothing is pumped while a chunk fills up, so at most its 60 frames wait, however long the
  // recording gets.
  EXPECT_LE(mostHeld, 60u);
  run.frames(0).close();
  run.notes().close();
  ASSERT_TRUE(runTask(std::move(task)).isSuccess());
}

// A chunk is sized by its first frame; frames that grow past that room move the chunk off its
// place in the section, and every frame must still be in the file as it came.
TEST_F(MeasurementFileWriterTest, FramesOutgrowingTheirChunksRoomAreAllKept) {
  WriteRun run({{"TESMAR-A", 1'000'000us, 0}});
  auto task = writer()->pipeMeasurementIntoFile(_dir / "grown.tesmar", run.input());
  std::vector<TesmarFrame> fed;
  for (int i = 0; i < 130; ++i) {
    // Frames 0, 60 and 120 open the chunks and are small. Room for 60 frames like these is 60 * 4
    // * 2 = 480 bytes of values, while the 59 large frames of a full chunk bring 4'720'000.
    fed.push_back(frameOf(i, 1'700'000'000'000'000 + i * 1'000'000LL, i % 60 == 0 ? 4 : 40'000));
    run.frames(0).add(fed.back());
  }
  run.frames(0).close();
  run.notes().close();
  ASSERT_TRUE(runTask(std::move(task)).isSuccess());

  const auto layout = writerLayoutOf(testing::readBytes(_dir / "grown.tesmar"));
  ASSERT_EQ(layout.devices.size(), 1u);
  // Counts on across the chunks, so frames that are lost, doubled or out of order shift the
  // comparison and show up.
  std::size_t next = 0;
  for (const auto& chunk : layout.devices[0].chunks) {
    // The raw accessors follow offsets without checking them, so the chunk has to be verified
    // before it is walked.
    flatbuffers::Verifier verifier(chunk.data(), chunk.size());
    ASSERT_TRUE(zb::raw::VerifyTesmarMeasurementChunkBuffer(verifier));
    for (const auto* frame : *zb::raw::GetTesmarMeasurementChunk(chunk.data())->frames()) {
      ASSERT_LT(next, fed.size());
      const auto raw = fed[next].rawData();
      EXPECT_EQ(frame->number(), fed[next].frameNumber());
      ASSERT_EQ(frame->data()->size(), raw.size()) << next;
      // The frame holds signed and the file unsigned 16-bit values; the cast compares them by
      // their bits.
      EXPECT_TRUE(std::equal(raw.begin(), raw.end(), frame->data()->begin(),
                             [](std::int16_t a, std::uint16_t b) { return static_cast<std::uint16_t>(a) == b; }))
          << next;
      ++next;
    }
  }
  // The loop alone would also pass with frames missing at the end; this makes sure that the last
  // one fed was reached.
  EXPECT_EQ(next, fed.size());
  EXPECT_EQ(_dir.names(), std::vector<std::string>{"grown.tesmar"});
}

}  // namespace
}  // namespace quantorium
