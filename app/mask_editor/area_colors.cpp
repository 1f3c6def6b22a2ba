/*
 * Provides the colour and side widgets for a list of mask areas, and the dialog that picks an
 * area's colour. In the dialog, preset buttons and an HSV picker both write one selected colour,
 * and the preset check marks are redrawn after each change. Nothing reaches the mask until the
 * dialog finishes: selectAreaColor then reads the selection and replaces the area in the editor.
 * Colours travel as ARGB integers and become QColor only for drawing and picking.
 */
#include "mask_editor/area_colors.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QMouseEvent>
#include <QSlider>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

#include "mask_model/mask_sides.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

struct Sides {
  bool left = false;
  bool right = false;
};

// Gathers the sides of the active parts; both flags stay false when there is no active part or
// none reports "left" or "right".
Sides sidesOf(const TesmarArea& area) {
  Sides sides;
  for (const auto& part : area.areasForDevices()) {
    if (!isActivePart(part)) continue;
    const std::string side = sensorSideOf(part.initialConfiguration());
    sides.left = sides.left || side == "left";
    sides.right = sides.right || side == "right";
  }
  return sides;
}

// fromRgba keeps the alpha byte, which the QColor constructor taking a QRgb would replace with
// full opacity.
QColor colorOf(std::uint32_t argb) { return QColor::fromRgba(argb); }

// Drops alpha and pads to six digits: 0xFF00FF00 gives "00FF00", where the bare number would give
// "FF00".
QString hexOf(std::uint32_t argb) { return QString::number(argb & 0xFFFFFFu, 16).rightJustified(6, '0').toUpper(); }

QColor outlineColor(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }

}  // namespace

std::uint32_t defaultAreaColor(int areaNumber) {
  const int size = static_cast<int>(kAreaColorPalette.size());
  // Area numbers start at 1 and wrap around the palette. Adding size before the second modulo
  // keeps the index non-negative, since % in C++ keeps the sign: number 0 gives -1, then size - 1,
  // the last colour.
  const int index = ((areaNumber - 1) % size + size) % size;
  return kAreaColorPalette[static_cast<std::size_t>(index)];
}

QString areaSideText(const TesmarArea& area) {
  const auto sides = sidesOf(area);
  if (sides.left && sides.right) return "L/R";
  if (sides.left) return "L";
  if (sides.right) return "R";
  return "-";
}

// Names each side on its own, so an area on both sides gives two texts joined by a comma. With no
// side the result is empty, and Qt then shows no tooltip.
QString areaSideTooltip(const TesmarArea& area, const AppLocalizations& texts) {
  const auto sides = sidesOf(area);
  const QString name = QString::fromStdString(area.name().value_or(""));
  QStringList parts;
  if (sides.left) parts << texts.maskLeftAreaName(name);
  if (sides.right) parts << texts.maskRightAreaName(name);
  return parts.join(", ");
}

int computeAreaListWidth(const QFontMetrics& metrics, const std::vector<QString>& displayNames, const QString& newAreaText) {
  int widest = metrics.horizontalAdvance(newAreaText);
  for (const auto& name : displayNames) widest = std::max(widest, metrics.horizontalAdvance(name));
  // The fixed parts add up to 332 px, so the 428 px cap takes hold once the widest text passes 96
  // px: 60 px gives 392, 120 px gives 428 rather than 452.
  return std::min(widest + 32 + 228 + 48 + 8 + 16, 428);
}

AreaColorIndicator::AreaColorIndicator(std::optional<std::uint32_t> argb, QWidget* parent)
    : QWidget(parent), _argb(argb) {
  setFixedSize(22, 22);
}

// Static so that buildAreaColorButton can use the same drawing as an icon without creating a
// widget.
QPixmap AreaColorIndicator::pixmap(std::optional<std::uint32_t> argb, const QColor& outline) {
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(outline, 1));
  painter.setBrush(argb ? QBrush(colorOf(*argb)) : QBrush(Qt::transparent));
  // The half-pixel inset centres the 1 px outline on whole pixels: 21 px of circle plus the pen
  // fills the 22 px exactly.
  painter.drawEllipse(QRectF(0.5, 0.5, 21, 21));
  if (!argb) {
    // A small pipette: a slanted stroke with a round tip, 14 px across.
    painter.setPen(QPen(outline, 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(7, 15), QPointF(14, 8));
    painter.setBrush(outline);
    painter.drawEllipse(QPointF(15, 7), 2, 2);
  }
  return pixmap;
}

