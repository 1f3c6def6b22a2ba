/*
 * Builds a titled card whose body holds one chart page, and owns the playback state holder that
 * page runs on. The constructor makes the playback first, then the header and the empty body, and
 * ends with makePage, which needs both. Settings and parameters are stored here and handed on to
 * the living page, so a page made later starts from the same values.
 */
#include "chart_views/tesmar_visualization_tile.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "chart_views/chart_column_chart.h"
#include "pressure_charts/playback_bloc.h"

namespace quantorium {

TesmarVisualizationTile::TesmarVisualizationTile(TesmarUiSettings uiSettings, TesmarUiData uiData, QString title,
                                                 QWidget* trailing, TesmarChartPageParameters parameters,
                                                 QWidget* parent, Clock& clock)
    : QWidget(parent), _uiSettings(std::move(uiSettings)), _uiData(std::move(uiData)),
      _parameters(std::move(parameters)), _clock(clock), _trailing(trailing) {
  setObjectName("tesmarVisualizationTile");
  // One video source per video, in list order, each starting from the single point (0, 0); the
  // measurement's stored syncs replace those at initialisation.
  std::vector<std::shared_ptr<VideoStreamSource>> videos;
  for (const auto& video : _uiData.videoControllers) {
    videos.push_back(std::make_shared<VideoStreamSource>(video.path, video.player,
                                                         VideoSync::fromOffset(SyncPoint{})));
  }
  _playback = PlaybackBloc::create(clock, std::move(videos), true);

  auto* card = new QFrame(this);
  card->setObjectName("tileCard");
  card->setFrameShape(QFrame::StyledPanel);
  card->setFrameShadow(QFrame::Raised);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->addWidget(card);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  auto* header = new QWidget(card);
  header->setObjectName("tileHeader");
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(0);
  _title = new QLabel(title, header);
  _title->setObjectName("tileTitle");
  QFont font = dynamicFont(_title);
  font.setWeight(QFont::Bold);
  _title->setFont(font);
  row->addWidget(_title);
  // The caller's widget takes all the width the title leaves; without one, a stretch takes that
  // width and keeps the title at the left.
  if (_trailing) {
    row->addSpacing(16);
    _trailing->setParent(header);
    row->addWidget(_trailing, 1);
  } else {
    row->addStretch(1);
  }
  column->addWidget(header);
  auto* line = new QFrame(card);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);
  column->addWidget(line);

  _body = new QWidget(card);
  auto* body = new QVBoxLayout(_body);
  body->setContentsMargins(0, 0, 0, 0);
  column->addWidget(_body, 1);
  makePage();
}

// Qt would delete the page as a child only in the base destructor, after close() and after the
// members are gone. Deleting it here means it never outlives the playback it was given.
TesmarVisualizationTile::~TesmarVisualizationTile() {
  delete _page;
  _page = nullptr;
  _playback->close();
}

// On the first call _page is null and the delete does nothing. Later the old page goes before the
// new one is made, so two pages never share _playback, and its layout item leaves the body with
// it.
void TesmarVisualizationTile::makePage() {
  delete _page;
  _page = new TesmarChartWrapper(_uiData, _uiSettings, _parameters, _playback, _body, _clock);
  _body->layout()->addWidget(_page);
}

// The copy is kept because makePage passes it to the next page.
void TesmarVisualizationTile::setUiSettings(TesmarUiSettings uiSettings) {
  _uiSettings = std::move(uiSettings);
  _page->setUiSettings(_uiSettings);
}

void TesmarVisualizationTile::setParameters(TesmarChartPageParameters parameters) {
  _parameters = std::move(parameters);
  _page->setParameters(_parameters);
}

void TesmarVisualizationTile::setUiData(TesmarUiData uiData) {
  // The key has to be worked out before the move empties uiData, and _uiData has to be assigned
  // before makePage reads it.
  const bool newKey = TesmarChartWrapper::keyFor(uiData) != _page->key();
  _uiData = std::move(uiData);
  if (newKey) makePage();
}

}  // namespace quantorium
