#include "domain/color_palette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

namespace quantorium {
namespace {

constexpr std::uint32_t kRed = 0xFFFF0000;
constexpr std::uint32_t kBlue = 0xFF0000FF;
constexpr std::uint32_t kBlack = 0xFF000000;

TEST(TesmarColorPaletteTest, SteppedLookup) {
  const TesmarColorPalette palette({{0, kRed}, {10, kBlue}});
  struct Case {
    double pressure;
    std::optional<std::uint32_t> color;
  };
  for (const Case& c : {Case{5, kRed}, Case{0, kRed}, Case{10, kBlue}, Case{1000, kBlue}, Case{-1, std::nullopt},
                        Case{NAN, std::nullopt}, Case{INFINITY, kBlue}}) {
    EXPECT_EQ(palette.colorFor(c.pressure), c.color) << c.pressure;
  }
  EXPECT_EQ(TesmarColorPalette().colorFor(5), std::nullopt);
  EXPECT_EQ(TesmarColorPalette().colorForSmoothed(5), std::nullopt);
}

TEST(TesmarColorPaletteTest, SmoothedLookupBlendsChannelsAndIsOpaque) {
  const TesmarColorPalette blackToBlue({{0, kBlack}, {10, kBlue}});
  EXPECT_EQ(blackToBlue.colorForSmoothed(5), 0xFF000080u);  // 127.5 rounds up
  EXPECT_EQ(blackToBlue.colorForSmoothed(2.5), 0xFF000040u);  // 63.75
  EXPECT_EQ(blackToBlue.colorForSmoothed(-0.1), std::nullopt);

  const TesmarColorPalette halfRed({{0, 0x80FF0000}, {10, 0x80FF0000}, {20, 0x4000FF00}});
  EXPECT_EQ(halfRed.colorForSmoothed(5), 0xFFFF0000u);   // blended: alpha 255
  EXPECT_EQ(halfRed.colorForSmoothed(10), 0x80FF0000u);  // exactly at a level: its own alpha
  EXPECT_EQ(halfRed.colorForSmoothed(15), 0xFF808000u);
  EXPECT_EQ(halfRed.colorForSmoothed(500), 0x4000FF00u);  // above the last level

  // Two levels at one pressure: the later one is reached, and nothing blends towards a level that
  // is not higher.
  const TesmarColorPalette twins({{0, kRed}, {10, kBlack}, {10, kBlue}});
  EXPECT_EQ(twins.colorFor(10), kBlue);
  EXPECT_EQ(twins.colorForSmoothed(12), kBlue);
  // A level with an undefined pressure is never reached and never blended towards.
  const TesmarColorPalette broken({{0, kBlack}, {NAN, kRed}});
  EXPECT_EQ(broken.colorForSmoothed(5), kBlack);
}

TEST(TesmarColorPaletteTest, EqualityAndJson) {
  const TesmarColorPalette palette({{0, kRed}, {10.5, kBlue}});
  EXPECT_EQ(palette, TesmarColorPalette({{0, kRed}, {10.5, kBlue}}));
  EXPECT_NE(palette, TesmarColorPalette({{0, kRed}, {10.5, kBlack}}));
  EXPECT_NE(palette, TesmarColorPalette({{0, kRed}}));
  EXPECT_EQ(palette.toJson().dump(),
            R"({"levels":[{"pressure":0.0,"color":4294901760},{"pressure":10.5,"color":4278190335}]})");
}

}  // namespace
}  // namespace quantorium
