#pragma once
// Stand-ins of the preview tests: a video player that initialises when told to, and a chart page
// that initialises the playback it is given the way the real one does once its measurement has
// loaded.

#include <QLabel>
#include <QVBoxLayout>

#include <chrono>
#include <memory>
#include <vector>

#include "preview_video/measurement_chart_page.h"

namespace quantorium::testing {

class FakeVideoPlayer : public PlaybackVideoPlayer {
 public:
  bool initialised = false;
  bool holdInitialization = false;
  bool playing = false;
  Duration at{0};
  Duration length = std::chrono::seconds(20);

  bool isInitialized() const override { return initialised; }
  QCoro::Task<Result<std::string, void>> initialize() override {
    if (!holdInitialization) initialised = true;
    co_return Success<>{};
  }
  bool isPlaying() const override { return playing; }
  Duration position() const override { return at; }
  Duration duration() const override { return length; }
  void play() override { playing = true; }
  void pause() override { playing = false; }
  void seekTo(Duration position) override { at = position; }
  Result<std::string, void> setPlaybackSpeed(double) override { return Success<>{}; }
  void setVolume(double) override {}
};

// Remembers what it was given; initialises the playback with `frames` frames of `sampleRate`.
struct FakeChartPages {
  std::int64_t frames = 1000;
  Duration sampleRate = std::chrono::milliseconds(10);
  bool initializePlayback = true;
  std::vector<MeasurementChartPageInputs> made;

  MeasurementChartPageFactory factory() {
    return [this](MeasurementChartPageInputs inputs, QWidget* parent) -> QWidget* {
      auto* page = new QWidget(parent);
      page->setObjectName("fake-chart-page");
      auto* column = new QVBoxLayout(page);
      column->addWidget(new QLabel(QString::fromStdString("chart of " + inputs.measurementFile.filename().string()), page), 1);
      if (inputs.prefix) column->addWidget(inputs.prefix);
      if (inputs.playback && initializePlayback) {
        TesmarChartLoaded loaded;
        loaded.minimumMeasurementLengthInFrames = frames;
        loaded.sampleRate = sampleRate;
        inputs.playback->add(playback::Initialize{loaded});
      }
      made.push_back(std::move(inputs));
      return page;
    };
  }
};

}  // namespace quantorium::testing
