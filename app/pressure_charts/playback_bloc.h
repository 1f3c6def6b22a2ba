#pragma once
// Replays a loaded measurement in real time and keeps its videos in step: the measurement clock,
// one video source per video, and the playback state the chart views follow. Late timer ticks skip
// frames instead of queueing them, so playback keeps real time.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "camera/video_synchronization_map.h"
#include "foundation/clock.h"
#include "foundation/result.h"
#include "foundation/state_holder.h"
#include "foundation/stream.h"
#include "pressure_charts/tesmar_chart_state.h"

namespace quantorium {

// The platform's video player as playback drives it.
class PlaybackVideoPlayer {
 public:
  virtual ~PlaybackVideoPlayer() = default;
  virtual bool isInitialized() const = 0;
  virtual QCoro::Task<Result<std::string, void>> initialize() = 0;
  virtual bool isPlaying() const = 0;
  virtual Duration position() const = 0;
  virtual Duration duration() const = 0;
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seekTo(Duration position) = 0;
  virtual Result<std::string, void> setPlaybackSpeed(double speed) = 0;
  virtual void setVolume(double volume) = 0;
};

// Counts whole frame intervals on a 16 ms tick; the remainder carries to the next tick.
class MeasurementPlayer {
 public:
  MeasurementPlayer(Clock& clock, Duration sampleRate, std::function<void(std::int64_t)> onTick);

  void play();
  void pause();
  bool isPlaying() const { return _timer.has_value(); }

  static constexpr Duration kTick = std::chrono::milliseconds(16);

 private:
  void tick();

  Clock& _clock;
  Duration _sampleRate;
  std::function<void(std::int64_t)> _onTick;
  std::optional<Timer> _timer;
  MonotonicTime _reference;
};

class MeasurementStreamSource {
 public:
  MeasurementStreamSource(Clock& clock, std::int64_t maxFrameNumber, Duration sampleRate);

  Duration sampleRate() const { return _sampleRate; }
  std::int64_t maxFrameNumber() const { return _maxFrameNumber; }
  std::int64_t currentFrame() const { return _currentFrame; }
  bool isPlaying() const { return _player.isPlaying(); }

  // False when already playing, at the end, or without a frame interval to play at.
  bool play();
  void pause();
  void goToFrame(std::int64_t frame);
  void firstFrame();
  void lastFrame();
  void nextFrame();
  void previousFrame();

  Stream<std::int64_t> onFrameChanged() const { return _frames.stream(); }
  Stream<bool> onPlaybackEnded() const { return _ended.stream(); }

 private:
  void onTick(std::int64_t frames);
  std::int64_t clamped(std::int64_t frame) const { return std::clamp<std::int64_t>(frame, 0, _maxFrameNumber); }

  Duration _sampleRate;
  std::int64_t _maxFrameNumber;
  std::int64_t _currentFrame = 0;
  StreamController<std::int64_t> _frames;
  StreamController<bool> _ended;
  MeasurementPlayer _player;
};

// One video. Immutable but for the speed last handed to the player; a new sync is a new source.
class VideoStreamSource {
 public:
  VideoStreamSource(std::string videoPath, std::shared_ptr<PlaybackVideoPlayer> player, VideoSync videoSync);

  const std::string& videoPath() const { return _videoPath; }
  // The part after the last path separator: the key of the video in the playback state.
  std::string fileName() const;
  const std::shared_ptr<PlaybackVideoPlayer>& player() const { return _player; }
  const VideoSync& videoSync() const { return _videoSync; }
  std::optional<double> appliedSpeed() const { return _appliedSpeed; }
  SyncPoint offset() const;
  SyncPoint scalePoint() const;

  Duration position(Duration measurementTime) const;
  void seek(Duration measurementTime);
  void play();
  void pause() { _player->pause(); }
  // Muted, at the speed of the video's start.
  Result<std::string, void> initialized();
  // Talks to the player only when the speed changes; a refused speed is tried again next time.
  Result<std::string, void> setSpeedForMeasurement(Duration measurementTime);
  bool isPlaying() const { return _player->isPlaying(); }

 private:
  const VideoSynchronizationMap& timing() const;

  std::string _videoPath;
  std::shared_ptr<PlaybackVideoPlayer> _player;
  VideoSync _videoSync;
  mutable std::optional<VideoSynchronizationMap> _timing;
  std::optional<double> _appliedSpeed;
};

std::string videoFileNameOf(const std::string& path);

struct PlaybackState {
  std::shared_ptr<MeasurementStreamSource> measurementStreamSource;
  std::map<std::string, std::shared_ptr<VideoStreamSource>> videoFileNameToVideoStreamSource;
  std::shared_ptr<Timer> frameByFrameTimer;
  std::int64_t frameNumber = 0;
  bool loopPlayback = true;

  // Keys each source by its file name (a later one replaces an earlier one); loops, no timer.
  PlaybackState(std::shared_ptr<MeasurementStreamSource> clock,
                const std::vector<std::shared_ptr<VideoStreamSource>>& videos);

