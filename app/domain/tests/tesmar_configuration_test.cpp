/*
 * Checks that a TesmarConfiguration acts as a plain value: compared over its fields, copied with
 * one field changed, and written to JSON in a fixed key order. The builder sample() supplies equal
 * but separately built configurations, so a test can change one thing and compare with a fresh
 * one. Equality has levels here: adjustment cells compare more loosely than the configuration
 * holding them, and offline device information compares by device id alone, or by its own identity
 * when that id is empty.
 */
#include "domain/tesmar_configuration.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <unordered_map>

namespace quantorium {
namespace {

// The id is the one parameter because the offline device tests tell devices apart by it; the rest
// is fixed, so two calls with the same id must compare equal.
TesmarConfiguration sample(std::string tesmarId = "T-1") {
  const TesmarSensorGeometry geometry(
      TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, "SKU", "1"), "left",
      ElectricalInformation({1, 1}, TesmarScanningMask(std::vector<std::vector<bool>>{{true}})),
      {TesmarSensorCell("g", 0, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, 0, TesmarSensorCellStatus::ok)});
  // The last two arguments are the pressure cut-off, 20.0, and the pressure resolution, 2.5. Both
  // are doubles, so swapping them would still compile.
  return TesmarConfiguration(TesmarHardwareIdentifiers("sys", tesmarId, "hw", "fw", "plug", "phw", "pfw"),
                             TesmarSettings{3, 1.5, 2.0}, {{"g", TesmarColorPalette({{0, 0xFF000000}})}},
                             AdjustmentTable({AdjustmentCell(0, {{50, 600}}, 100)}), geometry, 20.0, 2.5);
}

TEST(TesmarConfigurationTest, EmptyConfiguration) {
  const auto empty = TesmarConfiguration::empty();
  EXPECT_EQ(empty.hardwareIdentifiers(), TesmarHardwareIdentifiers::empty());
  EXPECT_EQ(empty.settings(), TesmarSettings{});
  EXPECT_TRUE(empty.cellGroupToColorPalette().empty());
  EXPECT_EQ(empty.adjustmentTable(), AdjustmentTable::empty());
  EXPECT_EQ(empty.sensorGeometry(), TesmarSensorGeometry::empty());
  EXPECT_EQ(empty.pressureCutOffkPa(), 0.0);
  EXPECT_EQ(empty.pressureResolutionkPa(), 5.0);
  EXPECT_NE(sample(), empty);
}

TEST(TesmarConfigurationTest, EveryFieldTakesPartInEquality) {
  const auto base = sample();
  EXPECT_EQ(base, sample());
  // One entry per constructor argument, with one field differing from base. A field left out of
  // the comparison makes its entry equal to base, and the loop below fails; a new field needs a
  // new entry here.
  const TesmarConfiguration changed[] = {
      base.withHardwareIdentifiers(base.hardwareIdentifiers().withPlugId("other")),
      base.withSettings(base.settings().copyWith(4, 1.5, 2.0)),
      base.withCellGroupToColorPalette({}),
      base.withAdjustmentTable(AdjustmentTable()),
      base.withSensorGeometry(base.sensorGeometry().withSensorChirality("right")),
      base.withPressureCutOffkPa(21),
      base.withPressureResolutionkPa(2.0),
  };
  for (const auto& c : changed) EXPECT_NE(c, base);
}

TEST(TesmarConfigurationTest, ARecalibrationIsAChange) {
  // The same applied pressures with other readings compare equal cell by cell, but not as
  // configurations: a changed-configuration check sees the new calibration.
  const auto base = sample();
  const auto recalibrated = base.withAdjustmentTable(AdjustmentTable({AdjustmentCell(0, {{50, 640}}, 95)}));
  // The reading went from 600 to 640, yet == on the cells passes. The configuration therefore
  // cannot rely on it for its own comparison, or the next check would fail.
  EXPECT_EQ(base.adjustmentTable()[0], recalibrated.adjustmentTable()[0]);
  EXPECT_NE(base, recalibrated);
}

TEST(TesmarConfigurationTest, CopiesKeepTheOtherFieldsAsTheyAre) {
  const auto base = sample();
  const auto copy = base.withPressureCutOffkPa(1);
  EXPECT_EQ(copy.pressureCutOffkPa(), 1);
  // Addresses are compared, not contents: a copy shares the geometry's and the table's cell lists
  // with its source instead of duplicating them.
  EXPECT_EQ(&copy.sensorGeometry().allCells(), &base.sensorGeometry().allCells());
  EXPECT_EQ(&copy.adjustmentTable().adjustmentCells(), &base.adjustmentTable().adjustmentCells());
  EXPECT_EQ(copy.withPressureCutOffkPa(20.0), base);
}

TEST(TesmarHardwareIdentifiersTest, Copies) {
  const auto ids = sample().hardwareIdentifiers();
  const auto copy = ids.withTesmarSoftwareVersion("2.0").withTesmarId("T-2").withTesmarHardwareVersion("h2").withPlugId("p2");
  EXPECT_EQ(copy.tesmarFirmwareVersion(), "2.0");
  EXPECT_EQ(copy.tesmarId(), "T-2");
  EXPECT_EQ(copy.tesmarHardwareVersion(), "h2");
  EXPECT_EQ(copy.plugId(), "p2");
  EXPECT_EQ(copy.sensorSystemId(), "sys");
  EXPECT_EQ(copy.plugHardwareVersion(), "phw");
  EXPECT_EQ(copy.plugFirmwareVersion(), "pfw");
}

TEST(TesmarConfigurationTest, Json) {
  const auto json = sample().toJson();
  EXPECT_EQ(json["settings"].dump(), R"({"receiverSignalAmplificationLevel":3,"softOffsetAdc":1.5,"softGainAdc":2.0})");
  EXPECT_EQ(TesmarSettings{}.toJson().dump(),
            R"({"receiverSignalAmplificationLevel":0,"softOffsetAdc":0.0,"softGainAdc":0.0})");
  EXPECT_EQ(json["hardwareIdentifiers"].dump(),
            R"({"sensorSystemId":"sys","tesmarId":"T-1","tesmarHardwareVersion":"hw","tesmarFirmwareVersion":"fw",)"
            R"("plugId":"plug","plugHardwareVersion":"phw","plugFirmwareVersion":"pfw"})");
  std::vector<std::string> keys;
  // Keys are listed in iteration order, which is insertion order for an ordered JSON object; a
  // sorting one would put adjustmentTable first.
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"hardwareIdentifiers", "settings", "cellGroupToColorPalette",
                                            "adjustmentTable", "sensorGeometry", "pressureCutOffkPa",
                                            "pressureResolutionkPa"}));
  // 4278190080 is 0xFF000000 as an unsigned number; through a signed 32-bit int it would come out
  // as -16777216.
  EXPECT_EQ(json["cellGroupToColorPalette"].dump(), R"({"g":{"levels":[{"pressure":0.0,"color":4278190080}]}})");
  EXPECT_EQ(json["adjustmentTable"], sample().adjustmentTable().toJson());
  EXPECT_EQ(json["sensorGeometry"], sample().sensorGeometry().toJson());
  EXPECT_EQ(json["pressureResolutionkPa"].dump(), "2.5");
  EXPECT_EQ(TesmarConfiguration::empty().toJson()["cellGroupToColorPalette"].dump(), "{}");
}

