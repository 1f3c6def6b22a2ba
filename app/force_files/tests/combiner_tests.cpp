// Merging partial force measurements into the measurement of a frame window, and answering whole
// windows from the cache of decoded chunks.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "force_files/load_file_writer.h"
#include "force_files/ombrilex_combiner.h"
#include "force_files_test_support.h"
#include "temp_dir.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// Builds small synthetic measurements and checks how partial ones merge, how a frame window cuts
// the result, and when cached chunks alone can answer a window. Helpers turn device names and
// frame runs into whole measurements, and the expected frame numbers are compared with what comes
// back. The frame period of 10 ms links the two scales used throughout: frame n starts at n * 10
// ms, so a window of frames 120 to 150 covers notes from 1200 to 1499 ms. The last test writes a
// real file and reads its structure back.
OmbrilexDeviceOfflineProperties device(std::string name) {
  return OmbrilexDeviceOfflineProperties(Chirality::left, OmbrilexSensorType::trevanis, OmbrilexSensorDivision::heelFront,
                                         10ms, OmbrilexImuOptions::none, std::nullopt, std::move(name));
}

// Numbers run from from to from + count - 1, so frames(3, 2) gives 3 and 4. The heel force repeats
// the frame number, which keeps a frame recognisable by its content.
std::vector<OmbrilexFrame> frames(std::int64_t from, std::int64_t count) {
  std::vector<OmbrilexFrame> out;
  for (std::int64_t n = from; n < from + count; ++n) {
    out.emplace_back(OmbrilexFrame::Forces{{OmbrilexSensorArea::heel, {double(n)}}, {OmbrilexSensorArea::front, {1}}},
                     None<>(), None<>(), n);
  }
  return out;
}

// An imuGroups of nullopt gives no phone series at all, while 0 gives a series that is present but
// empty; the merges treat the two differently. imuTotal goes into its header as it stands and need
// not match the number of groups. The main header's noteCount is not set here, so the counts the
// tests expect come from the merge.
OmbrilexMeasurement measurement(const std::vector<std::pair<std::string, std::vector<OmbrilexFrame>>>& devices,
                                std::map<std::int64_t, std::string> notes = {}, std::optional<std::size_t> imuGroups = 0,
                                std::int64_t imuTotal = 0) {
  OmbrilexMeasurement::Data data;
  OmbrilexMeasurement::SensorHeaders headers;
  for (const auto& [name, list] : devices) {
    data.emplace_back(device(name), list);
    OmbrilexMeasurementSensorHeader header;
    header.sensorName = name;
    header.areaHeaders = {{2, "heel", -1, {}}, {0, "front", -1, {}}};
    headers.emplace_back(device(name), header);
  }
  Option<OmbrilexMeasurement::ImuSamples> imu = None<>();
  if (imuGroups) {
    OmbrilexMeasurement::ImuSamples groups;
    for (std::size_t i = 0; i < *imuGroups; ++i) groups.push_back({AccelerationDataPoint(std::chrono::milliseconds(i), 0, 0, 1)});
    imu = Some(groups);
  }
  OmbrilexMeasurementMainHeader main;
  main.subjectName = "S";
  return OmbrilexMeasurement(main, headers, {imuTotal}, {0}, imu, std::move(notes), std::move(data), 10ms);
}

// Joins the frames of every entry with this name, so a device that a merge left split over two
// entries still yields one list. An unknown name yields an empty list.
std::vector<std::int64_t> numbersOf(const OmbrilexMeasurement& m, const std::string& name) {
  std::vector<std::int64_t> out;
  for (const auto& [d, list] : m.data()) {
    if (d.name() != name) continue;
    for (const auto& frame : list) out.push_back(frame.frameNumber());
  }
  return out;
}

// The end is exclusive, as in the frame windows, and range(130, 130) is empty.
std::vector<std::int64_t> range(std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> out;
  for (auto n = from; n < to; ++n) out.push_back(n);
  return out;
}

TEST(OmbrilexCombinerTest, ChunksOfOneDeviceJoinTheirFramesAndKeepTheFirstChunksOtherFields) {
  const auto joined = OmbrilexCombiner::combineMeasurementsOfSameDevice(
      {measurement({{"a", frames(0, 3)}}, {{5, "first"}}, 2, 7), measurement({{"a", frames(3, 2)}}, {{40, "second"}}, 5, 9)});
  // Frames 0 to 2 and 3 to 4 become one run. The second chunk gives nothing but frames: its note,
  // its 5 phone groups and its total of 9 are dropped, so the total stays 7 and not 16.
  EXPECT_EQ(numbersOf(joined, "a"), range(0, 5));
  EXPECT_EQ(joined.notes(), (std::map<std::int64_t, std::string>{{5, "first"}}));
  EXPECT_EQ(joined.imuData().value().size(), 2u);
  EXPECT_EQ(joined.accelerationGyroHeader().totalFramesCount, 7);
}

