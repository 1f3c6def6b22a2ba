/*
 * Drives the playback bloc with events and checks the measurement frame, the videos that follow it
 * and the sync points between the two. A fixture adds an event, drains the queue and then reads
 * the bloc's state; time passes only when a test moves a clock by hand. Frame numbers become
 * measurement time through the sample rate, and a video's sync points map that time to a picture,
 * with the slope between points as its speed. Fake players record what the bloc asks of them, so
 * no real video is involved.
 */
#include "pressure_charts/playback_bloc.h"

#include <gtest/gtest.h>

#include <test_support.h>

#include "foundation/named_loggers.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::drainEvents;

// A player whose calls are counted; it initialises when told to.
class FakeVideoPlayer : public PlaybackVideoPlayer {
 public:
  bool initialised = false;
  std::optional<std::string> initFailure;
  bool playing = false;
  // Moves only through seekTo, also while playing, so a test that reads it sees where the bloc
  // last sent the video.
  Duration at{0};
  Duration length = 10s;
  std::vector<double> speeds;
  std::vector<Duration> seeks;
  double volume = 1;
  bool refuseSpeed = false;

  bool isInitialized() const override { return initialised; }
  QCoro::Task<Result<std::string, void>> initialize() override {
    if (initFailure) co_return Failure(*initFailure);
    initialised = true;
    co_return Success<>{};
  }
  bool isPlaying() const override { return playing; }
  Duration position() const override { return at; }
  Duration duration() const override { return length; }
  void play() override { playing = true; }
  void pause() override { playing = false; }
  void seekTo(Duration position) override {
    at = position;
    seeks.push_back(position);
  }
  Result<std::string, void> setPlaybackSpeed(double speed) override {
    // Recorded before the refusal, so refused attempts count as well.
    speeds.push_back(speed);
    if (refuseSpeed) return Failure(std::string("refused"));
    return Success<>{};
  }
  void setVolume(double v) override { volume = v; }
};

TesmarChartLoaded loadedOf(std::int64_t frames, Duration sampleRate = 10ms, TesmarMetadata metadata = {}) {
  TesmarChartLoaded loaded;
  loaded.minimumMeasurementLengthInFrames = frames;
  loaded.sampleRate = sampleRate;
  loaded.metadataReport = std::move(metadata);
  return loaded;
}

// Owns a bloc that has already handled Initialize when the constructor returns, which
// measurement() relies on as it dereferences the source held in the state.
struct PlaybackFixture {
  explicit PlaybackFixture(std::int64_t frames = 100, std::vector<std::shared_ptr<VideoStreamSource>> videos = {},
                           bool useStored = false, Duration sampleRate = 10ms, TesmarMetadata metadata = {})
      : bloc(PlaybackBloc::create(clock, std::move(videos), useStored)) {
    // Subscribed before Initialize, so published may already hold frames of the setup; tests that
    // compare it whole clear it first.
    subscription = bloc->stream().listen([this](const PlaybackState& s) { published.push_back(s.frameNumber); });
    bloc->add(playback::Initialize{loadedOf(frames, sampleRate, std::move(metadata))});
    drainEvents();
  }
  ~PlaybackFixture() {
    // The listener writes to published through this, so it is cancelled before the bloc closes.
    subscription.cancel();
    bloc->close();
  }
  const MeasurementStreamSource& measurement() const { return *bloc->state().measurementStreamSource; }
  void add(PlaybackEvent event) {
    bloc->add(std::move(event));
    drainEvents();
  }

  // Declared before the bloc because the constructor passes it to create; members are built in
  // this order and destroyed in reverse.
  VirtualClock clock;
  std::shared_ptr<PlaybackBloc> bloc;
  std::vector<std::int64_t> published;
  Subscription subscription;
};

