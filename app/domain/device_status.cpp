/*
 * Converts device status, battery, Wi-Fi power and measurement settings to JSON and back, and
 * holds the small rate, mask and label conversions that go with them. Enums are stored by name and
 * absent optional values as null. The readers check for an object first and then take their fields
 * one by one inside bailOnFail. Battery is the lenient one: state names it does not know become
 * unknown, and readings in the older single-status layout are translated by fromLegacyJson.
 */
#include "domain/device_status.h"

#include "foundation/formatting.h"

#include <nlohmann/json.hpp>

#include "domain/json_reading.h"

namespace quantorium {

namespace jr = json_reading;
using std::chrono::microseconds;

// Whole microseconds, with the remainder dropped: 300 Hz gives 3333. Rates above 1,000,000 Hz give
// a zero duration, and 0 Hz is mapped to zero to avoid dividing by it.
microseconds hzToDuration(std::int64_t hz) {
  if (hz == 0) return microseconds(0);
  return microseconds(1'000'000 / hz);
}

// Truncates as well, so a round trip through hzToDuration can change the rate: 3000 Hz becomes 333
// microseconds, which reads back as 3003 Hz.
std::int64_t durationToHz(microseconds duration) {
  if (duration.count() == 0) return 0;
  return 1'000'000 / duration.count();
}

// The period is truncated before it is multiplied, so the result is a whole number of hzToDuration
// periods: 3 oscillations at 3 Hz give 999,999 microseconds.
microseconds oscillationsByFrequencyToElapsedTime(std::int64_t hz, std::int64_t count) {
  if (hz == 0 || count == 0) return microseconds(0);
  return microseconds(count * (1'000'000 / hz));
}

// ---------------------------------------------------------------------------------------------

nlohmann::ordered_json SamplingRateInfo::toJson() const {
  nlohmann::ordered_json json;
  json["nativeSamplingRate"] = nativeSamplingRate;
  json["nativeFrameRate"] = nativeFrameRate;
  json["effectiveSamplingRate"] = effectiveSamplingRate;
  return json;
}

Result<std::string, SamplingRateInfo> SamplingRateInfo::fromJson(const nlohmann::json& json) {
  return bailOnFail([&]() -> Result<std::string, SamplingRateInfo> {
    const std::string what = "Sampling rate info";
    ~jr::requireObject(json, what);
    // Braced initialisers are evaluated left to right, so the fields are read in the order written
    // here.
    return Success(SamplingRateInfo{~jr::number(json, "nativeSamplingRate", what),
                                    ~jr::number(json, "nativeFrameRate", what),
                                    ~jr::number(json, "effectiveSamplingRate", what)});
  });
}

nlohmann::ordered_json TesmarSystemStatus::toJson() const {
  nlohmann::ordered_json json;
  json["measurementStatus"] = std::string(nameOf(measurementStatus));
  json["usingFastInterface"] = usingFastInterface;
  json["error"] = error ? nlohmann::ordered_json(std::string(nameOf(*error))) : nlohmann::ordered_json(nullptr);
  return json;
}

Result<std::string, TesmarSystemStatus> TesmarSystemStatus::fromJson(const nlohmann::json& json) {
  return bailOnFail([&]() -> Result<std::string, TesmarSystemStatus> {
    const std::string what = "System status";
    ~jr::requireObject(json, what);
    TesmarSystemStatus status;
    status.measurementStatus = ~jr::member<TesmarMeasurementStatus>(json, "measurementStatus", what);
    status.usingFastInterface = ~jr::boolean(json, "usingFastInterface", what);
    // A missing key and an explicit null, which toJson writes, both mean that there is no error.
    if (const auto* error = jr::find(json, "error"); error && !error->is_null()) {
      status.error = ~jr::member<TesmarSystemStatusError>(json, "error", what);
    }
    return Success(status);
  });
}

// ---------------------------------------------------------------------------------------------

std::set<ChargerError> chargerErrorsFromMask(std::int64_t mask) {
  // Bit n stands for the enumerator with value n, so a mask of 5 gives the enumerators 0 and 2.
  // This relies on ChargerError counting from zero in the order of the bits. Bits beyond the named
  // errors are dropped from the set.
  std::set<ChargerError> errors;
  for (std::size_t bit = 0; bit < EnumNames<ChargerError>::names.size(); ++bit) {
    if (mask & (std::int64_t{1} << bit)) errors.insert(static_cast<ChargerError>(bit));
  }
  return errors;
}

// Absent and unrecognised names give the same result, so a caller cannot tell them apart.
BatteryLevelState batteryLevelStateFromName(const std::optional<std::string>& name) {
  if (!name) return BatteryLevelState::unknown;
  return enumFromName<BatteryLevelState>(*name).value_or(BatteryLevelState::unknown);
}

BatteryChargingState batteryChargingStateFromName(const std::optional<std::string>& name) {
  if (!name) return BatteryChargingState::unknown;
  return enumFromName<BatteryChargingState>(*name).value_or(BatteryChargingState::unknown);
}

std::optional<ChargerError> chargerErrorFromName(std::string_view name) { return enumFromName<ChargerError>(name); }

namespace {
// A value of another type counts as absent, so a malformed state name ends as unknown instead of
// failing the whole battery.
std::optional<std::string> textAt(const nlohmann::json& json, const char* key) {
  const auto* value = jr::find(json, key);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}
}  // namespace

nlohmann::ordered_json Battery::toJson() const {
  nlohmann::ordered_json errors = nlohmann::ordered_json::array();
  for (auto error : chargerErrors) errors.push_back(std::string(nameOf(error)));
  nlohmann::ordered_json json;
  json["levelPercent"] = levelPercent ? nlohmann::ordered_json(*levelPercent) : nlohmann::ordered_json(nullptr);
  json["levelState"] = std::string(nameOf(levelState));
  json["chargingState"] = std::string(nameOf(chargingState));
  json["chargerErrors"] = std::move(errors);
  // Kept beside the names because bits without a named error appear nowhere else.
  json["rawChargerErrorMask"] = rawChargerErrorMask;
  return json;
}

Result<std::string, Battery> Battery::fromJson(const nlohmann::json& json) {
  return bailOnFail([&]() -> Result<std::string, Battery> {
    const std::string what = "Battery";
    ~jr::requireObject(json, what);
    // Only when both state keys are missing is the reading taken as the older layout. With one of
    // them present, the other simply becomes unknown.
    if (!json.contains("levelState") && !json.contains("chargingState")) return Success(fromLegacyJson(json));
    Battery battery;
    // Read before the error names because the fallback below decodes it; without a mask the value
    // 0 yields no errors.
    battery.rawChargerErrorMask = (~jr::optionalWhole<std::int64_t>(json, "rawChargerErrorMask", what)).value_or(0);
    // An array wins over the mask even when it is empty. Entries that are not text or not a known
    // name are skipped, so the set may hold fewer errors than the array.
    if (const auto* names = jr::find(json, "chargerErrors"); names && names->is_array()) {
      for (const auto& name : *names) {
        if (!name.is_string()) continue;
        if (auto error = chargerErrorFromName(name.get<std::string>())) battery.chargerErrors.insert(*error);
      }
    } else {
      battery.chargerErrors = chargerErrorsFromMask(battery.rawChargerErrorMask);
    }
    battery.levelPercent = ~jr::optionalWhole<int>(json, "levelPercent", what);
    battery.levelState = batteryLevelStateFromName(textAt(json, "levelState"));
    battery.chargingState = batteryChargingStateFromName(textAt(json, "chargingState"));
    return Success(battery);
  });
}

// Splits the single status word of the older layout into a level state and a charging state. It
// returns a plain Battery because every input, even one that is not an object, maps to some
// result.
Battery Battery::fromLegacyJson(const nlohmann::json& json) {
  // Old persisted readings are taken as they come: a level that cannot be read counts as missing.
  std::optional<int> level;
  if (json.is_object()) {
    if (auto read = jr::optionalWhole<int>(json, "level", "Battery"); read.isSuccess()) level = read.value();
  }
  // Both ends count as valid: 0 and 100 are kept, while -1 and 101 are treated like a missing
  // level.
  const bool levelValid = level && *level >= 0 && *level <= 100;
  // An absent status is unequal to each word compared below, so it reaches the last branch.
  const auto status = json.is_object() ? textAt(json, "status") : std::nullopt;

  Battery battery;
  // Shared by the branches where the status says nothing about the level, so the number alone
  // decides its state.
  auto keepLevel = [&] {
    battery.levelPercent = levelValid ? level : std::nullopt;
    battery.levelState = levelValid ? BatteryLevelState::available : BatteryLevelState::unknown;
  };
  // The level number is not carried over here, even when it lies within 0 to 100.
  if (status == "batteryLevelUnknown") {
    battery.levelState = BatteryLevelState::notSupported;
    battery.chargingState = BatteryChargingState::unknown;
  } else if (status == "batteryDamaged") {
    // A readable level means the battery still answers, so the damage is recorded as a charging
    // error; without one it is recorded as a voltage that is too low.
    if (levelValid) {
      battery.levelPercent = level;
      battery.levelState = BatteryLevelState::available;
      battery.chargingState = BatteryChargingState::chargingError;
    } else {
      battery.levelState = BatteryLevelState::voltageTooLow;
      battery.chargingState = BatteryChargingState::unknown;
    }
  } else if (status == "dataNotAvailable") {
    battery.levelState = BatteryLevelState::dataNotReady;
    battery.chargingState = BatteryChargingState::dataNotReady;
  } else if (status == "notCharging" || status == "charging" || status == "fullyCharged") {
    keepLevel();
    // The status word itself is looked up, so these three must remain names of
    // BatteryChargingState; a renamed one would read as unknown.
    battery.chargingState = batteryChargingStateFromName(status);
  } else {
    // An unfamiliar status still keeps a valid level.
    keepLevel();
    battery.chargingState = BatteryChargingState::unknown;
  }
  return battery;
}

// ---------------------------------------------------------------------------------------------

nlohmann::ordered_json TesmarWifiPower::toJson() const {
  nlohmann::ordered_json json;
  json["currentPowerInQdbm"] = currentPowerInQdbm;
  json["normalPowerInQdbm"] = normalPowerInQdbm;
  json["measurementPowerInQdbm"] = measurementPowerInQdbm;
  return json;
}

Result<std::string, TesmarWifiPower> TesmarWifiPower::fromJson(const nlohmann::json& json) {
  return bailOnFail([&]() -> Result<std::string, TesmarWifiPower> {
    const std::string what = "Wi-Fi power";
    ~jr::requireObject(json, what);
    TesmarWifiPower power;
    power.currentPowerInQdbm = ~jr::whole<int>(json, "currentPowerInQdbm", what);
    power.normalPowerInQdbm = ~jr::whole<int>(json, "normalPowerInQdbm", what);
    power.measurementPowerInQdbm = ~jr::whole<int>(json, "measurementPowerInQdbm", what);
    return Success(power);
  });
}

// ---------------------------------------------------------------------------------------------

nlohmann::ordered_json TesmarMeasurementSettings::toJson() const {
  nlohmann::ordered_json json;
  json["dataCollectionMode"] = std::string(nameOf(_mode));
  // Stored as a count of microseconds, the unit fromJson assumes; null stands for no set duration.
  json["measurementDuration"] =
      _duration ? nlohmann::ordered_json(_duration->count()) : nlohmann::ordered_json(nullptr);
  json["streamingRateInHz"] = _rateHz;
  return json;
}

Result<std::string, TesmarMeasurementSettings> TesmarMeasurementSettings::fromJson(const nlohmann::json& json) {
  return bailOnFail([&]() -> Result<std::string, TesmarMeasurementSettings> {
    const std::string what = "Measurement settings";
    ~jr::requireObject(json, what);
    const auto mode = ~jr::member<DataCollectionMode>(json, "dataCollectionMode", what);
    const int rate = ~jr::whole<int>(json, "streamingRateInHz", what);
    std::optional<microseconds> duration;
    // Tests whether a number is present, not its value, so a stored 0 stays a zero duration and
    // does not become none.
    if (auto micros = ~jr::optionalWhole<std::int64_t>(json, "measurementDuration", what)) {
      duration = microseconds(*micros);
    }
    return Success(TesmarMeasurementSettings(mode, duration, rate));
  });
}


std::string TesmarMeasurementSettings::toString() const {
  // Qualified because the member toString would otherwise hide the free function for the mode.
  return "TesmarMeasurementSettings(dataCollectionMode: " + quantorium::toString(_mode) +
         ", measurementDuration: " + (_duration ? formatDuration(*_duration) : std::string("null")) +
         ", streamingRateInHz: " + std::to_string(_rateHz) + ")";
}

// An absent duration hashes like a zero one, which costs no more than a collision. The rate enters
// through streamingRate(), so settings that compare equal must also agree on that value.
std::size_t TesmarMeasurementSettings::hash() const {
  const std::size_t durationHash = _duration ? std::hash<std::int64_t>()(_duration->count()) : 0;
  return std::hash<int>()(static_cast<int>(_mode)) ^ durationHash ^
         std::hash<std::int64_t>()(streamingRate().count());
}

// ---------------------------------------------------------------------------------------------

std::string_view labelOf(Chirality chirality) {
  switch (chirality) {
    case Chirality::left:
      return "L";
    case Chirality::right:
      return "R";
    // Leaves the switch for the empty label, as does a value outside the enumerators.
    case Chirality::none:
      break;
  }
  return "";
}

// Every format other than newton is labelled kPa, so a new format needs its own case here.
std::string_view unitOf(DisplayUnitFormat format) { return format == DisplayUnitFormat::newton ? "N" : "kPa"; }

}  // namespace quantorium
