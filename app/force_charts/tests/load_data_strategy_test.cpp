/*
 * Checks how force recordings become chart points: the choice between preparing a whole file in
 * memory and reading it in chunks, the table built per device, and the reader that loads a file
 * with progress. The table tests send hand-made frames through prepareLoadDevice and compare the
 * stored channel values, the thinning levels and the points cut for a time range with figures
 * worked out from those frames. The reader test writes a file into a temporary directory and uses
 * one reader twice, first stopped by a throwing progress callback, then run to its end.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "force_chart_fixtures.h"
#include "force_chart_load_files.h"
#include "force_charts/force_chart_series.h"
#include "force_charts/load_data_strategy.h"
#include "force_charts/ombrilex_chart_file_reader.h"
#include "test_support.h"
#include "temp_dir.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using namespace testing;

TEST(LoadDataStrategyPolicyTest, DecidesUnderTheMemoryBudget) {
  const LoadDataStrategyPolicy policy;
  struct Case {
    std::optional<std::int64_t> memory;
    std::int64_t devices;
    std::chrono::microseconds duration, period;
    LoadDataStrategy strategy;
    std::int64_t frames, estimate;
  };
  // The estimate is frames x devices x 256 bytes: 1 h at 10 ms is 360,000 frames, so two devices
  // need 184,320,000. That has to fit in a quarter of the memory left above a 256 MiB reserve.
  // Four bytes less memory lowers the quarter by one byte and tips the choice to chunked.
  constexpr std::int64_t kThreshold = 1'005'715'456;  // 4 x 184,320,000 + 256 MiB
  const Case cases[] = {
      {kThreshold, 2, 1h, 10ms, LoadDataStrategy::preparedFullData, 360'000, 184'320'000},  // a tie prepares
      {kThreshold - 4, 2, 1h, 10ms, LoadDataStrategy::chunked, 360'000, 184'320'000},
      {std::nullopt, 2, 1h, 10ms, LoadDataStrategy::chunked, 360'000, 184'320'000},  // 64 MiB when unknown
      {std::nullopt, 1, 1001ms, 10ms, LoadDataStrategy::preparedFullData, 101, 25'856},  // frames round up
      {64LL << 30, 3, 24h, 1ms, LoadDataStrategy::chunked, 86'400'000, 3LL * 86'400'000 * 256},  // 512 MiB cap
      {100, 1, 1s, 10ms, LoadDataStrategy::chunked, 100, 25'600},  // memory below the reserve
      {kThreshold, 2, 0s, 10ms, LoadDataStrategy::chunked, 0, 0},
      {kThreshold, 2, 1s, 0ms, LoadDataStrategy::chunked, 0, 0},
      {kThreshold, -3, 1s, 10ms, LoadDataStrategy::chunked, 0, 0},
  };
  for (const auto& c : cases) {
    const auto decision = policy.decide(c.memory, c.devices, c.duration, c.period);
    EXPECT_EQ(decision.strategy, c.strategy) << c.duration.count() << " " << c.memory.value_or(-1);
    // A zero duration, a zero period or a negative device count gives zero frames and zero bytes,
    // yet still chunked: an estimate of 0 must not pass as fitting the budget.
    EXPECT_EQ(decision.framesPerDevice, c.frames);
    EXPECT_EQ(decision.estimatedPeakBytes, c.estimate);
    // A count of -3 is reported as 0, so later arithmetic on the decision never sees a negative
    // number of devices.
    EXPECT_EQ(decision.devices, std::max<std::int64_t>(0, c.devices));
  }
}

TEST(PreparedLoadDeviceTest, ChannelsKeepGapsTotalsAndPressures) {
  const auto device = forceDevice("Pad", Chirality::none, OmbrilexSensorDivision::heelMidFront,
                                  OmbrilexImuOptions::accelAndGyro,
                                  std::map<OmbrilexSensorArea, std::int64_t>{{OmbrilexSensorArea::heel, 500},
                                                                             {OmbrilexSensorArea::front, 250}});
  // A force of -1 stands for a dropped area. The first frame loses only its middle area, the
  // second loses all three and has no motion values.
  const std::vector<OmbrilexFrame> frames = {
      forceFrame(device, 0, {10, -1, 5}, std::array<double, 3>{0.5, 1e30, NAN}, std::array<double, 3>{1, 2, 3}),
      forceFrame(device, 1, {-1, -1, -1}),
  };
  const auto data = prepareLoadDevice(device, frames);
  // The table is flat with 11 values per frame: areas at 0 to 2, total at 3, total pressure at 4,
  // the two motion triples at 5 to 7 and 8 to 10. Value 4 of frame 1 is therefore element 15.
  const auto at = [&](std::size_t frame, int c) { return data.channelValues[frame * 11 + static_cast<std::size_t>(c)]; };
  EXPECT_FLOAT_EQ(at(0, 0), 10);
  EXPECT_TRUE(std::isnan(at(0, 1)));
  EXPECT_FLOAT_EQ(at(0, 2), 5);
  // The total adds only the areas present, 10 + 5; the dropped one neither subtracts 1 nor turns
  // the sum into a gap.
  EXPECT_FLOAT_EQ(at(0, 3), 15);
  EXPECT_FLOAT_EQ(at(0, 4), 10.0f / 500 * 1000 + 5.0f / 250 * 1000);  // mid has no size
  EXPECT_FLOAT_EQ(at(0, 5), 0.5);
  EXPECT_TRUE(std::isnan(at(0, 6)));  // the "no value" marker
  EXPECT_TRUE(std::isnan(at(0, 7)));
  EXPECT_FLOAT_EQ(at(0, 10), 3);
  for (int c = 0; c < 11; ++c) EXPECT_TRUE(std::isnan(at(1, c))) << c;  // a dropped frame is a gap throughout

  // Both ends of the range count, so 0 to 10 ms at a 10 ms interval gives frames 0 and 1. Pressure
  // is force / size x 1000: 10 / 500 and 5 / 250 both come to 20 kPa.
  const auto kPa = data.chartDataForRange(DisplayUnitFormat::kPa, 0ms, 10ms, 10ms, 100);
  ASSERT_EQ(kPa.size(), 2u);
  EXPECT_DOUBLE_EQ(*kPa[0].area0, 20);
  EXPECT_FALSE(kPa[0].area1);
  EXPECT_DOUBLE_EQ(*kPa[0].area2, 20);
  EXPECT_DOUBLE_EQ(*kPa[0].total, 40);
  // A dropped frame remains a point with its time but no values, which lets the chart break the
  // line there.
  EXPECT_FALSE(kPa[1].total);
  EXPECT_DOUBLE_EQ(kPa[1].x, 10);

  // Without area sizes the kPa display shows newton and the force total.
  const auto plain = prepareLoadDevice(forceDevice("Bare"), {forceFrame(forceDevice("Bare"), 3, {1, 2, 3})});
  EXPECT_TRUE(std::isnan(plain.channelValues[4]));
  const auto shown = plain.chartDataForRange(DisplayUnitFormat::kPa, 0ms, 1s, 10ms, 10);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_DOUBLE_EQ(*shown[0].total, 6);
  EXPECT_DOUBLE_EQ(*shown[0].area1, 2);
  // The time comes from the frame number, 3 x 10 ms, and not from the row, which is 0 here.
  EXPECT_DOUBLE_EQ(shown[0].x, 30);
}

TEST(PreparedLoadDeviceTest, LevelsStartAbove32FramesAndEndAt24Indexes) {
  const auto device = forceDevice("Insole");
  // A sawtooth between 0 and 49, shifted by 3 per area, so that highs and lows fall on different
  // frames inside a bucket.
  const auto ramp = [](std::int64_t n, std::size_t a) { return static_cast<double>((n * 7 + a * 3) % 50); };
  EXPECT_TRUE(prepareLoadDevice(device, forceFrames(device, 0, 32, ramp)).levels.empty());

  // One frame above the limit is enough for a level: 33 frames split into a bucket of 32 and a
  // bucket holding frame 32 alone.
  const auto one = prepareLoadDevice(device, forceFrames(device, 0, 33, ramp));
  ASSERT_EQ(one.levels.size(), 1u);
  EXPECT_EQ(one.levels[0].bucketSize, 32);
  EXPECT_EQ(one.levels[0].indexes.back(), 32u);  // the one-frame bucket keeps its frame
  EXPECT_EQ(one.levels[0].indexes.front(), 0u);

  const auto many = prepareLoadDevice(device, forceFrames(device, 0, 100'000, ramp));
  ASSERT_GE(many.levels.size(), 2u);
  for (std::size_t i = 1; i < many.levels.size(); ++i) {
    EXPECT_EQ(many.levels[i].bucketSize, 2 * many.levels[i - 1].bucketSize);
  }
  const auto& coarsest = many.levels.back();
  // Building stops at 24 indexes or fewer, or when the next doubling would cover the whole
  // recording. For 100,000 frames the second limit is met from a bucket size of 50,000 on, which
  // in the series 32, 64, 128 is 65,536.
  EXPECT_TRUE(coarsest.indexes.size() <= 24 || static_cast<std::size_t>(coarsest.bucketSize) * 2 >= 100'000);
  // Indexes have to ascend, since points are drawn in the order they are stored.
  EXPECT_TRUE(std::is_sorted(coarsest.indexes.begin(), coarsest.indexes.end()));
}

TEST(PreparedLoadDeviceTest, RangeCutsKeepFirstLastAndEveryPeak) {
  const auto device = forceDevice("Insole");
  // One spike of 1000 N at frame 123,457 of 200,000 in an otherwise flat line.
  const auto data = prepareLoadDevice(device, forceFrames(device, 0, 200'000, [](std::int64_t n, std::size_t) {
                                        return n == 123'457 ? 1000.0 : 1.0;
                                      }));
  // The range runs to 10,000 s although the recording ends just before 2000 s; the end is held at
  // the last frame.
  const auto points = data.chartDataForRange(DisplayUnitFormat::newton, 0ms, 10'000s, 10ms, 8000);
  // The first and last frame may come on top of the target, hence 8000 + 2.
  ASSERT_LE(points.size(), 8002u);
  ASSERT_GE(points.size(), 2u);
  EXPECT_DOUBLE_EQ(points.front().x, 0);
  EXPECT_DOUBLE_EQ(points.back().x, 199'999 * 10.0);
  // Plain skipping would miss the spike: 200,000 frames for 8000 points means every 25th, and
  // 123,457 is not a multiple of 25.
  EXPECT_TRUE(std::any_of(points.begin(), points.end(), [](const ChartData& p) { return p.area0 == 1000.0; }));
  EXPECT_TRUE(std::is_sorted(points.begin(), points.end(), [](const auto& a, const auto& b) { return a.x < b.x; }));

  // A cut inside: the true first and last frame of the range, by ceil and floor of the times.
  const auto inner = data.chartDataForRange(DisplayUnitFormat::newton, 1005us * 1000 + 1us, 50'000'005us, 10ms, 500);
  ASSERT_FALSE(inner.empty());
  // The start is 1,005,001 us, or 100.5 intervals. It rounds up to frame 101 at 1010 ms, because
  // frame 100 lies before the range.
  EXPECT_DOUBLE_EQ(inner.front().x, 1010);
  // The end is 5 us past frame 5000 and rounds down to it.
  EXPECT_DOUBLE_EQ(inner.back().x, 50'000);
  EXPECT_LE(inner.size(), 502u);

  const auto few = data.chartDataForRange(DisplayUnitFormat::newton, 0ms, 990ms, 10ms, 8000);
  EXPECT_EQ(few.size(), 100u);  // all of them
}

TEST(PreparedLoadDataTest, DevicesWithoutPointsInTheRangeAreLeftOut) {
  const auto early = forceDevice("Early", Chirality::left);
  const auto late = forceDevice("Late", Chirality::right);
  PreparedLoadData data;
  // One interval serves both devices, so the range call on the whole data takes none, unlike the
  // call on a single device.
  data.sampleInterval = 10ms;
  data.deviceData.emplace_back(
      "Early", std::make_shared<PreparedLoadDeviceData>(prepareLoadDevice(early, forceFrames(early, 0, 10, [](auto, auto) { return 1.0; }))));
  data.deviceData.emplace_back(
      "Late", std::make_shared<PreparedLoadDeviceData>(prepareLoadDevice(late, forceFrames(late, 100, 10, [](auto, auto) { return 2.0; }))));
  // Early covers 0 to 90 ms and Late 1000 to 1090 ms, so this range touches only Early.
  const auto first = data.chartDataForRange(DisplayUnitFormat::newton, 0ms, 500ms, 0);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].first, "Early");
  EXPECT_EQ(first[0].second.size(), 2u);  // a target below 2 counts as 2
  EXPECT_TRUE(data.chartDataForRange(DisplayUnitFormat::newton, 2s, 3s, 100).empty());
  // A start before zero is accepted and simply finds no frames there.
  EXPECT_EQ(data.chartDataForRange(DisplayUnitFormat::newton, -5s, 5s, 100).size(), 2u);
}

// A prepared window is read in place: every channel of every point gives what the frame itself
// gives as a sample, in newton and in kPa, gaps included.
TEST(PreparedLoadDataTest, AWindowReadsInPlaceWhatItsFramesGive) {
  const auto device = forceDevice("Pad", Chirality::left, OmbrilexSensorDivision::heelMidFront,
                                  OmbrilexImuOptions::accelAndGyro,
                                  std::map<OmbrilexSensorArea, std::int64_t>{{OmbrilexSensorArea::heel, 500},
                                                                             {OmbrilexSensorArea::front, 250}});
  std::vector<OmbrilexFrame> frames;
  for (std::int64_t n = 0; n < 400; ++n) {
    const double v = static_cast<double>(n % 37);
    // Frames 7, 57, 107 and so on are lost entirely, while every third of the others lacks only
    // the middle area. The window thus holds whole gaps, partial gaps and full points.
    if (n % 50 == 7) {
      frames.push_back(forceFrame(device, n, {-1, -1, -1}));  // dropped
    } else {
      frames.push_back(forceFrame(device, n, {v, n % 3 == 0 ? -1 : 2 * v, 0.5 * v}, std::array<double, 3>{v, -v, 1e30},
                                  std::array<double, 3>{0.25 * v, 1, -2}));
    }
  }
  PreparedLoadData data;
  data.sampleInterval = 10ms;
  data.deviceData.emplace_back("Pad_L", std::make_shared<PreparedLoadDeviceData>(prepareLoadDevice(device, frames)));
  const ForceChannel channels[] = {ForceChannel::total, ForceChannel::area0, ForceChannel::area1, ForceChannel::area2,
                                   ForceChannel::gyroX, ForceChannel::gyroY, ForceChannel::gyroZ, ForceChannel::accX,
                                   ForceChannel::accY, ForceChannel::accZ};
  for (const auto unit : {DisplayUnitFormat::newton, DisplayUnitFormat::kPa}) {
    const auto windows = data.windowsForRange(unit, 100ms, 3s, 8000);
    ASSERT_EQ(windows.size(), 1u);
    const auto& window = windows[0].second;
    ASSERT_EQ(window.size(), 291u);  // frames 10 .. 300, all of them under the target
    for (std::size_t i = 0; i < window.size(); ++i) {
      // Window indexes are rows of the table. They also fit the frames vector because one row is
      // made per frame, in the same order.
      const auto expected = frameToChartData(frames[window.indexes[i]], 10, device.areaSizes(), unit);
      ASSERT_EQ(window.x(i), expected.x);
      for (const auto channel : channels) {
        const auto got = window.value(channel, i);
        const auto want = channelOf(expected, channel);
        // Presence is asserted first: a mismatch leaves the test here, so the next line does not
        // read an empty optional.
        ASSERT_EQ(got.has_value(), want.has_value()) << i << " " << static_cast<int>(channel);
        // The tolerance grows with the value above 1, so an expected 72 may differ by 0.0072;
        // times, in contrast, must match exactly.
        if (want) ASSERT_NEAR(*got, *want, 1e-4 * std::max(1.0, std::abs(*want))) << i << " " << static_cast<int>(channel);
      }
    }
  }
}

// Not derived from std::exception, so a handler for standard exceptions cannot catch it on the
// way.
struct StopReading {};

// A cancelled job stops the read from its progress: the reader's own event handling must not carry
// that through, and the read must be over when the call returns.
TEST(OmbrilexChartFileReaderTest, AProgressThatThrowsEndsTheReadWithItsErrorAndLeavesNothingRunning) {
  TempDir dir;
  const auto file = dir.path() / "2024-05-06_07-08-09-000.load";
  writeChartTestLoad(file, 1, 18'000);  // several passes, each reported from the reader's event handling
  OmbrilexChartFileReader reader;
  int calls = 0;
  EXPECT_THROW((void)reader.readMeasurementFromFile(file,
                                              [&calls](double) {
                                                // Throwing on the second report means one pass has
                                                // already gone through and the read is in the middle
                                                // of the file.
                                                if (++calls == 2) throw StopReading{};
                                              }),
               StopReading);
  EXPECT_EQ(calls, 2) << "nothing is reported after the throw";
  // Runs the event loop for a while, so that a read still alive would get its chance to report and
  // raise the count.
  pumpFor(200ms);
  EXPECT_EQ(calls, 2);

  std::vector<double> reported;
  // The same reader is used again on purpose: a read that was broken off must not spoil the next
  // one.
  const auto read = reader.readMeasurementFromFile(file, [&reported](double percent) { reported.push_back(percent); });
  ASSERT_TRUE(read.isSuccess());
  ASSERT_EQ(read.value().data().size(), 1u);
  EXPECT_EQ(read.value().data().begin()->second.size(), 18'000u);
  ASSERT_FALSE(reported.empty());
  EXPECT_DOUBLE_EQ(reported.back(), 100.0);
}

}  // namespace
}  // namespace quantorium