void AreaColorIndicator::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.drawPixmap(0, 0, pixmap(_argb, outlineColor(this)));
}

AreaSelectionButton::AreaSelectionButton(QString label, bool selected, std::function<void()> onPressed, QWidget* parent)
    : QPushButton(parent), _label(std::move(label)), _selected(selected) {
  setCheckable(true);
  setChecked(selected);
  setFlat(!selected);
  setToolTip(_label);
  setStyleSheet(selected ? "QPushButton { background: palette(highlight); color: palette(highlighted-text);"
                           " border-radius: 4px; padding: 4px 8px; text-align: left; }"
                         : "QPushButton { border: 1px solid palette(mid); border-radius: 4px; padding: 4px 8px;"
                           " text-align: left; }");
  connect(this, &QPushButton::clicked, this, [this, onPressed = std::move(onPressed)] {
    // A checkable button flips itself on a click. This puts back the state given at construction,
    // so a click alone never changes which button looks selected.
    setChecked(_selected);
    if (onPressed) onPressed();
  });
  elide();
}

void AreaSelectionButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  elide();
}

void AreaSelectionButton::elide() {
  // Always shortens the full _label, never the current text, so widening the button brings the cut
  // letters back. The 18 px are the style's 8 px padding and 1 px border on both sides; the
  // maximum with 0 covers a button narrower than that.
  setText(fontMetrics().elidedText(_label, Qt::ElideRight, std::max(0, width() - 18)));
}

AreaSideIndicator::AreaSideIndicator(const TesmarArea& area, QWidget* parent) : QLabel(parent) {
  setObjectName(QString::fromStdString("side-" + area.uuid()));
  setFixedWidth(48);
  setAlignment(Qt::AlignCenter);
  setText(areaSideText(area));
  setToolTip(areaSideTooltip(area, uiTexts(parent ? static_cast<QObject*>(parent) : this)));
}

// The saturation and value field of the picker: saturation grows to the right, value grows
// upwards. It holds no colour itself but reads the picker's on each paint and reports picks
// through userChanged.
class HsvColorPicker::Square : public QWidget {
 public:
  explicit Square(HsvColorPicker* picker) : _picker(picker) { setFixedHeight(160); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    const QColor color = _picker->color();
    QLinearGradient saturation(0, 0, width(), 0);
    saturation.setColorAt(0, Qt::white);
    // Qt reports hue -1 for greys, which have none; they are shown with hue 0.
    saturation.setColorAt(1, QColor::fromHsv(std::max(0, color.hsvHue()), 255, 255));
    painter.fillRect(rect(), saturation);
    QLinearGradient value(0, 0, 0, height());
    // Black fading in from the top over the white-to-hue gradient yields the value axis, so the
    // bottom edge is black at any saturation.
    value.setColorAt(0, Qt::transparent);
    value.setColorAt(1, Qt::black);
    painter.fillRect(rect(), value);
    // The inverse of pick. At a height of 160, value 1 lies at y 0 and value 0 at y 159.
    const QPointF at(color.hsvSaturationF() * (width() - 1), (1 - color.valueF()) * (height() - 1));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(color.valueF() > 0.5 ? Qt::black : Qt::white, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(at, 6, 6);
  }
  void mousePressEvent(QMouseEvent* event) override { pick(event->position()); }
  void mouseMoveEvent(QMouseEvent* event) override { pick(event->position()); }

 private:
  void pick(QPointF at) {
    // A drag goes on delivering positions outside the widget, so both axes are clamped to 0..1.
    // The divisor is at least 1 to avoid dividing by zero on a one-pixel side.
    const double s = std::clamp(at.x() / std::max(1, width() - 1), 0.0, 1.0);
    const double v = 1 - std::clamp(at.y() / std::max(1, height() - 1), 0.0, 1.0);
    const QColor color = _picker->color();
    // The hue is carried over in an HSV colour, so it survives a drag through black or white,
    // where an RGB colour would lose it.
    _picker->userChanged(QColor::fromHsvF(std::max(0.0f, color.hsvHueF()), static_cast<float>(s), static_cast<float>(v)));
  }
  HsvColorPicker* _picker;
};

HsvColorPicker::HsvColorPicker(QColor initial, QWidget* parent) : QWidget(parent), _color(initial) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _square = new Square(this);
  column->addWidget(_square);
  _hue = new QSlider(Qt::Horizontal);
  _hue->setObjectName("hue");
  _hue->setRange(0, 359);
  column->addWidget(_hue);
  _hex = new QLineEdit;
  _hex->setObjectName("hex");
  // The mask admits hex digits only and turns them to upper case. Unfilled places are left out of
  // text(), which is why the handler below can tell an unfinished entry by its length.
  _hex->setInputMask(">HHHHHH");
  column->addWidget(_hex);
  connect(_hue, &QSlider::valueChanged, this, [this](int hue) {
    if (hue == std::max(0, _color.hsvHue())) return;
    userChanged(QColor::fromHsv(hue, _color.hsvSaturation(), _color.value()));
  });
  connect(_hex, &QLineEdit::textEdited, this, [this](const QString& text) {
    if (text.size() != 6) return;
    bool ok = false;
    const auto rgb = text.toUInt(&ok, 16);
    // The typed digits carry no alpha, so full opacity is added: "FF8000" becomes 0xFFFF8000.
    if (ok) userChanged(QColor::fromRgba(0xFF000000u | rgb));
  });
  // Comes last because setColor uses the slider, the hex field and the square. It does not call
  // onChanged, so the starting colour is not reported as a choice.
  setColor(initial);
}

