// The stored context of a running measurement and the clock samples of a video timing record,
// from arbitrary bytes: a refusal is fine, a crash or undefined behaviour is not.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "domain/device_clock_sample.h"
#include "fuzz_support.h"
#include "measuring/persisted_measurement_cubit.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  fuzz::coreApplication();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
  if (json.is_discarded()) return 0;
  (void)DeviceClockSample::fromJson(json);
  if (json.is_object())
    for (const auto& [key, value] : json.items()) (void)DeviceClockSample::fromJson(value);
  auto state = PersistedMeasurementState::fromJson(json);
  if (state.isFailure()) return 0;
  (void)state.value().toJson().dump();
  (void)state.value().decodeTimeSyncStarts();
  (void)state.value().decodeDevices();
  return 0;
}
