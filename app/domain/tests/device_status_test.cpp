#include "domain/device_status.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

TEST(RateConversionTest, HzAndPeriods) {
  struct Case {
    std::int64_t hz;
    std::chrono::microseconds period;
  };
  for (const Case& c : {Case{3, 333'333us}, Case{100, 10'000us}, Case{1'000'000, 1us}, Case{999'999, 1us},
                        Case{2'000'000, 0us}, Case{0, 0us}}) {
    EXPECT_EQ(hzToDuration(c.hz), c.period) << c.hz;
  }
  EXPECT_EQ(durationToHz(333'333us), 3);
  EXPECT_EQ(durationToHz(10ms), 100);
  EXPECT_EQ(durationToHz(3s), 0);
  EXPECT_EQ(durationToHz(0us), 0);
  EXPECT_EQ(oscillationsByFrequencyToElapsedTime(100, 5), 50ms);
  EXPECT_EQ(oscillationsByFrequencyToElapsedTime(3, 3), 999'999us);
  EXPECT_EQ(oscillationsByFrequencyToElapsedTime(0, 5), 0us);
  EXPECT_EQ(oscillationsByFrequencyToElapsedTime(100, 0), 0us);
}

TEST(SamplingRateInfoTest, JsonRoundTrip) {
  const SamplingRateInfo info{1000, 100, 50.5};
  EXPECT_EQ(info.toJson().dump(), R"({"nativeSamplingRate":1000.0,"nativeFrameRate":100.0,"effectiveSamplingRate":50.5})");
  EXPECT_EQ(SamplingRateInfo::fromJson(json(info.toJson())).value(), info);
  EXPECT_EQ(SamplingRateInfo::fromJson(json::parse(R"({"nativeSamplingRate":1,"nativeFrameRate":2,"effectiveSamplingRate":3})"))
                .value(),
            (SamplingRateInfo{1, 2, 3}));
  EXPECT_TRUE(SamplingRateInfo::fromJson(json::parse(R"({"nativeSamplingRate":1,"nativeFrameRate":"2"})")).isFailure());
  EXPECT_TRUE(SamplingRateInfo::fromJson(json::array()).isFailure());
}

TEST(TesmarSystemStatusTest, JsonForms) {
  const TesmarSystemStatus status{TesmarMeasurementStatus::inProgress, true, TesmarSystemStatusError::sdIoError};
  EXPECT_EQ(status.toJson().dump(), R"({"measurementStatus":"inProgress","usingFastInterface":true,"error":"sdIoError"})");
  EXPECT_EQ(TesmarSystemStatus::fromJson(json(status.toJson())).value(), status);

  const TesmarSystemStatus ready{};
  EXPECT_EQ(ready.toJson().dump(), R"({"measurementStatus":"ready","usingFastInterface":false,"error":null})");

  for (const char* text : {R"({"measurementStatus":"warmingUp","usingFastInterface":false,"error":null})",
                           R"({"measurementStatus":"warmingUp","usingFastInterface":false})"}) {
    const auto read = TesmarSystemStatus::fromJson(json::parse(text));
    ASSERT_TRUE(read.isSuccess()) << text;
    EXPECT_EQ(read.value().measurementStatus, TesmarMeasurementStatus::warmingUp);
    EXPECT_FALSE(read.value().error.has_value());
  }

  const auto unknown = TesmarSystemStatus::fromJson(json::parse(R"({"measurementStatus":"sleeping","usingFastInterface":false})"));
  ASSERT_TRUE(unknown.isFailure());
  EXPECT_EQ(*unknown.failure(), "Invalid argument: \"sleeping\" is not a member of TesmarMeasurementStatus");
  EXPECT_TRUE(TesmarSystemStatus::fromJson(json::parse(R"({"measurementStatus":"ready","usingFastInterface":false,"error":"x"})"))
                  .isFailure());
  EXPECT_EQ(status.withMeasurementStatus(TesmarMeasurementStatus::ready).error, status.error);
}

TEST(BatteryTest, CurrentJsonForm) {
  Battery battery;
  battery.levelPercent = 80;
  battery.levelState = BatteryLevelState::available;
  battery.chargingState = BatteryChargingState::charging;
  battery.chargerErrors = {ChargerError::batteryTempHot, ChargerError::general};
  battery.rawChargerErrorMask = 0x101;
  EXPECT_EQ(battery.toJson().dump(),
            R"({"levelPercent":80,"levelState":"available","chargingState":"charging",)"
            R"("chargerErrors":["general","batteryTempHot"],"rawChargerErrorMask":257})");
  EXPECT_EQ(Battery::fromJson(json(battery.toJson())).value(), battery);

  Battery none;
  none.levelState = BatteryLevelState::dataNotReady;
  EXPECT_EQ(none.toJson()["levelPercent"], nullptr);
  EXPECT_EQ(Battery::fromJson(json(none.toJson())).value(), none);
}

TEST(BatteryTest, ReadingToleratesUnknownNamesAndTakesErrorsFromTheMaskWithoutAList) {
  const auto read = Battery::fromJson(json::parse(
      R"({"levelState":"exploded","chargingState":"charging","chargerErrors":["inputFault","nope",3],"rawChargerErrorMask":1})"));
  ASSERT_TRUE(read.isSuccess());
  EXPECT_EQ(read.value().levelState, BatteryLevelState::unknown);
  EXPECT_EQ(read.value().chargerErrors, std::set<ChargerError>{ChargerError::inputFault});
  EXPECT_FALSE(read.value().levelPercent.has_value());

  const auto fromMask = Battery::fromJson(json::parse(R"({"chargingState":"notCharging","rawChargerErrorMask":10.9})"));
  ASSERT_TRUE(fromMask.isSuccess());
  EXPECT_EQ(fromMask.value().rawChargerErrorMask, 10);
  EXPECT_EQ(fromMask.value().chargerErrors,
            (std::set<ChargerError>{ChargerError::batteryOverVoltage, ChargerError::thermalShutdown}));
  EXPECT_EQ(fromMask.value().levelState, BatteryLevelState::unknown);

  EXPECT_TRUE(Battery::fromJson(json::parse(R"({"levelState":"available","levelPercent":"high"})")).isFailure());
  EXPECT_TRUE(Battery::fromJson(json::parse(R"({"levelState":"available","levelPercent":1e40})")).isFailure());
  EXPECT_TRUE(Battery::fromJson(json("battery")).isFailure());
}

TEST(BatteryTest, ChargerErrorMaskBitsAndNames) {
  EXPECT_TRUE(chargerErrorsFromMask(0).empty());
  EXPECT_EQ(chargerErrorsFromMask(0x1FF).size(), 9u);
  EXPECT_EQ(chargerErrorsFromMask(0x200), std::set<ChargerError>{});  // bits above the last member
  EXPECT_EQ(chargerErrorsFromMask(1 << 8), std::set<ChargerError>{ChargerError::batteryTempHot});
  EXPECT_EQ(bitOf(ChargerError::safetyTimerExpiration), 4);
  EXPECT_EQ(chargerErrorFromName("batteryTempCold"), ChargerError::batteryTempCold);
  EXPECT_EQ(chargerErrorFromName("cold"), std::nullopt);
  EXPECT_EQ(batteryChargingStateFromName(std::nullopt), BatteryChargingState::unknown);
  EXPECT_EQ(batteryLevelStateFromName("voltageTooLow"), BatteryLevelState::voltageTooLow);
}

TEST(BatteryTest, LegacyForm) {
  struct Case {
    const char* json;
    std::optional<int> level;
    BatteryLevelState levelState;
    BatteryChargingState chargingState;
  };
  using L = BatteryLevelState;
  using C = BatteryChargingState;
  const Case cases[] = {
      {R"({"level": 150, "status": "charging"})", std::nullopt, L::unknown, C::charging},
      {R"({"level": 80})", 80, L::available, C::unknown},
      {R"({"level": 80.7, "status": "fullyCharged"})", 80, L::available, C::fullyCharged},
      {R"({"level": 50, "status": "batteryLevelUnknown"})", std::nullopt, L::notSupported, C::unknown},
      {R"({"level": 50, "status": "batteryDamaged"})", 50, L::available, C::chargingError},
      {R"({"level": -1, "status": "batteryDamaged"})", std::nullopt, L::voltageTooLow, C::unknown},
      {R"({"level": 50, "status": "dataNotAvailable"})", std::nullopt, L::dataNotReady, C::dataNotReady},
      {R"({"level": 0, "status": "notCharging"})", 0, L::available, C::notCharging},
      {R"({"level": 100, "status": "somethingNew"})", 100, L::available, C::unknown},
      {R"({"level": "full", "status": "charging"})", std::nullopt, L::unknown, C::charging},
      {R"({})", std::nullopt, L::unknown, C::unknown},
  };
  for (const auto& c : cases) {
    const auto read = Battery::fromJson(json::parse(c.json));
    ASSERT_TRUE(read.isSuccess()) << c.json;
    EXPECT_EQ(read.value().levelPercent, c.level) << c.json;
    EXPECT_EQ(read.value().levelState, c.levelState) << c.json;
    EXPECT_EQ(read.value().chargingState, c.chargingState) << c.json;
    EXPECT_TRUE(read.value().chargerErrors.empty());
    EXPECT_EQ(read.value().rawChargerErrorMask, 0);
  }
}

TEST(TesmarWifiPowerTest, JsonAndIdentity) {
  const TesmarWifiPower power{40, 60, 80};
  EXPECT_EQ(power.toJson().dump(), R"({"currentPowerInQdbm":40,"normalPowerInQdbm":60,"measurementPowerInQdbm":80})");
  const auto read = TesmarWifiPower::fromJson(json(power.toJson()));
  ASSERT_TRUE(read.isSuccess());
  EXPECT_EQ(read.value().measurementPowerInQdbm, 80);
  EXPECT_FALSE(read.value() == power);  // equal fields, different objects
  EXPECT_TRUE(power == power);
  EXPECT_TRUE(TesmarWifiPower::fromJson(json::parse(R"({"currentPowerInQdbm":40})")).isFailure());
}

TEST(TesmarMeasurementSettingsTest, EqualityComparesPeriods) {
  using S = TesmarMeasurementSettings;
  EXPECT_EQ(S(DataCollectionMode::online, std::nullopt, 1'000'000), S(DataCollectionMode::online, std::nullopt, 999'999));
  EXPECT_EQ(S(DataCollectionMode::online, std::nullopt, 1'000'000).hash(),
            S(DataCollectionMode::online, std::nullopt, 999'999).hash());
  EXPECT_NE(S(DataCollectionMode::online, std::nullopt, 100), S(DataCollectionMode::online, std::nullopt, 101));
  EXPECT_NE(S(DataCollectionMode::online, 60s, 100), S(DataCollectionMode::online, std::nullopt, 100));
  EXPECT_NE(S(DataCollectionMode::online, 60s, 100), S(DataCollectionMode::hybrid, 60s, 100));
  EXPECT_EQ(S(DataCollectionMode::online, 60s, 100).streamingRate(), 10ms);
}

TEST(TesmarMeasurementSettingsTest, JsonAndText) {
  const TesmarMeasurementSettings settings(DataCollectionMode::hybrid, 60s, 100);
  EXPECT_EQ(settings.toJson().dump(), R"({"dataCollectionMode":"hybrid","measurementDuration":60000000,"streamingRateInHz":100})");
  EXPECT_EQ(TesmarMeasurementSettings::fromJson(json(settings.toJson())).value(), settings);
  EXPECT_EQ(settings.toString(),
            "TesmarMeasurementSettings(dataCollectionMode: DataCollectionMode.hybrid, measurementDuration: "
            "0:01:00.000000, streamingRateInHz: 100)");

  const auto open = TesmarMeasurementSettings::fromJson(
      json::parse(R"({"dataCollectionMode":"localStorage","measurementDuration":null,"streamingRateInHz":99.9})"));
  ASSERT_TRUE(open.isSuccess());
  EXPECT_EQ(open.value().streamingRateInHz(), 99);
  EXPECT_FALSE(open.value().measurementDuration().has_value());
  EXPECT_NE(open.value().toString().find("measurementDuration: null"), std::string::npos);

  EXPECT_TRUE(TesmarMeasurementSettings::fromJson(json::parse(R"({"dataCollectionMode":"cloud","streamingRateInHz":1})"))
                  .isFailure());
  EXPECT_TRUE(TesmarMeasurementSettings::fromJson(json::parse(R"({"dataCollectionMode":"online"})")).isFailure());
}

TEST(DeviceEnumsTest, LabelsUnitsAndNames) {
  EXPECT_EQ(labelOf(Chirality::none), "");
  EXPECT_EQ(labelOf(Chirality::left), "L");
  EXPECT_EQ(labelOf(Chirality::right), "R");
  EXPECT_EQ(unitOf(DisplayUnitFormat::newton), "N");
  EXPECT_EQ(unitOf(DisplayUnitFormat::kPa), "kPa");
  EXPECT_EQ(toString(ConnectionHealth::medium), "ConnectionHealth.medium");
  EXPECT_EQ(toString(TesmarChirality::right), "TesmarChirality.right");
  EXPECT_EQ(toString(SensorPropertyFailure::invalidResolution), "SensorPropertyFailure.invalidResolution");
  EXPECT_EQ(nameOf(static_cast<ConnectionHealth>(9)), "invalid");
  EXPECT_EQ(enumFromIndex<ConnectionHealth>(3), std::nullopt);
}

}  // namespace
}  // namespace quantorium
