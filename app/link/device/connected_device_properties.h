#pragma once
// The cached properties of a connected Wi-Fi device, read at connection and kept current by the
// connected-device wrapper; their JSON form is also the entry of the stale-device list.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "domain/date_time.h"
#include "domain/device_status.h"
#include "domain/enum_names.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_device_types.h"
#include "domain/version_number.h"

namespace quantorium {

enum class ZeroingState { unZeroed, zeroing, zeroed };

template <>
struct EnumNames<ZeroingState> {
  static constexpr std::string_view typeName = "ZeroingState";
  static constexpr std::array<std::string_view, 3> names = {"unZeroed", "zeroing", "zeroed"};
};

struct MatrixSpec {
  int columns = 16;
  int rows = 16;
  bool operator==(const MatrixSpec&) const = default;
};

class ConnectedDeviceProperties {
 public:
  std::string name;
  std::string uniqueId;
  VersionNumber firmwareVersion;
  VersionNumber hardwareVersion;
  SdCardSpace sdCardInfo;
  Battery batteryStatus;
  int wifiSignalStrength = -1;
  int temperature = -1;
  TesmarSystemStatus systemStatus;
  int amplificationLevel = 0;
  MatrixSpec matrixSpec;
  std::vector<bool> mask;
  TesmarMeasurementSettings measurementSettings{DataCollectionMode::online, std::nullopt, 0};
  int averagingFactor = 0;
  int framesPerPacket = -1;
  ZeroingState zeroingState = ZeroingState::unZeroed;
  int sampleRateInHz = 0;
  SamplingRateInfo samplingRateInfo;
  std::string macAdress;
  std::vector<int> unsupportedCommandCodes;
  std::optional<DateTime> dateTime;
  std::optional<std::string> plugId;
  std::optional<TesmarWifiPower> wifiPower;

  // copyWith: each setter leaves every other field unchanged; withWifiPower(nullopt) clears it.
  ConnectedDeviceProperties withName(std::string value) const;
  ConnectedDeviceProperties withSystemStatus(TesmarSystemStatus value) const;
  ConnectedDeviceProperties withAmplificationLevel(int value) const;
  ConnectedDeviceProperties withMask(std::vector<bool> value) const;
  ConnectedDeviceProperties withAveragingFactor(int value) const;
  ConnectedDeviceProperties withZeroingState(ZeroingState value) const;
  ConnectedDeviceProperties withSampleRateInHz(int value) const;
  ConnectedDeviceProperties withSamplingRateInfo(SamplingRateInfo value) const;
  ConnectedDeviceProperties withWifiPower(std::optional<TesmarWifiPower> value) const;

  TesmarHardwareIdentifiers hardwareIdentifiersFromProperties() const;

  // The keys in field order; absent optional values as null.
  nlohmann::ordered_json toJson() const;
  static Result<std::string, ConnectedDeviceProperties> fromJson(const nlohmann::json& json);
  std::string toString() const;

  // Over the first twenty fields, name to unsupportedCommandCodes.
  friend bool operator==(const ConnectedDeviceProperties& a, const ConnectedDeviceProperties& b);
};

}  // namespace quantorium
