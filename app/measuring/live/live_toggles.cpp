/*
 * Builds the two columns of toggles beside the live card's content from buttons whose labels are
 * turned a quarter. The state to show is handed in at construction, and a click does not change it
 * here but reports the wanted state through a callback. A button passes its index to its group,
 * and the view or chart controls turn that index into a new value for their owner.
 */
#include "measuring/live/live_toggles.h"

#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace quantorium {

namespace {

constexpr int kMinButtonSide = 44;
constexpr int kPadSideways = 8;
constexpr int kPadVertical = 6;
constexpr int kRadius = 8;
constexpr int kGroupGap = 12;
constexpr double kDisabledOpacity = 0.45;

// A column centred vertically that scrolls when it is taller than its space.
QWidget* scrollingColumn(QWidget* owner, const std::vector<QWidget*>& parts, int gap) {
  auto* outer = new QVBoxLayout(owner);
  outer->setContentsMargins(0, 0, 8, 0);
  auto* scroll = new QScrollArea(owner);
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the content grow to the viewport's height, which gives the two stretches room to centre
  // the parts. When the parts need more height, the stretches shrink to nothing and the area
  // scrolls.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(scroll);
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(gap);
  column->addStretch();
  // Adding a part moves it from the owner to the content widget, so it scrolls along.
  for (auto* part : parts) column->addWidget(part, 0, Qt::AlignHCenter);
  column->addStretch();
  // The content already has its layout at this point; QScrollArea needs that to show a widget
  // handed to it.
  scroll->setWidget(content);
  outer->addWidget(scroll);
  return content;
}

}  // namespace

LiveToggleButton::LiveToggleButton(LiveToggleItem item, bool selected, QWidget* parent)
    : QAbstractButton(parent), _selected(selected) {
  setText(item.label);
  setToolTip(item.tooltip);
  // The highlight comes from the selection given at construction, so Qt keeps no checked state of
  // its own that could differ from it.
  setCheckable(false);
  setCursor(Qt::PointingHandCursor);
}

QSize LiveToggleButton::sizeHint() const {
  // A label 60 px wide and 16 px high gives max(44, 16 + 16) = 44 px of width and max(44, 60 + 12)
  // = 72 px of height.
  const QFontMetrics m(font());
  // The label is turned a quarter, so its width becomes the button's height.
  return {std::max(kMinButtonSide, m.height() + 2 * kPadSideways),
          std::max(kMinButtonSide, m.horizontalAdvance(text()) + 2 * kPadVertical)};
}

void LiveToggleButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QPalette& pal = palette();
  // The half pixel inset puts the 1 px outline on whole pixels and keeps it inside the widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(_selected ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid), 1));
  p.setBrush(_selected ? pal.color(QPalette::Highlight) : Qt::transparent);
  p.drawRoundedRect(r, kRadius, kRadius);
  p.setPen(_selected ? pal.color(QPalette::HighlightedText) : QColor(Qt::gray));
  // With the origin in the centre, the turn makes the text read from bottom to top. The text
  // rectangle therefore swaps width and height: a 44 by 72 button draws into 72 by 44.
  p.translate(width() / 2.0, height() / 2.0);
  p.rotate(-90);
  p.drawText(QRectF(-height() / 2.0, -width() / 2.0, height(), width()), Qt::AlignCenter, text());
}

LiveVerticalToggleGroup::LiveVerticalToggleGroup(std::vector<LiveToggleItem> items, std::vector<bool> selected,
                                                 std::function<void(int)> onPressed, QWidget* parent)
    : QWidget(parent) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Items beyond the end of the selected list count as not selected.
    auto* button = new LiveToggleButton(items[i], i < selected.size() && selected[i], this);
    connect(button, &QAbstractButton::clicked, this, [onPressed, i] {
      if (onPressed) onPressed(static_cast<int>(i));
    });
    column->addWidget(button);
    _buttons.push_back(button);
  }
}

