#pragma once
// The uEye camera runtime, bound by name at run time: the loader's own search first, then the
// application's folder. Every entry point is looked up anew right before its call, so a missing
// runtime, or one older than the plug-in, fails only the operations that need what it lacks.
// Vendor results are checked into errors of the fixed form "<what> failed (uEye <result>)".
//
// Thread contract: resolve() may be called from any thread; the runtime outlives every session.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quantorium::vistrel {

// A failure of the plug-in, carried up to the channel as its error message.
class VistrelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UeyeRuntime {
 public:
  static constexpr const char* kLibraryName = "libueye_api_64.so";

  explicit UeyeRuntime(std::filesystem::path applicationFolder = {}, std::string libraryName = kLibraryName);
  ~UeyeRuntime();
  UeyeRuntime(const UeyeRuntime&) = delete;
  UeyeRuntime& operator=(const UeyeRuntime&) = delete;

  bool isLoaded() const { return _module != nullptr; }
  // Throws "Install IDS uEye runtime: missing <name>" when absent.
  void* resolve(const char* name) const;
  template <class Function>
  Function* entry(const char* name) const {
    return reinterpret_cast<Function*>(resolve(name));
  }

 private:
  void* _module = nullptr;
};

void checkUeye(std::int32_t result, const std::string& what);

// The vendor's entry points as the plug-in calls them; handles are 32-bit.
namespace api {
using Handle = std::uint32_t;
using is_GetNumberOfCameras = int(std::int32_t*);
using is_GetCameraList = int(void*);
using is_InitCamera = int(Handle*, void*);
using is_ExitCamera = int(Handle);
using is_GetCameraInfo = int(Handle, void*);
using is_GetSensorInfo = int(Handle, void*);
using is_SetColorMode = int(Handle, std::int32_t);
using is_SetExternalTrigger = int(Handle, std::int32_t);
using is_SetDisplayMode = int(Handle, std::int32_t);
using is_AOI = int(Handle, std::uint32_t, void*, std::uint32_t);
using is_IO = int(Handle, std::uint32_t, void*, std::uint32_t);
using is_AllocImageMem = int(Handle, std::int32_t, std::int32_t, std::int32_t, char**, std::int32_t*);
using is_AddToSequence = int(Handle, char*, std::int32_t);
using is_InquireImageMem = int(Handle, char*, std::int32_t, std::int32_t*, std::int32_t*, std::int32_t*, std::int32_t*);
using is_InitImageQueue = int(Handle, std::int32_t);
using is_ExitImageQueue = int(Handle);
using is_ClearSequence = int(Handle);
using is_FreeImageMem = int(Handle, char*, std::int32_t);
using is_CaptureVideo = int(Handle, std::int32_t);
using is_StopLiveVideo = int(Handle, std::int32_t);
using is_WaitForNextImage = int(Handle, std::uint32_t, char**, std::int32_t*);
using is_GetImageInfo = int(Handle, std::int32_t, void*, std::uint32_t);
using is_UnlockSeqBuf = int(Handle, std::int32_t, char*);
using is_SetFrameRate = int(Handle, double, double*);
using is_GetFrameTimeRange = int(Handle, double*, double*, double*);
using is_Exposure = int(Handle, std::uint32_t, void*, std::uint32_t);
using is_SetAutoParameter = int(Handle, std::int32_t, double*, double*);
using is_SetHardwareGain = int(Handle, std::int32_t, std::int32_t, std::int32_t, std::int32_t);
using is_PixelClock = int(Handle, std::uint32_t, void*, std::uint32_t);
using is_Gamma = int(Handle, std::uint32_t, void*, std::uint32_t);
using is_DeviceFeature = int(Handle, std::uint32_t, void*, std::uint32_t);
}  // namespace api

// The entry point of that name, looked up now: UEYE(runtime, is_AOI)(handle, 2, &rect, 16).
#define UEYE(runtime, name) (runtime).entry<::quantorium::vistrel::api::name>(#name)

}  // namespace quantorium::vistrel
