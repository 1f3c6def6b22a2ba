// The plug-in's entry: the players of the program's videos and sounds on Qt Multimedia. Linked
// with Qt only; the program opens it at the first video or sound (multimedia/multimedia_library.h).

#include <QSoundEffect>
#include <QUrl>

#include "multimedia/multimedia_plugin.h"
#include "qt_media_video_player.h"

namespace quantorium {
namespace {

class SoundEffectPlayer final : public MeasuringSoundPlayer {
 public:
  explicit SoundEffectPlayer(const std::string& url) {
    _effect.setSource(QUrl(QString::fromStdString(url)));
    _effect.setLoopCount(QSoundEffect::Infinite);
  }
  void play() override { _effect.play(); }
  void stop() override { _effect.stop(); }
  bool isPlaying() const override { return _effect.isPlaying(); }
  void setVolume(double volume) override { _effect.setVolume(static_cast<float>(volume)); }

 private:
  QSoundEffect _effect;
};

class QtMultimediaPlugin final : public MultimediaPlugin {
 public:
  std::shared_ptr<MultimediaVideoPlayer> videoPlayer(const std::string& videoPath) override {
    return QtMediaVideoPlayer::create(videoPath);
  }
  std::unique_ptr<MeasuringSoundPlayer> loopingSound(const std::string& url) override {
    return std::make_unique<SoundEffectPlayer>(url);
  }
};

}  // namespace
}  // namespace quantorium

extern "C" __attribute__((visibility("default"))) quantorium::MultimediaPlugin* quantorium_multimedia_plugin() {
  return new quantorium::QtMultimediaPlugin();
}

// The program finds the entry by this name; a mismatch would only show at run time.
static_assert(std::string_view(quantorium::kMultimediaPluginEntry) == "quantorium_multimedia_plugin");
