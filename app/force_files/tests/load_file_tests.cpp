// The .load writer and the structure walk: the layout checked by an outside walker (Python, openssl,
// zlib, flatc), every failure of a device, the file replaced only whole, and the walk over fixtures
// of each broken shape.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "force_files/drevix_parts.h"
#include "force_files/load_file_structure.h"
#include "force_files/load_file_writer.h"
#include "force_files_test_support.h"
#include "force_fixtures/force_fixtures.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "schemas/tables/chunk_index.h"
#include "schemas/tables/device_index.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

namespace zb = zelvo_buffers;
using testing::ForceBytes;
using namespace std::chrono_literals;

// Checks the .load writer and the structure walk against each other and against an independent
// Python walker. Helpers turn synthetic flash pages into packets, packets into devices and devices
// into a complete write input. The writer tests compare the resulting bytes, offsets, headers and
// chunks, and make sure a failed write leaves the folder untouched. The structure tests reuse a
// good file, cut or splice it at its 22-byte separators, and expect a given failure, warning or
// repaired value.
OmbrilexMeasurementSensorHeader insoleHeader(std::string name, Chirality chirality, OmbrilexColor color = -1) {
  OmbrilexMeasurementSensorHeader h;
  h.timePerFrameMs = 10;
  h.chirality = chirality;
  h.sensorName = std::move(name);
  h.sensorColor = color;
  h.imuOptions = OmbrilexImuOptions::none;
  h.areaHeaders = {{2, "heel", -1, 1200}, {1, "mid", 0xFF00FF00, std::nullopt}, {0, "front", -1, std::nullopt}};
  return h;
}

// Packets as the force devices' flash holds them, read by the device's own packet reader.
std::vector<OmbrilexPacket> packetsOf(int pages, int salt) {
  // A packet holds 30 force values and the division has three areas, so it yields 10 frames. With
  // 56 packets a page becomes 560 frames, the number the later frame and chunk counts are built
  // on.
  PacketReaderInput input{10ms, 1.0, OmbrilexSensorDivision::heelMidFront, 30, 36, None<>(), 3};
  RawForceMeasurementPacketReader reader(input);
  std::vector<OmbrilexPacket> packets;
  for (int page = 0; page < pages; ++page) {
    std::vector<forcefixtures::PacketFixture> fixtures;
    for (int p = 0; p < 56; ++p) {
      forcefixtures::PacketFixture packet;
      // The remainder plus one keeps the forces between 1 and 200, so none is zero. The salt
      // shifts the pattern, which lets data of different devices be told apart: the first value is
      // 1 for salt 0 and 2 for salt 1.
      for (int v = 0; v < 30; ++v) packet.forces.push_back((page * 56 + p + v + salt) % 200 + 1);
      fixtures.push_back(packet);
    }
    auto read = reader.readDataPacketPage(forcefixtures::dataPage(fixtures, 36));
    // A helper that returns a value cannot use the ASSERT macros, which return nothing, so the
    // check is an EXPECT.
    EXPECT_TRUE(read.isSuccess());
    packets.insert(packets.end(), read.value().begin(), read.value().end());
  }
  return packets;
}

// The 2 is the dropped frame count, which the walker later finds in the sensor header.
LoadDeviceInput deviceOf(OmbrilexMeasurementSensorHeader header, std::vector<OmbrilexPacket> packets, std::int64_t chunk) {
  return {PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(header, 2).value(), std::move(packets), chunk};
}

// Device d gets one page more than the device before it. With one page to start from, the devices
// have 560, 1120 and 1680 frames, so a mix-up between sections shows in the counts.
LoadWriteInput inputOf(std::size_t devices, int pages = 1) {
  LoadWriteInput input;
  input.mainHeader.subjectName = "Subject";
  input.mainHeader.comment = "a comment";
  input.mainHeader.startTimeMsSinceEpoch = 1'700'000'000'000;
  input.mainHeader.endTimeMsSinceEpoch = 1'700'000'000'000;  // zero length: each section computes its own
  const char* names[] = {"left", "right", "pad"};
  const Chirality sides[] = {Chirality::left, Chirality::right, Chirality::none};
  for (std::size_t d = 0; d < devices; ++d) {
    // At 200 frames per chunk the first device splits into 200, 200 and 160 frames.
    input.devices.push_back(deviceOf(insoleHeader(names[d], sides[d]), packetsOf(pages + static_cast<int>(d), static_cast<int>(d)), 200));
  }
  input.notes = {{0, "start"}, {2500, "jump"}};
  // The identification has four slots and the middle two stay empty. The walker must see id0 and
  // name3 but no id1, so an empty slot must not move the later ones up.
  input.measurementIdentification = MeasurementIdentification({{"P-17", "Patient"}}, std::nullopt, std::nullopt, {{"x", "Visit"}});
  return input;
}

