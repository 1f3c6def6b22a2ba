/*
 * Builds the whole tile over a recorded measurement and checks that it closes its playback, and
 * which changes keep the chart page and which replace it. The measurement does not load at once,
 * so a test calls build(), waits in loaded(), and only then navigates or reaches into the loaded
 * page. Teardown destroys the tile while the recording and the clock it was built from still
 * exist, then drains what is left in the event queue.
 */
#include "chart_views/tesmar_visualization_tile.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include <cmath>

#include "chart_page_fixtures.h"
#include "chart_views/chart_column_chart.h"
#include "chart_views/chart_loaded_page.h"
#include "chart_views/tesmar_chart_column.h"
#include "fake_video_player.h"
#include "pressure_charts/playback_bloc.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

class VisualizationTileTest : public ::testing::Test {
 protected:
  void TearDown() override {
    tile.reset();
    testing::drainEvents();
  }
  void build(std::vector<PlaybackVideo> videos = {}, QWidget* trailing = nullptr) {
    tile = std::make_unique<TesmarVisualizationTile>(testing::ChartPageRecording::uiSettings(),
                                                     recording.uiData(std::move(videos)), "Preview of the walk",
                                                     trailing, TesmarChartPageParameters{}, nullptr, clock);
    tile->resize(1200, 760);
    tile->show();
  }
  // The charts have taken the loaded range (for the screenshots).
  bool chartsSettled() {
    // Call this only after loaded() has succeeded, because loadedPage() is used without a null
    // check. The range counts as taken once the first chart's visible x range ends beyond 1.5.
    return testing::waitUntil([&] {
      auto* column = tile->page()->mediator()->loadedPage()->chartColumn();
      return column && column->range().visibleXRange(0).end > 1.5;
    });
  }
  bool loaded() {
    // Both conditions are needed: the page must exist, and the playback's source must know more
    // than frame 0, or a jump to a later frame would have no target.
    return testing::waitUntil([&] {
      auto* page = tile->page()->mediator()->loadedPage();
      return page && tile->playback()->state().measurementStreamSource->maxFrameNumber() > 0;
    }, 30'000);
  }

  testing::ChartPageRecording recording;
  VirtualClock clock;
  std::unique_ptr<TesmarVisualizationTile> tile;
};

TEST_F(VisualizationTileTest, OwnsThePlaybackAndNavigationWorksOnceLoaded) {
  build();
  EXPECT_EQ(tile->title()->text(), "Preview of the walk");
  // Pixel sizes are whole numbers, so the computed font size is compared after rounding to the
  // nearest.
  EXPECT_EQ(tile->title()->font().pixelSize(), std::lround(dynamicFontSize(tile.get())));
  EXPECT_TRUE(tile->title()->font().bold());
  EXPECT_EQ(tile->trailing(), nullptr);
  EXPECT_TRUE(tile->playback()->state().videoFileNameToVideoStreamSource.empty());
  ASSERT_TRUE(loaded());
  // Frames count from 0, so the highest number is one less than the count.
  EXPECT_EQ(tile->playback()->state().measurementStreamSource->maxFrameNumber(),
            testing::ChartPageRecording::kFrames - 1);
  tile->playback()->add(playback::GoToFrame{1234});
  testing::drainEvents();
  EXPECT_EQ(tile->playback()->state().frameNumber, 1234);
  EXPECT_TRUE(chartsSettled());
  testing::saveScreenshot(tile.get(), "visualization_tile");

  std::weak_ptr<PlaybackBloc> playback = tile->playback();
  // This extra owner keeps the bloc alive past the reset, so that it can still be asked. It shows
  // that the tile closes the playback and does not merely let go of its reference.
  auto held = playback.lock();
  tile.reset();
  EXPECT_TRUE(held->isClosed());
}

TEST_F(VisualizationTileTest, NewSettingsKeepPlaybackAndPageNewVideoPresenceMakesANewPage) {
  auto* trailing = new QPushButton("Export");
  build({}, trailing);
  // The tile places the button in its own widget tree, three parents down, so Qt's parent
  // ownership deletes it with the tile.
  EXPECT_EQ(trailing->parentWidget()->parentWidget()->parentWidget(), tile.get());
  ASSERT_TRUE(loaded());
  const auto playback = tile->playback();
  // A raw pointer, good for comparison only until the first video arrives and the page is
  // replaced; it is not used after that.
  auto* page = tile->page();

  auto settings = testing::ChartPageRecording::uiSettings();
  settings.showIsobars = true;
  tile->setUiSettings(settings);
  EXPECT_EQ(tile->playback(), playback);
  EXPECT_EQ(tile->page(), page);
  // The setting reaches the page that is already loaded, with no reload in between.
  EXPECT_TRUE(page->mediator()->loadedPage()->showsIsobars());

  // The same data again: same page.
  tile->setUiData(recording.uiData());
  EXPECT_EQ(tile->page(), page);
  // The first video: the page is built afresh and opens the measurement again.
  auto player = std::make_shared<testing::FakeVideoPlayer>();
  tile->setUiData(recording.uiData({{player, "/videos/walk.mp4"}}));
  EXPECT_EQ(tile->playback(), playback);
  // The key carries whether there are videos, so going from none to one changes it and forces a
  // new page, while the playback stays the same object.
  EXPECT_EQ(tile->page()->key(), "TesmarChartWrapper_true");
  EXPECT_TRUE(tile->page()->mediator()->showsLoadingBox());
  // The new page starts with its loading box, so its loaded page must be awaited again before the
  // video pane can be read.
  ASSERT_TRUE(loaded());
  EXPECT_NE(tile->page()->mediator()->loadedPage()->videoPane(), nullptr);
}

TEST_F(VisualizationTileTest, VideosStartFromTheSinglePointAtZero) {
  auto player = std::make_shared<testing::FakeVideoPlayer>();
  build({{player, "/videos/walk.mp4"}});
  const auto source = tile->playback()->state().videoStreamSource("/videos/walk.mp4");
  // The source is found by its file path as soon as the tile is built, before the measurement has
  // loaded.
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->videoSync(), VideoSync::fromOffset(SyncPoint{}));
  ASSERT_TRUE(loaded());
  // Video initialisation is awaited separately, because loaded() looks only at the page and the
  // measurement.
  ASSERT_TRUE(testing::waitUntil([&] { return tile->playback()->state().allVideosInitialized(); }));
  EXPECT_TRUE(chartsSettled());
  testing::saveScreenshot(tile.get(), "visualization_tile_video");
}

}  // namespace
}  // namespace quantorium