// Ticks fired by hand at chosen monotonic times.
class HandClock : public Clock {
 public:
  SystemTime now() const override { return SystemTime(std::chrono::duration_cast<SystemTime::duration>(_at)); }
  MonotonicTime monotonicNow() const override { return MonotonicTime(_at); }
  Timer singleShot(Duration, std::function<void()>) override { return {}; }
  // Keeps only the latest callback; the empty timer it returns does not stop it, so fireAt can run
  // it at any time after play.
  Timer periodic(Duration, std::function<void()> callback) override {
    tick = std::move(callback);
    return {};
  }
  // The time is set before the callback runs, since the callback can only learn it from this
  // clock. Without an earlier periodic call tick is empty and calling it throws.
  void fireAt(Duration at) {
    _at = at;
    tick();
  }
  std::function<void()> tick;

 private:
  Duration _at{0};
};

// Each tick divides the time since a reference by the frame interval and moves the reference by
// whole frames only: after 35 ms it stands at 30, not 35, so late ticks cause no drift. A tick
// that completes no frame is not reported.
TEST(MeasurementPlayerTest, SkipsWholeFramesAndCarriesTheRemainder) {
  HandClock clock;
  std::vector<std::int64_t> ticks;
  MeasurementPlayer player(clock, 10ms, [&](std::int64_t n) { ticks.push_back(n); });
  player.play();
  clock.fireAt(35ms);  // a late tick: three frames at once, 5 ms left over
  clock.fireAt(39ms);  // 9 ms since the carried reference: nothing
  clock.fireAt(40ms);  // 10 ms: one frame
  clock.fireAt(71ms);
  EXPECT_EQ(ticks, (std::vector<std::int64_t>{3, 1, 3}));
}

TEST(PlaybackBlocTest, PlaysInRealTimeAndStopsAtTheLastFrame) {
  PlaybackFixture f(10);
  EXPECT_EQ(f.measurement().maxFrameNumber(), 9);
  f.add(playback::SetLoopPlayback{false});
  f.add(playback::Play{});
  ASSERT_TRUE(f.measurement().isPlaying());
  f.published.clear();
  // The 6 ms left over at the first tick make 22 ms at the second, two frames, and the 2 ms left
  // then make 18 ms at the third, one frame.
  f.clock.advance(48ms);  // three 16 ms ticks at 10 ms per frame: 1, 3, 4
  drainEvents();
  EXPECT_EQ(f.published, (std::vector<std::int64_t>{1, 3, 4}));
  // Frame 9 is due after 90 ms, so a further second shows that playback stops there and publishes
  // nothing beyond it.
  f.clock.advance(1s);
  drainEvents();
  EXPECT_EQ(f.measurement().currentFrame(), 9);
  EXPECT_FALSE(f.measurement().isPlaying());
  EXPECT_EQ(f.bloc->state().frameNumber, 9);
  for (auto frame : f.published) EXPECT_LE(frame, 9);
  // Play at the end without loop does nothing.
  f.add(playback::Play{});
  EXPECT_FALSE(f.measurement().isPlaying());
}

TEST(PlaybackBlocTest, LoopsFromTheStart) {
  // Looping is on without being asked for; the test of the stop at the end has to switch it off.
  PlaybackFixture f(10);
  f.add(playback::LastFrame{});
  f.add(playback::Play{});
  EXPECT_TRUE(f.measurement().isPlaying());
  EXPECT_EQ(f.bloc->state().frameNumber, 0) << "play at the end starts again";
  f.clock.advance(200ms);
  drainEvents();
  EXPECT_TRUE(f.measurement().isPlaying()) << "the end restarts playback";
  EXPECT_LT(f.measurement().currentFrame(), 9);
  EXPECT_NE(std::find(f.published.begin(), f.published.end(), 9), f.published.end());
}

