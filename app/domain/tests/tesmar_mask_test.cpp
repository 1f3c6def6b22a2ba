/*
 * Checks how the cells selected for a device turn into a configuration in which the rest of the
 * mat is inactive, and how the areas and masks built on that selection copy, compare and
 * serialise. Helpers build the input in steps: single cells go into a configuration, and a
 * configuration plus a selection becomes a device area on a mat of six cells. Equality changes
 * with the level: device areas and areas compare by value, while a mask equals only itself.
 */
#include "domain/tesmar_mask.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/formatting.h"

namespace quantorium {
namespace {

// The number is passed twice and all else is constant, so two cells built from the same number are
// equal and cells with different numbers are not.
TesmarSensorCell okCell(int sno) {
  return TesmarSensorCell("0", sno, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, sno, TesmarSensorCellStatus::ok);
}

TesmarConfiguration configurationWithCells(std::string id, std::vector<TesmarSensorCell> cells) {
  return TesmarConfiguration::empty()
      .withHardwareIdentifiers(TesmarHardwareIdentifiers::empty().withTesmarId(std::move(id)))
      .withSensorGeometry(TesmarSensorGeometry::empty().withAllCells(std::move(cells)))
      .withAdjustmentTable(AdjustmentTable({AdjustmentCell(3, {{10, 200}}, 100)}));
}

// The mat holds cells 1 to 6, but the selection is not checked against it: partOf({42}) yields an
// area whose active cell is absent from its own configuration.
TesmarAreaForDevice partOf(std::vector<int> selected) {
  std::vector<TesmarSensorCell> cells;
  for (int i = 1; i <= 6; ++i) cells.push_back(okCell(i));
  std::vector<TesmarAreaCell> active;
  for (int sno : selected) active.push_back({okCell(sno)});
  return TesmarAreaForDevice("A", configurationWithCells("A", cells), {{10, 20, 0}}, active);
}

TEST(TesmarAreaForDeviceTest, ConfigurationIncludingSelectionOfCells) {
  const auto part = partOf({3, 5, 42});  // 42 is not on the mat: no effect
  const auto restricted = part.configurationIncludingSelectionOfCells();
  const auto& cells = restricted.sensorGeometry().allCells();
  // Unselected cells are kept and marked inactive, not removed, so the count stays at six.
  ASSERT_EQ(cells.size(), 6u);
  for (const auto& cell : cells) {
    const bool selected = cell.scanningOrderNumber() == 3 || cell.scanningOrderNumber() == 5;
    EXPECT_EQ(cell.status(), selected ? TesmarSensorCellStatus::ok : TesmarSensorCellStatus::inactive)
        << cell.scanningOrderNumber();
  }
  // Three numbers were selected, yet two cells are active: 42 neither adds a cell nor fails.
  EXPECT_EQ(restricted.sensorGeometry().activeCells().size(), 2u);
  EXPECT_EQ(restricted.adjustmentTable(), part.initialConfiguration().adjustmentTable());
  EXPECT_EQ(restricted.hardwareIdentifiers(), part.initialConfiguration().hardwareIdentifiers());
  // An inactive cell of the mat becomes ok when selected.
  const auto reselected =
      TesmarAreaForDevice("A", restricted, {}, {{okCell(1)}}).configurationIncludingSelectionOfCells();
  // The new selection replaces the old one: 3 and 5 were ok in the restricted configuration and
  // become inactive, leaving cell 1.
  EXPECT_EQ(reselected.sensorGeometry().activeCells().size(), 1u);
  EXPECT_EQ(reselected.sensorGeometry().activeCells().begin()->scanningOrderNumber(), 1);
}

TEST(TesmarAreaForDeviceTest, CopiesAndEquality) {
  const auto part = partOf({3});
  // The device id follows the tesmarId of the new configuration, here from A to B, while selection
  // and position carry over.
  const auto rebound = part.copyWithNewValidConfiguration(configurationWithCells("B", {okCell(3)}));
  EXPECT_EQ(rebound.deviceId(), "B");
  EXPECT_EQ(rebound.initialConfiguration().hardwareIdentifiers().tesmarId(), "B");
  EXPECT_EQ(rebound.activeCells(), part.activeCells());
  EXPECT_EQ(rebound.position(), part.position());

  EXPECT_EQ(part, partOf({3}));
  EXPECT_NE(part, partOf({4}));
  EXPECT_NE(part, part.withDeviceId("Z"));
  EXPECT_NE(part, part.withPosition({{0, 0, 1}}));
  EXPECT_NE(part, part.withInitialConfiguration(TesmarConfiguration::empty()));
  EXPECT_EQ(part.withActiveCells({}).activeCells().size(), 0u);
  EXPECT_EQ(part.toString(),
            "TesmarAreaForDevice(deviceId: A, initialConfiguration: TesmarConfiguration, activeCells amount: 1, "
            "position: DeviceGeometryOriginInMaskSpace)");
}

TEST(TesmarAreaTest, EqualityCopiesAndText) {
  const TesmarArea area({partOf({3})}, "u-1", "Heel", 0xFF00FF00);
  EXPECT_EQ(area, TesmarArea({partOf({3})}, "u-1", "Heel", 0xFF00FF00));
  EXPECT_NE(area, area.withName("Toe"));
  EXPECT_NE(area, area.withColorAsArgb(std::nullopt));
  EXPECT_NE(area, area.withUuid("u-2"));
  EXPECT_NE(area, area.withAreasForDevices({}));
  // Passing nullopt clears the name; it does not mean "leave unchanged".
  EXPECT_FALSE(area.withName(std::nullopt).name().has_value());
  EXPECT_EQ(area.withAreasForDevices({}).toString(), "TesmarArea(areasForDevices: [], uuid: u-1, name: Heel)");
  EXPECT_EQ(TesmarArea({}, "u", std::nullopt).toString(), "TesmarArea(areasForDevices: [], uuid: u, name: null)");
}

TEST(TesmarMaskTest, ComparesByIdentity) {
  const TesmarMask a("m", DateTime::local(0), {});
  const TesmarMask b("m", DateTime::local(0), {});
  // Equal arguments do not make equal masks, so a test that needs equality has to reuse the same
  // object.
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a == a);
  EXPECT_TRUE(TesmarMask::empty() == TesmarMask::empty());
  const auto renamed = a.withUuid("n").withAreas({TesmarArea({}, "x")});
  EXPECT_EQ(renamed.uuid(), "n");
  EXPECT_EQ(renamed.createdAt(), a.createdAt());
  EXPECT_EQ(renamed.areas().size(), 1u);
}

TEST(TesmarMaskTest, JsonAndText) {
  const auto empty = TesmarMask::empty().toJson();
  EXPECT_EQ(empty["uuid"], "");
  // The expected text is computed because local time depends on the time zone of the machine
  // running the test.
  EXPECT_EQ(empty["createdAt"], formatIso8601Local(fromMicrosecondsSinceEpoch(0)));
  EXPECT_EQ(empty["areas"], nlohmann::ordered_json::array());
  // Index 1 is directly after the opening brace, so uuid must be the first key written; a
  // key-sorting json type would put areas first.
  EXPECT_EQ(empty.dump().find("\"uuid\""), 1u);

  const TesmarMask mask("m-1", DateTime::utc(1'000'000), {TesmarArea({partOf({3})}, "a-1", std::nullopt, 7)});
  const auto json = mask.toJson();
  // 1'000'000 microseconds are one second after the epoch, and a UTC time gets the Z suffix.
  EXPECT_EQ(json["createdAt"], "1970-01-01T00:00:01.000Z");
  const auto& area = json["areas"][0];
  // A missing name is written as null, so the key is still present.
  EXPECT_EQ(area["name"], nullptr);
  EXPECT_EQ(area["colorAsArgb"], 7);
  const auto& part = area["areasForDevices"][0];
  EXPECT_EQ(part["deviceId"], "A");
  EXPECT_EQ(part["position"].dump(), R"({"position":{"x":10.0,"y":20.0,"z":0.0}})");
  EXPECT_EQ(part["activeCells"][0]["cell"], okCell(3).toJson());
  EXPECT_EQ(part["initialConfiguration"], partOf({3}).initialConfiguration().toJson());
  EXPECT_EQ(mask.withAreas({}).toString(), "TesmarMask(uuid: m-1, createdAt: 1970-01-01T00:00:01.000Z, areas: [])");
}

}  // namespace
}  // namespace quantorium
