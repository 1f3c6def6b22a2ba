/*
 * Opens two shared libraries on demand and forwards calls to functions found in them by name. Each
 * wrapper hands its symbol name and its own atomic slot to symbol(), which returns the remembered
 * address or, under the mutex, opens the library through handleOf and fills the slot. The
 * constructor merely works out the paths, so a missing library shows at the first wrapper call.
 * The wrappers return the libraries' status numbers unread, and judging them is the caller's task.
 */
#include "usb_force/libft4222/ft4222_natives.h"

#include <dlfcn.h>

#include <cstdlib>

namespace quantorium {

namespace {
using CreateDeviceInfoListFn = std::uint32_t (*)(std::uint32_t*);
using GetDeviceInfoListFn = std::uint32_t (*)(void*, std::uint32_t*);
using OpenFn = std::uint32_t (*)(std::uint32_t, void**);
using CloseFn = std::uint32_t (*)(void*);
using UnInitializeFn = int (*)(void*);
using SpiMasterInitFn = int (*)(void*, int, int, int, int, std::uint8_t);
using SpiReadWriteFn = int (*)(void*, std::uint8_t*, std::uint8_t*, std::uint16_t, std::uint16_t*, int);
using GpioInitFn = int (*)(void*, std::int32_t*);
using HandleIntFn = int (*)(void*, int);
using GpioWriteFn = int (*)(void*, int, int);
}  // namespace

// One dlopen handle, closed with the object.
struct Ft4222Natives::Library {
  std::filesystem::path path;
  void* handle = nullptr;
  ~Library() {
    // The handle is still null when no function of this library was ever asked for. Closing may
    // unmap the code, so addresses from symbol() must not outlive the owning object.
    if (handle) ::dlclose(handle);
  }
};

Ft4222LibrarySettings Ft4222LibrarySettings::fromEnvironment() {
  Ft4222LibrarySettings settings;
  // A variable set to an empty text counts as not set, and the folder then stays empty.
  if (const char* folder = std::getenv("QUANTORIUM_FT4222_LIBRARY_DIR"); folder && *folder) {
    settings.folder = folder;
  }
  return settings;
}

Ft4222Natives::Ft4222Natives(Ft4222LibrarySettings settings)
    : _settings(std::move(settings)), _ft4222(std::make_unique<Library>()), _d2xx(std::make_unique<Library>()) {
  // The slash decides how dlopen searches: a bare file name goes through the loader's search
  // paths, while folder / name is opened at exactly that place.
  auto pathOf = [this](const std::string& name) {
    return _settings.folder.empty() ? std::filesystem::path(name) : _settings.folder / name;
  };
  _ft4222->path = pathOf(_settings.ft4222FileName);
  _d2xx->path = pathOf(_settings.d2xxFileName);
}

// Defined here because the unique_ptr members need the complete Library type to delete it, and the
// header merely declares that type.
Ft4222Natives::~Ft4222Natives() = default;

std::shared_ptr<Ft4222Natives> Ft4222Natives::processDefault() {
  // The environment is read once, at the first call; changing the variable later has no effect on
  // this object.
  static const auto natives = std::make_shared<Ft4222Natives>(Ft4222LibrarySettings::fromEnvironment());
  return natives;
}

// Must run with _mutex held, as symbol() does, because it reads and writes the handle without
// locking.
void* Ft4222Natives::handleOf(Library& library) {
  if (library.handle) return library.handle;
  // A library that failed to load is tried again at the next call: it may have been installed.
  library.handle = ::dlopen(library.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library.handle) {
    // dlerror clears its message when read, so it is called once and the result kept; a second
    // call could return null.
    const char* reason = ::dlerror();
    throw NativeCallError("Failed to load dynamic library '" + library.path.string() + "': " +
                          (reason ? reason : "unknown reason"));
  }
  return library.handle;
}

void* Ft4222Natives::symbol(Which which, const char* name, std::atomic<void*>& slot) {
  // The quick path without the lock: the acquire load pairs with the release store below, so a
  // thread that sees the address also sees the opened library behind it.
  if (void* known = slot.load(std::memory_order_acquire)) return known;
  std::lock_guard lock(_mutex);
  // Another thread may have filled the slot while this one waited for the lock. The mutex already
  // orders the two, so a relaxed load is enough.
  if (void* known = slot.load(std::memory_order_relaxed)) return known;
  Library& library = which == Which::ft4222 ? *_ft4222 : *_d2xx;
  void* handle = handleOf(library);
  ::dlerror();
  void* address = ::dlsym(handle, name);
  // Throwing before the store leaves the slot null, so the next call looks the name up again, with
  // the library still open.
  if (!address) {
    throw NativeCallError(std::string("Failed to lookup symbol '") + name + "' in " + library.path.string());
  }
  slot.store(address, std::memory_order_release);
  return address;
}

std::uint32_t Ft4222Natives::createDeviceInfoList(std::uint32_t* count) {
  // Neither the compiler nor dlsym checks the signature: the alias must match the library's
  // function exactly in argument types and return type. The same holds for each wrapper below.
  auto fn = reinterpret_cast<CreateDeviceInfoListFn>(symbol(Which::d2xx, "FT_CreateDeviceInfoList", _createDeviceInfoList));
  return fn(count);
}
std::uint32_t Ft4222Natives::getDeviceInfoList(void* nodes, std::uint32_t* count) {
  auto fn = reinterpret_cast<GetDeviceInfoListFn>(symbol(Which::d2xx, "FT_GetDeviceInfoList", _getDeviceInfoList));
  return fn(nodes, count);
}
std::uint32_t Ft4222Natives::open(std::uint32_t index, void** handle) {
  auto fn = reinterpret_cast<OpenFn>(symbol(Which::d2xx, "FT_Open", _open));
  return fn(index, handle);
}
std::uint32_t Ft4222Natives::close(void* handle) {
  auto fn = reinterpret_cast<CloseFn>(symbol(Which::d2xx, "FT_Close", _close));
  return fn(handle);
}
int Ft4222Natives::unInitialize(void* handle) {
  auto fn = reinterpret_cast<UnInitializeFn>(symbol(Which::ft4222, "FT4222_UnInitialize", _unInitialize));
  return fn(handle);
}
int Ft4222Natives::spiMasterInit(void* handle, int ioLine, int clockDivider, int clockPolarity, int clockPhase,
                                 std::uint8_t slaveSelectMap) {
  auto fn = reinterpret_cast<SpiMasterInitFn>(symbol(Which::ft4222, "FT4222_SPIMaster_Init", _spiMasterInit));
  return fn(handle, ioLine, clockDivider, clockPolarity, clockPhase, slaveSelectMap);
}
int Ft4222Natives::spiMasterSingleReadWrite(void* handle, std::uint8_t* readBuffer, std::uint8_t* writeBuffer,
                                            std::uint16_t size, std::uint16_t* transferred, int isEndTransaction) {
  auto fn = reinterpret_cast<SpiReadWriteFn>(
      symbol(Which::ft4222, "FT4222_SPIMaster_SingleReadWrite", _spiMasterSingleReadWrite));
  return fn(handle, readBuffer, writeBuffer, size, transferred, isEndTransaction);
}
// The array parameter is really a pointer, so its length is not checked: the caller must pass four
// elements.
int Ft4222Natives::gpioInit(void* handle, std::int32_t directions[4]) {
  auto fn = reinterpret_cast<GpioInitFn>(symbol(Which::ft4222, "FT4222_GPIO_Init", _gpioInit));
  return fn(handle, directions);
}
int Ft4222Natives::setSuspendOut(void* handle, int enable) {
  auto fn = reinterpret_cast<HandleIntFn>(symbol(Which::ft4222, "FT4222_SetSuspendOut", _setSuspendOut));
  return fn(handle, enable);
}
int Ft4222Natives::setWakeUpInterrupt(void* handle, int enable) {
  auto fn = reinterpret_cast<HandleIntFn>(symbol(Which::ft4222, "FT4222_SetWakeUpInterrupt", _setWakeUpInterrupt));
  return fn(handle, enable);
}
int Ft4222Natives::gpioWrite(void* handle, int port, int value) {
  auto fn = reinterpret_cast<GpioWriteFn>(symbol(Which::ft4222, "FT4222_GPIO_Write", _gpioWrite));
  return fn(handle, port, value);
}

}  // namespace quantorium
