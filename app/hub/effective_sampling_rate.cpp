/*
 * Converts the common sampling rate between its two forms, an averaging factor and a rate in
 * hertz, and works out the factor that brings a device to a target rate. The two tables in the
 * header decide which values are valid: configuration values are looked up there and replaced by a
 * default when absent. Only 100, 200 and 400 Hz have a matching factor, so translating between the
 * forms can fall back or give none. The factor calculations at the end keep no state and end in
 * the same rounding and clamping helper.
 */
#include "hub/effective_sampling_rate.h"

#include <algorithm>
#include <cmath>

#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

// A double, because std::min below needs both arguments to have the same type.
constexpr double kMaxFactor = 65535;

// N lets one search serve both tables, which differ in length. 240 in the table of rates gives 4,
// 250 gives -1.
template <std::size_t N>
int indexIn(const std::array<int, N>& table, int value) {
  const auto found = std::find(table.begin(), table.end(), value);
  return found == table.end() ? -1 : static_cast<int>(found - table.begin());
}

// Rounded half away from zero and kept within 1 ... 65535; a NaN gives 1.
int clampedFactor(double value) {
  // Written as a negated comparison so that NaN, for which every comparison is false, leaves here
  // too. Converting NaN to int would be undefined; infinity passes on and is cut to kMaxFactor
  // before the conversion.
  if (!(value >= 1)) return 1;
  return static_cast<int>(std::min(kMaxFactor, std::round(value)));
}

bool isPositiveFinite(double value) { return std::isfinite(value) && value > 0; }

}  // namespace

int averagingValueIndexOf(int factor) { return indexIn(kAveragingValues, factor); }
int samplingRateWithoutAveragingIndexOf(int rateInHz) { return indexIn(kSamplingRatesWithoutAveraging, rateInHz); }

int EffectiveSamplingRate::activeIndex() const {
  return isAveraging() ? averagingValueIndexOf(_value) : samplingRateWithoutAveragingIndexOf(_value);
}

// Looks at the value alone, not at the kind, so callers check isAveraging() first; a rate of 100
// passed through here would count as an unknown factor.
EffectiveSamplingRate EffectiveSamplingRate::toSamplingRateWithoutAveraging() const {
  switch (_value) {
    case 20: return withoutAveraging(100);
    case 10: return withoutAveraging(200);
    case 5: return withoutAveraging(400);
    default:
      zelvoLog()->error("averaging value " + std::to_string(_value) +
                        " can't be translated to sampling rate. returning 100 Hz");
      return withoutAveraging(100);
  }
}

// 60, 120, 240 and 500 Hz are valid rates without a factor, so a caller must be ready for none.
std::optional<EffectiveSamplingRate> EffectiveSamplingRate::toAveragingValue() const {
  switch (_value) {
    case 100: return averagingValue(20);
    case 200: return averagingValue(10);
    case 400: return averagingValue(5);
    default:
      zelvoLog()->error("sampling rate value " + std::to_string(_value) +
                        " can't be translated to averaging value. returning null");
      return std::nullopt;
  }
}

std::string EffectiveSamplingRate::toString() const {
  return std::string(isAveraging() ? "AveragingValue" : "SamplingRateWithoutAveraging") +
         "(value: " + std::to_string(_value) + ")";
}

EffectiveSamplingRate EffectiveSamplingRate::fromAppConfig(const MeasurementAppConfig& measurement) {
  const auto value = measurement.samplingRateValue;
  const bool averaging = measurement.samplingRateMode == SamplingRateMode::averaging;
  // The range is tested before the casts, so the table lookup only sees values that fit an int.
  // The mode picks the table: 20 fits in averaging mode but not as a rate in hertz.
  const bool fits = value >= 0 && value <= 65535 &&
                    (averaging ? averagingValueIndexOf(static_cast<int>(value))
                               : samplingRateWithoutAveragingIndexOf(static_cast<int>(value))) >= 0;
  if (fits) return averaging ? averagingValue(static_cast<int>(value)) : withoutAveraging(static_cast<int>(value));
  zelvoLog()->warning("sampling rate config value " + std::to_string(value) + " is not valid for mode " +
                      quantorium::toString(measurement.samplingRateMode) + ". Using 100 Hz default.");
  return averaging ? averagingValue(20) : withoutAveraging(100);
}

MeasurementAppConfig EffectiveSamplingRate::toAppConfig() const {
  return {isAveraging() ? SamplingRateMode::averaging : SamplingRateMode::withoutAveraging, _value};
}

int averagingFactorFromObservedRate(int currentFactor, int targetHz, double observedRate) {
  // Also keeps the division below from meeting a zero target.
  if (targetHz < 1) return clampedFactor(currentFactor);
  // Factor 10 with 230 Hz observed and a target of 200 Hz gives 11.5, so 12: a device that runs
  // too fast gets a larger factor.
  return clampedFactor(static_cast<double>(currentFactor) * observedRate / targetHz);
}

int averagingFactorForTargetRate(int currentFactor, int requestedFactor, int targetHz, double effectiveRate,
                                 double nativeFrameRate) {
  // The native rate is required even for the branch that calculates from the observed rate.
  if (!isPositiveFinite(nativeFrameRate) || targetHz < 1) return requestedFactor;
  if (isPositiveFinite(effectiveRate) && currentFactor > 0) {
    return averagingFactorFromObservedRate(currentFactor, targetHz, effectiveRate);
  }
  // With nothing observed yet the native rate decides: 2100 Hz for a target of 100 Hz gives 21.
  return clampedFactor(nativeFrameRate / targetHz);
}

}  // namespace quantorium
