/*
 * Shows one button per offered picture mode and lets the owner's flags, not the buttons, decide
 * which is checked. Constructor, setConfig and press all go through rebuild, which creates buttons
 * only when the offered options differ and then sets every check state from _config. A click
 * changes nothing here by itself: it is reported through the callbacks, and the selection moves
 * once setConfig brings new flags.
 */
#include "pressure_views/surface_mode_toggle.h"

#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <optional>

namespace quantorium {

namespace {

struct ModeText {
  const char* label;
  const char* tooltip;
};

ModeText textOf(SurfaceModeToggleVertical::Mode mode) {
  using Mode = SurfaceModeToggleVertical::Mode;
  switch (mode) {
    case Mode::isobar: return {"Isobar", "Show filled, smoothed pressure contours"};
    case Mode::pressure2d: return {"2D", "Show pressure values in sensor cells (kPa)"};
    case Mode::mesh3d: return {"3D", "Switch to interactive 3D surface view"};
    case Mode::raw: return {"RAW", "Show original AD values for the current frame"};
  }
  return {"", ""};
}

// A checkable button whose label reads from bottom to top.
class VerticalModeButton : public QToolButton {
 public:
  using QToolButton::QToolButton;

  // Width and height trade places because the label is drawn turned: the text's height sets the
  // button's width and its length sets the height. The result is at least 44 by 40 pixels.
  QSize sizeHint() const override {
    const QSize text = fontMetrics().size(Qt::TextSingleLine, this->text());
    return {std::max(44, text.height() + 16), std::max(40, text.width() + 12)};
  }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor primary = palette().color(QPalette::Highlight);
    const QColor outline = isChecked() ? primary : palette().color(QPalette::WindowText);
    // The half-pixel inset puts the one-pixel outline on pixel centres, so it stays sharp with
    // antialiasing and inside the widget.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (isChecked()) painter.fillRect(box, primary);
    painter.setPen(outline);
    painter.drawRect(box);
    painter.setPen(isChecked() ? palette().color(QPalette::HighlightedText) : QColor(0xFF9E9E9E));
    painter.translate(width() / 2.0, height() / 2.0);
    painter.rotate(270);
    // With the origin at the centre and the axes turned, the rectangle needs its sides swapped. A
    // 44 by 40 button gives (-20, -22, 40, 44), which covers it exactly after the rotation.
    painter.drawText(QRectF(-height() / 2.0, -width() / 2.0, height(), width()), Qt::AlignCenter, text());
  }
};

}  // namespace

// The layout has to exist before rebuild, which adds the buttons to it.
SurfaceModeToggleVertical::SurfaceModeToggleVertical(Config config, QWidget* parent)
    : QWidget(parent), _config(std::move(config)) {
  setObjectName("surfaceModeToggle");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  rebuild();
}

void SurfaceModeToggleVertical::setConfig(Config config) {
  _config = std::move(config);
  rebuild();
}

std::vector<SurfaceModeToggleVertical::Mode> SurfaceModeToggleVertical::options() const {
  std::vector<Mode> out{Mode::isobar, Mode::pressure2d};
  if (_config.isMesh3dAvailable) out.push_back(Mode::mesh3d);
  out.push_back(Mode::raw);
  return out;
}

// Reads the buttons rather than the flags. If several flags are set, several buttons are checked
// and the first in display order wins, such as isobar over raw.
std::optional<SurfaceModeToggleVertical::Mode> SurfaceModeToggleVertical::selected() const {
  for (const auto& [mode, button] : _buttons) {
    if (button->isChecked()) return mode;
  }
  return std::nullopt;
}

QToolButton* SurfaceModeToggleVertical::button(Mode mode) const {
  for (const auto& [m, button] : _buttons) {
    if (m == mode) return button;
  }
  return nullptr;
}

// Buttons are kept while the list of modes is unchanged, so an ordinary change of flags only
// updates check states. On the first call there are no buttons yet, so they are all created.
void SurfaceModeToggleVertical::rebuild() {
  const auto wanted = options();
  bool same = wanted.size() == _buttons.size();
  for (std::size_t i = 0; same && i < wanted.size(); ++i) same = _buttons[i].first == wanted[i];
  if (!same) {
    for (auto& [mode, button] : _buttons) {
      // Deletion waits for the event loop, so the old button is hidden at once to keep it from
      // showing beside the new ones.
      button->hide();
      button->deleteLater();  // it may be the one whose click is being handled
    }
    _buttons.clear();
    for (const Mode mode : wanted) {
      auto* b = new VerticalModeButton(this);
      const auto text = textOf(mode);
      b->setText(text.label);
      b->setToolTip(text.tooltip);
      b->setObjectName(text.label);
      b->setCheckable(true);
      QObject::connect(b, &QToolButton::clicked, this, [this, mode] { press(mode); });
      layout()->addWidget(b);
      _buttons.emplace_back(mode, b);
    }
  }
  // 2D has no flag of its own: it is selected when the other three are off. With isMesh3d set but
  // 3D not offered, this is false and no button is checked.
  const bool none = !_config.isIsobar && !_config.isMesh3d && !_config.isRaw;
  for (auto& [mode, button] : _buttons) {
    const bool on = (mode == Mode::isobar && _config.isIsobar) || (mode == Mode::mesh3d && _config.isMesh3d) ||
                    (mode == Mode::raw && _config.isRaw) || (mode == Mode::pressure2d && none);
    // setChecked does not emit clicked, so this cannot lead back into press.
    button->setChecked(on);
  }
}

void SurfaceModeToggleVertical::press(Mode mode) {
  // The button's own check state is not the truth: the page answers with new flags.
  rebuild();
  // A callback may call setConfig and replace _config, so the copy keeps the running function and
  // the remaining ones alive. Pressing 2D passes false to all three.
  const auto config = _config;
  if (config.onMesh3dChanged) config.onMesh3dChanged(mode == Mode::mesh3d);
  if (config.onIsobarChanged) config.onIsobarChanged(mode == Mode::isobar);
  if (config.onRawChanged) config.onRawChanged(mode == Mode::raw);
}

}  // namespace quantorium
