#pragma once
// The archive preview's card of a pressure measurement: a header bar with the title (and the
// caller's controls right of it) above the chart page. The tile owns the page's playback state
// holder: made once for the measurement's videos, closed when the tile goes.

#include <QWidget>

#include <memory>

#include "chart_views/tesmar_chart_page.h"
#include "foundation/clock.h"

class QLabel;

namespace quantorium {

class PlaybackBloc;

class TesmarVisualizationTile : public QWidget {
 public:
  // `trailing` (may be null) becomes the tile's.
  TesmarVisualizationTile(TesmarUiSettings uiSettings, TesmarUiData uiData, QString title, QWidget* trailing = nullptr,
                          TesmarChartPageParameters parameters = {}, QWidget* parent = nullptr,
                          Clock& clock = Clock::system());
  // The page goes first, then the playback state holder is closed.
  ~TesmarVisualizationTile() override;

  // The same playback and the same page; the page shows with the new settings.
  void setUiSettings(TesmarUiSettings uiSettings);
  void setParameters(TesmarChartPageParameters parameters);
  const TesmarChartPageParameters& parameters() const { return _parameters; }
  // A new page (opening the measurement again) only when video presence changes.
  void setUiData(TesmarUiData uiData);

  const std::shared_ptr<PlaybackBloc>& playback() const { return _playback; }
  TesmarChartWrapper* page() const { return _page; }
  QLabel* title() const { return _title; }
  QWidget* trailing() const { return _trailing; }

 private:
  void makePage();

  TesmarUiSettings _uiSettings;
  TesmarUiData _uiData;
  TesmarChartPageParameters _parameters;
  Clock& _clock;
  std::shared_ptr<PlaybackBloc> _playback;
  QLabel* _title = nullptr;
  QWidget* _trailing = nullptr;
  QWidget* _body = nullptr;
  TesmarChartWrapper* _page = nullptr;
};

}  // namespace quantorium
