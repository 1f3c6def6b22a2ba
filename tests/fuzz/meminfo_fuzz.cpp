// The kernel's memory summary as the chart loads read it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pressure_charts/available_memory_probe.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto strict = quantorium::availableMemoryFromMeminfo(text, quantorium::CommitAccounting::strict);
  const auto heuristic = quantorium::availableMemoryFromMeminfo(text, quantorium::CommitAccounting::heuristic);
  if (strict && *strict < 0) __builtin_trap();
  // The commit room only ever lowers what the free memory gives.
  if (strict.has_value() != heuristic.has_value() || (strict && *strict > *heuristic)) __builtin_trap();
  (void)quantorium::commitAccountingOf(text);
  return 0;
}
