#pragma once
// The zeroing state of a device as a coloured pill: "Not zeroed" in the error colours, "Device is
// zeroing" in yellow, "Device is zeroed" in the tertiary colours.
//
// Thread contract: the UI thread.

#include <QLabel>

#include "link/device/connected_device_properties.h"

namespace quantorium {

class PillLabel : public QLabel {
 public:
  PillLabel(const QColor& fill, const QString& text, const QColor& textColour, QWidget* parent = nullptr);
  void setColours(const QColor& fill, const QColor& textColour);
  QColor fill() const { return _fill; }
  QColor textColour() const { return _textColour; }

 private:
  QColor _fill;
  QColor _textColour;
};

class ZeroLabel : public PillLabel {
 public:
  explicit ZeroLabel(ZeroingState state, QWidget* parent = nullptr);
  void setZeroingState(ZeroingState state);
  ZeroingState zeroingState() const { return _state; }

 private:
  ZeroingState _state;
};

}  // namespace quantorium
