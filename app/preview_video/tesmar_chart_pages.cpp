#include "preview_video/tesmar_chart_pages.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quantorium {

namespace {

TesmarUiData uiDataOf(const MeasurementChartPageInputs& inputs, const FileStorageRepository& storage) {
  TesmarUiData data;
  data.file = inputs.measurementFile;
  data.tesmarIoMagician = inputs.ioMagician;
  data.videoControllers = inputs.videos;
  data.videoPrefix = inputs.videoPrefix;
  data.storage = storage;
  return data;
}

}  // namespace

MeasurementChartPageFactory chartWrapperPages(TesmarUiSettings settings, FileStorageRepository storage, Clock* clock) {
  return [settings = std::move(settings), storage = std::move(storage), clock](MeasurementChartPageInputs inputs,
                                                                              QWidget* parent) -> QWidget* {
    return new TesmarChartWrapper(uiDataOf(inputs, storage), settings, {}, inputs.playback, parent,
                                  clock ? *clock : Clock::system());
  };
}

MeasurementChartPageFactory visualizationTilePages(TesmarUiSettings settings, FileStorageRepository storage,
                                                   Clock* clock) {
  return [settings = std::move(settings), storage = std::move(storage), clock](MeasurementChartPageInputs inputs,
                                                                              QWidget* parent) -> QWidget* {
    return new PreviewVisualizationTile(std::move(inputs), settings, storage, clock ? *clock : Clock::system(), parent);
  };
}

PreviewVisualizationTile::PreviewVisualizationTile(MeasurementChartPageInputs inputs, TesmarUiSettings settings,
                                                   FileStorageRepository storage, Clock& clock, QWidget* parent)
    : QFrame(parent) {
  setObjectName("visualizationTile");
  setFrameShape(QFrame::StyledPanel);
  std::vector<std::shared_ptr<VideoStreamSource>> sources;
  for (const auto& video : inputs.videos) {
    sources.push_back(std::make_shared<VideoStreamSource>(video.path, video.player, VideoSync()));
  }
  // The tile's videos take their sync points from the measurement's metadata.
  _playback = PlaybackBloc::create(clock, std::move(sources), true);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 8, 8, 8);
  if (!inputs.title.isEmpty()) {
    auto* title = new QLabel(inputs.title, this);
    title->setObjectName("visualizationTileTitle");
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    column->addWidget(title);
  }
  _chartPage = new TesmarChartWrapper(uiDataOf(inputs, storage), std::move(settings), {}, _playback, this, clock);
  column->addWidget(_chartPage, 1);
}

PreviewVisualizationTile::~PreviewVisualizationTile() {
  delete _chartPage;
  _playback->close();
}

}  // namespace quantorium
