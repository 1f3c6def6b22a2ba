#include "domain/results_frame.h"

#include <gtest/gtest.h>

#include <limits>

#include "not_a_number.h"

namespace quantorium {
namespace {

using testing::kNaN;

// A 10 x 10 mm square cell at column `column` of one row.
TesmarSensorCell squareCell(int scanningOrderNumber, int column,
                            TesmarSensorCellStatus status = TesmarSensorCellStatus::ok) {
  const double x = column * 10.0;
  return TesmarSensorCell("0", scanningOrderNumber,
                          {{x, 0, 0}, {x + 10, 0, 0}, {x + 10, 10, 0}, {x, 10, 0}}, scanningOrderNumber, status);
}

TesmarSensorGeometry rowGeometry(std::vector<TesmarSensorCell> cells) {
  return TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(), "none", ElectricalInformation(), std::move(cells));
}

AdjustedTesmarFrame frameOf(std::vector<double> pressures, std::int64_t number = 1) {
  return AdjustedTesmarFrame(TesmarFrame(DateTime::local(0), TesmarFrame::RawValues(pressures.size(), 1), number),
                             std::move(pressures));
}

// Results with only the fields the accumulation reads.
TesmarResultsForFrame results(double forceN, double pressurekPa, double areaSqMm, std::int64_t frameNumber,
                              std::vector<double> pressures) {
  return TesmarResultsForFrame(forceN, areaSqMm, Point3::origin(), pressurekPa, 0, 0, 0, frameNumber,
                               frameOf(std::move(pressures), frameNumber));
}

TEST(TesmarResultsFrameTest, ComputesTotalsOverAllCellsInactiveOnesIncluded) {
  const auto geometry = rowGeometry({squareCell(0, 0), squareCell(1, 1), squareCell(2, 2),
                                     squareCell(3, 3, TesmarSensorCellStatus::inactive)});
  // 100 kPa on 100 mm² is 10 N; 300 kPa is 30 N.
  const auto r = tesmarResultsFrame(frameOf({100, 0, 300, 0}, 7), geometry);
  EXPECT_DOUBLE_EQ(r.forceN(), 40);
  EXPECT_DOUBLE_EQ(r.areaSqMm(), 200);
  EXPECT_DOUBLE_EQ(r.pressurekPa(), 300);
  EXPECT_DOUBLE_EQ(r.meanPressureLoadedCellskPa(), 200);  // 40 N over 200 mm²
  EXPECT_DOUBLE_EQ(r.meanPressureAllCellskPa(), 100);     // 40 N over 400 mm², the inactive cell too
  EXPECT_EQ(r.countLoadedCells(), 2);
  EXPECT_EQ(r.frameNumber(), 7);
  EXPECT_DOUBLE_EQ(r.copMm().x, (5 * 10 + 25 * 30) / 40.0);
  EXPECT_DOUBLE_EQ(r.copMm().y, 5);
  EXPECT_TRUE(r.adjustedData().equals(frameOf({100, 0, 300, 0}, 7)));
}

TEST(TesmarResultsFrameTest, UnloadedFrameAndCellsBeyondTheFrame) {
  const auto geometry = rowGeometry({squareCell(0, 0), squareCell(1, 1), squareCell(5, 2)});
  const auto none = tesmarResultsFrame(frameOf({0, 0}), geometry);
  EXPECT_EQ(none.forceN(), 0);
  EXPECT_EQ(none.areaSqMm(), 0);
  EXPECT_EQ(none.pressurekPa(), 0);
  EXPECT_EQ(none.meanPressureLoadedCellskPa(), 0);
  EXPECT_EQ(none.meanPressureAllCellskPa(), 0);
  EXPECT_EQ(none.countLoadedCells(), 0);
  EXPECT_EQ(none.copMm(), Point3::origin());

  // The cell at 5 lies outside the two values and is skipped.
  const auto some = tesmarResultsFrame(frameOf({50, 0}), geometry);
  EXPECT_DOUBLE_EQ(some.forceN(), 5);
  EXPECT_DOUBLE_EQ(some.meanPressureAllCellskPa(), 25);
}

TEST(TesmarResultsFrameTest, EqualityHashAndText) {
  const auto frame = frameOf({1.5}, 3);
  const TesmarResultsForFrame a(12.34567, 200, {1, 2.5, 0}, 300.123456, 150.5, 75.25, 2, 3, frame);
  EXPECT_EQ(a, TesmarResultsForFrame(12.34567, 200, {1, 2.5, 0}, 300.123456, 150.5, 75.25, 2, 3, frame));
  EXPECT_EQ(a.hash(), TesmarResultsForFrame(12.34567, 200, {1, 2.5, 0}, 300.123456, 150.5, 75.25, 2, 3, frame).hash());
  EXPECT_NE(a, TesmarResultsForFrame(12.34567, 200, {1, 2.5, 0}, 300.123456, 150.5, 75.25, 2, 4, frame));
  EXPECT_NE(a, TesmarResultsForFrame(12.34567, 200, {1, 2.5, 0}, 300.123456, 150.5, 75.25, 2, 3, frameOf({1.5}, 4)));
  EXPECT_EQ(a.toString(),
            "TesmarResultsForFrame(forceN: 12.3457, areaSqMm: 200.0000, pressurekPa: 300.1235, "
            "meanPressureLoadedCellskPa: 150.5, meanPressureAllCellskPa: 75.25, copMm.x: 1.0000, copMm.y: 2.5000, "
            "copMm.z: 0.0000, frameNumber: 3, countLoadedCells: 2, adjustedData: " +
                frame.toString() + ", )");
}

TEST(CumulativeResultTest, InitIsZeroedWithoutMaximumFrames) {
  const auto r = CumulativeResult::init(3);
  EXPECT_EQ(r.maximumPressureInCellskPa(), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(r.sumOfPressuresInCellskPa(), (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(r.counterCellLoadings(), (std::vector<std::int64_t>{0, 0, 0}));
  EXPECT_EQ(r.countLoadedFrames(), 0);
  EXPECT_EQ(r.frameOfMaxForce(), -1);
  EXPECT_EQ(r.frameOfMaxPressure(), -1);
  EXPECT_EQ(r.frameOfMaxArea(), -1);
  EXPECT_EQ(CumulativeResult::init(-4), CumulativeResult::init(0));
}

TEST(CumulativeResultTest, AddsLoadedFramesAndTheirCells) {
  auto r = CumulativeResult::init(3);
  r.addFrameResult(results(10, 100, 200, 1, {100, 0, 50}));
  r.addFrameResult(results(30, 80, 300, 2, {20, 80, -5}));
  r.addFrameResult(results(1, 1, 1, 3, {kNaN, 0, -kNaN}));  // undefined cell pressures are not loads
  EXPECT_EQ(r.countLoadedFrames(), 3);
  EXPECT_DOUBLE_EQ(r.sumOfForcesN(), 41);
  EXPECT_DOUBLE_EQ(r.sumOfPeakPressureskPa(), 181);
  EXPECT_EQ(r.maximumForceN(), 30);
  EXPECT_EQ(r.frameOfMaxForce(), 2);
  EXPECT_EQ(r.maximumPressurekPa(), 100);
  EXPECT_EQ(r.frameOfMaxPressure(), 1);
  EXPECT_EQ(r.maximumAreaSqMm(), 300);
  EXPECT_EQ(r.frameOfMaxArea(), 2);
  EXPECT_EQ(r.sumOfPressuresInCellskPa(), (std::vector<double>{120, 80, 50}));
  EXPECT_EQ(r.counterCellLoadings(), (std::vector<std::int64_t>{2, 1, 1}));
  EXPECT_EQ(r.maximumPressureInCellskPa(), (std::vector<double>{100, 80, 50}));
}

TEST(CumulativeResultTest, FramesWithoutForceChangeNothing) {
  for (double force : {0.0, -1.0, kNaN}) {
    auto r = CumulativeResult::init(2);
    r.addFrameResult(results(force, 100, 100, 1, {100, 100}));
    EXPECT_EQ(r, CumulativeResult::init(2)) << force;
  }
}

TEST(CumulativeResultTest, TiesKeepTheEarlierFrame) {
  auto r = CumulativeResult::init(1);
  r.addFrameResult(results(10, 50, 100, 4, {50}));
  r.addFrameResult(results(10, 50, 100, 9, {50}));
  r.addFrameResult(results(5, kNaN, kNaN, 11, {}));
  EXPECT_EQ(r.frameOfMaxForce(), 4);
  EXPECT_EQ(r.frameOfMaxPressure(), 4);
  EXPECT_EQ(r.frameOfMaxArea(), 4);
  EXPECT_EQ(r.countLoadedFrames(), 3);
}

TEST(CumulativeResultTest, CellSlotsAndFrameValuesOfDifferentLengths) {
  auto none = CumulativeResult::init(0);
  none.addFrameResult(results(10, 50, 100, 1, {50, 50}));
  EXPECT_EQ(none.countLoadedFrames(), 1);
  EXPECT_TRUE(none.sumOfPressuresInCellskPa().empty());

  auto wide = CumulativeResult::init(4);
  wide.addFrameResult(results(10, 50, 100, 1, {50, 25}));
  EXPECT_EQ(wide.sumOfPressuresInCellskPa(), (std::vector<double>{50, 25, 0, 0}));

  // A stored result whose lists disagree in length is filled up to the shortest.
  CumulativeResult uneven({0, 0, 0}, {0, 0}, {0, 0, 0}, 0, 0, 0, 0, 0, 0, -1, -1, -1);
  uneven.addFrameResult(results(10, 50, 100, 1, {5, 6, 7}));
  EXPECT_EQ(uneven.maximumPressureInCellskPa(), (std::vector<double>{5, 6, 0}));
}

TEST(CumulativeResultTest, JoiningAFreshResultGivesTheOtherInEitherOrder) {
  auto r = CumulativeResult::init(3);
  r.addFrameResult(results(10, 100, 200, 1, {100, 0, 50}));
  r.addFrameResult(results(30, 80, 300, 2, {20, 80, 0}));
  EXPECT_EQ(CumulativeResult::init(3).joinResults(r), r);
  EXPECT_EQ(r.joinResults(CumulativeResult::init(3)), r);
}

TEST(CumulativeResultTest, JoinCombinesTwoChunksLikeOneRun) {
  const std::vector<TesmarResultsForFrame> frames{results(10, 100, 200, 1, {100, 0}), results(30, 80, 300, 2, {20, 80}),
                                                  results(30, 120, 300, 3, {120, 10}),
                                                  results(5, 10, 50, 4, {10, 0})};
  auto whole = CumulativeResult::init(2);
  auto first = CumulativeResult::init(2);
  auto second = CumulativeResult::init(2);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    whole.addFrameResult(frames[i]);
    (i < 2 ? first : second).addFrameResult(frames[i]);
  }
  const auto before = second;
  EXPECT_EQ(first.joinResults(second), whole);
  EXPECT_EQ(second, before);  // inputs stay as they were

  // Tied maxima: this side's frame wins.
  const auto reversed = second.joinResults(first);
  EXPECT_EQ(reversed.frameOfMaxForce(), 3);
  EXPECT_EQ(reversed.frameOfMaxArea(), 3);
  EXPECT_EQ(first.joinResults(second).frameOfMaxForce(), 2);
}

TEST(CumulativeResultTest, JoinKeepsTheLongerSidesCellsBeyondTheShorterLength) {
  auto shortResult = CumulativeResult::init(2);
  shortResult.addFrameResult(results(10, 100, 100, 1, {100, 10}));
  auto longResult = CumulativeResult::init(4);
  longResult.addFrameResult(results(20, 200, 200, 2, {50, 20, 30, 40}));

  for (const auto& joined : {shortResult.joinResults(longResult), longResult.joinResults(shortResult)}) {
    EXPECT_EQ(joined.sumOfPressuresInCellskPa(), (std::vector<double>{150, 30, 30, 40}));
    EXPECT_EQ(joined.counterCellLoadings(), (std::vector<std::int64_t>{2, 2, 1, 1}));
    EXPECT_EQ(joined.maximumPressureInCellskPa(), (std::vector<double>{100, 20, 30, 40}));
    EXPECT_EQ(joined.countLoadedFrames(), 2);
    EXPECT_EQ(joined.frameOfMaxForce(), 2);
  }
}

TEST(CumulativeResultTest, TextForm) {
  auto r = CumulativeResult::init(2);
  r.addFrameResult(results(10.5, 100.25, 200, 3, {1.5, 0}));
  EXPECT_EQ(r.toString(),
            "CumulativeResult(maximumPressureInCellskPa [1.5, 0.0], sumOfPressuresInCellskPa [1.5, 0.0], "
            "counterCellLoadings [1, 0], countLoadedFrames 1, sumOfForcesN 10.5000, sumOfPeakPressureskPa 100.2500, "
            "maximumForceN 10.5000, maximumPressurekPa 100.2500, maximumAreaSqMm 200.0000, frameOfMaxForce 3, "
            "frameOfMaxPressure 3, frameOfMaxArea 3, )");
}

}  // namespace
}  // namespace quantorium