LoadWriteOptions optionsWith(std::vector<std::pair<std::size_t, std::int64_t>>* progress = nullptr) {
  LoadWriteOptions options{.encryption = testing::forceTestKey()};
  // The pointer is captured by value, so the vector it points to has to outlive the returned
  // options.
  if (progress) options.progress = [progress](std::size_t d, std::int64_t n) { progress->push_back({d, n}); };
  return options;
}

// Runs the Python script on the file and returns its JSON. Output and error text go to the work
// folder, which callers keep apart from the target's folder so that these files do not count as
// leftovers. If the script fails, its log is shown, and parsing an empty result throws.
nlohmann::json walk(const std::filesystem::path& file, const testing::TempDir& work) {
  const auto script = std::filesystem::path(QUANTORIUM_FORCE_TEST_DIR) / "load_file_walker.py";
  const auto command = "python3 '" + script.string() + "' '" + file.string() + "' '" + QUANTORIUM_SCHEMA_DIR + "' " +
                       testing::kForceTestKeyHex + " " + testing::kForceTestIvHex + " '" + work.path().string() + "'";
  const int status = std::system((command + " > '" + (work / "walk.json").string() + "' 2> '" + (work / "walk.log").string() + "'").c_str());
  EXPECT_EQ(status, 0) << testing::readAllText(work / "walk.log");
  return nlohmann::json::parse(testing::readAllText(work / "walk.json"));
}

