// The stored forms of the device state holders (the static-IP list, the device order) and the
// body-side labels of sensor configurations, from arbitrary bytes: a refusal is fine, a crash or
// undefined behaviour is not.
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "hub/devices_order_cubit.h"
#include "hub/static_devices_cubit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quantorium::chiralityFromLabel(text);
  const auto json = nlohmann::ordered_json::parse(text, nullptr, false);
  if (json.is_discarded()) return 0;
  (void)quantorium::StaticDevicesCubitState::fromJson(json);
  (void)quantorium::DevicesOrderCubit::codec().fromJson(json);
  return 0;
}