TEST(PlaybackBlocTest, MovesStayWithinTheMeasurement) {
  struct Case {
    const char* name;
    std::int64_t from;
    PlaybackEvent event;
    std::int64_t expected;
  };
  const Case cases[] = {
      {"beyond the end", 3, playback::GoToFrame{500}, 99}, {"before the start", 3, playback::GoToFrame{-4}, 0},
      {"next", 3, playback::NextFrame{}, 4},               {"next at the end", 99, playback::NextFrame{}, 99},
      {"previous at 0", 0, playback::PreviousFrame{}, 0},  {"first", 50, playback::FirstFrame{}, 0},
      {"last", 50, playback::LastFrame{}, 99},
  };
  for (const auto& c : cases) {
    PlaybackFixture f;
    f.add(playback::GoToFrame{c.from});
    // Drops the frame published by the move to the starting point. The event under test must
    // publish exactly once, even where the frame stays the same, as with next at 99.
    f.published.clear();
    f.add(c.event);
    EXPECT_EQ(f.measurement().currentFrame(), c.expected) << c.name;
    EXPECT_EQ(f.published, std::vector<std::int64_t>{c.expected}) << c.name << ": published once";
  }
}

TEST(PlaybackBlocTest, StepsFrameByFrameEvery250MsAndStopsAtTheEnds) {
  for (const bool forward : {true, false}) {
    PlaybackFixture f(10);
    // Two steps from either end: forward goes 7, 8, 9 and backward 2, 1, 0.
    f.add(playback::GoToFrame{forward ? 7 : 2});
    f.add(playback::Play{});
    f.add(playback::StartFrameByFrame{forward});
    EXPECT_FALSE(f.measurement().isPlaying()) << "stepping pauses playback";
    ASSERT_TRUE(f.bloc->state().frameByFrameTimer);
    f.add(playback::StartFrameByFrame{!forward});  // ignored while stepping
    const auto start = f.measurement().currentFrame();
    f.clock.advance(250ms);
    drainEvents();
    EXPECT_EQ(f.measurement().currentFrame(), forward ? start + 1 : start - 1);
    // At 499 ms in all the second step, due at 500 ms, has not come yet.
    f.clock.advance(249ms);
    drainEvents();
    EXPECT_EQ(f.measurement().currentFrame(), forward ? start + 1 : start - 1);
    // Time for eight more steps where one is left, so the timer must end itself.
    f.clock.advance(2s);
    drainEvents();
    EXPECT_EQ(f.measurement().currentFrame(), forward ? 9 : 0);
    EXPECT_FALSE(f.bloc->state().frameByFrameTimer) << "stopped itself at the end";
  }
}

TEST(PlaybackBlocTest, RefusesToPlayWithoutAFrameInterval) {
  testing::LogCapture log(vizLog());
  // A sample rate of 0 ms gives frames no length, so no elapsed time can be turned into a frame
  // count; play is refused and logged.
  PlaybackFixture f(10, {}, false, 0ms);
  f.add(playback::Play{});
  f.clock.advance(100ms);
  drainEvents();
  EXPECT_FALSE(f.measurement().isPlaying());
  EXPECT_EQ(f.measurement().currentFrame(), 0);
  EXPECT_TRUE(log.contains("no frame interval"));
}

std::shared_ptr<VideoStreamSource> videoOf(const std::shared_ptr<FakeVideoPlayer>& player, VideoSync sync = {},
                                           std::string path = "/videos/side.mp4") {
  return std::make_shared<VideoStreamSource>(std::move(path), player, std::move(sync));
}

TEST(PlaybackBlocTest, WaitsForEveryVideoBeforeMoving) {
  auto ready = std::make_shared<FakeVideoPlayer>();
  auto broken = std::make_shared<FakeVideoPlayer>();
  broken->initFailure = "no codec";
  // Captured before the fixture is built, because the failure is logged while Initialize runs.
  testing::LogCapture log(vizLog());
  PlaybackFixture f(100, {videoOf(ready), videoOf(broken, {}, "/videos/top.mp4")});
  EXPECT_TRUE(ready->initialised);
  EXPECT_EQ(ready->volume, 0) << "videos play muted";
  EXPECT_TRUE(log.contains("Error initializing video /videos/top.mp4: no codec"));
  for (PlaybackEvent event : {PlaybackEvent{playback::Play{}}, PlaybackEvent{playback::GoToFrame{5}},
                              PlaybackEvent{playback::StartFrameByFrame{true}}}) {
    f.add(event);
  }
  EXPECT_FALSE(f.measurement().isPlaying());
  EXPECT_EQ(f.measurement().currentFrame(), 0);
  EXPECT_FALSE(f.bloc->state().frameByFrameTimer);
  f.add(playback::SetLoopPlayback{false});
  EXPECT_FALSE(f.bloc->state().loopPlayback) << "the loop switch needs no videos";
}

