#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>

#include "link/protocol/commands.h"
#include "link/device/connected_device_properties.h"

namespace quantorium {
namespace {

using nlohmann::json;

json propertiesJson() {
  ConnectedDeviceProperties p;
  p.name = "Mat";
  p.uniqueId = "EMU-7";
  p.firmwareVersion = VersionNumber(1, 2, 3, 0);
  p.hardwareVersion = VersionNumber(2, 1, 0, 0);
  p.mask = {true, false};
  p.samplingRateInfo = {1000, 100, 250};
  p.macAdress = "0a:1b";
  p.unsupportedCommandCodes = {2113};
  p.plugId = "PLUG-1";
  p.wifiPower = TesmarWifiPower{40, 60, 80};
  return json(p.toJson());
}

TEST(DeviceRecordsTest, PropertiesReadTheirOptionalKeysAsAbsent) {
  json j = propertiesJson();
  for (const char* key : {"unsupportedCommandCodes", "dateTime", "plugId", "wifiPower"}) j.erase(key);
  auto read = ConnectedDeviceProperties::fromJson(j);
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  EXPECT_TRUE(read.value().unsupportedCommandCodes.empty());
  EXPECT_FALSE(read.value().dateTime.has_value());
  EXPECT_FALSE(read.value().plugId.has_value());
  EXPECT_FALSE(read.value().wifiPower.has_value());
  // Numbers are truncated.
  j["averagingFactor"] = 4.9;
  EXPECT_EQ(ConnectedDeviceProperties::fromJson(j).value().averagingFactor, 4);
}

TEST(DeviceRecordsTest, PropertiesRefuseMissingOrWrongRequiredKeys) {
  const std::vector<std::pair<std::string, json>> spoilt = {
      {"zeroingState", "Zeroed"},     {"zeroingState", nullptr}, {"name", nullptr},      {"mask", json::array({1})},
      {"sdCardInfo", json::object()}, {"sampleRateInHz", "100"}, {"macAdress", nullptr},
  };
  for (const auto& [key, value] : spoilt) {
    json j = propertiesJson();
    j[key] = value;
    EXPECT_TRUE(ConnectedDeviceProperties::fromJson(j).isFailure()) << key << " = " << value.dump();
  }
  json j = propertiesJson();
  j.erase("firmwareVersion");
  EXPECT_TRUE(ConnectedDeviceProperties::fromJson(j).isFailure());
  j = propertiesJson();
  j["zeroingState"] = "zeroed";
  EXPECT_EQ(ConnectedDeviceProperties::fromJson(j).value().zeroingState, ZeroingState::zeroed);
}

TEST(DeviceRecordsTest, BatteryReadsItsCurrentAndLegacyForms) {
  auto plain = Battery::fromJson(json::parse(R"({"levelPercent": 55.9, "levelState": "available", "chargingState": "charging"})"));
  ASSERT_TRUE(plain.isSuccess()) << plain.toString();
  EXPECT_EQ(plain.value().levelPercent, 55);
  EXPECT_EQ(plain.value().levelState, BatteryLevelState::available);
  EXPECT_EQ(plain.value().chargingState, BatteryChargingState::charging);
  EXPECT_TRUE(plain.value().chargerErrors.empty());
  EXPECT_EQ(plain.value().rawChargerErrorMask, 0);

  auto masked = Battery::fromJson(json::parse(R"({"levelState": "bogus", "chargingState": null, "rawChargerErrorMask": 5})"));
  ASSERT_TRUE(masked.isSuccess());
  EXPECT_EQ(masked.value().levelState, BatteryLevelState::unknown);
  EXPECT_EQ(masked.value().chargingState, BatteryChargingState::unknown);
  EXPECT_EQ(masked.value().chargerErrors.size(), 2u);
  EXPECT_TRUE(masked.value().chargerErrors.count(ChargerError::general));
  EXPECT_TRUE(masked.value().chargerErrors.count(ChargerError::inputFault));

  auto listed = Battery::fromJson(
      json::parse(R"({"levelState": "available", "chargerErrors": ["thermalShutdown", 3, "nonsense"], "rawChargerErrorMask": 5})"));
  ASSERT_TRUE(listed.isSuccess());
  EXPECT_EQ(listed.value().chargerErrors.size(), 1u);
  EXPECT_TRUE(listed.value().chargerErrors.count(ChargerError::thermalShutdown));

  EXPECT_TRUE(Battery::fromJson(json::parse(R"({"level": 40, "status": 1})")).isSuccess());
}

TEST(DeviceRecordsTest, EqualityAndIdentifiers) {
  auto a = ConnectedDeviceProperties::fromJson(propertiesJson()).value();
  auto b = a.withWifiPower(TesmarWifiPower{1, 2, 3});
  EXPECT_EQ(a, b);
  EXPECT_FALSE(a == a.withAveragingFactor(9));
  const auto ids = a.hardwareIdentifiersFromProperties();
  EXPECT_EQ(ids.tesmarId(), "EMU-7");
  EXPECT_EQ(ids.tesmarFirmwareVersion(), "1.2.3.0");
  EXPECT_EQ(ids.tesmarHardwareVersion(), "2.1.0.0");
  EXPECT_EQ(ids.plugId(), "PLUG-1");
  EXPECT_EQ(ids.sensorSystemId(), "");

  const SamplingRateInfo nan{std::nan(""), 1, 1};
  EXPECT_FALSE(nan == nan);
  EXPECT_EQ((PortNumbers{5000, 3000, 3001}).toString(), "PortNumbers(interfacePort: 5000, dataPort: 3000, logPort: 3001)");
  EXPECT_EQ((TesmarDirectory{{}, {}}).toString(), "(folders: [], files: [])");
  EXPECT_EQ((TesmarDirectory{{"a", "b"}, {"x.bin"}}), (TesmarDirectory{{"a", "b"}, {"x.bin"}}));
}

}  // namespace
}  // namespace quantorium
