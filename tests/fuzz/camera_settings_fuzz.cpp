// The stored camera settings (preset, wide choice, delay and property values per camera), as the
// persisted holder restores them at start.

#include <nlohmann/json.hpp>

#include <cstdint>

#include "camera/camera_settings_cubit.h"
#include "fuzz_support.h"

using namespace quantorium;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  const auto json = nlohmann::ordered_json::parse(data, data + size, nullptr, false);
  if (json.is_discarded()) return 0;
  const auto codec = CameraSettingsCubit::codec();
  const auto state = codec.fromJson(json);
  if (state.isFailure()) return 0;
  // What is read writes back to a form that reads the same.
  const auto again = codec.fromJson(nlohmann::ordered_json::parse(codec.toJson(state.value()).dump()));
  if (again.isFailure() || !(again.value() == state.value())) __builtin_trap();
  for (const auto& [id, settings] : state.value().settings) {
    const auto entry = CameraSettingsData::fromJson(settings.toJson());
    if (entry.isFailure() || !(entry.value() == settings)) __builtin_trap();
  }
  return 0;
}
