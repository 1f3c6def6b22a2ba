/*
 * Runs the video player against real files on disk: a short generated clip, a path with no file
 * behind it and a file of plain text. Loading is a coroutine that runTask drives to its result,
 * while pumpUntil waits, up to a limit, for what arrives later, such as frames and positions. The
 * first test takes one player through loading, playing, pausing and seeking; the second covers
 * what must be refused.
 */
#include "qt_media_video_player.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QMediaPlayer>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "temp_dir.h"
#include "test_support.h"
#include "test_video.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using quantorium::testing::pumpUntil;
using quantorium::testing::runTask;

class QtMediaVideoPlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine that cannot produce the clip skips the tests instead of failing them; a skip in
    // SetUp also keeps the test body from running.
    if (const auto why = testing::testVideoUnavailable()) GTEST_SKIP() << *why;
    video = dir.path() / "testsrc.mp4";
    const auto failed = testing::writeTestVideo(video);
    ASSERT_FALSE(failed) << *failed;
  }

  quantorium::testing::TempDir dir;
  std::filesystem::path video;
};

TEST_F(QtMediaVideoPlayerTest, PlaysPausesSeeksAndSetsTheSpeedOfARealVideo) {
  const auto player = QtMediaVideoPlayer::create(video.string());
  int frames = 0;
  player->setPictureListener([&] { ++frames; });
  EXPECT_FALSE(player->isInitialized());

  const auto ready = runTask(player->initialize());
  ASSERT_TRUE(ready.isSuccess()) << ready.failure().value_or("");
  EXPECT_TRUE(player->isInitialized());
  // Loaded, the first picture is there before anything plays.
  ASSERT_TRUE(pumpUntil([&] { return frames > 0; }, 20s));
  EXPECT_FALSE(player->isPlaying());
  // Accepts 1.85 to 2.15 s.
  EXPECT_NEAR(std::chrono::duration<double>(player->duration()).count(), 2.0, 0.15);
  EXPECT_TRUE(runTask(player->initialize()).isSuccess()) << "a second initialisation is a no-op";

  player->setVolume(0);
  ASSERT_TRUE(player->setPlaybackSpeed(1.5).isSuccess());
  EXPECT_DOUBLE_EQ(player->mediaPlayer().playbackRate(), 1.5);
  player->play();
  ASSERT_TRUE(pumpUntil([&] { return player->isPlaying() && player->position() > 0us && frames > 0; }, 20s))
      << "position " << player->position().count() << " us, " << frames << " frames";
  player->pause();
  EXPECT_FALSE(player->isPlaying());
  // The frames arrive as pictures of the video's size.
  EXPECT_EQ(player->currentPicture().size(), QSize(320, 240));
  EXPECT_EQ(player->videoSize(), QSize(320, 240));

  // The player is paused here, so the position settles at the target instead of running past it;
  // readings between 0.9 and 1.1 s pass.
  player->seekTo(1s);
  ASSERT_TRUE(pumpUntil([&] { return std::chrono::abs(player->position() - 1s) < 100ms; }, 20s))
      << "position " << player->position().count() << " us";
}

TEST_F(QtMediaVideoPlayerTest, RefusesWhatCannotPlay) {
  const auto player = QtMediaVideoPlayer::create(video.string());
  // NaN and infinity need the finite check in setPlaybackSpeed, because neither is less than or
  // equal to 0.
  for (double speed : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) EXPECT_TRUE(player->setPlaybackSpeed(speed).isFailure()) << speed;

  const auto missing = QtMediaVideoPlayer::create((dir.path() / "missing.mp4").string());
  const auto result = runTask(missing->initialize());
  ASSERT_TRUE(result.isFailure());
  EXPECT_NE(result.failure()->find("missing.mp4"), std::string::npos) << *result.failure();
  EXPECT_FALSE(missing->isInitialized());

  const auto notVideo = dir.path() / "notes.mp4";
  std::ofstream(notVideo) << "not a video";
  const auto garbage = runTask(QtMediaVideoPlayer::create(notVideo.string())->initialize());
  EXPECT_TRUE(garbage.isFailure());
}

}  // namespace
}  // namespace quantorium
