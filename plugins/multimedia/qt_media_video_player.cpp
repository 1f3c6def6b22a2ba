#include "qt_media_video_player.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>

#include <QAudioOutput>
#include <QCoreApplication>
#include <QCoro/QCoroSignal>
#include <QImage>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QThreadPool>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

namespace quantorium {
namespace {

bool loaded(QMediaPlayer::MediaStatus status) {
  return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferingMedia ||
         status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia;
}

}  // namespace

// Shared with the conversion on the pool, which may outlast the player by one frame.
struct QtMediaVideoPlayer::Pictures {
  std::mutex mutex;
  QVideoFrame pending;  // the newest frame not yet converted
  bool converting = false;
  QImage picture;
  // Touched on the UI thread only.
  std::function<void()> listener;

  // Keeps the newest frame and starts a conversion unless one runs; any thread.
  static void offer(const std::shared_ptr<Pictures>& self, const QVideoFrame& frame) {
    {
      std::lock_guard lock(self->mutex);
      self->pending = frame;
      if (self->converting) return;
      self->converting = true;
    }
    QThreadPool::globalInstance()->start([self] { convert(self); });
  }

  static void convert(const std::shared_ptr<Pictures>& self) {
    while (true) {
      QVideoFrame frame;
      {
        std::lock_guard lock(self->mutex);
        if (!self->pending.isValid()) {
          self->converting = false;
          return;
        }
        frame = std::exchange(self->pending, QVideoFrame());
      }
      // Mapping and colour conversion of a full frame: the part kept off the UI thread.
      QImage image = frame.toImage();
      if (image.isNull()) continue;
      {
        std::lock_guard lock(self->mutex);
        self->picture = std::move(image);
      }
      auto* application = QCoreApplication::instance();
      if (!application) continue;  // the program is ending
      QMetaObject::invokeMethod(
          application,
          [weak = std::weak_ptr<Pictures>(self)] {
            const auto pictures = weak.lock();
            if (pictures && pictures->listener) pictures->listener();
          },
          Qt::QueuedConnection);
    }
  }
};

std::shared_ptr<QtMediaVideoPlayer> QtMediaVideoPlayer::create(std::string videoPath) {
  return std::shared_ptr<QtMediaVideoPlayer>(new QtMediaVideoPlayer(std::move(videoPath)));
}

QtMediaVideoPlayer::QtMediaVideoPlayer(std::string videoPath)
    : _videoPath(std::move(videoPath)),
      _player(std::make_unique<QMediaPlayer>()),
      _audio(std::make_unique<QAudioOutput>()),
      _sink(std::make_unique<QVideoSink>()),
      _pictures(std::make_shared<Pictures>()) {
  _player->setAudioOutput(_audio.get());
  // Direct: the sink may announce frames on the backend's thread; offering only queues them.
  QObject::connect(
      _sink.get(), &QVideoSink::videoFrameChanged, _sink.get(),
      [weak = std::weak_ptr<Pictures>(_pictures)](const QVideoFrame& frame) {
        if (const auto pictures = weak.lock()) Pictures::offer(pictures, frame);
      },
      Qt::DirectConnection);
  _player->setVideoOutput(_sink.get());
}

QtMediaVideoPlayer::~QtMediaVideoPlayer() {
  _player->stop();
  _player->setVideoOutput(static_cast<QObject*>(nullptr));
  _player->setAudioOutput(nullptr);
  _pictures->listener = nullptr;
}

QCoro::Task<Result<std::string, void>> QtMediaVideoPlayer::initialize() {
  auto self = shared_from_this();
  if (_initialized) co_return Success<>::empty();
  const auto failure = [this](const std::string& reason) {
    return Failure("Video " + _videoPath + " could not be loaded: " + reason);
  };
  _player->setSource(QUrl::fromLocalFile(QString::fromStdString(_videoPath)));
  while (true) {
    if (_player->error() != QMediaPlayer::NoError) co_return failure(_player->errorString().toStdString());
    const auto status = _player->mediaStatus();
    if (status == QMediaPlayer::InvalidMedia) co_return failure("not a playable video");
    if (loaded(status)) break;
    // One wait per status step (no media, loading, loaded); errors come with InvalidMedia.
    const auto changed = co_await qCoro(_player.get(), &QMediaPlayer::mediaStatusChanged, kLoadTimeout);
    if (!changed) co_return failure("timed out");
  }
  // Paused rather than stopped: a stopped player renders no frame, not even after a seek, so the
  // pane would stay black until the first play.
  _player->pause();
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
  if (!std::isfinite(speed) || speed <= 0) return Failure("Refused playback speed " + std::to_string(speed));
  _player->setPlaybackRate(speed);
  return Success<>::empty();
}

void QtMediaVideoPlayer::setVolume(double volume) {
  _audio->setVolume(static_cast<float>(std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 0.0));
}

QSize QtMediaVideoPlayer::videoSize() const {
  {
    std::lock_guard lock(_pictures->mutex);
    if (!_pictures->picture.isNull()) return _pictures->picture.size();
  }
  return _player->metaData().value(QMediaMetaData::Resolution).toSize();
}

QImage QtMediaVideoPlayer::currentPicture() const {
  std::lock_guard lock(_pictures->mutex);
  return _pictures->picture;
}

void QtMediaVideoPlayer::setPictureListener(std::function<void()> listener) { _pictures->listener = std::move(listener); }

}  // namespace quantorium
