#pragma once
// A chart page for the preview tests that initialises the playback it is given the way the real
// one does once its measurement has loaded.

#include <QLabel>
#include <QVBoxLayout>

#include <chrono>
#include <vector>

#include "preview_video/measurement_chart_page.h"

namespace quantorium::testing {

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
      if (inputs.videoPrefix) column->addWidget(inputs.videoPrefix(page));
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
