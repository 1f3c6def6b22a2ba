// The row of pressure pictures of all devices.

#include "chart_views/tesmar_sensor_painter_row.h"

#include <gtest/gtest.h>

#include <QWheelEvent>
#include <QApplication>

#include "chart_fixtures.h"
#include "foundation/clock.h"
#include "mask_fixtures.h"
#include "pressure_views/sensor_painter_cache.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::calibratedGridConfiguration;
using testing::partOn;

// Pairs each configuration, in the given order, with an empty list of frame results: enough for
// cell lookup and layout, with no measurement to draw.
TesmarChartLoaded chartOf(std::vector<TesmarConfiguration> configurations) {
  TesmarChartLoaded chart;
  for (auto& c : configurations) {
    chart.tesmarDeviceToResults.emplace_back(TesmarOfflineDeviceInformation(c), std::make_shared<std::vector<TesmarResultsForFrame>>());
  }
  return chart;
}

TEST(SensorPainterRowTest, ActiveAreaCellsByDevice) {
  const auto left = calibratedGridConfiguration("L", 2, 2, "left");
  const auto right = calibratedGridConfiguration("R", 2, 2, "right");
  const auto chart = chartOf({left, right});
  const auto area = [](std::vector<TesmarAreaForDevice> parts) { return TesmarArea(std::move(parts), "u", "a"); };
  // Having no areas counts as success with an empty value, unlike the two failures below.
  EXPECT_FALSE(activeAreaCellsByDeviceId(chart, {}).value()) << "no areas, no cells";
  const auto stranger = calibratedGridConfiguration("X", 2, 2);
  // Two ways to fail with the same error: one area naming the left mat twice, and one area naming
  // a device the chart does not have.
  for (const auto& bad : {area({partOn(left, {0}), partOn(left, {1})}), area({partOn(stranger, {0})})}) {
    const auto result = activeAreaCellsByDeviceId(chart, {bad});
    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.failure(), kAreaDevicesError);
  }
  // Two areas over cell 1 of the left mat list it once, where it came first.
  const auto cells = activeAreaCellsByDeviceId(chart, {area({partOn(left, {1, 3})}), area({partOn(left, {0, 1})})}).value();
  ASSERT_TRUE(cells);
  ASSERT_TRUE(cells->contains("L"));
  EXPECT_FALSE(cells->contains("R")) << "a device without parts gets no entry";
  std::vector<int> numbers;
  for (const auto& c : cells->at("L")) numbers.push_back(c.cell.scanningOrderNumber());
  // The first area gives 1 and 3; the second offers 0 and 1, and 1 is already there. The result
  // keeps order of arrival and is not sorted.
  EXPECT_EQ(numbers, (std::vector<int>{1, 3, 0}));
}

TEST(SensorPainterRowTest, LayoutAtOneScaleWithGaps) {
  // Two 20 × 20 mm mats in 1000 × 300: scale min(996 / 40, 298 / 20) = 14.9, gap (996 − 596) / 4 = 100.
  const auto boxes = sensorPainterRowLayout(chartOf({calibratedGridConfiguration("R", 2, 2, "right"),
                                                     calibratedGridConfiguration("L", 2, 2, "left")}),
                                            {1000, 300});
  // The right mat is passed first, so the layout has to reorder. Each box is 20 × 14.9 + 2 = 300
  // wide, and the second starts one box and one gap after the first, at 100 + 300 + 100 = 500.
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].deviceId, "L") << "left first";
  EXPECT_NEAR(boxes[0].box.left(), 100, 1e-9);
  EXPECT_NEAR(boxes[0].box.width(), 300, 1e-9);
  EXPECT_NEAR(boxes[0].box.top(), 0, 1e-9);
  EXPECT_NEAR(boxes[1].box.left(), 500, 1e-9);
  // Geometries without cells: both scales 1, 2 × 2 boxes.
  TesmarChartLoaded empty;
  // The result list is null here, so the layout must work from the geometry alone.
  empty.tesmarDeviceToResults.emplace_back(TesmarOfflineDeviceInformation(TesmarConfiguration()), nullptr);
  const auto tiny = sensorPainterRowLayout(empty, {100, 50});
  ASSERT_EQ(tiny.size(), 1u);
  // With no extent to scale, only the 2 pixels added to each box remain.
  EXPECT_EQ(tiny[0].box.size(), QSizeF(2, 2));
}

