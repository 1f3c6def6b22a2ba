/*
 * Checks version numbers of four parts: their ordering, the firmware features that depend on it,
 * and their byte, text and JSON forms. Most tests run a table of cases through one loop and stream
 * the failing row into the message. The two-part ConfigVersionNumber is compared directly with
 * VersionNumber, its last two parts counting as zero.
 */
#include "domain/version_number.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unordered_set>
#include <vector>

namespace quantorium {
namespace {

TEST(VersionNumberTest, ComparesLexicographically) {
  struct Case {
    VersionNumber a, b;
    bool atLeast;
  };
  const Case cases[] = {
      {{1, 0, 0, 0}, {1, 0, 0, 0}, true},  {{0, 9, 5, 0}, {1, 0, 0, 0}, false},
      {{1, 0, 0, 1}, {1, 0, 0, 0}, true},  {{3, 0, 0, 0}, {1, 1, 0, 0}, true},
      {{1, 2, 3, 4}, {1, 2, 4, 0}, false}, {{0, 3, 0, 0}, {0, 2, 9, 9}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a >= c.b, c.atLeast) << c.a.toString() << " >= " << c.b.toString();
    EXPECT_EQ(c.b <= c.a, c.atLeast) << c.b.toString() << " <= " << c.a.toString();
  }
}

TEST(VersionNumberTest, FirmwareFeatures) {
  struct Case {
    FirmwareVersionFeatures feature;
    VersionNumber firmware;
    bool supported;
  };
  using F = FirmwareVersionFeatures;
  const Case cases[] = {
      {F::longFileNames, {0, 9, 4, 0}, true},
      {F::setConfigFileNameForObmMeasurementsCommand, {0, 9, 4, 0}, false},
      {F::setPortsCommandDuringMeasurement, {0, 9, 5, 0}, true},
      {F::setSamplingRate, {2, 9, 9, 9}, false},
      {F::setWifiPower, {2, 9, 9, 9}, false},
      {F::setSamplingRate, {3, 0, 0, 0}, true},
      {F::setWifiPower, {3, 0, 0, 0}, true},
      {F::interruptTransfer, {1, 0, 1, 9}, false},
      {F::interruptTransfer, {1, 0, 2, 0}, true},
      {F::receiveResponsesBeforeShutdown, {0, 9, 9, 9}, false},
      {F::receiveResponsesBeforeShutdown, {1, 0, 0, 0}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isFirmwareFeatureSupportedFor(c.feature, c.firmware), c.supported)
        << toString(c.feature) << " on " << c.firmware.toString();
  }
}

TEST(VersionNumberTest, ByteForms) {
  // Each part takes two bytes, low byte first: 01 00 is 1 and 02 00 is 2.
  const std::vector<std::uint8_t> bytes{0x01, 0x00, 0x02, 0x00};
  auto config = ConfigVersionNumber::fromBytes(bytes);
  ASSERT_TRUE(config.isSuccess());
  EXPECT_EQ(config.value(), VersionNumber(1, 2, 0, 0));
  EXPECT_EQ(config.value().toString(), "1.2");
  const auto written = config.value().toBytes();
  EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.end()), bytes);
  EXPECT_EQ(ConfigVersionNumber(0x0102, 0x0304).toBytes(), (std::array<std::uint8_t, 4>{0x02, 0x01, 0x04, 0x03}));
  // Three bytes are a failure here, whereas TesmarVersionNumber below accepts any of the tested
  // lengths.
  EXPECT_TRUE(ConfigVersionNumber::fromBytes(std::vector<std::uint8_t>{1, 0, 2}).isFailure());

  struct Case {
    std::vector<std::uint8_t> bytes;
    VersionNumber expected;
  };
  // Missing bytes count as zero and bytes after the fourth are ignored, so no input in this table
  // fails.
  const Case cases[] = {
      {{}, {0, 0, 0, 0}},
      {{3}, {3, 0, 0, 0}},
      {{0, 2}, {0, 2, 0, 0}},
      {{1, 2, 3}, {1, 2, 3, 0}},
      {{1, 2, 3, 4, 5}, {1, 2, 3, 4}},
  };
  for (const auto& c : cases) EXPECT_EQ(TesmarVersionNumber::fromBytes(c.bytes), c.expected);
}

TEST(VersionNumberTest, TextEqualityAndHash) {
  EXPECT_EQ(VersionNumber(1, 0, 4, 0).toString(), "1.0.4.0");
  EXPECT_EQ(ConfigVersionNumber(0, 3), VersionNumber(0, 3, 0, 0));
  std::unordered_set<VersionNumber> set{VersionNumber(1, 2, 3, 4), ConfigVersionNumber(1, 2)};
  EXPECT_EQ(set.count(VersionNumber(1, 2, 0, 0)), 1u);
  EXPECT_EQ(set.count(VersionNumber(1, 2, 3, 0)), 0u);
}

TEST(VersionNumberTest, Json) {
  EXPECT_EQ(VersionNumber(1, 2, 3, 4).toJson(), nlohmann::json::parse(R"({"major":1,"minor":2,"patch":3,"hotfix":4})"));
  struct Case {
    const char* json;
    bool ok;
    VersionNumber expected;
  };
  // Only hotfix is optional: absent or null reads as 0. A hotfix of the wrong type is still a
  // failure, as are a missing patch, a number given as text and an array.
  const Case cases[] = {
      {R"({"major":1,"minor":2,"patch":3})", true, {1, 2, 3, 0}},
      {R"({"major":1,"minor":2,"patch":3,"hotfix":null})", true, {1, 2, 3, 0}},
      {R"({"major":1,"minor":2,"patch":3,"hotfix":7})", true, {1, 2, 3, 7}},
      {R"({"major":1,"minor":2})", false, {}},
      {R"({"major":"1","minor":2,"patch":3})", false, {}},
      {R"({"major":1,"minor":2,"patch":3,"hotfix":"x"})", false, {}},
      {R"([1,2,3])", false, {}},
  };
  for (const auto& c : cases) {
    auto parsed = VersionNumber::fromJson(nlohmann::json::parse(c.json));
    ASSERT_EQ(parsed.isSuccess(), c.ok) << c.json;
    // The value is read only for rows that parsed; failed rows have none to compare.
    if (c.ok) {
      EXPECT_EQ(parsed.value(), c.expected) << c.json;
    }
  }
  // The message names the field that was missing.
  EXPECT_EQ(VersionNumber::fromJson(nlohmann::json::parse(R"({"major":1,"minor":2})")).failure(),
            "Version number field \"patch\" is not an integer");
}

}  // namespace
}  // namespace quantorium
