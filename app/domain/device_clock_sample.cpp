#include "domain/device_clock_sample.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "foundation/formatting.h"

namespace quantorium {

namespace {

std::int64_t clampToInt64(long double value) {
  constexpr auto kMin = static_cast<long double>(std::numeric_limits<std::int64_t>::min());
  constexpr auto kMax = static_cast<long double>(std::numeric_limits<std::int64_t>::max());
  if (!(value > kMin)) return std::numeric_limits<std::int64_t>::min();
  if (!(value < kMax)) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

std::int64_t clampToInt64(__int128 value) {
  if (value < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  if (value > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(value);
}

Result<std::string, std::int64_t> integerField(const nlohmann::ordered_json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end()) return Failure("DeviceClockSample: \"" + std::string(key) + "\" is missing");
  if (it->is_number_integer() && !it->is_number_unsigned()) return Success(it->get<std::int64_t>());
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Success(static_cast<std::int64_t>(it->get<std::uint64_t>()));
  }
  return Failure("DeviceClockSample: \"" + std::string(key) + "\" is not a 64-bit integer: " + it->dump());
}

}  // namespace

nlohmann::ordered_json DeviceClockSample::toJson() const {
  return nlohmann::ordered_json{{"deviceTimeUs", deviceTimeUs}, {"hostTimeUs", hostTimeUs}, {"uncertaintyUs", uncertaintyUs}};
}

Result<std::string, DeviceClockSample> DeviceClockSample::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object()) return Failure("DeviceClockSample: not a JSON object");
  return bailOnFail([&]() -> Result<std::string, DeviceClockSample> {
    DeviceClockSample sample;
    sample.deviceTimeUs = ~integerField(json, "deviceTimeUs");
    sample.hostTimeUs = ~integerField(json, "hostTimeUs");
    sample.uncertaintyUs = ~integerField(json, "uncertaintyUs");
    return Success(sample);
  });
}

std::int64_t DeviceClockSample::toHostTime(std::int64_t deviceTime, const std::optional<DeviceClockSample>& later) const {
  if (later && later->deviceTimeUs > deviceTimeUs && later->hostTimeUs > hostTimeUs) {
    const double scale = (static_cast<double>(later->hostTimeUs) - static_cast<double>(hostTimeUs)) /
                         (static_cast<double>(later->deviceTimeUs) - static_cast<double>(deviceTimeUs));
    const double offset = roundHalfAwayFromZero((static_cast<double>(deviceTime) - static_cast<double>(deviceTimeUs)) * scale);
    return clampToInt64(static_cast<long double>(hostTimeUs) + static_cast<long double>(offset));
  }
  return clampToInt64(static_cast<__int128>(deviceTime) + hostTimeUs - deviceTimeUs);
}

std::string DeviceClockSample::toString() const {
  return "DeviceClockSample(deviceTimeUs: " + std::to_string(deviceTimeUs) + ", hostTimeUs: " + std::to_string(hostTimeUs) +
         ", uncertaintyUs: " + std::to_string(uncertaintyUs) + ")";
}

}  // namespace quantorium
