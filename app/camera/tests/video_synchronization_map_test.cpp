/*
 * Checks the conversion from measurement time to video time through a list of sync points, along
 * with the playback profile, duration scaling and JSON of a video. Tables of cases build one map
 * each and compare its validity, mapped times and local scale. An invalid list still maps, as a
 * plain offset taken from its first point, so validity and mapping are checked separately. Further
 * tests cover extreme 64-bit times, sorting and the choice of segment in a long list.
 */
#include "camera/video_synchronization_map.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;

SyncPoint syncPoint(microseconds m, microseconds v) { return {m, v}; }

// One list of sync points with what its map must answer. An invalid list has expected times too,
// because map and scaleAt have to give defined results for it.
struct MapCase {
  const char* name;
  std::vector<SyncPoint> points;
  // Decides how a pair such as (0 s, 400 ms), (0 s, 0 s) is read: with the flag it is a valid
  // offset of 400 ms, without it the list is invalid.
  bool legacyEmptyScale;
  bool valid;
  std::vector<std::pair<microseconds, microseconds>> mapped;  // t -> video time
  // The slope of the segment that applies at t; 1.0 where the map is a plain offset.
  std::vector<std::pair<microseconds, double>> scales;
};

TEST(VideoSynchronizationMapTest, MapsMeasurementTimeToVideoTime) {
  // Two points: (0 s, 1 s) and (10 s, 11.5 s) give a slope of 10.5 / 10 = 1.05, so 5 s maps to 1 +
  // 5.25 = 6.25 s and, beyond the ends, 20 s to 22 s and -10 s to -9.5 s. With three points the
  // last segment has slope 2, so 25 s maps to 30 + 10 = 40 s. The invalid list (10 s, 2 s), (0 s,
  // 5 s) is not sorted first: its offset is 2 - 10 = -8 s.
  const MapCase cases[] = {
      {"empty is the identity", {}, true, true, {{5s, 5s}, {-3s, -3s}}, {{5s, 1.0}}},
      {"one point is an offset", {syncPoint(0s, 2s)}, true, true, {{5s, 7s}}, {{5s, 1.0}}},
      {"offset before the video starts", {syncPoint(3s, 0s)}, true, true, {{1s, -2s}}, {{1s, 1.0}}},
      {"two points extrapolate both ways",
       {syncPoint(0s, 1s), syncPoint(10s, 11500ms)},
       true,
       true,
       {{5s, 6250ms}, {20s, 22s}, {-10s, -9500ms}},
       {{-10s, 1.05}, {5s, 1.05}, {20s, 1.05}}},
      {"given out of order",
       {syncPoint(10s, 12s), syncPoint(0s, 1s)},
       true,
       true,
       {{5s, 6500ms}},
       {{5s, 1.1}}},
      {"legacy pair is an offset", {syncPoint(0s, 400ms), syncPoint(0s, 0s)}, true, true, {{5s, 5400ms}}, {{5s, 1.0}}},
      {"without the legacy rule the pair is invalid and maps by the first point",
       {syncPoint(0s, 400ms), syncPoint(0s, 0s)},
       false,
       false,
       {{5s, 5400ms}},
       {{5s, 1.0}}},
      {"zero pair keeps one zero point", {syncPoint(0s, 0s), syncPoint(0s, 0s)}, true, true, {{5s, 5s}}, {{5s, 1.0}}},
      {"three points take the segment of t",
       {syncPoint(0s, 0s), syncPoint(10s, 10s), syncPoint(20s, 30s)},
       true,
       true,
       {{5s, 5s}, {10s, 10s}, {15s, 20s}, {25s, 40s}, {-5s, -5s}},
       {{5s, 1.0}, {15s, 2.0}, {25s, 2.0}}},
      {"decreasing video times are invalid",
       {syncPoint(0s, 5s), syncPoint(10s, 4s)},
       true,
       false,
       {{3s, 8s}},
       {{3s, 1.0}}},
      {"a negative time is invalid", {syncPoint(-1s, 0s)}, true, false, {{3s, 4s}}, {{3s, 1.0}}},
      // A segment of no measurement time would divide by zero: invalid, mapped as an offset.
      {"two points at the same measurement time are invalid",
       {syncPoint(1s, 1s), syncPoint(1s, 2s)},
       true,
       false,
       {{3s, 3s}},
       {{3s, 1.0}, {0s, 1.0}}},
      {"two points at the same video time are invalid",
       {syncPoint(1s, 1s), syncPoint(2s, 1s)},
       true,
       false,
       {{3s, 3s}},
       {{3s, 1.0}}},
      {"invalid list offsets from the first point as given",
       {syncPoint(10s, 2s), syncPoint(0s, 5s)},
       true,
       false,
       {{10s, 2s}, {0s, -8s}},
       {{0s, 1.0}}},
      {"slope 1/3 rounds half away from zero",
       {syncPoint(0us, 0us), syncPoint(3us, 1us)},
       true,
       true,
       {{1us, 0us}, {2us, 1us}},
       {}},
  };
  for (const auto& c : cases) {
    const VideoSynchronizationMap map(VideoSync(c.points), c.legacyEmptyScale);
    EXPECT_EQ(map.isValid(), c.valid) << c.name;
    // Mapped times are whole microseconds and must match exactly; the scales below come from a
    // division and get a small tolerance.
    for (const auto& [t, video] : c.mapped) EXPECT_EQ(map.map(t).count(), video.count()) << c.name << " t=" << t.count();
    for (const auto& [t, scale] : c.scales) EXPECT_NEAR(map.scaleAt(t), scale, 1e-12) << c.name << " t=" << t.count();
  }
}

