#include "domain/ombrilex_device.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using A = OmbrilexSensorArea;
using D = OmbrilexSensorDivision;

TEST(OmbrilexSensorAreaTest, IdsAndRejectedIds) {
  EXPECT_EQ(ombrilexSensorAreaFromId(0).value(), A::front);
  EXPECT_EQ(ombrilexSensorAreaFromId(10).value(), A::area3);
  EXPECT_EQ(idOf(A::central), 7);
  for (std::int64_t id : {11, -1, 1000}) {
    EXPECT_EQ(ombrilexSensorAreaFromId(id).failure(),
              "Invalid argument (id): Invalid sensor area id: " + std::to_string(id));
  }
  EXPECT_EQ(textOf(A::front), "OmbrilexSensorArea.front");
}

TEST(OmbrilexSensorDivisionTest, AreasInOrderAndIndexing) {
  EXPECT_EQ(std::vector<A>(areasOf(D::heelFront).begin(), areasOf(D::heelFront).end()), (std::vector<A>{A::heel, A::front}));
  EXPECT_EQ(std::vector<A>(areasOf(D::frontHeel).begin(), areasOf(D::frontHeel).end()), (std::vector<A>{A::front, A::heel}));
  EXPECT_EQ(lengthOf(D::lateralMedialPosterior), 3u);
  EXPECT_EQ(areaAt(D::lateralMedialPosterior, 2), A::posterior);
  EXPECT_EQ(areaAt(D::central, 1), std::nullopt);
  EXPECT_TRUE(areasOf(static_cast<D>(99)).empty());

  std::set<int> codes;
  for (std::size_t i = 0; i < EnumNames<D>::names.size(); ++i) codes.insert(codeOf(static_cast<D>(i)));
  EXPECT_EQ(codes.size(), EnumNames<D>::names.size());
}

TEST(OmbrilexImuOptionsTest, FromTwoFlags) {
  EXPECT_EQ(imuOptionsFrom(true, true), OmbrilexImuOptions::accelAndGyro);
  EXPECT_EQ(imuOptionsFrom(true, false), OmbrilexImuOptions::accel);
  EXPECT_EQ(imuOptionsFrom(false, true), OmbrilexImuOptions::gyro);
  EXPECT_EQ(imuOptionsFrom(false, false), OmbrilexImuOptions::none);
  EXPECT_EQ(textOf(OmbrilexImuOptions::accelAndGyro), "OmbrilexImuOptions.accelAndGyro");
}

TEST(OmbrilexColorTest, DefaultsPerChirality) {
  EXPECT_EQ(defaultOmbrilexSensorColor(Chirality::none), 0xFFFF0000);
  EXPECT_EQ(defaultOmbrilexSensorColor(Chirality::right), 0xFF0000FF);
  EXPECT_EQ(defaultOmbrilexAreaColor(Chirality::left, A::lateral), 0xFFFF00CC);
  EXPECT_EQ(defaultOmbrilexAreaColor(Chirality::right, A::central), 0xFF21F3C9);
  EXPECT_EQ(defaultOmbrilexAreaColor(Chirality::none, A::posterior), 0xFFEB6E00);
  EXPECT_EQ(defaultOmbrilexImuColor(Chirality::right, ImuArea::gyroZ), 0xFF283C64);

  const auto profile = ombrilexDefaultColorProfileFor(Chirality::left);
  EXPECT_EQ(profile.areaColor.size(), 11u);
  ASSERT_TRUE(profile.imuColor.has_value());
  EXPECT_EQ(profile.imuColor->at(ImuArea::accX), 0xFF96C878);

  EXPECT_EQ(chiralityColorOrDefault(-1, Chirality::right), 0xFF0000FF);
  EXPECT_EQ(chiralityColorOrDefault(0, Chirality::right), 0);  // only negative values fall back
  EXPECT_EQ(areaColorOrDefault(-5, Chirality::right, A::heel), 0xFF76D1F4);
  EXPECT_EQ(areaColorOrDefault(0x12, Chirality::right, A::heel), 0x12);
}

