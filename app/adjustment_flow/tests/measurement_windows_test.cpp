/*
 * Checks the rules that turn pressure points, frames and manometer readings into levels and
 * averages, and the collectors that gather frames and readings within a time window. The rule
 * tests are plain tables of input and result. The window tests run on a virtual clock moved in
 * small steps, with streams and readings supplied by the test, so that bounds and sampling times
 * can be checked exactly. What counts for acceptance is the time stamped on a frame or reading.
 */
#include "adjustment_flow/measurement_windows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "log_capture.h"
#include "mask_fixtures.h"
#include "refusing_tesmar_device.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using Phase = ExternalPressureControlPhase;

// Order and repeats of the input do not matter: {100, 0, 50, 50} becomes 0, 50, 100 on the way up,
// then 50, 0 on the way down. A single point has no way down, and no points or an empty list give
// no levels.
TEST(PressureSequenceTest, DistinctPointsUpThenDownWithoutRepeatingTheTop) {
  const struct {
    std::optional<std::vector<double>> points;
    std::vector<PressureLevel> levels;
  } cases[] = {
      {std::vector<double>{0, 50, 50, 100},
       {{"Up", 0}, {"Up", 50}, {"Up", 100}, {"Down", 50}, {"Down", 0}}},
      {std::vector<double>{100, 0, 50, 50},
       {{"Up", 0}, {"Up", 50}, {"Up", 100}, {"Down", 50}, {"Down", 0}}},
      {std::vector<double>{0}, {{"Up", 0}}},
      {std::vector<double>{}, {}},
      {std::nullopt, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(automaticCalibrationPressureSequence(c.points), c.levels);
}

TEST(LevelRulesTest, AveragesTruncateTowardZeroAndUnequalFramesGiveNoAverage) {
  const DateTime t = DateTime::local(0);
  // 3 + 4 = 7 halves to 3.5 and becomes 3; -5 - 6 = -11 halves to -5.5 and becomes -5, where
  // rounding down would give -6.
  EXPECT_EQ(averageFrameValues({TesmarFrame(t, {3, -5}, 0), TesmarFrame(t, {4, -6}, 1)}), (std::vector<int>{3, -5}));
  // The sum 65534 does not fit in 16 bits, so it has to be built in a wider type than the raw
  // values.
  EXPECT_EQ(averageFrameValues({TesmarFrame(t, {32767}, 0), TesmarFrame(t, {32767}, 1)}), (std::vector<int>{32767}));
  EXPECT_EQ(averageFrameValues({TesmarFrame(t, {3, -5}, 0), TesmarFrame(t, {4}, 1)}), std::nullopt);
  EXPECT_EQ(averageFrameValues({}), std::nullopt);
}

TEST(LevelRulesTest, TheZeroLevelIsStoredAtZeroAndOtherLevelsAtTheManometerMean) {
  EXPECT_EQ(appliedPressureKpaForAdjustmentLevel(0.7, 0.0), 0.0);
  // A target within a tiny distance of 0 counts as the zero level, so the manometer's 0.7 is
  // dropped here too.
  EXPECT_EQ(appliedPressureKpaForAdjustmentLevel(0.7, 5e-7), 0.0);
  EXPECT_EQ(appliedPressureKpaForAdjustmentLevel(49.2, 50), 49.2);
  // Without a manometer mean the target itself is stored.
  EXPECT_EQ(appliedPressureKpaForAdjustmentLevel(std::nullopt, 50), 50);
}

TEST(LevelRulesTest, GeometryNamesCaptureRatesAndTheTareRule) {
  // Builds a configuration that differs in its two identifiers alone. Text made of spaces counts
  // as absent, and spaces around a value are trimmed.
  auto named = [](std::string sku, std::string version) {
    return testing::configurationOn("m", testing::squareGridGeometry(1, 1).withIdentifiers(
                                             TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, sku, version)));
  };
  EXPECT_EQ(automaticCalibrationGeometryName(named("S1", "")), "S1");
  EXPECT_EQ(automaticCalibrationGeometryName(named("  ", " ")), "Not specified");
  EXPECT_EQ(automaticCalibrationGeometryName(named("", "2")), "2");
  EXPECT_EQ(automaticCalibrationGeometryName(named(" S1 ", "2 ")), "S1 (2)");

  // A rate of zero, below zero or not a number falls back to 20 Hz; a usable one such as 400 is
  // taken as reported.
  for (const auto& [reported, used] : std::vector<std::pair<double, double>>{{0, 20}, {NAN, 20}, {-5, 20}, {400, 400}}) {
    ConnectedDeviceProperties properties;
    properties.samplingRateInfo.effectiveSamplingRate = reported;
    ConnectedTesmarDevice device(std::make_shared<testing::RefusingTesmarDevice>("m", TesmarState::connected), properties);
    EXPECT_EQ(automaticCalibrationCaptureSampleRateInHz(device), used) << reported;
  }

  EXPECT_TRUE(shouldRequestManualTaraForCalibration({"Up", 0}, true));
  EXPECT_FALSE(shouldRequestManualTaraForCalibration({"Down", 0}, true));
  EXPECT_FALSE(shouldRequestManualTaraForCalibration({"Up", 0}, false));
  // 0.5 kPa is a level of its own and not a zero, and NaN must not pass as zero either.
  EXPECT_FALSE(shouldRequestManualTaraForCalibration({"Up", 0.5}, true));
  EXPECT_FALSE(shouldRequestManualTaraForCalibration({"Up", NAN}, true));
}

// Gives the tests a virtual clock and a window that starts at its present time.
class WindowTest : public ::testing::Test {
 protected:
  // Offsets count from the window's start in microseconds, so Duration(-1) is the last instant
  // before it.
  DateTime at(Duration offset) const { return DateTime::local(window.start.microsecondsSinceEpoch() + offset.count()); }
  // Moves time in steps of at most 10 ms and handles pending events after each, so that a waiting
  // coroutine can resume and set its next timer before time goes on. An advance of 25 ms runs as
  // 10, 10 and 5.
  void advance(Duration by) {
    for (Duration gone{0}; gone < by; gone += Duration(10ms)) {
      clock.advance(std::min(Duration(10ms), by - gone));
      testing::drainEvents();
    }
  }

  // Must be declared before the window, whose initial value reads this clock.
  VirtualClock clock;
  MeasurementWindowBounds window = measurementWindowFromNow(clock);
};

TEST_F(WindowTest, FramesAreKeptFromTheWindowStartToItsEndBothIncluded) {
  testing::LogCapture log(zelvoLog());
  StreamController<TesmarFrame> first, silent;
  // The three sources are one with frames, one that stays silent and one that does not exist; each
  // still gets its own slot in the result, so indexes keep matching the devices.
  testing::Pending<std::vector<std::vector<TesmarFrame>>> collecting(collectFrameWindows<TesmarFrame>(
      clock, {first.stream(), silent.stream(), std::nullopt}, "adjustment", 50, window));
  // All five frames arrive before the clock moves, so they are sorted by their stamps: one just
  // before the start is stale, one just after the end is late, and 0 s, 1 s and 2 s are kept.
  for (const auto offset : {Duration(-1), Duration(0), Duration(1s), Duration(2s), Duration(2s) + Duration(1)}) {
    first.add(TesmarFrame(at(offset), {1}, offset.count()));
  }
  advance(2s);
  ASSERT_TRUE(collecting.done());
  const auto& frames = collecting.value();
  ASSERT_EQ(frames.size(), 3u);
  ASSERT_EQ(frames[0].size(), 3u);
  EXPECT_EQ(frames[0].front().dateTime(), window.start);
  EXPECT_EQ(frames[0].back().dateTime(), window.end);
  EXPECT_TRUE(frames[1].empty());
  EXPECT_TRUE(frames[2].empty());
  EXPECT_TRUE(log.contains("context=adjustment stream=0 targetKpa=50"));
  EXPECT_TRUE(log.contains("accepted=3 staleDropped=1 lateDropped=1"));
  EXPECT_TRUE(log.contains("stream=1 targetKpa=50.0 start=" + window.start.toIso8601String()));
  EXPECT_TRUE(log.contains("accepted=0 staleDropped=0 lateDropped=0 firstFrameTime=null lastFrameTime=null"));
  // A frame stamped inside the window but sent after its end finds no listener.
  first.add(TesmarFrame(at(1s), {1}, 9));  // after the window, nobody listens
  EXPECT_FALSE(first.hasListener());
}

// Readings scripted one by one; each read is stamped where the script says and noted with the
// virtual time it was made at.
struct ScriptedReadings {
  // The script is used up from the front; after that every read returns the fallback.
  std::deque<ExternalPressureControlSnapshot> script;
  std::vector<Duration> readAt;
  ExternalPressureControlSnapshot fallback;
};

class ManometerWindowTest : public WindowTest {
 protected:
  // Wires the collector to the scripted readings and keeps the published snapshots, one for each
  // read.
  ManometerSampling sampling() {
    return {clock,
            [this](double) -> QCoro::Task<ExternalPressureControlSnapshot> {
              // Noted relative to the window in force at the time of the read, so a test may
              // replace the window between runs.
              readings.readAt.push_back(std::chrono::duration_cast<Duration>(clock.now() - window.start.toSystemTime()));
              ExternalPressureControlSnapshot next = readings.fallback;
              if (!readings.script.empty()) {
                next = readings.script.front();
                readings.script.pop_front();
              }
              co_return next;
            },
            [this](const ExternalPressureControlSnapshot& s) { published.push_back(s); }};
  }
  ExternalPressureControlSnapshot reading(std::optional<double> kPa, std::optional<DateTime> when,
                                          Phase phase = Phase::readingManometer) {
    return {phase, std::string("Reading"), 50, kPa, when};
  }
  // Runs one sampling past the end of its two-second window. The check is an EXPECT because ASSERT
  // cannot be used in a function that returns a value; an unfinished task gives an empty result
  // instead of being read.
  ManometerSamplingResult run() {
    testing::Pending<ManometerSamplingResult> sampled(collectManometerSamples(sampling(), window, 50, 1.5));
    advance(2s + 10ms);
    EXPECT_TRUE(sampled.done());
    return sampled.done() ? sampled.value() : ManometerSamplingResult{};
  }

  ScriptedReadings readings;
  std::vector<ExternalPressureControlSnapshot> published;
};

TEST_F(ManometerWindowTest, ReadingsInsideTheWindowGiveTheirMeanAndPopulationDeviation) {
  readings.script = {reading(49, at(0s)), reading(51, at(250ms))};
  readings.fallback = reading(std::nullopt, std::nullopt);
  const auto result = run();
  EXPECT_FALSE(result.rejected);
  EXPECT_EQ(result.averagePressureKpa, 50);
  // Both readings lie 1 away from the mean 50, so the population deviation is sqrt((1 + 1) / 2) =
  // 1; dividing by n - 1 would give about 1.41.
  EXPECT_DOUBLE_EQ(result.standardDeviationKpa, 1.0);
  EXPECT_EQ(readings.readAt.front(), Duration(0));
  // Reads fall at 0, 250, and so on to 1750 ms. None is made at 2000 ms, where the window ends.
  EXPECT_EQ(readings.readAt.size(), 8u) << "every 250 ms while the window lasts";
  EXPECT_EQ(published.size(), readings.readAt.size());
}

TEST_F(ManometerWindowTest, AWindowWithoutAReadingStampedInsideItIsRejectedAtItsEnd) {
  testing::LogCapture log(zelvoLog());
  const struct {
    const char* name;
    ExternalPressureControlSnapshot reading;
  } cases[] = {
      {"stamped before the start", reading(50, at(-Duration(1)))},
      {"no time stamp", reading(50, std::nullopt)},
      {"disabled snapshots", reading(std::nullopt, std::nullopt, Phase::disabled)},
  };
  for (const auto& c : cases) {
    readings = {};
    readings.fallback = c.reading;
    // The previous case moved the clock past its own window, so every case needs one that starts
    // now.
    window = measurementWindowFromNow(clock);
    const auto result = run();
    EXPECT_TRUE(result.rejected) << c.name;
    EXPECT_EQ(result.snapshot.phase, Phase::error) << c.name;
    EXPECT_EQ(result.snapshot.message, std::string(kNoManometerReadingsInWindow)) << c.name;
    EXPECT_EQ(readings.readAt.size(), 8u) << c.name << ": the sampling ran to the window end";
  }
  // All eight reads carried a value but a stamp outside the window, so all eight were dropped.
  EXPECT_TRUE(log.contains("accepted=0 outsideWindowDropped=8"));
  EXPECT_TRUE(log.contains("[measurement-window] manometer measurement rejected: " + std::string(kNoManometerReadingsInWindow)));
}

TEST_F(ManometerWindowTest, AnErrorSnapshotRejectsTheWindowAtOnce) {
  readings.script = {reading(49, at(0s)), reading(std::nullopt, std::nullopt, Phase::error)};
  readings.script.back().message = "Manometer not answering";
  testing::Pending<ManometerSamplingResult> sampled(collectManometerSamples(sampling(), window, 50, std::nullopt));
  // Just past the second read at 250 ms, far from the window's end, so being done proves that the
  // error ended the sampling.
  advance(260ms);
  ASSERT_TRUE(sampled.done());
  EXPECT_TRUE(sampled.value().rejected);
  EXPECT_EQ(sampled.value().snapshot.message, "Manometer not answering");
  EXPECT_EQ(readings.readAt.size(), 2u);
}

TEST_F(ManometerWindowTest, TheLastWaitIsOnlyTheTimeLeft) {
  readings.fallback = reading(50, at(0s));
  // The last read is at 1000 ms with 100 ms left. A full wait of 250 ms would end at 1250 ms,
  // after the 1200 ms advanced here, and the task would not be done.
  window.end = at(1100ms);
  testing::Pending<ManometerSamplingResult> sampled(collectManometerSamples(sampling(), window, 50, std::nullopt));
  advance(1200ms);
  ASSERT_TRUE(sampled.done());
  EXPECT_EQ(readings.readAt, (std::vector<Duration>{0ms, 250ms, 500ms, 750ms, 1000ms}));
}

}  // namespace
}  // namespace quantorium
