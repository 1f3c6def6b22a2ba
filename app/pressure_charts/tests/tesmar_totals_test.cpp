/*
 * Checks the hysteresis filter, the cutting of a measurement into chunks, the totals and range
 * results computed from files, the mapping of devices with different periods onto one time line,
 * and the mean pressure of a cell. The file-based tests write a synthetic measurement into a
 * temporary directory, run the asynchronous computation to its end and compare the outcome with
 * known numbers or with a second, simpler way of computing it. For totals that simpler way is a
 * plain loop over the frames, and sums are compared with a tolerance. Frame ranges are half-open
 * throughout: the end is the first frame left out.
 */
#include "pressure_charts/tesmar_totals.h"

#include <gtest/gtest.h>

#include <limits>

#include <temp_dir.h>
#include <test_support.h>

#include <vector>

#include "analysis/tesmar_adjuster.h"
#include "core/safe_results_frames.h"
#include "pressure_charts/tests/chart_fixtures.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {
namespace {

using testing::await;
using testing::ChartDevice;
using testing::chartConfiguration;
using testing::writeChartMeasurement;

// Fixes the first three settings, so the expected numbers in the cases rest on them: 25 is the
// threshold, 3 the change followed in the current direction, 5 the change needed to turn round.
// Only the number of zeros that switches a cell off varies.
std::vector<double> filtered(const std::vector<double>& series, int minOffFrames = 4) {
  return TesmarPressureHysteresisFilter{25, 3, 5, minOffFrames}.filterSeries(series);
}

TEST(PressureHysteresisFilterTest, Series) {
  struct Case {
    const char* name;
    std::vector<double> in;
    int minOffFrames;
    std::vector<double> out;
  };
  // In the first case 41 and 39 lie too close to the held 40 to replace it, while 30 is a fall of
  // 10 and is followed. The next three zeros still give 30, the fourth gives 0, and 50 switches
  // the cell on again at once. In the direction case 47 is followed as a fall of 3, 51 is a rise
  // of only 4 and is held at 47, and 53 is a rise of 6 and gets through.
  const std::vector<Case> cases = {
      {"holds small changes, bridges three zeros, the fourth switches off",
       {0, 30, 40, 41, 39, 30, 0, 0, 0, 0, 50}, 4, {0, 30, 40, 40, 40, 30, 30, 30, 30, 0, 50}},
      {"at or below the threshold is nothing", {25, 10, -5, 25, 0}, 4, {0, 0, 0, 0, 0}},
      {"one zero switches off with N = 1", {40, 0, 40}, 1, {40, 0, 40}},
      // Falling: a further fall of the step is followed, a rise must reach the reversal.
      {"direction", {60, 50, 47, 51, 53}, 4, {60, 50, 47, 47, 53}},
      {"empty", {}, 4, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(filtered(c.in, c.minOffFrames), c.out) << c.name;
}

// The second frame has one cell fewer than the first. The filter carries state from frame to
// frame, so it must neither read the missing cell nor fill it in from the frame before.
TEST(PressureHysteresisFilterTest, FramesKeepTheirOwnNumberOfValues) {
  const TesmarFrame raw(DateTime::local(5), TesmarFrame::RawValues{1, 2, 3}, 9);
  const std::vector<AdjustedTesmarFrame> frames = {AdjustedTesmarFrame(raw, {30, 40, 50}),
                                                   AdjustedTesmarFrame(raw.copyWith(10), {31, 60})};
  const auto out = TesmarPressureHysteresisFilter{}.apply(frames);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(std::vector<double>(out[0].pressures().begin(), out[0].pressures().end()), (std::vector<double>{30, 40, 50}));
  // 31 is within the hold band around 30 and stays 30, while the jump from 40 to 60 is followed.
  // The third cell's 50 does not reappear.
  EXPECT_EQ(std::vector<double>(out[1].pressures().begin(), out[1].pressures().end()), (std::vector<double>{30, 60}));
  EXPECT_EQ(out[1].frameNumber(), 10);
  // Filtering replaces pressures only; the raw values and the frame number come through with the
  // frame.
  EXPECT_EQ(out[0].rawData().size(), 3u);
}

TEST(TotalsChunksTest, ChunkCountAndSizes) {
  using Chunks = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // A chunk holds up to 50'000 frames, so 120'000 need three. The size is the integer quotient
  // plus one, 40'000 + 1, and the last chunk takes what is left, 39'998. Each end is the next
  // start, so no frame is counted twice or skipped.
  EXPECT_EQ(totalsChunks(120'000, 16), (Chunks{{0, 40'001}, {40'001, 80'002}, {80'002, 120'000}}));
  EXPECT_EQ(totalsChunks(50'000, 16), (Chunks{{0, 50'000}}));
  EXPECT_EQ(totalsChunks(50'001, 16), (Chunks{{0, 25'001}, {25'001, 50'001}}));
  // 20 chunks would be needed at 50'000 frames each, but the second argument caps them at 16, so
  // they grow beyond 50'000 instead. The size is 62'500 + 1, and the last chunk gets 1'000'000 -
  // 15 × 62'501 = 62'485.
  const auto million = totalsChunks(1'000'000, 16);
  ASSERT_EQ(million.size(), 16u);
  EXPECT_EQ(million.front().second - million.front().first, 62'501);
  EXPECT_EQ(million.back().second - million.back().first, 62'485);
  EXPECT_EQ(totalsChunks(120'000, 1), (Chunks{{0, 120'000}}));
  // No frames: no chunks (and no division by zero).
  EXPECT_TRUE(totalsChunks(0, 16).empty());
  EXPECT_TRUE(totalsChunks(-3, 16).empty());
}

