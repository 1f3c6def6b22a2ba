/*
 * Turns the mode into a JSON object with one text field and back, and hands that codec to the
 * persisted base with the key and the starting mode.
 */
#include "mask_results/mask_calculation_settings_cubit.h"

#include <nlohmann/json.hpp>

namespace quantorium {

namespace {

constexpr const char* kModeKey = "meanPressureMode";

PersistedStateCodec<MeanPressureMode> codec() {
  return {
      [](const MeanPressureMode& mode) {
        nlohmann::ordered_json json;
        json[kModeKey] = std::string(nameOf(mode));
        return json;
      },
      [](const nlohmann::ordered_json& json) -> Result<std::string, MeanPressureMode> {
        // The order matters: reading a missing key from a const JSON object is undefined, so
        // contains() must come before the type test.
        if (!json.is_object() || !json.contains(kModeKey) || !json[kModeKey].is_string()) {
          return Failure(std::string("no meanPressureMode text"));
        }
        const auto mode = enumFromName<MeanPressureMode>(json[kModeKey].get<std::string>());
        if (!mode) return Failure(std::string("unknown meanPressureMode"));
        return Success(*mode);
      }};
}

}  // namespace

MaskCalculationSettingsCubit::MaskCalculationSettingsCubit(std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(MeanPressureMode::loadedCells, kStorageKey, codec(), std::move(store)) {}

}  // namespace quantorium
