/*
 * Checks how a force measurement becomes drawable chart series, and how their visibility survives
 * rebuilds. One group builds devices, headers and frames from fixtures, passes them to
 * fastLineSeriesFromMeasurement or the frame mappers, and compares names, order, colours and
 * values. Those tests address series by position, so the expected name order is the key to their
 * index checks. The other group drives SeriesDataAndController with Drawn in place of a rendered
 * series and Frames as a queue for after-frame work. Checks before and after draw() thus tell
 * immediate effects from deferred ones.
 */
#include <gtest/gtest.h>

#include "force_chart_fixtures.h"
#include "force_charts/force_chart_series.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// Keeps the build order, so comparing the result pins the sequence of the series as well as their
// names.
std::vector<std::string> namesOf(const ForceChartSeriesList& series) {
  std::vector<std::string> names;
  for (const auto& s : series) names.push_back(s->name());
  return names;
}

TEST(ForceChartSeriesTest, SeriesPerDeviceByAreasAndImuOptions) {
  const auto single = forceDevice("Pad", Chirality::none, OmbrilexSensorDivision::area1);
  const auto pair = forceDevice("Insole", Chirality::left, OmbrilexSensorDivision::heelFront);
  const auto triple = forceDevice("Insole", Chirality::right, OmbrilexSensorDivision::heelMidFront,
                                  OmbrilexImuOptions::accelAndGyro);
  const auto accel = forceDevice("Dorsal", Chirality::none, OmbrilexSensorDivision::area1, OmbrilexImuOptions::accel);
  const auto empty = forceDevice("Empty", Chirality::left, OmbrilexSensorDivision::heelFront);
  // The pair is listed second but is the one device with a header, which moves it to the front of
  // the result. Its first header name is trimmed to "Ferse"; the second is blank, so the area
  // falls back to its own name, "front".
  const auto measurement = forceMeasurement({
      {single, {forceFrame(single, 0, {1})}, std::nullopt},
      {pair, {forceFrame(pair, 0, {1, 2})}, forceHeader(pair, {"  Ferse ", "   "})},
      {triple, {forceFrame(triple, 0, {1, 2, 3})}, std::nullopt},
      {accel, {forceFrame(accel, 0, {1})}, std::nullopt},
      {empty, {}, std::nullopt},
  });
  // The map names one series as hidden. Insole_L_Ferse is absent from it and is expected to be
  // visible.
  const auto build = fastLineSeriesFromMeasurement(measurement, DisplayUnitFormat::newton,
                                                   VisibleSeriesMap{{"Insole_L_total", false}});
  // A device with one area gets no total, since the total would repeat that area; Pad therefore
  // yields Pad_area1 alone. IMU series follow the areas, gyroscope before accelerometer, and
  // Dorsal shows that the accel option adds no gyro series.
  EXPECT_EQ(namesOf(build.series),
            (std::vector<std::string>{"Insole_L_total", "Insole_L_Ferse", "Insole_L_front", "Pad_area1",
                                      "Insole_R_total", "Insole_R_heel", "Insole_R_mid", "Insole_R_front",
                                      "Insole_R_gyroX", "Insole_R_gyroY", "Insole_R_gyroZ", "Insole_R_accX",
                                      "Insole_R_accY", "Insole_R_accZ", "Dorsal_area1", "Dorsal_accX", "Dorsal_accY", "Dorsal_accZ"}));
  // Devices with a sensor header come first, then those with frames only.
  ASSERT_EQ(build.seriesData.size(), 4u);  // the device without frames gets nothing
  EXPECT_FALSE(build.series[0]->isVisible());
  EXPECT_TRUE(build.series[1]->isVisible());
  // Totals are drawn thicker than areas: index 0 is Insole_L_total, index 1 is Insole_L_Ferse.
  EXPECT_EQ(build.series[0]->width(), 4);
  EXPECT_EQ(build.series[1]->width(), 2);
  // Index 8 is Insole_R_gyroX and index 11 is Insole_R_accX, so the dash pattern tells the two
  // sensors apart.
  EXPECT_EQ(build.series[8]->dashPattern(), (std::vector<double>{2, 3}));
  EXPECT_EQ(build.series[11]->dashPattern(), (std::vector<double>{8, 4}));
  EXPECT_EQ(build.series[11]->yAxisName(), std::optional<std::string>("IMU"));
  // Index 4 is Insole_R_total; a force series names no axis, while IMU series are tied to the
  // "IMU" one.
  EXPECT_FALSE(build.series[4]->yAxisName());
  // Colours: the header's profile, else the chirality's defaults.
  EXPECT_EQ(build.series[4]->color(), static_cast<std::uint32_t>(defaultOmbrilexSensorColor(Chirality::right)));
  EXPECT_EQ(build.series[5]->color(),
            static_cast<std::uint32_t>(defaultOmbrilexAreaColor(Chirality::right, OmbrilexSensorArea::heel)));
  EXPECT_EQ(build.series[8]->color(),
            static_cast<std::uint32_t>(defaultOmbrilexImuColor(Chirality::right, ImuArea::gyroX)));
  // A series reads its device's list, so a replacement in place is seen.
  EXPECT_EQ(build.seriesData[0].first, "Insole_L");
  // Only the list's content is replaced here; the series built earlier must report the new sample,
  // and its yOf must pick the total, 3.0.
  build.seriesData[0].second->data() = {ChartData{500, 3.0}};
  EXPECT_EQ(build.series[0]->data().size(), 1u);
  EXPECT_EQ(build.series[0]->yOf(build.series[0]->data()[0]), 3.0);
}