TEST(OmbrilexCombinerTest, DevicesOfOnePassUniteAndCountEveryNote) {
  const auto united = OmbrilexCombiner::combineDifferentDevices(
      {measurement({{"a", frames(0, 2)}}, {{1, "a1"}, {2, "a2"}, {3, "a3"}}), measurement({{"b", frames(0, 3)}}, {{3, "b3"}, {4, "b4"}})});
  EXPECT_EQ(united.data().size(), 2u);
  EXPECT_EQ(united.sensorHeaders().size(), 2u);
  EXPECT_EQ(united.mainHeader().sensorsCount, 2);
  EXPECT_EQ(united.mainHeader().noteCount, 5);  // counted before the shared key merges
  // Both measurements hold a note at 3 and the later one wins, which leaves four keys although
  // five notes were counted.
  EXPECT_EQ(united.notes().at(3), "b3");
  EXPECT_EQ(numbersOf(united, "b"), range(0, 3));
}

TEST(OmbrilexCombinerTest, FullMeasurementsAreCutToTheWindow) {
  const auto pass1 = measurement({{"a", frames(100, 50)}, {"b", frames(100, 50)}}, {{999, "before"}, {1200, "at start"}, {1300, "inside"}}, 50, 3);
  const auto pass2 = measurement({{"a", frames(150, 50)}, {"b", frames(150, 50)}}, {{1499, "last ms"}, {1500, "at end"}, {1700, "after"}}, 50, 4);
  // Three cases in one map: a note far outside the window, one whose key collides with a
  // measurement's note, and one without text. The first stays, the second loses to "inside", the
  // third is dropped.
  const TimestampNotes fileNotes{{0, "file start"}, {1300, "file, same key"}, {50, std::nullopt}};
  // The number of the first frame each device holds; window positions are reckoned from it.
  const std::map<std::string, std::int64_t> held{{"a", 100}, {"b", 100}};

  const auto cut = OmbrilexCombiner::combineFullMeasurements(120, 150, held, {pass1, pass2}, fileNotes).value();
  EXPECT_EQ(numbersOf(cut, "a"), range(120, 150));
  EXPECT_EQ(numbersOf(cut, "b"), range(120, 150));
  // One phone group is kept for each frame of the window: 150 - 120 = 30 of the 100 joined groups.
  EXPECT_EQ(cut.imuData().value().size(), 30u);
  EXPECT_EQ(cut.notes(), (std::map<std::int64_t, std::string>{{0, "file start"}, {1200, "at start"}, {1300, "inside"}, {1499, "last ms"}}));
  EXPECT_EQ(cut.mainHeader().noteCount, 4);
  EXPECT_EQ(cut.accelerationGyroHeader().totalFramesCount, 7);  // the window does not cut it

  // A window that starts before the held frames keeps its length, not its end: 50 to 105 is 55
  // frames, so 100 to 154 come back. One that runs past the last frame is just shorter.
  const struct {
    const char* name;
    std::int64_t start, end;
    std::vector<std::int64_t> frames;
  } windows[] = {
      {"empty window", 130, 130, {}},
      {"before the first held frame", 50, 105, range(100, 155)},
      {"past the last frame", 190, 260, range(190, 200)},
      {"across both passes", 145, 155, range(145, 155)},
  };
  for (const auto& w : windows) {
    const auto m = OmbrilexCombiner::combineFullMeasurements(w.start, w.end, held, {pass1, pass2}, fileNotes).value();
    EXPECT_EQ(numbersOf(m, "a"), w.frames) << w.name;
    EXPECT_TRUE(m.notes().contains(0)) << w.name << ": file notes are never cut";
  }
  EXPECT_TRUE(OmbrilexCombiner::combineFullMeasurements(130, 130, held, {pass1}, fileNotes).value().imuData().value().empty());
  // One pass without phone samples removes the series.
  const auto withoutImu = measurement({{"a", frames(150, 50)}, {"b", frames(150, 50)}}, {}, std::nullopt);
  EXPECT_TRUE(OmbrilexCombiner::combineFullMeasurements(120, 160, held, {pass1, withoutImu}, std::nullopt).value().imuData().isNone());
  // Without a single measurement there is nothing to cut, so no value comes back.
  EXPECT_FALSE(OmbrilexCombiner::combineFullMeasurements(0, 10, held, {}, std::nullopt));
}

