/*
 * Plays a measurement on a frame clock and keeps its videos at the matching place and speed. A
 * periodic timer turns elapsed time into frames; the stream source reports them, and the bloc
 * receives them back as events, publishes the frame number and adjusts the video speeds. Jumps go
 * the other way: the bloc moves the clock, seeks the videos from the clock's new frame and then
 * publishes. The clock and video sources are shared by pointer between copies of the state, so a
 * sync edit replaces a source instead of changing it.
 */
#include "pressure_charts/playback_bloc.h"

#include <cmath>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"

namespace quantorium {

MeasurementPlayer::MeasurementPlayer(Clock& clock, Duration sampleRate, std::function<void(std::int64_t)> onTick)
    : _clock(clock), _sampleRate(sampleRate), _onTick(std::move(onTick)) {}

// The reference is taken anew at each start, so time spent paused never counts as frames to catch
// up on.
void MeasurementPlayer::play() {
  _timer.reset();
  _reference = _clock.monotonicNow();
  _timer.emplace(_clock.periodic(kTick, [this] { tick(); }));
}

void MeasurementPlayer::pause() { _timer.reset(); }

// Counts whole frames from the clock rather than from ticks, so late or uneven ticks lose nothing.
// The unused part of a frame is carried over: with a 10 ms interval and 37 ms elapsed, n is 3 and
// the reference becomes now − 7 ms.
void MeasurementPlayer::tick() {
  if (_sampleRate <= Duration::zero()) return;
  const auto now = _clock.monotonicNow();
  const auto elapsed = std::chrono::duration_cast<Duration>(now - _reference);
  const auto n = static_cast<std::int64_t>(
      std::floor(static_cast<double>(elapsed.count()) / static_cast<double>(_sampleRate.count())));
  // The reference stays put here, so ticks shorter than a frame add up until one is due.
  if (n <= 0) return;
  // Must come before the callback, which may pause the player on the last frame.
  _reference = now - (elapsed - n * _sampleRate);
  _onTick(n);
}

// An empty measurement arrives as −1 and is held at 0. The player's callback captures this, so the
// source has to stay at its address; the bloc holds it by shared_ptr.
MeasurementStreamSource::MeasurementStreamSource(Clock& clock, std::int64_t maxFrameNumber, Duration sampleRate)
    : _sampleRate(sampleRate),
      _maxFrameNumber(std::max<std::int64_t>(maxFrameNumber, 0)),
      _player(clock, sampleRate, [this](std::int64_t n) { onTick(n); }) {}

// Reports the last frame before the end, so listeners get the final frame number first. The player
// is stopped in between, so the end is not announced again by a further tick.
void MeasurementStreamSource::onTick(std::int64_t frames) {
  _currentFrame = clamped(_currentFrame + frames);
  _frames.add(_currentFrame);
  if (_currentFrame >= _maxFrameNumber) {
    _player.pause();
    _ended.add(true);
  }
}

// True only if playback really started; the bloc starts the videos on that answer alone. At the
// last frame it refuses, so a loop has to rewind first.
bool MeasurementStreamSource::play() {
  if (isPlaying() || _currentFrame >= _maxFrameNumber) return false;
  if (_sampleRate <= Duration::zero()) {
    vizLog()->warning("Cannot play a measurement without a frame interval");
    return false;
  }
  _player.play();
  return true;
}

void MeasurementStreamSource::pause() {
  if (isPlaying()) _player.pause();
}

// Pauses even when the frame stays the same. Nothing is sent to the frame listeners, so the caller
// must publish the new number itself, as emitUpdatedFrameNumber() does. Stepping past either end
// passes −1 or the maximum + 1 and relies on clamped().
void MeasurementStreamSource::goToFrame(std::int64_t frame) {
  pause();
  if (frame != _currentFrame) _currentFrame = clamped(frame);
}

void MeasurementStreamSource::firstFrame() { goToFrame(0); }
void MeasurementStreamSource::lastFrame() { goToFrame(_maxFrameNumber); }
void MeasurementStreamSource::nextFrame() { goToFrame(_currentFrame + 1); }
void MeasurementStreamSource::previousFrame() { goToFrame(_currentFrame - 1); }

// Accepts both separators, so paths written on different platforms give the same key. A path
// without a separator is returned whole.
std::string videoFileNameOf(const std::string& path) {
  const auto slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

VideoStreamSource::VideoStreamSource(std::string videoPath, std::shared_ptr<PlaybackVideoPlayer> player,
                                     VideoSync videoSync)
    : _videoPath(std::move(videoPath)), _player(std::move(player)), _videoSync(std::move(videoSync)) {}

std::string VideoStreamSource::fileName() const { return videoFileNameOf(_videoPath); }

SyncPoint VideoStreamSource::offset() const {
  const auto& points = _videoSync.syncPoints();
  return points.empty() ? SyncPoint{} : points[0];
}

// The second sync point; with fewer than two a default SyncPoint stands in, as in offset().
SyncPoint VideoStreamSource::scalePoint() const {
  const auto& points = _videoSync.syncPoints();
  return points.size() < 2 ? SyncPoint{} : points[1];
}

// Built on first use and then kept. That holds because a changed sync gets a new
// VideoStreamSource, which starts with an empty cache.
const VideoSynchronizationMap& VideoStreamSource::timing() const {
  if (!_timing) _timing.emplace(_videoSync);
  return *_timing;
}

Duration VideoStreamSource::position(Duration measurementTime) const { return timing().map(measurementTime); }

// Takes a time of the measurement, not of the video, and leaves the video paused; playVideos() has
// to start it again.
void VideoStreamSource::seek(Duration measurementTime) {
  if (_player->isPlaying()) _player->pause();
  _player->seekTo(position(measurementTime));
}

// A video already at its end is left alone while the measurement plays on.
void VideoStreamSource::play() {
  if (!_player->isPlaying() && _player->position() < _player->duration()) _player->play();
}

Result<std::string, void> VideoStreamSource::initialized() {
  _player->setVolume(0);
  return setSpeedForMeasurement(Duration::zero());
}

// Runs for every reported frame, so the player is called only when the speed differs from the last
// one applied.
Result<std::string, void> VideoStreamSource::setSpeedForMeasurement(Duration measurementTime) {
  const double speed = timing().scaleAt(measurementTime);
  if (_appliedSpeed == speed) return Success<>{};
  _appliedSpeed = speed;
  auto set = _player->setPlaybackSpeed(speed);
  // Forgetting the speed after a failure makes the next call try again instead of taking it as
  // applied.
  if (set.isFailure()) _appliedSpeed.reset();
  return set;
}

// The clock has been moved from by the time frameNumber is set, so that reads the member instead;
// measurementStreamSource must therefore stay declared before frameNumber, and the clock must not
// be null. Videos are keyed by file name, so of two with the same name the later one stays.
PlaybackState::PlaybackState(std::shared_ptr<MeasurementStreamSource> clock,
                             const std::vector<std::shared_ptr<VideoStreamSource>>& videos)
    : measurementStreamSource(std::move(clock)), frameNumber(measurementStreamSource->currentFrame()) {
  for (const auto& video : videos) videoFileNameToVideoStreamSource[video->fileName()] = video;
}

std::vector<std::shared_ptr<VideoStreamSource>> PlaybackState::streamSources() const {
  std::vector<std::shared_ptr<VideoStreamSource>> sources;
  for (const auto& [name, source] : videoFileNameToVideoStreamSource) sources.push_back(source);
  return sources;
}

Duration PlaybackState::measurementDuration() const {
  return measurementStreamSource->sampleRate() * measurementStreamSource->currentFrame();
}

// True without any videos, which lets a measurement that has none be played.
bool PlaybackState::allVideosInitialized() const {
  for (const auto& [name, source] : videoFileNameToVideoStreamSource)
    if (!source->player()->isInitialized()) return false;
  return true;
}

// Only the file name counts, so a path from another folder finds the same video. Gives nullptr for
// an unknown one.
std::shared_ptr<VideoStreamSource> PlaybackState::videoStreamSource(const std::string& path) const {
  const auto found = videoFileNameToVideoStreamSource.find(videoFileNameOf(path));
  return found == videoFileNameToVideoStreamSource.end() ? nullptr : found->second;
}

// Starts on a placeholder clock with frame 0 as its last frame and no interval; it refuses to play
// until Initialize brings the real one. The bloc has to be held by shared_ptr because its handlers
// call shared_from_this().
std::shared_ptr<PlaybackBloc> PlaybackBloc::create(Clock& clock, std::vector<std::shared_ptr<VideoStreamSource>> videos,
                                                   bool useStoredVideoSync, bool serializeEvents) {
  PlaybackState initial(std::make_shared<MeasurementStreamSource>(clock, 0, Duration::zero()), videos);
  return std::shared_ptr<PlaybackBloc>(new PlaybackBloc(clock, std::move(initial), useStoredVideoSync, serializeEvents));
}

PlaybackBloc::PlaybackBloc(Clock& clock, PlaybackState initial, bool useStoredVideoSync, bool serializeEvents)
    : Bloc(std::move(initial), serializeEvents ? EventProcessing::sequential : EventProcessing::concurrent),
      _clock(clock),
      _useStoredVideoSync(useStoredVideoSync) {}

PlaybackBloc::~PlaybackBloc() { close(); }

// Can be called repeatedly; the destructor calls it too. The timer, the clock and the
// subscriptions stop first, so none of them feeds events to a closed bloc.
void PlaybackBloc::close() {
  if (isClosed()) return;
  if (state().frameByFrameTimer) state().frameByFrameTimer->cancel();
  state().measurementStreamSource->pause();
  for (auto& subscription : _subscriptions) subscription.cancel();
  _subscriptions.clear();
  Bloc::close();
}

QCoro::Task<> PlaybackBloc::onEvent(PlaybackEvent event) {
  // Keeps the bloc alive while the coroutine is suspended.
  auto self = shared_from_this();
  using namespace playback;
  if (auto* e = std::get_if<Initialize>(&event)) {
    co_await initialize(std::move(e->chartState));
  } else if (std::holds_alternative<Play>(event)) {
    play();
  } else if (std::holds_alternative<Pause>(event)) {
    if (!videosReady("Not all videos initialized, cannot pause")) co_return;
    state().measurementStreamSource->pause();
    pauseVideos();
    // The videos run on their own between speed changes, so they are brought back to the frame on
    // which the clock stopped.
    seekVideos();
  } else if (auto* e = std::get_if<SetLoopPlayback>(&event)) {
    auto next = state();
    next.loopPlayback = e->loopPlayback;
    publish(std::move(next));
  } else if (auto* e = std::get_if<GoToFrame>(&event)) {
    if (!videosReady("Not all videos initialized, cannot seek")) co_return;
    state().measurementStreamSource->goToFrame(e->frame);
    seekVideos();
    emitUpdatedFrameNumber();
  } else if (std::holds_alternative<NextFrame>(event)) {
    move(&MeasurementStreamSource::nextFrame, "Not all videos initialized, cannot go to next frame");
  } else if (std::holds_alternative<PreviousFrame>(event)) {
    move(&MeasurementStreamSource::previousFrame, "Not all videos initialized, cannot go to previous frame");
  } else if (std::holds_alternative<FirstFrame>(event)) {
    move(&MeasurementStreamSource::firstFrame, "Not all videos initialized, cannot go to first frame");
  } else if (std::holds_alternative<LastFrame>(event)) {
    move(&MeasurementStreamSource::lastFrame, "Not all videos initialized, cannot go to last frame");
  } else if (auto* e = std::get_if<StartFrameByFrame>(&event)) {
    startFrameByFrame(e->forward);
  } else if (std::holds_alternative<StopFrameByFrame>(event)) {
    stopFrameByFrame();
  } else if (auto* e = std::get_if<UpdateFrameNumber>(&event)) {
    updateFrameNumber(e->frame);
  } else if (std::holds_alternative<PlaybackCompleted>(event)) {
    playbackCompleted();
  } else if (auto* e = std::get_if<VideoInitialized>(&event)) {
    videoInitialized(e->videoPath);
  } else if (auto* e = std::get_if<AddVideoSyncPoint>(&event)) {
    addVideoSyncPoint(e->videoPath);
  } else if (auto* e = std::get_if<RemoveVideoSyncPoint>(&event)) {
    removeVideoSyncPoint(e->videoPath, e->index);
  } else if (auto* e = std::get_if<GoToVideoSyncPoint>(&event)) {
    goToVideoSyncPoint(e->videoPath, e->index);
  } else if (auto* e = std::get_if<AdjustVideoSyncPreview>(&event)) {
    adjustVideoSyncPreview(e->videoPath, e->delta);
  } else if (auto* e = std::get_if<ShiftVideoSyncPoint>(&event)) {
    shiftVideoSyncPoint(e->videoPath, e->index);
  } else if (auto* e = std::get_if<UpdateVideoSynchronization>(&event)) {
    updateVideoSynchronization(e->videoPath, e->videoSync);
  }
}

bool PlaybackBloc::videosReady(const char* refused) const {
  if (state().allVideosInitialized()) return true;
  vizLog()->debug(refused);
  return false;
}

// Replaces the clock and, if stored syncs are in use, the video sources. The old clock is silenced
// first, so its frames can't mix with those of the new one.
QCoro::Task<> PlaybackBloc::initialize(TesmarChartLoaded chartState) {
  auto self = shared_from_this();
  for (auto& subscription : _subscriptions) subscription.cancel();
  _subscriptions.clear();
  state().measurementStreamSource->pause();
  // Frames count from 0: a measurement of 500 frames ends at frame 499.
  auto clock = std::make_shared<MeasurementStreamSource>(_clock, chartState.minimumMeasurementLengthInFrames - 1,
                                                         chartState.sampleRate);
  if (chartState.sampleRate <= Duration::zero()) {
    vizLog()->warning("The measurement has no frame interval; it cannot be played");
  }
  // Weak, because the bloc's state owns the clock and a strong capture in the clock's listeners
  // would keep the bloc alive for good.
  std::weak_ptr<PlaybackBloc> weak = self;
  _subscriptions.push_back(clock->onFrameChanged().listen([weak](const std::int64_t& frame) {
    if (auto bloc = weak.lock()) bloc->add(playback::UpdateFrameNumber{frame});
  }));
  _subscriptions.push_back(clock->onPlaybackEnded().listen([weak](const bool&) {
    if (auto bloc = weak.lock()) bloc->add(playback::PlaybackCompleted{});
  }));
  std::vector<std::shared_ptr<VideoStreamSource>> videos;
  for (const auto& source : state().streamSources()) {
    if (!_useStoredVideoSync) {
      videos.push_back(source);
      continue;
    }
    const VideoSyncMetadata* stored = nullptr;
    for (const auto& metadata : chartState.metadataReport.videoMetadata()) {
      if (videoFileNameOf(metadata.filename) == source->fileName()) {
        stored = &metadata;
        break;
      }
    }
    // The new source takes over the same player, so a video that is already loaded is not loaded
    // again. Without a stored entry the present source stays.
    videos.push_back(stored ? std::make_shared<VideoStreamSource>(source->videoPath(), source->player(), stored->videoSync)
                            : source);
  }
  auto next = state();
  next.measurementStreamSource = clock;
  next.videoFileNameToVideoStreamSource.clear();
  for (const auto& video : videos) next.videoFileNameToVideoStreamSource[video->fileName()] = video;
  next.frameNumber = clock->currentFrame();
  // Published before loading starts, since videoInitialized() looks the source up in the state.
  publish(std::move(next));
  for (const auto& video : videos) {
    // Detached, so that a slow video doesn't hold up this event and, in sequential processing,
    // those behind it.
    if (!video->player()->isInitialized()) runDetached(initializeVideo(video));
  }
  // Nothing is awaited above; this statement is what makes the function a coroutine.
  co_return;
}

// Holds the video strongly but the bloc only weakly, so loading doesn't prolong the bloc's life.
// After the wait the bloc may be gone or closed and is checked again. The result returns as an
// event rather than changing the state from here.
QCoro::Task<> PlaybackBloc::initializeVideo(std::shared_ptr<VideoStreamSource> video) {
  std::weak_ptr<PlaybackBloc> weak = shared_from_this();
  auto done = co_await video->player()->initialize();
  auto bloc = weak.lock();
  if (!bloc || bloc->isClosed()) co_return;
  if (done.isFailure()) {
    vizLog()->warning("Error initializing video " + video->videoPath() + ": " + *done.failure());
    co_return;
  }
  bloc->add(playback::VideoInitialized{video->videoPath()});
}

void PlaybackBloc::videoInitialized(const std::string& path) {
  auto source = state().videoStreamSource(path);
  if (!source) {
    vizLog()->warning("Video initialized for unknown video: " + path);
    return;
  }
  auto ready = source->initialized();
  if (ready.isFailure()) {
    vizLog()->warning("Setting the speed of video " + path + " failed: " + *ready.failure());
    return;
  }
  // Seeking waits for the last video, so that all are placed together.
  if (state().allVideosInitialized()) seekVideos();
  // The state's own values are unchanged; what changed is inside the player, which the state
  // reaches only through a pointer.
  publish(state());
}

void PlaybackBloc::play() {
  if (!videosReady("Not all videos initialized, cannot play")) return;
  const auto& clock = state().measurementStreamSource;
  // At the last frame the clock would refuse to start, so a loop rewinds before asking it.
  if (state().loopPlayback && clock->currentFrame() >= clock->maxFrameNumber()) restartPlaybackFromBeginning();
  if (clock->play()) playVideos();
}

// Without a loop the videos are stopped and placed at the last frame; with one, everything goes
// back to frame 0 and the videos start only if the clock does.
void PlaybackBloc::playbackCompleted() {
  if (!state().allVideosInitialized()) return;
  if (!state().loopPlayback) {
    pauseVideos();
    seekVideos();
    emitUpdatedFrameNumber();
    return;
  }
  restartPlaybackFromBeginning();
  if (state().measurementStreamSource->play()) playVideos();
}

// The clock moves first because seekVideos() and the published number both read its current frame.
// Running playback ends here: goToFrame() pauses the clock and seek() the videos.
void PlaybackBloc::move(void (MeasurementStreamSource::*operation)(), const char* refused) {
  if (!videosReady(refused)) return;
  (state().measurementStreamSource.get()->*operation)();
  seekVideos();
  emitUpdatedFrameNumber();
}

// Only one stepping timer may exist, so a second start is ignored until the first is stopped. The
// timer doesn't move frames itself: it adds the same events as single steps, and at either end a
// stop event.
void PlaybackBloc::startFrameByFrame(bool forward) {
  if (!videosReady("Not all videos initialized, cannot do frame by frame playback")) return;
  if (state().frameByFrameTimer) return;
  if (state().measurementStreamSource->isPlaying()) {
    state().measurementStreamSource->pause();
    pauseVideos();
  }
  std::weak_ptr<PlaybackBloc> weak = shared_from_this();
  auto timer = std::make_shared<Timer>(_clock.periodic(kFrameByFramePeriod, [weak, forward] {
    auto bloc = weak.lock();
    if (!bloc) return;
    // Read from the state on each tick, so the timer follows a clock that has been replaced
    // meanwhile.
    const auto& clock = bloc->state().measurementStreamSource;
    if (forward) {
      if (clock->currentFrame() < clock->maxFrameNumber()) bloc->add(playback::NextFrame{});
      else bloc->add(playback::StopFrameByFrame{});
    } else {
      if (clock->currentFrame() > 0) bloc->add(playback::PreviousFrame{});
      else bloc->add(playback::StopFrameByFrame{});
    }
  }));
  auto next = state();
  next.frameByFrameTimer = std::move(timer);
  publish(std::move(next));
}

void PlaybackBloc::stopFrameByFrame() {
  if (!state().frameByFrameTimer) return;
  // Dropping the pointer would not be enough: earlier copies of the state may still share the
  // timer.
  state().frameByFrameTimer->cancel();
  auto next = state();
  next.frameByFrameTimer.reset();
  publish(std::move(next));
}

// Follows playback, so it adjusts speeds without seeking. The number comes from the event, but the
// speeds use the clock's present frame, which may already be further on.
void PlaybackBloc::updateFrameNumber(std::int64_t frame) {
  auto next = state();
  next.frameNumber = frame;
  publish(std::move(next));
  const Duration t = state().measurementDuration();
  for (const auto& video : state().streamSources()) {
    if (auto set = video->setSpeedForMeasurement(t); set.isFailure()) {
      vizLog()->warning("Setting the speed of video " + video->videoPath() + " failed: " + *set.failure());
      return;
    }
  }
}

void PlaybackBloc::pauseVideos() {
  for (const auto& video : state().streamSources()) video->pause();
}

void PlaybackBloc::playVideos() {
  // Previewed positions belong to a standing picture and lose their meaning once the videos run.
  _previewVideoPositions.clear();
  const Duration t = state().measurementDuration();
  for (const auto& video : state().streamSources()) {
    if (video->setSpeedForMeasurement(t).isFailure()) continue;
    video->play();
  }
}

// Places each video by its own time map, except that one named video can be put at an exact time,
// for which both arguments are needed. That branch doesn't pause the player, so the caller must.
// Previews are cleared here, so one that should last has to be set after this call.
void PlaybackBloc::seekVideos(std::optional<std::string> exactVideoPath, std::optional<Duration> exactVideoTime) {
  _previewVideoPositions.clear();
  const auto& clock = *state().measurementStreamSource;
  const Duration t = clock.sampleRate() * clock.currentFrame();
  for (const auto& video : state().streamSources()) {
    if (video->setSpeedForMeasurement(t).isFailure()) continue;
    if (exactVideoPath && exactVideoTime && videoFileNameOf(*exactVideoPath) == video->fileName()) {
      video->player()->seekTo(*exactVideoTime);
    } else {
      video->seek(t);
    }
  }
}

void PlaybackBloc::emitUpdatedFrameNumber() {
  auto next = state();
  next.frameNumber = state().measurementStreamSource->currentFrame();
  publish(std::move(next));
}

void PlaybackBloc::restartPlaybackFromBeginning() {
  state().measurementStreamSource->firstFrame();
  seekVideos();
  emitUpdatedFrameNumber();
}

Duration PlaybackBloc::measurementTime() const {
  const auto& clock = *state().measurementStreamSource;
  return clock.sampleRate() * clock.currentFrame();
}

// A positive interval is needed because goToVideoSyncPoint() divides by it, and without one every
// frame would lie at time 0.
bool PlaybackBloc::canEdit() const {
  return state().allVideosInitialized() && state().measurementStreamSource->sampleRate() > Duration::zero();
}

// Indexes count from 1: with three points 1 to 3 pass, 0 and 4 don't. The lower bound is tested
// before the cast, which would turn a negative index into a huge one.
bool PlaybackBloc::holdsIndex(const VideoStreamSource& source, int index) {
  return index >= 1 && static_cast<std::size_t>(index) <= source.videoSync().syncPoints().size();
}

// Cancels the stepping timer but leaves it in the state. Callers must reset frameByFrameTimer in
// the state they publish next, or startFrameByFrame() would take the dead timer for a running one
// and return.
void PlaybackBloc::haltPlayback() {
  state().measurementStreamSource->pause();
  if (state().frameByFrameTimer) state().frameByFrameTimer->cancel();
}

// A previewed position goes before the mapped one. The result is held within the video: −2 s
// becomes 0, and 70 s in a 60 s video becomes 60 s. If the duration is 0, only the lower bound
// applies.
std::optional<SyncPoint> PlaybackBloc::currentVideoSyncPosition(const std::string& videoPath) const {
  const auto source = state().videoStreamSource(videoPath);
  if (!source) return std::nullopt;
  const Duration t = measurementTime();
  const auto preview = _previewVideoPositions.find(source->fileName());
  Duration v = preview != _previewVideoPositions.end() ? preview->second : source->position(t);
  const Duration d = source->player()->duration();
  v = std::max(v, Duration::zero());
  if (d > Duration::zero()) v = std::min(v, d);
  return SyncPoint{t, v};
}

// All sync edits end here. An invalid sync is dropped silently, and one that equals the present
// sync after normalizing changes nothing, so playback isn't interrupted for it.
void PlaybackBloc::updateVideoSynchronization(const std::string& videoPath, const VideoSync& videoSync) {
  const VideoSynchronizationMap map(videoSync, false);
  if (!map.isValid()) return;
  const VideoSync normalized(map.points());
  const auto old = state().videoStreamSource(videoPath);
  if (!old || old->videoSync() == normalized) return;
  // A new source on the same player: its time map and applied speed start empty, so both are
  // worked out from the new points.
  auto replacement = std::make_shared<VideoStreamSource>(old->videoPath(), old->player(), normalized);
  haltPlayback();
  auto next = state();
  next.videoFileNameToVideoStreamSource[old->fileName()] = replacement;
  next.frameByFrameTimer.reset();
  // Has to precede the speed and seek calls, as seekVideos() takes its sources from the state.
  publish(std::move(next));
  // The edit is kept for a video that is still loading, but its player is not touched yet.
  if (!replacement->player()->isInitialized()) return;
  pauseVideos();
  if (replacement->setSpeedForMeasurement(measurementTime()).isFailure()) return;
  seekVideos();
}

void PlaybackBloc::addVideoSyncPoint(const std::string& videoPath) {
  const auto source = state().videoStreamSource(videoPath);
  if (!canEdit() || !source) return;
  const Duration t = measurementTime();
  auto points = source->videoSync().syncPoints();
  // Each measurement time may hold one point only; moving an existing one is the task of
  // shiftVideoSyncPoint().
  if (std::ranges::any_of(points, [&](const SyncPoint& p) { return p.measurementDuration == t; })) {
    emitUpdatedFrameNumber();
    return;
  }
  // Pairs the current frame with the video position on show. At frame 200 with a 10 ms interval
  // and a preview at 3.5 s, the point is (2 s, 3.5 s).
  points.push_back(SyncPoint{t, currentVideoSyncPosition(videoPath)->videoDuration});
  updateVideoSynchronization(videoPath, VideoSync(std::move(points)));
}

void PlaybackBloc::removeVideoSyncPoint(const std::string& videoPath, int index) {
  const auto source = state().videoStreamSource(videoPath);
  if (!source || !holdsIndex(*source, index)) return;
  auto points = source->videoSync().syncPoints();
  points.erase(points.begin() + (index - 1));
  updateVideoSynchronization(videoPath, VideoSync(std::move(points)));
}

void PlaybackBloc::goToVideoSyncPoint(const std::string& videoPath, int index) {
  const auto source = state().videoStreamSource(videoPath);
  if (!canEdit() || !source || !holdsIndex(*source, index)) return;
  const SyncPoint p = source->videoSync().syncPoints()[static_cast<std::size_t>(index - 1)];
  haltPlayback();
  pauseVideos();
  auto& clock = *state().measurementStreamSource;
  // A point between two frames goes to the nearest: 1234 ms at 10 ms per frame is 123.4, so frame
  // 123.
  clock.goToFrame(std::llround(static_cast<double>(p.measurementDuration.count()) /
                               static_cast<double>(clock.sampleRate().count())));
  // Frame 123 stands for 1230 ms, which could map to another video time than the point's, hence
  // the exact time. The preview is set afterwards because seekVideos() clears it.
  seekVideos(videoPath, p.videoDuration);
  _previewVideoPositions[source->fileName()] = p.videoDuration;
  auto next = state();
  next.frameNumber = clock.currentFrame();
  next.frameByFrameTimer.reset();
  publish(std::move(next));
}

// Moves one video's picture while the measurement stays on its frame; the sync itself is unchanged
// until a point is added or shifted. Each step starts from the last preview, so two steps of 40 ms
// from 5 s give 5.08 s.
void PlaybackBloc::adjustVideoSyncPreview(const std::string& videoPath, Duration delta) {
  const auto source = state().videoStreamSource(videoPath);
  if (!canEdit() || !source) return;
  Duration v = currentVideoSyncPosition(videoPath)->videoDuration + delta;
  const Duration d = source->player()->duration();
  v = std::max(v, Duration::zero());
  if (d > Duration::zero()) v = std::min(v, d);
  haltPlayback();
  pauseVideos();
  // Goes straight to the player: v is a video time, whereas seek() would map it as a measurement
  // time.
  source->player()->seekTo(v);
  _previewVideoPositions[source->fileName()] = v;
  auto next = state();
  next.frameByFrameTimer.reset();
  publish(std::move(next));
}

void PlaybackBloc::shiftVideoSyncPoint(const std::string& videoPath, int index) {
  const auto source = state().videoStreamSource(videoPath);
  if (!canEdit() || !source || !holdsIndex(*source, index)) return;
  // Taken before the update, which clears the preview this position may come from.
  const SyncPoint moved{measurementTime(), currentVideoSyncPosition(videoPath)->videoDuration};
  auto points = source->videoSync().syncPoints();
  points[static_cast<std::size_t>(index - 1)] = moved;
  const VideoSync edited(std::move(points));
  // Checked here as well because the update gives no sign of a refusal, and the preview below must
  // not be set for a rejected edit.
  if (!VideoSynchronizationMap(edited, false).isValid()) return;
  updateVideoSynchronization(videoPath, edited);
  // Set again after the update, so the position on show stays exactly the one stored in the point.
  _previewVideoPositions[source->fileName()] = moved.videoDuration;
}

}  // namespace quantorium
