/*
 * Checks how TesmarAdjuster turns raw readings into pressures, one frame at a time and through a
 * stream. Small builders assemble cells, configurations and frames; the tests hand these to an
 * adjuster and compare the pressures with numbers worked out by hand or with formerKpa, a plain
 * per-cell calculation used as the reference. Two sweeps compare results with that reference bit
 * for bit over many readings, resolutions, cut-offs and cell layouts. The later tests cover cells
 * outside the frame, changes of configuration, log lines, and the end or cancellation of streams.
 */
#include "analysis/tesmar_adjuster.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "foundation/named_loggers.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using testing::LogCapture;

// Comparisons with NaN are false, so as a resolution it skips the rounding, and as a cut-off it
// has to be tested for explicitly or it would turn every pressure into 0.
constexpr auto kNaN = std::numeric_limits<double>::quiet_NaN();

// The id is passed twice, so the cell's id and its place in the frame's value list are the same
// number. All cells share one unit square; the tests tell them apart by id alone.
TesmarSensorCell cell(int id, TesmarSensorCellStatus status = TesmarSensorCellStatus::ok) {
  return TesmarSensorCell("0", id, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, id, status);
}

TesmarSensorGeometry geometryOf(std::vector<TesmarSensorCell> cells) {
  return TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(), "left", ElectricalInformation(), std::move(cells));
}

// The defaults leave a calibrated pressure as it is: resolution 0 means no rounding, and a cut-off
// of 0 drops nothing that is 0 or more.
TesmarConfiguration configurationOf(std::vector<TesmarSensorCell> cells, std::vector<AdjustmentCell> table,
                                    double cutOff = 0, double resolution = 0) {
  return TesmarConfiguration()
      .withSensorGeometry(geometryOf(std::move(cells)))
      .withAdjustmentTable(AdjustmentTable(std::move(table)))
      .withPressureCutOffkPa(cutOff)
      .withPressureResolutionkPa(resolution);
}

// All frames carry the same time, so only the number tells them apart. Position i of the values is
// the reading of the cell with id i.
TesmarFrame frameOf(std::vector<std::int16_t> values, std::int64_t number = 1) {
  return TesmarFrame(DateTime::utc(1'000'000), std::move(values), number);
}

// 100 kPa at a reading of 10000 over a zero reading of 0: the reading / 100 in kPa.
AdjustmentCell linear(int id) { return AdjustmentCell(id, {{100, 10000}}, 0); }

TEST(TesmarAdjusterTest, OneCalibratedCellThroughLevelsZeroReadingResolutionAndCutOff) {
  struct Case {
    const char* what;
    std::vector<TesmarAdjustmentLevel> levels;
    int zeroReading;
    double resolution;
    double cutOff;
    std::int16_t raw;
    double kPa;
  };
  // With a zero reading of 100 these levels lie on one line, (raw - 100) / 10. So 250 gives 15,
  // and 400, above the top level, continues the last step to 30.
  const std::vector<TesmarAdjustmentLevel> twoLevels = {{10, 200}, {20, 300}};
  // The resolution cases depend on the order of steps. With resolution 0.5 and cut-off 2.0, raw
  // 180 is 1.8 kPa, 1.8 / 0.5 = 3.6 rounds to 4, and 4 * 0.5 = 2.0 reaches the cut-off. Applying
  // the cut-off first would give 0.
  const std::vector<Case> cases = {
      {"between two levels", twoLevels, 100, 0, 0, 250, 15.0},
      {"on a level", twoLevels, 100, 0, 0, 300, 20.0},
      {"at the zero reading", twoLevels, 100, 0, 0, 100, 0.0},
      {"below the zero reading", twoLevels, 100, 0, 0, 60, 0.0},
      {"above the top level, extrapolated", twoLevels, 100, 0, 0, 400, 30.0},
      {"raw 0 of a calibrated cell", twoLevels, 100, 0, 0, 0, 0.0},
      {"negative raw of a calibrated cell", twoLevels, 100, 0, 0, -5, 0.0},
      {"resolution rounds 12.74 down", {{100, 10000}}, 0, 0.5, 0, 1274, 12.5},
      {"resolution rounds 12.75 half away from zero", {{100, 10000}}, 0, 0.5, 0, 1275, 13.0},
      {"no rounding with resolution 0", {{100, 10000}}, 0, 0, 0, 1274, 12.74},
      {"below the cut-off", {{100, 10000}}, 0, 0, 2.0, 199, 0.0},
      {"at the cut-off", {{100, 10000}}, 0, 0, 2.0, 200, 2.0},
      {"rounded up onto the cut-off", {{100, 10000}}, 0, 0.5, 2.0, 180, 2.0},
      {"a NaN cut-off keeps the value", {{100, 10000}}, 0, 0, kNaN, 150, 1.5},
  };
  for (const auto& c : cases) {
    const auto configuration =
        configurationOf({cell(0)}, {AdjustmentCell(0, c.levels, c.zeroReading)}, c.cutOff, c.resolution);
    // A new adjuster for each case keeps anything remembered from the previous configuration out
    // of the result.
    TesmarAdjuster adjuster;
    const auto adjusted = adjuster.adjustSingleFrame(frameOf({c.raw}), configuration);
    ASSERT_EQ(adjusted.pressures().size(), 1u) << c.what;
    EXPECT_NEAR(adjusted.pressures()[0], c.kPa, 1e-12) << c.what;
  }
}