TEST(PlaybackBlocTest, VideosFollowTheClockAndTheirSpeedIsSetOnlyWhenItChanges) {
  auto player = std::make_shared<FakeVideoPlayer>();
  // Offset 1 s, then the video runs at double speed up to measurement time 0.5 s, then at 1.
  const VideoSync sync({{0ms, 1000ms}, {500ms, 2000ms}, {1500ms, 3000ms}});
  PlaybackFixture f(200, {videoOf(player, sync)});
  EXPECT_EQ(player->speeds, std::vector<double>{2});
  // Frame 20 is 200 ms, where the double speed gives 1000 + 2 * 200 = 1400 ms.
  f.add(playback::GoToFrame{20});
  EXPECT_EQ(player->at, 1400ms);
  f.add(playback::Play{});
  EXPECT_TRUE(player->playing);
  // Playback passes 500 ms, where the slope drops from 2 to 1. With 16 ms ticks, 62 of them cover
  // 992 ms, so it pauses at frame 119: 1190 ms, with the video at 2690 ms.
  f.clock.advance(1s);
  drainEvents();
  EXPECT_EQ(player->speeds, (std::vector<double>{2, 1})) << "once per change, not per frame";
  f.add(playback::Pause{});
  EXPECT_FALSE(player->playing);
  const auto t = f.measurement().currentFrame() * 10ms;
  EXPECT_EQ(player->at, 2000ms + (t - 500ms)) << "paused videos stand at the picture of the frame";
}

TEST(PlaybackBlocTest, ARefusedSpeedIsTriedAgain) {
  auto player = std::make_shared<FakeVideoPlayer>();
  player->refuseSpeed = true;
  PlaybackFixture f(100, {videoOf(player)});
  const auto& source = *f.bloc->state().streamSources().front();
  EXPECT_FALSE(source.appliedSpeed());
  f.add(playback::GoToFrame{3});
  player->refuseSpeed = false;
  f.add(playback::GoToFrame{4});
  EXPECT_EQ(source.appliedSpeed(), 1.0);
  EXPECT_EQ(player->speeds.back(), 1.0);
  // At least one attempt each from Initialize, frame 3 and frame 4: a refused speed is not
  // remembered as applied.
  EXPECT_GE(player->speeds.size(), 3u);
}

TEST(PlaybackBlocTest, TakesTheStoredSyncOfVideosTheFileLists) {
  auto listed = std::make_shared<FakeVideoPlayer>();
  auto unlisted = std::make_shared<FakeVideoPlayer>();
  const VideoSync stored({{0ms, 2500ms}});
  const VideoSync own({{0ms, 700ms}});
  // Videos are matched by file name alone: the listed Windows path finds /videos/side.mp4, and the
  // lookups below use another folder or none.
  TesmarMetadata metadata({VideoSyncMetadata{"C:\\recordings\\side.mp4", 0, 0, 0, stored}}, std::nullopt, nullptr);
  PlaybackFixture f(100, {videoOf(listed, own), videoOf(unlisted, own, "/videos/top.mp4")}, true, 10ms, metadata);
  EXPECT_EQ(f.bloc->state().videoStreamSource("side.mp4")->videoSync(), stored);
  EXPECT_EQ(f.bloc->state().videoStreamSource("/elsewhere/top.mp4")->videoSync(), own);
  EXPECT_EQ(listed->at, 2500ms);
  EXPECT_EQ(unlisted->at, 700ms);
}

// Holds one video with sync points over a measurement of 1000 frames. player is declared before f
// because f's initialiser puts it into the bloc.
struct SyncFixture {
  explicit SyncFixture(VideoSync sync, Duration length = 10s, Duration sampleRate = 10ms)
      : player([&] {
          auto p = std::make_shared<FakeVideoPlayer>();
          p->length = length;
          return p;
        }()),
        f(1000, {videoOf(player, std::move(sync))}, false, sampleRate) {}
  std::vector<SyncPoint> points() const { return f.bloc->state().videoStreamSource(kPath)->videoSync().syncPoints(); }

