/*
 * Builds the factories that turn a page's inputs into a chart widget. Settings, storage, store and
 * turns are captured once and used for each widget made, so the pages of one factory share its
 * store and turns. Inputs common to both widgets go through one data object; the others are passed
 * to the constructor that takes them.
 */
#include "preview_video/tesmar_chart_pages.h"

#include "chart_views/tesmar_visualization_tile.h"

namespace quantorium {

namespace {

TesmarUiData uiDataOf(const MeasurementChartPageInputs& inputs, const FileStorageRepository& storage,
                      std::shared_ptr<PersistedStateStore> store, std::shared_ptr<MeasurementFileTurns> turns) {
  TesmarUiData data;
  data.file = inputs.measurementFile;
  data.tesmarIoMagician = inputs.ioMagician;
  data.videoControllers = inputs.videos;
  data.videoPrefix = inputs.videoPrefix;
  data.storage = storage;
  data.store = std::move(store);
  data.turns = std::move(turns);
  return data;
}

}  // namespace

MeasurementChartPageFactory chartWrapperPages(TesmarUiSettings settings, FileStorageRepository storage,
                                              std::shared_ptr<PersistedStateStore> store,
                                              std::shared_ptr<MeasurementFileTurns> turns, Clock* clock) {
  // The clock is a bare pointer that must still be alive whenever the factory is called; null
  // selects the system clock. The lambda isn't mutable, so a call copies the captured pointers and
  // leaves them for the next page.
  return [settings = std::move(settings), storage = std::move(storage), store = std::move(store), turns = std::move(turns),
          clock](MeasurementChartPageInputs inputs, QWidget* parent) -> QWidget* {
    // Of the inputs outside the common data, this widget gets only the playback.
    return new TesmarChartWrapper(uiDataOf(inputs, storage, store, turns), settings, {}, inputs.playback, parent,
                                  clock ? *clock : Clock::system());
  };
}

MeasurementChartPageFactory visualizationTilePages(TesmarUiSettings settings, FileStorageRepository storage,
                                                   std::shared_ptr<PersistedStateStore> store,
                                                   std::shared_ptr<MeasurementFileTurns> turns, Clock* clock) {
  return [settings = std::move(settings), storage = std::move(storage), store = std::move(store), turns = std::move(turns),
          clock](MeasurementChartPageInputs inputs, QWidget* parent) -> QWidget* {
    // A copy for each tile, so a filter set below doesn't reach the next one.
    auto shown = settings;
    // Without a filter in the inputs, the one in the settings stands.
    if (inputs.pressureHysteresisFilter) shown.pressureHysteresisFilter = inputs.pressureHysteresisFilter;
    return new TesmarVisualizationTile(std::move(shown), uiDataOf(inputs, storage, store, turns), inputs.title, inputs.header,
                                       {}, parent, clock ? *clock : Clock::system());
  };
}

}  // namespace quantorium
