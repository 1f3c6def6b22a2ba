// The force-file reader and its front end: windows of frames against what was written, the chunks
// a window reads, the drevix cache at its limit, damaged chunk indexes and chunk sizes, mixed
// frame periods, equal sections, metadata for older files, writing back and the repair.

#include <gtest/gtest.h>

#include <fstream>

#include "force_files/ombrilex_file_transformer.h"
#include "force_files/ombrilex_flatbuffer_deserializer.h"
#include "force_files/ombrilex_io_magician.h"
#include "force_files_test_support.h"
#include "foundation/named_loggers.h"
#include "load_file_fixture.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::expectedHeels;
using FixtureDevice = testing::LoadFixtureDevice;
using testing::heelsOf;

// Each entry gives name, chirality, frame period in ms, frame count and frames per chunk. Left
// therefore has chunks starting at 0, 100, 200 and 300 (the last holds 50 frames), right at 0, 70,
// 140, 210 and 280 (the last holds 20). Lengths and borders differ on purpose: the windows, chunk
// counts and clamped ends expected in the tests below depend on these numbers.
const std::vector<FixtureDevice> kTwoInsoles = {{"left", Chirality::left, 10, 350, 100}, {"right", Chirality::right, 10, 300, 70}};

TEST(OmbrilexReaderTest, AnyWindowEqualsWhatWasWritten) {
  testing::TempDir folder;
  const auto file = folder / "m.load";
  testing::writeFixture(file, kTwoInsoles, {{0, "start"}, {1500, "jump"}});
  // The window asked for, then the half-open range each device should return. A device clamps the
  // window to its own length, so one request can yield different ranges: 280 to 1000 gives 70
  // frames of left and 20 of right.
  struct Case {
    std::int64_t start, end;
    std::int64_t leftFrom, leftTo, rightFrom, rightTo;
  };
  const Case cases[] = {
      {0, 350, 0, 350, 0, 300},      // whole file
      {95, 205, 95, 205, 95, 205},   // across chunk borders of both devices
      {-5, 3, 0, 3, 0, 3},           // a negative start reads from 0
      {280, 1000, 280, 350, 280, 300},  // past one device's end
      {100, 100, 0, 0, 0, 0},        // empty window
      {10, 5, 0, 0, 0, 0},           // end before start
      // Starting on a chunk's last frame (left chunks of 100, right ones of 70).
      {99, 150, 99, 150, 99, 150},
      {69, 71, 69, 71, 69, 71},
      {139, 140, 139, 140, 139, 140},
  };
  for (const auto& c : cases) {
    // A fresh reader for each window, and the same reader again: the frame cache answers alike.
    auto reader = OmbrilexMeasurementFlatbufferDeserializer::create(file);
    // The first pass has to read chunks from the file, the second can be served from what the
    // reader kept. Both must give the same frames, also for the empty and reversed windows, which
    // succeed with no frames instead of failing.
    for (int pass = 0; pass < 2; ++pass) {
      auto read = testing::runTask(reader->partialMeasurementByFrameNumber(c.start, c.end));
      ASSERT_TRUE(read.isSuccess()) << c.start << "-" << c.end;
      EXPECT_EQ(heelsOf(read.value(), "left"), expectedHeels(c.leftFrom, c.leftTo)) << c.start << "-" << c.end;
      EXPECT_EQ(heelsOf(read.value(), "right"), expectedHeels(c.rightFrom, c.rightTo)) << c.start << "-" << c.end;
      EXPECT_EQ(read.value().sampleRate(), 10ms);
    }
  }
  // The reader is a temporary that lives until the end of this full expression, so the task has to
  // run to completion inside it. The measurement it yields is used after the reader is gone.
  auto whole = testing::runTask(OmbrilexMeasurementFlatbufferDeserializer::create(file)->partialMeasurementByFrameNumber(0, 350));
  const std::map<std::int64_t, std::string> notes{{0, "start"}, {1500, "jump"}};
  EXPECT_EQ(whole.value().notes(), notes);
  // Frame 7 of the right insole holds what was written for it, all areas.
  const auto& right = whole.value().data()[1].second;
  // Heels alone would not notice a mix-up in the other areas, so one frame is compared as a whole.
  // The second argument of fixtureFrame is the position of the device in the fixture, here 1 for
  // right, and the last one says whether the frame carries IMU samples.
  EXPECT_EQ(right[7], testing::fixtureFrame(7, 1, false));
}

