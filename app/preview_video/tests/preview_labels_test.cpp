/*
 * Checks two text helpers against small tables of input and expected output: the breaking of a
 * caption into two lines and the name of a device in a chart legend. The names are read from a
 * whole device configuration, which deviceWith() builds around the given SKU and side.
 */
#include "preview_video/preview_labels.h"

#include <gtest/gtest.h>

#include "domain/tesmar_configuration.h"
#include <tesmar_measurement_fixtures.h>

namespace quantorium {
namespace {

TEST(TwoLineLabelTest, BreaksAtTheWhitespaceNearestTheMiddle) {
  struct Case {
    QString given;
    QString expected;
  };
  // The first caption breaks at its only blank; "Identification" has 14 letters and no blank, so
  // it is cut into 7 and 7. A caption that already holds a line break comes back as given.
  for (const auto& c : std::vector<Case>{
           {"Measurement identification", "Measurement\nidentification"},
           {"  Edit note  ", "Edit\nnote"},
           {"Configure \npalette", "Configure \npalette"},
           {"", ""},
           {"Identification", "Identif\nication"},  // no whitespace, longer than 10: split in the middle
           {"Palette123", "Palette123"},            // 10 characters stay on one line
           {"a bcdefghijklmnop", "a\nbcdefghijklmnop"},  // the only blank lies before the middle
           {"abcdefghijklmno p", "abcdefghijklmno\np"},  // the only blank lies after the middle
       }) {
    EXPECT_EQ(twoLineLabel(c.given), c.expected) << c.given.toStdString();
  }
}

TesmarOfflineDeviceInformation deviceWith(std::string sku, std::string side) {
  const auto base = testing::calibratedGridConfiguration("TM-0042", 1, 1);
  const auto& geometry = base.sensorGeometry();
  TesmarSensorGeometry named(TesmarSensorGeometryIdentifiers(geometry.identifiers().sgmType(), std::move(sku), "1.0"),
                             std::move(side), geometry.electricalInformation(), geometry.allCells());
  return TesmarOfflineDeviceInformation(base.withSensorGeometry(std::move(named)));
}

TEST(LegendDeviceNameTest, NamesADeviceBySkuAndSideOrElseItsId) {
  // Both parts are trimmed, lower-cased and joined by an underscore. A blank part is left out, and
  // the id, which keeps its capitals, stands in when both are blank.
  EXPECT_EQ(configStyleDeviceNameForLegend(deviceWith(" Insole-42 ", " LEFT ")), "insole-42_left");
  EXPECT_EQ(configStyleDeviceNameForLegend(deviceWith("", "right")), "right");
  EXPECT_EQ(configStyleDeviceNameForLegend(deviceWith("Mat", "  ")), "mat");
  EXPECT_EQ(configStyleDeviceNameForLegend(deviceWith(" ", "")), "TM-0042");
}

}  // namespace
}  // namespace quantorium