// The conversion as it was written before the per-frame loop was tuned, kept as the oracle: each
// cell's own level list, rounding by branches, the cut-off with its NaN checks.
double formerKpa(const TesmarConfiguration& configuration, int id, int raw) {
  const AdjustmentCell* calibration = configuration.adjustmentTable().getCellById(id);
  // This comes before the check for readings of 0 or less, so a cell without calibration passes
  // even a negative reading through, with neither rounding nor cut-off.
  if (!calibration) return raw;
  if (raw <= 0) return 0.0;
  double p = calibration->adjustedResult(raw);
  const double resolution = configuration.pressureResolutionkPa();
  if (resolution > 0) {
    const double x = p / resolution;
    double whole;
    // Written as a negated comparison so that NaN also takes the std::round branch. Converting NaN
    // or a value beyond the int64 range to an integer is undefined, so only magnitudes below 1e15
    // reach the cast.
    if (!(std::abs(x) < 1e15)) {
      whole = std::round(x);
    } else {
      // The cast drops the fraction towards zero, so the remainder has the sign of x and both
      // directions need a branch. 25.5 becomes 25 with 0.5 left and goes to 26; -2.5 becomes -2
      // with -0.5 left and goes to -3.
      whole = static_cast<double>(static_cast<std::int64_t>(x));
      const double fraction = x - whole;
      if (fraction >= 0.5) whole += 1.0;
      else if (fraction <= -0.5) whole -= 1.0;
    }
    p = whole * resolution;
  }
  const double cutOff = configuration.pressureCutOffkPa();
  // A comparison with NaN is false, so without the two isnan checks a NaN pressure or a NaN
  // cut-off would end as 0 instead of keeping p.
  return (p >= cutOff || std::isnan(p) || std::isnan(cutOff)) ? p : 0.0;
}