TEST(OmbrilexReaderTest, WindowsStayWholeWhileTheFrameCacheDropsTheChunksTheyCameFrom) {
  // More frames than the frame cache keeps per device: chunks leave the cache during a read.
  constexpr std::int64_t kFrames = OmbrilexMeasurementFlatbufferDeserializer::kFramesCachedPerDevice * 2 + 500;
  testing::TempDir folder;
  const auto file = folder / "m.load";
  // Chunks of 1000 and 700 frames make the two devices drop chunks at different points of the same
  // read.
  testing::writeFixture(file, {{"left", Chirality::left, 10, kFrames, 1000}, {"right", Chirality::right, 10, kFrames, 700}});
  auto reader = OmbrilexMeasurementFlatbufferDeserializer::create(file);
  auto whole = testing::runTask(reader->partialMeasurementByFrameNumber(0, kFrames));
  ASSERT_TRUE(whole.isSuccess());
  EXPECT_EQ(heelsOf(whole.value(), "left"), expectedHeels(0, kFrames));
  EXPECT_EQ(heelsOf(whole.value(), "right"), expectedHeels(0, kFrames));

  // A window answered from the cache, then reads far away that push its chunks out of it.
  const auto reads = reader->chunkReads();
  auto cached = testing::runTask(reader->partialMeasurementByFrameNumber(kFrames - 3000, kFrames - 100));
  ASSERT_TRUE(cached.isSuccess());
  EXPECT_EQ(reader->chunkReads(), reads) << "the tail of the file is still cached";
  // These windows lie at the start and middle of the file and then cover all of it, which forces
  // chunks to be read again. The result held in cached is left alone meanwhile and compared only
  // after the loop.
  for (const auto& [from, to] : {std::pair<std::int64_t, std::int64_t>{0, 9000}, {4000, 12'000}, {0, kFrames}}) {
    auto other = testing::runTask(reader->partialMeasurementByFrameNumber(from, to));
    ASSERT_TRUE(other.isSuccess());
    EXPECT_EQ(heelsOf(other.value(), "right"), expectedHeels(from, to)) << from << "-" << to;
  }
  EXPECT_GT(reader->chunkReads(), reads);
  // The earlier window must still hold its frames after the reader dropped the chunks behind them.
  // A result that only pointed into the cache would show up here as wrong or dangling frames.
  EXPECT_EQ(heelsOf(cached.value(), "left"), expectedHeels(kFrames - 3000, kFrames - 100));
  EXPECT_EQ(heelsOf(cached.value(), "right"), expectedHeels(kFrames - 3000, kFrames - 100));
  EXPECT_EQ(cached.value().data()[0].second.front(), testing::fixtureFrame(kFrames - 3000, 0, false));
}

TEST(OmbrilexReaderTest, FramesZeroToOneReadOneChunkPerDeviceAndAChunkStartingAtTheEndIsNotRead) {
  testing::TempDir folder;
  const auto file = folder / "m.load";
  testing::writeFixture(file, kTwoInsoles);
  auto reader = OmbrilexMeasurementFlatbufferDeserializer::create(file);
  auto read = testing::runTask(reader->partialMeasurementByFrameNumber(0, 1));
  ASSERT_TRUE(read.isSuccess());
  // One chunk for left (0-99) and one for right (0-69). The counter covers all devices of the
  // reader, so a third read would mean that a neighbouring chunk was touched needlessly.
  EXPECT_EQ(reader->chunkReads(), 2);
  EXPECT_EQ(heelsOf(read.value(), "left").size(), 1u);
  EXPECT_EQ(heelsOf(read.value(), "right").size(), 1u);

  // A new reader starts with its own count and an empty cache; with the first one, chunks already
  // read would hide what this window needs.
  auto upToBorder = OmbrilexMeasurementFlatbufferDeserializer::create(file);
  // The end is exclusive, so the last frame wanted is 69, which is still in right's first chunk.
  // Comparing chunk starts with the end inclusively would load the chunk at 70 too and give 3
  // reads.
  ASSERT_TRUE(testing::runTask(upToBorder->partialMeasurementByFrameNumber(0, 70)).isSuccess());
  EXPECT_EQ(upToBorder->chunkReads(), 2) << "the right insole's chunk starting at 70 is not needed";
}

TEST(OmbrilexReaderTest, TheDrevixCacheKeepsItsLimitWhicheverWayChunksArrive) {
  testing::TempDir folder;
  const auto file = folder / "m.load";
  // This file only supplies a real device and a real drevix. The same drevix is stored under every
  // key, since the cases look at which keys survive and not at the content.
  testing::writeFixture(file, {{"left", Chirality::left, 10, 100, 100}});
  std::ifstream in(file, std::ios::binary);
  auto structure = readLoadFileStructure(in, file.string()).value();
  const auto drevix = readDrevixAt(in, structure.devices[0].chunkRanges[0]).value();
  const auto device = OmbrilexFileCache::fromStructure(structure).value().ombrilexDevices()[0];
  // The chunk start is the last field of the key and the one drevixCacheStarts reports. The value
  // 10 above it only fills the field between.
  auto key = [&](std::int64_t start) { return OmbrilexMeasurementFlatbufferDeserializer::DrevixKey{device, start + 10, start}; };

  struct Case {
    std::vector<std::int64_t> starts;
    // Listed in order of arrival, oldest first, not sorted by start: after 50 replaces 300 the
    // expected list is 200, 50.
    std::vector<std::int64_t> kept;
  };
  // With room for two, a chunk that starts before everything kept replaces the newest entry,
  // otherwise the oldest goes. In the last case 300 and 100 fill the cache, 200 drops 300, 150
  // lies between 100 and 200 and drops 100, and 120 lies before both 200 and 150 and drops 150,
  // leaving 200 and 120.
  const Case cases[] = {
      {{100, 200, 300}, {200, 300}},      // forward: the oldest goes
      {{100, 200, 300, 50}, {200, 50}},   // back before the newest: the newest goes
      {{300, 100, 200}, {100, 200}},      // between a backward cache's ends: still no more than two
      {{300, 100, 200, 150, 120}, {200, 120}},
  };
  for (const auto& c : cases) {
    auto reader = OmbrilexMeasurementFlatbufferDeserializer::create(file, 2);
    for (const auto start : c.starts) reader->addToDrevixCache(key(start), drevix);
    EXPECT_EQ(reader->drevixCacheStarts(), c.kept);
  }
  // With a limit of 0 there is no entry to evict, and adding must leave the cache empty instead of
  // keeping one chunk.
  auto none = OmbrilexMeasurementFlatbufferDeserializer::create(file, 0);
  none->addToDrevixCache(key(1), drevix);
  EXPECT_TRUE(none->drevixCacheStarts().empty());
}

TEST(OmbrilexReaderTest, DamagedChunkIndexesAndSizesFailWhileTheRawPassesYieldEveryChunk) {
  struct Case {
    const char* what;
    std::int64_t from, to;  // the index value patched
    MeasurementIoMagicianFailure failure;
  };
  // Device "left" has chunks 0-99, 100-199, 200-249; "right" 0-69, ... (values unique in the file).
  const Case cases[] = {
      {"a chunk index with a gap", 200, 201, MeasurementIoMagicianFailure::chunkStartEndFrameNumberOutOfSync},
      {"overlapping chunks", 200, 150, MeasurementIoMagicianFailure::chunkStartEndFrameNumberOutOfSync},
      {"an index claiming 2 frames more than the body", 249, 251, MeasurementIoMagicianFailure::chunkSizeAndFrameCountDesync},
  };
  for (const auto& c : cases) {
    testing::TempDir folder;
    const auto file = folder / "m.load";
    // patchInt64 finds its target by value, so 200 and 249 must each occur once in the file. Other
    // frame counts or chunk sizes can break that, for example by giving the right device a chunk
    // that starts at 200.
    const std::vector<FixtureDevice> devices = {{"left", Chirality::left, 10, 250, 100}, {"right", Chirality::right, 10, 140, 70}};
    testing::writeFixture(file, devices);
    testing::patchInt64(file, c.from, c.to);
    auto read = testing::runTask(OmbrilexMeasurementFlatbufferDeserializer::create(file)->partialMeasurementByFrameNumber(0, 300));
    ASSERT_TRUE(read.isFailure()) << c.what;
    EXPECT_EQ(read.failure(), c.failure) << c.what;
    // Each of these failures must count as repairable, because the data itself is still present,
    // as the raw passes below show.
    EXPECT_TRUE(canBeAutoRecovered(*read.failure())) << c.what;

    auto raw = OmbrilexRawPassReader::open(file);
    ASSERT_TRUE(raw.isSuccess()) << c.what;
    auto passes_ = std::move(raw).value();
    std::size_t left = 0;
    std::size_t right = 0;
    std::size_t passes = 0;
    while (auto pass = passes_.next()) {
      ++passes;
      left += heelsOf(*pass, "left").size();
      right += heelsOf(*pass, "right").size();
    }
    // Left has three chunks and right two, so the longer device sets the number of passes and the
    // last pass brings nothing for right. The totals are the frames really stored, 100 + 100 + 50
    // and 70 + 70, whatever the patched index says.
    EXPECT_EQ(passes, 3u) << c.what;
    EXPECT_EQ(left, 250u) << c.what;
    EXPECT_EQ(right, 140u) << c.what;
  }
}

TEST(OmbrilexReaderTest, EachDeviceIsNumberedByItsOwnFramePeriod) {
  testing::TempDir folder;
  const auto file = folder / "m.load";
  // Both devices cover 1.2 seconds, 120 frames of 10 ms and 240 of 5 ms. The window counts frames
  // of each device separately, so slow ends at its own frame 120 while fast goes on to 240.
  testing::writeFixture(file, {{"slow", Chirality::left, 10, 120, 50}, {"fast", Chirality::right, 5, 240, 100}});
  auto read = testing::runTask(OmbrilexMeasurementFlatbufferDeserializer::create(file)->partialMeasurementByFrameNumber(0, 240));
  ASSERT_TRUE(read.isSuccess());
  EXPECT_EQ(heelsOf(read.value(), "slow"), expectedHeels(0, 120));
  EXPECT_EQ(heelsOf(read.value(), "fast"), expectedHeels(0, 240));
}

TEST(OmbrilexReaderTest, TwoSectionsWithEqualPropertiesStayTwoDevices) {
  testing::TempDir folder;
  const auto file = folder / "m.load";
  // Name, chirality and period are equal, so only the position in the file tells the sections
  // apart. The lengths 80 and 60 show whether one section was merged into the other or read twice.
  testing::writeFixture(file, {{"pad", Chirality::none, 10, 80, 50}, {"pad", Chirality::none, 10, 60, 50}});
  auto read = testing::runTask(OmbrilexMeasurementFlatbufferDeserializer::create(file)->partialMeasurementByFrameNumber(0, 100));
  ASSERT_TRUE(read.isSuccess());
  ASSERT_EQ(read.value().data().size(), 2u);
  EXPECT_EQ(read.value().data()[0].second.size(), 80u);
  EXPECT_EQ(read.value().data()[1].second.size(), 60u);
  EXPECT_EQ(read.value().data()[1].second[5].forces()[1].second.newton, 1.0) << "the second section's own frames";
  // Both were written as "pad", yet the names must differ after reading, so that a lookup by name
  // can reach either device.
  EXPECT_NE(read.value().data()[0].first.name(), read.value().data()[1].first.name());
}

TEST(OmbrilexReaderTest, FrameImuSamplesAndTheirOptionsComeBack) {
  testing::TempDir folder;
  const auto file = folder / "m.load";
  // The trailing true gives the frames IMU samples. With chunks of 20, frame 25, compared below,
  // comes from the second chunk, so samples are checked beyond the first one too.
  testing::writeFixture(file, {{"left", Chirality::left, 10, 30, 20, true}});
  auto read = testing::runTask(OmbrilexMeasurementFlatbufferDeserializer::create(file)->partialMeasurementByFrameNumber(0, 30));
  ASSERT_TRUE(read.isSuccess());
  const auto& [device, frames] = read.value().data()[0];
  EXPECT_EQ(device.imuOptions(), OmbrilexImuOptions::accelAndGyro);
  ASSERT_EQ(frames.size(), 30u);
  EXPECT_EQ(frames[25], testing::fixtureFrame(25, 0, true));
}

// ---------------------------------------------------------------------------------------------

TEST(OmbrilexIoMagicianTest, ReadersAreKeptOldestOut) {
  testing::TempDir folder;
  testing::writeFixture(folder / "a.load", kTwoInsoles);
  testing::writeFixture(folder / "b.load", kTwoInsoles);
  struct Case {
    int cacheSize;
    std::vector<std::string> files;
    std::int64_t built;
  };
  // With room for one reader, b pushes a out and a is built again, 3 in total; with room for two,
  // the second a is a hit. A size of 0 keeps nothing, so the same file asked for twice is built
  // twice.
  const Case cases[] = {{1, {"a", "b", "a"}, 3}, {1, {"a", "a"}, 1}, {2, {"a", "b", "a"}, 2}, {0, {"a", "a"}, 2}};
  for (const auto& c : cases) {
    // A new magician per case, because readersBuilt counts over its whole life.
    auto magician = OmbrilexIoMagician::create(c.cacheSize);
    for (const auto& name : c.files) {
      ASSERT_TRUE(testing::runTask(magician->partialMeasurementByFrameNumber(folder / (name + ".load"), 0, 1)).isSuccess());
    }
    EXPECT_EQ(magician->readersBuilt(), c.built) << c.cacheSize;
  }
}

TEST(OmbrilexIoMagicianTest, TimeWindowsRoundToWholeFramesAndLengthIsKnown) {
  testing::TempDir folder;
  const auto file = folder / "m.load";
  testing::writeFixture(file, {{"left", Chirality::left, 10, 350, 100}});
  auto magician = OmbrilexIoMagician::create();
  auto length = testing::runTask(magician->measurementLengthInformation(file));
  ASSERT_TRUE(length.isSuccess());
  EXPECT_EQ(length.value().frameCount, 350);
  EXPECT_EQ(length.value().samplePeriod, 10ms);
  EXPECT_EQ(length.value().duration, 3500ms);
  struct Case {
    std::chrono::microseconds start, end;
    std::int64_t from, to;
  };
  // The start rounds down and the end rounds up to whole frames of 10 ms: 15 ms to 35 ms is 1.5 to
  // 3.5 and gives frames 1, 2 and 3. An end exactly on a border adds no frame, so 10 ms stops at
  // 1, and 9000 ms is clamped to the 350 frames present.
  const Case cases[] = {{0us, 1001ms, 0, 101}, {15ms, 35ms, 1, 4}, {0us, 10ms, 0, 1}, {3400ms, 9000ms, 340, 350}};
  for (const auto& c : cases) {
    auto read = testing::runTask(magician->partialMeasurementByFrameTime(file, c.start, c.end));
    ASSERT_TRUE(read.isSuccess());
    EXPECT_EQ(heelsOf(read.value(), "left"), expectedHeels(c.from, c.to)) << c.start.count() << "-" << c.end.count();
  }
  auto whole = testing::runTask(magician->readMeasurementFromFile(file));
  ASSERT_TRUE(whole.isSuccess());
  EXPECT_EQ(heelsOf(whole.value(), "left"), expectedHeels(0, 350));
}

// A header without a whole-millisecond frame period has no time grid: the length, time windows
// and the chunks' frame times are failures instead of divisions by zero.
TEST(OmbrilexIoMagicianTest, AFramePeriodUnderOneMillisecondIsAFailure) {
  testing::TempDir folder;
  const auto file = folder / "m.load";
  // The period of 0 ms is the only unusual thing here; the 50 frames and their chunks are
  // ordinary, so the failures below come from the header.
  testing::writeFixture(file, {{"left", Chirality::left, 0, 50, 10}});
  auto magician = OmbrilexIoMagician::create();
  auto length = testing::runTask(magician->measurementLengthInformation(file));
  ASSERT_TRUE(length.isFailure());
  EXPECT_EQ(length.failure(), MeasurementIoMagicianFailure::headerIsBroken);
  EXPECT_TRUE(testing::runTask(magician->partialMeasurementByFrameTime(file, 0us, 1000ms)).isFailure());
  EXPECT_TRUE(testing::runTask(magician->partialMeasurementByFrameNumber(file, 0, 50)).isFailure());
}

TEST(OmbrilexIoMagicianTest, MetadataIsAppendedToAnOldFileAndLeftAloneWhenPresent) {
  testing::TempDir folder;
  const auto file = folder / "m.load";
  testing::writeFixture(file, kTwoInsoles, {{10, "old"}});
  auto magician = OmbrilexIoMagician::create();
  const auto before = testing::readAllBytes(file);
  // Metadata already in the file wins: the comment and notes passed in are dropped, the call still
  // succeeds and it returns the notes that were there.
  auto present = testing::runTask(magician->appendMetadataToFile(file, "ignored", std::map<std::int64_t, std::string>{{1, "x"}}));
  ASSERT_TRUE(present.isSuccess());
  EXPECT_EQ(present.value().notes, (std::map<std::int64_t, std::string>{{10, "old"}}));
  EXPECT_EQ(testing::readAllBytes(file), before) << "a file with metadata is not touched";

  // An older file: the same without its metadata block (the last block and its separator).
  const auto& separator = zelvo_buffers::zelvoBufferSeparator();
  auto bytes = before;
  // The file ends with a separator, which has to go first. Otherwise the search below would find
  // that one and nothing would be cut.
  bytes.resize(bytes.size() - separator.size());
  const auto last = std::find_end(bytes.begin(), bytes.end(), separator.begin(), separator.end());
  ASSERT_NE(last, bytes.end());
  // The separator found now closes the block before the metadata. It stays and everything after it
  // goes, so the file again ends with a separator, as a file without the metadata block would.
  bytes.erase(last + static_cast<std::ptrdiff_t>(separator.size()), bytes.end());
  testing::writeAllBytes(file, bytes);
  // The file was changed behind the magician's back, so what it keeps for this path has to be
  // dropped after the write and before the next read. Otherwise the report could still come from
  // the old content.
  magician->invalidateCache(file.string());
  auto missing = testing::runTask(magician->getMeasurementReport(file));
  ASSERT_TRUE(missing.isFailure());
  ASSERT_EQ(missing.failure(), MeasurementIoMagicianFailure::noMeasurementReport);

  const std::map<std::int64_t, std::string> notes{{5, "five"}, {20, "twenty"}};
  auto appended = testing::runTask(magician->appendMetadataToFile(file, "new comment", notes));
  ASSERT_TRUE(appended.isSuccess());
  EXPECT_EQ(appended.value().notes, notes);
  EXPECT_EQ(appended.value().comment, "new comment");
  // Reads the report again instead of relying on the value returned by the append, which alone
  // would not prove that anything reached the file.
  auto report = testing::runTask(magician->getMeasurementReport(file, true));
  ASSERT_TRUE(report.isSuccess());
  EXPECT_EQ(report.value().notes, notes);
  EXPECT_EQ(report.value().comment, "new comment");
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.path())) names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"m.load"}) << "nothing is left beside the file";
  // A new magician has no reader for this file yet, so the frames come from the bytes after the
  // append and show that it left the measurement itself intact.
  auto frames = testing::runTask(OmbrilexIoMagician::create()->readMeasurementFromFile(file));
  ASSERT_TRUE(frames.isSuccess());
  EXPECT_EQ(heelsOf(frames.value(), "left"), expectedHeels(0, 350));
}