TEST(ForceChartSeriesTest, RecordedColoursWithoutAlphaAreDrawnOpaque) {
  const auto pair = forceDevice("Insole", Chirality::left, OmbrilexSensorDivision::heelFront);
  auto header = forceHeader(pair);
  header.sensorColor = 0xFF0000;                // a six-digit text: no alpha
  header.areaHeaders[0].color = 0x800000FF;     // half transparent, as recorded
  header.areaHeaders[1].color = 0xFFFFFF;
  const auto build = fastLineSeriesFromMeasurement(
      forceMeasurement({{pair, {forceFrame(pair, 0, {1, 2})}, header}}), DisplayUnitFormat::newton, std::nullopt);
  ASSERT_EQ(namesOf(build.series), (std::vector<std::string>{"Insole_L_total", "Insole_L_heel", "Insole_L_front"}));
  // A zero top byte counts as missing alpha and is filled with FF: 0xFF0000 becomes 0xFFFF0000.
  // The heel's 0x80 is a real alpha and stays, so its colour passes through unchanged.
  EXPECT_EQ(build.series[0]->color(), 0xFFFF0000u);
  EXPECT_EQ(build.series[1]->color(), 0x800000FFu);
  EXPECT_EQ(build.series[2]->color(), 0xFFFFFFFFu);
}

TEST(ForceChartSeriesTest, TheTwoSidesOfAPairWithOneNameStayApart) {
  const auto left = forceDevice("Insole", Chirality::left, OmbrilexSensorDivision::heelFront);
  const auto right = forceDevice("Insole", Chirality::right, OmbrilexSensorDivision::heelFront);
  // The sides get different frame counts and forces, so samples merged under the shared name
  // "Insole" or swapped between sides would show.
  const auto build = fastLineSeriesFromMeasurement(
      forceMeasurement({{left, {forceFrame(left, 0, {1, 2})}, std::nullopt},
                        {right, {forceFrame(right, 0, {5, 6}), forceFrame(right, 1, {5, 6})}, std::nullopt}}),
      DisplayUnitFormat::newton, std::nullopt);
  ASSERT_EQ(build.seriesData.size(), 2u);
  EXPECT_EQ(build.seriesData[0].first, "Insole_L");
  EXPECT_EQ(build.seriesData[1].first, "Insole_R");
  EXPECT_EQ(build.seriesData[1].second->data().size(), 2u);
  // Index 3 is Insole_R_total, after the three left series; its first total is 5 + 6 = 11.
  EXPECT_EQ(build.series[3]->data().front().total, 11.0);
}

TEST(ForceChartSeriesTest, AnAreaIdThatIsNoAreaFailsTheBuild) {
  const auto device = forceDevice("Insole", Chirality::left, OmbrilexSensorDivision::heelFront);
  auto header = forceHeader(device);
  // An unknown id is not skipped or drawn under a default name: the whole build throws, even
  // though the other area is valid.
  header.areaHeaders[0].id = 99;
  const auto measurement = forceMeasurement({{device, {forceFrame(device, 0, {1, 2})}, header}});
  EXPECT_THROW(fastLineSeriesFromMeasurement(measurement, DisplayUnitFormat::newton, std::nullopt), std::runtime_error);
}

