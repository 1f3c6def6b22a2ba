/*
 * Implements the plug-in interface with a player and a sound that flip flags and append to one
 * journal owned by the plug-in. Entries from all its objects land there in one sequence, so a test
 * can compare the whole order across players and sounds at once.
 */
#pragma once
// A plug-in for the tests of the program's side: it plays nothing and writes down what it is asked,
// in the order asked. Built as a shared library of its own; everything is inline, so the test that
// opens it reads the journal through the same declarations.

#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "multimedia/multimedia_plugin.h"

namespace quantorium::testing {

class FakeMultimediaPlugin final : public MultimediaPlugin {
 public:
  // Public, so the test can read it. Numbers are written by std::to_string, with six decimals: a
  // volume of 0.25 becomes "volume 0.250000".
  std::vector<std::string> journal;

  std::shared_ptr<MultimediaVideoPlayer> videoPlayer(const std::string& videoPath) override {
    journal.push_back("video " + videoPath);
    // The object gets a reference to the journal, not a copy, so the plug-in must outlive each
    // player and sound that still writes.
    return std::make_shared<Player>(journal);
  }
  std::unique_ptr<MeasuringSoundPlayer> loopingSound(const std::string& url) override {
    journal.push_back("sound " + url);
    return std::make_unique<Sound>(journal);
  }

 private:
  class Player final : public MultimediaVideoPlayer {
   public:
    explicit Player(std::vector<std::string>& journal) : _journal(journal) {}
    bool isInitialized() const override { return _initialized; }
    QCoro::Task<Result<std::string, void>> initialize() override {
      _journal.push_back("initialize");
      _initialized = true;
      // Announces one picture in each initialize(), so a test can tell whether a listener set
      // earlier was handed over in time.
      if (_listener) _listener();
      co_return Success<>::empty();
    }
    bool isPlaying() const override { return _playing; }
    Duration position() const override { return Duration::zero(); }
    Duration duration() const override { return std::chrono::seconds(2); }
    // play(), pause() and seekTo() are not journaled here, while Sound below journals play() and
    // stop().
    void play() override { _playing = true; }
    void pause() override { _playing = false; }
    void seekTo(Duration) override {}
    Result<std::string, void> setPlaybackSpeed(double speed) override {
      _journal.push_back("speed " + std::to_string(speed));
      return Success<>::empty();
    }
    void setVolume(double volume) override { _journal.push_back("volume " + std::to_string(volume)); }
    QSize videoSize() const override { return {320, 240}; }
    QImage currentPicture() const override { return {}; }
    void setPictureListener(std::function<void()> listener) override {
      _journal.push_back("listener");
      _listener = std::move(listener);
    }

   private:
    std::vector<std::string>& _journal;
    bool _initialized = false;
    bool _playing = false;
    std::function<void()> _listener;
  };

  class Sound final : public MeasuringSoundPlayer {
   public:
    explicit Sound(std::vector<std::string>& journal) : _journal(journal) {}
    void play() override {
      _journal.push_back("play");
      _playing = true;
    }
    void stop() override {
      _journal.push_back("stop");
      _playing = false;
    }
    bool isPlaying() const override { return _playing; }
    void setVolume(double volume) override { _journal.push_back("volume " + std::to_string(volume)); }

   private:
    std::vector<std::string>& _journal;
    bool _playing = false;
  };
};

}  // namespace quantorium::testing
