#pragma once
// What a video player offers to be seen: the video's size, its current picture and a call when a
// new one is there. Beside the player interface, so the real player and the video pane both see it
// without the pane linking the media backend.

#include <QSize>

#include <functional>

class QImage;

namespace quantorium {

// A player without it shows as a black area at ratio 1.
class VideoPicture {
 public:
  virtual ~VideoPicture() = default;
  // The video's size in pixels; an empty or invalid size when unknown.
  virtual QSize videoSize() const = 0;
  virtual QImage currentPicture() const = 0;
  // Called on the UI thread whenever a new picture is there; a player that never calls it is
  // repainted with every playback state.
  virtual void setPictureListener(std::function<void()>) {}
};

}  // namespace quantorium
