// The manometer's value and unit answers as the drivers decode them.
#include <cstddef>
#include <cstdint>
#include <span>

#include "pressure_control/pressure_manometer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Size is not checked first, so the decoders also meet an empty answer.
  const std::span<const std::uint8_t> answer(data, size);
  // Only this exception type counts as a refusal; any other escapes and stops the fuzzer.
  try {
    (void)quantorium::pressure_manometer::decodePressureValue(answer);
  } catch (const quantorium::ExternalPressureControlException&) {
  }
  // A separate try, so bytes refused as a value still reach the unit decoder.
  try {
    (void)quantorium::pressure_manometer::unitToKpaFactor(quantorium::pressure_manometer::decodeUnit(answer));
  } catch (const quantorium::ExternalPressureControlException&) {
  }
  return 0;
}
