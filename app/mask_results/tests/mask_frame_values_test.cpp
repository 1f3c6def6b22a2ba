// Area values of one frame, result channels and the persisted mean-pressure mode.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "mask_fixtures.h"
#include "mask_results/mask_calculation_settings_cubit.h"
#include "mask_results/mask_result_channel.h"

namespace quantorium {
namespace {

using testing::configurationOn;
using testing::maskOf;
using testing::partOn;
using testing::squareGridGeometry;

// Checks how cell pressures and areas become force, peak, mean, area and deviation, how a channel
// gathers cells from several devices, and how the mean-pressure mode is stored and read back.
// Frames are built in memory: a pressure's position in the list is the cell it belongs to, and the
// frame number ties the frames of several devices together. The arithmetic is settled first on one
// frame, so the channel tests can rely on force and area alone.
AdjustedTesmarFrame frameOf(std::vector<double> pressures, std::int64_t number = 0) {
  return AdjustedTesmarFrame(TesmarFrame(DateTime::local(0), TesmarFrame::RawValues(pressures.size()), number), std::move(pressures));
}

// The square is built before the area is looked at, so the clamp keeps the root off a negative
// number. The other outline is three points on one line and encloses nothing.
TesmarSensorCell cellOfArea(int number, double areaSqMm) {
  // A square of that area (an outline gives the cell its area).
  const double side = std::sqrt(std::max(areaSqMm, 0.0));
  TesmarSensorCell cell("", number, {{0, 0, 0}, {side, 0, 0}, {side, side, 0}, {0, side, 0}}, number, TesmarSensorCellStatus::ok);
  return areaSqMm > 0 ? cell : TesmarSensorCell("", number, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, number, TesmarSensorCellStatus::ok);
}

TEST(MaskFrameValues, LoadedAndUnloadedCells) {
  // 10 kPa on 100 mm², 30 kPa on 300 mm², an unloaded 100 mm² cell.
  const std::vector<TesmarSensorCell> cells{cellOfArea(0, 100), cellOfArea(1, 300), cellOfArea(2, 100)};
  // 1 kPa over 1 mm² is a thousandth of a newton, so the cells give 1 N and 9 N. The loaded area
  // is 400 mm² = 4 cm²; 10 N is 25 kPa over that, but 20 kPa over all 500 mm².
  const auto values = calculateMaskFrameValues(frameOf({10, 30, 0}), cells);
  EXPECT_DOUBLE_EQ(values.forceN, 10);
  EXPECT_DOUBLE_EQ(values.peakPressurekPa, 30);
  EXPECT_DOUBLE_EQ(values.meanPressureLoadedCellskPa, 25);
  EXPECT_DOUBLE_EQ(values.areaSqCm, 4);
  EXPECT_DOUBLE_EQ(values.meanPressureAllCellskPa, 20);
  // Squared deviations are weighted by area. Loaded: (100 × 15² + 300 × 5²) / 400 = 75. All: (100
  // × 10² + 300 × 10² + 100 × 20²) / 500 = 160.
  EXPECT_NEAR(values.standardDeviationLoadedCellskPa, std::sqrt(75.0), 1e-9);
  EXPECT_NEAR(values.standardDeviationAllCellskPa, std::sqrt(160.0), 1e-9);
  EXPECT_EQ(values.chartValues(), (MaskMetricValues{values.forceN, values.peakPressurekPa, values.meanPressureLoadedCellskPa,
                                                   values.areaSqCm, values.meanPressureAllCellskPa}));
  EXPECT_NEAR(values.variationPercent(MeanPressureMode::loadedCells), std::sqrt(75.0) / 25 * 100, 1e-9);
  EXPECT_NEAR(values.variationPercent(MeanPressureMode::allCells), std::sqrt(160.0) / 20 * 100, 1e-9);

  EXPECT_EQ(calculateMaskFrameValues(frameOf({0, 0, 0}), cells), MaskFrameValues{}) << "nothing loaded";
  // The mean is 0 here, so deviation over mean would be 0 / 0; the result must be 0, not NaN.
  EXPECT_EQ(calculateMaskFrameValues(frameOf({0, 0, 0}), cells).variationPercent(MeanPressureMode::allCells), 0);

  // A cell without a usable area counts nowhere; a non-finite pressure is an unloaded cell.
  MaskFrameValuesAccumulator withBadArea;
  withBadArea.add(10, 100);
  withBadArea.add(0, 100);
  // Had one of these 50 kPa cells counted, the peak would be 50. The two usable cells give 1 N
  // over 200 mm², a mean of 5.
  for (const double area : {0.0, -5.0, double(NAN), double(INFINITY)}) withBadArea.add(50, area);
  EXPECT_DOUBLE_EQ(withBadArea.values().meanPressureAllCellskPa, 5);
  EXPECT_DOUBLE_EQ(withBadArea.values().peakPressurekPa, 10);
  MaskFrameValuesAccumulator withNan;
  withNan.add(10, 100);
  // Its 100 mm² still enter the all-cell mean, 10 × 100 / 200 = 5, but not the loaded area.
  withNan.add(NAN, 100);
  EXPECT_DOUBLE_EQ(withNan.values().meanPressureAllCellskPa, 5);
  EXPECT_DOUBLE_EQ(withNan.values().areaSqCm, 1);
  // These are positions in chartValues(): 2 is the loaded-cell mean, 4 the all-cell mean.
  // Reordering that list changes both.
  EXPECT_EQ(maskMeanPressureMetric(MeanPressureMode::allCells), 4);
  EXPECT_EQ(maskMeanPressureMetric(MeanPressureMode::loadedCells), 2);
}

// Members initialise in declaration order, and heel needs both configurations as channel needs
// heel, so the order must stay.
class MaskResultChannelTest : public ::testing::Test {
 protected:
  TesmarConfiguration left = configurationOn("L", squareGridGeometry(1, 4, 10, "left"));    // 100 mm² cells
  TesmarConfiguration right = configurationOn("R", squareGridGeometry(1, 4, 20, "right"));  // 400 mm² cells
  TesmarArea heel{{partOn(left, {0, 1}), partOn(right, {3})}, "heel", "Heel", 0xFF0000FFu};
  MaskResultChannel channel{heel};
};

TEST_F(MaskResultChannelTest, ValuesNeedEveryDeviceAtOneFrameNumber) {
  EXPECT_EQ(channel.id(), "heel");
  EXPECT_EQ(channel.displayName(), "Heel");
  EXPECT_EQ(channel.cellsByDevice().size(), 2u);
  // 99 marks cells outside the area, so a leak would spoil the sum. What counts is 1 + 2 + 2 = 5 N
  // over 100 + 100 + 400 mm².
  const MaskFramesByDevice both{{"L", frameOf({10, 20, 99, 99}, 41)}, {"R", frameOf({99, 99, 99, 5}, 41)}};
  const auto values = channel.calculateValues(both);
  ASSERT_TRUE(values);
  EXPECT_DOUBLE_EQ(values->forceN, (10 * 100 + 20 * 100 + 5 * 400) / 1000.0);
  EXPECT_DOUBLE_EQ(values->areaSqCm, 6);

  const struct {
    const char* name;
    MaskFramesByDevice frames;
    std::optional<std::int64_t> frameNumber;
  } none[] = {
      {"frames 41 and 42", {{"L", frameOf({1, 1, 1, 1}, 41)}, {"R", frameOf({1, 1, 1, 1}, 42)}}, std::nullopt},
      {"one device missing", {{"L", frameOf({1, 1, 1, 1}, 41)}}, std::nullopt},
      {"frame 40 asked, 41 given", both, 40},
  };
  // The result is empty rather than zero, because zeros are a real reading of an unloaded area.
  for (const auto& c : none) EXPECT_EQ(channel.calculateValues(c.frames, std::nullopt, c.frameNumber), std::nullopt) << c.name;

  // One device: only its cells; a device not covered: all zeros; cells beyond the frame skipped.
  const auto leftOnly = channel.calculateValues({{"L", frameOf({10, 20, 99, 99}, 41)}}, "L");
  ASSERT_TRUE(leftOnly);
  EXPECT_DOUBLE_EQ(leftOnly->forceN, 3);
  EXPECT_EQ(channel.calculateValues(both, "X"), MaskFrameValues{});
  const auto shortFrame = channel.calculateValues({{"L", frameOf({10}, 7)}, {"R", frameOf({}, 7)}});
  ASSERT_TRUE(shortFrame);
  // Cell 0 of L alone has a pressure: 10 kPa over 100 mm². The equal frame number 7 still lets the
  // short frames combine.
  EXPECT_DOUBLE_EQ(shortFrame->forceN, 1);
}

TEST_F(MaskResultChannelTest, BuildingChannels) {
  // A cell listed twice keeps its first place; a second part of one device replaces the first.
  auto doubled = partOn(left, {2, 1, 2});
  // The third part belongs to L again: its cells replace cell 0, while L keeps its place ahead of
  // R.
  const MaskResultChannel repeated(TesmarArea({partOn(left, {0}), partOn(right, {1}), doubled}, "r"));
  ASSERT_EQ(repeated.cellsByDevice().size(), 2u);
  EXPECT_EQ(repeated.cellsByDevice()[0].first, "L");
  EXPECT_EQ(repeated.cellsByDevice()[0].second.cells, (std::vector<MaskChannelCell>{{2, 100}, {1, 100}}));
  EXPECT_EQ(repeated.displayName(), "r") << "no name: the uuid";

  const auto mask = maskOf({TesmarArea({partOn(left, {})}, "empty", "Nothing"), heel});
  const auto channels = maskResultChannels(*mask);
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels[0].displayName(), "left+right: Heel");
  EXPECT_TRUE(maskResultChannels(*maskOf({TesmarArea({partOn(left, {})}, "empty")})).empty());

