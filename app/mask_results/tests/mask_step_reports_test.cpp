// Step reports: side groups, cutting series into steps, completeness and the mean ± SD curves.

#include <gtest/gtest.h>

#include <cmath>

#include "mask_fixtures.h"
#include "mask_results/mask_step_reports.h"

namespace quantorium {
namespace {

using testing::configurationOn;
using testing::partOn;
using testing::squareGridGeometry;
using namespace std::chrono_literals;

TesmarOfflineDeviceInformation deviceOn(const std::string& id, const std::string& chirality) {
  return TesmarOfflineDeviceInformation(configurationOn(id, squareGridGeometry(1, 2, 10, chirality)));
}

// Both ends are included, so stepOver(0, 10, 1) has 11 frames spanning 10 sample intervals. Only
// the frame numbers differ; the other frame fields are zero or empty.
TesmarStep stepOver(std::int64_t first, std::int64_t last, int number) {
  TesmarStep step;
  step.stepNumber = number;
  for (std::int64_t f = first; f <= last; ++f) {
    step.frames.emplace_back(0, 0, Point3{}, 0, 0, 0, 0, f, AdjustedTesmarFrame());
  }
  return step;
}

// An area over the given devices, its samples at 100 frames per second with force = frame.
MaskResultSeries areaSeries(const std::string& id, const std::vector<std::string>& devices, std::int64_t frames,
                            std::vector<std::int64_t> missing = {}) {
  std::vector<TesmarAreaForDevice> parts;
  // The parts say only which devices the area covers. The side of a step comes from the chirality
  // given to deviceOn, so these geometries need none.
  for (const auto& device : devices) parts.push_back(partOn(configurationOn(device, squareGridGeometry(1, 2)), {0}));
  MaskResultSeries series(MaskResultChannel(TesmarArea(parts, id)));
  for (std::int64_t f = 0; f < frames; ++f) {
    // A missing frame is skipped, not stored as zero, which leaves a jump in the frame numbers for
    // the gap count to find.
    if (std::find(missing.begin(), missing.end(), f) != missing.end()) continue;
    const double v = static_cast<double>(f);
    // Force equals the frame number and the second metric is twice that, so an expected curve
    // value can be read straight off the frame position.
    series.samples.add({f, static_cast<double>(f) * 0.01, {v, 2 * v, 3, 4, 5}});
  }
  return series;
}

// The 10 ms intervals match the 0.01 s per frame in areaSeries. Q9 has to stay out of this map,
// because the last test relies on its absence.
const std::map<std::string, std::chrono::microseconds> kIntervals{{"L1", 10ms}, {"L2", 10ms}, {"R1", 10ms}, {"X1", 10ms}};

TEST(MaskStepReports, SideLabelsComeFromTheLowerCasedChirality) {
  // "left-right" shows that left wins when both words occur, and an empty or other chirality falls
  // back to the device id.
  const std::pair<const char*, const char*> cases[] = {
      {"LEFT foot", "Left steps"}, {"left-right", "Left steps"}, {"Right", "Right steps"}, {"", "Steps · X1"}, {"center", "Steps · X1"}};
  for (const auto& [chirality, label] : cases) {
    EXPECT_EQ(maskStepGroupOf(deviceOn("X1", chirality)), label) << chirality;
  }
}

TEST(MaskStepReports, LeftDevicesArePooledAndAnAreaGetsOnlyTheSidesItCovers) {
  const std::vector<MaskResultSeries> series{areaSeries("heel", {"L1", "L2"}, 100), areaSeries("right-only", {"R1"}, 100),
                                             MaskResultSeries(MaskResultChannel::forDevice("L1", configurationOn("L1", squareGridGeometry(1, 2))))};
  // L1 and L2 spell the side differently but share one group; L1's two steps come first, then the
  // one from L2.
  const MaskStepsByDevice steps{{deviceOn("L1", "left"), {stepOver(0, 10, 1), stepOver(20, 30, 2)}},
                                {deviceOn("R1", "right"), {stepOver(40, 50, 1)}},
                                {deviceOn("L2", "Left"), {stepOver(60, 70, 1), TesmarStep{.stepNumber = 2}}}};
  const auto reports = calculateMaskStepReports(series, steps, kIntervals);
  ASSERT_TRUE(reports.isSuccess());
  const auto& all = reports.value();
  ASSERT_EQ(all.size(), 2u) << "no report for the device total, none for heel × right, none for right-only × left";
  EXPECT_EQ(all[0].channel().id(), "heel");
  EXPECT_EQ(all[0].group(), "Left steps");
  ASSERT_EQ(all[0].steps().size(), 3u) << "both left devices' steps; the one without frames makes no record";
  // Pooled steps keep the number they had on their own device, so number 1 occurs twice in this
  // report, and the start time of 0.6 s (frame 60) tells this one apart.
  EXPECT_EQ(all[0].steps()[2].number, 1);
  EXPECT_DOUBLE_EQ(all[0].steps()[2].startSeconds, 0.6);
  EXPECT_EQ(all[1].channel().id(), "right-only");
  EXPECT_EQ(all[1].group(), "Right steps");
}

TEST(MaskStepReports, AStepMissingASampleIsIncompleteAndLeftOutOfTheMean) {
  // Without frames 15 and 40, step 2 lacks its first sample and step 3 an inner one; step 4 runs
  // to frame 120 while the samples stop at 99.
  const std::vector<MaskResultSeries> series{areaSeries("a", {"L1"}, 100, {15, 40})};
  const MaskStepsByDevice steps{
      {deviceOn("L1", "left"), {stepOver(0, 10, 1), stepOver(15, 25, 2), stepOver(35, 45, 3), stepOver(90, 120, 4)}}};
  const auto reports = calculateMaskStepReports(series, steps, kIntervals);
  ASSERT_TRUE(reports.isSuccess());
  const auto& report = reports.value().at(0);
  ASSERT_EQ(report.steps().size(), 4u);
  EXPECT_EQ(report.steps()[0].statistics.gaps, 0);
  for (std::size_t i : {1u, 2u, 3u}) {
    EXPECT_GE(report.steps()[i].statistics.gaps, 1) << "step " << i + 1 << ": first, inner or last sample missing";
    EXPECT_EQ(report.steps()[i].normalized[0][50], 0) << "incomplete steps keep zero curves";
  }
  // Frames 15 to 25 are 11, less the missing frame 15.
  EXPECT_EQ(report.steps()[1].statistics.count, 10) << "statistics are kept for incomplete steps";
  EXPECT_EQ(report.completeStepCount(), 1);
  // One complete step: the mean is its curve, linearly interpolated over 101 points, and the SD 0.
  EXPECT_DOUBLE_EQ(report.meanCurves()[0][0], 0);
  // The 11 samples span 10 intervals, so point 50 of 100 falls on sample 5, and point 33 in the
  // next check falls at 3.3, between samples 3 and 4, where the doubled metric gives 6.6.
  EXPECT_NEAR(report.meanCurves()[0][50], 5, 1e-9);
  EXPECT_NEAR(report.meanCurves()[1][33], 2 * 3.3, 1e-9);
  EXPECT_NEAR(report.meanCurves()[0][100], 10, 1e-9);
  // A sample deviation divides by n - 1, which is zero for a single step, so the curves must be
  // set to 0 here and not become NaN.
  for (const auto& curve : report.standardDeviationCurves()) {
    for (double v : curve) EXPECT_EQ(v, 0);
  }
}

TEST(MaskStepReports, MeanAndSampleDeviationOfSeveralStepsAndSingleFrameSteps) {
  const std::vector<MaskResultSeries> series{areaSeries("a", {"L1"}, 100)};
  const MaskStepsByDevice steps{{deviceOn("L1", "left"), {stepOver(0, 10, 1), stepOver(20, 30, 2), stepOver(40, 40, 3)}}};
  // The report is copied into a local object because the result it is taken from is a temporary
  // that ends with this statement.
  const auto report = calculateMaskStepReports(series, steps, kIntervals).value().at(0);
  ASSERT_EQ(report.completeStepCount(), 3);
  for (double v : report.steps()[2].normalized[0]) EXPECT_DOUBLE_EQ(v, 40) << "a one-frame step repeats its sample";
  // At 0 %: 0, 20, 40 → mean 20, SD 20; at 100 %: 10, 30, 40 → mean 26.67.
  EXPECT_NEAR(report.meanCurves()[0][0], 20, 1e-9);
  // The deviations from 20 are -20, 0 and 20, so the variance is 800 / 2 = 400; dividing by 3
  // instead would give about 16.3.
  EXPECT_NEAR(report.standardDeviationCurves()[0][0], 20, 1e-9);
  EXPECT_NEAR(report.meanCurves()[0][100], 80.0 / 3, 1e-9);
  EXPECT_NEAR(report.standardDeviationCurves()[0][100], std::sqrt(((10 - 80.0 / 3) * (10 - 80.0 / 3) + (30 - 80.0 / 3) * (30 - 80.0 / 3) +
                                                                    (40 - 80.0 / 3) * (40 - 80.0 / 3)) / 2),
              1e-9);
}

TEST(MaskStepReports, ADeviceWithoutASampleIntervalIsAFailureNamingIt) {
  const std::vector<MaskResultSeries> series{areaSeries("a", {"Q9"}, 10)};
  const MaskStepsByDevice steps{{deviceOn("Q9", "left"), {stepOver(0, 5, 1)}}};
  // One device without an interval fails the whole calculation, and the failure carries its id so
  // that the caller can name it.
  const auto reports = calculateMaskStepReports(series, steps, kIntervals);
  ASSERT_TRUE(reports.isFailure());
  EXPECT_EQ(reports.failure()->tesmarId, "Q9");
}

}  // namespace
}  // namespace quantorium
