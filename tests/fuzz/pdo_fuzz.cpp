// The .pdo reader on any bytes: counts, lengths and offsets that lie, non-finite floats, the
// additional and motion headers, dates in titles and in the time-of-day text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "force_files/pdo_reader.h"
#include "fuzz_support.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  PdoBufferSource source(std::span<const std::uint8_t>(data, size));
  const auto headers = readPdo(source, "fuzz.pdo", 0);
  if (headers.isSuccess()) {
    (void)readPdo(source, "fuzz.pdo", 100'000);
    (void)readPdo(source, "fuzz.pdo", 64, {.startFrame = 3, .includeMotion = true, .startMotionFrame = 1, .endMotionFrame = 5});
    (void)readPdo(source, "fuzz.pdo", 64, {.startFrame = 1, .includeMotion = false, .onlyDevice = 1});
  }
  const auto* chars = reinterpret_cast<const char*>(data);
  const std::size_t titleLength = size < 64 ? size : 64;
  std::optional<std::string> timeOfDay;
  if (size > 64) timeOfDay = std::string(chars + 64, size - 64 < 16 ? size - 64 : 16);
  (void)pdoDate(std::string(chars, titleLength), timeOfDay);
  return 0;
}