TEST(TesmarAdjusterTest, EveryCellKindGivesTheFormerValuesBitForBit) {
  // Id 0-7 active, 8 inactive though calibrated, 9 active without calibration.
  std::vector<TesmarSensorCell> cells;
  // Id 8 is inactive but has an entry in the table, which shows that the status decides before the
  // calibration does.
  for (int id = 0; id < 10; ++id) cells.push_back(cell(id, id == 8 ? TesmarSensorCellStatus::inactive : TesmarSensorCellStatus::ok));
  const std::vector<AdjustmentCell> table = {
      AdjustmentCell(0, {{20, 300}, {50, 700}, {100, 1200}, {200, 2000}}, 100),  // readings in order
      AdjustmentCell(1, {{10, 400}, {20, 250}, {30, 900}}, 100),                 // a reading falls
      AdjustmentCell(2, {{10, 400}, {20, 400}, {30, 600}}, 100),                 // two levels read alike
      AdjustmentCell(3, {}, 100),                                                // the zero point alone
      AdjustmentCell(4, {{-5, 50}, {0.1, 300}, {1e300, 600}}, 200),              // odd pressures
      AdjustmentCell(5, {{7, 1}, {9, 32767}}, -32768),                           // the reading's ends
      AdjustmentCell(6, {{1.0 / 3, 333}, {2.0 / 3, 667}}, 0),                    // inexact steps
      AdjustmentCell(6, {{100, 10000}}, 0),                                      // never read: first wins
      AdjustmentCell(7, {{15, 3000}, {25, 3001}}, 2999),                         // steep
      AdjustmentCell(8, {{100, 10000}}, 0),
  };
  // The ends of the 16-bit range and the values around 0, where the sign check switches. The loops
  // below add a coarse sweep and the readings just below, on and just above each level, where the
  // interpolation changes segment.
  std::vector<int> raws = {-32768, -1, 0, 1, 2, 32766, 32767};
  for (int raw = -10; raw <= 3100; raw += 7) raws.push_back(raw);
  for (const auto& calibration : table) {
    for (const auto& level : calibration.levels()) {
      // The clamp matters for cell 5, whose top level is 32767: one more would be 32768, which
      // does not fit a 16-bit reading.
      for (int d = -1; d <= 1; ++d) raws.push_back(std::clamp(level.measuredAdc + d, -32768, 32767));
    }
  }
  // 1e-14 drives the quotient past the 1e15 limit in formerKpa, since 20 kPa / 1e-14 is 2e15, so
  // the std::round branch is compared as well. 0 and NaN both leave the pressure unrounded.
  const std::vector<double> resolutions = {0, 0.5, 5, 0.1, 1.0 / 3, 1e-14, kNaN};
  const std::vector<double> cutOffs = {0, 2, -1, 1e301, kNaN};
  // Comparing bits is stricter than ==: it tells -0.0 from 0.0, and it lets a NaN match a NaN with
  // the same bits, which == never does.
  const auto bits = [](double x) { return std::bit_cast<std::uint64_t>(x); };
  TesmarAdjuster adjuster;
  // Declared outside the loops, so each call gets the list still filled by the previous one and
  // has to replace every value in it.
  std::vector<double> into;
  for (const double resolution : resolutions) {
    for (const double cutOff : cutOffs) {
      const auto configuration = configurationOf(cells, table, cutOff, resolution);
      for (const int raw : raws) {
        // Neighbours read other values, so a cell's result never leans on the one before it.
        std::vector<std::int16_t> values;
        // Each cell's reading is shifted by 3 * id - 12, from -12 for id 0 to +15 for id 9. For
        // raw 100 the cells read 88, 91, 94 and so on up to 115; id 4 reads raw itself.
        for (int id = 0; id < 10; ++id) values.push_back(static_cast<std::int16_t>(std::clamp(raw + 3 * id - 12, -32768, 32767)));
        const auto frame = frameOf(values);
        const auto adjusted = adjuster.adjustSingleFrame(frame, configuration);
        adjuster.adjustInto(frame, configuration, into);
        ASSERT_EQ(adjusted.pressures().size(), values.size());
        ASSERT_EQ(into.size(), values.size());
        for (int id = 0; id < 10; ++id) {
          const double expected = id == 8 ? 0.0 : formerKpa(configuration, id, values[id]);
          ASSERT_EQ(bits(adjusted.pressures()[id]), bits(expected))
              << "cell " << id << " raw " << values[id] << " resolution " << resolution << " cut-off " << cutOff
              << ": " << adjusted.pressures()[id] << " against " << expected;
          ASSERT_EQ(bits(into[id]), bits(expected)) << "cell " << id << " raw " << values[id];
        }
      }
    }
  }
}

