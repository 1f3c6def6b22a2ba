#pragma once
// The small status records a TESMAR device reports (sampling rates, system status, battery, Wi-Fi
// power, measurement settings), their JSON forms, the enumerations that travel with devices, and
// the conversions between a frequency in Hz and a period.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "domain/enum_names.h"

namespace quantorium {

// ---------------------------------------------------------------------------------------------
// Periods and frequencies, in whole microseconds

// 1,000,000 / hz microseconds, truncated; zero for 0 Hz.
std::chrono::microseconds hzToDuration(std::int64_t hz);
// 1,000,000 / the period in microseconds, truncated; 0 for a zero period.
std::int64_t durationToHz(std::chrono::microseconds duration);
// count periods of hz; zero when either is 0.
std::chrono::microseconds oscillationsByFrequencyToElapsedTime(std::int64_t hz, std::int64_t count);

// ---------------------------------------------------------------------------------------------

struct SamplingRateInfo {
  double nativeSamplingRate = 0;     // Hz, the rate at which the device samples
  double nativeFrameRate = 0;        // Hz, the rate at which it produces frames
  double effectiveSamplingRate = 0;  // Hz, after averaging

  nlohmann::ordered_json toJson() const;
  static Result<std::string, SamplingRateInfo> fromJson(const nlohmann::json& json);

  bool operator==(const SamplingRateInfo&) const = default;
};

enum class TesmarMeasurementStatus { ready, inProgress, zeroInProgress, obmInProgress, warmingUp };

template <>
struct EnumNames<TesmarMeasurementStatus> {
  static constexpr std::string_view typeName = "TesmarMeasurementStatus";
  static constexpr std::array<std::string_view, 5> names = {"ready", "inProgress", "zeroInProgress",
                                                            "obmInProgress", "warmingUp"};
};

enum class TesmarSystemStatusError { initializationError, sdMountingError, sdIoError };

template <>
struct EnumNames<TesmarSystemStatusError> {
  static constexpr std::string_view typeName = "TesmarSystemStatusError";
  static constexpr std::array<std::string_view, 3> names = {"initializationError", "sdMountingError", "sdIoError"};
};

struct TesmarSystemStatus {
  TesmarMeasurementStatus measurementStatus = TesmarMeasurementStatus::ready;
  bool usingFastInterface = false;
  std::optional<TesmarSystemStatusError> error;

  TesmarSystemStatus withMeasurementStatus(TesmarMeasurementStatus status) const {
    auto copy = *this;
    copy.measurementStatus = status;
    return copy;
  }

  nlohmann::ordered_json toJson() const;
  // An unknown member name is an argument error; a missing or null "error" reads as none.
  static Result<std::string, TesmarSystemStatus> fromJson(const nlohmann::json& json);

  bool operator==(const TesmarSystemStatus&) const = default;
};

// ---------------------------------------------------------------------------------------------
// Battery

enum class BatteryLevelState { available, dataNotReady, notSupported, voltageTooLow, unknown };

template <>
struct EnumNames<BatteryLevelState> {
  static constexpr std::string_view typeName = "BatteryLevelState";
  static constexpr std::array<std::string_view, 5> names = {"available", "dataNotReady", "notSupported",
                                                            "voltageTooLow", "unknown"};
};

enum class BatteryChargingState { dataNotReady, notCharging, charging, fullyCharged, chargingError, unknown };

template <>
struct EnumNames<BatteryChargingState> {
  static constexpr std::string_view typeName = "BatteryChargingState";
  static constexpr std::array<std::string_view, 6> names = {"dataNotReady", "notCharging",   "charging",
                                                            "fullyCharged", "chargingError", "unknown"};
};

// Each member's position is its bit in the charger-error mask.
enum class ChargerError {
  general,
  batteryOverVoltage,
  inputFault,
  thermalShutdown,
  safetyTimerExpiration,
  batteryTempWarm,
  batteryTempCool,
  batteryTempCold,
  batteryTempHot,
};

template <>
struct EnumNames<ChargerError> {
  static constexpr std::string_view typeName = "ChargerError";
  static constexpr std::array<std::string_view, 9> names = {
      "general",         "batteryOverVoltage", "inputFault",      "thermalShutdown", "safetyTimerExpiration",
      "batteryTempWarm", "batteryTempCool",    "batteryTempCold", "batteryTempHot"};
};

constexpr int bitOf(ChargerError error) { return static_cast<int>(error); }

// The members whose bit is set, in member order; other bits are ignored.
std::set<ChargerError> chargerErrorsFromMask(std::int64_t mask);

// Unknown names and null give unknown.
BatteryLevelState batteryLevelStateFromName(const std::optional<std::string>& name);
BatteryChargingState batteryChargingStateFromName(const std::optional<std::string>& name);
std::optional<ChargerError> chargerErrorFromName(std::string_view name);

struct Battery {
  std::optional<int> levelPercent;  // present only while the level is available
  BatteryLevelState levelState = BatteryLevelState::unknown;
  BatteryChargingState chargingState = BatteryChargingState::unknown;
  std::set<ChargerError> chargerErrors;
  std::int64_t rawChargerErrorMask = 0;

