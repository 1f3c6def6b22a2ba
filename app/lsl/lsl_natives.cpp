/*
 * Loads the LSL shared library at first use and forwards each listed function to it by name. A
 * call goes through symbol(), which returns the address cached in the function's slot or, under
 * the mutex, loads the library and looks the name up. Failures are thrown as NativeLookupError and
 * not cached, so a later call tries again.
 */
#include "lsl/lsl_natives.h"

#include <dlfcn.h>

#include <cstdlib>

namespace quantorium::lsl {

namespace {
constexpr const char* kStandInFileName = "liblsl.so";
}

// Order is priority: the system's names come first, the folder from the environment last. An empty
// variable counts as unset.
LslLibrarySettings LslLibrarySettings::fromEnvironment() {
  LslLibrarySettings settings;
  settings.candidates = {"liblsl.so.2", "liblsl.so"};
  if (const char* folder = std::getenv("QUANTORIUM_LSL_LIBRARY_DIR"); folder && *folder) {
    settings.candidates.push_back(std::filesystem::path(folder) / kStandInFileName);
  }
  return settings;
}

LslLibrarySettings LslLibrarySettings::inFolder(const std::filesystem::path& folder) {
  return LslLibrarySettings{{folder / kStandInFileName}};
}

// Built from the same macro list as the methods below, so names and methods cannot drift apart.
std::vector<std::string> lslFunctionNames() {
  return {
#define QUANTORIUM_LSL_NAME(name, result, params, args) #name,
      QUANTORIUM_LSL_FUNCTIONS(QUANTORIUM_LSL_NAME)
#undef QUANTORIUM_LSL_NAME
  };
}

LslNatives::LslNatives(LslLibrarySettings settings) : _settings(std::move(settings)) {}

// The library stays loaded for the rest of the process: its own threads may still be running.
LslNatives::~LslNatives() = default;

std::filesystem::path LslNatives::loadedPath() const {
  std::lock_guard lock(_mutex);
  return _loadedPath;
}

// The caller must hold _mutex, since both the handle and the path are written here.
void* LslNatives::library() {
  if (_library) return _library;
  // A library that failed to load is tried again at the next call: it may have been installed.
  std::string reasons;
  for (const auto& candidate : _settings.candidates) {
    if (void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) {
      _library = handle;
      _loadedPath = candidate;
      return handle;
    }
    const char* reason = ::dlerror();
    reasons += std::string(reasons.empty() ? "" : "; ") + (reason ? reason : candidate.string());
  }
  std::vector<std::string> places;
  for (const auto& candidate : _settings.candidates) places.push_back(candidate.string());
  throw NativeLookupError(NativeLookupError::Missing::library,
                          "Failed to load dynamic library 'lsl': " + (reasons.empty() ? "no candidates" : reasons),
                          std::move(places));
}

// False means only that the function is absent; a library that cannot be loaded throws.
bool LslNatives::provides(const char* name) {
  std::lock_guard lock(_mutex);
  void* handle = library();
  ::dlerror();
  return ::dlsym(handle, name) != nullptr;
}

void* LslNatives::symbol(const char* name, Slot slot) {
  if (void* known = _slots[slot].load(std::memory_order_acquire)) return known;
  std::lock_guard lock(_mutex);
  // Checked again because another thread may have filled the slot during the wait for the lock.
  if (void* known = _slots[slot].load(std::memory_order_relaxed)) return known;
  void* handle = library();
  ::dlerror();
  void* address = ::dlsym(handle, name);
  if (!address) {
    throw NativeLookupError(NativeLookupError::Missing::function,
                            std::string("Failed to lookup symbol '") + name + "': " + _loadedPath.string());
  }
  // Release pairs with the acquire load above, so later calls skip the lock.
  _slots[slot].store(address, std::memory_order_release);
  return address;
}

// dlsym returns a bare address, so the listed parameters must match the C function exactly; the
// compiler cannot check this.
#define QUANTORIUM_LSL_DEFINE(name, result, params, args)                                  \
  result LslNatives::name params {                                                         \
    using Fn = result(*) params;                                                           \
    return reinterpret_cast<Fn>(symbol(#name, slot_##name)) args;                          \
  }
QUANTORIUM_LSL_FUNCTIONS(QUANTORIUM_LSL_DEFINE)
#undef QUANTORIUM_LSL_DEFINE

}  // namespace quantorium::lsl
