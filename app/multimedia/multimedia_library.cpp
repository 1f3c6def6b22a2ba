#include "multimedia/multimedia_library.h"

#include <cmath>
#include <functional>
#include <optional>
#include <utility>

#include "foundation/detached_task.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "widgets/widget_tree.h"

namespace quantorium {

// What one attempt to open left behind: after openPlugin() either `plugin` or `failure` is set,
// not both.
struct MultimediaLibrary::Opened {
  SharedLibrary library;  // declared first: the plug-in's objects go before it
  std::unique_ptr<MultimediaPlugin> plugin;
  std::optional<SharedLibraryFailure> failure;
};

namespace {

// Blocks on the plug-in's files and those of Qt Multimedia.
template <class Opened>
std::shared_ptr<Opened> openPlugin(const std::filesystem::path& file) {
  auto opened = std::make_shared<Opened>();
  MultimediaPluginEntry* entry = nullptr;
  auto found = opened->library.open(file.string());
  if (found.isSuccess()) found = opened->library.resolve(entry, kMultimediaPluginEntry);
  if (found.isFailure()) {
    opened->failure = *found.failure();
  } else if (!(opened->plugin = std::unique_ptr<MultimediaPlugin>(entry()))) {
    opened->failure = SharedLibraryFailure{SharedLibraryFailureKind::functionMissing, file.string(),
                                           kMultimediaPluginEntry, "made no plug-in"};
  }
  return opened;
}

}  // namespace

// The constructor is private, so std::make_shared could not call it. The object must be held by a
// shared_ptr, as plugin() uses shared_from_this().
std::shared_ptr<MultimediaLibrary> MultimediaLibrary::create(std::filesystem::path pluginFile) {
  return std::shared_ptr<MultimediaLibrary>(new MultimediaLibrary(std::move(pluginFile)));
}

QCoro::Task<Result<SharedLibraryFailure, MultimediaPlugin*>> MultimediaLibrary::plugin() {
  // Keeps this object, and with it `_opening`, alive while the coroutine is suspended.
  auto self = shared_from_this();
  // `_opening` is set once and not reset, so a failed open is remembered too: a later call gets
  // the same failure without trying the file again.
  if (!_opening) {
    _opening = SharedOutcome<std::shared_ptr<Opened>>::start(
        runInWorker("multimedia-plugin", [file = _pluginFile](const CancellationToken&) { return openPlugin<Opened>(file); }));
    // `_opening` belongs to this object, so a strong capture here could tie the two in a cycle;
    // the weak one lets the library go. The warning is logged once per library, not once per
    // player or sound.
    _opening->onDone([weak = weak_from_this()] {
      const auto library = weak.lock();
      if (!library || library->_opening->hasFailed()) return;
      if (const auto& failure = library->_opening->value()->failure) {
        zelvoLog()->warning("No video or sound: " + failure->toString());
      }
    });
  }
  const auto opened = co_await _opening->wait();
  if (opened->failure) co_return Failure(*opened->failure);
  // A borrowed pointer: the plug-in is owned by the outcome in `_opening`, so it is valid while
  // this MultimediaLibrary lives.
  co_return Success(opened->plugin.get());
}

namespace {

// Stands in for the plug-in's player until the plug-in is there; what was set before goes over
// to it then.
class LoadingVideoPlayer final : public MultimediaVideoPlayer, public std::enable_shared_from_this<LoadingVideoPlayer> {
 public:
  LoadingVideoPlayer(std::shared_ptr<MultimediaLibrary> library, std::string videoPath)
      : _library(std::move(library)), _videoPath(std::move(videoPath)) {}

  bool isInitialized() const override { return _player && _player->isInitialized(); }

  QCoro::Task<Result<std::string, void>> initialize() override {
    auto self = shared_from_this();
    if (!_player) {
      if (!_library) co_return Failure("Video " + _videoPath + " could not be loaded: no media plug-in");
      const auto plugin = co_await _library->plugin();
      if (plugin.isFailure()) co_return Failure("Video " + _videoPath + " could not be loaded: " + plugin.failure()->toString());
      // Two initialize() calls may both wait for the plug-in. The first to resume adopts a player;
      // this second check keeps the other from replacing it.
      if (!_player) adopt(plugin.value()->videoPlayer(_videoPath));
    }
    co_return co_await _player->initialize();
  }

