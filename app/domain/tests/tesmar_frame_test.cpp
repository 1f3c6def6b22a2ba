/*
 * Checks frames of raw cell values and the numbers computed from them. A TesmarFrame holds time,
 * raw values and number; an AdjustedTesmarFrame adds pressures, given directly or converted on
 * first use. TesmarFrameValuesAccumulator folds pressures, cell areas and centres into force,
 * peak, means, spreads and centre of pressure, cell by cell or from the packed weights of a
 * geometry. The last two tests hold the packed and the batched paths to the same bits as the
 * simple ones.
 */
#include "domain/tesmar_frame.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <ranges>
#include <thread>
#include <vector>

#include "domain/results_frame.h"
#include "not_a_number.h"

namespace quantorium {
namespace {

using testing::kNaN;
constexpr double kInf = std::numeric_limits<double>::infinity();

TEST(TesmarFrameTest, EqualityOverTimeValuesAndNumber) {
  const TesmarFrame frame(DateTime::local(1000), {1, 2, 3}, 7);
  EXPECT_EQ(frame, TesmarFrame(DateTime::local(1000), {1, 2, 3}, 7));
  EXPECT_EQ(frame.hash(), TesmarFrame(DateTime::local(1000), {1, 2, 3}, 7).hash());
  EXPECT_NE(frame, TesmarFrame(DateTime::local(1001), {1, 2, 3}, 7));
  EXPECT_NE(frame, TesmarFrame(DateTime::utc(1000), {1, 2, 3}, 7));  // same instant, other kind
  EXPECT_NE(frame, TesmarFrame(DateTime::local(1000), {1, 2, 4}, 7));
  EXPECT_NE(frame, TesmarFrame(DateTime::local(1000), {1, 2, 3}, 8));
  // The empty frame sits at time 0 in local time, so the UTC frame at 0 differs from it.
  EXPECT_EQ(TesmarFrame::empty(), TesmarFrame(DateTime::local(0), TesmarFrame::RawValues{}, 0));
  EXPECT_NE(TesmarFrame::empty(), TesmarFrame(DateTime::utc(0), TesmarFrame::RawValues{}, 0));
}

TEST(TesmarFrameTest, DeferredPressuresAreConvertedOnceForEveryCopyAndThread) {
  // Atomic because the conversion runs in whichever reader thread gets there first.
  std::atomic<int> calls = 0;
  auto conversion = std::make_shared<const TesmarPressureConversion>(
      [&calls](std::span<const std::int16_t> raw, std::span<double> out) {
        ++calls;
        for (std::size_t i = 0; i < raw.size(); ++i) out[i] = raw[i] * 0.5;
      });
  const AdjustedTesmarFrame frame(TesmarFrame(DateTime::local(5), {4, -2, 7}, 3), conversion);
  // Copied before any conversion has run; the copy still sees the result later, so both share one
  // place for it.
  const AdjustedTesmarFrame copy = frame;
  EXPECT_FALSE(frame.holdsPressures());
  EXPECT_EQ(calls, 0);
  // Equality leaves pressures out: the zeros given here differ from the 2.0, -1.0 and 3.5 the
  // conversion yields.
  EXPECT_TRUE(copy.equals(AdjustedTesmarFrame(TesmarFrame(DateTime::local(5), {4, -2, 7}, 3), {0.0, 0.0, 0.0})));

  std::vector<std::thread> readers;
  std::vector<const AdjustedTesmarFrame::Pressures*> seen(4);
  for (std::size_t t = 0; t < seen.size(); ++t) {
    // t is captured by value, since the loop changes it while the thread runs. Each thread writes
    // its own element of seen, which needs no lock; odd threads read through the copy.
    readers.emplace_back([&, t] { seen[t] = (t % 2 ? copy : frame).sharedPressures().get(); });
  }
  // Joining first makes the threads' writes to seen visible and ends their conversions before they
  // are counted.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(calls, 1);
  for (const auto* pressures : seen) EXPECT_EQ(pressures, frame.sharedPressures().get());
  EXPECT_TRUE(copy.holdsPressures());
  EXPECT_EQ(std::vector<double>(frame.pressures().begin(), frame.pressures().end()), (std::vector<double>{2.0, -1.0, 3.5}));

  // A frame made without a conversion has no pressures, as one made with none.
  const AdjustedTesmarFrame none(TesmarFrame(DateTime::local(5), {4}, 3), std::shared_ptr<const TesmarPressureConversion>());
  EXPECT_TRUE(none.pressures().empty());
}

TEST(TesmarFrameTest, AdjustedFramesCompareAsFramesButNeverEqualAPlainFrame) {
  const TesmarFrame frame(DateTime::local(5), {1, 2}, 3);
  const AdjustedTesmarFrame a(frame, {10.0, 20.0});
  const AdjustedTesmarFrame b(frame, {99.0, 0.0});
  EXPECT_TRUE(a.equals(b));  // pressures are not compared
  EXPECT_FALSE(a.equals(frame));
  // Checked from both sides, because a type test in just one of the two classes would make
  // equality depend on the order.
  EXPECT_FALSE(frame.equals(a));
  EXPECT_EQ(a.rawData().size(), 2u);
  EXPECT_EQ(a.pressures()[1], 20.0);
}

TEST(TesmarFrameTest, CopyWithCopiesValuesKeepingTheirLow16Bits) {
  const TesmarFrame frame(DateTime::local(5), {1, 2}, 3);
  // Low 16 bits read as signed: 65535 becomes -1, 32768 becomes -32768, and 70000 - 65536 = 4464.
  const int wide[] = {65535, 32768, 70000, -1};
  const auto copy = frame.copyWith(9, std::span<const int>(wide));
  EXPECT_EQ(std::vector<std::int16_t>(copy.rawData().begin(), copy.rawData().end()),
            (std::vector<std::int16_t>{-1, -32768, 4464, -1}));
  EXPECT_EQ(copy.frameNumber(), 9);
  EXPECT_EQ(copy.dateTime(), frame.dateTime());

  // Without values the old ones are kept, but in a list of their own; copyWithRaw below shares the
  // list instead.
  const auto same = frame.copyWith(4, std::nullopt, DateTime::utc(8));
  EXPECT_NE(same.sharedRawData(), frame.sharedRawData());  // a new list, never shared
  EXPECT_EQ(same, TesmarFrame(DateTime::utc(8), {1, 2}, 4));

  const auto retimed = frame.copyWithRaw(DateTime::local(77));
  EXPECT_EQ(retimed.sharedRawData(), frame.sharedRawData());  // shared
  EXPECT_EQ(retimed.frameNumber(), 3);
  EXPECT_EQ(retimed.dateTime(), DateTime::local(77));
}

TEST(TesmarFrameTest, TextForm) {
  const TesmarFrame frame(DateTime::utc(1'000'000'000'000'000), {-1000, 1000}, 65543);
  EXPECT_EQ(frame.toString(),
            "TesmarFrame(dateTime: 2001-09-09T01:46:40.000Z, rawData: [-1000, 1000], frameNumber: 65543)");
}

TEST(DataPacketTest, EqualityOverHeaderAndCellFrames) {
  const PacketHeader header{0xFFFA, 40, 65543, DateTime::local(1), 0, 0, 0};
  auto other = header;
  other.auxWord3 = 1;
  EXPECT_EQ(DataPacket(header, {{{1, 2}}}), DataPacket(header, {{{1, 2}}}));
  EXPECT_NE(DataPacket(header, {{{1, 2}}}), DataPacket(other, {{{1, 2}}}));
  EXPECT_NE(DataPacket(header, {{{1, 2}}}), DataPacket(header, {{{1, 3}}}));
  EXPECT_TRUE(TesmarActiveCellFrame::empty().values.empty());
}

TEST(MeanPressureFromForceTest, GuardsAreaAndForce) {
  // 5 N on 50 mm^2 is 0.1 N/mm^2, which is 100 kPa.
  EXPECT_DOUBLE_EQ(meanPressureFromForce(50, 5), 100);
  // Unusable input gives 0 rather than NaN or infinity, so it cannot spread into later sums.
  for (auto [area, force] : {std::pair{0.0, 5.0}, {-1.0, 5.0}, {kNaN, 5.0}, {kInf, 5.0}, {50.0, kNaN}, {50.0, kInf}}) {
    EXPECT_EQ(meanPressureFromForce(area, force), 0) << area << " " << force;
  }
  EXPECT_EQ(toString(MeanPressureMode::loadedCells), "MeanPressureMode.loadedCells");
}

TEST(TesmarFrameValuesAccumulatorTest, OneLoadedCell) {
  TesmarFrameValuesAccumulator acc;
  // 100 kPa on 50 mm^2: the scaled force is 100 * 50 / 100 = 50, and a tenth of that is 5 N, which
  // forceN() works out when asked.
  acc.add(100, 50, {3, 4, 0});
  EXPECT_DOUBLE_EQ(acc.scaledForce, 50);
  EXPECT_DOUBLE_EQ(acc.forceN(), 5);
  EXPECT_DOUBLE_EQ(acc.peakPressurekPa, 100);
  EXPECT_DOUBLE_EQ(acc.meanPressurekPa(MeanPressureMode::allCells), 100);
  EXPECT_DOUBLE_EQ(acc.meanPressurekPa(MeanPressureMode::loadedCells), 100);
  EXPECT_EQ(acc.loadedPressureSpreadkPa(), 0);
  EXPECT_EQ(acc.allPressureSpreadkPa(), 0);
  EXPECT_EQ(acc.copMm(), (Point3{3, 4, 0}));
  EXPECT_EQ(acc.loadedCellCount, 1);
}

TEST(TesmarFrameValuesAccumulatorTest, CellsWithoutUsableAreaCountForNothing) {
  // Such a cell is dropped whole, although its pressure of 100 is usable; an infinite or NaN area
  // would otherwise spoil the sums for good.
  for (double area : {0.0, -5.0, kInf, -kInf, kNaN}) {
    TesmarFrameValuesAccumulator acc;
    acc.add(100, area, {1, 1, 0});
    EXPECT_EQ(acc.totalAreaSqMm, 0) << area;
    EXPECT_EQ(acc.scaledForce, 0) << area;
    EXPECT_EQ(acc.allMeanPressurekPa, 0) << area;
    EXPECT_EQ(acc.meanPressurekPa(MeanPressureMode::allCells), 0);
    EXPECT_EQ(acc.meanPressurekPa(MeanPressureMode::loadedCells), 0);
  }
}

TEST(TesmarFrameValuesAccumulatorTest, UnloadedCellsAddAreaOnlyAndPullTheAllCellsMeanDown) {
  // None of these counts as load, not even infinity, which therefore does not become the peak. The
  // cell's area still enters the mean over all cells: (100 * 50 + 0 * 50) / 100 = 50, against 100
  // for loaded cells alone.
  for (double pressure : {0.0, -20.0, kNaN, kInf}) {
    TesmarFrameValuesAccumulator acc;
    acc.add(100, 50, {2, 2, 0});
    acc.add(pressure, 50, {100, 100, 0});
    EXPECT_DOUBLE_EQ(acc.totalAreaSqMm, 100) << pressure;
    EXPECT_DOUBLE_EQ(acc.loadedAreaSqMm, 50);
    EXPECT_DOUBLE_EQ(acc.scaledForce, 50);
    EXPECT_DOUBLE_EQ(acc.peakPressurekPa, 100);
    EXPECT_EQ(acc.loadedCellCount, 1);
    // The unloaded cell at (100, 100) has no weight, so the centre stays at (2, 2).
    EXPECT_EQ(acc.copMm(), (Point3{2, 2, 0}));
    EXPECT_DOUBLE_EQ(acc.meanPressurekPa(MeanPressureMode::allCells), 50);
    EXPECT_DOUBLE_EQ(acc.allMeanPressurekPa, 50);
    EXPECT_DOUBLE_EQ(acc.meanPressurekPa(MeanPressureMode::loadedCells), 100);
    EXPECT_DOUBLE_EQ(acc.allPressureSpreadkPa(), 50);
  }

  TesmarFrameValuesAccumulator none;
  none.add(0, 10);
  none.add(-3, 10);
  EXPECT_EQ(none.forceN(), 0);
  EXPECT_EQ(none.peakPressurekPa, 0);
  EXPECT_EQ(none.meanPressurekPa(MeanPressureMode::loadedCells), 0);
  EXPECT_EQ(none.meanPressurekPa(MeanPressureMode::allCells), 0);
  // With no force there is nothing to divide by, and the centre falls back to the origin.
  EXPECT_EQ(none.copMm(), Point3::origin());
}

TEST(TesmarFrameValuesAccumulatorTest, WeightedMeansSpreadsAndCentreOfPressure) {
  // 100 kPa on 10 mm^2 at (0, 0) and 200 kPa on 30 mm^2 at (10, 20).
  TesmarFrameValuesAccumulator acc;
  acc.add(100, 10, {0, 0, 0});
  acc.add(200, 30, {10, 20, 0});
  EXPECT_DOUBLE_EQ(acc.scaledForce, 10 + 60);
  EXPECT_DOUBLE_EQ(acc.forceN(), 7);
  // (100 * 10 + 200 * 30) / 40 = 175: the mean is weighted by area, where a plain mean would give
  // 150.
  EXPECT_DOUBLE_EQ(acc.meanPressurekPa(MeanPressureMode::loadedCells), 175);
  EXPECT_DOUBLE_EQ(acc.loadedMeanPressurekPa, 175);
  // Weighted variance: (10 * 75^2 + 30 * 25^2) / 40 = 1875.
  EXPECT_NEAR(acc.loadedPressureSpreadkPa(), std::sqrt(1875.0), 1e-9);
  const Point3 cop = acc.copMm();
  // The centre is weighted by force: 10 of the 70 lie at the origin and 60 at (10, 20).
  EXPECT_DOUBLE_EQ(cop.x, 60.0 / 70 * 10);
  EXPECT_DOUBLE_EQ(cop.y, 60.0 / 70 * 20);
  EXPECT_DOUBLE_EQ(acc.peakPressurekPa, 200);
}

TEST(TesmarFrameValuesAccumulatorTest, AddFrameReadsEachCellAtItsScanningOrderNumber) {
  // A 10 x 10 mm square, so 100 mm^2, with its left edge at x and its centre at x + 5.
  auto square = [](int sno, double x) {
    return TesmarSensorCell("0", sno, {{x, 0, 0}, {x + 10, 0, 0}, {x + 10, 10, 0}, {x, 10, 0}}, sno,
                            TesmarSensorCellStatus::ok);
  };
  // Cells 5 and -1 lie outside a frame of three values and are skipped.
  const std::vector<TesmarSensorCell> cells = {square(2, 0), square(0, 10), square(5, 20), square(-1, 30)};
  // The middle value, 999, belongs to no cell in the list and must stay out of force and mean.
  const AdjustedTesmarFrame frame(TesmarFrame(DateTime::local(0), {1, 2, 3}, 1), {100.0, 999.0, 50.0});

  TesmarFrameValuesAccumulator acc;
  acc.addFrame(frame, cells);
  EXPECT_EQ(acc.loadedCellCount, 2);
  EXPECT_DOUBLE_EQ(acc.totalAreaSqMm, 200);
  // The first cell takes 50 kPa and the second 100 kPa, so values go by scanning order number and
  // not by position in the list. The force is (5000 + 10000) / 100 / 10 = 15 N.
  EXPECT_DOUBLE_EQ(acc.forceN(), (50 * 100 + 100 * 100) / 100.0 / 10);
  EXPECT_DOUBLE_EQ(acc.meanPressurekPa(MeanPressureMode::allCells), 75);
  EXPECT_DOUBLE_EQ(acc.copMm().x, (5 * 50 + 15 * 100) / 150.0);

  // Any range of cells, such as a lazy filter, works.
  TesmarFrameValuesAccumulator filtered;
  filtered.addFrame(frame, cells | std::views::filter([](const TesmarSensorCell& c) { return c.scanningOrderNumber() == 0; }));
  EXPECT_DOUBLE_EQ(filtered.peakPressurekPa, 100);
  EXPECT_EQ(filtered.loadedCellCount, 1);

  auto withInactive = cells;
  // The inactive cell is the one carrying 50 kPa; activeCells() leaves it out, so one loaded cell
  // of 100 mm^2 remains.
  withInactive[0] = withInactive[0].withStatus(TesmarSensorCellStatus::inactive);
  const TesmarSensorGeometry geometry(TesmarSensorGeometryIdentifiers(), "", ElectricalInformation(), withInactive);
  TesmarFrameValuesAccumulator active;
  active.addFrame(frame, geometry.activeCells());
  EXPECT_EQ(active.loadedCellCount, 1);
  EXPECT_DOUBLE_EQ(active.totalAreaSqMm, 100);
}

// The bits of a list of doubles, so that NaN, -0 and +0 count as what they are.
std::vector<std::uint64_t> bitsOf(std::span<const double> values) {
  std::vector<std::uint64_t> bits;
  for (const double v : values) bits.push_back(std::bit_cast<std::uint64_t>(v));
  return bits;
}

// Frames side by side in vector lanes give every load and every total as frame by frame, bit for
// bit: over cells of every kind (without area, negative or NaN area, outside the frame), pressures
// loaded, zero, -0, negative, NaN and infinite, frames of other lengths or without any load in
// between, counts that fill no whole number of lanes, ties of the maxima, and fewer or more slots
// of the totals than cells of a frame.
TEST(TesmarFrameValuesAccumulatorTest, FramesSideBySideGiveTheSameLoadsAndTotalsAsFrameByFrame) {
  std::vector<TesmarSensorCell> cells;
  // Cell 5's corners give a NaN area, which the weights leave out.
  const double sides[] = {5, 0, 1e-3, 7.77, 2.5, 30};
  for (int i = 0; i < 150; ++i) {
    // Squaring a side of 1e200 exceeds the range of a double, which is how the area stops being a
    // number.
    const double x = (i % 13) * 3.1, y = (i / 13) * 2.9, side = i == 5 ? 1e200 : sides[i % 6];
    // Cells 7 and 11 point outside the frame of 140 values. The step of 11 shares no factor with
    // 140, so the other cells scatter over the frame, and a value can have several readers: cells
    // 0, 5 and 140 read value 0.
    const int index = i == 7 ? -1 : (i == 11 ? 1000 : (i == 5 ? 0 : (i * 11) % 140));
    cells.emplace_back("0", i, std::vector<Point3>{{x, y, 0.5}, {x + side, y, 0.5}, {x + side, y + side, 0.5}, {x, y + side, 0.5}},
                       index, TesmarSensorCellStatus::ok);
  }
  const auto weights = TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(), "", ElectricalInformation(), cells).allCellWeights();
  const double special[] = {0, -0.0, -4, kNaN, kInf, -kInf, 1e308};
  const auto framePressures = [&](int n, std::size_t length) {
    std::vector<double> pressures(length);
    for (std::size_t i = 0; i < length; ++i) {
      // A fixed scramble of cell and frame number gives scattered pressures that are the same in
      // each run; k / 37 stays below 2703.
      const auto k = static_cast<double>((i * 2654435761u + static_cast<unsigned>(n) * 97u) % 100000u);
      // Every ninth value is a special one, shifted by one place per frame, so special and
      // ordinary pressures meet at the same cell in neighbouring frames.
      pressures[i] = (i + static_cast<std::size_t>(n)) % 9 == 0 ? special[(i / 9 + static_cast<std::size_t>(n)) % 7] : k / 37.0;
    }
    if (n % 5 == 2) std::ranges::fill(pressures, -1.0);  // a frame without load
    if (n % 6 == 4 && length > 0) pressures[3] = 5000;  // the same peak in several frames
    return pressures;
  };
  struct Case {
    const char* name;
    std::vector<std::size_t> lengths;  // of each frame
    std::int64_t slots;                // of the totals
  };
  // Thirteen frames leave a remainder for lanes of two, four or eight. The slot counts 61, 300 and
  // 0 check that totals and frames may differ in size.
  const std::vector<Case> cases{
      {"one frame", {140}, 140},
      {"three frames", {140, 140, 140}, 140},
      {"four frames", {140, 140, 140, 140}, 140},
      {"thirteen frames", std::vector<std::size_t>(13, 140), 140},
      {"other lengths between", {140, 140, 100, 140, 140, 140, 140, 0, 140, 140, 141, 141, 141, 141}, 140},
      {"fewer slots than cells", std::vector<std::size_t>(9, 140), 61},
      {"more slots than cells", std::vector<std::size_t>(10, 140), 300},
      {"no slots", std::vector<std::size_t>(6, 140), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<double>> frames;
    std::vector<std::span<const double>> spans;
    std::vector<std::int64_t> numbers;
    for (std::size_t n = 0; n < c.lengths.size(); ++n) {
      frames.push_back(framePressures(static_cast<int>(n), c.lengths[n]));
      // Numbers start at 100 so that a frame's number cannot be mistaken for its position in the
      // batch.
      numbers.push_back(static_cast<std::int64_t>(100 + n));
    }
    for (const auto& frame : frames) spans.emplace_back(frame);
    std::vector<TesmarFrameLoad> loads(frames.size());
    tesmarFrameLoads(spans, weights, loads);
    auto frameByFrame = CumulativeResult::init(c.slots);
    for (std::size_t n = 0; n < frames.size(); ++n) {
      const auto load = tesmarFrameLoad(frames[n], weights);
      EXPECT_EQ(bitsOf(std::vector{loads[n].forceN, loads[n].peakPressurekPa, loads[n].loadedAreaSqMm}),
                bitsOf(std::vector{load.forceN, load.peakPressurekPa, load.loadedAreaSqMm}))
          << "frame " << n;
      frameByFrame.addFrameLoad(load, numbers[n], frames[n]);
    }
    auto sideBySide = CumulativeResult::init(c.slots);
    sideBySide.addFrameLoads(loads, numbers, spans);
    // Guards against two empty totals agreeing for no reason; even with 0 slots, loaded frames are
    // counted.
    EXPECT_GT(frameByFrame.countLoadedFrames(), 0);
    EXPECT_EQ(sideBySide.countLoadedFrames(), frameByFrame.countLoadedFrames());
    EXPECT_EQ(bitsOf(sideBySide.sumOfPressuresInCellskPa()), bitsOf(frameByFrame.sumOfPressuresInCellskPa()));
    EXPECT_EQ(bitsOf(sideBySide.maximumPressureInCellskPa()), bitsOf(frameByFrame.maximumPressureInCellskPa()));
    EXPECT_EQ(sideBySide.counterCellLoadings(), frameByFrame.counterCellLoadings());
    EXPECT_EQ(bitsOf(std::vector{sideBySide.sumOfForcesN(), sideBySide.sumOfPeakPressureskPa(), sideBySide.maximumForceN(),
                                 sideBySide.maximumPressurekPa(), sideBySide.maximumAreaSqMm()}),
              bitsOf(std::vector{frameByFrame.sumOfForcesN(), frameByFrame.sumOfPeakPressureskPa(), frameByFrame.maximumForceN(),
                                 frameByFrame.maximumPressurekPa(), frameByFrame.maximumAreaSqMm()}));
    // With equal maxima in several frames, both ways have to keep the same one.
    EXPECT_EQ(sideBySide.frameOfMaxForce(), frameByFrame.frameOfMaxForce());
    EXPECT_EQ(sideBySide.frameOfMaxPressure(), frameByFrame.frameOfMaxPressure());
    EXPECT_EQ(sideBySide.frameOfMaxArea(), frameByFrame.frameOfMaxArea());
  }
}

TEST(TesmarFrameValuesAccumulatorTest, PackedCellsGiveTheSameBitsAsAddingCellByCell) {
  // Cells of every kind: usable, without area, outside the frame, before its start; pressures
  // loaded, zero, negative, undefined and infinite.
  std::vector<TesmarSensorCell> cells;
  const double corners[] = {5, 0, 1e-3, 7.77, 2.5};
  for (int i = 0; i < 300; ++i) {
    const double x = (i % 17) * 3.1, y = (i / 17) * 2.9, side = corners[i % 5];
    // Cells 7 and 11 miss the frame; the others read multiples of 7, so several cells share a
    // value.
    const int index = i == 7 ? -1 : (i == 11 ? 1000 : (i * 7) % 280);
    cells.emplace_back("0", i, std::vector<Point3>{{x, y, 0.5}, {x + side, y, 0.5}, {x + side, y + side, 0.5}, {x, y + side, 0.5}},
                       index, TesmarSensorCellStatus::ok);
  }
  // A centre set by hand, away from the middle of the corners: the packed weights must take the
  // cell's own centre, not work it out again.
  cells[3] = cells[3].withCenter({1, 2, 3});
  const TesmarSensorGeometry geometry(TesmarSensorGeometryIdentifiers(), "", ElectricalInformation(), cells);
  const double special[] = {0, -4, kNaN, kInf, -kInf};
  for (int seed = 0; seed < 4; ++seed) {
    std::vector<double> pressures(280);
    for (std::size_t i = 0; i < pressures.size(); ++i) {
      const auto k = static_cast<double>((i * 2654435761u + static_cast<unsigned>(seed) * 97u) % 100000u);
      // The last seed lifts the ordinary pressures by a million, so deviations are small beside
      // the values and a different order of operations can show in the last bits.
      pressures[i] = (i + static_cast<std::size_t>(seed)) % 9 == 0 ? special[i % 5] : k / 37.0 + (seed == 3 ? 1e6 : 0);
    }
    TesmarFrameValuesAccumulator byCell;
    for (const auto& cell : cells) {
      const int index = cell.scanningOrderNumber();
      // Here the caller skips cells outside the frame; the packed path is handed the same
      // pressures and has to leave those cells out itself.
      if (index >= 0 && index < 280) byCell.add(pressures[static_cast<std::size_t>(index)], cell.areaSqMm(), cell.center());
    }
    TesmarFrameValuesAccumulator packed;
    packed.addPressures(pressures, geometry.allCellWeights());
    // Exact equality, not nearness: floating-point sums depend on the order of additions, so the
    // packed path has to round just as adding cell by cell does.
    EXPECT_EQ(packed.scaledForce, byCell.scaledForce) << seed;
    EXPECT_EQ(packed.peakPressurekPa, byCell.peakPressurekPa);
    EXPECT_EQ(packed.loadedAreaSqMm, byCell.loadedAreaSqMm);
    EXPECT_EQ(packed.totalAreaSqMm, byCell.totalAreaSqMm);
    EXPECT_EQ(packed.loadedMeanPressurekPa, byCell.loadedMeanPressurekPa);
    EXPECT_EQ(packed.loadedSquaredDeviationSum, byCell.loadedSquaredDeviationSum);
    EXPECT_EQ(packed.allMeanPressurekPa, byCell.allMeanPressurekPa);
    EXPECT_EQ(packed.allSquaredDeviationSum, byCell.allSquaredDeviationSum);
    EXPECT_EQ(packed.loadedCellCount, byCell.loadedCellCount);
    EXPECT_EQ(packed.copWeightedSumMm, byCell.copWeightedSumMm);
    EXPECT_GT(byCell.loadedCellCount, 100);
    // The totals' lean path gives the same force, peak and loaded area, bit for bit.
    const auto load = tesmarFrameLoad(pressures, geometry.allCellWeights());
    EXPECT_EQ(load.forceN, byCell.forceN()) << seed;
    EXPECT_EQ(load.peakPressurekPa, byCell.peakPressurekPa);
    EXPECT_EQ(load.loadedAreaSqMm, byCell.loadedAreaSqMm);
  }
  // Nothing loaded: all zero, none of them -0 (a sum started at -0 would differ in its sign bit).
  const std::vector<double> unloaded(280, -0.0);
  const auto none = tesmarFrameLoad(unloaded, geometry.allCellWeights());
  // The sign bit is tested on its own because -0 == 0 holds, and the comparisons below would
  // accept either.
  EXPECT_FALSE(std::signbit(none.forceN) || std::signbit(none.peakPressurekPa) || std::signbit(none.loadedAreaSqMm));
  EXPECT_EQ(none.forceN, 0);
  EXPECT_EQ(none.loadedAreaSqMm, 0);
  EXPECT_EQ(tesmarFrameLoad({}, geometry.allCellWeights()).forceN, 0);
  // A geometry that gets new cells packs them anew.
  const auto fewer = geometry.withAllCells({cells[0]});
  // Ends the test if the count is wrong, since the next line reads the first element.
  ASSERT_EQ(fewer.allCellWeights().cells().size(), 1u);
  EXPECT_EQ(fewer.allCellWeights().cells()[0].index, 0u);
  EXPECT_TRUE(TesmarSensorGeometry::empty().allCellWeights().cells().empty());
}

}  // namespace
}  // namespace quantorium