TEST(TesmarOfflineDeviceInformationTest, KeyedByTheDeviceId) {
  const TesmarOfflineDeviceInformation a(sample("A"));
  const TesmarOfflineDeviceInformation aOther(sample("A").withPressureCutOffkPa(99));
  const TesmarOfflineDeviceInformation b(sample("B"));
  EXPECT_EQ(a.name(), "A");
  // The cut-offs are 20 and 99, yet both are device A; the hashes must then agree as well, or a
  // hash map could hold the device twice.
  EXPECT_EQ(a, aOther);
  EXPECT_EQ(a.hash(), aOther.hash());
  EXPECT_NE(a, b);
  EXPECT_EQ(a.withConfiguration(sample("B")), b);
  EXPECT_EQ(a.withConfiguration(sample("B")).configuration(), sample("B"));
}

// With an empty id each constructed object gets its own identity, which copies and
// withConfiguration carry along until a configuration with an id replaces it.
TEST(TesmarOfflineDeviceInformationTest, DevicesWithoutAKnownIdStayApart) {
  const TesmarOfflineDeviceInformation first(sample(""));
  const TesmarOfflineDeviceInformation second(sample(""));
  EXPECT_NE(first, second);
  EXPECT_EQ(first, first);
  const auto copy = first;
  EXPECT_EQ(copy, first);
  EXPECT_EQ(first.withConfiguration(sample("").withPressureCutOffkPa(3)), first);  // still that device
  EXPECT_NE(first.withConfiguration(sample("X")), first);

  std::unordered_map<TesmarOfflineDeviceInformation, int> frames;
  // Four writes leave three entries: the two unknown devices stay separate, while the second write
  // for A replaces 3 with 4.
  frames[first] = 1;
  frames[second] = 2;
  frames[TesmarOfflineDeviceInformation(sample("A"))] = 3;
  frames[TesmarOfflineDeviceInformation(sample("A"))] = 4;
  EXPECT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames.at(first), 1);
  EXPECT_EQ(frames.at(second), 2);
}

TEST(TesmarConfigurationEnumsTest, Names) {
  EXPECT_EQ(nameOf(TesmarPlugType::tesmarPlug16x16), "tesmarPlug16x16");
  EXPECT_EQ(toString(TesmarConfigurationFailure::magicNumberMismatch), "TesmarConfigurationFailure.magicNumberMismatch");
}

}  // namespace
}  // namespace quantorium
