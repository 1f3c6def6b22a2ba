// Stream descriptions another program publishes: a full-info XML document as the stand-in
// decodes it from the network, read through the program's binding into a description.

#include <dlfcn.h>

#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "lsl/lsl_binding.h"
#include "lsl/lsl_stream_description.h"

using namespace quantorium::lsl;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quantorium::fuzz::quietConsole();
  static auto natives = std::make_shared<LslNatives>(LslLibrarySettings{{LSL_STANDIN_FILE}});
  static LslBinding binding(natives);
  using FromXml = void* (*)(const char*, unsigned long);
  static auto fromXml = [] {
    void* library = ::dlopen(LSL_STANDIN_FILE, RTLD_NOW | RTLD_LOCAL);
    return reinterpret_cast<FromXml>(::dlsym(library, "lsl_standin_info_from_xml"));
  }();
  void* handle = fromXml(reinterpret_cast<const char*>(data), size);
  if (!handle) return 0;
  try {
    auto info = LSLStreamInfoWithMetadata::fromStreamInfo(binding, handle);
    try {
      (void)readStreamDescription(*info, true, false);
    } catch (const LslArgumentError&) {
    } catch (const LSLException&) {
    }
  } catch (const LslArgumentError&) {
    natives->lsl_destroy_streaminfo(handle);
  }
  return 0;
}