  std::vector<std::shared_ptr<VideoStreamSource>> streamSources() const;
  Duration measurementDuration() const;
  bool allVideosInitialized() const;
  std::shared_ptr<VideoStreamSource> videoStreamSource(const std::string& path) const;

  // Every published state is news to listeners, also an unchanged copy.
  friend bool operator==(const PlaybackState&, const PlaybackState&) { return false; }
};

namespace playback {
struct Initialize {
  TesmarChartLoaded chartState;
};
struct Play {};
struct Pause {};
struct SetLoopPlayback {
  bool loopPlayback = true;
};
struct GoToFrame {
  std::int64_t frame = 0;
};
struct NextFrame {};
struct PreviousFrame {};
struct FirstFrame {};
struct LastFrame {};
struct StartFrameByFrame {
  bool forward = true;
};
struct StopFrameByFrame {};
// Added by the holder itself.
struct UpdateFrameNumber {
  std::int64_t frame = 0;
};
struct PlaybackCompleted {};
struct VideoInitialized {
  std::string videoPath;
};
// Edits of a video's sync points; index counts from 1.
struct AddVideoSyncPoint {
  std::string videoPath;
};
struct RemoveVideoSyncPoint {
  std::string videoPath;
  int index = 1;
};
struct GoToVideoSyncPoint {
  std::string videoPath;
  int index = 1;
};
struct AdjustVideoSyncPreview {
  std::string videoPath;
  Duration delta{0};
};
struct ShiftVideoSyncPoint {
  std::string videoPath;
  int index = 1;
};
struct UpdateVideoSynchronization {
  std::string videoPath;
  VideoSync videoSync;
};
}  // namespace playback

using PlaybackEvent =
    std::variant<playback::Initialize, playback::Play, playback::Pause, playback::SetLoopPlayback, playback::GoToFrame,
                 playback::NextFrame, playback::PreviousFrame, playback::FirstFrame, playback::LastFrame,
                 playback::StartFrameByFrame, playback::StopFrameByFrame, playback::UpdateFrameNumber,
                 playback::PlaybackCompleted, playback::VideoInitialized, playback::AddVideoSyncPoint,
                 playback::RemoveVideoSyncPoint, playback::GoToVideoSyncPoint, playback::AdjustVideoSyncPreview,
                 playback::ShiftVideoSyncPoint, playback::UpdateVideoSynchronization>;

class PlaybackBloc : public Bloc<PlaybackEvent, PlaybackState>, public std::enable_shared_from_this<PlaybackBloc> {
 public:
  static constexpr Duration kFrameByFramePeriod = std::chrono::milliseconds(250);

  // Starts on a placeholder clock (no frames, no interval) until Initialize. With
  // serializeEvents each event's handling ends before the next starts.
  static std::shared_ptr<PlaybackBloc> create(Clock& clock, std::vector<std::shared_ptr<VideoStreamSource>> videos,
                                              bool useStoredVideoSync, bool serializeEvents = false);
  ~PlaybackBloc() override;

  void close() override;

  // The point a sync point added now would get: the current measurement time, and the previewed
  // video time or else the mapped one, within the video's length. None for an unknown video.
  std::optional<SyncPoint> currentVideoSyncPosition(const std::string& videoPath) const;

 protected:
  QCoro::Task<> onEvent(PlaybackEvent event) override;

 private:
  PlaybackBloc(Clock& clock, PlaybackState initial, bool useStoredVideoSync, bool serializeEvents);

  QCoro::Task<> initialize(TesmarChartLoaded chartState);
  QCoro::Task<> initializeVideo(std::shared_ptr<VideoStreamSource> video);
  void videoInitialized(const std::string& path);
  void play();
  void playbackCompleted();
  void move(void (MeasurementStreamSource::*operation)(), const char* refused);
  void startFrameByFrame(bool forward);
  void stopFrameByFrame();
  void updateFrameNumber(std::int64_t frame);

  void pauseVideos();
  void playVideos();
  void seekVideos(std::optional<std::string> exactVideoPath = std::nullopt,
                  std::optional<Duration> exactVideoTime = std::nullopt);
  void emitUpdatedFrameNumber();
  void restartPlaybackFromBeginning();
  void publish(PlaybackState next) { emit(std::move(next)); }
  bool videosReady(const char* refused) const;

  void updateVideoSynchronization(const std::string& videoPath, const VideoSync& videoSync);
  void addVideoSyncPoint(const std::string& videoPath);
  void removeVideoSyncPoint(const std::string& videoPath, int index);
  void goToVideoSyncPoint(const std::string& videoPath, int index);
  void adjustVideoSyncPreview(const std::string& videoPath, Duration delta);
  void shiftVideoSyncPoint(const std::string& videoPath, int index);
  // Pauses the clock and stops frame-by-frame stepping; the state still holds the timer.
  void haltPlayback();
  Duration measurementTime() const;
  bool canEdit() const;
  static bool holdsIndex(const VideoStreamSource& source, int index);

  Clock& _clock;
  bool _useStoredVideoSync;
  std::vector<Subscription> _subscriptions;
  std::map<std::string, Duration> _previewVideoPositions;
};

}  // namespace quantorium