// Sync points come from files; lists found by fuzzing overflowed the 64-bit arithmetic of the
// mapping (tests/fuzz/corpus/video_timing_fuzz keeps them).
TEST(VideoSynchronizationMapTest, TimesFromOutsideSaturateInsteadOfOverflowing) {
  constexpr auto kMax = VideoSynchronizationMap::kMaxSyncTime;
  constexpr microseconds kMin64(std::numeric_limits<std::int64_t>::min());
  constexpr microseconds kMax64(std::numeric_limits<std::int64_t>::max());
  // The bound for mapped times in both directions. It lies below the 64-bit maximum of about
  // 9.22e18, and even twice its value, 8e18, still fits.
  constexpr microseconds kSaturated(4'000'000'000'000'000'000);
  // In the first row the offset, maximum minus minimum, is about 1.8e19 and fits no 64-bit
  // integer, so the result stops at the bound. In the steep valid list one hour is 3.6e9 µs, each
  // worth kMax of video time, so the mapped time saturates while the scale stays kMax. The last
  // two rows fix the limit itself: kMax is accepted, one microsecond more is not.
  const MapCase cases[] = {
      {"an invalid list's offset overflowed",
       {syncPoint(kMin64, kMax64), syncPoint(0s, 0s)},
       false,
       false,
       {{5s, kSaturated}, {kMin64, kSaturated}},
       {{5s, 1.0}}},
      {"an invalid list's offset underflowed", {syncPoint(kMax64, kMin64)}, false, false, {{0s, -kSaturated}}, {}},
      {"a steep list beyond the longest sync time is invalid and maps by its first point",
       {syncPoint(0us, 10100ms), syncPoint(2us, microseconds(134'000'000'000'000))},
       false,
       false,
       {{1s, 11100ms}},
       {{1s, 1.0}}},
      {"a steep valid list saturates where it extrapolates",
       {syncPoint(0us, 0us), syncPoint(1us, kMax)},
       false,
       true,
       {{1us, kMax}, {1h, kSaturated}, {-1h, -kSaturated}, {kMax64, kSaturated}},
       {{1h, static_cast<double>(kMax.count())}}},
      {"the longest sync time is valid", {syncPoint(0us, 0us), syncPoint(kMax, kMax)}, false, true, {{kMax, kMax}}, {}},
      {"one microsecond more is not", {syncPoint(0us, 0us), syncPoint(kMax + 1us, kMax)}, false, false, {{1s, 1s}}, {}},
  };
  for (const auto& c : cases) {
    const VideoSynchronizationMap map(VideoSync(c.points), c.legacyEmptyScale);
    EXPECT_EQ(map.isValid(), c.valid) << c.name;
    for (const auto& [t, video] : c.mapped) EXPECT_EQ(map.map(t).count(), video.count()) << c.name << " t=" << t.count();
    // For the steep list doubles of this size lie further apart than the tolerance, so that scale
    // has to match exactly.
    for (const auto& [t, scale] : c.scales) EXPECT_NEAR(map.scaleAt(t), scale, 1e-12) << c.name << " t=" << t.count();
  }
}

