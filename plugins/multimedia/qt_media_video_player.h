#pragma once
// The video player of playback on a QMediaPlayer. Lives on the UI thread, like the player; the
// player loads and decodes on its own threads, so no call here blocks. Its pictures come from its
// own video sink: each new frame is turned into an image on a pool thread (the newest frame wins
// while one is being converted), and the listener hears of it on the UI thread.

#include <memory>
#include <string>

#include "multimedia/multimedia_plugin.h"

class QAudioOutput;
class QMediaPlayer;
class QVideoSink;

namespace quantorium {

class QtMediaVideoPlayer final : public MultimediaVideoPlayer, public std::enable_shared_from_this<QtMediaVideoPlayer> {
 public:
  // How long loading a file may take before initialisation fails.
  static constexpr std::chrono::milliseconds kLoadTimeout{15'000};

  // Shared: initialisation keeps the player alive across its waits.
  static std::shared_ptr<QtMediaVideoPlayer> create(std::string videoPath);
  ~QtMediaVideoPlayer() override;

  const std::string& videoPath() const { return _videoPath; }
  QMediaPlayer& mediaPlayer() const { return *_player; }

  bool isInitialized() const override { return _initialized; }
  // Loads the file; fails with the player's reason, naming the file, or on the time-out.
  QCoro::Task<Result<std::string, void>> initialize() override;
  bool isPlaying() const override;
  Duration position() const override;
  Duration duration() const override;
  void play() override;
  void pause() override;
  void seekTo(Duration position) override;
  // A speed that is not a finite number above 0 is refused.
  Result<std::string, void> setPlaybackSpeed(double speed) override;
  // 0 (muted) to 1; clamped.
  void setVolume(double volume) override;

  // The size of the last picture, else the one the file announces.
  QSize videoSize() const override;
  // The last frame converted; a null image before the first.
  QImage currentPicture() const override;
  void setPictureListener(std::function<void()> listener) override;

 private:
  struct Pictures;

  explicit QtMediaVideoPlayer(std::string videoPath);

  std::string _videoPath;
  std::unique_ptr<QMediaPlayer> _player;
  std::unique_ptr<QAudioOutput> _audio;
  std::unique_ptr<QVideoSink> _sink;
  std::shared_ptr<Pictures> _pictures;
  bool _initialized = false;
};

}  // namespace quantorium
