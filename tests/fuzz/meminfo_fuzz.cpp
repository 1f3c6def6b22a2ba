// The kernel's memory summary as the chart loads read it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pressure_charts/available_memory_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto available = quantorium::availableMemoryFromMeminfo(std::string_view(reinterpret_cast<const char*>(data), size));
  if (available && *available < 0) __builtin_trap();
  return 0;
}
