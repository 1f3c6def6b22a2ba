/*
 * Holds one library handle for the object's lifetime. A failed load is silent in the constructor
 * and surfaces as an exception from resolve().
 */
#include "camera/vistrel/ueye_runtime.h"

#include <dlfcn.h>

namespace quantorium::vistrel {

UeyeRuntime::UeyeRuntime(std::filesystem::path applicationFolder, std::string libraryName) {
  // RTLD_NOW makes a library with unresolvable functions fail here, not in the middle of a later
  // call.
  _module = ::dlopen(libraryName.c_str(), RTLD_NOW | RTLD_LOCAL);
  // Only the named folder, never the working directory.
  if (!_module && !applicationFolder.empty()) {
    _module = ::dlopen((applicationFolder / libraryName).c_str(), RTLD_NOW | RTLD_LOCAL);
  }
}

UeyeRuntime::~UeyeRuntime() {
  if (_module) ::dlclose(_module);
}

void* UeyeRuntime::resolve(const char* name) const {
  void* address = _module ? ::dlsym(_module, name) : nullptr;
  if (!address) throw VistrelError(std::string("Install IDS uEye runtime: missing ") + name);
  return address;
}

void checkUeye(std::int32_t result, const std::string& what) {
  // Any non-zero result throws, positive ones too: -1 with "Open" gives "Open failed (uEye -1)".
  if (result == 0) return;
  throw VistrelError(what + " failed (uEye " + std::to_string(result) + ")");
}

}  // namespace quantorium::vistrel