// Shows a colour without reporting it; changes made by the user go through userChanged, which
// calls this first and then onChanged.
void HsvColorPicker::setColor(const QColor& color) {
  _color = color;
  // Without the blocker, moving the slider here would fire valueChanged and report a colour set by
  // code as a user's choice.
  const QSignalBlocker blockHue(_hue);
  _hue->setValue(std::max(0, color.hsvHue()));
  // While the user is typing, the field keeps its text, so an edit is not rewritten under the
  // cursor. setText emits no textEdited, so this cannot loop back.
  if (!_hex->hasFocus()) _hex->setText(hexOf(static_cast<std::uint32_t>(color.rgba())));
  _square->update();
}

void HsvColorPicker::userChanged(const QColor& color) {
  setColor(color);
  if (onChanged) onChanged(color);
}

// The outcome lies in _selection, apart from the running _selectedColor. It stays empty on cancel,
// holds an empty colour after remove and a colour after select, so callers must tell "no choice"
// from "no colour".
AreaColorPickerDialog::AreaColorPickerDialog(std::uint32_t initialColor, bool canRemove, QWidget* parent)
    : QDialog(parent), _selectedColor(initialColor) {
  const auto& texts = uiTexts(parent ? static_cast<QObject*>(parent) : this);
  setObjectName("area-color-dialog");
  setWindowTitle(texts.selectColor());
  setModal(true);

  auto* content = new QWidget;
  content->setFixedWidth(300);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  auto* presets = new QWidget;
  auto* presetRow = new QHBoxLayout(presets);
  presetRow->setContentsMargins(0, 0, 0, 0);
  presetRow->setSpacing(4);
  for (std::size_t i = 0; i < kAreaColorPalette.size(); ++i) {
    auto* button = new QToolButton;
    button->setObjectName(QString("area-color-preset-%1").arg(i));
    button->setToolTip(hexOf(kAreaColorPalette[i]));
    button->setAutoRaise(true);
    button->setIconSize(QSize(28, 28));
    connect(button, &QToolButton::clicked, this, [this, i] { setSelectedColor(kAreaColorPalette[i]); });
    presetRow->addWidget(button);
    // Kept in palette order, as refreshPresets pairs the buttons with the colours by index.
    _presets.push_back(button);
  }
  presetRow->addStretch();
  column->addWidget(presets);
  column->addSpacing(16);
  _picker = new HsvColorPicker(colorOf(initialColor));
  _picker->setObjectName("area-color-picker");
  // Takes the colour without handing it back to the picker: a round trip through ARGB would lose
  // the hue of a grey or black.
  _picker->onChanged = [this](const QColor& color) {
    _selectedColor = static_cast<std::uint32_t>(color.rgba());
    refreshPresets();
  };
  column->addWidget(_picker);

  auto* scroll = new QScrollArea;
  scroll->setWidget(content);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setMinimumWidth(320);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  if (canRemove) {
    auto* remove = new QPushButton(texts.remove());
    remove->setObjectName("area-color-remove");
    connect(remove, &QPushButton::clicked, this, [this] {
      // A selection that is present but holds no colour, which means clearing the area's colour.
      _selection = AreaColorSelection{std::nullopt};
      accept();
    });
    buttons->addWidget(remove);
  }
  auto* cancel = new QPushButton(texts.cancel());
  cancel->setObjectName("area-color-cancel");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  buttons->addWidget(cancel);
  auto* select = new QPushButton(texts.selectAction());
  select->setObjectName("area-color-select");
  select->setDefault(true);
  connect(select, &QPushButton::clicked, this, [this] {
    _selection = AreaColorSelection{_selectedColor};
    accept();
  });
  buttons->addWidget(select);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(scroll);
  layout->addLayout(buttons);
  refreshPresets();
}