TEST(TesmarAdjusterTest, LargeMatGivesTheFormerValuesBitForBitFrameAfterFrame) {
  // An odd count of cells, every kind of cell mixed; readings that wander across the levels from
  // frame to frame into a list that keeps the frame before. With every cell active, each index is
  // written by its cell alone (nothing zeroes the list first); with ids in geometry order, the
  // cells are read and written as runs.
  constexpr int kCells = 601;
  struct Layout {
    bool everyCellActive;
    bool idsInOrder;
  };
  // The first layout has inactive cells, whose places must become 0. The other two have none and
  // differ only in whether the ids follow the order of the geometry.
  for (const Layout layout : {Layout{false, false}, Layout{true, false}, Layout{true, true}}) {
    const bool everyCellActive = layout.everyCellActive;
    std::vector<TesmarSensorCell> cells;
    std::vector<AdjustmentCell> table;
    for (int n = 0; n < kCells; ++n) {
      // 7 and 601 share no factor, so n * 7 modulo 601 gives each id exactly once, out of order: n
      // = 85 gives 595 and n = 86 gives 602 - 601 = 1. A cell count divisible by 7 would repeat
      // ids and leave others out.
      const int id = layout.idsInOrder ? n : (n * 7) % kCells;
      const bool active = everyCellActive || n % 13 != 0;
      cells.push_back(cell(id, active ? TesmarSensorCellStatus::ok : TesmarSensorCellStatus::inactive));
      // Zero readings run from 50 to 89, and the levels below are set relative to them, so
      // neighbouring cells of one kind still have different tables.
      const int zero = 50 + n % 40;
      switch (n % 5) {
        case 0:
          table.emplace_back(
              id, std::vector<TesmarAdjustmentLevel>{{20, zero + 300}, {50, zero + 700}, {100, zero + 1200}}, zero);
          break;
        case 1:
          table.emplace_back(id, std::vector<TesmarAdjustmentLevel>{{10, zero + 400}, {20, zero + 250}}, zero);
          break;
        case 2:
          table.emplace_back(id, std::vector<TesmarAdjustmentLevel>{}, zero);
          break;
        case 3:
          table.emplace_back(id, std::vector<TesmarAdjustmentLevel>{{1.0 / 7, zero + 3}, {33.3, zero + 999}}, zero);
          break;
        default:
          break;  // no calibration
      }
    }
    for (const double resolution : {0.0, 5.0, 0.3}) {
      const auto configuration = configurationOf(cells, table, 1.0, resolution);
      TesmarAdjuster adjuster;
      // Kept for all 40 frames of a configuration, so a place that is not written again would show
      // the previous frame's pressure.
      std::vector<double> into;
      for (int f = 0; f < 40; ++f) {
        std::vector<std::int16_t> values(kCells);
        // Readings stay between -100 and 1399, which covers negative values and values above the
        // top levels. For id 0, frame 1 reads 37 - 100 = -63 and frame 10 reads 3700 % 1500 - 100
        // = 600.
        for (int id = 0; id < kCells; ++id)
          values[id] = static_cast<std::int16_t>((id * 131 + f * f * 37) % 1500 - 100);
        adjuster.adjustInto(frameOf(values), configuration, into);
        ASSERT_EQ(into.size(), values.size());
        for (const auto& c : cells) {
          const int id = c.scanningOrderNumber();
          const double expected =
              c.status() == TesmarSensorCellStatus::ok ? formerKpa(configuration, id, values[id]) : 0.0;
          ASSERT_EQ(std::bit_cast<std::uint64_t>(into[id]), std::bit_cast<std::uint64_t>(expected))
              << "frame " << f << " cell " << id << " raw " << values[id] << " resolution " << resolution
              << (everyCellActive ? " every cell active" : "") << (layout.idsInOrder ? ", ids in order" : "");
        }
      }
    }
  }
}