TEST(OmbrilexIoMagicianTest, AWrittenMeasurementReadsBackAndAnEmptyDeviceFailsTheWrite) {
  testing::TempDir folder;
  const auto source = folder / "a.load";
  testing::writeFixture(source, kTwoInsoles, {{30, "n"}});
  auto magician = OmbrilexIoMagician::create();
  auto read = testing::runTask(magician->readMeasurementFromFile(source));
  ASSERT_TRUE(read.isSuccess());
  const auto target = folder / "b.load";
  ASSERT_TRUE(testing::runTask(magician->writeMeasurementIntoFile(read.value(), target)).isSuccess());
  auto back = testing::runTask(magician->readMeasurementFromFile(target));
  ASSERT_TRUE(back.isSuccess());
  EXPECT_EQ(back.value().data(), read.value().data());
  EXPECT_EQ(back.value().notes(), read.value().notes());

  // A copy, so emptying the right device does not touch the measurement that was just compared.
  auto data = read.value().data();
  data[1].second.clear();
  // Has to exist before the write, since the message is logged while the write runs.
  testing::LogCapture logs(measurementIoLog());
  EXPECT_TRUE(testing::runTask(magician->writeMeasurementIntoFile(read.value().withData(data), folder / "c.load")).isFailure());
  EXPECT_TRUE(logs.contains("No frames found for device right"));
  // A failed write must not leave a partial file under the target name, even though left had
  // frames to write.
  EXPECT_FALSE(std::filesystem::exists(folder / "c.load"));
}

