// A time as files give it: eight bytes of microseconds since the epoch, little-endian, as a
// measurement's start or a frame's stamp. Its milliseconds are the floor for every value, the
// smallest ones included, and its text is made without fault.

#include <cstdint>
#include <cstring>

#include "domain/date_time.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::uint64_t bits = 0;
  for (std::size_t i = 0; i < size && i < 8; ++i) bits |= static_cast<std::uint64_t>(data[i]) << (8 * i);
  std::int64_t micros = 0;
  std::memcpy(&micros, &bits, sizeof micros);
  const bool utc = size > 8 && (data[8] & 1);
  const auto time = utc ? DateTime::utc(micros) : DateTime::local(micros);
  const __int128 millis = time.millisecondsSinceEpoch();
  if (millis * 1000 > micros || millis * 1000 + 1000 <= micros) __builtin_trap();
  (void)time.toIso8601String();
  return 0;
}