TEST(TesmarAdjusterTest, FrameOfManyCellsKeepsIndicesAndPassesUncalibratedValues) {
  // Cells 0..3 active (3 without calibration), 4 inactive though calibrated, 5 named by nobody.
  const auto configuration = configurationOf(
      {cell(0), cell(1), cell(2), cell(3), cell(4, TesmarSensorCellStatus::inactive)},
      {linear(0), linear(1), AdjustmentCell(2, {{100, 1000}}, 0), AdjustmentCell(2, {{100, 10000}}, 0), linear(4)});
  TesmarAdjuster adjuster;
  // The frame has one value more than the geometry has cells. The result still has six places, and
  // the one that belongs to no cell stays 0.
  const auto frame = frameOf({500, 0, 500, -5, 800, 900}, 42);
  const auto adjusted = adjuster.adjustSingleFrame(frame, configuration);

  // Cell 2 reads 500. Its first entry puts 100 kPa at 1000, which gives 50; the second entry would
  // give 5.
  const std::vector<double> expected = {5.0, 0.0, 50.0, -5.0, 0.0, 0.0};  // cell 2: the first entry wins
  ASSERT_EQ(adjusted.pressures().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_DOUBLE_EQ(adjusted.pressures()[i], expected[i]) << i;
  EXPECT_EQ(adjusted.frameNumber(), 42);
  EXPECT_EQ(adjusted.dateTime(), frame.dateTime());
  // The adjusted frame carries the readings along unchanged, next to the pressures.
  EXPECT_EQ(std::vector<std::int16_t>(adjusted.rawData().begin(), adjusted.rawData().end()),
            std::vector<std::int16_t>(frame.rawData().begin(), frame.rawData().end()));
}

TEST(TesmarAdjusterTest, EmptyTablePassesEveryActiveCellsRawValue) {
  const auto configuration = configurationOf({cell(0), cell(1)}, {});
  TesmarAdjuster adjuster;
  const auto adjusted = adjuster.adjustSingleFrame(frameOf({-3, 700}), configuration);
  EXPECT_DOUBLE_EQ(adjusted.pressures()[0], -3.0);
  EXPECT_DOUBLE_EQ(adjusted.pressures()[1], 700.0);
}

TEST(TesmarAdjusterTest, CellBeyondTheFrameIsWarnedOnceAndTheRestIsAdjusted) {
  LogCapture log(syncLog());
  // The frame below has two values, so only ids 0 and 1 lie inside it. Id 2 is too high and id -1
  // too low, and -1 is reported although it has no calibration. No cell has id 1, so its place
  // stays 0.
  const auto configuration = configurationOf({cell(0), cell(2), cell(-1)}, {linear(0), linear(2)});
  TesmarAdjuster adjuster;
  for (int i = 0; i < 3; ++i) {
    const auto adjusted = adjuster.adjustSingleFrame(frameOf({1000, 2000}), configuration);
    EXPECT_DOUBLE_EQ(adjusted.pressures()[0], 10.0);
    EXPECT_DOUBLE_EQ(adjusted.pressures()[1], 0.0);
  }
  // Three frames went through the same adjuster and configuration, so a count of 1 means the
  // warning is not repeated for each frame.
  EXPECT_EQ(log.count("Cell ID 2 is out of bounds for frame data."), 1);
  EXPECT_EQ(log.count("Cell ID -1 is out of bounds for frame data."), 1);
}

TEST(TesmarAdjusterTest, AnotherConfigurationIsNeverAnsweredFromTheIndexOfThePreviousOne) {
  const auto first = configurationOf({cell(0)}, {linear(0)});
  const auto recalibrated = first.withAdjustmentTable(AdjustmentTable({AdjustmentCell(0, {{100, 1000}}, 0)}));
  // 5 kPa / 4 = 1.25 rounds to 1, which gives 4 kPa, so the three configurations have three
  // different answers for the same reading of 500.
  const auto coarser = first.withPressureResolutionkPa(4);
  TesmarAdjuster adjuster;
  const auto frame = frameOf({500});
  // The second round returns to configurations already seen, so a result kept for one of them must
  // not be handed out for another.
  for (int round = 0; round < 2; ++round) {
    EXPECT_DOUBLE_EQ(adjuster.adjustSingleFrame(frame, first).pressures()[0], 5.0);
    EXPECT_DOUBLE_EQ(adjuster.adjustSingleFrame(frame, recalibrated).pressures()[0], 50.0);
    EXPECT_DOUBLE_EQ(adjuster.adjustSingleFrame(frame, coarser).pressures()[0], 4.0);
  }
  // More configurations than the cache holds still adjust correctly.
  for (int i = 1; i <= 20; ++i) {
    // The reading of 500 lies exactly on the only level, so the expected pressure is i itself and
    // differs for each table.
    const auto table = AdjustmentTable({AdjustmentCell(0, {{double(i), 500}}, 0)});
    EXPECT_DOUBLE_EQ(adjuster.adjustSingleFrame(frame, first.withAdjustmentTable(table)).pressures()[0], i);
  }
  std::vector<double> out;
  // Back to the first configuration after twenty others, with a longer frame: the result follows
  // the new length, and the second place, which has no cell, is 0.
  adjuster.adjustInto(frameOf({500, 1}), first, out);
  EXPECT_EQ(out, (std::vector<double>{5.0, 0.0}));
}

TEST(TesmarAdjusterTest, StreamAdjustsInOrderLogsEveryFiveHundredthFrameAndEndsWithItsInput) {
  LogCapture log(syncLog());
  StreamController<TesmarFrame> input;
  TesmarAdjuster adjuster;
  auto output = adjuster.adjustMeasurementStream(configurationOf({cell(0)}, {linear(0)}), input.stream());
  std::vector<std::pair<std::int64_t, double>> seen;
  bool done = false;
  auto listening = output.listen(
      [&](const AdjustedTesmarFrame& f) {
        // -1 marks a frame without values, since a calibrated cell gives no negative pressure
        // here.
        seen.emplace_back(f.frameNumber(), f.pressures().empty() ? -1.0 : f.pressures()[0]);
      },
      [&] { done = true; });
  // The reading is 100 + number, so each frame has its own pressure: frame 250 reads 350 and gives
  // 3.5, frame 500 reads 600 and gives 6.0. 250 is the only number here that is not a multiple of
  // 500, so it is not logged.
  for (std::int64_t number : {0, 250, 500, 1000, -500}) input.add(frameOf({static_cast<std::int16_t>(100 + number)}, number));
  input.add(frameOf({}, 1500));  // no values: no debug lines

  // Checked straight after the last add, so frames have to arrive during add itself. The frame
  // without values is passed on too, which makes six.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[1], std::make_pair(std::int64_t{250}, 3.5));
  EXPECT_EQ(seen[3].first, 1000);
  EXPECT_EQ(log.count("Frame cells length is: 1"), 4);  // 0, 500, 1000, -500
  EXPECT_EQ(log.count("First adjusted cell value is: "), 4);
  EXPECT_TRUE(log.contains("First adjusted cell value is: 6.0"));
  input.close();
  EXPECT_TRUE(done);
}

TEST(TesmarAdjusterTest, CancelledStreamsGetNoFurtherFramesAndAreReleased) {
  StreamController<TesmarFrame> first;
  StreamController<TesmarFrame> second;
  TesmarAdjuster adjuster;
  const auto configuration = configurationOf({cell(0)}, {linear(0)});
  int frames = 0;
  int ended = 0;
  auto a = adjuster.adjustMeasurementStream(configuration, first.stream())
               .listen([&](const auto&) { ++frames; }, [&] { ++ended; });
  auto b = adjuster.adjustMeasurementStream(configuration, second.stream())
               .listen([&](const auto&) { ++frames; }, [&] { ++ended; });
  first.add(frameOf({1}));
  second.add(frameOf({1}));
  EXPECT_EQ(frames, 2);

  adjuster.cancelSubscriptions();
  // Cancelling runs the end callback of both outputs, and the inputs lose their listeners, so the
  // frames added below reach nobody.
  EXPECT_EQ(ended, 2);
  EXPECT_FALSE(first.hasListener());
  EXPECT_FALSE(second.hasListener());
  first.add(frameOf({1}));
  second.add(frameOf({1}));
  EXPECT_EQ(frames, 2);
  adjuster.cancelSubscriptions();  // nothing left to cancel
  EXPECT_EQ(ended, 2);

  // A stream taken after the cancellation works on its own.
  StreamController<TesmarFrame> third;
  auto c = adjuster.adjustMeasurementStream(configuration, third.stream()).listen([&](const auto&) { ++frames; });
  third.add(frameOf({1}));
  EXPECT_EQ(frames, 3);
}

}  // namespace
}  // namespace quantorium