// Two mats without ids (older files) each get their place and their own picture slot.
TEST(SensorPainterRowTest, MatsWithoutIdsEachGetTheirOwnPicture) {
  const auto chart = std::make_shared<TesmarChartLoaded>(
      chartOf({calibratedGridConfiguration("", 2, 2, "left"), calibratedGridConfiguration("", 2, 2, "right")}));
  const auto boxes = sensorPainterRowLayout(*chart, {1000, 300});
  ASSERT_EQ(boxes.size(), 2u);
  // Both device ids are empty and cannot tell the mats apart, so the key has to. A device that has
  // an id uses it as its key, as the "L" check shows.
  EXPECT_NE(boxes[0].key, boxes[1].key);
  EXPECT_EQ(boxes[0].key, sensorRowKeyOf(chart->tesmarDeviceToResults[0].first));
  EXPECT_EQ(boxes[1].key, sensorRowKeyOf(chart->tesmarDeviceToResults[1].first));
  EXPECT_EQ(boxes[0].deviceId, "");
  EXPECT_EQ(sensorRowKeyOf(TesmarOfflineDeviceInformation(calibratedGridConfiguration("L", 2, 2))), "L");

  // There is no playback and no frame data, so each mat shows a message, which is looked up by key
  // and not by device id.
  TesmarSensorPainterRow row({.state = chart}, nullptr);
  row.resize(1000, 300);
  row.show();
  EXPECT_FALSE(row.messageOf(boxes[0].key).isEmpty());
  EXPECT_FALSE(row.messageOf(boxes[1].key).isEmpty());
  int shown = 0;
  for (auto* child : row.findChildren<QWidget*>()) shown += child->isVisible() ? 1 : 0;
  // One visible child per mat: a shared slot would leave only one.
  EXPECT_EQ(shown, 2);
}

TEST(SensorPainterRowTest, PicturesOfARecordingFollowThePlaybackFrame) {
  testing::RecordedChartFixture recording;
  const auto chart = recording.open(false, std::chrono::seconds(10));  // frames 0 .. 1000 loaded
  SystemClock clock;
  auto playback = PlaybackBloc::create(clock, {}, false);
  playback->add(playback::Initialize{*chart});
  {
    // The enclosing scope destroys the row before the playback it follows is closed.
    TesmarSensorPainterRow row({.state = chart}, playback);
    row.resize(800, 300);
    row.show();
    auto* left = row.pictureOf("LEFT");
    ASSERT_NE(left, nullptr);
    ASSERT_NE(row.pictureOf("RIGHT"), nullptr);
    EXPECT_EQ(left->width(), row.pictureOf("RIGHT")->width()) << "one scale";
    playback->add(playback::GoToFrame{300});
    // The picture is asked for again and checked for null in each poll, because the row can show a
    // text in its place, and a picture need not have results yet.
    ASSERT_TRUE(testing::waitUntil([&] { return row.pictureOf("LEFT") && row.pictureOf("LEFT")->inputs().settings.resultsForFrame &&
                                                row.pictureOf("LEFT")->inputs().settings.resultsForFrame->frameNumber() == 300; }));
    // Comparing with the pointer taken before the jump shows that a new frame updates the widget
    // in place instead of rebuilding it.
    EXPECT_EQ(row.pictureOf("LEFT"), left) << "the same cache, new frame";
    testing::drainEvents();
    testing::saveScreenshot(&row, "sensor_painter_row");
    // A frame outside the loaded chunk: the text instead of the picture.
    playback->add(playback::GoToFrame{2500});
    ASSERT_TRUE(testing::waitUntil([&] { return !row.messageOf("LEFT").isEmpty(); }));
    EXPECT_EQ(row.messageOf("LEFT"), "Selected frame is not loaded");
    // The wheel zooms within 0.1 … 10.
    for (int k = 0; k < 30; ++k) {
      // An angle delta of 120 is one notch of an ordinary wheel. Thirty notches are enough to
      // reach the upper limit, where the zoom must stop exactly.
      QWheelEvent wheel(QPointF(400, 150), row.mapToGlobal(QPointF(400, 150)), QPoint(), QPoint(0, 120), Qt::NoButton,
                        Qt::NoModifier, Qt::NoScrollPhase, false);
      QApplication::sendEvent(&row, &wheel);
    }
    EXPECT_EQ(row.zoom(), TesmarSensorPainterRow::kMaxZoom);
    // Setting the zoom directly is clamped too: 0.001 becomes the minimum.
    row.setZoom(0.001, {0, 0});
    EXPECT_EQ(row.zoom(), TesmarSensorPainterRow::kMinZoom);
    // Areas naming a device twice: the row shows the error and no picture.
    const auto& leftConfig = chart->tesmarDeviceToResults.front().first.configuration();
    // Both parts belong to the same device, the case that activeAreaCellsByDeviceId() rejects. The
    // row passes that error on and drops pictures it was already showing.
    row.setConfig({.state = chart, .activeAreas = {TesmarArea({partOn(leftConfig, {0}), partOn(leftConfig, {1})}, "u", "a")}});
    EXPECT_EQ(row.rowError(), kAreaDevicesError);
    EXPECT_EQ(row.pictureOf("LEFT"), nullptr);
  }
  playback->close();
}

}  // namespace
}  // namespace quantorium
