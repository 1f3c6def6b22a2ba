#pragma once
// The chart pages the preview family hosts: the pressure chart page under a playback its host
// provides (the time shift), and the visualisation tile, a card with its title over the chart page
// with a playback of its own.

#include "chart_views/tesmar_chart_page.h"
#include "core/file_storage_repository.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "preview_video/measurement_chart_page.h"

namespace quantorium {

// Each page gets the settings as they are now; storage is where the chart's workers log, store
// where the chart toolbars keep the user's choices, turns the program's turns of measurement-file
// rewrites, which the write-back of totals takes.
MeasurementChartPageFactory chartWrapperPages(TesmarUiSettings settings, FileStorageRepository storage,
                                              std::shared_ptr<PersistedStateStore> store,
                                              std::shared_ptr<MeasurementFileTurns> turns, Clock* clock = nullptr);
MeasurementChartPageFactory visualizationTilePages(TesmarUiSettings settings, FileStorageRepository storage,
                                                   std::shared_ptr<PersistedStateStore> store,
                                                   std::shared_ptr<MeasurementFileTurns> turns, Clock* clock = nullptr);

}  // namespace quantorium
