// The D2XX functions the program calls, and the stand-in's own control function, over the
// simulator.

#include <cstdint>
#include <cstring>
#include <exception>

#include "flash_simulator.h"

#define STANDIN_EXPORT extern "C" __attribute__((visibility("default")))

STANDIN_EXPORT std::uint32_t FT_CreateDeviceInfoList(std::uint32_t* count) {
  return ftstandin::Simulator::instance().createDeviceInfoList(count);
}

STANDIN_EXPORT std::uint32_t FT_GetDeviceInfoList(void* nodes, std::uint32_t* count) {
  return ftstandin::Simulator::instance().getDeviceInfoList(static_cast<std::uint8_t*>(nodes), count);
}

STANDIN_EXPORT std::uint32_t FT_Open(std::uint32_t index, void** handle) {
  return ftstandin::Simulator::instance().open(index, handle);
}

STANDIN_EXPORT std::uint32_t FT_Close(void* handle) { return ftstandin::Simulator::instance().close(handle); }

// A JSON request ({"command": "load", "scenario": {...}}, "calls", "clearCalls", "gpio", "page",
// "registers"); the JSON reply is copied into reply (NUL-terminated, cut at capacity). Returns the
// reply's full length, or -1 with the reason as reply when the request fails.
STANDIN_EXPORT int FtStandin_Control(const char* request, char* reply, unsigned capacity) {
  std::string text;
  int result = 0;
  try {
    text = ftstandin::Simulator::instance().control(nlohmann::json::parse(request)).dump();
    result = static_cast<int>(text.size());
  } catch (const std::exception& error) {
    text = error.what();
    result = -1;
  }
  if (reply && capacity > 0) {
    const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
    std::memcpy(reply, text.data(), n);
    reply[n] = '\0';
  }
  return result;
}