void AreaColorPickerDialog::setSelectedColor(std::uint32_t argb) {
  _selectedColor = argb;
  _picker->setColor(colorOf(argb));
  // Needed here because the picker's setColor does not trigger onChanged, which otherwise does the
  // refresh.
  refreshPresets();
}

void AreaColorPickerDialog::refreshPresets() {
  for (std::size_t i = 0; i < _presets.size(); ++i) {
    const auto argb = kAreaColorPalette[i];
    QPixmap pixmap(28, 28);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Compares the whole ARGB value, alpha included. A picker colour that exactly matches a preset
    // marks it too, and with no match no preset is marked.
    const bool chosen = argb == _selectedColor;
    painter.setPen(Qt::NoPen);
    painter.setBrush(colorOf(argb));
    painter.drawEllipse(QRectF(1, 1, 26, 26));
    if (chosen) {
      painter.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      painter.drawPolyline(QPolygonF({QPointF(8, 14), QPointF(12.5, 18.5), QPointF(20, 10)}));
    }
    // Ends painting before the pixmap is shared with the icon.
    painter.end();
    _presets[i]->setIcon(QIcon(pixmap));
    _presets[i]->setProperty("chosen", chosen);
  }
}

// The icon is drawn once from the area's present colour and does not follow later changes; a new
// colour needs a new button or icon.
QToolButton* buildAreaColorButton(const TesmarArea& area, std::function<void()> onPressed, QWidget* parent) {
  auto* button = new QToolButton(parent);
  button->setObjectName(QString::fromStdString("area-color-" + area.uuid()));
  button->setAutoRaise(true);
  button->setIconSize(QSize(22, 22));
  button->setIcon(QIcon(AreaColorIndicator::pixmap(area.colorAsArgb(), button->palette().color(QPalette::WindowText))));
  button->setToolTip(uiTexts(button).selectColor());
  QObject::connect(button, &QToolButton::clicked, button, [onPressed = std::move(onPressed)] {
    if (onPressed) onPressed();
  });
  return button;
}

// Returns while the dialog is still open, and the change is made in the finished handler. The
// handler holds the editor by reference, so the editor must outlive the dialog. A row past the end
// opens nothing.
void selectAreaColor(QWidget* parent, TesmarMaskEditorState& editor, std::size_t rowIndex) {
  const auto& areas = editor.mask()->areas();
  if (rowIndex >= areas.size()) return;
  const TesmarArea& area = areas[rowIndex];
  // An area without a colour starts at the first palette entry and gets no remove button, having
  // nothing to remove.
  auto* dialog = new AreaColorPickerDialog(area.colorAsArgb().value_or(kAreaColorPalette[0]), area.colorAsArgb().has_value(),
                                           parent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  QPointer<QWidget> shown(parent);
  // Copied, because the area reference may no longer be valid when the handler runs.
  const std::string uuid = area.uuid();
  QObject::connect(dialog, &QDialog::finished, parent, [dialog, shown, &editor, rowIndex, uuid](int) {
    const auto selection = dialog->selection();
    // Cancelling leaves the selection empty and the mask untouched.
    if (!selection || !shown) return;
    const auto& now = editor.mask()->areas();
    // The rows may have changed while the dialog was open: only the same area takes the colour.
    if (rowIndex >= now.size() || now[rowIndex].uuid() != uuid) return;
    // Builds on the area as it is now, so other edits made to it in the meantime are kept. An
    // empty colour clears the old one.
    editor.replaceArea(rowIndex, now[rowIndex].withColorAsArgb(selection->color));
  });
  dialog->open();
}

}  // namespace quantorium
