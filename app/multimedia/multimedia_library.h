#pragma once
// The multimedia plug-in, opened at its first use and kept for the program's life by the object
// the root tree makes (and tests make their own of). Opening it loads Qt Multimedia and its
// dozen audio and codec libraries, so that happens on a worker, never at the start and never on
// the UI thread.
//
//   auto multimedia = MultimediaLibrary::create(programFolder / kMultimediaPluginFile);
//   auto player = multimediaVideoPlayer(multimedia, path);  // plays once the plug-in is there
//
// Thread contract: the UI thread.

#include <QCoro/QCoroTask>

#include <QObject>

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/result.h"
#include "foundation/shared_outcome.h"
#include "foundation/shared_library.h"
#include "multimedia/multimedia_plugin.h"

namespace quantorium {

class MultimediaLibrary : public std::enable_shared_from_this<MultimediaLibrary> {
 public:
  static std::shared_ptr<MultimediaLibrary> create(std::filesystem::path pluginFile);
  MultimediaLibrary(const MultimediaLibrary&) = delete;
  MultimediaLibrary& operator=(const MultimediaLibrary&) = delete;

  const std::filesystem::path& pluginFile() const { return _pluginFile; }
  // The plug-in, or what was missing (the file or its entry). The first call opens it; every
  // later one, also one made while it opens, gets the same answer.
  QCoro::Task<Result<SharedLibraryFailure, MultimediaPlugin*>> plugin();

 private:
  struct Opened;

  explicit MultimediaLibrary(std::filesystem::path pluginFile) : _pluginFile(std::move(pluginFile)) {}

  const std::filesystem::path _pluginFile;
  std::shared_ptr<SharedOutcome<std::shared_ptr<Opened>>> _opening;
};

// The library offered below `place` (the root tree offers its own); null where none is.
std::shared_ptr<MultimediaLibrary> multimediaLibraryOf(const QObject* place);

// A video player over the plug-in's: the plug-in opens at its initialize(), which fails with the
// reason, naming the file, when it cannot; until then it shows nothing and plays nothing. Null
// `library`: no video can play.
std::shared_ptr<MultimediaVideoPlayer> multimediaVideoPlayer(std::shared_ptr<MultimediaLibrary> library,
                                                            std::string videoPath);

// A looping sound over the plug-in's, which opens now: what is asked for meanwhile (play, stop,
// volume) is done once it is there. Without the plug-in (or with a null `library`) it stays silent.
std::unique_ptr<MeasuringSoundPlayer> multimediaLoopingSound(std::shared_ptr<MultimediaLibrary> library,
                                                             std::string url);

}  // namespace quantorium