  bool isPlaying() const override { return _player && _player->isPlaying(); }
  Duration position() const override { return _player ? _player->position() : Duration::zero(); }
  Duration duration() const override { return _player ? _player->duration() : Duration::zero(); }
  void play() override {
    if (_player) _player->play();
  }
  void pause() override {
    if (_player) _player->pause();
  }
  void seekTo(Duration position) override {
    if (_player) _player->seekTo(position);
  }
  Result<std::string, void> setPlaybackSpeed(double speed) override {
    if (_player) return _player->setPlaybackSpeed(speed);
    // NaN needs the isfinite() test, since NaN <= 0 is false. The check is made here because there
    // is no real player yet to refuse the value, and adopt() later ignores the result.
    if (!std::isfinite(speed) || speed <= 0) return Failure("Refused playback speed " + std::to_string(speed));
    _speed = speed;
    return Success<>::empty();
  }
  void setVolume(double volume) override {
    if (_player) return _player->setVolume(volume);
    _volume = volume;
  }

  QSize videoSize() const override { return _player ? _player->videoSize() : QSize(); }
  QImage currentPicture() const override { return _player ? _player->currentPicture() : QImage(); }
  void setPictureListener(std::function<void()> listener) override {
    if (_player) return _player->setPictureListener(std::move(listener));
    _listener = std::move(listener);
  }

 private:
  // Runs before the real player's initialize(), so a listener set early does not miss a picture
  // announced during it.
  void adopt(std::shared_ptr<MultimediaVideoPlayer> player) {
    _player = std::move(player);
    if (_listener) _player->setPictureListener(std::exchange(_listener, nullptr));
    if (_speed) (void)_player->setPlaybackSpeed(*_speed);
    if (_volume) _player->setVolume(*_volume);
  }

  // Declared before `_player` and so destroyed after it: the plug-in outlives the player it made.
  const std::shared_ptr<MultimediaLibrary> _library;
  const std::string _videoPath;
  std::shared_ptr<MultimediaVideoPlayer> _player;
  std::function<void()> _listener;
  std::optional<double> _speed;
  std::optional<double> _volume;
};

class LoadingLoopingSound final : public MeasuringSoundPlayer {
 public:
  // load() is static and takes what it needs by value, so it does not refer to this object, which
  // may be destroyed while the plug-in opens.
  LoadingLoopingSound(std::shared_ptr<MultimediaLibrary> library, std::string url) {
    if (library) runDetached(load(_state, std::move(library), std::move(url)));
  }

  void play() override {
    _state->playing = true;
    if (_state->sound) _state->sound->play();
  }
  void stop() override {
    _state->playing = false;
    if (_state->sound) _state->sound->stop();
  }
  // What was asked for until the sound is there, so that a stop asked for meanwhile is not skipped.
  bool isPlaying() const override { return _state->sound ? _state->sound->isPlaying() : _state->playing; }
  void setVolume(double volume) override {
    _state->volume = volume;
    if (_state->sound) _state->sound->setVolume(volume);
  }

 private:
  struct State {
    std::unique_ptr<MeasuringSoundPlayer> sound;
    bool playing = false;
    std::optional<double> volume;
  };

  static QCoro::Task<> load(std::weak_ptr<State> weak, std::shared_ptr<MultimediaLibrary> library, std::string url) {
    const auto plugin = co_await library->plugin();
    const auto state = weak.lock();
    if (!state || plugin.isFailure()) co_return;  // gone, or silent without the plug-in
    state->sound = plugin.value()->loopingSound(url);
    // Volume goes first, so that playback does not start at another loudness. `playing` holds the
    // last request: play() then stop() leaves it false and nothing starts.
    if (state->volume) state->sound->setVolume(*state->volume);
    if (state->playing) state->sound->play();
  }

  std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace

std::shared_ptr<MultimediaLibrary> multimediaLibraryOf(const QObject* place) {
  const auto* offered = findInTree<std::shared_ptr<MultimediaLibrary>>(place);
  return offered ? *offered : nullptr;
}

std::shared_ptr<MultimediaVideoPlayer> multimediaVideoPlayer(std::shared_ptr<MultimediaLibrary> library,
                                                            std::string videoPath) {
  return std::make_shared<LoadingVideoPlayer>(std::move(library), std::move(videoPath));
}

std::unique_ptr<MeasuringSoundPlayer> multimediaLoopingSound(std::shared_ptr<MultimediaLibrary> library,
                                                             std::string url) {
  return std::make_unique<LoadingLoopingSound>(std::move(library), std::move(url));
}

}  // namespace quantorium