TEST(LoadFileWriterTest, OneToThreeDevicesFollowTheLayoutAsAnOutsideWalkerReadsIt) {
  for (std::size_t n = 1; n <= 3; ++n) {
    testing::TempDir folder;
    const auto target = folder / "m.load";
    std::vector<std::pair<std::size_t, std::int64_t>> progress;
    const auto input = inputOf(n);
    ASSERT_TRUE(writeLoadFile(target, input, optionsWith(&progress)).isSuccess()) << n;
    const auto bytes = testing::readAllBytes(target);
    const auto& sep = zb::zelvoBufferSeparator();
    ASSERT_TRUE(std::equal(sep.begin(), sep.end(), bytes.end() - 22)) << "the last 22 bytes are the separator";

    testing::TempDir work;
    const auto json = walk(target, work);
    // The head of the file is 64 bytes per device for the index plus two separators of 22 bytes:
    // one device gives 64 + 44 = 108.
    EXPECT_EQ(json["firstSection"], 64 * n + 44);
    // The index block fits its 64 bytes per device; its separator follows it, and the reserved
    // area's own separator closes the 64 N + 22 bytes.
    EXPECT_LE(json["indexLength"].get<std::size_t>(), 64 * n);
    // The first separator follows the index block directly, wherever that ends; the second has the
    // fixed position 64 N + 22, so a reader can skip the unused rest of the reserved area.
    EXPECT_EQ(json["separators"][0], json["indexLength"]);
    EXPECT_EQ(json["separators"][1], 64 * n + 22);
    EXPECT_EQ(json["trailing"], 0);
    ASSERT_EQ(json["devices"].size(), n);
    // Offsets in the device index count from the first section, not from the start of the file,
    // hence the base added below. A section's recorded end leaves out its closing separator, so
    // the next section starts 22 bytes later.
    std::int64_t expectedStart = 0;
    for (std::size_t d = 0; d < n; ++d) {
      const auto& device = json["devices"][d];
      const std::int64_t base = json["firstSection"];
      EXPECT_EQ(device["index"]["byteOffsetOfDeviceInfoStart"], expectedStart);
      EXPECT_EQ(device["index"]["byteOffsetOfDeviceInfoStart"].get<std::int64_t>() + base, device["sectionStart"]);
      EXPECT_EQ(device["index"]["byteOffsetOfMeasurementEnd"].get<std::int64_t>() + base, device["sectionEnd"]);
      expectedStart = device["index"]["byteOffsetOfMeasurementEnd"].get<std::int64_t>() + 22;

      const std::int64_t frames = 560 * static_cast<std::int64_t>(d + 1);
      const auto& chunks = device["chunkIndex"];
      // Chunk offsets count from the device's own chunk area. Frame ranges include their last
      // frame: the first chunk covers 0 to 199 and the next one starts at 200. Byte ranges stop
      // before the separator, which is why 22 is added to reach the next start.
      std::int64_t nextFrame = 0, nextByte = 0;
      for (std::size_t c = 0; c < chunks.size(); ++c) {
        EXPECT_EQ(chunks[c]["firstFrame"], nextFrame);
        EXPECT_EQ(chunks[c]["byteOffsetStart"], nextByte);
        EXPECT_EQ(chunks[c]["byteOffsetStart"].get<std::int64_t>() + device["chunkAreaStart"].get<std::int64_t>(),
                  device["chunks"][c]["start"]);
        EXPECT_EQ(chunks[c]["byteOffsetEnd"].get<std::int64_t>() - chunks[c]["byteOffsetStart"].get<std::int64_t>(),
                  device["chunks"][c]["length"]);
        const auto& body = device["chunks"][c]["drevix"]["body"][0];
        EXPECT_EQ(body["forceDataBody"].size(), chunks[c]["lastFrame"].get<std::int64_t>() - nextFrame + 1);
        EXPECT_EQ(body["areaOrder"], (nlohmann::json{"heel", "mid", "front"}));
        nextFrame = chunks[c]["lastFrame"].get<std::int64_t>() + 1;
        nextByte = chunks[c]["byteOffsetEnd"].get<std::int64_t>() + 22;
      }
      // Ending exactly at the frame total shows that the chunks leave no gap and repeat no frame.
      EXPECT_EQ(nextFrame, frames);
      // Adding 199 rounds the division up: 560 frames need 3 chunks, 1120 need 6 and 1680 need 9.
      EXPECT_EQ(chunks.size(), static_cast<std::size_t>((frames + 199) / 200));
      // The first frame's force of the fixture, as the packet reader made it, and frame times.
      const auto& firstFrame = device["chunks"][0]["drevix"]["body"][0]["forceDataBody"][1];
      EXPECT_EQ(firstFrame["relativeTimestampMs"], 10);
      EXPECT_DOUBLE_EQ(firstFrame["force"][0].get<double>(),
                       input.devices[d].packets[0].frames[1].forces()[0].second.newton);

      const auto& main = device["mainHeader"];
      // The input's start and end are equal, so this length must come from the device's frames:
      // 560 frames of 10 ms make 5600 ms.
      EXPECT_EQ(main["measurementEndTimeMsSinceEpoch"].get<std::int64_t>() - main["measurementStartTimeMsSinceEpoch"].get<std::int64_t>(),
                frames * 10);
      EXPECT_EQ(main["measurementLengthMs"], frames * 10);
      const auto& sensor = device["sensorHeader"];
      EXPECT_EQ(sensor["frameCount"], frames);
      EXPECT_EQ(sensor["droppedFrameCount"]["value"], 2);
      EXPECT_EQ(sensor["sensorLocation"], (nlohmann::json{"left", "right", "none"})[d]);
      // A sensor colour of -1 is replaced by the default for the sensor's side before it is
      // written. An area colour of -1 is not replaced and appears as the text 0x-1.
      EXPECT_EQ(sensor["sensorColor"], "0x" + [&] {
        std::ostringstream hex;
        hex << std::hex << defaultOmbrilexSensorColor(input.devices[d].sensorHeader.offlineProperties().chirality());
        return hex.str();
      }());
      EXPECT_EQ(sensor["areaHeader"][0]["areaColor"], "0x-1");
      EXPECT_EQ(sensor["areaHeader"][1]["areaColor"], "0xff00ff00");
      EXPECT_EQ(sensor["areaHeader"][0]["areaSizeMm2"], 1200);
    }
    EXPECT_EQ(json["metadata"]["comment"], "a comment");
    EXPECT_EQ(json["metadata"]["timestampNotes"][1]["relativeTimestampMs"], 2500);
    EXPECT_EQ(json["metadata"]["measurementIdentification"]["id0"], "P-17");
    EXPECT_EQ(json["metadata"]["measurementIdentification"]["name3"], "Visit");
    EXPECT_FALSE(json["metadata"]["measurementIdentification"].contains("id1"));

    std::vector<std::int64_t> first;
    for (const auto& [d, count] : progress) if (d == 0) first.push_back(count);
    // The callback receives a running count, one call for each of the first device's three chunks.
    EXPECT_EQ(first, (std::vector<std::int64_t>{1, 2, 3}));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, (std::vector<std::string>{"m.load"})) << "no temporary file stays";
  }
}

