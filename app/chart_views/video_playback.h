#pragma once
// The video pane beside the pressure charts: one entry per video of the measurement, one above the
// other in a vertical scroll, each black until its player is initialised and then the player's
// picture at the video's aspect ratio. The pane never seeks or plays: the playback state holder
// drives the same players, and the pane shows whatever picture each one has.

#include <QImage>
#include <QScrollArea>
#include <QSize>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/stream.h"
#include "pressure_charts/video_picture.h"

namespace quantorium {

class PlaybackBloc;
class PlaybackVideoPlayer;

// One video of a measurement: its player and the path of its file.
struct PlaybackVideo {
  std::shared_ptr<PlaybackVideoPlayer> player;
  std::string path;
};

// width ÷ height when both are positive, else 1; 16:9 should that come out as exactly 0.
double videoAspectRatio(QSize size);

class VideoPlaybackEntry : public QWidget {
 public:
  VideoPlaybackEntry(PlaybackVideo video, QWidget* parent = nullptr);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  bool showsPicture() const;
  const PlaybackVideo& video() const { return _video; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PlaybackVideo _video;
};

class VideoPlayback : public QScrollArea {
 public:
  VideoPlayback(std::vector<PlaybackVideo> videos, std::shared_ptr<PlaybackBloc> playback, QWidget* parent = nullptr);
  ~VideoPlayback() override;

  const std::vector<VideoPlaybackEntry*>& entries() const { return _entries; }
  // Without a width from a layout the pane is a fifth of the screen wide.
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutEntries();

  std::shared_ptr<PlaybackBloc> _playback;
  std::vector<VideoPlaybackEntry*> _entries;
  QWidget* _list = nullptr;
  bool _allInitialized = false;
  Subscription _states;
};

}  // namespace quantorium
