/*
 * Runs the player against a real two-second clip that ffmpeg generates for each test, and against
 * input that cannot play. The fixture skips a test when ffmpeg or the GStreamer plug-ins are
 * absent, so a pass needs a working media backend. Playback is asynchronous, so the tests drive
 * tasks with runTask and poll for positions with pumpUntil.
 */
#include "pressure_charts/video/qt_media_video_player.h"

#include <gtest/gtest.h>

#include <QMediaPlayer>
#include <QProcess>
#include <QStandardPaths>
#include <QVideoSink>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using quantorium::testing::pumpUntil;
using quantorium::testing::runTask;

// The demuxer and the decoder a camera's MP4 needs, wherever the system keeps its plug-ins.
bool gstreamerCanPlayMp4() {
  std::vector<std::filesystem::path> dirs;
  if (const char* path = std::getenv("GST_PLUGIN_SYSTEM_PATH")) dirs.emplace_back(path);
  dirs.emplace_back("/usr/lib/x86_64-linux-gnu/gstreamer-1.0");
  dirs.emplace_back("/usr/lib/aarch64-linux-gnu/gstreamer-1.0");
  dirs.emplace_back("/usr/lib/gstreamer-1.0");
  for (const auto& dir : dirs) {
    // The error_code overload reports a directory that cannot be read as a plain false instead of
    // throwing. Both plug-ins must lie in the same directory to count.
    std::error_code error;
    if (std::filesystem::exists(dir / "libgstisomp4.so", error) && std::filesystem::exists(dir / "libgstlibav.so", error)) {
      return true;
    }
  }
  return false;
}

class QtMediaVideoPlayerTest : public ::testing::Test {
 protected:
  // GTEST_SKIP and ASSERT return from SetUp at once, and GoogleTest then leaves the test body out,
  // so the bodies can rely on the clip being there.
  void SetUp() override {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
    if (!gstreamerCanPlayMp4()) GTEST_SKIP() << "the GStreamer MP4 demuxer or libav decoders are not installed";
    video = dir.path() / "testsrc.mp4";
    QProcess process;
    process.start(ffmpeg, {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=duration=2:size=320x240:rate=25",
                           "-pix_fmt", "yuv420p", "-y", QString::fromStdString(video.string())});
    ASSERT_TRUE(process.waitForFinished(120'000)) << "ffmpeg did not finish";
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
  }

  quantorium::testing::TempDir dir;
  std::filesystem::path video;
};

TEST_F(QtMediaVideoPlayerTest, PlaysPausesSeeksAndSetsTheSpeedOfARealVideo) {
  const auto player = QtMediaVideoPlayer::create(video.string());
  QVideoSink sink;
  int frames = 0;
  QObject::connect(&sink, &QVideoSink::videoFrameChanged, [&] { ++frames; });
  player->mediaPlayer().setVideoOutput(&sink);
  EXPECT_FALSE(player->isInitialized());

  const auto ready = runTask(player->initialize());
  ASSERT_TRUE(ready.isSuccess()) << ready.failure().value_or("");
  EXPECT_TRUE(player->isInitialized());
  // The margin of 0.15 s is just under four frames at 25 frames a second.
  EXPECT_NEAR(std::chrono::duration<double>(player->duration()).count(), 2.0, 0.15);
  EXPECT_TRUE(runTask(player->initialize()).isSuccess()) << "a second initialisation is a no-op";

  player->setVolume(0);
  ASSERT_TRUE(player->setPlaybackSpeed(1.5).isSuccess());
  EXPECT_DOUBLE_EQ(player->mediaPlayer().playbackRate(), 1.5);
  player->play();
  // A moving position alone would not show that pictures are decoded, so a frame must have reached
  // the sink too.
  ASSERT_TRUE(pumpUntil([&] { return player->isPlaying() && player->position() > 0us && frames > 0; }, 20s))
      << "position " << player->position().count() << " us, " << frames << " frames";
  player->pause();
  EXPECT_FALSE(player->isPlaying());

  player->seekTo(1s);
  // The seek is made while paused, so the position stays near 1 s; strictly between 0.9 s and 1.1
  // s passes.
  ASSERT_TRUE(pumpUntil([&] { return std::chrono::abs(player->position() - 1s) < 100ms; }, 20s))
      << "position " << player->position().count() << " us";
}

TEST_F(QtMediaVideoPlayerTest, RefusesWhatCannotPlay) {
  const auto player = QtMediaVideoPlayer::create(video.string());
  for (double speed : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) EXPECT_TRUE(player->setPlaybackSpeed(speed).isFailure()) << speed;

  const auto missing = QtMediaVideoPlayer::create((dir.path() / "missing.mp4").string());
  const auto result = runTask(missing->initialize());
  ASSERT_TRUE(result.isFailure());
  EXPECT_NE(result.failure()->find("missing.mp4"), std::string::npos) << *result.failure();
  EXPECT_FALSE(missing->isInitialized());

  // The name ends like a video's, so the refusal has to come from the content.
  const auto notVideo = dir.path() / "notes.mp4";
  std::ofstream(notVideo) << "not a video";
  const auto garbage = runTask(QtMediaVideoPlayer::create(notVideo.string())->initialize());
  EXPECT_TRUE(garbage.isFailure());
}

}  // namespace
}  // namespace quantorium
