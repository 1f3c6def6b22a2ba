#pragma once
// A video player for the tests of the chart page and its hosts: it initialises when told to (or at once), counts
// its seeks and shows a plain picture of a chosen size.

#include <QColor>
#include <QImage>

#include <chrono>
#include <string>
#include <vector>

#include "chart_views/video_playback.h"
#include "pressure_charts/playback_bloc.h"

namespace quantorium::testing {

class FakeVideoPlayer : public PlaybackVideoPlayer, public VideoPicture {
 public:
  bool initialised = false;
  // When false, initialize() leaves the player uninitialised.
  bool initialiseAtOnce = true;
  bool playing = false;
  Duration at{0};
  Duration length = std::chrono::seconds(60);
  std::vector<Duration> seeks;
  QSize size{320, 180};
  QColor color = Qt::darkCyan;

  bool isInitialized() const override { return initialised; }
  QCoro::Task<Result<std::string, void>> initialize() override {
    if (initialiseAtOnce) initialised = true;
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
  Result<std::string, void> setPlaybackSpeed(double) override { return Success<>{}; }
  void setVolume(double) override {}

  QSize videoSize() const override { return size; }
  QImage currentPicture() const override {
    QImage image(size.width() > 0 && size.height() > 0 ? size : QSize(4, 4), QImage::Format_RGB32);
    image.fill(color);
    return image;
  }
};

}  // namespace quantorium::testing
