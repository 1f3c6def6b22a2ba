/*
 * Shows videos as a scrolled column of entries, each painting its player's current picture over
 * black. Each playback state repaints the entries, and a change in whether all videos are
 * initialised also lays them out again, because an entry's height depends on the video's real size
 * only from then on. An entry works out its height for a given width; VideoPlayback stacks these
 * heights and sizes the inner list to match.
 */
#include "chart_views/video_playback.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

#include "pressure_charts/playback_bloc.h"

namespace quantorium {

namespace {

// Null when there is no player or the player does not also provide pictures; callers then keep the
// 16:9 shape and the black background.
const VideoPicture* pictureOf(const PlaybackVideo& video) { return dynamic_cast<const VideoPicture*>(video.player.get()); }

int screenFifth() {
  const auto* screen = QGuiApplication::primaryScreen();
  // Without a screen a width of 200 stands in, so size hints stay usable.
  return screen ? screen->availableGeometry().width() / 5 : 200;
}

}  // namespace

double videoAspectRatio(QSize size) {
  double ratio = 1;
  if (size.width() > 0 && size.height() > 0) ratio = static_cast<double>(size.width()) / size.height();
  return ratio == 0 || !std::isfinite(ratio) ? 16.0 / 9.0 : ratio;
}

VideoPlaybackEntry::VideoPlaybackEntry(PlaybackVideo video, QWidget* parent) : QWidget(parent), _video(std::move(video)) {
  // Qt no longer clears the background with this attribute, so paintEvent() must cover the whole
  // rectangle itself, which its black fill does.
  setAttribute(Qt::WA_OpaquePaintEvent);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
  if (auto* picture = dynamic_cast<VideoPicture*>(_video.player.get())) {
    // The player is shared and can outlive this entry. The QPointer turns null when the entry is
    // deleted, so a late picture is ignored instead of reaching a dead widget.
    picture->setPictureListener([guard = QPointer<VideoPlaybackEntry>(this)] {
      if (guard) guard->update();
    });
  }
}

bool VideoPlaybackEntry::showsPicture() const { return _video.player && _video.player->isInitialized(); }

int VideoPlaybackEntry::heightForWidth(int width) const {
  const auto* picture = pictureOf(_video);
  const double ratio = showsPicture() && picture ? videoAspectRatio(picture->videoSize()) : 16.0 / 9.0;
  // A width of 320 at 16:9 gives 180. The lower bound of 1 keeps an entry from vanishing at width
  // 0.
  return std::max(1, static_cast<int>(std::lround(width / ratio)));
}

QSize VideoPlaybackEntry::sizeHint() const { return {screenFifth(), heightForWidth(screenFifth())}; }

void VideoPlaybackEntry::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (!showsPicture()) return;
  if (const auto* picture = pictureOf(_video)) {
    const QImage image = picture->currentPicture();
    // The picture is stretched to the whole entry; its proportions hold because the layout gave
    // the entry the video's ratio. A null image leaves the black fill.
    if (!image.isNull()) painter.drawImage(QRectF(rect()), image);
  }
}

VideoPlayback::VideoPlayback(std::vector<PlaybackVideo> videos, std::shared_ptr<PlaybackBloc> playback, QWidget* parent)
    : QScrollArea(parent), _playback(std::move(playback)) {
  setObjectName("videoPlayback");
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // layoutEntries() sizes the list by hand, so the scroll area must not resize it as well.
  setWidgetResizable(false);
  _list = new QWidget;
  for (auto& video : videos) _entries.push_back(new VideoPlaybackEntry(std::move(video), _list));
  // The scroll area takes ownership of the list, and the list owns the entries as its children;
  // _entries only points at them.
  setWidget(_list);
  if (_entries.empty()) {
    hide();
    return;
  }
  // Read before listening, so that a state event triggers a new layout only if the answer has
  // changed since.
  _allInitialized = _playback->state().allVideosInitialized();
  _states = _playback->stream().listen([this](const PlaybackState& state) {
    const bool all = state.allVideosInitialized();
    if (all != _allInitialized) {
      _allInitialized = all;
      layoutEntries();
    }
    // Players that do not announce their pictures show the one of this moment.
    for (auto* entry : _entries) entry->update();
  });
  layoutEntries();
}

VideoPlayback::~VideoPlayback() = default;

QSize VideoPlayback::sizeHint() const {
  if (_entries.empty()) return {0, 0};
  return {screenFifth(), QScrollArea::sizeHint().height()};
}

void VideoPlayback::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  layoutEntries();
}

void VideoPlayback::layoutEntries() {
  if (_entries.empty()) return;
  // Before the viewport has a width, the same fifth of the screen is used as in the size hint.
  const int width = viewport()->width() > 0 ? viewport()->width() : screenFifth();
  int y = 0;
  for (auto* entry : _entries) {
    const int h = entry->heightForWidth(width);
    entry->setGeometry(0, y, width, h);
    entry->update();
    y += h;
  }
  // The list is as tall as all entries together, for example 180 + 320 = 500, and scrolls once
  // that exceeds the viewport.
  _list->resize(width, y);
}

}  // namespace quantorium