TEST(ForceChartSeriesTest, FramesBecomeSamplesInNewtonOrKpa) {
  // Front is left out of the sizes on purpose, to have an area whose pressure cannot be computed.
  const auto sized = forceDevice("Insole", Chirality::left, OmbrilexSensorDivision::heelMidFront,
                                 OmbrilexImuOptions::gyro,
                                 std::map<OmbrilexSensorArea, std::int64_t>{{OmbrilexSensorArea::heel, 400},
                                                                            {OmbrilexSensorArea::mid, 200}});
  struct Case {
    const char* what;
    OmbrilexFrame frame;
    DisplayUnitFormat unit;
    std::optional<double> total, area0, area1, area2;
  };
  // Pressure is force / size * 1000: heel 10 / 400 gives 25, mid 20 / 200 gives 100, and the total
  // is their sum, 125, not total force over total size. Front has no size, so its 30 N adds
  // nothing. Negative forces are left out of the total too: 10 and 30 make 40. With no usable area
  // the total is empty rather than 0, which would draw as a real reading.
  const Case cases[] = {
      {"newton", forceFrame(sized, 7, {10, 20, 30}), DisplayUnitFormat::newton, 60, 10, 20, 30},
      {"kPa sums pressures; an area without size has none", forceFrame(sized, 7, {10, 20, 30}),
       DisplayUnitFormat::kPa, 125, 25, 100, std::nullopt},
      {"a negative force is a gap", forceFrame(sized, 7, {10, -1, 30}), DisplayUnitFormat::newton, 40, 10,
       std::nullopt, 30},
      {"a dropped frame has no values", forceFrame(sized, 7, {-1, -1, -1}), DisplayUnitFormat::kPa, std::nullopt,
       std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto point = frameToChartData(c.frame, 3, sized.areaSizes(), c.unit);
    // x is the frame's number times the interval, 7 * 3 = 21, and does not depend on the forces or
    // the unit.
    EXPECT_DOUBLE_EQ(point.x, 21) << c.what;
    EXPECT_EQ(point.total, c.total) << c.what;
    EXPECT_EQ(point.area0, c.area0) << c.what;
    EXPECT_EQ(point.area1, c.area1) << c.what;
    EXPECT_EQ(point.area2, c.area2) << c.what;
  }
  // kPa without area sizes shows newton.
  const auto bare = forceDevice("Bare");
  EXPECT_EQ(frameToChartData(forceFrame(bare, 1, {1, 2, 3}), 10, bare.areaSizes(), DisplayUnitFormat::kPa).total, 6.0);

  // The interval is whole milliseconds: 3,333 us steps by 3 ms.
  const auto points = mapOmbrilexFrameToChartData(
      sized, {forceFrame(sized, 0, {1, 1, 1}, std::array<double, 3>{1e30, 0.25, NAN}), forceFrame(sized, 2, {1, 1, 1})},
      3333us, DisplayUnitFormat::newton);
  // Frame number 2 lands at 2 * 3 = 6, not 6.666. The number counts, not the position in the list:
  // this is the second frame, and number 1 is absent.
  EXPECT_DOUBLE_EQ(points[1].x, 6);
  ASSERT_TRUE(points[0].gyroscope);
  // The axes are judged one by one: 1e30 is dropped, 0.25 stays, and NaN is passed on as a present
  // value. NaN never equals itself, hence isnan instead of a comparison.
  EXPECT_FALSE(points[0].gyroscope->x);
  EXPECT_EQ(points[0].gyroscope->y, 0.25);
  EXPECT_TRUE(points[0].gyroscope->z && std::isnan(*points[0].gyroscope->z));
  // A frame recorded without IMU values gets no gyroscope at all, even on a device that has one.
  EXPECT_FALSE(points[1].gyroscope);
}

// An IMU unit needs both the "IMU" axis and a gyro or acc name. The load unit passes through when
// there is no axis; a mismatch between name and axis gives an empty text instead of a guess.
TEST(ForceChartSeriesTest, UnitsOfSeries) {
  EXPECT_EQ(unitForLoadSeries("Insole_R_gyroY", "IMU", "N"), "rad/s");
  EXPECT_EQ(unitForLoadSeries("Insole_R_accZ", "IMU", "kPa"), "g");
  EXPECT_EQ(unitForLoadSeries("Insole_R_heel", std::nullopt, "kPa"), "kPa");
  EXPECT_EQ(unitForLoadSeries("Insole_R_heel", std::nullopt, "N"), "N");
  EXPECT_EQ(unitForLoadSeries("Insole_R_gyroY", "Other", "N"), "");
  EXPECT_EQ(unitForLoadSeries(std::nullopt, "IMU", "N"), "");
  EXPECT_EQ(unitForLoadSeries("Insole_R_heel", "IMU", "N"), "");
}

// A drawn series whose renderer exists at once; after-frame work runs when the test says.
struct Drawn : ChartSeriesController {
  bool visible = true;
  int notified = 0;
  bool isVisible() const override { return visible; }
  void setVisible(bool v) override { visible = v; }
  // Counts calls, so a test can tell "left untouched" from "set to the value it already had".
  void notifyVisibilityChanged() override { ++notified; }
  bool hasRenderer() const override { return true; }
  void updateDataPoints(std::optional<std::vector<int>> removed, std::vector<int> added) override {
    lastRemoved = std::move(removed);
    lastAdded = std::move(added);
  }
  std::optional<std::vector<int>> lastRemoved;
  std::vector<int> lastAdded;
};

// Stands in for the frame loop: work is held until draw(), so a test decides when a frame has
// passed.
struct Frames {
  std::vector<std::function<void()>> queued;
  // The returned function captures this, so the Frames object must outlive the source that holds
  // it and must not move; the tests declare it first.
  SeriesDataAndController::AfterFrame scheduler() {
    return [this](std::function<void()> action) { queued.push_back(std::move(action)); };
  }
  void draw() {
    // The queue is emptied before its actions run. Work that an action schedules goes to the next
    // draw and cannot disturb this loop.
    auto now = std::move(queued);
    queued.clear();
    for (auto& action : now) action();
  }
};

TEST(SeriesDataAndControllerTest, HiddenSeriesStayHiddenOverEmptyRangesAndRebuilds) {
  Frames frames;
  SeriesDataAndController source({ChartData{0, 1.0}}, frames.scheduler());
  auto total = std::make_shared<Drawn>();
  auto heel = std::make_shared<Drawn>();
  source.addController("A_total", total);
  source.addController("A_heel", heel);
  frames.draw();
  // Set after the first frame, so no deferred work can overwrite it. From here heel is the series
  // that must stay hidden and total the one that must come back.
  heel->visible = false;  // the user hid it

  source.hideForEmptyRange();
  EXPECT_FALSE(total->visible);
  EXPECT_TRUE(source.hidden());
  // Were the visibility recorded again here, total would be remembered as hidden and the restore
  // below would not show it.
  source.hideForEmptyRange();  // twice: the first remembered visibility stays
  source.restoreAfterEmptyRange();
  EXPECT_TRUE(total->visible);
  EXPECT_FALSE(heel->visible);

  // A rebuild: new controllers under the same ids stay hidden until restored, then take the
  // remembered visibility after their first frame.
  source.hideForFullRebuild();
  auto total2 = std::make_shared<Drawn>();
  auto heel2 = std::make_shared<Drawn>();
  source.addController("A_total", total2);
  source.addController("A_heel", heel2);
  frames.draw();
  EXPECT_FALSE(total2->visible);
  EXPECT_FALSE(heel2->visible);
  source.restoreForFullRebuild();
  EXPECT_EQ(source.pendingVisibility("A_total"), true);
  EXPECT_EQ(source.pendingVisibility("A_heel"), false);
  auto total3 = std::make_shared<Drawn>();
  auto heel3 = std::make_shared<Drawn>();
  // Starts opposite to its remembered visibility, as heel3 does by starting visible, so the
  // deferred step has to change both.
  total3->visible = false;
  source.addController("A_total", total3);
  source.addController("A_heel", heel3);
  EXPECT_FALSE(total3->visible);  // not before its first frame
  frames.draw();
  EXPECT_TRUE(total3->visible);
  EXPECT_FALSE(heel3->visible);
  EXPECT_EQ(heel3->notified, 1);

  // A controller replaced before its frame is left alone.
  source.restoreForFullRebuild();
  // Both controllers use one id and are added before a frame passes. When draw() runs, stale is no
  // longer the registered one, so it keeps its visibility and is not notified; fresh takes the
  // hidden state.
  auto stale = std::make_shared<Drawn>();
  source.addController("A_heel", stale);
  auto fresh = std::make_shared<Drawn>();
  source.addController("A_heel", fresh);
  frames.draw();
  EXPECT_TRUE(stale->visible);
  EXPECT_EQ(stale->notified, 0);
  EXPECT_FALSE(fresh->visible);

  // The source takes the added indexes first and the removed ones second, the reverse of
  // updateDataPoints; different values on the two sides would expose a swap.
  source.updateDataSource({0, 1}, std::vector<int>{0});
  EXPECT_EQ(fresh->lastAdded, (std::vector<int>{0, 1}));
  EXPECT_EQ(fresh->lastRemoved, std::vector<int>{0});
}

TEST(SeriesDataAndControllerTest, DeferredVisibilityAfterTheSourceIsGoneDoesNothing) {
  Frames frames;
  // Declared outside the block, like the queue, so both outlive the source and the callbacks can
  // still run against a live controller.
  auto drawn = std::make_shared<Drawn>();
  {
    // The calls below pass through a rebuild, an empty range and a replaced controller, so work
    // may be waiting from several paths when the block ends.
    SeriesDataAndController source({}, frames.scheduler());
    source.hideForFullRebuild();
    source.restoreForFullRebuild();
    source.addController("A_total", std::make_shared<Drawn>());
    source.hideForEmptyRange();
    source.restoreAfterEmptyRange();
    source.addController("A_total", drawn);
  }
  // Runs whatever was queued after the source is destroyed. An action must notice that and stop,
  // since touching the source would be a use after free.
  frames.draw();
  EXPECT_EQ(drawn->notified, 0);
}

}  // namespace
}  // namespace quantorium
