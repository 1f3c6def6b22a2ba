#pragma once
// The vertical legend of a pressure palette: a gradient from the highest level at the top down to
// the colour of 0 kPa at the foot, at most eight pressure labels placed at the height of their
// pressure, a "kPa" heading, and a swatch at the foot showing the configuration's cut-off. A
// palette without levels is an empty 0 x 0 box (palettes come from files).

#include <QString>
#include <QWidget>

#include <cstdint>
#include <vector>

#include "domain/color_palette.h"

namespace quantorium {

// Black text over a colour whose red or green is above half intensity, white otherwise.
std::uint32_t legendTextColorOver(std::uint32_t argb);

// What the legend draws in a stack of the given height (below the heading), all in logical pixels.
struct ColorPaletteLegendLayout {
  struct Stop {
    double position = 0;  // 0 top .. 1 bottom
    std::uint32_t color = 0;
  };
  struct Label {
    QString text;
    double top = 0;
    std::uint32_t color = 0;  // the level's colour, behind the text
    std::uint32_t textColor = 0;
  };
  double topPressure = 0;
  std::uint32_t baseColor = 0;  // the colour of 0 kPa, also the swatch's fill
  std::vector<Stop> gradient;
  std::vector<Label> labels;
  QString cutOffText;
  std::uint32_t cutOffTextColor = 0;
};

// Empty (no stops, no labels) for a palette without levels.
ColorPaletteLegendLayout colorPaletteLegendLayout(const TesmarColorPalette& palette, double cutOffkPa,
                                                  int fractionDigitsPressure, double stackHeight);

class ColorPaletteColumn : public QWidget {
 public:
  static constexpr int kHeadingGap = 4;
  static constexpr int kLabelHeight = 18;
  static constexpr int kSwatchHeight = 24;
  static constexpr int kSwatchLine = 4;

  ColorPaletteColumn(TesmarColorPalette palette, double cutoffKPa, int decimals, QWidget* parent = nullptr);
  void setPalette(TesmarColorPalette palette, double cutoffKPa);

  const TesmarColorPalette& colorPalette() const { return _palette; }
  // The rectangle of the gradient stack (everything below the heading); empty without levels.
  QRect stackRect() const;
  ColorPaletteLegendLayout layoutNow() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  int headingHeight() const;

  TesmarColorPalette _palette;
  double _cutoffKPa;
  int _decimals;
};

}  // namespace quantorium
