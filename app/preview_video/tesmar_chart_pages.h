#pragma once
// The chart pages the preview family hosts: the pressure chart page under a playback its host
// provides (the time shift), and the preview's visualisation tile, a card with its title over the
// chart page with a playback of its own.

#include <QFrame>

#include "chart_views/tesmar_chart_page.h"
#include "core/file_storage_repository.h"
#include "foundation/clock.h"
#include "preview_video/measurement_chart_page.h"

namespace quantorium {

// Each page gets the settings as they are now; storage is where the chart's workers log.
MeasurementChartPageFactory chartWrapperPages(TesmarUiSettings settings, FileStorageRepository storage,
                                              Clock* clock = nullptr);
MeasurementChartPageFactory visualizationTilePages(TesmarUiSettings settings, FileStorageRepository storage,
                                                   Clock* clock = nullptr);

// The tile's card: the title row over the chart page, which it owns with its playback.
class PreviewVisualizationTile : public QFrame {
 public:
  PreviewVisualizationTile(MeasurementChartPageInputs inputs, TesmarUiSettings settings, FileStorageRepository storage,
                           Clock& clock, QWidget* parent = nullptr);
  // The chart page goes before the playback it drives.
  ~PreviewVisualizationTile() override;

  TesmarChartWrapper* chartPage() const { return _chartPage; }
  const std::shared_ptr<PlaybackBloc>& playback() const { return _playback; }

 private:
  std::shared_ptr<PlaybackBloc> _playback;
  TesmarChartWrapper* _chartPage = nullptr;
};

}  // namespace quantorium