TEST(ProgressCounterTest, PercentOfFinishedChunks) {
  std::vector<double> seen;
  ProgressCounter counter(4, [&](double p) { seen.push_back(p); });
  for (int i = 0; i < 4; ++i) counter.increaseCounter();
  EXPECT_EQ(seen, (std::vector<double>{25, 50, 75, 100}));
  // With nothing to count there is no percentage to give: the callback stays silent, so the list
  // keeps its four entries.
  ProgressCounter none(0, [&](double p) { seen.push_back(p); });
  none.increaseCounter();
  EXPECT_EQ(seen.size(), 4u);
}

// The plain way: every frame of the file adjusted and added in order.
CumulativeResult referenceTotals(const std::filesystem::path& file, std::size_t device, std::size_t frameLimit) {
  auto measurement = await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(file)).value();
  const auto& [header, frames] = measurement.sensorData()[device];
  TesmarAdjuster adjuster;
  auto totals = CumulativeResult::init(static_cast<std::int64_t>(frames.front().rawData().size()));
  for (std::size_t i = 0; i < std::min(frameLimit, frames.size()); ++i) {
    const auto& frame = frames[i];
    totals.addFrameResult(safeTesmarResultsFrame(adjuster.adjustSingleFrame(frame, header.offlineInformation().configuration()),
                                                 header.offlineInformation().configuration().sensorGeometry()));
  }
  return totals;
}

// Chunks add their sums in another order: equal up to rounding.
void expectSameTotals(const CumulativeResult& a, const CumulativeResult& b) {
  EXPECT_EQ(a.maximumPressureInCellskPa(), b.maximumPressureInCellskPa());
  EXPECT_EQ(a.counterCellLoadings(), b.counterCellLoadings());
  EXPECT_EQ(a.countLoadedFrames(), b.countLoadedFrames());
  // The loop below indexes both vectors with the size of a. The assertion leaves only this helper,
  // not the calling test, which goes on with its next line.
  ASSERT_EQ(a.sumOfPressuresInCellskPa().size(), b.sumOfPressuresInCellskPa().size());
  for (std::size_t i = 0; i < a.sumOfPressuresInCellskPa().size(); ++i) {
    EXPECT_NEAR(a.sumOfPressuresInCellskPa()[i], b.sumOfPressuresInCellskPa()[i], 1e-6 * b.sumOfPressuresInCellskPa()[i]);
  }
  EXPECT_NEAR(a.sumOfForcesN(), b.sumOfForcesN(), 1e-9 * b.sumOfForcesN());
  EXPECT_NEAR(a.sumOfPeakPressureskPa(), b.sumOfPeakPressureskPa(), 1e-9 * b.sumOfPeakPressureskPa());
  EXPECT_EQ(a.maximumForceN(), b.maximumForceN());
  EXPECT_EQ(a.maximumPressurekPa(), b.maximumPressurekPa());
  EXPECT_EQ(a.maximumAreaSqMm(), b.maximumAreaSqMm());
  EXPECT_EQ(a.frameOfMaxForce(), b.frameOfMaxForce());
  EXPECT_EQ(a.frameOfMaxPressure(), b.frameOfMaxPressure());
  EXPECT_EQ(a.frameOfMaxArea(), b.frameOfMaxArea());
}

