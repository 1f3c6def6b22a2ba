/*
 * Tests how several sensors are laid out in one 3D scene and how the view follows their frame
 * streams. The layout test calls combinedSceneSources() directly, without any frames. The stream
 * test feeds controllers into a shown view and pumps events until the frames arrive. The view
 * lives in an inner scope, so it is gone before the controllers are closed.
 */
#include "measuring/live/combined_live_3d_scene.h"

#include <gtest/gtest.h>

#include "geometry_fixtures.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::drainEvents;
using testing::pumpUntil;

// A row of `cells` 10 mm cells starting at x0 mm.
TesmarConfiguration rowSensor(double x0, int cells, TesmarSensorCellStatus status = TesmarSensorCellStatus::ok) {
  std::vector<TesmarSensorCell> list;
  for (int i = 0; i < cells; ++i) {
    const double x = x0 + 10.0 * i;
    // Neighbouring cells share an edge, so rowSensor(10, 20) covers x from 10 to 210 mm.
    list.push_back(testing::cellWithOutline(i, {{x, 0, 0}, {x + 10, 0, 0}, {x + 10, 10, 0}, {x, 10, 0}}, status));
  }
  return TesmarConfiguration::empty().withSensorGeometry(testing::geometryOf(std::move(list))).withPressureCutOffkPa(2);
}

AdjustedTesmarFrame frame(std::int64_t n, int cells) {
  // Successive frame numbers are 10 ms apart in time, and each cell has a pressure of 5, above
  // rowSensor()'s cut-off of 2.
  return AdjustedTesmarFrame(TesmarFrame(DateTime::utc(1'700'000'000'000'000 + n * 10'000), TesmarFrame::RawValues(cells, 0), n),
                             AdjustedTesmarFrame::Pressures(static_cast<std::size_t>(cells), 5.0));
}

TEST(CombinedLive3DTest, SensorsStandInARowTenMillimetresApart) {
  StreamController<AdjustedTesmarFrame> a, b;
  const std::vector<CombinedLiveDevice> devices{{"a", a.stream(), rowSensor(0, 30)}, {"b", b.stream(), rowSensor(10, 20)}};
  const auto sources = combinedSceneSources(devices, {});
  ASSERT_EQ(sources.size(), 2u);
  EXPECT_EQ(sources[0].offsetX, 0);
  // The first row ends at 300 mm and the gap puts the next left edge at 310 mm. An offset moves a
  // sensor's own coordinates, hence 310 - 10 = 300.
  EXPECT_EQ(sources[1].offsetX, 300) << "310 mm minus its lowest x of 10 mm";
  EXPECT_EQ(sources[1].pressureCutOffkPa, 2);
  EXPECT_EQ(sources[0].frame.frameNumber(), 0);
  EXPECT_TRUE(sources[0].frame.pressures().empty()) << "placeholder before the first frame";
  EXPECT_EQ(sources[0].frame.dateTime().microsecondsSinceEpoch(), 946'684'800'000'000);

  // A sensor without active cells takes no room.
  const std::vector<CombinedLiveDevice> masked{{"x", a.stream(), rowSensor(0, 5, TesmarSensorCellStatus::inactive)},
                                               {"a", a.stream(), rowSensor(0, 30)}};
  // The masked sensor comes first on purpose: if it took room, "a" would not start at 0. It gets
  // no source either, so source indices need not match device indices.
  const auto only = combinedSceneSources(masked, {});
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].offsetX, 0);
}

TEST(CombinedLive3DTest, PassesEveryFrameOnAndIgnoresAReplacedStream) {
  StreamController<AdjustedTesmarFrame> a, b, b2;
  std::vector<std::pair<std::string, std::int64_t>> passed;
  {
    CombinedLivePressure3DView view({{"a", a.stream(), rowSensor(0, 3)}, {"b", b.stream(), rowSensor(0, 2)}},
                                    [&](const std::string& id, const AdjustedTesmarFrame& f, const TesmarConfiguration&) {
                                      passed.emplace_back(id, f.frameNumber());
                                    },
                                    CombinedLive3DLook{});
    view.resize(400, 300);
    view.show();
    // The five frames are added without running events in between. Each must still reach the
    // callback, which makes six with the one of "b", while latestFrames() keeps just the newest.
    for (int n = 1; n <= 5; ++n) a.add(frame(n, 3));
    b.add(frame(1, 2));
    ASSERT_TRUE(pumpUntil([&] { return passed.size() == 6; }, std::chrono::seconds(10)));
    EXPECT_EQ(view.latestFrames().at("a").frameNumber(), 5);
    // Replaced stream: the old one's late frame changes nothing, the placeholder stays until the new one's first.
    view.setDevices({{"a", a.stream(), rowSensor(0, 3)}, {"b", b2.stream(), rowSensor(0, 2)}});
    EXPECT_FALSE(view.latestFrames().contains("b"));
    EXPECT_EQ(view.latestFrames().at("a").frameNumber(), 5) << "an unchanged stream keeps its newest frame";
    b.add(frame(2, 2));
    // Gives a wrongly kept subscription the chance to deliver the late frame; without it the
    // checks below could pass too early.
    drainEvents();
    EXPECT_FALSE(view.latestFrames().contains("b"));
    EXPECT_EQ(passed.size(), 6u);
    b2.add(frame(7, 2));
    ASSERT_TRUE(pumpUntil([&] { return view.latestFrames().contains("b"); }, std::chrono::seconds(10)));
    // The scene shows the newest frames once the refresh has run.
    ASSERT_TRUE(pumpUntil([&] { return view.sources().size() == 2 && view.sources()[1].frame.frameNumber() == 7; },
                          std::chrono::seconds(10)));
    view.setDevices({{"a", a.stream(), rowSensor(0, 3)}});
    EXPECT_EQ(view.subscribedDeviceIds(), std::vector<std::string>{"a"});
  }
  a.close();
  b.close();
  b2.close();
}

}  // namespace
}  // namespace quantorium
