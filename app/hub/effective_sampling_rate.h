#pragma once
// The common sampling rate of the connected devices: an averaging factor of the device's native
// frame rate (20, 10 or 5, which older firmware knows), or a rate in hertz the device sets itself
// (firmware 3.0.0 and later). The factor times the rate is always 2000.

#include <array>
#include <optional>
#include <string>

#include "core/app_config.h"

namespace quantorium {

inline constexpr std::array<int, 3> kAveragingValues = {20, 10, 5};
inline constexpr std::array<int, 7> kSamplingRatesWithoutAveraging = {60, 100, 120, 200, 240, 400, 500};

class EffectiveSamplingRate {
 public:
  enum class Kind { averaging, withoutAveraging };

  static EffectiveSamplingRate averagingValue(int factor) { return {Kind::averaging, factor}; }
  static EffectiveSamplingRate withoutAveraging(int rateInHz) { return {Kind::withoutAveraging, rateInHz}; }

  // The section's mode and value; a value that is not in the mode's table gives 100 Hz (or the
  // factor 20 in averaging mode) and a warning.
  static EffectiveSamplingRate fromAppConfig(const MeasurementAppConfig& measurement);
  // The mode and value the configuration file stores for this rate.
  MeasurementAppConfig toAppConfig() const;

  Kind kind() const { return _kind; }
  bool isAveraging() const { return _kind == Kind::averaging; }
  int value() const { return _value; }
  // The position in its table, -1 when absent.
  int activeIndex() const;

  // 20 gives 100 Hz, 10 gives 200 Hz, 5 gives 400 Hz; any other factor logs and gives 100 Hz.
  EffectiveSamplingRate toSamplingRateWithoutAveraging() const;
  // 100 Hz gives 20, 200 Hz gives 10, 400 Hz gives 5; any other rate logs and gives none.
  std::optional<EffectiveSamplingRate> toAveragingValue() const;

  // "AveragingValue(value: 20)", "SamplingRateWithoutAveraging(value: 100)"
  std::string toString() const;
  bool operator==(const EffectiveSamplingRate&) const = default;

 private:
  EffectiveSamplingRate(Kind kind, int value) : _kind(kind), _value(value) {}
  Kind _kind;
  int _value;
};

// Positions in the two tables, -1 when absent.
int averagingValueIndexOf(int factor);
int samplingRateWithoutAveragingIndexOf(int rateInHz);

// The factor that brings an older device to targetHz: from its observed rate when it has one,
// else from its native frame rate, else the requested factor. Always within 1 ... 65535.
int averagingFactorForTargetRate(int currentFactor, int requestedFactor, int targetHz, double effectiveRate,
                                 double nativeFrameRate);
// currentFactor x observedRate / targetHz, rounded half away from zero, within 1 ... 65535.
int averagingFactorFromObservedRate(int currentFactor, int targetHz, double observedRate);

}  // namespace quantorium
