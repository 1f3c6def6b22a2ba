// The record a later start leaves in shared memory, as the running instance reads it.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "hand_over_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quantorium;
  HandOverRecord record{};
  std::copy_n(data, std::min(size, record.size()), record.begin());
  const auto path = readHandOverRecord(record);
  if (!path) return 0;
  if (path->size() > kHandOverPathUnits) __builtin_trap();
  const auto text = handOverUtf8(*path);
  // What reads as a path writes back as the same path.
  if (!path->empty() && path->size() <= kHandOverMaxCharacters) {
    HandOverRecord again{};
    if (!writeHandOverRecord(again, *path) || readHandOverRecord(again) != path) __builtin_trap();
  }
  if (!text.empty() && handOverUtf16(text) != path) __builtin_trap();
  return 0;
}
