#pragma once
// The two vendor libraries of the FT4222 bridge, loaded at run time by file name from a folder (a
// setting), and their eleven functions, each looked up at its first call and reused after. A
// missing library or function throws NativeCallError, which the callers treat as the binding's
// failure; the program goes on without USB force devices.
//
// Thread contract: one object serves every worker; the lookups are guarded by _mutex, the calls
// themselves are the libraries' own business (one device is driven by one thread at a time).

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

namespace quantorium {

class NativeCallError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where the libraries are found. An empty folder lets the system's loader search its own paths.
struct Ft4222LibrarySettings {
  std::filesystem::path folder;
  std::string ft4222FileName = "libft4222.so";
  std::string d2xxFileName = "libftd2xx.so";

  // The folder from QUANTORIUM_FT4222_LIBRARY_DIR, when set; the default names.
  static Ft4222LibrarySettings fromEnvironment();
};

// The size of one node of FT_GetDeviceInfoList on 64-bit systems.
inline constexpr std::size_t kDeviceListNodeSize = 104;

class Ft4222Natives {
 public:
  explicit Ft4222Natives(Ft4222LibrarySettings settings);
  ~Ft4222Natives();
  Ft4222Natives(const Ft4222Natives&) = delete;
  Ft4222Natives& operator=(const Ft4222Natives&) = delete;

  // The libraries named by the environment's setting, shared by the whole process.
  static std::shared_ptr<Ft4222Natives> processDefault();

  const Ft4222LibrarySettings& settings() const { return _settings; }

  // D2XX: raw statuses, 0 is success.
  std::uint32_t createDeviceInfoList(std::uint32_t* count);
  std::uint32_t getDeviceInfoList(void* nodes, std::uint32_t* count);
  std::uint32_t open(std::uint32_t index, void** handle);
  std::uint32_t close(void* handle);

  // LibFT4222: raw statuses, to be read with ft4222StatusFromValue.
  int unInitialize(void* handle);
  int spiMasterInit(void* handle, int ioLine, int clockDivider, int clockPolarity, int clockPhase,
                    std::uint8_t slaveSelectMap);
  int spiMasterSingleReadWrite(void* handle, std::uint8_t* readBuffer, std::uint8_t* writeBuffer,
                               std::uint16_t size, std::uint16_t* transferred, int isEndTransaction);
  int gpioInit(void* handle, std::int32_t directions[4]);
  int setSuspendOut(void* handle, int enable);
  int setWakeUpInterrupt(void* handle, int enable);
  int gpioWrite(void* handle, int port, int value);

 private:
  struct Library;
  enum class Which { ft4222, d2xx };
  void* symbol(Which which, const char* name, std::atomic<void*>& slot);
  void* handleOf(Library& library);

  Ft4222LibrarySettings _settings;
  std::mutex _mutex;  // guards the two libraries' handles and the lookups
  std::unique_ptr<Library> _ft4222;
  std::unique_ptr<Library> _d2xx;
  std::atomic<void*> _createDeviceInfoList{nullptr};
  std::atomic<void*> _getDeviceInfoList{nullptr};
  std::atomic<void*> _open{nullptr};
  std::atomic<void*> _close{nullptr};
  std::atomic<void*> _unInitialize{nullptr};
  std::atomic<void*> _spiMasterInit{nullptr};
  std::atomic<void*> _spiMasterSingleReadWrite{nullptr};
  std::atomic<void*> _gpioInit{nullptr};
  std::atomic<void*> _setSuspendOut{nullptr};
  std::atomic<void*> _setWakeUpInterrupt{nullptr};
  std::atomic<void*> _gpioWrite{nullptr};
};

}  // namespace quantorium
