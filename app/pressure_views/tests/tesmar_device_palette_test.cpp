#include "pressure_views/tesmar_device_palette.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/insertion_ordered_map.h"

namespace quantorium {
namespace {

TesmarOfflineDeviceInformation device(const std::string& id, const std::string& chirality) {
  const TesmarSensorGeometry geometry = TesmarSensorGeometry::empty().withSensorChirality(chirality);
  return TesmarOfflineDeviceInformation(TesmarConfiguration::empty()
                                            .withHardwareIdentifiers(TesmarHardwareIdentifiers::empty().withTesmarId(id))
                                            .withSensorGeometry(geometry));
}

std::vector<std::string> idsOf(const std::vector<TesmarOfflineDeviceInformation>& devices) {
  std::vector<std::string> ids;
  for (const auto& d : devices) ids.push_back(d.name());
  return ids;
}

std::vector<std::uint32_t> colorsOf(const DeviceColorMap& palette) {
  std::vector<std::uint32_t> colors;
  for (const auto& [d, c] : palette) colors.push_back(c);
  return colors;
}

TEST(TesmarDevicePaletteTest, DevicesAreOrderedBySideThenById) {
  const std::vector<TesmarOfflineDeviceInformation> devices = {
      device("AP09", "Right"), device("AP02", "sideless"), device("AP05", "none"),
      device("AP03", "LEFT"),  device("AP01", "left"),     device("Zeta", "none"),
  };
  EXPECT_EQ(idsOf(tesmarDeviceOrder(devices)),
            (std::vector<std::string>{"AP01", "AP03", "AP05", "Zeta", "AP09", "AP02"}));
  // Ids compare by code units: capitals before small letters.
  EXPECT_EQ(idsOf(tesmarDeviceOrder(std::vector{device("b1", "left"), device("B2", "left"), device("a3", "left")})),
            (std::vector<std::string>{"B2", "a3", "b1"}));
  // A per-device map works the same; its values are not read.
  InsertionOrderedMap<TesmarOfflineDeviceInformation, int> map = {{device("R1", "right"), 7}, {device("L1", "left"), 3}};
  EXPECT_EQ(idsOf(tesmarDeviceOrder(map)), (std::vector<std::string>{"L1", "R1"}));
  EXPECT_TRUE(tesmarDeviceOrder(std::vector<TesmarOfflineDeviceInformation>{}).empty());
  EXPECT_TRUE(createTesmarDevicePalette(map, false).size() == 2);
  EXPECT_TRUE(createTesmarDevicePalette(std::vector<TesmarOfflineDeviceInformation>{}, false).empty());
}

TEST(TesmarDevicePaletteTest, ColoursBySideAndPosition) {
  struct Case {
    const char* name;
    std::vector<TesmarOfflineDeviceInformation> devices;
    bool swap;
    std::vector<std::uint32_t> colors;  // in display order
  };
  const std::vector<Case> cases = {
      {"left and right", {device("AP02", "Right"), device("AP01", "Left")}, false, {0xFF1976D2, 0xFFD32F2F}},
      {"swapped", {device("AP02", "Right"), device("AP01", "Left")}, true, {0xFFD32F2F, 0xFF1976D2}},
      {"no side is orange", {device("AP01", "none")}, false, {0xFFFB8C00}},
      // 25 %, 50 %, then 70 % towards white for every later device of a side.
      {"later devices of a side blend towards white",
       {device("AP1", "left"), device("AP2", "left"), device("AP3", "left"), device("AP4", "left"), device("AP5", "left")},
       false,
       {0xFF1976D2, 0xFF5398DD, 0xFF8CBBE9, 0xFFBAD6F2, 0xFFBAD6F2}},
      // The id is asked first: an id with " r" or ending in "r" is right and one ending in "l" left
      // whatever the geometry says, so "Sensor" on a left geometry is drawn as a second right one.
      // Order: the two left geometries by id, then the one without a side, then the right one.
      {"the id decides before the geometry",
       {device("MAT R", "left"), device("Sensor", "left"), device("xl", "right"), device("Left-7", "none")},
       false,
       {0xFFD32F2F, 0xFFDE6363, 0xFF1976D2, 0xFF5398DD}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(colorsOf(createTesmarDevicePalette(c.devices, c.swap)), c.colors);
  }
}

TEST(TesmarDevicePaletteTest, DevicesOfUnknownSideTakeTheTenColoursInTurn) {
  std::vector<TesmarOfflineDeviceInformation> devices;
  for (int i = 0; i < 11; ++i) devices.push_back(device("D" + std::to_string(10 + i), "?"));
  // Entry i of the list of ten, blended like any later device of one side: the first keeps blue,
  // the second is red 25 % towards white, the eleventh repeats blue at 70 %.
  const auto colors = colorsOf(createTesmarDevicePalette(devices, false));
  ASSERT_EQ(colors.size(), 11u);
  EXPECT_EQ(colors[0], 0xFF1976D2u);
  EXPECT_EQ(colors[1], 0xFFDE6363u);
  EXPECT_EQ(colors[10], 0xFFBAD6F2u);
  // The ten base colours, each the first of its side: one device of unknown side per measurement.
  const std::vector<std::uint32_t> tenColours = {0xFF1976D2, 0xFFD32F2F, 0xFFFBC02D, 0xFFFB8C00, 0xFF388E3C,
                                                 0xFF00897B, 0xFF303F9F, 0xFFFFC107, 0xFF7B1FA2, 0xFF455A64};
  for (std::size_t i = 0; i < tenColours.size(); ++i) {
    // i devices of known sides before it put the unknown device at position i.
    std::vector<TesmarOfflineDeviceInformation> mixed;
    for (std::size_t k = 0; k < i; ++k) mixed.push_back(device("A" + std::to_string(k), "none"));
    mixed.push_back(device("Q", "?"));
    EXPECT_EQ(colorsOf(createTesmarDevicePalette(mixed, false)).back(), tenColours[i]) << i;
  }
}

}  // namespace
}  // namespace quantorium
