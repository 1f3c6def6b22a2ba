/*
 * Reduces the rounds of a clock synchronisation to one pair of device and host times, and uses
 * such pairs to turn device times into host times. A pair can be written to JSON and read back
 * with its integers intact. Differences are taken in 128 bits and results are clamped on the way
 * back to 64, so extreme clock values do not wrap.
 */
#include "domain/device_clock_sample.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "foundation/formatting.h"

namespace quantorium {

namespace {

// Converting an out-of-range floating value to an integer is undefined, so the range is tested
// first. The negated comparisons send NaN to the minimum. Where long double is no wider than
// double, kMax rounds up to 2^63, and the strict test still keeps that value out of the cast.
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
  // is_number_integer is also true for unsigned values, so they are left to the next test, which
  // checks the upper limit; a value of 2^63 would otherwise turn negative.
  if (it->is_number_integer() && !it->is_number_unsigned()) return Success(it->get<std::int64_t>());
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Success(static_cast<std::int64_t>(it->get<std::uint64_t>()));
  }
  if (it->is_number_float()) {
    // -2^63 is exact in double and 2^63 is the first value beyond the range.
    const double truncated = std::trunc(it->get<double>());
    if (std::isfinite(truncated) && truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0) {
      return Success(static_cast<std::int64_t>(truncated));
    }
  }
  return Failure("DeviceClockSample: \"" + std::string(key) + "\" is not a 64-bit integer: " + it->dump());
}

}  // namespace

std::optional<DeviceClockSample> DeviceClockSample::fromTimeSync(const TimeSync& sync) {
  // The shortest list sets the count, so entries without a partner in the other two are ignored
  // and no index runs past an end.
  const std::size_t rounds = std::min({sync.sendTimes.size(), sync.recvTimes.size(), sync.deviceTimes.size()});
  std::optional<DeviceClockSample> best;
  for (std::size_t i = 0; i < rounds; ++i) {
    // Widened before subtracting, because the difference of two 64-bit times can need 65 bits.
    const __int128 roundTrip = static_cast<__int128>(sync.recvTimes[i]) - sync.sendTimes[i];
    if (roundTrip < 0 || sync.deviceTimes[i] <= 0) continue;
    // Sent at 1000 and received at 1005, the round trip is 5, the host time 1002 and the
    // uncertainty 3. Rounding the uncertainty up keeps both ends of the round within it.
    const DeviceClockSample candidate{sync.deviceTimes[i], clampToInt64(sync.sendTimes[i] + roundTrip / 2),
                                      clampToInt64((roundTrip + 1) / 2)};
    if (!best || candidate.uncertaintyUs < best->uncertaintyUs) best = candidate;
  }
  return best;
}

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
  // Both clocks must be strictly ahead, which also keeps the division below from meeting a zero
  // span.
  if (later && later->deviceTimeUs > deviceTimeUs && later->hostTimeUs > hostTimeUs) {
    // The differences are taken in 64 bits first, so large epoch values lose nothing before the
    // division; only the product is rounded.
    const double hostSpan = static_cast<double>(static_cast<__int128>(later->hostTimeUs) - hostTimeUs);
    const double deviceSpan = static_cast<double>(static_cast<__int128>(later->deviceTimeUs) - deviceTimeUs);
    const double elapsed = static_cast<double>(static_cast<__int128>(deviceTime) - deviceTimeUs);
    // With samples 1000/5000 and 2000/7000 (device/host), device time 1500 gives 500 * 2000 / 1000
    // = 1000, so host time 6000. Times outside the two samples are extrapolated on the same line.
    const double offset = roundHalfAwayFromZero(elapsed * hostSpan / deviceSpan);
    return clampToInt64(static_cast<long double>(hostTimeUs) + static_cast<long double>(offset));
  }
  // With the single sample 1000/5000, device time 1500 becomes 5500: both clocks are taken to run
  // at the same rate.
  return clampToInt64(static_cast<__int128>(deviceTime) + hostTimeUs - deviceTimeUs);
}

std::string DeviceClockSample::toString() const {
  return "DeviceClockSample(deviceTimeUs: " + std::to_string(deviceTimeUs) + ", hostTimeUs: " + std::to_string(hostTimeUs) +
         ", uncertaintyUs: " + std::to_string(uncertaintyUs) + ")";
}

}  // namespace quantorium