ViewToggleSelection viewToggleSelection(bool allShear, bool showRawValues, bool show3D) {
  // At most one of the two is lit. Raw pressure values in 2D light neither, while raw shear values
  // keep the first one lit.
  return {.first = !show3D && (!showRawValues || allShear), .threeD = show3D};
}

LiveViewControls::LiveViewControls(LiveViewControlsInputs inputs, QWidget* parent) : QWidget(parent) {
  const auto selection = viewToggleSelection(inputs.allShear, inputs.showRawValues, inputs.show3D);
  const LiveToggleItem first = inputs.allShear ? LiveToggleItem{QStringLiteral("Shear"), QStringLiteral("Show shear vector view")}
                                               : LiveToggleItem{QStringLiteral("Pressure"), QStringLiteral("Show pressure view")};
  // Index 1 is the 3D button, so pressing the first one asks for 2D, even when 2D is already
  // shown.
  _view = new LiveVerticalToggleGroup({first, {QStringLiteral("3D"), QStringLiteral("Show 3D view")}}, {selection.first, selection.threeD},
                                      [on = inputs.onShow3DChanged](int i) {
                                        if (on) on(i == 1);
                                      });
  const QString rawTip =
      inputs.allShear ? QStringLiteral("Show raw shear channel values") : QStringLiteral("Show original AD values for the current frame");
  // A press reports the opposite of the value given at construction.
  _raw = new LiveVerticalToggleGroup({{QStringLiteral("Raw"), rawTip}}, {inputs.showRawValues},
                                     [on = inputs.onRawChanged, raw = inputs.showRawValues](int) {
                                       if (on) on(!raw);
                                     });
  scrollingColumn(this, {_view, _raw}, kGroupGap);
}

LiveChartControls::LiveChartControls(LiveChartControlsInputs inputs, QWidget* parent) : QWidget(parent) {
  const LiveChartFlags f = inputs.flags;
  // Works on a copy of the flags given at construction, flips the one pointed to and reports the
  // whole set, so the owner can take it over as it is.
  auto flip = [on = inputs.onChanged, f](bool LiveChartFlags::*flag) {
    LiveChartFlags next = f;
    next.*flag = !(f.*flag);
    if (on) on(next);
  };
  if (inputs.allShear) {
    _group = new LiveVerticalToggleGroup({{QStringLiteral("Magnitude"), QStringLiteral("Show shear magnitude chart")}},
                                         {f.showShearMagnitudeChart},
                                         [flip](int) { flip(&LiveChartFlags::showShearMagnitudeChart); });
  } else {
    _group = new LiveVerticalToggleGroup(
        {{QStringLiteral("Force"), QStringLiteral("Show force chart")},
         {QStringLiteral("Peak Pressure"), QStringLiteral("Show peak pressure chart")},
         {QStringLiteral("Mean Pressure"), QStringLiteral("Show mean pressure chart")},
         {QStringLiteral("Area"), QStringLiteral("Show area chart")}},
        {f.showForceChart, f.showPeakPressureChart, f.showMeanPressureChart, f.showAreaChart}, [flip](int i) {
          // The button index picks the flag, so this order must match that of the labels and of
          // the selected values above.
          static constexpr bool LiveChartFlags::*kFlags[] = {&LiveChartFlags::showForceChart,
                                                             &LiveChartFlags::showPeakPressureChart,
                                                             &LiveChartFlags::showMeanPressureChart,
                                                             &LiveChartFlags::showAreaChart};
          flip(kFlags[i]);
        });
  }
  // The button's own painting ignores the enabled state, so the opacity effect supplies the dimmed
  // look. Disabling the buttons also stops the keyboard, which the mouse attribute alone would let
  // through.
  if (!inputs.chartsEnabled) {
    auto* dim = new QGraphicsOpacityEffect(_group);
    dim->setOpacity(kDisabledOpacity);
    _group->setGraphicsEffect(dim);
    _group->setAttribute(Qt::WA_TransparentForMouseEvents);
    for (auto* b : _group->buttons()) b->setEnabled(false);
  }
  scrollingColumn(this, {_group}, 0);
}

}  // namespace quantorium