// Crosses three kinds of bad input with a target that is absent or already present. In each case
// the folder must look as before: no new file, or the old three bytes unchanged.
TEST(LoadFileWriterTest, AFailingDeviceLeavesTheTargetAsItWasAndNoTemporaryFile) {
  auto noFrames = inputOf(2);
  // The first device remains good, so the failure arises at device 1 when another device could
  // already have been written.
  noFrames.devices[1].packets.clear();
  auto badArea = inputOf(1);
  // The sensor header is rebuilt by hand because the bad id has to come out of its area lookup.
  // The remaining properties and the colour profile are taken from the good header.
  badArea.devices[0] = LoadDeviceInput{
      PartialOmbrilexMeasurementSensorHeader(
          badArea.devices[0].sensorHeader.offlineProperties(),
          [](OmbrilexSensorArea area) -> std::optional<OmbrilexMeasurementAreaHeader> {
            // The heel alone gets id 11, which has no area to convert to; the other areas keep
            // their own numbers.
            return OmbrilexMeasurementAreaHeader{area == OmbrilexSensorArea::heel ? 11 : static_cast<std::int64_t>(area), "x", -1, {}};
          },
          [] {
            // The value is set before the future is handed out, so waiting for the dropped frame
            // count returns at once. The shared state lives on in the future after the local
            // promise is gone.
            std::promise<std::int64_t> p;
            p.set_value(0);
            return p.get_future().share();
          }(),
          badArea.devices[0].sensorHeader.colorProfile()),
      packetsOf(1, 0), 200};
  auto badMetadata = inputOf(1);
  PerformanceProcedureMetadataV2 tooMany;
  // 65536 is one more than an unsigned 16-bit number can hold.
  tooMany.trialIndex = 65536;
  badMetadata.procedureMetadata = OmbrilexMeasurementPerformanceProcedureMetadata(tooMany);
  const struct {
    const char* name;
    LoadWriteInput input;
    std::string reason;
  } cases[] = {{"no frames", noFrames, "No frames found for device 1"},
               {"area id 11", badArea, "Area conversion for 11 is not implemented"},
               {"metadata out of range", badMetadata, "trialIndex"}};
  for (const auto& c : cases) {
    for (const bool existed : {false, true}) {
      testing::TempDir folder;
      const auto target = folder / "m.load";
      if (existed) testing::writeAllBytes(target, ForceBytes{1, 2, 3});
      const auto result = writeLoadFile(target, c.input, optionsWith());
      ASSERT_TRUE(result.isFailure()) << c.name;
      // The reason is searched as a part of the message, so the text around it may change without
      // breaking the test.
      EXPECT_NE(result.failure()->find(c.reason), std::string::npos) << *result.failure();
      EXPECT_EQ(std::filesystem::exists(target), existed) << c.name;
      if (existed) EXPECT_EQ(testing::readAllBytes(target), (ForceBytes{1, 2, 3})) << c.name;
      // Counting directory entries also catches a temporary file of an unforeseen name.
      EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()),
                existed ? 1 : 0)
          << c.name << ": no temporary file stays";
    }
  }
}

// Subject, comment and note contain the 22 characters of the separator. Taking such a match for
// the end of a block would cut the file in the wrong place, so the walk must still find the 3
// chunks of 560 frames and the single note.
TEST(LoadFileWriterTest, UserTextHoldingTheSeparatorStillReadsBack) {
  testing::TempDir folder;
  auto input = inputOf(1);
  input.mainHeader.subjectName = "ZELVO-BUFFER-SEPARATOR";
  input.mainHeader.comment = "before ZELVO-BUFFER-SEPARATOR after";
  input.notes = {{1, "ZELVO-BUFFER-SEPARATOR"}};
  ASSERT_TRUE(writeLoadFile(folder / "m.load", input, optionsWith()).isSuccess());
  std::ifstream in(folder / "m.load", std::ios::binary);
  const auto structure = readLoadFileStructure(in, "m.load");
  ASSERT_TRUE(structure.isSuccess());
  EXPECT_EQ(structure.value().devices.at(0).chunkRanges.size(), 3u);
  ASSERT_TRUE(structure.value().metadata);
  EXPECT_EQ(structure.value().metadata->timestampNotes()->size(), 1u);
}

