#pragma once
// Area colours and the elements of a row of the editor's area list: default colours of new areas
// (eight colours, repeating), the colour button and dialog, the selection button, the side marker
// ("L", "R", "L/R" or "-") and the width of the list pane.

#include <QDialog>
#include <QPushButton>
#include <QLabel>
#include <QToolButton>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "domain/tesmar_mask.h"
#include "mask_model/mask_editor_history.h"

class QFontMetrics;
class QLineEdit;
class QSlider;

namespace quantorium {

class AppLocalizations;

// Green, orange, purple, teal, yellow, pink, lime, brown (shade 500), opaque.
inline constexpr std::array<std::uint32_t, 8> kAreaColorPalette = {0xFF4CAF50, 0xFFFF9800, 0xFF9C27B0, 0xFF009688,
                                                                   0xFFFFEB3B, 0xFFE91E63, 0xFFCDDC39, 0xFF795548};

// The colour of area number n (1, 2, ...): palette entry (n - 1) mod 8, never negative.
std::uint32_t defaultAreaColor(int areaNumber);

// "L/R", "L", "R" or "-" from the sides of the parts that select cells.
QString areaSideText(const TesmarArea& area);
// The area's raw name with " (left)" and/or " (right)", joined with ", ".
QString areaSideTooltip(const TesmarArea& area, const AppLocalizations& texts);

// The widest of the texts in one line, plus 332 px, at most 428 px.
int computeAreaListWidth(const QFontMetrics& metrics, const std::vector<QString>& displayNames, const QString& newAreaText);

// A 22 px circle in the colour, transparent with a picker mark when there is none.
class AreaColorIndicator : public QWidget {
 public:
  explicit AreaColorIndicator(std::optional<std::uint32_t> argb, QWidget* parent = nullptr);
  const std::optional<std::uint32_t>& color() const { return _argb; }
  // The same drawing, for icons.
  static QPixmap pixmap(std::optional<std::uint32_t> argb, const QColor& outline);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<std::uint32_t> _argb;
};

// Filled when selected, outlined otherwise; the label is cut with an ellipsis.
class AreaSelectionButton : public QPushButton {
 public:
  AreaSelectionButton(QString label, bool selected, std::function<void()> onPressed, QWidget* parent = nullptr);
  bool isSelectedArea() const { return _selected; }
  const QString& fullLabel() const { return _label; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  QString _label;
  bool _selected;
};

// 48 px wide, named "side-" + the area's uuid.
class AreaSideIndicator : public QLabel {
 public:
  explicit AreaSideIndicator(const TesmarArea& area, QWidget* parent = nullptr);
};

// A hue, saturation and value picker: a saturation/value square, a hue slider and the hexadecimal
// value ("RRGGBB"). onChanged runs on every change the user makes.
class HsvColorPicker : public QWidget {
 public:
  explicit HsvColorPicker(QColor initial, QWidget* parent = nullptr);
  QColor color() const { return _color; }
  void setColor(const QColor& color);
  std::function<void(const QColor&)> onChanged;

 private:
  class Square;
  void userChanged(const QColor& color);

  QColor _color;
  Square* _square;
  QSlider* _hue;
  QLineEdit* _hex;
};

// The dialog's answer: a colour, or none to remove the area's colour.
struct AreaColorSelection {
  std::optional<std::uint32_t> color;
};

// Named "area-color-dialog"; presets are "area-color-preset-<i>", the buttons "area-color-remove",
// "area-color-cancel" and "area-color-select".
class AreaColorPickerDialog : public QDialog {
 public:
  AreaColorPickerDialog(std::uint32_t initialColor, bool canRemove, QWidget* parent = nullptr);

  std::uint32_t selectedColor() const { return _selectedColor; }
  void setSelectedColor(std::uint32_t argb);
  // Set when the dialog closed with Select or Remove.
  const std::optional<AreaColorSelection>& selection() const { return _selection; }

 private:
  void refreshPresets();

  std::uint32_t _selectedColor;
  std::optional<AreaColorSelection> _selection;
  std::vector<QToolButton*> _presets;
  HsvColorPicker* _picker = nullptr;
};

// The colour button of an area row: the indicator, tooltip "Select color"; pressing runs onPressed.
QToolButton* buildAreaColorButton(const TesmarArea& area, std::function<void()> onPressed, QWidget* parent);

// Opens the colour dialog for the area at the row index and, on Select or Remove, replaces the
// area with its new colour as one edit. `parent` guards the editor: once it is gone, nothing changes.
void selectAreaColor(QWidget* parent, TesmarMaskEditorState& editor, std::size_t rowIndex);

}  // namespace quantorium
