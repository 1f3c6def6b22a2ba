/*
 * Checks the video pane with fake players whose size, colour and recorded seeks the tests can set
 * or read. build() hands the same player to a stream source in the bloc and to the pane, so what
 * the bloc does to a player shows in the pane. initialise() needs build() first, because it adds
 * its event to the bloc created there.
 */
#include "chart_views/video_playback.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include "fake_video_player.h"
#include "pressure_charts/playback_bloc.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

TEST(VideoAspectRatioTest, FromTheVideoSize) {
  struct Case {
    QSize size;
    double ratio;
  };
  // 480 / 640 gives 0.75. A zero or negative side gives 1, and so does QSize(), which Qt
  // constructs as -1 × -1.
  for (const auto& c : {Case{{1920, 1080}, 16.0 / 9.0}, Case{{480, 640}, 0.75}, Case{{0, 0}, 1}, Case{{-5, 10}, 1},
                        Case{{640, 0}, 1}, Case{QSize(), 1}}) {
    EXPECT_DOUBLE_EQ(videoAspectRatio(c.size), c.ratio) << c.size.width() << "x" << c.size.height();
  }
}

class VideoPlaybackTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // The pane goes before the bloc it listens to is closed. The bloc is null if no build() has
    // run, hence the check.
    pane.reset();
    if (playback) playback->close();
    testing::drainEvents();
  }
  void build(std::vector<std::shared_ptr<testing::FakeVideoPlayer>> players) {
    std::vector<std::shared_ptr<VideoStreamSource>> sources;
    std::vector<PlaybackVideo> videos;
    int k = 0;
    for (auto& p : players) {
      // Numbered paths (v0, v1) keep the sources distinct, and the pane's entry gets the same path
      // as its source.
      const std::string path = "/videos/v" + std::to_string(k++) + ".mp4";
      sources.push_back(std::make_shared<VideoStreamSource>(path, p, VideoSync{}));
      videos.push_back({p, path});
    }
    playback = PlaybackBloc::create(clock, sources, false);
    pane = std::make_unique<VideoPlayback>(std::move(videos), playback);
  }
  void initialise() {
    TesmarChartLoaded loaded;
    loaded.minimumMeasurementLengthInFrames = 100;
    loaded.sampleRate = 10ms;
    playback->add(playback::Initialize{loaded});
    testing::drainEvents();
  }

  VirtualClock clock;
  std::shared_ptr<PlaybackBloc> playback;
  std::unique_ptr<VideoPlayback> pane;
};

TEST_F(VideoPlaybackTest, WithoutVideosShowsNothing) {
  build({});
  EXPECT_TRUE(pane->entries().empty());
  EXPECT_EQ(pane->sizeHint(), QSize(0, 0));
  EXPECT_TRUE(pane->isHidden());
}

TEST_F(VideoPlaybackTest, EntriesAreBlackUntilInitialisedThenShowThePictureAtItsRatio) {
  auto wide = std::make_shared<testing::FakeVideoPlayer>();
  auto unknown = std::make_shared<testing::FakeVideoPlayer>();
  unknown->size = QSize(0, 0);
  unknown->color = Qt::darkRed;
  build({wide, unknown});
  pane->resize(320, 600);
  pane->show();
  testing::drainEvents();
  ASSERT_EQ(pane->entries().size(), 2u);
  // Taken before the bloc has initialised the players, so only the black background may show.
  const QImage dark = pane->entries()[0]->grab().toImage();
  EXPECT_EQ(dark.pixelColor(10, 10), QColor(Qt::black));

  initialise();
  ASSERT_TRUE(playback->state().allVideosInitialized());
  auto* first = pane->entries()[0];
  auto* second = pane->entries()[1];
  EXPECT_TRUE(first->showsPicture());
  // At 320 pixels wide this is 180, with one pixel allowed for rounding. The second entry turns
  // from the 16:9 placeholder into a square, so the pane must have laid out again after
  // initialisation.
  EXPECT_NEAR(first->height(), first->width() * 9.0 / 16.0, 1);
  EXPECT_EQ(second->height(), second->width());  // 0 x 0 reads as ratio 1
  EXPECT_EQ(second->y(), first->height());      // one below the other
  EXPECT_EQ(first->grab().toImage().pixelColor(10, 10), QColor(Qt::darkCyan));
  EXPECT_EQ(second->grab().toImage().pixelColor(10, 10), QColor(Qt::darkRed));
  // The pane never drives the players itself.
  const auto seeks = wide->seeks.size();
  pane->resize(400, 600);
  testing::drainEvents();
  EXPECT_EQ(wide->seeks.size(), seeks);
  EXPECT_FALSE(wide->playing);
  testing::saveScreenshot(pane.get(), "video_playback");
}

TEST_F(VideoPlaybackTest, WithoutALayoutItIsAFifthOfTheScreenWide) {
  build({std::make_shared<testing::FakeVideoPlayer>()});
  EXPECT_EQ(pane->sizeHint().width(), QGuiApplication::primaryScreen()->availableGeometry().width() / 5);
}

}  // namespace
}  // namespace quantorium
