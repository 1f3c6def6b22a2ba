#pragma once
// libjpeg-turbo's decompressor bound at run time, for the cameras' JPEG frames: compiled against
// its header, linked by nothing in the program, loaded by the decoder that first needs it.

#include <turbojpeg.h>

#include "foundation/result.h"
#include "foundation/shared_library.h"

namespace quantorium {

inline constexpr const char* kTurboJpegSoname = "libturbojpeg.so.0";

struct TurboJpegFunctions {
  decltype(&::tjInitDecompress) tjInitDecompress = nullptr;
  decltype(&::tjDecompressHeader3) tjDecompressHeader3 = nullptr;
  decltype(&::tjDecompress2) tjDecompress2 = nullptr;
  decltype(&::tjDestroy) tjDestroy = nullptr;
};

// Opens the library into `library` and fills `functions`; blocks on its file.
Result<SharedLibraryFailure> loadTurboJpeg(SharedLibrary& library, TurboJpegFunctions& functions,
                                           const std::string& soname = kTurboJpegSoname);

}  // namespace quantorium