TEST(OmbrilexColorTest, ColourTexts) {
  EXPECT_EQ(colorToString(0xFF0000FF), "0xff0000ff");
  EXPECT_EQ(colorToString(0), "0x0");

  const std::pair<std::optional<std::string>, std::optional<OmbrilexColor>> cases[] = {
      {"0xff00ff00", 0xFF00FF00}, {"ff00ff00", 0xFF00FF00}, {"0XFF", 0xFF},   {"112233", 112233},
      {"-12", -12},               {"+0x10", 16},            {"zz", std::nullopt}, {"", std::nullopt},
      {std::nullopt, std::nullopt}, {"0x", std::nullopt},   {"1f ", std::nullopt},
      {"ffffffffffffffffff", std::nullopt}};
  for (const auto& [text, color] : cases) EXPECT_EQ(colorFromStringOrNull(text), color) << text.value_or("<absent>");
  EXPECT_EQ(colorFromStringOrDefault(std::nullopt), 0xFFFFFFFF);
  EXPECT_EQ(colorFromStringOrDefault("not a colour"), 0xFFFFFFFF);
}

TEST(OmbrilexColorTest, SchemesAndTheirProfiles) {
  EXPECT_EQ(ombrilexDeviceColorSchemeWithId(2), OmbrilexDeviceColorSchemeBlue());
  EXPECT_EQ(ombrilexDeviceColorSchemeWithId(10)->thirdAreaColor, 0xFF212121);
  EXPECT_EQ(ombrilexDeviceColorSchemeWithId(0), std::nullopt);
  EXPECT_EQ(ombrilexDeviceColorSchemeWithId(11), std::nullopt);

  const auto blue = OmbrilexDeviceColorSchemeBlue().toColorProfile(D::frontHeel);
  EXPECT_EQ(blue.sensorColor, 0xFFBBDEFB);
  EXPECT_EQ(blue.areaColor, (OmbrilexAreaColors{{A::front, 0xFF64B5F6}, {A::heel, 0xFF1976D2}}));
  ASSERT_TRUE(blue.imuColor.has_value());
  EXPECT_EQ(blue.imuColor->size(), 6u);
  EXPECT_EQ(blue.imuColor->at(ImuArea::gyroZ), 0xFF0D47A1);
  EXPECT_EQ(blue.imuColor->at(ImuArea::accY), 0xFF1976D2);
}

TEST(OmbrilexColorTest, ProfileJson) {
  OmbrilexDeviceColorProfile profile{0xFF0000FF, {{A::heel, 1}, {A::front, 2}}, std::nullopt};
  EXPECT_EQ(profile.toJson().dump(), R"({"sensorColor":4278190335,"areaColor":{"front":2,"heel":1},"imuColor":null})");
  profile.imuColor = OmbrilexImuColors{{ImuArea::accX, 3}};
  EXPECT_EQ(profile.toJson()["imuColor"].dump(), R"({"accX":3})");
}

TEST(OmbrilexDeviceOfflinePropertiesTest, EqualityOverEveryField) {
  const OmbrilexDeviceOfflineProperties a(Chirality::left, OmbrilexSensorType::trevanis, D::heelMidFront, 10ms,
                                          OmbrilexImuOptions::accel, std::nullopt, "Insole1");
  EXPECT_EQ(a, OmbrilexDeviceOfflineProperties(Chirality::left, OmbrilexSensorType::trevanis, D::heelMidFront, 10ms,
                                               OmbrilexImuOptions::accel, std::nullopt, "Insole1"));
  EXPECT_EQ(a.areasCount(), 3u);
  const auto gyro = a.withImuOptions(OmbrilexImuOptions::gyro);
  EXPECT_NE(a, gyro);
  EXPECT_EQ(gyro.name(), "Insole1");
  EXPECT_NE(a, OmbrilexDeviceOfflineProperties(Chirality::left, OmbrilexSensorType::trevanis, D::heelMidFront, 10ms,
                                               OmbrilexImuOptions::accel, std::map<A, std::int64_t>{}, "Insole1"));
  EXPECT_FALSE(a.equals(TesmarOfflineDeviceInformation(TesmarConfiguration())));
}

TEST(OmbrilexDeviceTest, SeriesNamesAndDies) {
  EXPECT_EQ(seriesName("total", Chirality::left, "Insole1"), "Insole1_L_total");
  EXPECT_EQ(seriesName("accX", Chirality::right, "Insole2"), "Insole2_R_accX");
  EXPECT_EQ(seriesName("total", Chirality::none, "Insole1"), "Insole1_total");
  EXPECT_EQ(textOf(Die::die1), "Die(die1: (0x01))");
  EXPECT_EQ(toString(Die::die0), "Die(die0: (0x00))");
}

}  // namespace
}  // namespace quantorium