TEST(LoadFileWriterTest, AChunkCarriesImuForAllItsFramesOrNoneAndTheLastChunkTakesTheRestOfThePhoneSamples) {
  // Builds a frame with all three areas, and with an acceleration sample at n times 10 ms when
  // asked for.
  auto frame = [](std::int64_t n, bool accel) {
    return OmbrilexFrame({{OmbrilexSensorArea::heel, {1}}, {OmbrilexSensorArea::mid, {2}}, {OmbrilexSensorArea::front, {3}}},
                         accel ? Option<InertialDataPoint>(Some(InertialDataPoint(AccelerationDataPoint(std::chrono::milliseconds(n * 10), 0, 0, 1)))) : Option<InertialDataPoint>(None<>()),
                         None<>(), n);
  };
  const auto all = bodyFromFrames({frame(0, true), frame(1, true)}, 10, "d");
  EXPECT_EQ(all.value().accelerationDataBody->size(), 2u);
  std::int64_t dropped = 0;
  // Frame 1 has no acceleration, so the whole body goes without it. The two samples that frames 0
  // and 2 did have are reported as dropped through the optional counter.
  const auto some = bodyFromFrames({frame(0, true), frame(1, false), frame(2, true)}, 10, "d", &dropped);
  EXPECT_TRUE(some.value().accelerationDataBody->empty());
  EXPECT_EQ(dropped, 2);

  // 400 frames in chunks of exactly 200: the samples after the first chunk's end still go into the second.
  testing::TempDir folder;
  auto input = inputOf(1);
  // 560 frames at 280 per chunk make exactly two chunks, with the border at 2800 ms.
  input.devices[0].framesPerChunk = 280;
  // Eight samples run from 0 to 7000 ms while the frames end at 5600 ms. The samples at 6000 and
  // 7000 ms therefore belong to no frame, and the last chunk has to take them.
  for (int t = 0; t < 8000; t += 1000) input.inertialData.push_back(GyroscopeDataPoint(std::chrono::milliseconds(t), 1, 1, 1));
  ASSERT_TRUE(writeLoadFile(folder / "m.load", input, optionsWith()).isSuccess());
  testing::TempDir work;
  const auto json = walk(folder / "m.load", work);
  const auto& chunks = json["devices"][0]["chunks"];
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0]["drevix"]["smartphoneData"]["gyroDataBody"].size(), 3u);  // 0, 1 and 2 s: before 2.8 s
  EXPECT_EQ(chunks[1]["drevix"]["smartphoneData"]["gyroDataBody"].size(), 5u);  // the rest, also past the last frame
}

// A chunk's last frame (279, from 2790 ms) lasts until 2800 ms: the samples of that frame's time are
// the chunk's, the first one at 2800 ms the next chunk's.
TEST(LoadFileWriterTest, PhoneSamplesAtAChunkBorderGoWithTheFrameTheyFallIn) {
  testing::TempDir folder;
  auto input = inputOf(1);
  input.devices[0].framesPerChunk = 280;
  // The values surround the border closely: 2789, 2790 and 2799 ms fall to the first chunk, 2800
  // and 2801 ms to the second.
  for (const int t : {2789, 2790, 2799, 2800, 2801}) {
    input.inertialData.push_back(GyroscopeDataPoint(std::chrono::milliseconds(t), 1, 1, 1));
  }
  ASSERT_TRUE(writeLoadFile(folder / "m.load", input, optionsWith()).isSuccess());
  testing::TempDir work;
  const auto json = walk(folder / "m.load", work);
  const auto& chunks = json["devices"][0]["chunks"];
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(json["devices"][0]["chunkIndex"][0]["lastFrame"], 279);
  EXPECT_EQ(chunks[0]["drevix"]["smartphoneData"]["gyroDataBody"].size(), 3u);
  EXPECT_EQ(chunks[1]["drevix"]["smartphoneData"]["gyroDataBody"].size(), 2u);
}

TEST(LoadFileWriterTest, FramesPerChunkIsAboutOneMinuteAndNeverBelowOneSecond) {
  // A fixed seed makes the drawn sizes the same on each run.
  std::mt19937_64 random(7);
  for (int i = 0; i < 200; ++i) {
    const auto size = framesPerChunk(3, random, 10ms).value();
    // At 10 ms per frame 6000 frames are one minute, and the draw must stay less than 300 frames,
    // or 3 s, away from it.
    EXPECT_GT(size, 6000 - 300);
    EXPECT_LT(size, 6000 + 300);
  }
  // With 200 as the first argument the size must still exceed 100 frames, which is one second at
  // this rate.
  for (int i = 0; i < 2000; ++i) EXPECT_GT(framesPerChunk(200, random, 10ms).value(), 100);
  // A frame time of zero or of two seconds gives a failure instead of a size.
  EXPECT_TRUE(framesPerChunk(1, random, 0us).isFailure());
  EXPECT_TRUE(framesPerChunk(1, random, 2s).isFailure());
}

// ---- structure walk

