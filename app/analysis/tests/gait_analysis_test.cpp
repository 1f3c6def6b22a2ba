/*
 * Checks the gait analysis from a stream of measurement chunks through to steps, averages and
 * failures, for pressure devices and for force insoles. Helpers build a force curve per device,
 * cut the curves into chunks, run the analysis to its end and hand back the result or the failure.
 * The curves start at frame 0 and name their loaded frames, so expected times can be worked out by
 * hand as frame differences times the device's period. The first half covers pressure input, the
 * second force input and the analyses that must be refused. The helpers keep no state between
 * tests.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "analysis/basic_gait_analysis.h"
#include "analysis/gait_parameters.h"
#include "analysis/step_detection.h"
#include "analysis/strike_index.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using A = OmbrilexSensorArea;
using D = OmbrilexSensorDivision;

// --- Pressure input -------------------------------------------------------------------------------

TesmarResultsForFrame pressureFrame(std::int64_t number, double force, double copX = 0, double copY = 0) {
  // The force and the frame number carry the signal; the other scalar results are 0 and the
  // adjusted frame is empty, so what these tests expect can come only from force, number and
  // centre of pressure.
  return TesmarResultsForFrame(force, 0, Point3{copX, copY, 0}, 0, 0, 0, 0, number, AdjustedTesmarFrame());
}

// The side is free text here, unlike the enum a force device takes, which lets tests pass "Left",
// "both" or an empty label. The id is the name a refusal reports for this device.
TesmarMeasurementSensorHeader pressureDevice(const std::string& id, const std::string& side,
                                             std::chrono::microseconds period) {
  const auto configuration =
      TesmarConfiguration()
          .withHardwareIdentifiers(TesmarHardwareIdentifiers().withTesmarId(id))
          .withSensorGeometry(TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(), side, ElectricalInformation(), {}));
  return TesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(configuration), {}, period, 0, std::nullopt);
}

// Forces per frame from frame 0: `base` everywhere, `load` on the frames of each [first, last].
std::vector<double> curve(std::int64_t frames, std::vector<std::pair<std::int64_t, std::int64_t>> steps,
                          double load = 100, double base = 0) {
  // Both ends of a step are loaded: {100, 160} loads 61 frames, yet lasts 60 periods from its
  // first frame to its last. Every `last` must be below `frames`, as the writes are not range
  // checked. Steps that touch or overlap merge into one run.
  std::vector<double> forces(static_cast<std::size_t>(frames), base);
  for (auto [first, last] : steps) {
    for (auto i = first; i <= last; ++i) forces[static_cast<std::size_t>(i)] = load;
  }
  return forces;
}

// One device and its whole recording; the position in `forces` becomes the frame number.
struct PressureTrack {
  TesmarMeasurementSensorHeader device;
  std::vector<double> forces;
};

// The tracks cut into chunks of `size` frames, every device in every chunk.
std::vector<TesmarResultsChunk> pressureChunks(const std::vector<PressureTrack>& tracks, std::size_t size) {
  std::vector<TesmarResultsChunk> chunks;
  // The longest track sets the number of chunks. A shorter one still appears in the later chunks,
  // with an empty frame list, because the inner loop then has nothing to copy. `size` must be
  // above 0, or `start` would not advance.
  std::size_t length = 0;
  for (const auto& track : tracks) length = std::max(length, track.forces.size());
  for (std::size_t start = 0; start < length; start += size) {
    TesmarResultsChunk chunk;
    for (const auto& track : tracks) {
      std::vector<TesmarResultsForFrame> frames;
      for (std::size_t i = start; i < std::min(start + size, track.forces.size()); ++i) {
        // The centre of pressure encodes the frame number with opposite signs in x and y, so a
        // test can tell both which frame a contact point came from and in which order its
        // coordinates are stored.
        frames.push_back(pressureFrame(static_cast<std::int64_t>(i), track.forces[i], double(i), -double(i)));
      }
      chunk.emplace_back(track.device, std::move(frames));
    }
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

// Returns the outcome unopened, so that failure tests can look at it; the result helpers below
// unwrap it for the tests that expect success.
BasicGaitAnalysisAdapter::Outcome analyse(BasicGaitAnalysisMeasurementStream stream,
                                          BasicGaitAnalysisSettings settings = {}) {
  return testing::runTask(BasicGaitAnalysisAdapter::basicGaitAnalysis({std::move(stream), settings}));
}

TesmarBasicGaitAnalysisResult pressureResult(const std::vector<PressureTrack>& tracks, std::size_t chunk = 2000,
                                             BasicGaitAnalysisSettings settings = {}) {
  // The default chunk size of 2000 holds the tracks of these tests in one chunk; tests about chunk
  // borders pass a smaller one.
  auto outcome = analyse(TesmarResultsForFrameStreamDataIn{chunksOf(pressureChunks(tracks, chunk))}, settings);
  EXPECT_TRUE(outcome.isSuccess()) << outcome.toString();
  return std::get<TesmarBasicGaitAnalysisResult>(outcome.value());
}

TEST(GaitStepRecordsTest, AStepWithASuccessorGetsStanceSwingStrideAndCadenceInTheDevicesPeriod) {
  // 10.5 ms a frame: a step over frames 100-160, the next one starting at 200.
  const auto result = pressureResult({{pressureDevice("R1", "right", 10500us), curve(400, {{100, 160}, {200, 260}})}});
  ASSERT_EQ(result.steps.size(), 1u);
  const auto& steps = result.steps[0].second;
  ASSERT_EQ(steps.size(), 2u);
  // Frames 100 to 160 are 60 periods of 10.5 ms, which gives 630 ms. The swing runs from the last
  // loaded frame to the next step's first, 40 periods or 420 ms, and the stride from start to
  // start, 100 periods or 1050 ms.
  EXPECT_EQ(steps[0].stanceTime, 630);
  EXPECT_EQ(steps[0].swingTime, 420);
  EXPECT_EQ(steps[0].strideTime, 1050);
  // A stride holds two steps, one per foot, hence 2 * 60000 ms divided by the stride time.
  EXPECT_NEAR(steps[0].cadence, 120000.0 / 1050, 1e-9);
  EXPECT_EQ(steps[0].stepNumber, 1);
  EXPECT_EQ(steps[0].chirality, Chirality::right);
  EXPECT_EQ(steps[0].firstContact, (std::array<double, 2>{-100, 100}));  // y, then x
  // The last step has no successor: its 60 frames times the period in whole milliseconds.
  EXPECT_EQ(steps[1].stanceTime, 600);
  // Without a successor there is no swing to measure, so the stride equals the stance and the
  // cadence stays 0. The stance is 60 * 10 = 600 here, not 630, because the half millisecond of
  // the period is cut off first.
  EXPECT_EQ(steps[1].swingTime, 0);
  EXPECT_EQ(steps[1].strideTime, 600);
  EXPECT_EQ(steps[1].cadence, 0);
  EXPECT_EQ(steps[1].stepNumber, 2);
  // Only right steps: all the imbalance is to the right.
  EXPECT_DOUBLE_EQ(result.factorOfImbalance.value, 100);
  EXPECT_EQ(result.factorOfImbalance.side, Chirality::right);
}

// A run's duration is its last frame number minus its first, times the period, and both bounds are
// exclusive. Frames 10-30 give exactly 200 ms and fail a minimum of 200, while 50-71 give 210 ms
// and pass. A one-frame run lasts 0 ms, so it needs a negative minimum. A run counts only if an
// unloaded frame comes before and after it.
TEST(GaitStepDetectionTest, RunsQualifyOnlyStrictlyInsideTheCycleBoundsAndALoadedStartIsNoStep) {
  struct Case {
    const char* name;
    std::vector<double> forces;
    int minimum;
    int maximum;
    std::vector<std::pair<std::int64_t, std::int64_t>> expected;
  };
  // 10 ms a frame.
  const std::vector<Case> cases = {
      {"loaded at the start", curve(100, {{0, 40}, {60, 90}}), 200, 3000, {{60, 90}}},
      {"one-frame run, negative minimum", curve(10, {{5, 5}}), -1, 3000, {{5, 5}}},
      {"one-frame run, minimum 0", curve(10, {{5, 5}}), 0, 3000, {}},
      {"duration equals the minimum", curve(100, {{10, 30}, {50, 71}}), 200, 3000, {{50, 71}}},
      {"duration equals the maximum", curve(100, {{10, 40}, {50, 79}}), 0, 300, {{50, 79}}},
      {"still loaded at the end", curve(100, {{10, 40}, {60, 99}}), 200, 3000, {{10, 40}}},
  };
  for (const auto& c : cases) {
    BasicGaitAnalysisSettings settings;
    settings.minimumCycleDuration = c.minimum;
    settings.maximumCycleDuration = c.maximum;
    const auto result = pressureResult({{pressureDevice("R1", "right", 10ms), c.forces}}, 2000, settings);
    std::vector<std::pair<std::int64_t, std::int64_t>> found;
    // First and last frame numbers are enough to identify a run, and comparing the whole list also
    // catches extra steps.
    for (const auto& entry : result.steps) {
      for (const auto& step : entry.second) found.emplace_back(step.frames.front().frameNumber(), step.frames.back().frameNumber());
    }
    EXPECT_EQ(found, c.expected) << c.name;
  }
}

// An even walk: steps of 50 frames every `interval` frames, alternating left and right.
std::vector<PressureTrack> walk(int steps, std::int64_t interval, std::chrono::microseconds period,
                                const std::string& leftLabel = "left") {
  // With an interval of 100, the left foot is loaded over 10-60, 210-260 and so on, the right over
  // 110-160, 310-360. The left foot starts, so an odd number of steps gives it one more.
  std::vector<std::pair<std::int64_t, std::int64_t>> left;
  std::vector<std::pair<std::int64_t, std::int64_t>> right;
  for (int i = 0; i < steps; ++i) {
    const std::int64_t first = 10 + i * interval;
    (i % 2 == 0 ? left : right).emplace_back(first, first + 50);
  }
  // The last step ends at 10 + (steps - 1) * interval + 50, which fits into this length only for
  // an interval of 31 or more. The unloaded frames after it close the run.
  const std::int64_t length = 10 + steps * interval + 20;
  return {{pressureDevice("L1", leftLabel, period), curve(length, left, 300)},
          {pressureDevice("R1", "right", period), curve(length, right, 300)}};
}

// Runs the same tracks whole, frame by frame and in sevens. A step then spans many chunks, so the
// detection has to carry an open run, and whether the recording began loaded, from one chunk to
// the next.
TEST(GaitStepDetectionTest, TheResultIsTheSameHoweverTheFramesAreChunked) {
  auto tracks = walk(8, 100, 5ms);
  // A foot loaded at the start and a run still open at the end, on both sides of chunk borders.
  for (std::size_t i = 0; i < 30; ++i) tracks[1].forces[i] = 300;
  // Frame 829, the last one, opens a run on the left foot that nothing closes. Neither it nor the
  // loaded start on the right may add to the 8 steps of the walk.
  tracks[0].forces.back() = 300;
  BasicGaitAnalysisSettings settings;
  // A raised threshold of 0 is not above the lower one, so the steps stay as first detected and
  // the comparison is about chunking alone.
  settings.averageMaximumForcePercentage = 0;
  const auto whole = pressureResult(tracks, 2000, settings);
  ASSERT_EQ(whole.numberOfSteps, 8);
  for (std::size_t chunk : {1u, 7u}) {
    const auto cut = pressureResult(tracks, chunk, settings);
    EXPECT_EQ(cut.numberOfSteps, whole.numberOfSteps) << chunk;
    EXPECT_EQ(cut.averageCadence, whole.averageCadence) << chunk;
    ASSERT_EQ(cut.steps.size(), whole.steps.size());
    for (std::size_t d = 0; d < cut.steps.size(); ++d) {
      ASSERT_EQ(cut.steps[d].second.size(), whole.steps[d].second.size()) << chunk;
      for (std::size_t s = 0; s < cut.steps[d].second.size(); ++s) {
        EXPECT_EQ(cut.steps[d].second[s].frames, whole.steps[d].second[s].frames) << chunk;
        EXPECT_EQ(cut.steps[d].second[s].strideTime, whole.steps[d].second[s].strideTime) << chunk;
      }
    }
  }
}

TEST(GaitSummaryTest, TheAverageCadenceOfAnEvenWalkIsTheCadenceOfItsSteps) {
  // 110 steps a minute: a step every 60000 / 110 ms, 100 frames of 60000 / 11000 ms.
  const auto period = std::chrono::microseconds(5455);  // 5.455 ms
  // 100 frames of 5.455 ms make 545.5 ms between steps, so one foot's stride takes 1091 ms and its
  // cadence is 120000 / 1091, about 109.99.
  const auto result = pressureResult(walk(8, 100, period));
  EXPECT_EQ(result.numberOfSteps, 8);
  const double stepMs = 100 * 5.455;
  EXPECT_NEAR(result.steps[0].second[0].cadence, 120000.0 / (2 * stepMs), 1e-9);
  // Eight steps have seven intervals between the first start and the last. The average is rounded
  // up to a whole number, so 109.99 becomes 110.
  EXPECT_EQ(result.averageCadence, static_cast<int>(std::ceil(7 * 60000.0 / (7 * stepMs))));
  EXPECT_EQ(result.averageCadence, 110);
  // One foot alone: its strides hold two steps each, as the steps' own cadence counts them.
  const auto oneFoot = pressureResult({walk(8, 100, period)[0]});
  EXPECT_EQ(oneFoot.averageCadence, 110);
}

TEST(GaitSummaryTest, SideLabelsAreComparedWithoutCaseAndFurtherDevicesOnlyCountAsSteps) {
  auto tracks = walk(4, 100, 10ms, "Left");
  // A second left device with a far higher load: if its 1000 N step entered the balance, the left
  // side would outweigh the right. It still raises the step count from 4 to 5.
  tracks.push_back({pressureDevice("L2", "LEFT", 10ms), curve(500, {{20, 60}}, 1000)});
  const auto result = pressureResult(tracks);
  EXPECT_EQ(result.numberOfSteps, 5);
  // The left foot is the first left device: its two steps of 300 N weigh as much as the right's two.
  EXPECT_NEAR(result.factorOfImbalance.value, 0, 1e-9);
  // Perfect balance has no heavier side, and the result then names the right one.
  EXPECT_EQ(result.factorOfImbalance.side, Chirality::right);
  EXPECT_EQ(result.steps[0].second[0].chirality, Chirality::left);
  EXPECT_GT(result.averageCadence, 0);
}

// A device whose label is neither left nor right adds to the number of steps but takes no part in
// imbalance or cadence. Next to one insole, the insole alone therefore carries 100 percent of the
// imbalance, although the mat has the same steps and forces.
TEST(GaitSummaryTest, AMatWithoutASideCountsItsStepsButIsNoFoot) {
  struct Case {
    const char* name;
    std::vector<std::string> sides;  // one device each, the same two steps on every one
    int steps;
    double imbalance;
    Chirality imbalanceSide;
    Chirality firstStepSide;
  };
  for (const auto& c : {Case{"a mat alone", {""}, 2, 0, Chirality::right, Chirality::none},
                        Case{"an unknown side", {"both"}, 2, 0, Chirality::right, Chirality::none},
                        Case{"beside a left insole", {"", "left"}, 4, 100, Chirality::left, Chirality::none},
                        Case{"beside a right insole", {"", "Right"}, 4, 100, Chirality::right, Chirality::none}}) {
    std::vector<PressureTrack> tracks;
    for (std::size_t i = 0; i < c.sides.size(); ++i) {
      tracks.push_back({pressureDevice("D" + std::to_string(i), c.sides[i], 10ms), curve(400, {{100, 160}, {200, 260}})});
    }
    const auto result = pressureResult(tracks);
    EXPECT_EQ(result.numberOfSteps, c.steps) << c.name;
    EXPECT_DOUBLE_EQ(result.factorOfImbalance.value, c.imbalance) << c.name;
    EXPECT_EQ(result.factorOfImbalance.side, c.imbalanceSide) << c.name;
    EXPECT_EQ(result.steps[0].second[0].chirality, c.firstStepSide) << c.name;
    // Only the foot's two steps, 1 s apart, count: two steps a stride.
    EXPECT_EQ(result.averageCadence, c.sides.size() == 1 ? 0 : 120) << c.name;
  }
}

TEST(GaitSummaryTest, EachDeviceKeepsItsOwnFramePeriod) {
  // The same steps, 40 frames long, on a 10 ms and on a 5 ms device.
  BasicGaitAnalysisSettings settings;
  // The same 40 periods last 400 ms on one device and only 200 ms on the other, so the minimum has
  // to lie below the shorter of the two.
  settings.minimumCycleDuration = 100;
  const auto result = pressureResult({{pressureDevice("R1", "right", 10ms), curve(200, {{10, 50}, {100, 140}})},
                                      {pressureDevice("L1", "left", 5ms), curve(200, {{10, 50}, {100, 140}})}},
                                     2000, settings);
  ASSERT_EQ(result.steps.size(), 2u);
  ASSERT_EQ(result.steps[1].second.size(), 2u);
  EXPECT_EQ(result.steps[0].second[0].stanceTime, 400);
  EXPECT_EQ(result.steps[1].second[0].stanceTime, 200);
  // From frame 10 to frame 100 are 90 periods of the second device's own 5 ms; the first device's
  // 10 ms would give 900.
  EXPECT_EQ(result.steps[1].second[0].strideTime, 450);
}

TEST(GaitSummaryTest, NoStepsGiveZerosAndTheRightSide) {
  const auto pressure = pressureResult({{pressureDevice("R1", "right", 10ms), curve(300, {})}});
  EXPECT_EQ(pressure.numberOfSteps, 0);
  EXPECT_EQ(pressure.averageCadence, 0);
  EXPECT_EQ(pressure.factorOfImbalance.value, 0);
  EXPECT_EQ(pressure.factorOfImbalance.side, Chirality::right);
  // A stream that ends without a chunk is a success with no step lists at all, unlike the device
  // above, which is present but never loaded.
  const auto empty = analyse(TesmarResultsForFrameStreamDataIn{chunksOf(std::vector<TesmarResultsChunk>{})});
  ASSERT_TRUE(empty.isSuccess());
  EXPECT_TRUE(std::get<TesmarBasicGaitAnalysisResult>(empty.value()).steps.empty());
}

TEST(GaitLoadingRateTest, UsesTheLocalMaximumBeforeThePeakOrFixedSharesOfTheRise) {
  std::vector<TesmarResultsForFrame> rising;
  // The force climbs 2 N a frame to 80 N at frame 40, then drops to 39 N and falls on. Without a
  // local maximum on the way up, the rate is taken between 3 and 12 percent of the way to the
  // peak, frames 1 and 5, which hold 2 and 10 N.
  for (int j = 0; j <= 60; ++j) rising.push_back(pressureFrame(j, j <= 40 ? 2.0 * j : 80.0 - j));
  // No local maximum before the peak at 40: positions floor(1.2) = 1 and ceil(4.8) = 5.
  EXPECT_DOUBLE_EQ(calculateTesmarStepLoadingRate({Chirality::right, rising}, 80, 2), (10.0 - 2.0) / (2 * 4));
  // A local maximum at 10: positions floor(2) = 2 and ceil(8) = 8.
  auto bump = rising;
  // Lowering frame 11 from 22 N to 5 N leaves frame 10, with 20 N, higher than both neighbours.
  // The rate is then taken between 20 and 80 percent of the way to that frame, so frames 2 and 8
  // with 4 and 16 N.
  bump[11] = pressureFrame(11, 5);
  EXPECT_DOUBLE_EQ(calculateTesmarStepLoadingRate({Chirality::right, bump}, 80, 2), (16.0 - 4.0) / (2 * 6));
  // A peak on the first frame gives 0.
  std::vector<TesmarResultsForFrame> falling{pressureFrame(0, 90), pressureFrame(1, 50), pressureFrame(2, 40)};
  // There is no rise before a peak at position 0, so there are no two frames to take a slope
  // between.
  EXPECT_EQ(calculateTesmarStepLoadingRate({Chirality::right, falling}, 90, 2), 0);
}

// After the first detection each step is searched again with a threshold that is a percentage of
// the highest force, here 400 N. Only a threshold above the lower one is applied.
TEST(GaitRedetectionTest, ARaisedThresholdCutsTheStepsOrLeavesThemWhenItIsNotAboveTheLowerOne) {
  // Two steps: 100 N with a 400 N core over frames 20-45, and a step that never falls below 200 N.
  auto forces = curve(300, {{10, 60}, {100, 160}}, 100);
  for (int i = 20; i <= 45; ++i) forces[static_cast<std::size_t>(i)] = 400;
  for (int i = 110; i <= 160; ++i) forces[static_cast<std::size_t>(i)] = 250;
  const PressureTrack track{pressureDevice("R1", "right", 10ms), forces};
  BasicGaitAnalysisSettings settings;
  settings.averageMaximumForcePercentage = 50;  // raised threshold 200 N
  const auto result = pressureResult({track}, 2000, settings);
  // At 200 N the first step shrinks to its core. The second rises to 250 N at frame 110 and is
  // still above the threshold on its last frame, so its run never closes within the step and the
  // step is dropped.
  ASSERT_EQ(result.steps[0].second.size(), 1u);
  const auto& step = result.steps[0].second[0];
  EXPECT_EQ(step.frames.front().frameNumber(), 20);
  EXPECT_EQ(step.frames.back().frameNumber(), 45);
  EXPECT_EQ(step.stanceTime, 250);
  // The first detection found the steps at 10-60 and 100-160, so the swing is (100 - 60) * 10 =
  // 400 ms. Measured from the shortened end at frame 45 it would be 550.
  EXPECT_EQ(step.swingTime, 400);  // kept from the first detection
  EXPECT_EQ(step.peakForce, 400);
  settings.averageMaximumForcePercentage = 0;
  EXPECT_EQ(pressureResult({track}, 2000, settings).steps[0].second.size(), 2u);
  settings.averageMaximumForcePercentage = 7;  // 28 N, not above 30 N
  EXPECT_EQ(pressureResult({track}, 2000, settings).steps[0].second.size(), 2u);
}

// --- Force input ----------------------------------------------------------------------------------

OmbrilexDeviceOfflineProperties forceDevice(Chirality side, std::chrono::microseconds period,
                                            D division = D::heelFront) {
  return OmbrilexDeviceOfflineProperties(side, OmbrilexSensorType::trevanis, division, period,
                                         OmbrilexImuOptions::none, std::nullopt, "Insole1");
}

OmbrilexFrame forceFrame(std::int64_t number, std::vector<double> forces) {
  OmbrilexFrame::Forces areas;
  // Areas are labelled by position whatever the division, so a two-value frame is heel and mid
  // even for a heel and front insole. It takes at most three forces, the length of this list.
  const A order[] = {A::heel, A::mid, A::front};
  for (std::size_t i = 0; i < forces.size(); ++i) areas.emplace_back(order[i], Force{forces[i]});
  return OmbrilexFrame(std::move(areas), None<>(), None<>(), number);
}

OmbrilexMeasurement forceChunk(std::vector<std::pair<OmbrilexDeviceOfflineProperties, std::vector<OmbrilexFrame>>> data) {
  // The closing 10 ms stays the same for every measurement, while the devices bring periods of
  // their own; the expected step times follow the device's period.
  return OmbrilexMeasurement({}, {}, {}, {}, None<>(), {}, std::move(data), 10ms);
}

// Two-area frames: `load` split 3:1 on the frames of each step, -1 (dropped) where asked.
std::vector<OmbrilexFrame> forceTrack(std::int64_t frames, std::vector<std::pair<std::int64_t, std::int64_t>> steps,
                                      std::vector<std::int64_t> dropped = {}) {
  // 400 N split 3:1 gives 300 N and 100 N on loaded frames. A dropped frame has -1 in both areas,
  // even inside a step.
  const auto forces = curve(frames, std::move(steps), 400);
  std::vector<OmbrilexFrame> track;
  for (std::int64_t i = 0; i < frames; ++i) {
    const double f = forces[static_cast<std::size_t>(i)];
    const bool drop = std::find(dropped.begin(), dropped.end(), i) != dropped.end();
    track.push_back(forceFrame(i, drop ? std::vector<double>{-1.0, -1.0} : std::vector<double>{f * 0.75, f * 0.25}));
  }
  return track;
}

std::vector<OmbrilexMeasurement> forceChunks(const std::vector<std::pair<OmbrilexDeviceOfflineProperties,
                                                                         std::vector<OmbrilexFrame>>>& tracks,
                                             std::size_t size) {
  std::vector<OmbrilexMeasurement> chunks;
  // The first track sets the length, so there must be at least one track, and the others need as
  // many frames as it has, or the iterator range below would start past their end.
  for (std::size_t start = 0; start < tracks.front().second.size(); start += size) {
    std::vector<std::pair<OmbrilexDeviceOfflineProperties, std::vector<OmbrilexFrame>>> data;
    for (const auto& [device, frames] : tracks) {
      const auto end = std::min(start + size, frames.size());
      data.emplace_back(device, std::vector<OmbrilexFrame>(frames.begin() + long(start), frames.begin() + long(end)));
    }
    chunks.push_back(forceChunk(std::move(data)));
  }
  return chunks;
}

OmbrilexBasicGaitAnalysisResult forceResult(
    const std::vector<std::pair<OmbrilexDeviceOfflineProperties, std::vector<OmbrilexFrame>>>& tracks,
    std::size_t chunk = 2000) {
  auto outcome = analyse(OmbrilexFrameStreamDataIn{chunksOf(forceChunks(tracks, chunk))});
  EXPECT_TRUE(outcome.isSuccess()) << outcome.toString();
  return std::get<OmbrilexBasicGaitAnalysisResult>(outcome.value());
}

// A dropped frame says nothing about load: inside a step it keeps the run going, and after an
// unloaded frame it does not open one. In sevens, frame 70 is the first of its chunk, so the state
// before it has to come from the chunk before.
TEST(GaitForceStepsTest, DroppedFramesContinueAStepButNeverStartOneWhateverTheChunks) {
  // Drops inside the first step (30, 31), right after a frame below the threshold (70), and at
  // the start of the second step's frames (100, a chunk border when cut in 7s... and in 1s).
  const std::vector<std::pair<OmbrilexDeviceOfflineProperties, std::vector<OmbrilexFrame>>> tracks = {
      {forceDevice(Chirality::left, 10ms), forceTrack(300, {{10, 50}, {101, 150}, {200, 240}}, {30, 31, 70, 100})}};
  const auto whole = forceResult(tracks);
  ASSERT_EQ(whole.steps[0].second.size(), 3u);
  const auto& first = whole.steps[0].second[0];
  EXPECT_EQ(first.frames.front().index, 10);
  EXPECT_EQ(first.frames.back().index, 50);
  EXPECT_EQ(first.stanceTime, 400);
  // The second step starts at frame 101, not at the dropped frame 100, so the swing is (101 - 50)
  // * 10 ms.
  EXPECT_EQ(first.swingTime, 510);
  // The strike index leaves the two dropped frames out.
  EXPECT_EQ(first.strikeIndices.size(), first.frames.size() - 2);
  // (300 * 0.21 + 100 * 0.71) / 400 = 0.335, given as a percentage of the foot's length.
  EXPECT_NEAR(first.strikeIndices.front(), 33.5, 1e-9);
  for (std::size_t chunk : {1u, 7u}) {
    const auto cut = forceResult(tracks, chunk);
    ASSERT_EQ(cut.steps[0].second.size(), 3u) << chunk;
    for (std::size_t s = 0; s < 3; ++s) {
      EXPECT_EQ(cut.steps[0].second[s].frames.front().index, whole.steps[0].second[s].frames.front().index) << chunk;
      EXPECT_EQ(cut.steps[0].second[s].frames.back().index, whole.steps[0].second[s].frames.back().index) << chunk;
    }
    EXPECT_EQ(cut.averageCadence, whole.averageCadence);
  }
  EXPECT_EQ(whole.imbalanceSide, Chirality::left);
  EXPECT_DOUBLE_EQ(whole.factorOfImbalance, 100);
}

TEST(GaitForceStepsTest, PeriodsBelowOneMillisecondAndOddRatesAreKeptInMicroseconds) {
  // 1.2 kHz: 833 µs a frame; 120 Hz: 8333 µs.
  const auto fast = forceResult({{forceDevice(Chirality::right, 833us), forceTrack(2000, {{100, 500}, {900, 1300}})}});
  EXPECT_EQ(fast.steps[0].second[0].stanceTime, 333);  // 400 × 0.833
  const auto slow = forceResult({{forceDevice(Chirality::right, 8333us), forceTrack(300, {{10, 70}, {100, 160}})}});
  // 60 periods are 499.98 ms, and the fraction is cut off, not rounded.
  EXPECT_EQ(slow.steps[0].second[0].stanceTime, 499);  // 60 × 8.333
  // The stride is the sum of the two cut values: 30 periods of swing are 249.99 ms, so 249, and
  // the total is 748. Cutting 90 periods once would give 749.
  EXPECT_EQ(slow.steps[0].second[0].strideTime, 499 + 249);
}

// A lone step has no successor, so the features that need one stay 0, while contact time, peak
// force and first contact are averaged as usual. The foot without steps keeps the default
// averages.
TEST(GaitForceStepsTest, OneStepAveragesLeaveOutCadenceSwingAndStride) {
  const auto result = forceResult({{forceDevice(Chirality::right, 10ms), forceTrack(100, {{10, 50}})},
                                   {forceDevice(Chirality::left, 10ms), forceTrack(100, {})}});
  const auto& right = result.rightAverages;
  EXPECT_EQ(right.cadence, 0);
  EXPECT_EQ(right.swingTime, 0);
  EXPECT_EQ(right.strideTime, 0);
  EXPECT_EQ(right.contactTime, 400);
  EXPECT_EQ(right.peakForce, 400);
  EXPECT_NEAR(right.firstContact, 33.5, 1e-9);
  EXPECT_EQ(result.leftAverages, AverageAndStandardDeviationForFeatures{});
  EXPECT_EQ(result.averageCadence, 0);
}

TEST(GaitStrikeIndexTest, AreaWeightsByDivisionAndNumberOfAreas) {
  struct Case {
    D division;
    std::vector<double> forces;
    std::optional<double> expected;  // none: an empty list
  };
  const std::vector<Case> cases = {
      {D::area1, {123}, 56},
      {D::heelFront, {300, 100}, 33.5},
      {D::frontHeel, {300, 100}, (300 * 0.71 + 100 * 0.21) / 4},
      {D::heelMidFront, {100, 100, 100}, (0.21 + 0.42 + 0.76) / 3 * 100},
      {D::heelMedialLateral, {100, 0, 100}, (0.21 + 0.71) / 2 * 100},
      {D::lateralMedialHeel, {0, 100, 100}, (0.71 + 0.21) / 2 * 100},
      {D::heelMedialLateral, {300, 100}, std::nullopt},
      {D::lateralMedialHeel, {300, 100}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto indices = calculateStrikeIndeces({{forceFrame(0, c.forces), 0}}, c.division);
    if (!c.expected) {
      EXPECT_TRUE(indices.empty()) << textOf(c.division);
      continue;
    }
    ASSERT_EQ(indices.size(), 1u) << textOf(c.division);
    EXPECT_NEAR(indices[0], *c.expected, 1e-9) << textOf(c.division);
  }
}

// --- Failures -------------------------------------------------------------------------------------

TEST(GaitAnalysisFailureTest, BadPeriodsUnreadableStreamsAndMissingStreams) {
  // The frames hold no step, so it is the period of 0 itself that is refused, before any time is
  // worked out from it. An unset readFailure tells this apart from a stream that broke.
  const auto zero = analyse(OmbrilexFrameStreamDataIn{chunksOf(forceChunks(
      {{forceDevice(Chirality::right, 0us), forceTrack(10, {})}}, 2000))});
  ASSERT_TRUE(zero.isFailure());
  EXPECT_EQ(zero.failure()->type, AnalysisFailureType::unknownError);
  EXPECT_FALSE(zero.failure()->readFailure);

  const auto pressureZero = analyse(TesmarResultsForFrameStreamDataIn{
      chunksOf(pressureChunks({{pressureDevice("R1", "right", 0us), curve(10, {})}}, 2000))});
  EXPECT_EQ(pressureZero.failure()->type, AnalysisFailureType::unknownError);

  // The first read delivers an empty chunk and the second fails, which puts the error in the
  // middle of the stream. The counter is captured by reference and has to outlive the analysis.
  int reads = 0;
  ChunkStream<TesmarResultsChunk> failing = [&reads]() -> QCoro::Task<std::optional<Result<std::string, TesmarResultsChunk>>> {
    if (reads++ == 0) co_return std::optional<Result<std::string, TesmarResultsChunk>>(Success(TesmarResultsChunk{}));
    co_return std::optional<Result<std::string, TesmarResultsChunk>>(
        Failure(std::string("MeasurementIoMagicianFailure.headerIsBroken")));
  };
  const auto unreadable = analyse(TesmarResultsForFrameStreamDataIn{failing});
  ASSERT_TRUE(unreadable.isFailure());
  EXPECT_EQ(unreadable.failure()->type, AnalysisFailureType::unknownError);
  // The reader's own error text has to come through unchanged, next to the general failure type.
  EXPECT_EQ(unreadable.failure()->readFailure, "MeasurementIoMagicianFailure.headerIsBroken");

  const auto missing = analyse(TesmarResultsForFrameStreamDataIn{});
  EXPECT_EQ(missing.failure()->type, AnalysisFailureType::invalidInput);
}

// Frames with the given numbers and forces, one device.
std::vector<TesmarResultsChunk> numberedFrames(const TesmarMeasurementSensorHeader& device,
                                               const std::vector<std::pair<std::int64_t, double>>& frames) {
  // Frame numbers are taken from the pairs and not from the position in the list, so a recording
  // can jump or repeat numbers. Everything goes into one chunk.
  std::vector<TesmarResultsForFrame> list;
  for (const auto& [number, force] : frames) list.push_back(pressureFrame(number, force));
  TesmarResultsChunk chunk;
  chunk.emplace_back(device, std::move(list));
  return {chunk};
}

// Each case goes beyond what the result can hold, and the failure must name the device, the
// quantity, the value and its unit instead of passing on an overflowed number.
TEST(GaitAnalysisFailureTest, TimesAndForcesTheResultsCannotHoldRefuseTheAnalysisNamingThem) {
  struct Case {
    const char* name;
    BasicGaitAnalysisMeasurementStream stream;
    BasicGaitAnalysisSettings settings;
    GaitValueOutOfRange expected;
  };
  // A damaged recording: the frame numbers jump by 300 million frames (35 days at 10 ms) between
  // two steps.
  std::vector<std::pair<std::int64_t, double>> jump;
  // The swing from frame 50 to frame 300,000,010 is 2,999,999,600 ms, above the 2,147,483,647 a
  // 32-bit int holds.
  for (std::int64_t n = 0; n < 100; ++n) jump.emplace_back(n, n >= 10 && n <= 50 ? 100 : 0);
  for (std::int64_t n = 0; n < 100; ++n) jump.emplace_back(300'000'000 + n, n >= 10 && n <= 50 ? 100 : 0);
  // A calibration that gives 1e30 N: half its peak is no threshold.
  BasicGaitAnalysisSettings raised;
  raised.averageMaximumForcePercentage = 50;
  // Frame numbers that come back to the same two values: 20 one-frame steps 1 µs apart.
  std::vector<std::pair<std::int64_t, double>> repeated;
  // The steps alternate between frame numbers 1 and 2. With 20 of them the first is at 1 and the
  // last at 2, so 19 strides fall into 1 µs, which gives 2.28e9 steps a minute. An odd count would
  // end at 1 again, with no time passed.
  for (int i = 0; i < 20; ++i) {
    repeated.emplace_back(0, 0);
    repeated.emplace_back(1 + i % 2, 100);
  }
  repeated.emplace_back(0, 0);
  BasicGaitAnalysisSettings anyRun;
  // One-frame steps last 0 ms and pass only a negative minimum.
  anyRun.minimumCycleDuration = -1;
  // A force insole whose time per frame is 1e12 µs: steps of two frames fit an int, the swing does not.
  const auto slowForce = forceChunks({{forceDevice(Chirality::right, std::chrono::microseconds(1'000'000'000'000)),
                                       forceTrack(100, {{10, 12}, {50, 52}})}},
                                     2000);
  BasicGaitAnalysisSettings longCycles;
  // A step of two periods lasts 2e9 ms, so only a maximum above that lets it through to the swing
  // of 38 periods, 38e9 ms, which is the value to be refused.
  longCycles.maximumCycleDuration = std::numeric_limits<int>::max();
  longCycles.minimumCycleDuration = -1;
  // The threshold is reported for "all devices" and the average cadence for "both feet", even
  // though each of these recordings has one device; the two swing times name the device itself.
  const std::vector<Case> cases = {
      {"a jump between steps", TesmarResultsForFrameStreamDataIn{chunksOf(numberedFrames(pressureDevice("R1", "right", 10ms), jump))},
       {}, {"R1", "swing time", (300'000'010.0 - 50.0) * 10, "ms"}},
      {"a peak of 1e30 N", TesmarResultsForFrameStreamDataIn{chunksOf(pressureChunks(
                               {{pressureDevice("R1", "right", 10ms), curve(300, {{10, 60}, {100, 160}}, 1e30)}}, 2000))},
       raised, {"all devices", "raised force threshold", 0.5e30, "N"}},
      {"frame numbers that repeat", TesmarResultsForFrameStreamDataIn{chunksOf(numberedFrames(pressureDevice("L1", "left", 1us), repeated))},
       anyRun, {"both feet", "average cadence", 2.0 * 19 * 60000 / 0.001, "steps/min"}},
      {"a force period of 11 days", OmbrilexFrameStreamDataIn{chunksOf(slowForce)}, longCycles,
       {"Insole1", "swing time", 38e9, "ms"}},
  };
  for (const auto& c : cases) {
    const auto outcome = analyse(c.stream, c.settings);
    ASSERT_TRUE(outcome.isFailure()) << c.name;
    EXPECT_EQ(outcome.failure()->type, AnalysisFailureType::invalidInput) << c.name;
    const auto failure = *outcome.failure();
    ASSERT_TRUE(failure.outOfRange) << c.name;
    const auto& range = *failure.outOfRange;
    EXPECT_EQ(range.device, c.expected.device) << c.name;
    EXPECT_EQ(range.quantity, c.expected.quantity) << c.name;
    // The tolerance is relative because the expected values run from about 2e9 to 5e29, where a
    // fixed one would be either too strict or meaningless.
    EXPECT_NEAR(range.value, c.expected.value, std::abs(c.expected.value) * 1e-9) << c.name;
    EXPECT_EQ(range.unit, c.expected.unit) << c.name;
  }
}

}  // namespace
}  // namespace quantorium
