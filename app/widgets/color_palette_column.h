#pragma once
// A vertical palette legend: the levels as a colour column, highest pressure at the top, with a
// subset of the levels labelled in kPa under a "kPa" heading. A palette without levels draws
// nothing.

#include <QWidget>

#include "domain/color_palette.h"

namespace quantorium {

class ColorPaletteColumn : public QWidget {
 public:
  ColorPaletteColumn(TesmarColorPalette palette, double cutoffKPa, int decimals, QWidget* parent = nullptr);
  void setPalette(TesmarColorPalette palette, double cutoffKPa);
  QSize sizeHint() const override { return {140, 200}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  TesmarColorPalette _palette;
  double _cutoffKPa;
  int _decimals;
};

}  // namespace quantorium
