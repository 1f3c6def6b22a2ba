/*
 * Plays a local video file through Qt Multimedia. The player must be owned by a shared_ptr,
 * because initialize calls shared_from_this and throws std::bad_weak_ptr without one. Loading is
 * asynchronous: initialize sets the source and waits for a status that counts as loaded. The other
 * calls go straight to the media player or its audio output.
 */
#include "pressure_charts/video/qt_media_video_player.h"

#include <algorithm>
#include <cmath>

#include <QAudioOutput>
#include <QCoro/QCoroSignal>
#include <QMediaPlayer>
#include <QUrl>

namespace quantorium {
namespace {

bool loaded(QMediaPlayer::MediaStatus status) {
  return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia ||
         status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia;
}

}  // namespace

std::shared_ptr<QtMediaVideoPlayer> QtMediaVideoPlayer::create(std::string videoPath) {
  return std::shared_ptr<QtMediaVideoPlayer>(new QtMediaVideoPlayer(std::move(videoPath)));
}

QtMediaVideoPlayer::QtMediaVideoPlayer(std::string videoPath)
    : _videoPath(std::move(videoPath)),
      _player(std::make_unique<QMediaPlayer>()),
      _audio(std::make_unique<QAudioOutput>()) {
  _player->setAudioOutput(_audio.get());
}

// Stops playback and detaches the audio output while both objects still exist, so the order in
// which the members are destroyed does not matter.
QtMediaVideoPlayer::~QtMediaVideoPlayer() {
  _player->stop();
  _player->setAudioOutput(nullptr);
}

QCoro::Task<Result<std::string, void>> QtMediaVideoPlayer::initialize() {
  auto self = shared_from_this();
  if (_initialized) co_return Success<>::empty();
  const auto failure = [this](const std::string& reason) {
    return Failure("Video " + _videoPath + " could not be loaded: " + reason);
  };
  _player->setSource(QUrl::fromLocalFile(QString::fromStdString(_videoPath)));
  // The state is looked at before waiting, so a status already reached is not waited for again.
  // The timeout applies to each wait, not to the whole load.
  while (true) {
    if (_player->error() != QMediaPlayer::NoError) co_return failure(_player->errorString().toStdString());
    const auto status = _player->mediaStatus();
    if (status == QMediaPlayer::InvalidMedia) co_return failure("not a playable video");
    if (loaded(status)) break;
    // One wait per status step (no media, loading, loaded); errors come with InvalidMedia.
    const auto changed = co_await qCoro(_player.get(), &QMediaPlayer::mediaStatusChanged, kLoadTimeout);
    if (!changed) co_return failure("timed out");
  }
  _initialized = true;
  co_return Success<>::empty();
}

bool QtMediaVideoPlayer::isPlaying() const { return _player->playbackState() == QMediaPlayer::PlayingState; }

Duration QtMediaVideoPlayer::position() const { return std::chrono::milliseconds(_player->position()); }

Duration QtMediaVideoPlayer::duration() const { return std::chrono::milliseconds(_player->duration()); }

void QtMediaVideoPlayer::play() { _player->play(); }

void QtMediaVideoPlayer::pause() { _player->pause(); }

void QtMediaVideoPlayer::seekTo(Duration position) {
  _player->setPosition(std::chrono::duration_cast<std::chrono::milliseconds>(position).count());
}

Result<std::string, void> QtMediaVideoPlayer::setPlaybackSpeed(double speed) {
  // NaN <= 0 is false, so the finite check is what refuses NaN.
  if (!std::isfinite(speed) || speed <= 0) return Failure("Refused playback speed " + std::to_string(speed));
  _player->setPlaybackRate(speed);
  return Success<>::empty();
}

void QtMediaVideoPlayer::setVolume(double volume) {
  // std::clamp would hand NaN back, hence the check first. 1.7 becomes 1.0, while NaN and infinity
  // become silence.
  _audio->setVolume(static_cast<float>(std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0));
}

}  // namespace quantorium
