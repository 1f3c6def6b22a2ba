// The container reader on containers assembled block by block: the structure scan, the header
// decoding, range reads and the failure kinds of damaged files.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "log_capture.h"
#include "test_support.h"
#include "tesmar_files/tesmar_file_structure.h"
#include "tesmar_files/tesmar_header_decoding.h"
#include "tesmar_files/tesmar_measurement_flatbuffer_deserializer.h"
#include "tesmar_container_fixture.h"

namespace quantorium {
namespace {

using namespace testing;
using Reader = TesmarMeasurementFlatbufferDeserializer;
using Failure_ = std::optional<MeasurementIoMagicianFailure>;

// Runs the structure scan on bytes held in memory, so a test can damage a container without
// touching the disk. The scan takes the length as an argument of its own; it is the size of the
// same bytes here, so a truncated input also reports its truncated length.
Result<MeasurementIoMagicianFailure, TesmarFileStructure> scanBytes(const Bytes& bytes) {
  // The string is built from a pair of iterators, which keeps zero bytes; building it from a
  // character pointer would stop at the first one.
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  return scanTesmarFileStructure(in, static_cast<std::int64_t>(bytes.size()));
}

// Two devices: "left" with chunks of 4, 4 and 2 frames, "right" with 5 and 5.
ContainerFixture twoDevices() {
  ContainerFixture fixture;
  // The configuration's argument becomes the device's id and name, by which later tests tell the
  // two devices apart.
  FixtureDevice left{.configuration = sampleConfiguration("left")};
  left.chunks = {fixtureFrames(0, 4), fixtureFrames(4, 4), fixtureFrames(8, 2)};
  // The rate of 20'000 differs from the one "left" has, so a header handed to the wrong device
  // shows up in the sample period.
  FixtureDevice right{.configuration = sampleConfiguration("right"), .sampleRateUs = 20'000};
  // The frames' own numbers start at 100, while the chunk index and the ranges asked of the reader
  // count from 0 for each device. Position 0 of "right" is therefore frame 100, and position 7 is
  // frame 107. Both devices hold ten frames, but their chunk borders differ: 4 and 8 against 5.
  right.chunks = {fixtureFrames(100, 5), fixtureFrames(105, 5)};
  fixture.devices = {left, right};
  return fixture;
}

// Returns the path, ready for a reader. A test that writes several files into one directory has to
// pass its own names, since the default name is the same each time.
std::filesystem::path writeFixture(const TempDir& dir, const Bytes& bytes, const std::string& name = "fixture.tesmar") {
  const auto path = dir / name;
  writeBytes(path, bytes);
  return path;
}

// Takes the numbers stored in the frames, not their positions in the device, so frames of the
// wrong device or in the wrong order are noticed.
std::vector<std::int64_t> frameNumbersOf(const std::vector<TesmarFrame>& frames) {
  std::vector<std::int64_t> numbers;
  for (const auto& frame : frames) numbers.push_back(frame.frameNumber());
  return numbers;
}

// Takes a count, not an end: range(8, 2) gives 8 and 9, and a count of 0 gives an empty list.
std::vector<std::int64_t> range(std::int64_t first, std::int64_t count) {
  std::vector<std::int64_t> numbers;
  for (auto n = first; n < first + count; ++n) numbers.push_back(n);
  return numbers;
}

// ---------------------------------------------------------------------------------------------

TEST(TesmarFileStructureTest, FindsEveryChunkWhereTheSeparatorsSayItLies) {
  const auto bytes = twoDevices().bytes();
  // The expected offsets come from the fixture's layout of the same bytes, so the scan is not
  // compared with itself.
  const auto layout = layoutOf(bytes);
  const auto structure = scanBytes(bytes);
  ASSERT_TRUE(structure.isSuccess()) << structure.toString();
  ASSERT_EQ(structure.value().devices.size(), 2u);
  // First and last frame of each chunk, both inclusive. Chunks of 4, 4 and 2 frames give 0-3, 4-7
  // and 8-9. "right" also starts at 0, although its frames carry numbers from 100 on.
  const std::vector<std::vector<std::pair<std::int64_t, std::int64_t>>> frames = {{{0, 3}, {4, 7}, {8, 9}},
                                                                                  {{0, 4}, {5, 9}}};
  for (std::size_t k = 0; k < 2; ++k) {
    const auto& ranges = structure.value().devices[k].ranges;
    ASSERT_EQ(ranges.size(), layout.devices[k].chunks.size());
    for (std::size_t c = 0; c < ranges.size(); ++c) {
      const auto& chunk = layout.devices[k].chunks[c];
      // The byte end is exclusive, offset plus length, whereas the last frame is inclusive. Code
      // that turns a ChunkRange into a size must treat the two pairs differently.
      EXPECT_EQ(ranges[c], (ChunkRange{static_cast<std::int64_t>(chunk.offset),
                                       static_cast<std::int64_t>(chunk.offset + chunk.length), frames[k][c].first,
                                       frames[k][c].second}));
    }
  }
  ASSERT_TRUE(structure.value().metadata);
  EXPECT_EQ(structure.value().mainHeader.id(), "fixture-id");
}

// Sensor headers from a few bytes to beyond the scan's search buffer (several MiB), side by side
// with small ones: each block is cut at its own separator, and every header keeps its section.
TEST(TesmarFileStructureTest, SensorHeadersOfAnyLengthKeepTheirSections) {
  ContainerFixture fixture;
  // The large headers stand between small ones, so a search position left wrong by a long block
  // would spoil the short block behind it. The entry of 60'000 cells is device 3, on which the
  // size check below relies.
  const std::vector<int> cellCounts = {3, 2'000, 3, 60'000, 700, 3, 3};
  for (std::size_t k = 0; k < cellCounts.size(); ++k) {
    FixtureDevice device{.configuration = sampleConfiguration("mat-" + std::to_string(k), cellCounts[k])};
    device.chunks = {fixtureFrames(0, 2), fixtureFrames(2, 1)};
    fixture.devices.push_back(device);
  }
  const auto bytes = fixture.bytes();
  const auto layout = layoutOf(bytes);
  // Keeps the test meaningful: 5 << 20 is 5,242,880 bytes. Should the header of device 3 ever be
  // encoded more compactly, this fails instead of letting the test pass without a header of that
  // size.
  ASSERT_GT(layout.devices[3].sensorHeader.length, std::size_t{5} << 20);
  const auto structure = scanBytes(bytes);
  ASSERT_TRUE(structure.isSuccess()) << structure.toString();
  ASSERT_EQ(structure.value().devices.size(), cellCounts.size());
  // The decoded headers come in the order of the scanned devices; the loop below indexes both
  // lists with the same k.
  const auto headers = TesmarHeaderDecoding::sensorHeadersFrom(structure.value());
  ASSERT_TRUE(headers.isSuccess());
  for (std::size_t k = 0; k < cellCounts.size(); ++k) {
    SCOPED_TRACE(k);
    const auto& device = structure.value().devices[k];
    const auto& chunks = layout.devices[k].chunks;
    ASSERT_EQ(device.ranges.size(), chunks.size());
    // The end of the last range is compared in bytes, because a block cut at the wrong separator
    // could still give the right number of ranges.
    EXPECT_EQ(device.ranges.back().end, static_cast<std::int64_t>(chunks.back().offset + chunks.back().length));
    const auto& configuration = headers.value()[k].offlineInformation().configuration();
    // Id and cell count together show that header k was decoded from its own block: several
    // devices have 3 cells, so the count alone would not tell them apart.
    EXPECT_EQ(configuration.hardwareIdentifiers().tesmarId(), "mat-" + std::to_string(k));
    EXPECT_EQ(configuration.sensorGeometry().allCells().size(), static_cast<std::size_t>(cellCounts[k]));
  }
}

TEST(TesmarFileStructureTest, ShapesTheScanAccepts) {
  struct Case {
    const char* name;
    ContainerFixture fixture;
    std::size_t devices;
    bool metadata;
  };
  auto noDevices = ContainerFixture();
  // The version is changed while the magic number stays as it is, so the scan must not tie
  // acceptance to a particular version.
  auto otherVersion = twoDevices();
  otherVersion.version = ConfigVersionNumber(7, 9);
  auto noMetadata = twoDevices();
  noMetadata.metadata.reset();
  // The braces copy each fixture into the list, so every change to a fixture has to be made above
  // this line.
  const std::vector<Case> cases = {
      {"no devices: the metadata lies behind the reserve", noDevices, 0, true},
      {"another version with the right magic number", otherVersion, 2, true},
      {"a file that ends behind the last section", noMetadata, 2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto structure = scanBytes(c.fixture.bytes());
    ASSERT_TRUE(structure.isSuccess()) << structure.toString();
    EXPECT_EQ(structure.value().devices.size(), c.devices);
    // A file without metadata is still a success; its absence shows only as an empty optional,
    // which callers have to test before use.
    EXPECT_EQ(structure.value().metadata.has_value(), c.metadata);
  }
}

TEST(TesmarFileStructureTest, RejectsWhatItCannotLocate) {
  const auto good = twoDevices().bytes();
  // These offsets hold for the bytes of "good" only. The fixtures changed below are serialized on
  // their own and have other positions, so cases that cut or flip by offset start from "good".
  const auto layout = layoutOf(good);
  auto emptyIndex = twoDevices();
  // An index list that is present but empty. The next fixture leaves the list out altogether,
  // which is a different state in the buffer and is rejected too.
  emptyIndex.devices[1].indexEntries = std::vector<zb::MeasurementChunkIndexObjectBuilder>{};
  auto noIndexList = twoDevices();
  noIndexList.devices[0].withoutIndexList = true;
  auto outside = twoDevices();
  // One entry claims frames 0 to 9 and ends at byte 2^62. That value fits a signed 64-bit integer
  // and lies behind its start, so the entry looks well formed until its end is compared with the
  // file's size.
  outside.devices[0].indexEntries = std::vector<zb::MeasurementChunkIndexObjectBuilder>{
      {.firstFrame = 0, .lastFrame = 9, .byteOffsetStart = 0, .byteOffsetEnd = std::int64_t{1} << 62}};
  auto wrongMagic = good;
  // Flipping a bit with XOR changes the byte whatever its value was; assigning a constant could by
  // chance leave it as it is.
  wrongMagic[0] ^= 0x01;
  struct Case {
    const char* name;
    Bytes bytes;
    // Empty stands for a failure that carries no kind. The scan names a kind for an empty file and
    // for a wrong magic number; the other cases here fail without one.
    Failure_ kind;
  };
  const std::vector<Case> cases = {
      {"an empty file", {}, MeasurementIoMagicianFailure::emptyFile},
      {"a file shorter than its header", truncatedTo(good, 5), std::nullopt},
      {"a wrong magic number", wrongMagic, MeasurementIoMagicianFailure::magicNumberMismatch},
      {"no separator behind the main header", truncatedTo(good, layout.mainHeader.offset + layout.mainHeader.length),
       std::nullopt},
      {"the main header is no table", withFlippedBytes(good, layout.mainHeader.offset, 4), std::nullopt},
      {"an empty chunk index", emptyIndex.bytes(), std::nullopt},
      {"a chunk index without a list", noIndexList.bytes(), std::nullopt},
      {"a chunk index pointing outside the file", outside.bytes(), std::nullopt},
      {"a cut sensor header", truncatedTo(good, layout.devices[1].sensorHeader.offset + 10), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto structure = scanBytes(c.bytes);
    ASSERT_TRUE(structure.isFailure());
    // Compares the optionals as a whole, so a case that expects no kind also fails when the scan
    // names one.
    EXPECT_EQ(structure.failure(), c.kind);
  }
}

TEST(TesmarFileStructureTest, ScansInAWorkerByPath) {
  TempDir dir;
  const auto path = writeFixture(dir, twoDevices().bytes());
  const auto structure = runTask(getTesmarFileStructure(path));
  ASSERT_TRUE(structure.isSuccess());
  EXPECT_EQ(structure.value().devices.size(), 2u);
  // A path that does not exist comes back from the task as a failed result, not as an exception.
  EXPECT_TRUE(runTask(getTesmarFileStructure(dir / "missing.tesmar")).isFailure());
}

// ---------------------------------------------------------------------------------------------

TEST(TesmarHeaderDecodingTest, StoredMaximaWithoutAValueReadAsZeroAtNoFrame) {
  struct Case {
    const char* name;
    double stored;
    double maximum;
    std::int64_t frame;
  };
  // The frame stored with force and area is 17 in every case, so the expected -1 shows that a
  // missing maximum also discards its frame number. NaN needs a case of its own: every ordered
  // comparison with it is false, so a test such as "below the mark" would let it through.
  const std::vector<Case> cases = {
      {"a real maximum", 12.5, 12.5, 17},
      {"the writer's mark for none yet", -1e23, 0.0, -1},
      {"not a number", std::nan(""), 0.0, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Force and area take the case's value, while pressure keeps 3.0 at frame 4. A decoder that
    // dropped the whole result on one missing maximum would fail here.
    const zb::CumulativeResultObjectBuilder stored{.maximumForceN = c.stored, .maximumPressureKpa = 3.0,
                                                   .maximumAreaCm2 = c.stored, .frameOfMaxForce = 17,
                                                   .frameOfMaxPressure = 4, .frameOfMaxArea = 17};
    // The table is embedded in a sensor header; read it back from there.
    const auto header = zb::TesmarSensorHeader::fromBytes(zb::TesmarSensorHeaderObjectBuilder{.cumulativeResult = stored}.toBytes());
    ASSERT_TRUE(header.isSuccess());
    const auto result = TesmarHeaderDecoding::cumulativeResultFromBuffer(header.value().cumulativeResult());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->maximumForceN(), c.maximum);
    EXPECT_EQ(result->frameOfMaxForce(), c.frame);
    EXPECT_EQ(result->maximumAreaSqMm(), c.maximum);
    EXPECT_EQ(result->frameOfMaxArea(), c.frame);
    EXPECT_EQ(result->maximumPressurekPa(), 3.0);  // each maximum is tested on its own
    EXPECT_EQ(result->frameOfMaxPressure(), 4);
    // No maxima per cell were stored, and they read as an empty list, not as a failure.
    EXPECT_TRUE(result->maximumPressureInCellskPa().empty());
  }
}

TEST(TesmarHeaderDecodingTest, MainHeaderTimesBeyondADateTimeFail) {
  // One millisecond past the limit on either side, and the smallest 64-bit value. The last has no
  // positive counterpart, so a check that takes its absolute value overflows, as does a conversion
  // to microseconds made before the check.
  for (const std::int64_t ms : {kMaximumDateTimeMs + 1, -kMaximumDateTimeMs - 1, std::numeric_limits<std::int64_t>::min()}) {
    const auto table = zb::TesmarMeasurementMainHeader::fromBytes(
        zb::TesmarMeasurementMainHeaderObjectBuilder{.measurementEndTimeMsSinceEpoch = ms}.toBytes());
    EXPECT_TRUE(TesmarHeaderDecoding::mainHeaderFrom(table.value()).isFailure()) << ms;
  }
  // The limit itself is still valid, here on the negative side and for the start time, where the
  // loop above used the end time.
  const auto table = zb::TesmarMeasurementMainHeader::fromBytes(
      zb::TesmarMeasurementMainHeaderObjectBuilder{.measurementStartTimeMsSinceEpoch = -kMaximumDateTimeMs}.toBytes());
  const auto header = TesmarHeaderDecoding::mainHeaderFrom(table.value());
  ASSERT_TRUE(header.isSuccess());
  // The file stores milliseconds and DateTime::local takes microseconds, hence the factor of 1000.
  EXPECT_EQ(header.value().startTime(), DateTime::local(-kMaximumDateTimeMs * 1000));
  // A comment that was not stored reads as an empty optional, not as empty text.
  EXPECT_FALSE(header.value().comment());
}

TEST(TesmarHeaderDecodingTest, MetadataKeepsWhatItCanRead) {
  // Field 0 has an id and a name, field 1 only an id and field 3 only a name. This covers both
  // ways in which a field can be incomplete.
  const zb::TesmarMetadataObjectBuilder stored{
      .videoSyncMetadata = std::vector<zb::VideoSyncMetadataObjectBuilder>{
          {.filename = "walk.mp4", .filesizeBytes = 1234, .syncPoints = std::vector<zb::SyncPointObjectBuilder>{
                                                              {.measurementDurationUs = 5, .videoDurationUs = 7}}}},
      .measurementIdentification = zb::TesmarMeasurementIdentificationObjectBuilder{
          .id0 = "P-17", .name0 = "Patient", .id1 = "only an id", .name3 = "only a name"}};
  const auto table = zb::TesmarMetadata::fromBytes(stored.toBytes());
  const auto metadata = TesmarHeaderDecoding::metadataFrom(table.value());
  ASSERT_TRUE(metadata.isSuccess());
  ASSERT_EQ(metadata.value().videoMetadata().size(), 1u);
  EXPECT_EQ(metadata.value().videoMetadata()[0].filename, "walk.mp4");
  EXPECT_EQ(metadata.value().videoMetadata()[0].videoSync.syncPoints(),
            (std::vector<SyncPoint>{{std::chrono::microseconds(5), std::chrono::microseconds(7)}}));
  const auto& identification = metadata.value().measurementIdentification();
  ASSERT_TRUE(identification);
  EXPECT_EQ(identification->field0(), (MeasurementIdentificationField{"P-17", "Patient"}));
  // A field needs both its id and its name. An incomplete one is left out, and neither field 0 nor
  // the rest of the metadata is lost with it.
  EXPECT_FALSE(identification->field1());
  EXPECT_FALSE(identification->field3());
  EXPECT_FALSE(metadata.value().mask());
  // A file without a metadata section decodes to empty metadata as a success, so readers need no
  // separate path for it.
  EXPECT_TRUE(TesmarHeaderDecoding::metadataFrom(std::nullopt).value().videoMetadata().empty());
}

// ---------------------------------------------------------------------------------------------

TEST(TesmarReaderTest, ReadsAnyRangeOfEveryDeviceAcrossChunkBorders) {
  TempDir dir;
  const auto path = writeFixture(dir, twoDevices().bytes());
  // The start is inclusive and the end exclusive. One range applies to both devices and counts
  // positions from 0, so 3 to 6 gives frames 3, 4, 5 of "left" and 103, 104, 105 of "right".
  struct Case {
    std::int64_t start, end;
    std::vector<std::int64_t> left, right;  // the frames' own numbers
  };
  const std::vector<Case> cases = {
      {0, 10, range(0, 10), range(100, 10)},
      {3, 6, range(3, 3), range(103, 3)},   // across the first border of "left"
      {4, 8, range(4, 4), range(104, 4)},   // exactly one chunk of "left", across one of "right"
      {7, 100, range(7, 3), range(107, 3)}, // beyond the end
      {-5, 2, range(0, 2), range(100, 2)},
      {5, 5, {}, {}},
      {9, 3, {}, {}},                       // an end before the start reads 0 to 0
  };
  // A reader without a frame cache decodes only the range's frames of each chunk.
  enum class Mode { fresh, shared, withoutCache };
  for (const auto mode : {Mode::fresh, Mode::shared, Mode::withoutCache}) {
    // The second argument is the budget of the frame cache, counted in frames; 0 turns the cache
    // off. This reader lives through all the cases, so with a cache the later ranges can be
    // answered from chunks that earlier ones read.
    const auto shared = Reader::create(path, mode == Mode::withoutCache ? 0 : 300'000);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.start) + " - " + std::to_string(c.end) + " mode " + std::to_string(static_cast<int>(mode)));
      // In fresh mode each case gets a new reader, so no case can pass thanks to frames that an
      // earlier one left in the cache.
      const auto reader = mode == Mode::fresh ? Reader::create(path, 300'000) : shared;
      const auto measurement = runTask(reader->partialMeasurementByFrameNumber(c.start, c.end));
      ASSERT_TRUE(measurement.isSuccess()) << measurement.toString();
      const auto& data = measurement.value().sensorData();
      ASSERT_EQ(data.size(), 2u);
      EXPECT_EQ(data[0].first.offlineInformation().name(), "left");
      EXPECT_EQ(frameNumbersOf(data[0].second), c.left);
      EXPECT_EQ(frameNumbersOf(data[1].second), c.right);
      for (const auto& frame : data[1].second) {
        ASSERT_EQ(frame.rawData().size(), 3u);
        // The fixture's values count up from the frame's number: frame 104 holds 106 at index 2.
        // This ties the values to their frame, which the number alone would not.
        EXPECT_EQ(frame.rawData()[2], frame.frameNumber() + 2);
        // The times lie 10'000 microseconds apart although the header of this device states a
        // period of 20'000. The time of a frame therefore has to come from the frame itself and
        // not be computed from the sample period.
        EXPECT_EQ(frame.dateTime(), DateTime::local(1'700'000'000'000'000 + frame.frameNumber() * 10'000));
      }
      EXPECT_EQ(data[1].first.samplePeriod(), std::chrono::microseconds(20'000));
      // The header's count is that of the whole device, 10 here, however few frames the range
      // asked for.
      EXPECT_EQ(data[0].first.frameCount(), 10);
    }
  }
}

TEST(TesmarReaderTest, AnEmptyRangeGivesEveryHeaderWithoutFrames) {
  TempDir dir;
  const auto reader = Reader::create(writeFixture(dir, twoDevices().bytes()), 300'000);
  const auto measurement = runTask(reader->partialMeasurementByFrameNumber(0, 0));
  ASSERT_TRUE(measurement.isSuccess());
  EXPECT_EQ(measurement.value().sensorData().size(), 2u);
  EXPECT_EQ(measurement.value().mainHeader().measurementLengthMs(), 90'500);
  EXPECT_EQ(measurement.value().mainHeader().comment(), "fixture");
  // An empty range is answered from the structure scan alone; opening a chunk would cost a read
  // for nothing.
  EXPECT_EQ(reader->chunkReads(), 0);
}

TEST(TesmarReaderTest, RawInfoReadsNoChunk) {
  TempDir dir;
  const auto reader = Reader::create(writeFixture(dir, twoDevices().bytes()), 300'000);
  const auto info = runTask(reader->rawInfo());
  ASSERT_TRUE(info.isSuccess());
  EXPECT_EQ(info.value().id, "fixture-id");
  EXPECT_EQ(info.value().samplePeriod, std::chrono::microseconds(10'000));
  ASSERT_EQ(info.value().deviceToLastFrameNumber.size(), 2u);
  // The last frame is given as a position in the device, so "right" also reports 9 and not the 109
  // stored in its last frame.
  EXPECT_EQ(info.value().deviceToLastFrameNumber[0].second, 9);
  EXPECT_EQ(info.value().deviceToLastFrameNumber[1].second, 9);
  EXPECT_EQ(info.value().mainHeader.startTime(), DateTime::local(1'700'000'000'000'000));
  EXPECT_EQ(reader->chunkReads(), 0);
  EXPECT_EQ(reader->structureScans(), 1);
  EXPECT_TRUE(runTask(reader->rawInfo()).isSuccess());
  // The first call's scan is kept by the reader, and the second call is answered without another
  // pass over the file.
  EXPECT_EQ(reader->structureScans(), 1);
}

TEST(TesmarReaderTest, WithoutAStoredIdTheFileIsNamedByItsMd5) {
  TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> storedId;
    bool reportsChecksum;
  };
  // The empty id is the case to watch: the reader reports it unchanged, so only a missing id is
  // replaced by the checksum in what callers see.
  const std::vector<Case> cases = {{"no id", std::nullopt, true}, {"an empty id", "", false}, {"an id", "abc", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto fixture = twoDevices();
    fixture.mainHeader.id = c.storedId;
    const auto path = writeFixture(dir, fixture.bytes(), std::string(c.name) + ".tesmar");
    // md5sum prints the sum, then the file name; cut keeps the 32 hex digits and tr removes the
    // line end, so the text can be compared directly. The quotes are needed because the case
    // names, and so the paths, contain spaces.
    ASSERT_EQ(runCommand("md5sum '" + path.string() + "' | cut -c1-32 | tr -d '\\n'", dir / "md5.txt"), 0);
    const auto md5 = readText(dir / "md5.txt");
    ASSERT_EQ(md5.size(), 32u);
    const auto reader = Reader::create(path, 300'000);
    const auto info = runTask(reader->rawInfo());
    ASSERT_TRUE(info.isSuccess());
    // The cached id is stricter than the reported one: an empty stored id would be the same for
    // many files, so here the checksum takes its place.
    EXPECT_EQ(reader->fileCache()->id, c.storedId && !c.storedId->empty() ? *c.storedId : md5);
    const auto expected = c.reportsChecksum ? md5 : *c.storedId;
    EXPECT_EQ(info.value().id, expected);
    // A range read has to report the same id as rawInfo, though it gets there by another
    // operation.
    EXPECT_EQ(runTask(reader->partialMeasurementByFrameNumber(0, 5)).value().id(), expected);
  }
}

TEST(TesmarReaderTest, DevicesThatReportTheSameIdStayApart) {
  TempDir dir;
  auto fixture = twoDevices();
  fixture.devices[1].configuration = sampleConfiguration("left");
  // With the id and the rate made equal, the place in the file is what keeps the devices apart,
  // which is why a TesmarDeviceSlot holds an index beside the id. The frame numbers from 100 on
  // still show which device was read.
  fixture.devices[1].sampleRateUs = 10'000;
  const auto reader = Reader::create(writeFixture(dir, fixture.bytes()), 300'000);
  const auto measurement = runTask(reader->partialMeasurementByFrameNumber(0, 10));
  ASSERT_TRUE(measurement.isSuccess());
  const auto& data = measurement.value().sensorData();
  ASSERT_EQ(data.size(), 2u);
  EXPECT_EQ(frameNumbersOf(data[0].second), range(0, 10));
  EXPECT_EQ(frameNumbersOf(data[1].second), range(100, 10));
  // The cache serves each device its own frames too.
  const auto again = runTask(reader->partialMeasurementByFrameNumber(2, 8));
  EXPECT_EQ(frameNumbersOf(again.value().sensorData()[1].second), range(102, 6));
}

TEST(TesmarReaderTest, ZeroMatrixRoundTripsRowAfterRow) {
  // A 2 x 3 matrix is six values; no cut into rows can lose any of them.
  TempDir dir;
  auto fixture = twoDevices();
  // 65535 is the largest value of the stored type and has to stay 65535. The zero matrix is read
  // as unsigned, unlike the values of the frames, where the same bits mean -1.
  fixture.devices[0].zeroMatrix = std::vector<std::uint16_t>{1, 2, 3, 4, 5, 65535};
  const auto reader = Reader::create(writeFixture(dir, fixture.bytes()), 300'000);
  const auto info = runTask(reader->rawInfo());
  ASSERT_TRUE(info.isSuccess());
  EXPECT_EQ(info.value().deviceToLastFrameNumber[0].first.zeroMatrix().values, (std::vector<int>{1, 2, 3, 4, 5, 65535}));
  EXPECT_TRUE(info.value().deviceToLastFrameNumber[1].first.zeroMatrix().values.empty());
}

TEST(TesmarReaderTest, StoredValuesReadAsSigned) {
  TempDir dir;
  auto fixture = twoDevices();
  // The values sit at the edges of the signed range: 65535 reads as 65535 - 65536 = -1, 32768 as
  // -32768, and 32767 stays as it is.
  fixture.devices[0].chunks = {{{.timestamp = 0, .number = 0, .data = std::vector<std::uint16_t>{65535, 32768, 32767}}}};
  const auto reader = Reader::create(writeFixture(dir, fixture.bytes()), 300'000);
  const auto measurement = runTask(reader->partialMeasurementByFrameNumber(0, 1));
  ASSERT_TRUE(measurement.isSuccess());
  const auto values = measurement.value().sensorData()[0].second.at(0).rawData();
  EXPECT_EQ(std::vector<std::int16_t>(values.begin(), values.end()), (std::vector<std::int16_t>{-1, -32768, 32767}));
}

TEST(TesmarReaderTest, ARepeatedRangeIsServedWithoutReading) {
  TempDir dir;
  const auto reader = Reader::create(writeFixture(dir, twoDevices().bytes()), 300'000);
  ASSERT_TRUE(runTask(reader->partialMeasurementByFrameNumber(2, 6)).isSuccess());
  // Frames 2 to 5 touch two chunks of each device. With a cache the chunks are read whole, so four
  // reads leave all of "right" and frames 0-7 of "left" in memory.
  EXPECT_EQ(reader->chunkReads(), 4);  // "left" 0-3 and 4-7, "right" 0-4 and 5-9
  const auto again = runTask(reader->partialMeasurementByFrameNumber(2, 6));
  EXPECT_EQ(reader->chunkReads(), 4);
  EXPECT_EQ(frameNumbersOf(again.value().sensorData()[0].second), range(2, 4));
  // A wider range reads only the chunks it does not hold yet.
  ASSERT_TRUE(runTask(reader->partialMeasurementByFrameNumber(0, 10)).isSuccess());
  // Only frames 8-9 of "left" were still absent, which makes one read more.
  EXPECT_EQ(reader->chunkReads(), 5);
  const auto noCache = Reader::create(reader->file(), 0);
  ASSERT_TRUE(runTask(noCache->partialMeasurementByFrameNumber(2, 6)).isSuccess());
  ASSERT_TRUE(runTask(noCache->partialMeasurementByFrameNumber(2, 6)).isSuccess());
  // Without a budget nothing is kept, so both calls read their four chunks: 4 + 4 = 8.
  EXPECT_EQ(noCache->chunkReads(), 8);
}

TEST(TesmarReaderTest, APartOfAChunkReadsTheSameFramesAsTheWholeChunk) {
  // Frames of 10 kB, so a chunk spans several of the blocks a part is read in and frames straddle
  // their borders. Chunks of "wide": 0-19, 20-39, 40-46; of "short": 0-1, 2-46.
  ContainerFixture fixture;
  FixtureDevice wide{.configuration = sampleConfiguration("wide")};
  wide.chunks = {fixtureFrames(0, 20, 5000), fixtureFrames(20, 20, 5000), fixtureFrames(40, 7, 5000)};
  FixtureDevice narrow{.configuration = sampleConfiguration("short")};
  // Both devices have 47 frames, but this one has chunks of 2 and 45, so the same range falls on
  // quite different borders. Its own numbers start at 500, while the ranges still count from 0.
  narrow.chunks = {fixtureFrames(500, 2, 5000), fixtureFrames(502, 45, 5000)};
  fixture.devices = {wide, narrow};
  TempDir dir;
  const auto path = writeFixture(dir, fixture.bytes());
  const std::vector<std::pair<std::int64_t, std::int64_t>> ranges = {
      {0, 5},    // a chunk's start
      {7, 13},   // its middle
      {15, 20},  // its end
      {19, 21},  // across a border
      {20, 40},  // exactly one chunk
      {1, 46},   // across every border of both
      {45, 60},  // the last frames and beyond
      {13, 14},  // one frame, in a part read before
      {0, 47},   // the whole file, after parts of it were cached
  };
  // The whole chunks, one range at a time.
  std::vector<TesmarMeasurement> expected;
  for (const auto& [start, end] : ranges) {
    // A new reader for each range, with a budget far above any chunk here, so the reference never
    // depends on what an earlier range left in a cache.
    const auto whole = runTask(Reader::create(path, 300'000)->partialMeasurementByFrameNumber(start, end));
    ASSERT_TRUE(whole.isSuccess()) << whole.toString();
    expected.push_back(whole.value());
  }
  // Budgets below a chunk's frames read parts of it (of every chunk, or of some only); what the
  // reader caches meanwhile must answer later ranges as the whole chunks do.
  for (const std::int64_t budget : {0, 3, 19, 21}) {
    // The budgets are chosen around the chunk sizes 2, 7, 20 and 45. 3 has room for the chunk of 2
    // only, 19 also for that of 7, and 21 also for those of 20; none has room for the 45. One
    // reader serves all ranges of a budget, so the order of the list matters.
    const auto shared = Reader::create(path, budget);
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      const auto [start, end] = ranges[i];
      SCOPED_TRACE("budget " + std::to_string(budget) + ", " + std::to_string(start) + " - " + std::to_string(end));
      const auto part = runTask(shared->partialMeasurementByFrameNumber(start, end));
      ASSERT_TRUE(part.isSuccess()) << part.toString();
      const auto& got = part.value().sensorData();
      const auto& want = expected[i].sensorData();
      // The sizes are asserted before the loops, because the loops index both results with the
      // same counters.
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t k = 0; k < got.size(); ++k) {
        EXPECT_EQ(got[k].first, want[k].first);
        ASSERT_EQ(got[k].second.size(), want[k].second.size()) << "device " << k;
        for (std::size_t f = 0; f < got[k].second.size(); ++f) {
          const auto& a = got[k].second[f];
          const auto& b = want[k].second[f];
          ASSERT_EQ(a.frameNumber(), b.frameNumber());
          ASSERT_EQ(a.dateTime(), b.dateTime());
          ASSERT_TRUE(std::ranges::equal(a.rawData(), b.rawData())) << "frame " << a.frameNumber();
        }
      }
    }
    // A part of a chunk is not kept: the whole chunk is, once a range covers it.
    if (budget > 0 && budget < 20) {
      const auto cached = shared->frameCache().rangesOf(TesmarDeviceSlot{0, "wide"});
      ASSERT_TRUE(cached);
      for (const auto& [range, _] : *cached) {
        // A FrameRange includes both ends. Had the part read for 7 to 13 been kept, it would
        // appear here as 7-12 and fail.
        EXPECT_TRUE((range == FrameRange{0, 19} || range == FrameRange{20, 39} || range == FrameRange{40, 46})) << range.toString();
      }
    }
  }
}

// ---------------------------------------------------------------------------------------------

struct DamagedCase {
  const char* name;
  Bytes bytes;
  Failure_ kind;  // of a range read over the whole file
  // Separates damage found while scanning or decoding headers, which already fails rawInfo, from
  // damage that shows only once a range is checked against the index or a chunk is read.
  bool rawInfoSucceeds;
};

std::vector<DamagedCase> damagedFixtures() {
  const auto good = twoDevices().bytes();
  const auto layout = layoutOf(good);
  auto noConfiguration = twoDevices();
  noConfiguration.devices[1].configuration.reset();
  auto noDataInFrame = twoDevices();
  // The third frame of the second chunk of "right", at position 7. Its values are left out, not
  // empty, and this is noticed only when the chunk is decoded.
  noDataInFrame.devices[1].chunks[1][2].data.reset();
  auto farFuture = twoDevices();
  // One millisecond past the largest valid time, so the structure scans well and the main header
  // then fails to decode.
  farFuture.mainHeader.measurementEndTimeMsSinceEpoch = kMaximumDateTimeMs + 1;
  const auto& secondChunk = layout.devices[0].chunks[1];
  // In the gap case the first chunk ends at 3 and the next is made to begin at 5, so frame 4
  // belongs to no chunk. In the case after it, the second entry of "right" runs from 5 to 2.
  return {
      {"an empty file", {}, MeasurementIoMagicianFailure::emptyFile, false},
      {"a wrong magic number", withFlippedBytes(good, 1, 1), MeasurementIoMagicianFailure::magicNumberMismatch, false},
      {"no devices", ContainerFixture().bytes(), MeasurementIoMagicianFailure::noRanges, false},
      {"a gap in the frame numbers of the chunks",
       withChunkIndex(good, 0, [](auto& entries) { entries[1].firstFrame = 5; }),
       MeasurementIoMagicianFailure::chunkStartEndFrameNumberOutOfSync, true},
      {"a chunk index whose last frame lies before its first",
       withChunkIndex(good, 1, [](auto& entries) { entries[1].lastFrame = 2; }),
       MeasurementIoMagicianFailure::chunkStartEndFrameNumberOutOfSync, true},
      {"a cut chunk: the index promises one frame more",
       withChunkIndex(good, 0,
                      [](auto& entries) {
                        // Both entries are moved together, so 0-4 and 5-7 still join without a gap
                        // and the check of the order passes. The damage shows only in the chunk
                        // itself, which holds 4 frames where the index promises 5.
                        entries[0].lastFrame = 4;
                        entries[1].firstFrame = 5;
                      }),
       MeasurementIoMagicianFailure::chunkSizeAndFrameCountDesync, true},
      {"flipped bytes in a chunk index", withFlippedBytes(good, layout.devices[1].chunkIndex.offset, 4), std::nullopt,
       false},
      {"flipped chunk bytes", withFlippedBytes(good, secondChunk.offset, 8), std::nullopt, true},
      {"a file cut inside its last chunk",
       truncatedTo(good, layout.devices[1].chunks[1].offset + layout.devices[1].chunks[1].length / 2), std::nullopt,
       true},
      {"a missing separator behind a chunk", withoutBytes(good, secondChunk.offset + secondChunk.length, 22),
       std::nullopt, false},
      {"a missing separator behind the analysis information",
       withoutBytes(good, layout.analysis.offset + layout.analysis.length, 22), std::nullopt, false},
      {"a sensor header without configuration", noConfiguration.bytes(), MeasurementIoMagicianFailure::unreadableConfigFile,
       false},
      {"a frame without values", noDataInFrame.bytes(), MeasurementIoMagicianFailure::unknownFailure, true},
      {"a time beyond any date", farFuture.bytes(), MeasurementIoMagicianFailure::unknownFailure, false},
  };
}

TEST(TesmarReaderTest, DamagedFilesGiveTheirFailureKindWhicheverOperationComesFirst) {
  TempDir dir;
  int index = 0;
  for (const auto& c : damagedFixtures()) {
    SCOPED_TRACE(c.name);
    const auto path = writeFixture(dir, c.bytes, "damaged-" + std::to_string(index++) + ".tesmar");
    // A fresh reader, one that read the headers first, and the second read of each; one without a
    // frame cache reads the chunks' frames in part, and fails alike.
    const auto fresh = Reader::create(path, 300'000);
    const auto afterRawInfo = Reader::create(path, 300'000);
    const auto inPart = Reader::create(path, 0);
    // This has to run before the loop: the reader then enters its first range read with the
    // outcome of an earlier operation behind it, and must still give the same kind.
    EXPECT_EQ(runTask(afterRawInfo->rawInfo()).isSuccess(), c.rawInfoSucceeds);
    for (const auto& reader : {fresh, afterRawInfo, inPart}) {
      // The second attempt shows that a failure is not remembered as something else, and that
      // state left by the first one cannot turn it into a success.
      for (int attempt = 0; attempt < 2; ++attempt) {
        // The range goes beyond the ten frames of each device, so every chunk is asked for and
        // damage in the last one is reached as well.
        const auto read = runTask(reader->partialMeasurementByFrameNumber(0, 100));
        ASSERT_TRUE(read.isFailure()) << "attempt " << attempt;
        EXPECT_EQ(read.failure(), c.kind) << "attempt " << attempt;
        // Both sides test for a kind before they dereference it; a failure without a kind counts
        // as not recoverable.
        EXPECT_EQ(read.failure() && canBeAutoRecovered(*read.failure()),
                  c.kind && canBeAutoRecovered(*c.kind));
      }
    }
  }
}

TEST(TesmarReaderTest, ChunksReadBeforeAFailureStayCached) {
  TempDir dir;
  // The index of "right" now promises six frames, 0-5, for a chunk that holds five. Moving the
  // second entry to 6 keeps the numbers without a gap, so the failure comes from reading the chunk
  // and not from checking the index.
  const auto bytes = withChunkIndex(twoDevices().bytes(), 1, [](auto& entries) {
    entries[0].lastFrame = 5;
    entries[1].firstFrame = 6;
  });
  const auto reader = Reader::create(writeFixture(dir, bytes), 300'000);
  const auto read = runTask(reader->partialMeasurementByFrameNumber(0, 4));
  EXPECT_EQ(read.failure(), MeasurementIoMagicianFailure::chunkSizeAndFrameCountDesync);
  // "left" 0-3 was read before "right" 0-5 turned out short.
  EXPECT_TRUE(reader->frameCache().exactly(TesmarDeviceSlot{0, "left"}, {0, 3}));
  // The chunk that failed must not enter the cache, or a later range would be served from frames
  // that do not match the index.
  EXPECT_FALSE(reader->frameCache().exactly(TesmarDeviceSlot{1, "right"}, {0, 5}));
}

TEST(TesmarReaderTest, AFileRemovedAfterItsScanCannotBeOpened) {
  TempDir dir;
  const auto path = writeFixture(dir, twoDevices().bytes());
  const auto reader = Reader::create(path, 300'000);
  // Makes the reader scan the file while it still exists, so the failure below comes from opening
  // it for the chunks and not from the scan.
  ASSERT_TRUE(runTask(reader->rawInfo()).isSuccess());
  std::filesystem::remove(path);
  // The range has to open the path again. On Linux a handle kept open since the scan could still
  // read the removed file, and this would succeed.
  EXPECT_EQ(runTask(reader->partialMeasurementByFrameNumber(0, 5)).failure(), MeasurementIoMagicianFailure::fileOpenFailure);
}

}  // namespace
}  // namespace quantorium