TEST(VideoSynchronizationMapTest, SortsACopyAndLeavesTheGivenListAsItWas) {
  const VideoSync given({syncPoint(10s, 12s), syncPoint(0s, 1s), syncPoint(5s, 6s)});
  const VideoSynchronizationMap map(given);
  // Sorted by measurement time. The list passed in must keep its order, because the first point as
  // given decides the offset of an invalid list.
  EXPECT_EQ(map.points(), (std::vector<SyncPoint>{syncPoint(0s, 1s), syncPoint(5s, 6s), syncPoint(10s, 12s)}));
  EXPECT_EQ(given.syncPoints().front(), syncPoint(10s, 12s));
}

TEST(VideoSynchronizationMapTest, BinarySearchFindsTheSegmentOfEveryTimeInALongList) {
  // Each segment has its own slope (k + 1), so a wrong segment shows in the mapped time.
  std::vector<SyncPoint> points;
  microseconds video{0};
  for (int k = 0; k <= 40; ++k) {
    points.push_back(syncPoint(microseconds(k * 1000), video));
    // Added after the push, so point k holds the sum of the segments before it: 0, 1000, 3000,
    // 6000 µs and so on.
    video += microseconds((k + 1) * 1000);
  }
  const VideoSynchronizationMap map{VideoSync(points)};
  ASSERT_TRUE(map.isValid());
  // 41 points enclose 40 segments, hence one round less than above.
  for (int k = 0; k < 40; ++k) {
    // The middle of segment k, away from the shared end points. For k = 2, t is 2500 µs and the
    // video time 3000 + 3 * 500 = 4500 µs.
    const microseconds t(k * 1000 + 500);
    EXPECT_EQ(map.map(t), points[static_cast<std::size_t>(k)].videoDuration + microseconds((k + 1) * 500)) << k;
    EXPECT_DOUBLE_EQ(map.scaleAt(t), k + 1.0) << k;
  }
}

// A rate of 59.94 or 60 is kept for capture and played at 30. A rate of 25, and one that is not a
// number, fall back to 30 for both.
TEST(VideoPlaybackProfileTest, FastVideosKeepTheirCaptureRate) {
  EXPECT_EQ(inferVideoPlaybackProfile(59.94), (VideoPlaybackProfile{59.94, 30}));
  EXPECT_EQ(inferVideoPlaybackProfile(25), (VideoPlaybackProfile{30, 30}));
  EXPECT_EQ(inferVideoPlaybackProfile(30), (VideoPlaybackProfile{30, 30}));
  EXPECT_EQ(inferVideoPlaybackProfile(std::numeric_limits<double>::quiet_NaN()), (VideoPlaybackProfile{30, 30}));
  EXPECT_EQ(inferVideoPlaybackProfile(60).toJson().dump(), R"({"captureFps":60.0,"playbackFps":30.0})");
}

// Half of 1'000'001 µs is 500'000.5, which becomes 500'001, and the negative duration mirrors it.
// Rounding towards positive infinity would give -500'000 instead.
TEST(VideoPlaybackProfileTest, ScaledDurationsRoundHalvesAwayFromZero) {
  EXPECT_EQ(scaleDuration(1'000'001us, 0.5), 500'001us);
  EXPECT_EQ(scaleDuration(-1'000'001us, 0.5), -500'001us);
  EXPECT_EQ(scaleDuration(3us, 1.0 / 3), 1us);
}

// Compares the whole text, so key order counts as well as values. Durations are written as
// microseconds (2 s is 2000000) and landscape as the number 1.
TEST(VideoDataTest, JsonNamesTheFileTheSyncAndLandscape) {
  const VideoData data{"/videos/walk_1.mp4", VideoSync({syncPoint(0s, 2s)}), VideoOrientation::landscape};
  EXPECT_EQ(data.toJson().dump(),
            R"({"videoFile":"/videos/walk_1.mp4","syncOffset":{"syncPoints":[{"measurementDuration":0,"videoDuration":2000000}]},"orientation":1})");
}

}  // namespace
}  // namespace quantorium
