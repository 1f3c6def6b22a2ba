// The reader's frame cache and the combiner that joins its pieces.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tesmar_files/deserializer_cache.h"
#include "tesmar_files/tesmar_combiner.h"
#include "tesmar_files/tesmar_deserializer_cache.h"

namespace quantorium {
namespace {

// The sections match the places in kHeaders below, where toMeasurement looks up a slot's header.
const TesmarDeviceSlot kLeft{0, "left"};
const TesmarDeviceSlot kRight{1, "right"};

using IntCache = DeserializerCache<TesmarDeviceSlot, int>;

// The cached ranges as the cache lists them, which in the cases below is insertion order, not
// order by start. A device without an entry gives an empty list.
std::vector<FrameRange> rangesIn(const IntCache& cache, const TesmarDeviceSlot& device) {
  std::vector<FrameRange> ranges;
  if (auto cached = cache.rangesOf(device)) {
    for (const auto& [range, _] : *cached) ranges.push_back(range);
  }
  return ranges;
}

// The budget is compared with what is cached before the new chunk goes in, so it can be exceeded.
// With 15, both 0-9 and 10-19 stay; adding 20-29 then drops 0-9, and 20 frames remain. A check
// after adding would leave only 20-29.
TEST(DeserializerCacheTest, KeepsItsBudgetByDroppingTheFarthestChunk) {
  struct Case {
    const char* name;
    std::int64_t budget;
    std::vector<FrameRange> added;
    std::vector<FrameRange> kept;
  };
  const std::vector<Case> cases = {
      {"a budget of 0 keeps nothing", 0, {{0, 999}}, {}},
      {"a first chunk stays although it alone exceeds the budget", 10, {{0, 999}}, {{0, 999}}},
      {"a chunk inside a cached one changes nothing", 5000, {{0, 999}, {100, 200}}, {{0, 999}}},
      {"within the budget everything stays", 5000, {{0, 999}, {1000, 1999}, {2000, 2999}},
       {{0, 999}, {1000, 1999}, {2000, 2999}}},
      // 3000-3999 lies min(2000, 2000) away from 1000-1999, 0-999 only 1000.
      {"the farthest chunk goes", 1998, {{0, 999}, {3000, 3999}, {1000, 1999}}, {{0, 999}, {1000, 1999}}},
      {"of two equally far chunks the older goes", 1998, {{0, 999}, {2000, 2999}, {1000, 1999}},
       {{2000, 2999}, {1000, 1999}}},
      {"at most one chunk goes per added chunk", 15, {{0, 9}, {10, 19}, {20, 29}}, {{10, 19}, {20, 29}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IntCache cache(c.budget);
    int value = 0;
    for (const auto& range : c.added) cache.addToCache(range.start, range.end, kLeft, ++value);
    EXPECT_EQ(rangesIn(cache, kLeft), c.kept);
  }
}

// Right's second chunk pushes out right's first, while left keeps its own. Were the 999 shared,
// adding to right would have cost left its chunk.
TEST(DeserializerCacheTest, BudgetCountsPerDevice) {
  IntCache cache(999);
  cache.addToCache(0, 999, kLeft, 1);
  cache.addToCache(0, 999, kRight, 2);
  cache.addToCache(1000, 1999, kRight, 3);
  EXPECT_EQ(rangesIn(cache, kLeft), (std::vector<FrameRange>{{0, 999}}));
  EXPECT_EQ(rangesIn(cache, kRight), (std::vector<FrameRange>{{1000, 1999}}));
}

TEST(DeserializerCacheTest, AMapHandedOutEarlierStaysAsItWas) {
  IntCache cache(1000);
  cache.addToCache(0, 99, kLeft, 1);
  // Taken before the second add and read after it: an add must not change a map that a caller
  // still holds.
  const auto before = cache.rangesOf(kLeft);
  cache.addToCache(100, 199, kLeft, 2);
  EXPECT_EQ(before->size(), 1u);
  EXPECT_EQ(cache.rangesOf(kLeft)->size(), 2u);
}

// The request's end is exclusive while a chunk's range includes its last frame, so 0 to 2000 needs
// frames 0-1999, and chunks 0-999 and 1001-1999 miss for want of frame 1000. An empty request at
// 1200 still needs a chunk that holds frame 1200.
TEST(DeserializerCacheTest, LookupNeedsGaplessCoverOfEveryRequestedDevice) {
  struct Case {
    const char* name;
    std::vector<FrameRange> cached;
    std::int64_t start, end, lastFrame;
    std::optional<std::int64_t> firstFrame;  // none: a miss
    std::vector<int> values;
  };
  const std::vector<Case> cases = {
      {"two adjacent chunks cover the whole request", {{0, 999}, {1000, 1999}}, 0, 2000, 1999, 0, {1, 2}},
      {"a gap of one frame is a miss", {{0, 999}, {1001, 1999}}, 0, 2000, 1999, std::nullopt, {}},
      {"the end is clipped to the last frame", {{0, 999}, {1000, 1998}}, 0, 5000, 1999, 0, {1, 2}},
      {"chunks are taken by start, not by insertion", {{1000, 1999}, {0, 999}}, 500, 1500, 1999, 0, {2, 1}},
      {"a chunk before the start is not taken", {{0, 999}, {1000, 1999}}, 1200, 1300, 1999, 1000, {2}},
      {"an empty request still needs its start", {{0, 999}}, 1200, 1200, 1999, std::nullopt, {}},
      {"an empty request inside a chunk hits", {{0, 999}}, 500, 500, 1999, 0, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IntCache cache(100000);
    // Values number the chunks as they are added, so the expected values tell which chunks came
    // back and in what order: {2, 1} means the one added second comes first.
    int value = 0;
    for (const auto& range : c.cached) cache.addToCache(range.start, range.end, kLeft, ++value);
    const auto hit = cache.getFromCacheOrNull(c.start, c.end, {{kLeft, c.lastFrame}});
    ASSERT_EQ(hit.has_value(), c.firstFrame.has_value());
    if (!hit) continue;
    ASSERT_EQ(hit->size(), 1u);
    // This is the start of the first chunk taken, not of the request: 1200 to 1300 out of chunk
    // 1000-1999 gives 1000. The combiner needs such a number to turn a frame number into a
    // position.
    EXPECT_EQ((*hit)[0].second.firstFrameNumber, *c.firstFrame);
    EXPECT_EQ((*hit)[0].second.measurements, c.values);
  }
}

TEST(DeserializerCacheTest, ARequestForADeviceNotCachedMisses) {
  IntCache cache(100000);
  cache.addToCache(0, 999, kLeft, 1);
  // One device missing makes the whole request a miss, although left alone is covered, as the last
  // check shows.
  EXPECT_FALSE(cache.getFromCacheOrNull(0, 10, {{kLeft, 999}, {kRight, 999}}));
  EXPECT_FALSE(cache.getFromCacheOrNull(0, 10, {{kRight, 999}}));
  // Slots tell devices apart, also when they report the same id.
  EXPECT_FALSE(cache.getFromCacheOrNull(0, 10, {{TesmarDeviceSlot{1, "left"}, 999}}));
  EXPECT_TRUE(cache.getFromCacheOrNull(0, 10, {{kLeft, 999}}));
}

// ---------------------------------------------------------------------------------------------

TesmarMeasurementSensorHeader sensorHeader(const std::string& tesmarId) {
  const auto configuration = TesmarConfiguration().withHardwareIdentifiers(
      TesmarHardwareIdentifiers().withTesmarId(tesmarId));
  return {TesmarOfflineDeviceInformation(configuration), {}, std::chrono::microseconds(10'000), 0, std::nullopt};
}

std::shared_ptr<const TesmarContainerHeaders> headersOf(std::vector<std::string> ids) {
  auto headers = std::make_shared<TesmarContainerHeaders>();
  headers->id = "measurement";
  for (const auto& id : ids) headers->sensorHeaders.push_back(sensorHeader(id));
  return headers;
}

// Both ends are included, unlike a request's exclusive end: frames(0, 9) is ten frames. A first
// above last gives an empty list.
std::vector<TesmarFrame> frames(std::int64_t first, std::int64_t last) {
  std::vector<TesmarFrame> list;
  for (auto n = first; n <= last; ++n) {
    list.emplace_back(DateTime::local(n * 10'000), TesmarFrame::RawValues{static_cast<std::int16_t>(n)}, n);
  }
  return list;
}

std::vector<std::int64_t> numbersOf(const std::vector<TesmarFrame>& list) {
  std::vector<std::int64_t> numbers;
  for (const auto& frame : list) numbers.push_back(frame.frameNumber());
  return numbers;
}

std::vector<std::int64_t> numbers(std::int64_t first, std::int64_t last) { return numbersOf(frames(first, last)); }

const auto kHeaders = headersOf({"left", "right"});

// The cut goes by position, not by the numbers the frames carry. From 5 to 15 with first frame 0
// it skips 5 and takes 10, five from each piece. With first frame 10 the start lies 5 before the
// joined list, so the cut begins at position 0 and takes 10 - 5 = 5 frames, which here carry the
// numbers 0-4.
TEST(TesmarCombinerTest, CutsTheRequestedFramesOutOfConsecutivePieces) {
  struct Case {
    const char* name;
    std::int64_t start, end, firstFrame;
    std::vector<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"a range across the border of two pieces", 5, 15, 0, numbers(5, 14)},
      {"an empty range", 7, 7, 0, {}},
      {"an end behind the last frame", 15, 100, 0, numbers(15, 19)},
      // The pieces start at frame 10; a request from 5 takes end - start frames from there.
      {"a start before the first piece", 5, 10, 10, numbers(0, 4)},
      {"an end before the start", 12, 3, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<TesmarMeasurementPiece> pieces = {{kHeaders, {{kLeft, frames(0, 9)}}},
                                                        {kHeaders, {{kLeft, frames(10, 19)}}}};
    const auto combined = TesmarCombiner::combineFullMeasurements(pieces, c.start, c.end, {{kLeft, c.firstFrame}});
    ASSERT_TRUE(combined);
    ASSERT_EQ(combined->frames.size(), 1u);
    EXPECT_EQ(numbersOf(combined->frames[0].second), c.expected);
  }
}

TEST(TesmarCombinerTest, NothingToCombineGivesNone) {
  EXPECT_FALSE(TesmarCombiner::combineFullMeasurements({}, 0, 10, {}));
}

// The piece holds left, but the first frames name only right. Without a first frame there is no
// position to cut from, so the call throws rather than assume 0.
TEST(TesmarCombinerTest, ADeviceWithoutAFirstFrameIsTheCallersError) {
  const std::vector<TesmarMeasurementPiece> pieces = {{kHeaders, {{kLeft, frames(0, 9)}}}};
  EXPECT_THROW(TesmarCombiner::combineFullMeasurements(pieces, 0, 10, {{kRight, 0}}), std::invalid_argument);
}

// Frames are appended in the order of the pieces, without sorting, so a caller that wants them
// ascending has to pass the pieces by start; the cache lookup above returns its chunks that way.
TEST(TesmarCombinerTest, KeepsTheListOrderOfAPiecesDevice) {
  const auto joined = TesmarCombiner::combineSameDevice(
      {{kHeaders, {{kLeft, frames(10, 19)}}}, {kHeaders, {{kLeft, frames(0, 9)}}}});
  auto expected = numbers(10, 19);
  const auto rest = numbers(0, 9);
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(numbersOf(joined.frames.at(0).second), expected);
}

TEST(TesmarCombinerTest, DevicesReportingTheSameIdStayApart) {
  // Two sections whose configurations name the same device: two slots, two frame lists.
  const auto headers = headersOf({"twin", "twin"});
  const TesmarDeviceSlot first{0, "twin"};
  const TesmarDeviceSlot second{1, "twin"};
  const auto united = TesmarCombiner::combineDifferentDevices(
      {{headers, {{first, frames(0, 4)}}}, {headers, {{second, frames(100, 102)}}}});
  ASSERT_EQ(united.frames.size(), 2u);
  // Both headers carry the same id, so the section in the slot is what puts each frame list under
  // its own header.
  const auto measurement = united.toMeasurement();
  ASSERT_EQ(measurement.sensorData().size(), 2u);
  EXPECT_EQ(numbersOf(measurement.sensorData()[0].second), numbers(0, 4));
  EXPECT_EQ(numbersOf(measurement.sensorData()[1].second), numbers(100, 102));
}

// Frames 7-8 replace 0-4 instead of being appended to them. Left keeps its first place, and right,
// absent from the later piece, stays.
TEST(TesmarCombinerTest, ALaterPieceOfTheSameDeviceReplacesItsFrames) {
  const auto united = TesmarCombiner::combineDifferentDevices(
      {{kHeaders, {{kLeft, frames(0, 4)}, {kRight, frames(0, 1)}}}, {kHeaders, {{kLeft, frames(7, 8)}}}});
  ASSERT_EQ(united.frames.size(), 2u);
  EXPECT_EQ(united.frames[0].first, kLeft);
  EXPECT_EQ(numbersOf(united.frames[0].second), numbers(7, 8));
}

TEST(TesmarCombinerTest, AMeasurementListsEveryDeviceOfTheContainer) {
  // The piece holds only section 1. Section 0 must still appear, or right would move to index 0
  // and no longer match the headers.
  const TesmarMeasurementPiece piece{kHeaders, {{kRight, frames(0, 2)}}};
  const auto measurement = piece.toMeasurement();
  ASSERT_EQ(measurement.sensorData().size(), 2u);
  EXPECT_EQ(measurement.sensorData()[0].first.offlineInformation().name(), "left");
  EXPECT_TRUE(measurement.sensorData()[0].second.empty());
  EXPECT_EQ(numbersOf(measurement.sensorData()[1].second), numbers(0, 2));
  EXPECT_EQ(measurement.id(), "measurement");
}

TEST(TesmarDeserializerCacheTest, AnswersARangeAcrossCachedChunksOfEveryDevice) {
  TesmarDeserializerCache cache(300000);
  cache.addToCache(0, 9, kLeft, {kHeaders, {{kLeft, frames(0, 9)}}});
  cache.addToCache(10, 19, kLeft, {kHeaders, {{kLeft, frames(10, 19)}}});
  cache.addToCache(0, 14, kRight, {kHeaders, {{kRight, frames(0, 14)}}});
  const auto hit = cache.getMeasurementOrNull(5, 15, {{kLeft, 19}, {kRight, 14}});
  ASSERT_TRUE(hit);
  ASSERT_EQ(hit->frames.size(), 2u);
  EXPECT_EQ(numbersOf(hit->frames[0].second), numbers(5, 14));
  EXPECT_EQ(numbersOf(hit->frames[1].second), numbers(5, 14));
  // With 29 as left's last frame the request needs left's frames up to 24, but the cache ends at
  // 19. Right is covered up to its own last frame, which does not save the answer.
  EXPECT_FALSE(cache.getMeasurementOrNull(5, 25, {{kLeft, 29}, {kRight, 14}}));
}

}  // namespace
}  // namespace quantorium
