#include "link/device/connected_device_properties.h"

#include <nlohmann/json.hpp>

#include "foundation/formatting.h"
#include "domain/json_reading.h"

namespace quantorium {

namespace {

std::string listText(const std::vector<int>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "]";
}

template <class Set>
ConnectedDeviceProperties copied(const ConnectedDeviceProperties& p, Set set) {
  auto copy = p;
  set(copy);
  return copy;
}

}  // namespace

ConnectedDeviceProperties ConnectedDeviceProperties::withName(std::string value) const {
  return copied(*this, [&](auto& c) { c.name = std::move(value); });
}
ConnectedDeviceProperties ConnectedDeviceProperties::withSystemStatus(TesmarSystemStatus value) const {
  return copied(*this, [&](auto& c) { c.systemStatus = value; });
}
ConnectedDeviceProperties ConnectedDeviceProperties::withAmplificationLevel(int value) const {
  return copied(*this, [&](auto& c) { c.amplificationLevel = value; });
}
ConnectedDeviceProperties ConnectedDeviceProperties::withMask(std::vector<bool> value) const {
  return copied(*this, [&](auto& c) { c.mask = std::move(value); });
}
ConnectedDeviceProperties ConnectedDeviceProperties::withAveragingFactor(int value) const {
  return copied(*this, [&](auto& c) { c.averagingFactor = value; });
}
ConnectedDeviceProperties ConnectedDeviceProperties::withZeroingState(ZeroingState value) const {
  return copied(*this, [&](auto& c) { c.zeroingState = value; });
}
ConnectedDeviceProperties ConnectedDeviceProperties::withSampleRateInHz(int value) const {
  return copied(*this, [&](auto& c) { c.sampleRateInHz = value; });
}
ConnectedDeviceProperties ConnectedDeviceProperties::withSamplingRateInfo(SamplingRateInfo value) const {
  return copied(*this, [&](auto& c) { c.samplingRateInfo = value; });
}
ConnectedDeviceProperties ConnectedDeviceProperties::withWifiPower(std::optional<TesmarWifiPower> value) const {
  return copied(*this, [&](auto& c) { c.wifiPower = value; });
}

TesmarHardwareIdentifiers ConnectedDeviceProperties::hardwareIdentifiersFromProperties() const {
  return TesmarHardwareIdentifiers("", uniqueId, hardwareVersion.toString(), firmwareVersion.toString(),
                                   plugId.value_or(""), "", "");
}

bool operator==(const ConnectedDeviceProperties& a, const ConnectedDeviceProperties& b) {
  return a.name == b.name && a.uniqueId == b.uniqueId && a.firmwareVersion == b.firmwareVersion &&
         a.hardwareVersion == b.hardwareVersion && a.sdCardInfo == b.sdCardInfo && a.batteryStatus == b.batteryStatus &&
         a.wifiSignalStrength == b.wifiSignalStrength && a.temperature == b.temperature &&
         a.systemStatus == b.systemStatus && a.amplificationLevel == b.amplificationLevel &&
         a.matrixSpec == b.matrixSpec && a.mask == b.mask && a.measurementSettings == b.measurementSettings &&
         a.averagingFactor == b.averagingFactor && a.framesPerPacket == b.framesPerPacket &&
         a.zeroingState == b.zeroingState && a.sampleRateInHz == b.sampleRateInHz &&
         a.samplingRateInfo == b.samplingRateInfo && a.macAdress == b.macAdress &&
         a.unsupportedCommandCodes == b.unsupportedCommandCodes;
}

nlohmann::ordered_json ConnectedDeviceProperties::toJson() const {
  nlohmann::ordered_json json;
  json["name"] = name;
  json["uniqueId"] = uniqueId;
  json["firmwareVersion"] = firmwareVersion.toJson();
  json["hardwareVersion"] = hardwareVersion.toJson();
  json["sdCardInfo"] = nlohmann::ordered_json{{"totalSpace", sdCardInfo.totalSpace}, {"usedSpace", sdCardInfo.usedSpace}};
  json["batteryStatus"] = batteryStatus.toJson();
  json["wifiSignalStrength"] = wifiSignalStrength;
  json["temperature"] = temperature;
  json["systemStatus"] = systemStatus.toJson();
  json["amplificationLevel"] = amplificationLevel;
  json["matrixSpec"] = nlohmann::ordered_json{{"columns", matrixSpec.columns}, {"rows", matrixSpec.rows}};
  json["mask"] = mask;
  json["measurementSettings"] = measurementSettings.toJson();
  json["averagingFactor"] = averagingFactor;
  json["framesPerPacket"] = framesPerPacket;
  json["zeroingState"] = std::string(nameOf(zeroingState));
  json["sampleRateInHz"] = sampleRateInHz;
  json["samplingRateInfo"] = samplingRateInfo.toJson();
  json["macAdress"] = macAdress;
  json["unsupportedCommandCodes"] = unsupportedCommandCodes;
  json["dateTime"] = dateTime ? nlohmann::ordered_json(dateTime->toIso8601String()) : nlohmann::ordered_json(nullptr);
  json["plugId"] = plugId ? nlohmann::ordered_json(*plugId) : nlohmann::ordered_json(nullptr);
  json["wifiPower"] = wifiPower ? wifiPower->toJson() : nlohmann::ordered_json(nullptr);
  return json;
}

Result<std::string, ConnectedDeviceProperties> ConnectedDeviceProperties::fromJson(const nlohmann::json& json) {
  using namespace json_reading;
  const std::string what = "ConnectedDeviceProperties";
  return bailOnFail([&]() -> Result<std::string, ConnectedDeviceProperties> {
    ~requireObject(json, what);
    auto field = [&](const char* key) -> Result<std::string, const nlohmann::json*> {
      const auto* value = find(json, key);
      if (!value) return Failure(what + " field \"" + key + "\" is missing");
      return Success(value);
    };
    auto text = [&](const char* key) -> Result<std::string, std::string> {
      const auto* value = ~field(key);
      if (!value->is_string()) return Failure(what + " field \"" + key + "\" is not a text");
      return Success(value->get<std::string>());
    };
    auto object = [&](const char* key) -> Result<std::string, const nlohmann::json*> {
      const auto* value = ~field(key);
      if (!value->is_object()) return Failure(what + " field \"" + key + "\" is not an object");
      return Success(value);
    };
    ConnectedDeviceProperties p;
    p.name = ~text("name");
    p.uniqueId = ~text("uniqueId");
    p.firmwareVersion = ~VersionNumber::fromJson(*~field("firmwareVersion"));
    p.hardwareVersion = ~VersionNumber::fromJson(*~field("hardwareVersion"));
    const auto* sd = ~object("sdCardInfo");
    p.sdCardInfo = SdCardSpace{~whole<std::int64_t>(*sd, "totalSpace", what + ".sdCardInfo"),
                               ~whole<std::int64_t>(*sd, "usedSpace", what + ".sdCardInfo")};
    p.batteryStatus = ~Battery::fromJson(*~field("batteryStatus"));
    p.wifiSignalStrength = ~whole<int>(json, "wifiSignalStrength", what);
    p.temperature = ~whole<int>(json, "temperature", what);
    p.systemStatus = ~TesmarSystemStatus::fromJson(*~field("systemStatus"));
    p.amplificationLevel = ~whole<int>(json, "amplificationLevel", what);
    const auto* matrix = ~object("matrixSpec");
    p.matrixSpec = MatrixSpec{~whole<int>(*matrix, "columns", what + ".matrixSpec"),
                              ~whole<int>(*matrix, "rows", what + ".matrixSpec")};
    const auto* mask = ~field("mask");
    if (!mask->is_array()) return Failure(what + " field \"mask\" is not a list");
    for (const auto& flag : *mask) {
      if (!flag.is_boolean()) return Failure(what + " field \"mask\" holds a value that is not a boolean");
      p.mask.push_back(flag.get<bool>());
    }
    p.measurementSettings = ~TesmarMeasurementSettings::fromJson(*~field("measurementSettings"));
    p.averagingFactor = ~whole<int>(json, "averagingFactor", what);
    p.framesPerPacket = ~whole<int>(json, "framesPerPacket", what);
    p.zeroingState = ~member<ZeroingState>(json, "zeroingState", what);
    p.sampleRateInHz = ~whole<int>(json, "sampleRateInHz", what);
    p.samplingRateInfo = ~SamplingRateInfo::fromJson(*~field("samplingRateInfo"));
    p.macAdress = ~text("macAdress");
    if (const auto* codes = find(json, "unsupportedCommandCodes"); codes && !codes->is_null()) {
      if (!codes->is_array()) return Failure(what + " field \"unsupportedCommandCodes\" is not a list");
      for (const auto& code : *codes) {
        if (!code.is_number()) return Failure(what + " field \"unsupportedCommandCodes\" holds a value that is not a number");
        const double value = code.get<double>();
        // Command codes are 16-bit; anything outside int would not even convert.
        if (!(value >= 0 && value <= 65535)) {
          return Failure(what + " field \"unsupportedCommandCodes\" holds " + code.dump() + ", not a command code");
        }
        p.unsupportedCommandCodes.push_back(static_cast<int>(value));
      }
    }
    if (const auto* dateTime = find(json, "dateTime"); dateTime && !dateTime->is_null()) {
      SystemTime time;
      if (!dateTime->is_string() || !parseIso8601(dateTime->get<std::string>(), time)) {
        return Failure(what + " field \"dateTime\" is not an ISO-8601 time");
      }
      const bool utc = dateTime->get<std::string>().ends_with("Z");
      p.dateTime = DateTime::fromSystemTime(time, utc);
    }
    if (const auto* plugId = find(json, "plugId"); plugId && !plugId->is_null()) p.plugId = ~text("plugId");
    if (const auto* power = find(json, "wifiPower"); power && !power->is_null()) {
      p.wifiPower = ~TesmarWifiPower::fromJson(*power);
    }
    return Success(std::move(p));
  });
}

std::string ConnectedDeviceProperties::toString() const {
  return "ConnectedDeviceProperties(name: " + name + ", uniqueId: " + uniqueId +
         ", firmwareVersion: " + firmwareVersion.toString() + ", hardwareVersion: " + hardwareVersion.toString() +
         ", sdCardInfo: " + textOf(sdCardInfo) + ", measurementStatus: " + textOf(systemStatus) +
         ", isZeroed: " + quantorium::toString(zeroingState) + ", sampleRateInHz: " + std::to_string(sampleRateInHz) +
         ", samplingRateInfo: " + textOf(samplingRateInfo) + ", wifiPower: " + textOf(wifiPower) +
         ", macAdress: " + macAdress + ", unsupportedCommandCodes: " + listText(unsupportedCommandCodes) + ", )";
}

}  // namespace quantorium
