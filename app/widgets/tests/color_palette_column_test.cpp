/*
 * Checks a pressure legend at two levels. The layout function is called directly with small
 * palettes, and its gradient stops, labels and base colour are compared with numbers worked out by
 * hand. The widget itself is then rendered into an image, and single pixels are read at places
 * derived from stackRect(), so those tests depend on the size given to the widget beforehand.
 */
#include "widgets/color_palette_column.h"

#include <gtest/gtest.h>

#include <QImage>

#include "widget_test_support.h"

namespace quantorium {
namespace {

// Each pair is a pressure in kPa and a colour as 0xAARRGGBB.
TesmarColorPalette paletteOf(std::vector<std::pair<double, std::uint32_t>> levels) {
  std::vector<TesmarColorPaletteLevel> out;
  for (auto [p, c] : levels) out.push_back({p, c});
  return TesmarColorPalette(out);
}

// Levels at 10, 20, ... 10·n kPa, so a label's text tells which level it belongs to. The colours
// differ only in blue, by 10 per level, which fits the byte up to 26 levels; the tests use at most
// 20.
TesmarColorPalette rampOf(int n) {
  std::vector<std::pair<double, std::uint32_t>> levels;
  for (int i = 0; i < n; ++i) levels.push_back({10.0 * (i + 1), 0xFF000000u | static_cast<std::uint32_t>(i * 10)});
  return paletteOf(levels);
}

TEST(ColorPaletteLegendLayoutTest, GradientRunsFromTheTopLevelToTheColourOfZero) {
  // Stored ascending; the gradient lists them descending, then the 0 kPa colour.
  const auto palette = paletteOf({{0, 0xFF0000FF}, {50, 0xFF00FF00}, {100, 0xFFFF0000}});
  const auto layout = colorPaletteLegendLayout(palette, 5, 0, 200);
  EXPECT_EQ(layout.topPressure, 100);
  EXPECT_EQ(layout.baseColor, 0xFF0000FFu);  // the level at 0 kPa, whatever the cut-off
  // Three levels and the base colour. A position is the distance from the top as a share of the
  // top pressure: 50 of 100 kPa gives 0.5, and 0 kPa gives 1, the same place as the closing base
  // colour.
  ASSERT_EQ(layout.gradient.size(), 4u);
  EXPECT_EQ(layout.gradient[0].color, 0xFFFF0000u);
  EXPECT_DOUBLE_EQ(layout.gradient[0].position, 0);
  EXPECT_DOUBLE_EQ(layout.gradient[1].position, 0.5);
  EXPECT_DOUBLE_EQ(layout.gradient[2].position, 1);
  EXPECT_EQ(layout.gradient[3].color, 0xFF0000FFu);
  EXPECT_DOUBLE_EQ(layout.gradient[3].position, 1);
}

TEST(ColorPaletteLegendLayoutTest, BaseColourWithoutALevelAtZeroFollowsTheCutOff) {
  const auto palette = paletteOf({{100, 0xFFFF0000}});
  struct Case {
    double cutOff;
    std::uint32_t base;
  };
  // Without a level at zero the base colour has two values: a cut-off of 0 or below gives
  // 0xFF7F7F7F, one above 0 gives 0xFF353535.
  for (const auto& c : {Case{0, 0xFF7F7F7F}, Case{-1, 0xFF7F7F7F}, Case{0.5, 0xFF353535}, Case{20, 0xFF353535}}) {
    const auto layout = colorPaletteLegendLayout(palette, c.cutOff, 1, 100);
    EXPECT_EQ(layout.baseColor, c.base) << c.cutOff;
    ASSERT_EQ(layout.labels.size(), 1u);
    EXPECT_EQ(layout.labels[0].top, 0);  // the only label is at the top
  }
}

TEST(ColorPaletteLegendLayoutTest, LabelsEveryStepFromTheLastLevel) {
  struct Case {
    int levels;
    std::vector<QString> texts;
  };
  const Case cases[] = {
      {1, {"10"}},
      {8, {"80", "70", "60", "50", "40", "30", "20", "10"}},
      {9, {"90", "70", "50", "30", "10"}},
      {20, {"200", "170", "140", "110", "80", "50", "20"}},
  };
  // Up to eight levels are all labelled; nine take every second and twenty every third. Counting
  // starts at the highest level, so the top is labelled in each case while the lowest may be
  // skipped: with twenty levels the last label is 20, not 10.
  for (const auto& c : cases) {
    const auto layout = colorPaletteLegendLayout(rampOf(c.levels), 0, 0, 500);
    std::vector<QString> texts;
    for (const auto& l : layout.labels) texts.push_back(l.text);
    EXPECT_EQ(texts, c.texts) << c.levels << " levels";
  }
}

TEST(ColorPaletteLegendLayoutTest, LabelTopsFollowPressureAndStayAboveTheFoot) {
  const auto palette = paletteOf({{0, 0xFF000000}, {25, 0xFF000000}, {100, 0xFF000000}});
  const auto layout = colorPaletteLegendLayout(palette, 0, 0, 200);
  ASSERT_EQ(layout.labels.size(), 3u);
  EXPECT_DOUBLE_EQ(layout.labels[0].top, 0);    // 100 kPa
  // (1 − 25/100) · 200 = 150.
  EXPECT_DOUBLE_EQ(layout.labels[1].top, 150);  // 25 kPa
  EXPECT_DOUBLE_EQ(layout.labels[2].top, 182);  // 0 kPa would be at 200, clamped to 200 − 18

  // Every level at or below 0 kPa: no top pressure, so every stop and label sits at the top.
  const auto flat = colorPaletteLegendLayout(paletteOf({{-10, 0xFF111111}, {0, 0xFF222222}}), 0, 0, 200);
  EXPECT_EQ(flat.topPressure, 0);
  // Stops before the last entry, which is the closing base colour and not a level.
  for (std::size_t i = 0; i + 1 < flat.gradient.size(); ++i) EXPECT_EQ(flat.gradient[i].position, 0);
  for (const auto& l : flat.labels) EXPECT_EQ(l.top, 0);
}

TEST(ColorPaletteLegendLayoutTest, TextsAndTheirContrast) {
  struct Case {
    double pressure;
    int digits;
    std::uint32_t color;
    QString text;
    std::uint32_t textColor;
  };
  const Case cases[] = {
      {12.5, 0, 0xFFFFFF99, "13", 0xFF000000},  // pale yellow: black
      {20, 1, 0xFF000080, "20.0", 0xFFFFFFFF},  // dark blue: white
      {7, 2, 0xFF00FF00, "7.00", 0xFF000000},   // green above half
      {7, 0, 0xFF808080, "7", 0xFF000000},      // 0x80 is just above half
      {7, 0, 0xFF7F7FFF, "7", 0xFFFFFFFF},      // blue does not count
  };
  // The first case also fixes the rounding: 12.5 without digits reads 13, where rounding half to
  // even would give 12. The last two cases lie on either side of the switch in text colour, with
  // red and green at 0x80 and at 0x7F.
  for (const auto& c : cases) {
    const auto layout = colorPaletteLegendLayout(paletteOf({{c.pressure, c.color}}), 3, c.digits, 200);
    ASSERT_EQ(layout.labels.size(), 1u);
    EXPECT_EQ(layout.labels[0].text, c.text);
    EXPECT_EQ(layout.labels[0].textColor, c.textColor) << c.text.toStdString();
  }
  EXPECT_EQ(colorPaletteLegendLayout(paletteOf({{10, 0xFF000000}}), 2.345, 2, 100).cutOffText, "2.35");
}

TEST(ColorPaletteColumnTest, EmptyPaletteIsAnEmptyBox) {
  ColorPaletteColumn column({}, 3, 0);
  EXPECT_EQ(column.sizeHint(), QSize(0, 0));
  EXPECT_EQ(column.minimumSizeHint(), QSize(0, 0));
  column.resize(40, 200);
  EXPECT_TRUE(colorPaletteLegendLayout({}, 3, 0, 200).labels.empty());
  // Nothing is drawn: no heading, no swatch.
  EXPECT_EQ(column.stackRect(), QRect());
}

TEST(ColorPaletteColumnTest, PaintsTheTopColourAndTheCutOffSwatch) {
  // A legend whose 0 kPa colour comes from the cut-off rule (no level at 0): the swatch at the
  // foot shows it, the top of the stack the highest level's colour.
  ColorPaletteColumn column(paletteOf({{10, 0xFF00C000}, {100, 0xFFC00000}}), 5, 0);
  column.resize(40, 300);
  const QImage image = column.grab().toImage();
  const QRect stack = column.stackRect();
  // One row below the top edge the gradient may already be blending towards the next level, so the
  // colour is held to bounds and not to the exact 0xC0 of red.
  const QColor top = image.pixelColor(2, stack.top() + 1);
  EXPECT_GT(top.red(), 150) << top.name().toStdString();
  EXPECT_LT(top.green(), 60);
  const QColor swatch = image.pixelColor(2, stack.bottom() - 2);
  EXPECT_EQ(swatch.rgba(), 0xFF353535u) << swatch.name().toStdString();
  // QRect::bottom() is the last row inside the rectangle, so bottom() + 1 − kSwatchHeight is the
  // first row of the swatch. The row read is the one below it and has to be part of a white line.
  const QColor line = image.pixelColor(2, stack.bottom() + 1 - ColorPaletteColumn::kSwatchHeight + 1);
  EXPECT_EQ(line.rgba(), 0xFFFFFFFFu);
  testing::saveScreenshot(&column, "color_palette_column");

  column.setPalette({}, 5);
  EXPECT_EQ(column.sizeHint(), QSize(0, 0));
}

TEST(ColorPaletteColumnTest, TheUnitHeadingStandsOutOnLightAndDarkPages) {
  struct Case {
    const char* page;
    QColor background;
    QColor text;
  };
  for (const Case c : {Case{"light", QColor(0xF0, 0xF0, 0xF0), Qt::black}, Case{"dark", QColor(0x30, 0x30, 0x30), Qt::white}}) {
    ColorPaletteColumn column(paletteOf({{10, 0xFF00C000}, {100, 0xFFC00000}}), 5, 0);
    QPalette colours = column.palette();
    colours.setColor(QPalette::Window, c.background);
    colours.setColor(QPalette::WindowText, c.text);
    // The qualified name is needed: the column's own setPalette, which takes pressure colours,
    // hides the one of QWidget.
    column.QWidget::setPalette(colours);
    // Fills the widget with the Window colour, the background that the contrast below is measured
    // against.
    column.setAutoFillBackground(true);
    column.resize(40, 300);
    const QImage image = column.grab().toImage();
    // The strongest contrast to the page within the heading: the unit's strokes.
    int contrast = 0;
    for (int y = 0; y < column.stackRect().top(); ++y) {
      // Lightness runs from 0 to 255. Full strokes would differ by 240 on the light page (240
      // against 0) and by 207 on the dark one (48 against 255), so the limit of 120 leaves room
      // for smoothed edges.
      for (int x = 0; x < image.width(); ++x) contrast = std::max(contrast, std::abs(image.pixelColor(x, y).lightness() - c.background.lightness()));
    }
    EXPECT_GT(contrast, 120) << c.page;
  }
}

}  // namespace
}  // namespace quantorium
