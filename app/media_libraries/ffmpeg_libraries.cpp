/*
 * Loads the FFmpeg libraries on first use and hands out a table of their functions. The file names
 * carry the major versions of the headers compiled against, so a library of another major version
 * isn't picked up.
 */
#include "media_libraries/ffmpeg_libraries.h"

namespace quantorium {

namespace {

// For example, "libavutil" and major 58 give "libavutil.so.58".
std::string soname(const char* library, int major) { return std::string(library) + ".so." + std::to_string(major); }

}  // namespace

FfmpegSonames ffmpegSonames() {
  // libavutil comes first because the other three depend on it.
  return {soname("libavutil", LIBAVUTIL_VERSION_MAJOR), soname("libswscale", LIBSWSCALE_VERSION_MAJOR),
          soname("libavcodec", LIBAVCODEC_VERSION_MAJOR), soname("libavformat", LIBAVFORMAT_VERSION_MAJOR)};
}

void FfmpegLibraries::load() const {
  for (std::size_t i = 0; i < _libraries.size(); ++i) {
    if (auto opened = _libraries[i].open(_sonames[i]); opened.isFailure()) {
      _failure = *opened.failure();
      return;
    }
  }
  // Filled locally and copied to the member only once every function is found, so a failure leaves
  // no half-filled table there.
  FfmpegFunctions table;
#define QUANTORIUM_FFMPEG_RESOLVE(library, name)                                                 \
  if (auto found = _libraries[library].resolve(table.name, #name); found.isFailure()) {          \
    _failure = *found.failure();                                                                 \
    return;                                                                                      \
  }
  QUANTORIUM_FFMPEG_FUNCTIONS(QUANTORIUM_FFMPEG_RESOLVE)
#undef QUANTORIUM_FFMPEG_RESOLVE
  _functions = table;
}

Result<SharedLibraryFailure, const FfmpegFunctions*> FfmpegLibraries::functions() const {
  // Runs load() once, even with several threads calling. A failure is kept as well: later calls
  // return it without trying again.
  std::call_once(_loaded, [this] { load(); });
  if (_failure) return Failure(*_failure);
  // Points into this object, so it must not be used after the object is gone.
  return Success(static_cast<const FfmpegFunctions*>(&_functions));
}

}  // namespace quantorium