TEST(OmbrilexIoMagicianTest, ARepairedFileNumbersEveryDeviceFromZeroWithoutGaps) {
  testing::TempDir folder;
  const auto source = folder / "damaged.load";
  const std::vector<FixtureDevice> devices = {{"left", Chirality::left, 10, 250, 100}, {"right", Chirality::right, 10, 140, 70}};
  testing::writeFixture(source, devices, {{40, "kept"}});
  testing::patchInt64(source, 200, 201);
  auto magician = OmbrilexIoMagician::create();
  // Frame 0 lies far from the damaged chunk start at 200, yet the read fails: the index is checked
  // as a whole, not just for the chunks a window needs. This also proves that the patch took
  // effect before the repair is tried.
  ASSERT_TRUE(testing::runTask(magician->partialMeasurementByFrameNumber(source, 0, 1)).isFailure());
  const auto destination = folder / "repaired.load";
  ASSERT_TRUE(testing::runTask(magician->chunkSizeSanitation(source, destination)).isSuccess());
  auto read = testing::runTask(magician->readMeasurementFromFile(destination));
  ASSERT_TRUE(read.isSuccess());
  // The chunk that claimed to start at 201 is numbered from 200 again, so all 250 frames return
  // without a gap. Right was not damaged and must come through the same rewrite unchanged, as must
  // the note.
  EXPECT_EQ(heelsOf(read.value(), "left"), expectedHeels(0, 250));
  EXPECT_EQ(heelsOf(read.value(), "right"), expectedHeels(0, 140));
  auto report = testing::runTask(magician->getMeasurementReport(destination));
  ASSERT_TRUE(report.isSuccess());
  EXPECT_EQ(report.value().notes, (std::map<std::int64_t, std::string>{{40, "kept"}}));
  // Source and destination must be different files; the call reports a failure when they are the
  // same.
  EXPECT_TRUE(testing::runTask(magician->chunkSizeSanitation(source, source)).isFailure()) << "never over its own source";
}

}  // namespace
}  // namespace quantorium
