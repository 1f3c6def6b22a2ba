#include "multimedia/multimedia_library.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <limits>
#include <filesystem>
#include <string>
#include <vector>

#include "fake_plugin/fake_multimedia_plugin.h"
#include "temp_dir.h"
#include "test_support.h"
#include "test_video.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using quantorium::testing::pumpUntil;
using quantorium::testing::runTask;
using Journal = std::vector<std::string>;

// Goes through plugin() like any caller, so it gets the very object whose journal the players and
// sounds write to. A failed open throws, which gtest reports as a test failure.
testing::FakeMultimediaPlugin& fakeOf(const std::shared_ptr<MultimediaLibrary>& library) {
  const auto plugin = runTask(library->plugin());
  if (plugin.isFailure()) throw std::runtime_error(plugin.failure()->toString());
  // The fake is the only plug-in this library opens.
  return static_cast<testing::FakeMultimediaPlugin&>(*plugin.value());
}

TEST(MultimediaLibraryTest, WhatIsAskedBeforeThePlugInIsThereIsDoneOnceItIs) {
  const auto library = MultimediaLibrary::create(QUANTORIUM_FAKE_MULTIMEDIA_PLUGIN);
  // The sound's constructor already asks for the plug-in, so the open begins here, before any task
  // is run.
  auto playing = multimediaLoopingSound(library, "qrc:/loud.wav");
  playing->setVolume(0.25);
  playing->play();
  // Asked to play and to stop while the plug-in opens: it never starts.
  auto stopped = multimediaLoopingSound(library, "qrc:/quiet.wav");
  stopped->play();
  EXPECT_TRUE(stopped->isPlaying()) << "what was asked, until the sound is there";
  stopped->stop();
  EXPECT_FALSE(stopped->isPlaying());

  const auto player = multimediaVideoPlayer(library, "walk.mp4");
  int pictures = 0;
  player->setPictureListener([&] { ++pictures; });
  player->setVolume(0.5);
  // Zero, negative, NaN and infinite speeds are refused without a plug-in, and the journal below
  // shows that none was kept.
  for (double speed : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) EXPECT_TRUE(player->setPlaybackSpeed(speed).isFailure()) << speed;
  ASSERT_TRUE(player->setPlaybackSpeed(2.0).isSuccess());
  EXPECT_FALSE(player->isInitialized());
  EXPECT_EQ(player->videoSize(), QSize());

  const auto ready = runTask(player->initialize());
  ASSERT_TRUE(ready.isSuccess()) << ready.failure().value_or("");
  EXPECT_TRUE(player->isInitialized());
  EXPECT_EQ(pictures, 1) << "the listener set before reaches the plug-in's player";
  EXPECT_EQ(player->videoSize(), QSize(320, 240));
  EXPECT_EQ(player->duration(), Duration(2s));

  // In the journal, volume comes before play for the loud sound. The quiet one has neither play
  // nor stop, as its requests cancelled out before it existed. For the player, listener, speed and
  // volume come in the order of adopt(), not in the order set above, and initialize follows them.
  auto& fake = fakeOf(library);
  // Both sounds were made by the time the player's open came back: the open is one, shared.
  EXPECT_EQ(fake.journal, (Journal{"sound qrc:/loud.wav", "volume 0.250000", "play", "sound qrc:/quiet.wav",
                                   "video walk.mp4", "listener", "speed 2.000000", "volume 0.500000", "initialize"}));
  EXPECT_TRUE(playing->isPlaying());
  EXPECT_FALSE(stopped->isPlaying());
  playing->stop();
  EXPECT_EQ(fake.journal.back(), "stop");
  EXPECT_TRUE(runTask(player->initialize()).isSuccess());
  EXPECT_EQ(fake.journal.back(), "initialize") << "a later initialisation goes to the same player";
}

TEST(MultimediaLibraryTest, WithoutThePlugInNoVideoPlaysAndNoSoundIsMade) {
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::shared_ptr<MultimediaLibrary> library;
    std::optional<SharedLibraryFailureKind> kind;  // none: no library at all
    std::string named;                            // in the player's failure
  };
  const auto missing = dir.path() / kMultimediaPluginFile;
  // libm loads but does not export the entry, so it gives the second kind of failure; the null
  // library does not get as far as opening anything.
  const std::vector<Case> cases{
      {"no file", MultimediaLibrary::create(missing), SharedLibraryFailureKind::libraryMissing, missing.string()},
      {"no entry", MultimediaLibrary::create("libm.so.6"), SharedLibraryFailureKind::functionMissing, kMultimediaPluginEntry},
      {"no library", nullptr, std::nullopt, "no media plug-in"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sound = multimediaLoopingSound(c.library, "qrc:/loud.wav");
    sound->setVolume(0.5);
    sound->play();
    const auto player = multimediaVideoPlayer(c.library, "walk.mp4");
    const auto ready = runTask(player->initialize());
    ASSERT_TRUE(ready.isFailure());
    EXPECT_NE(ready.failure()->find("walk.mp4"), std::string::npos) << *ready.failure();
    EXPECT_NE(ready.failure()->find(c.named), std::string::npos) << *ready.failure();
    EXPECT_FALSE(player->isInitialized());
    // play() on a player that could not be initialised is dropped without an error.
    player->play();
    EXPECT_FALSE(player->isPlaying());
    EXPECT_EQ(player->position(), Duration::zero());
    // A null library has no plugin() to ask, so for it the player's message is the check.
    if (c.kind) {
      const auto plugin = runTask(c.library->plugin());
      ASSERT_TRUE(plugin.isFailure());
      EXPECT_EQ(plugin.failure()->kind, *c.kind);
    }
    // With no real sound, isPlaying() answers from the remembered request, so the stop must still
    // clear it.
    sound->stop();
    EXPECT_FALSE(sound->isPlaying());
  }
}

// The real plug-in, from where the build puts it beside the program: it links nothing of the
// program and plays a real video.
TEST(MultimediaLibraryTest, TheRealPlugInPlaysARealVideo) {
  if (const auto why = testing::testVideoUnavailable()) GTEST_SKIP() << *why;
  testing::TempDir dir;
  const auto video = dir.path() / "testsrc.mp4";
  const auto failed = testing::writeTestVideo(video);
  ASSERT_FALSE(failed) << *failed;
  const auto player = multimediaVideoPlayer(MultimediaLibrary::create(QUANTORIUM_MULTIMEDIA_PLUGIN), video.string());
  int frames = 0;
  player->setPictureListener([&] { ++frames; });
  player->setVolume(0);
  const auto ready = runTask(player->initialize());
  ASSERT_TRUE(ready.isSuccess()) << ready.failure().value_or("");
  // A picture is awaited before play() is called: initialize() alone must bring one to the
  // listener.
  ASSERT_TRUE(pumpUntil([&] { return frames > 0; }, 20s));
  EXPECT_EQ(player->videoSize(), QSize(320, 240));
  player->play();
  // Waits for both conditions together, since isPlaying() may turn true before the position has
  // moved past zero.
  ASSERT_TRUE(pumpUntil([&] { return player->isPlaying() && player->position() > 0us; }, 20s))
      << "position " << player->position().count() << " us";
  player->pause();
}

}  // namespace
}  // namespace quantorium
