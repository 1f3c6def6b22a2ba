#pragma once
// What a page of this room hands to the pressure chart page it hosts: the measurement, its
// reader, its videos and, for the time shift, the playback the chart page drives and the element
// shown above the video pane. The chart page itself comes from a factory, so the pages build and
// test against any chart page.

#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chart_views/video_playback.h"
#include "pressure_charts/playback_bloc.h"
#include "pressure_charts/tesmar_totals.h"

namespace quantorium {

class TesmarIoMagician;

struct MeasurementChartPageInputs {
  std::filesystem::path measurementFile;
  // The title of a chart page shown as a tile; empty for a page without one.
  QString title;
  std::shared_ptr<TesmarIoMagician> ioMagician;
  std::vector<PlaybackVideo> videos;
  // Builds the element shown above the videos (each time the chart page lays its pane out anew);
  // unset for none.
  std::function<QWidget*(QWidget* parent)> videoPrefix;
  // The playback provided above the chart page, which it initialises with the measurement's frames
  // and frame period; null when the chart page keeps a playback of its own.
  std::shared_ptr<PlaybackBloc> playback;
  // The pressure filter the page applies to what it reads; none: the frames as stored.
  std::optional<TesmarPressureHysteresisFilter> pressureHysteresisFilter;
  // Shown next to a tile's title, which takes it; null for none.
  QWidget* header = nullptr;
};

using MeasurementChartPageFactory = std::function<QWidget*(MeasurementChartPageInputs inputs, QWidget* parent)>;

// A player for a local video file.
using VideoPlayerFactory = std::function<std::shared_ptr<PlaybackVideoPlayer>(const std::filesystem::path& video)>;

}  // namespace quantorium