  // Must equal the default path of videoOf, or points() would look up a video the bloc does not
  // have.
  static constexpr const char* kPath = "/videos/side.mp4";
  std::shared_ptr<FakeVideoPlayer> player;
  PlaybackFixture f;
};

TEST(PlaybackVideoSyncTest, AddsPointsAtTheMappedOrPreviewedPicture) {
  SyncFixture s(VideoSync({{0ms, 1000ms}}));
  s.f.add(playback::GoToFrame{100});  // 1 s: the video at 2 s
  s.f.add(playback::AdjustVideoSyncPreview{SyncFixture::kPath, 100ms});
  s.f.add(playback::AdjustVideoSyncPreview{SyncFixture::kPath, 100ms});
  EXPECT_EQ(s.player->at, 2200ms);
  EXPECT_EQ(s.f.measurement().currentFrame(), 100) << "a preview leaves the frame";
  s.f.add(playback::AddVideoSyncPoint{SyncFixture::kPath});
  EXPECT_EQ(s.points(), (std::vector<SyncPoint>{{0ms, 1000ms}, {1000ms, 2200ms}}));

  // A move ends the preview: the next point takes the mapped picture (speed 1.2 after 1 s).
  s.f.add(playback::AdjustVideoSyncPreview{SyncFixture::kPath, 500ms});
  s.f.add(playback::GoToFrame{200});
  s.f.add(playback::AddVideoSyncPoint{SyncFixture::kPath});
  // Beyond the last point the last slope goes on: 2200 + 1.2 * 1000 = 3400 ms, without the 500 ms
  // of the dropped preview.
  EXPECT_EQ(s.points().back(), (SyncPoint{2000ms, 3400ms}));

  // A time that already has a point only republishes the frame.
  s.f.published.clear();
  s.f.add(playback::AdjustVideoSyncPreview{SyncFixture::kPath, 300ms});
  s.f.published.clear();
  const auto before = s.points();
  s.f.add(playback::AddVideoSyncPoint{SyncFixture::kPath});
  EXPECT_EQ(s.points(), before);
  EXPECT_EQ(s.f.published, std::vector<std::int64_t>{200});
}

TEST(PlaybackVideoSyncTest, PreviewsStayWithinTheVideo) {
  struct Case {
    const char* name;
    Duration length;
    Duration delta;
    Duration expected;
  };
  // The video stands at 1 s.
  const Case cases[] = {{"below zero", 10s, -3s, 0ms},
                        {"beyond the end", 3s, 5s, 3s},
                        {"no known length", 0ms, 50s, 51s}};
  // A length of 0 means the length is unknown and sets no upper limit, so 1 s plus 50 s stays 51
  // s.
  for (const auto& c : cases) {
    SyncFixture s(VideoSync({{0ms, 1000ms}}), c.length);
    s.f.add(playback::AdjustVideoSyncPreview{SyncFixture::kPath, c.delta});
    EXPECT_EQ(s.player->at, c.expected) << c.name;
    EXPECT_EQ(s.f.bloc->currentVideoSyncPosition(SyncFixture::kPath)->videoDuration, c.expected) << c.name;
  }
}

TEST(PlaybackVideoSyncTest, GoesToAPointsFrameAndExactPicture) {
  SyncFixture s(VideoSync({{0ms, 500ms}, {1234ms, 1900ms}}));
  // Points count from 1. 1234 ms falls in frame 123, whose own time of 1230 ms would map to about
  // 1895 ms; the video is put at the point's exact 1900 ms instead.
  s.f.add(playback::GoToVideoSyncPoint{SyncFixture::kPath, 2});
  EXPECT_EQ(s.f.measurement().currentFrame(), 123);
  EXPECT_EQ(s.player->at, 1900ms);
  EXPECT_EQ(s.f.bloc->currentVideoSyncPosition(SyncFixture::kPath)->videoDuration, 1900ms);
  s.f.add(playback::GoToVideoSyncPoint{SyncFixture::kPath, 3});  // no such point
  EXPECT_EQ(s.f.measurement().currentFrame(), 123);
}