  nlohmann::ordered_json toJson() const;
  // Maps without "levelState" and "chargingState" are read in the older form.
  static Result<std::string, Battery> fromJson(const nlohmann::json& json);
  // The older form: "level" and a "status" text; it carries no charger errors.
  static Battery fromLegacyJson(const nlohmann::json& json);

  bool operator==(const Battery&) const = default;
};

// ---------------------------------------------------------------------------------------------

// Transmit powers in quarter dBm. Compares by identity: two readings are the same only when they
// are one object.
struct TesmarWifiPower {
  int currentPowerInQdbm = 0;
  int normalPowerInQdbm = 0;
  int measurementPowerInQdbm = 0;

  nlohmann::ordered_json toJson() const;
  static Result<std::string, TesmarWifiPower> fromJson(const nlohmann::json& json);

  friend bool operator==(const TesmarWifiPower& a, const TesmarWifiPower& b) { return &a == &b; }
};

enum class DataCollectionMode { online, hybrid, localStorage };

template <>
struct EnumNames<DataCollectionMode> {
  static constexpr std::string_view typeName = "DataCollectionMode";
  static constexpr std::array<std::string_view, 3> names = {"online", "hybrid", "localStorage"};
};

class TesmarMeasurementSettings {
 public:
  TesmarMeasurementSettings(DataCollectionMode dataCollectionMode,
                            std::optional<std::chrono::microseconds> measurementDuration, int streamingRateInHz)
      : _mode(dataCollectionMode), _duration(measurementDuration), _rateHz(streamingRateInHz) {}

  DataCollectionMode dataCollectionMode() const { return _mode; }
  const std::optional<std::chrono::microseconds>& measurementDuration() const { return _duration; }
  int streamingRateInHz() const { return _rateHz; }
  // The period of streamingRateInHz in whole microseconds.
  std::chrono::microseconds streamingRate() const { return hzToDuration(_rateHz); }

  nlohmann::ordered_json toJson() const;
  static Result<std::string, TesmarMeasurementSettings> fromJson(const nlohmann::json& json);

  std::string toString() const;
  std::size_t hash() const;

  // Rates compare by their periods, so rates with the same whole-microsecond period are equal.
  friend bool operator==(const TesmarMeasurementSettings& a, const TesmarMeasurementSettings& b) {
    return a._mode == b._mode && a._duration == b._duration && a.streamingRate() == b.streamingRate();
  }

 private:
  DataCollectionMode _mode;
  std::optional<std::chrono::microseconds> _duration;
  int _rateHz;
};

// ---------------------------------------------------------------------------------------------
// Enumerations that travel with devices

enum class ConnectionHealth { good, medium, bad };

template <>
struct EnumNames<ConnectionHealth> {
  static constexpr std::string_view typeName = "ConnectionHealth";
  static constexpr std::array<std::string_view, 3> names = {"good", "medium", "bad"};
};

// The body side of a sensor.
enum class Chirality { none, left, right };

template <>
struct EnumNames<Chirality> {
  static constexpr std::string_view typeName = "Chirality";
  static constexpr std::array<std::string_view, 3> names = {"none", "left", "right"};
};

// "", "L" or "R".
std::string_view labelOf(Chirality chirality);

// The side of a pressure mat.
enum class TesmarChirality { none, left, right };

template <>
struct EnumNames<TesmarChirality> {
  static constexpr std::string_view typeName = "TesmarChirality";
  static constexpr std::array<std::string_view, 3> names = {"none", "left", "right"};
};

enum class DisplayUnitFormat { newton, kPa };

template <>
struct EnumNames<DisplayUnitFormat> {
  static constexpr std::string_view typeName = "DisplayUnitFormat";
  static constexpr std::array<std::string_view, 2> names = {"newton", "kPa"};
};

// "N" or "kPa".
std::string_view unitOf(DisplayUnitFormat format);

// Invalid properties of a force sensor.
enum class SensorPropertyFailure { sensorType, chirality, sensorDivision, invalidResolution };

template <>
struct EnumNames<SensorPropertyFailure> {
  static constexpr std::string_view typeName = "SensorPropertyFailure";
  static constexpr std::array<std::string_view, 4> names = {"sensorType", "chirality", "sensorDivision",
                                                            "invalidResolution"};
};

}  // namespace quantorium

template <>
struct std::hash<quantorium::TesmarMeasurementSettings> {
  std::size_t operator()(const quantorium::TesmarMeasurementSettings& s) const { return s.hash(); }
};
