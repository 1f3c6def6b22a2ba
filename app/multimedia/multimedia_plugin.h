#pragma once
// What the multimedia plug-in (plugins/multimedia, libquantorium_multimedia.so) offers the program.
// Qt Multimedia and its audio and codec libraries load with the plug-in, at the first video or
// sound, not at every start: nothing in the program links them. The plug-in links no room either,
// so these classes stay abstract and header-only, and what crosses is Qt's and the standard
// library's own types.
//
// Thread contract: the objects the plug-in makes live on the UI thread.

#include <memory>
#include <string>

#include "pressure_charts/playback_bloc.h"
#include "pressure_charts/video_picture.h"

namespace quantorium {

// The looping measuring sound of the adjustment's table step; tests put a fake in its place.
class MeasuringSoundPlayer {
 public:
  virtual ~MeasuringSoundPlayer() = default;
  virtual void play() = 0;
  virtual void stop() = 0;
  virtual bool isPlaying() const = 0;
  virtual void setVolume(double volume) = 0;  // 0..1
};

// A video player whose frames are also its pictures.
class MultimediaVideoPlayer : public PlaybackVideoPlayer, public VideoPicture {};

class MultimediaPlugin {
 public:
  virtual ~MultimediaPlugin() = default;
  // A player of the file, not loaded until its initialize().
  virtual std::shared_ptr<MultimediaVideoPlayer> videoPlayer(const std::string& videoPath) = 0;
  // The sound at `url` (a file or a Qt resource), looped until stopped.
  virtual std::unique_ptr<MeasuringSoundPlayer> loopingSound(const std::string& url) = 0;
};

// The plug-in's one entry: a new plug-in object, owned by the caller.
inline constexpr const char* kMultimediaPluginEntry = "quantorium_multimedia_plugin";
using MultimediaPluginEntry = MultimediaPlugin*();

// The plug-in's file, found beside the program.
inline constexpr const char* kMultimediaPluginFile = "libquantorium_multimedia.so";

}  // namespace quantorium