TEST(PlaybackVideoSyncTest, EditsKeepTheSyncValidAndSorted) {
  struct Case {
    const char* name;
    VideoSync start;
    std::function<PlaybackEvent()> edit;
    std::vector<SyncPoint> expected;
  };
  const std::string path = SyncFixture::kPath;
  // A valid update is sorted by measurement time. An edit that would make video time fall, uses a
  // negative time or names no existing point or video leaves the list as it was.
  const Case cases[] = {
      {"update out of order", VideoSync({{0ms, 0ms}}),
       [&] { return playback::UpdateVideoSynchronization{path, VideoSync({{900ms, 1900ms}, {100ms, 1100ms}})}; },
       {{100ms, 1100ms}, {900ms, 1900ms}}},
      {"update falling in video time", VideoSync({{0ms, 0ms}}),
       [&] { return playback::UpdateVideoSynchronization{path, VideoSync({{100ms, 1900ms}, {900ms, 1100ms}})}; },
       {{0ms, 0ms}}},
      {"update with a negative time", VideoSync({{0ms, 0ms}}),
       [&] { return playback::UpdateVideoSynchronization{path, VideoSync({{-100ms, 0ms}})}; }, {{0ms, 0ms}}},
      {"remove the offset", VideoSync({{0ms, 500ms}, {1000ms, 1500ms}}),
       [&] { return playback::RemoveVideoSyncPoint{path, 1}; }, {{1000ms, 1500ms}}},
      {"remove beyond the list", VideoSync({{0ms, 500ms}}), [&] { return playback::RemoveVideoSyncPoint{path, 2}; },
       {{0ms, 500ms}}},
      {"an unknown video", VideoSync({{0ms, 500ms}}),
       [&] { return playback::RemoveVideoSyncPoint{"/videos/top.mp4", 1}; }, {{0ms, 500ms}}},
  };
  for (const auto& c : cases) {
    SyncFixture s(c.start);
    s.f.add(c.edit());
    EXPECT_EQ(s.points(), c.expected) << c.name;
  }
}

TEST(PlaybackVideoSyncTest, ShiftsAPointToTheCurrentFrameAndPicture) {
  SyncFixture s(VideoSync({{0ms, 500ms}, {1000ms, 1500ms}}));
  s.f.add(playback::GoToFrame{150});  // 1.5 s: the video at 2 s
  s.f.add(playback::AdjustVideoSyncPreview{SyncFixture::kPath, 200ms});
  s.f.add(playback::ShiftVideoSyncPoint{SyncFixture::kPath, 2});
  EXPECT_EQ(s.points(), (std::vector<SyncPoint>{{0ms, 500ms}, {1500ms, 2200ms}}));
  // Shifting the offset past the other point in video time is refused.
  s.f.add(playback::AdjustVideoSyncPreview{SyncFixture::kPath, 2s});
  // Would put the point at 1500 ms and 4200 ms, after the 2200 ms of point 2.
  s.f.add(playback::ShiftVideoSyncPoint{SyncFixture::kPath, 1});
  EXPECT_EQ(s.points(), (std::vector<SyncPoint>{{0ms, 500ms}, {1500ms, 2200ms}}));
}

TEST(PlaybackVideoSyncTest, RefusesEditsWithoutAFrameInterval) {
  // Without a frame interval the current frame has no time to store, and a point's time leads to
  // no frame.
  SyncFixture s(VideoSync({{0ms, 500ms}}), 10s, 0ms);
  s.f.add(playback::AddVideoSyncPoint{SyncFixture::kPath});
  s.f.add(playback::GoToVideoSyncPoint{SyncFixture::kPath, 1});
  EXPECT_EQ(s.points(), (std::vector<SyncPoint>{{0ms, 500ms}}));
  EXPECT_EQ(s.f.measurement().currentFrame(), 0);
}

}  // namespace
}  // namespace quantorium