ForceBytes writtenFile(std::size_t devices) {
  // The bytes are read into the return value before the temporary folder is removed at the end of
  // the function.
  testing::TempDir folder;
  EXPECT_TRUE(writeLoadFile(folder / "m.load", inputOf(devices), optionsWith()).isSuccess());
  return testing::readAllBytes(folder / "m.load");
}

// Walks the bytes from memory. The name fixture.load is passed along for the messages, and the
// expected warnings below contain it.
Result<MeasurementIoMagicianFailure, OmbrilexFileStructure> walkBytes(const ForceBytes& bytes) {
  std::istringstream in(std::string(bytes.begin(), bytes.end()));
  return readLoadFileStructure(in, "fixture.load");
}

TEST(LoadFileStructureTest, TheWalkFindsEveryDeviceChunkAndTheMetadataInAWorker) {
  testing::TempDir folder;
  const auto target = folder / "m.load";
  ASSERT_TRUE(writeLoadFile(target, inputOf(2), optionsWith()).isSuccess());
  const auto structure = testing::runTask(getLoadFileStructure(target));
  ASSERT_TRUE(structure.isSuccess());
  const auto& devices = structure.value().devices;
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[1].sensorHeader.sensorName(), "right");
  ASSERT_EQ(devices[1].chunkRanges.size(), 6u);
  // The second device has 1120 frames numbered from 0, so its sixth chunk ends at 1119.
  EXPECT_EQ(devices[1].chunkRanges.back().lastFrameNumber, 1119);
  const auto bytes = testing::readAllBytes(target);
  for (const auto& device : devices) {
    for (const auto& range : device.chunkRanges) {
      // Each range holds one part whose separator begins at its end.
      const ForceBytes part(bytes.begin() + range.start, bytes.begin() + range.end + 22);
      // Each range must decode as a complete part of its own, and its number of frames must agree
      // with the inclusive frame range of the index.
      const auto drevix = drevixObjectBuilderFromUint8List(part, testing::forceTestKey());
      ASSERT_TRUE(drevix.isSuccess());
      EXPECT_EQ(drevix.value().body->front().forceDataBody->size(),
                static_cast<std::size_t>(range.lastFrameNumber - range.firstFrameNumber + 1));
    }
  }
  ASSERT_TRUE(structure.value().metadata);
  EXPECT_EQ(structure.value().metadata->comment(), "a comment");
}