  auto cells = left.sensorGeometry().allCells();
  cells[1] = cells[1].withStatus(TesmarSensorCellStatus::inactive);
  const auto device = MaskResultChannel::forDevice("L", left.withSensorGeometry(left.sensorGeometry().withAllCells(cells)));
  EXPECT_EQ(device.id(), "device:L");
  EXPECT_EQ(device.displayName(), "L");
  EXPECT_TRUE(device.isDeviceTotal());
  EXPECT_EQ(device.colorAsArgb(), std::nullopt);
  EXPECT_EQ(device.cellsByDevice()[0].second.cells.size(), 4u) << "inactive cells too";
}

TEST(MaskCalculationSettingsCubit, StoredModes) {
  const struct {
    std::optional<nlohmann::ordered_json> stored;
    MeanPressureMode expected;
  } cases[] = {
      {std::nullopt, MeanPressureMode::loadedCells},
      {nlohmann::ordered_json{{"meanPressureMode", "allCells"}}, MeanPressureMode::allCells},
      {nlohmann::ordered_json{{"meanPressureMode", "someCells"}}, MeanPressureMode::loadedCells},
      {nlohmann::ordered_json{{"meanPressureMode", 1}}, MeanPressureMode::loadedCells},
      {nlohmann::ordered_json::array(), MeanPressureMode::loadedCells},
  };
  for (const auto& c : cases) {
    auto store = std::make_shared<InMemoryPersistedStateStore>();
    // The entry must be in the store before the cubit is built, since its state is read straight
    // after construction.
    if (c.stored) store->write("maskCalculationSettings", *c.stored);
    MaskCalculationSettingsCubit settings(store);
    EXPECT_EQ(settings.state(), c.expected) << (c.stored ? c.stored->dump() : "nothing");
  }
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  MaskCalculationSettingsCubit settings(store);
  settings.emit(MeanPressureMode::allCells);
  // The mode is in the store as soon as emit returns. Renaming the key or value would make saved
  // settings fall back to loadedCells.
  EXPECT_EQ(store->storedText("maskCalculationSettings"), R"({"meanPressureMode":"allCells"})");
}

}  // namespace
}  // namespace quantorium
