/*
 * Shows a device's zeroing state as a small coloured pill. The base label sets the font, the size
 * policy and a style sheet made from two colours; the derived label picks text and colours for
 * each state and passes them to it.
 */
#include "measuring/ui/zero_label.h"

#include <QFont>

#include "widgets/ui_texts.h"

namespace quantorium {

namespace {
// The theme's colours of the measure tab's pills.
const QColor kErrorColour(0xB3, 0x26, 0x1E);
const QColor kOnErrorColour(Qt::white);
const QColor kTertiaryColour(0x7D, 0x52, 0x60);
const QColor kOnTertiaryColour(Qt::white);
}  // namespace

PillLabel::PillLabel(const QColor& fill, const QString& text, const QColor& textColour, QWidget* parent)
    : QLabel(text, parent) {
  // Scales the inherited font instead of setting a fixed size: 10 pt becomes 8.5 pt.
  QFont small = font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  small.setWeight(QFont::Medium);
  setFont(small);
  setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
  setColours(fill, textColour);
}

void PillLabel::setColours(const QColor& fill, const QColor& textColour) {
  _fill = fill;
  _textColour = textColour;
  // Colours are written with their alpha part; the short form would turn the transparent fill into
  // solid black.
  setStyleSheet(QString("QLabel { background: %1; color: %2; border-radius: 8px; padding: 3px 7px; }")
                    .arg(fill.name(QColor::HexArgb), textColour.name(QColor::HexArgb)));
}

// The base gets placeholder colours and no text; the call in the body replaces them for the given
// state.
ZeroLabel::ZeroLabel(ZeroingState state, QWidget* parent) : PillLabel(Qt::transparent, {}, Qt::black, parent) {
  setObjectName("zeroLabel");
  setZeroingState(state);
}

void ZeroLabel::setZeroingState(ZeroingState state) {
  _state = state;
  const auto& texts = uiTexts(this);
  switch (state) {
    case ZeroingState::unZeroed:
      setText(texts.notZeroed());
      setColours(kErrorColour, kOnErrorColour);
      break;
    case ZeroingState::zeroing:
      setText(texts.deviceIsZeroing());
      setColours(Qt::yellow, Qt::black);
      break;
    case ZeroingState::zeroed:
      setText(texts.deviceIsZeroed());
      setColours(kTertiaryColour, kOnTertiaryColour);
      break;
  }
}

}  // namespace quantorium