// Derives the broken files from one good file with a single device and three chunks. Each case
// states whether the walk succeeds, which failure it carries and what it logs; a failure without a
// value is told apart from a success by the ok field.
TEST(LoadFileStructureTest, EachBrokenShapeGivesItsFailureOrWarning) {
  const auto good = writtenFile(1);
  const auto& sep = zb::zelvoBufferSeparator();
  const auto withSep = [&](ForceBytes b) { return testing::withSeparator(std::move(b)); };
  auto concat = [](std::initializer_list<ForceBytes> parts) {
    ForceBytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The file without its metadata block and final separator.
  const auto sectionsOnly = [&] {
    // Behind the last chunk's end come two separators, the chunk's own and the one closing the
    // section, hence 44 bytes.
    auto s = walkBytes(good);
    return ForceBytes(good.begin(), good.begin() + (s.value().devices.back().chunkRanges.back().end + 44));
  }();
  // The block is taken without its separator so that the cases below can add one themselves.
  const auto metadataBlock = ForceBytes(good.begin() + static_cast<std::ptrdiff_t>(sectionsOnly.size()), good.end() - 22);
  // The list is absent here, not empty. An absent list is a failure, whereas the file with an
  // empty list at the end of this test is valid.
  const auto noDeviceList = concat({withSep(zb::DeviceIndicesHeaderObjectBuilder{}.toBytes()), ForceBytes(64, 0), withSep({})});
  const auto noChunkList = [&] {
    auto s = walkBytes(good).value();
    // For one device the first section starts at 64 + 44 = 108. Searching from there passes over
    // the two separators of the head.
    const auto mainAt = static_cast<std::ptrdiff_t>(108);
    // Keep the head area, MainHeader and SensorHeader blocks; replace the chunk index.
    const auto afterSensor = std::search(good.begin() + mainAt, good.end(), sep.begin(), sep.end());
    // The first match ends the main header and the second the sensor header; adding 22 keeps that
    // separator in the copied part.
    const auto sensorEnd = std::search(afterSensor + 22, good.end(), sep.begin(), sep.end()) + 22;
    (void)s;
    return concat({ForceBytes(good.begin(), sensorEnd), withSep(zb::MeasurementChunkIndicesHeaderObjectBuilder{}.toBytes()), withSep({})});
  }();
  const auto inserted = [&] {
    // Bytes between the chunk index's separator and the extra separator are skipped.
    auto s = walkBytes(good).value();
    // The chunk area begins right behind the extra separator, so 22 bytes before the first chunk
    // is the place between the index's separator and the extra one.
    const auto chunkAreaStart = s.devices[0].chunkRanges[0].start;
    ForceBytes out(good.begin(), good.begin() + chunkAreaStart - 22);
    const ForceBytes junk{9, 9, 9, 9, 9};
    out.insert(out.end(), junk.begin(), junk.end());
    out.insert(out.end(), good.begin() + chunkAreaStart - 22, good.end());
    return out;
  }();
  // The good file already ends in a metadata block and its separator, so appending the pair again
  // gives two blocks.
  const auto twoMetadata = concat({good, withSep(metadataBlock)});
  const auto indexPastTheEnd = [&] {
    // A chunk index whose last chunk ends far behind the file.
    const auto afterMain = std::search(good.begin() + 108, good.end(), sep.begin(), sep.end());
    const auto sensorEnd = std::search(afterMain + 22, good.end(), sep.begin(), sep.end()) + 22;
    const auto index = zb::MeasurementChunkIndicesHeaderObjectBuilder{.measurementChunkIndices = std::vector<zb::MeasurementChunkIndexObjectBuilder>{
        {.firstFrame = 0, .lastFrame = 9, .byteOffsetStart = 0, .byteOffsetEnd = std::int64_t{1} << 62}}}.toBytes();
    return concat({ForceBytes(good.begin(), sensorEnd), withSep(index), withSep({}), ForceBytes(100, 7), withSep({}), withSep({})});
  }();
  const auto brokenTable = [&] {
    auto out = good;
    // A FlatBuffer starts with a little-endian offset to its root table. These two low bytes make
    // it at least 65520, while the index block of one device has at most 64 bytes.
    out[0] = 0xF0;  // the root offset points outside the index block
    out[1] = 0xFF;
    return out;
  }();

  const struct {
    const char* name;
    ForceBytes bytes;
    std::optional<MeasurementIoMagicianFailure> failure;  // nullopt with ok=false: a failure without value
    bool ok;
    std::string warning;
  } cases[] = {
      {"empty file", {}, MeasurementIoMagicianFailure::emptyFile, false, ""},
      {"no device list", noDeviceList, std::nullopt, false, "No device indices found"},
      {"no chunk list", noChunkList, std::nullopt, false, "No chunks found"},
      {"no separator after the index", ForceBytes(good.begin(), good.begin() + 60), std::nullopt, false, "File at fixture.load"},
      {"a table that does not verify", brokenTable, MeasurementIoMagicianFailure::headerIsBroken, false, "Invalid FlatBuffer header in fixture.load"},
      {"chunk index past the end of the file", indexPastTheEnd, std::nullopt, false, "points outside the file"},
      {"bytes before the extra separator", inserted, std::nullopt, true, ""},
      {"nothing behind the last section", sectionsOnly, std::nullopt, true, ""},
      {"no final separator", concat({sectionsOnly, ForceBytes{1, 2, 3}}), std::nullopt, true, "No metadata found, but expected"},
      {"several metadata blocks", twoMetadata, std::nullopt, true, ""},
  };
  for (const auto& c : cases) {
    // A new capture for each case keeps a warning from an earlier case from satisfying this one.
    testing::LogCapture log(measurementIoLog());
    const auto result = walkBytes(c.bytes);
    EXPECT_EQ(result.isSuccess(), c.ok) << c.name << " " << result.toString();
    if (!c.ok) EXPECT_EQ(result.failure(), c.failure) << c.name;
    if (!c.warning.empty()) EXPECT_TRUE(log.contains(c.warning)) << c.name;
    if (c.ok) {
      ASSERT_EQ(result.value().devices.size(), 1u) << c.name;
      EXPECT_EQ(result.value().devices[0].chunkRanges.size(), 3u) << c.name;
      // Two of the good shapes still have a readable metadata block. The other two succeed without
      // one, so missing metadata does not make the measurement unreadable.
      const bool hasMetadata = std::string(c.name) == "several metadata blocks" || std::string(c.name) == "bytes before the extra separator";
      EXPECT_EQ(result.value().metadata.has_value(), hasMetadata) << c.name;
    }
  }
  // A file with no devices goes straight to the metadata.
  const auto none = concat({withSep(zb::DeviceIndicesHeaderObjectBuilder{.deviceIndices = std::vector<zb::DeviceIndexObjectBuilder>{}}.toBytes()),
                            withSep({}), withSep(metadataBlock)});
  // With no devices the reserved area has 64 times 0 bytes, so the two separators stand next to
  // each other and the metadata follows at once.
  const auto empty = walkBytes(none);
  ASSERT_TRUE(empty.isSuccess());
  EXPECT_TRUE(empty.value().devices.empty());
  EXPECT_TRUE(empty.value().metadata.has_value());
}

TEST(LoadFileStructureTest, MainHeaderRepairsItsEndAndMaxDurationCountsWholeHertz) {
  // Makes a main header with free choice of start, end and stored length, so that each can
  // contradict the others.
  auto table = [](std::int64_t start, std::int64_t end, std::int64_t length) {
    return zb::MainHeader::fromBytes(zb::MainHeaderObjectBuilder{.subjectName = std::string("Jane Roe"),
                                                                 .measurementStartTimeMsSinceEpoch = start,
                                                                 .measurementEndTimeMsSinceEpoch = end,
                                                                 .measurementLengthMs = length}
                                         .toBytes())
        .value();
  };
  testing::LogCapture log(measurementIoLog());
  // Start and end are equal, so the end is computed anew from the frames: 1000 + 50 times 10 =
  // 1500. The stored length of 0 is reported against the same 500 ms.
  const auto repaired = getOmbrilexMainHeader(table(1000, 1000, 0), 2, 50, true, false, 3, 10);
  EXPECT_EQ(repaired.endTimeMsSinceEpoch, 1500);
  EXPECT_EQ(repaired.noteCount, 2);
  EXPECT_TRUE(repaired.hasSmartphoneAcceleration);
  EXPECT_TRUE(log.contains("Start and end time mismatch: "));
  EXPECT_TRUE(log.contains("Measurement length is incorrect 0. Expected: 500"));
  for (const auto& line : log.lines()) {
    // The subject's name must not appear in the line about the mismatch, even though the header it
    // reports on contains it.
    if (line.find("mismatch") != std::string::npos) EXPECT_EQ(line.find("Jane Roe"), std::string::npos) << "names stay at debug level";
  }
  testing::LogCapture consistent(measurementIoLog());
  // The stored length of 500 agrees with the 50 frames, so the end is still repaired but no
  // complaint about the length follows.
  EXPECT_EQ(getOmbrilexMainHeader(table(1000, 1000, 500), 0, 50, false, false, 1, 10).endTimeMsSinceEpoch, 1500);
  EXPECT_FALSE(consistent.contains("Measurement length is incorrect"));
  // Seven days are 604,800,000 ms, and this length is one more. It is logged as incorrect, but the
  // end stays as stored.
  const auto tooLong = getOmbrilexMainHeader(table(0, 604'800'001, 604'800'001), 0, 0, false, false, 1, 10);
  EXPECT_EQ(tooLong.endTimeMsSinceEpoch, 604'800'001);
  EXPECT_TRUE(log.contains("Measurement length is incorrect 604800001"));

  // Times from a file never overflow: the repaired end saturates.
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // The repair would add 10,000 ms to a start just 5 below the largest value, so the end stops at
  // that largest value.
  EXPECT_EQ(getOmbrilexMainHeader(table(kMax - 5, 0, 0), 0, 1000, false, false, 1, 10).endTimeMsSinceEpoch, kMax);
  // Subtracting this start from this end would fall below the smallest 64-bit number. With zero
  // frames the repaired end equals the start, 1120.
  EXPECT_EQ(getOmbrilexMainHeader(table(1120, std::numeric_limits<std::int64_t>::min() + 1000, 0), 0, 0, false, false, 1, 10)
                .endTimeMsSinceEpoch,
            1120);

  // The 99 is the last frame number, so it stands for 100 frames, and 100 frames at 100 Hz last
  // one second.
  EXPECT_EQ((RawMeasurementInformation{99, 10ms}.maxDuration()), 1s);
  // A period of 3 ms is 333.3 Hz, which counts as 333. 100 frames divided by 333 Hz give 0.3003 s,
  // or 300,300 microseconds, instead of the plain 300 ms.
  EXPECT_EQ((RawMeasurementInformation{99, 3ms}.maxDuration()), 300'300us);
  // A last frame number of -1 means no frames, so the duration is zero. The zero period below also
  // yields zero instead of a division by zero.
  EXPECT_EQ((RawMeasurementInformation{-1, 10ms}.maxDuration()), 0us);
  EXPECT_EQ((RawMeasurementInformation{99, 0us}.maxDuration()), 0us);
}

}  // namespace
}  // namespace quantorium