TEST(OmbrilexCombinerTest, ACacheHitAnswersTheWholeWindowWithoutTheFile) {
  // The cache alone answers: it holds no file and opens none.
  OmbrilexDeserializerCache cache(100'000);
  // Cached ranges name their last frame, 0 to 99, while the window asked for below excludes its
  // end.
  cache.addToCache(0, 99, device("a"), std::make_shared<const OmbrilexMeasurement>(measurement({{"a", frames(0, 100)}}, {{600, "chunk one"}}, 100, 1)));
  cache.addToCache(100, 199, device("a"), std::make_shared<const OmbrilexMeasurement>(measurement({{"a", frames(100, 100)}}, {{1010, "chunk two"}}, 100, 1)));
  cache.addToCache(0, 149, device("b"), std::make_shared<const OmbrilexMeasurement>(measurement({{"b", frames(0, 150)}}, {}, 150, 1)));
  // The last frame each device has in the file. It lets b count as complete at 149 although the
  // window runs to 160.
  const InsertionOrderedMap<OmbrilexDeviceOfflineProperties, std::int64_t> last{{device("a"), 199}, {device("b"), 149}};

  // The window spans 500 to 1599 ms, so the note at 1010 lies inside it and is missing from the
  // result only because it belongs to the second chunk.
  const auto hit = cache.getMeasurementOrNull(50, 160, last, TimestampNotes{{5, "file"}});
  ASSERT_TRUE(hit);
  EXPECT_EQ(numbersOf(*hit, "a"), range(50, 160));
  EXPECT_EQ(numbersOf(*hit, "b"), range(50, 150));  // b ends at its last frame
  // Frames of both chunks, but notes of the first cached chunk only.
  EXPECT_EQ(hit->notes(), (std::map<std::int64_t, std::string>{{5, "file"}, {600, "chunk one"}}));
  EXPECT_FALSE(cache.getMeasurementOrNull(50, 260, {{device("a"), 299}}, std::nullopt)) << "a gap is a miss";
}

TEST(OmbrilexFileCacheTest, GettersFollowTheSectionsOfAWrittenFile) {
  testing::TempDir folder;
  const auto target = folder / "m.load";
  LoadWriteInput input;
  input.mainHeader.startTimeMsSinceEpoch = 1000;
  for (const auto* name : {"left", "right"}) {
    OmbrilexMeasurementSensorHeader header;
    header.timePerFrameMs = 10;
    header.sensorName = name;
    header.areaHeaders = {{2, "heel", -1, {}}, {0, "front", -1, {}}};
    std::vector<OmbrilexPacket> packets{{0, frames(0, 250)}};
    // With 100 frames to a chunk, 250 frames give chunks of 100, 100 and 50: three ranges, the
    // last ending at frame 249.
    input.devices.push_back({PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(header, 0).value(), packets, 100});
  }
  ASSERT_TRUE(writeLoadFile(target, input, LoadWriteOptions{.encryption = testing::forceTestKey()}).isSuccess());
  std::ifstream in(target, std::ios::binary);
  auto cache = OmbrilexFileCache::fromStructure(readLoadFileStructure(in, target.string()).value()).value();
  EXPECT_EQ(cache.framePeriod(), 10ms);
  ASSERT_EQ(cache.ombrilexDevices().size(), 2u);
  EXPECT_EQ(cache.ombrilexDevices()[1].name(), "right");
  EXPECT_EQ(cache.ranges()[0].second.size(), 3u);
  EXPECT_EQ(cache.deviceToLastFrameNumber()[1].second, 249);
  EXPECT_EQ(cache.sensorHeaders()[0].second.areaHeaders.size(), 2u);
  EXPECT_EQ(cache.mainHeader()->measurementStartTimeMsSinceEpoch(), 1000);
  EXPECT_TRUE(cache.timestampNotes().has_value());

  // A section without chunks counts -1 as its last frame.
  auto structure = cache.fileStructure();
  // This clears a copy, so cache keeps its own ranges. With -1, last frame + 1 is still the number
  // of frames: 0 here, 250 for a section ending at 249.
  structure.devices[1].chunkRanges.clear();
  EXPECT_EQ(OmbrilexFileCache::fromStructure(structure).value().deviceToLastFrameNumber()[1].second, -1);
}

}  // namespace
}  // namespace quantorium
