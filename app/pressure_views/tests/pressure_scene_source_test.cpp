/*
 * Checks when two pressure scene descriptions count as equal, which decides whether the 3D scene
 * is rebuilt. One base value is copied, a single field is changed per case, and the copy must then
 * differ from the base. Pressure arrays compare by identity and geometry by value, so sharing the
 * arrays between copies is what keeps equality cheap. A second test covers the names of the
 * display modes.
 */
#include "pressure_views/pressure_scene_source.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "geometry_fixtures.h"

namespace quantorium {
namespace {

// Takes the array as a shared pointer so that a test can build two frames over one array, or two
// arrays with equal contents. The raw values are zeros, one per pressure.
AdjustedTesmarFrame frameWith(std::shared_ptr<const AdjustedTesmarFrame::Pressures> pressures, std::int64_t number = 7) {
  return AdjustedTesmarFrame(TesmarFrame(DateTime::local(1000), TesmarFrame::RawValues(pressures->size(), 0), number),
                             std::move(pressures));
}

TEST(PressureSceneSourceTest, EqualityDecidesRebuilds) {
  const auto pressures = std::make_shared<const AdjustedTesmarFrame::Pressures>(std::vector<double>(4096, 12.5));
  const auto reference = std::make_shared<const AdjustedTesmarFrame::Pressures>(std::vector<double>(4096, 80));
  // Each value here must differ from the one its case below sets: the group palettes hold an entry
  // so that clearing them is a change, and the offsets start at 0 so that 120 and 3 are.
  const PressureSceneSource base{testing::builtGridGeometry(),
                                 frameWith(pressures),
                                 frameWith(reference),
                                 TesmarColorPalette({{20, 0xFF000000}, {100, 0xFFFF0000}}),
                                 {{"", TesmarColorPalette({{10, 0xFF00FF00}})}},
                                 0,
                                 0,
                                 0};
  EXPECT_EQ(base, base);
  PressureSceneSource copy = base;
  EXPECT_EQ(copy, base);  // copies share the pressure arrays: no rebuild

  struct Case {
    const char* name;
    std::function<void(PressureSceneSource&)> change;
  };
  const std::vector<Case> changes = {
      // A new pressure array is a change even with equal values.
      {"new frame array, equal values",
       [&](auto& s) { s.frame = frameWith(std::make_shared<const AdjustedTesmarFrame::Pressures>(*pressures)); }},
      {"same array, another frame number", [&](auto& s) { s.frame = frameWith(pressures, 8); }},
      {"new reference array", [&](auto& s) { s.referenceFrame = frameWith(std::make_shared<const AdjustedTesmarFrame::Pressures>(*reference)); }},
      {"no reference", [](auto& s) { s.referenceFrame.reset(); }},
      {"geometry", [](auto& s) { s.geometry = testing::builtGridGeometry(8, 8); }},
      {"palette", [](auto& s) { s.palette = TesmarColorPalette(); }},
      {"group palettes", [](auto& s) { s.groupPalettes.clear(); }},
      {"offset x", [](auto& s) { s.offsetX = 120; }},
      {"offset y", [](auto& s) { s.offsetY = 3; }},
      {"cut-off", [](auto& s) { s.pressureCutOffkPa = 20; }},
  };
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    PressureSceneSource changed = base;
    c.change(changed);
    // Both directions are compared, so an equality that looks at one operand's fields alone would
    // fail.
    EXPECT_FALSE(changed == base);
    EXPECT_FALSE(base == changed);
  }
  // The same geometry rebuilt cell by cell is the same geometry.
  PressureSceneSource rebuiltGeometry = base;
  rebuiltGeometry.geometry = testing::builtGridGeometry();
  EXPECT_EQ(rebuiltGeometry, base);
}

TEST(PressureSceneSourceTest, ModeNames) {
  EXPECT_EQ(nameOf(Pressure3DMode::columns), "columns");
  EXPECT_EQ(nameOf(Pressure3DMode::surface), "surface");
  EXPECT_EQ(enumFromName<Pressure3DMode>("surface"), Pressure3DMode::surface);
  // An unknown name gives no value rather than falling back to a default mode.
  EXPECT_EQ(enumFromName<Pressure3DMode>("bars"), std::nullopt);
}

}  // namespace
}  // namespace quantorium
