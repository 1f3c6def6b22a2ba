/*
 * Opens the library and looks up its four functions, stopping at the first failure.
 */
#include "media_libraries/turbojpeg_library.h"

namespace quantorium {

Result<SharedLibraryFailure> loadTurboJpeg(SharedLibrary& library, TurboJpegFunctions& functions, const std::string& soname) {
  return bailOnFail([&]() -> Result<SharedLibraryFailure> {
    ~library.open(soname);
    // Filled aside and copied at the end, so a failure midway leaves the caller's `functions`
    // unchanged.
    TurboJpegFunctions table;
    ~library.resolve(table.tjInitDecompress, "tjInitDecompress");
    ~library.resolve(table.tjDecompressHeader3, "tjDecompressHeader3");
    ~library.resolve(table.tjDecompress2, "tjDecompress2");
    ~library.resolve(table.tjDestroy, "tjDestroy");
    functions = table;
    return Success<>::empty();
  });
}

}  // namespace quantorium