// GoogleTest builds a new fixture object for each test, so the files of one test are written
// through a TempDir of its own.
class TotalsFileTest : public ::testing::Test {
 protected:
  testing::TempDir _dir;
};

TEST_F(TotalsFileTest, ChunkedTotalsEqualThePlainSumAndCountTheLastFrame) {
  const auto path = _dir / "totals.tesmar";
  // One frame more than two full chunks. The last index is 100'000, and the other frames stay
  // between 0 and 49, so the peak of 999 can come from that frame alone.
  ChartDevice a{chartConfiguration("A", 4), 100'001};
  // The last frame holds the peak, so a range that misses it shows.
  a.value = [](std::int64_t n, int c) { return static_cast<std::int16_t>(n == 100'000 ? 999 : (n + c) % 50); };
  ChartDevice b{chartConfiguration("B", 2), 100'010};
  writeChartMeasurement(path, {a, b});
  std::vector<double> progress;
  const auto totals = await(computeCumulativeResult(TesmarIoMagician::create(), path,
                                                    [&](double p) { progress.push_back(p); }, std::nullopt));
  ASSERT_EQ(totals.devicesTotalResults.size(), 2u);
  const auto& first = totals.devicesTotalResults[0].second;
  // A totals run gives sums only; the per-frame results stay empty.
  EXPECT_TRUE(first.resultsForFrames.empty());
  expectSameTotals(first.cumulativeResult, referenceTotals(path, 0, 100'001));
  EXPECT_EQ(first.cumulativeResult.maximumPressurekPa(), 999);
  EXPECT_EQ(first.cumulativeResult.frameOfMaxPressure(), 100'000);
  // Device B runs 9 frames longer; its totals hold those frames too.
  expectSameTotals(totals.devicesTotalResults[1].second.cumulativeResult, referenceTotals(path, 1, 100'010));
  // 100'010 frames at up to 50'000 a chunk make three chunks, and there is one call for each, not
  // one for each chunk and device.
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_DOUBLE_EQ(progress.back(), 100);
}

TEST_F(TotalsFileTest, TheProgressOfDevicesOfDifferentRatesRunsOnceToTheEnd) {
  const auto path = _dir / "rates.tesmar";
  // 120 000 frames at 1000 Hz (3 chunks) beside 4 000 at 33.3 Hz (1 chunk).
  ChartDevice fast{chartConfiguration("FAST", 2), 120'000};
  fast.samplePeriod = std::chrono::microseconds(1000);
  ChartDevice slow{chartConfiguration("SLOW", 2), 4'000};
  // 4'000 × 30 ms is 120 s, the same span as 120'000 × 1 ms, so both devices end together although
  // their frame counts differ by a factor of 30.
  slow.samplePeriod = std::chrono::microseconds(30'000);
  writeChartMeasurement(path, {fast, slow}, std::chrono::microseconds(1000));
  std::vector<double> progress;
  const auto totals = await(computeCumulativeResult(TesmarIoMagician::create(), path,
                                                    [&](double p) { progress.push_back(p); }, TesmarPressureHysteresisFilter{}));
  ASSERT_EQ(totals.devicesTotalResults.size(), 2u);
  ASSERT_FALSE(progress.empty());
  // Progress kept separately for each device could fall back when the second one starts, or reach
  // 100 twice. The sorted order and the single 100 rule out both.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << ::testing::PrintToString(progress);
  EXPECT_DOUBLE_EQ(progress.back(), 100);
  EXPECT_EQ(std::count(progress.begin(), progress.end(), 100.0), 1) << ::testing::PrintToString(progress);
}

TEST_F(TotalsFileTest, StoredTotalsAreTakenOnceWhateverTheChunks) {
  const auto path = _dir / "stored.tesmar";
  // Built from one frame result instead of the 60'000 frames written below, so equality at the end
  // shows that the totals came from the file's stored ones.
  auto stored = CumulativeResult::init(3);
  stored.addFrameResult(TesmarResultsForFrame(5, 100, {}, 80, 0, 0, 1, 7, AdjustedTesmarFrame()));
  ChartDevice device{chartConfiguration("S", 3), 60'000};
  device.storedTotals = stored;
  writeChartMeasurement(path, {device});
  // 60'000 frames exceed one chunk, so two are cut. Adding the stored totals once per chunk would
  // double the sums and counters.
  const auto totals = await(getTotalCalculationsResult(TesmarIoMagician::create(), path, 0, 60'000, {}, 16));
  ASSERT_EQ(totals.devicesTotalResults.size(), 1u);
  EXPECT_EQ(totals.devicesTotalResults[0].second.cumulativeResult, stored);
}

TEST_F(TotalsFileTest, RangeResultsWithMaximaAndAFailedRead) {
  const auto path = _dir / "range.tesmar";
  ChartDevice device{chartConfiguration("R", 3), 300};
  // Only cell 1 of frame 120 reads 70. That frame lies inside the range 100 to 150, so the maximum
  // must be found in the middle of it, not at an edge.
  device.value = [](std::int64_t n, int c) { return static_cast<std::int16_t>(n == 120 && c == 1 ? 70 : 30); };
  writeChartMeasurement(path, {device});
  const auto magician = TesmarIoMagician::create();
  const auto chunk = await(readFrameChunkResults(magician, path, 100, 150));
  ASSERT_EQ(chunk.deviceResults.size(), 1u);
  // Results and raw frames are parallel lists: the same index means the same frame. Results keep
  // the file's frame numbers, so the first is 100, not 0.
  const auto& [results, raw] = chunk.deviceResults[0].second;
  ASSERT_EQ(results.size(), 50u);
  EXPECT_EQ(results.front().frameNumber(), 100);
  EXPECT_EQ(raw.size(), 50u);
  EXPECT_EQ(chunk.processedResults.maxPressurekPa, 70);
  EXPECT_DOUBLE_EQ(chunk.processedResults.maxAreaCm2, 3.0);
  // A filter over one frame only clips and thresholds it.
  const auto one = await(readFrameChunkResults(magician, path, 120, 121, TesmarPressureHysteresisFilter{}));
  const auto pressures = one.deviceResults[0].second.first[0].adjustedData().pressures();
  EXPECT_EQ(std::vector<double>(pressures.begin(), pressures.end()), (std::vector<double>{30, 70, 30}));
  // A read that fails must reach the caller as an exception, not as a result without frames.
  EXPECT_THROW(testing::runTask(readFrameChunkResults(magician, _dir / "missing.tesmar", 0, 10)), std::runtime_error);
}

TEST_F(TotalsFileTest, PlainRangeResultsKeepRawValuesAndConvertThemAsTheAdjusterDoes) {
  const auto path = _dir / "calibrated.tesmar";
  // Several levels, and values that jump between them from frame to frame and cell to cell.
  const std::vector<TesmarAdjustmentLevel> levels = {{50.0, 100}, {200.0, 400}, {600.0, 1200}, {1000.0, 2000}};
  ChartDevice device{chartConfiguration("L", 6, 0, levels), 200};
  // Values run from -100 to 2499, so some lie below zero and some above 2000, the largest number
  // in the levels. Cell 0 goes 1840, 2457, 474 in frames 20 to 22, which makes neighbouring frames
  // fall between different levels.
  device.value = [](std::int64_t n, int c) { return static_cast<std::int16_t>((n * 617 + c * 389) % 2600 - 100); };
  writeChartMeasurement(path, {device});
  const auto& configuration = device.configuration;
  for (const int workers : {1, 2}) {
    SCOPED_TRACE(workers);
    const auto chunk = await(readFrameChunkResults(TesmarIoMagician::create(), path, 20, 180, std::nullopt, workers));
    const auto& [results, raw] = chunk.deviceResults[0].second;
    ASSERT_EQ(results.size(), raw.size());
    // Without a filter the results keep raw values and convert them when asked. This has to be
    // checked before the loop below makes the first call to pressures().
    for (const auto& r : results) EXPECT_FALSE(r.adjustedData().holdsPressures());
    // Asked for last to first, so no conversion follows the frames' order.
    TesmarAdjuster adjuster;
    // The index is tested before it is lowered, so the body sees size - 1 down to 0 and an empty
    // list is skipped. A test for i >= 0 would never end, since the type is unsigned.
    for (std::size_t i = results.size(); i-- > 0;) {
      const auto& shown = results[i];
      const auto expected = safeTesmarResultsFrame(adjuster.adjustSingleFrame(raw[i], configuration), configuration.sensorGeometry());
      const auto pressures = shown.adjustedData().pressures();
      const auto wanted = expected.adjustedData().pressures();
      EXPECT_EQ(std::vector<double>(pressures.begin(), pressures.end()), std::vector<double>(wanted.begin(), wanted.end())) << i;
      EXPECT_EQ(shown.forceN(), expected.forceN());
      EXPECT_EQ(shown.areaSqMm(), expected.areaSqMm());
      EXPECT_EQ(shown.pressurekPa(), expected.pressurekPa());
      EXPECT_EQ(shown.meanPressureLoadedCellskPa(), expected.meanPressureLoadedCellskPa());
      EXPECT_EQ(shown.countLoadedCells(), expected.countLoadedCells());
      EXPECT_EQ(shown.copMm(), expected.copMm());
    }
  }
}

TEST_F(TotalsFileTest, RangeResultsOnWorkersEqualThoseComputedInPlace) {
  const auto path = _dir / "devices.tesmar";
  std::vector<ChartDevice> devices;
  for (int k = 0; k < 3; ++k) {
    ChartDevice device{chartConfiguration("D" + std::to_string(k), 4), 400};
    // k is captured by value because the function is called after the loop has ended. The offset k
    // × 31 gives the devices different values, 80, 21 and 52 for cell 0 of frame 50, so results
    // handed to the wrong device would show.
    device.value = [k](std::int64_t n, int c) { return static_cast<std::int16_t>((n * 7 + c * 13 + k * 31) % 90); };
    devices.push_back(device);
  }
  writeChartMeasurement(path, devices);
  for (const auto& filter : {std::optional<TesmarPressureHysteresisFilter>{}, std::optional(TesmarPressureHysteresisFilter{})}) {
    SCOPED_TRACE(filter ? "filtered" : "plain");
    const auto inPlace = await(readFrameChunkResults(TesmarIoMagician::create(), path, 50, 350, filter));
    // Two workers for three devices: the last device waits for a second round.
    const auto onWorkers = await(readFrameChunkResults(TesmarIoMagician::create(), path, 50, 350, filter, 2));
    ASSERT_EQ(onWorkers.deviceResults.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
      // Devices must keep the file's order, whichever worker finishes first.
      EXPECT_EQ(onWorkers.deviceResults[k].first, inPlace.deviceResults[k].first);
      EXPECT_EQ(onWorkers.deviceResults[k].second.first, inPlace.deviceResults[k].second.first);
      EXPECT_EQ(onWorkers.deviceResults[k].second.first.size(), 300u);
    }
    // The maxima are taken over the three devices together, so they also check how the workers'
    // partial results are merged.
    EXPECT_EQ(onWorkers.processedResults.maxPressurekPa, inPlace.processedResults.maxPressurekPa);
    EXPECT_EQ(onWorkers.processedResults.maxForceN, inPlace.processedResults.maxForceN);
    EXPECT_EQ(onWorkers.processedResults.maxAreaCm2, inPlace.processedResults.maxAreaCm2);
  }
}

using std::chrono::microseconds;

// Builds only the header information a time line needs, with no file. The list must not be empty:
// its first pair also gives the measurement's sample period, which the tests expect as the line's
// period.
RawTesmarMeasurementInformation informationOf(const std::vector<std::pair<microseconds, std::int64_t>>& periodsAndFrames) {
  RawTesmarMeasurementInformation information;
  int k = 0;
  for (const auto& [period, frames] : periodsAndFrames) {
    const TesmarMeasurementSensorHeader header(TesmarOfflineDeviceInformation(chartConfiguration("D" + std::to_string(k++), 1)), {},
                                               period, frames, std::nullopt);
    // The map holds the index of the last frame, not the count: 120 frames are stored as 119.
    information.deviceToLastFrameNumber.emplace_back(header, frames - 1);
  }
  information.samplePeriod = periodsAndFrames.front().first;
  return information;
}

// Periods that do not divide the line's (1,001 µs and 30,003 µs beside 1,000 µs): a device's frame
// k, taken at k × its period, shows from the first line frame at or after that time until its next
// frame; its frames within the line are those taken before the line's end; the line lasts until
// the longer device's end, and every device spans its shared frames. Counted here frame by frame,
// not by the formulas.
TEST(ChartTimelineTest, ADeviceWhosePeriodDoesNotDivideTheLineShowsEachFrameFromTheLineFrameAtOrAfterItsTime) {
  for (const std::int64_t deviceUs : {1'001, 30'003, 2'500}) {
    SCOPED_TRACE(deviceUs);
    const std::int64_t frames = 120;
    const auto line = chartTimelineOf(informationOf({{microseconds(1000), 4000}, {microseconds(deviceUs), frames}}));
    ASSERT_EQ(line.period, microseconds(1000));
    // Line frame j covers [j ms, j ms + 1 ms): whole ones within the device's frames × its period.
    std::int64_t whole = 0;
    while ((whole + 1) * 1000 <= frames * deviceUs) ++whole;
    // For 1'001 µs the device lasts 120'120 µs, which holds 120 whole line frames; for 2'500 µs it
    // is 300. The 1 ms device lasts 4 s, longer than any of the three, so it sets the line's 4000
    // frames.
    EXPECT_EQ(line.sharedFrames, whole);
    EXPECT_EQ(line.frames, 4000);
    const microseconds period(deviceUs);
    EXPECT_EQ(line.endOf(period, frames - 1), whole);
    for (std::int64_t k = 0; k < frames; ++k) {
      std::int64_t j = 0;
      while (j * 1000 < k * deviceUs) ++j;
      // The start is rounded up: at 2'500 µs, frame 1 is taken at 2.5 ms and first shows at line
      // frame 3.
      ASSERT_EQ(line.lineFrameOf(period, k), j) << "frame " << k;
    }
    std::int64_t within = 0;
    while (within * deviceUs < line.frames * 1000) ++within;
    // This count comes from the line's length, not from the frames the device holds: at 2'500 µs
    // it is 1'600, although the device has only 120.
    EXPECT_EQ(line.deviceFrameCount(period), within);
    // The device's frame shown at line frame j: the last one taken at or before j ms.
    const auto shownAt = [&](std::int64_t j) {
      std::int64_t k = 0;
      while ((k + 1) * deviceUs <= j * 1000) ++k;
      return k;
    };
    for (const auto& [first, end] : std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 10}, {7, 8}, {333, 1000}, {1001, 1002}}) {
      // The end lies one frame beyond the last one shown. At 2'500 µs, line frames 333 to 999 show
      // device frames 133 to 399, so the pair is 133 and 401. The pair is not cut to the device's
      // 120 frames either.
      EXPECT_EQ(line.deviceFrames(period, first, end), std::make_pair(shownAt(first), shownAt(end - 1) + 2)) << first << ".." << end;
    }
  }
}

// A file's header may declare any period: 2^62 µs for one device (alone, and beside one of 1 ms)
// gives the line the span the devices hold, worked without a product that an int64 cannot hold.
TEST(ChartTimelineTest, PeriodsNoProductOfAnInt64HoldsGiveTheFramesTheDevicesHold) {
  // Two frames of this period already exceed an int64 in microseconds, so any span worked as
  // frames × period would overflow.
  const microseconds huge(std::int64_t{1} << 62);
  const auto alone = chartTimelineOf(informationOf({{huge, 70}}));
  EXPECT_EQ(alone.period, huge);
  EXPECT_EQ(alone.frames, 70);
  EXPECT_EQ(alone.deviceFrameCount(huge), 70);

  const auto beside = chartTimelineOf(informationOf({{microseconds(1000), 70}, {huge, 70}}));
  EXPECT_EQ(beside.period, microseconds(1000));
  EXPECT_EQ(beside.sharedFrames, 70);
  // The product needs 128 bits, but the quotient, about 3.2 × 10^17, fits an int64 again. The
  // expected value is therefore computed wide and narrowed only after the division.
  EXPECT_EQ(beside.frames, static_cast<std::int64_t>((__int128{70} << 62) / 1000));
  EXPECT_EQ(beside.deviceFrameCount(huge), 70);
  EXPECT_EQ(beside.deviceFrameCount(microseconds(1000)), beside.frames);
  // 2^62 frames of 2^62 µs: held at the int64 end.
  EXPECT_EQ(beside.endOf(huge, std::int64_t{1} << 62), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(beside.lineFrameOf(huge, 1), ((std::int64_t{1} << 62) + 999) / 1000);
  // Starts of late frames must stay distinct and rising; a product that wrapped round or was held
  // at the limit would break the order.
  EXPECT_GT(beside.lineFrameOf(huge, 69), beside.lineFrameOf(huge, 68));
  // 2^62 is not a multiple of 1000, so the quotient plus one is the quotient rounded up.
  EXPECT_EQ(beside.lineFramesPerFrame(huge), (std::int64_t{1} << 62) / 1000 + 1);
}

TEST(DeviceTotalResultTest, MeanValueOfACell) {
  const TesmarOfflineDeviceInformation free(chartConfiguration("F", 3, 0));
  const TesmarOfflineDeviceInformation cutOff(chartConfiguration("C", 3, 20));
  // Sums 500, 15 × 100, 0; loaded frames 100; loadings 100, 100, 0.
  const DeviceTotalResult totals{{}, CumulativeResult({0, 0, 0}, {500, 1500, 2500}, {100, 100, 0}, 100, 0, 0, 0, 0, 0, -1, -1, -1)};
  // The device pointer refers to the two local objects above, which differ in their cut-off of 0
  // or 20 kPa.
  struct Case {
    const TesmarOfflineDeviceInformation* device;
    MethodOfMVPCalulation method;
    int cell;
    std::int64_t frames;
    double expected;
  };
  // The method picks the divisor of the cell's sum: all frames passed in (500 / 1000 = 0.5), the
  // loaded frames (500 / 100 = 5) or the cell's own loadings (1500 / 100 = 15). A mean below the
  // cut-off becomes 0, while 2500 / 100 = 25 passes the 20. A divisor of 0 and a cell index
  // outside 0 to 2 also give 0.
  const std::vector<Case> cases = {
      {&free, MethodOfMVPCalulation::mvpOverAll, 0, 1000, 0.5},
      {&free, MethodOfMVPCalulation::mvpOverLoadedFrames, 0, 1000, 5},
      {&cutOff, MethodOfMVPCalulation::mvpOverLoadedCells, 1, 1000, 0},  // 15 kPa below 20
      {&cutOff, MethodOfMVPCalulation::mvpOverLoadedFrames, 2, 1000, 25},
      {&free, MethodOfMVPCalulation::mvpOverLoadedCells, 2, 1000, 0},  // never loaded
      {&free, MethodOfMVPCalulation::mvpOverAll, 0, 0, 0},
      {&free, MethodOfMVPCalulation::mvpOverAll, -1, 1000, 0},
      {&free, MethodOfMVPCalulation::mvpOverAll, 3, 1000, 0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(totals.getMVPValueForCell(*c.device, c.method, c.cell, c.frames), c.expected)
        << toString(c.method) << " cell " << c.cell;
  }
  const DeviceTotalResult unloaded{{}, CumulativeResult::init(3)};
  EXPECT_EQ(unloaded.getMVPValueForCell(free, MethodOfMVPCalulation::mvpOverAll, 0, 10), 0);
}

}  // namespace
}  // namespace quantorium
