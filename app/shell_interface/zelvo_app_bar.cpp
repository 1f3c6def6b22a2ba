/*
 * Lays out a tab's groups of buttons in one scrolling strip, and offers the buttons that do not
 * fit in a "More" menu. Show, hide and layout events drive it: event filters let a group follow
 * its items, a divider follow its group and "More" follow the strip's width. The menu is built
 * from the buttons' positions each time it opens, and its entries click the real buttons. Items
 * run a stored action and are enabled only while they have one, which the busy item uses to block
 * presses while its spinner turns.
 */
#include "shell_interface/zelvo_app_bar.h"

#include <QEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "shell_interface/shell_icons.h"
#include "shell_interface/zelvo_branding.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr int kItemMinimumHeight = 72;
// Has to agree with the starting value of _targetMinimumWidth in the header, which is written
// there as a plain 70.
constexpr int kItemStartWidth = 70;
constexpr int kLabelWidthAllowance = 40;
constexpr int kAnimationMs = 200;
constexpr int kBusyIconSize = 26;

// One point smaller than the base, but not below 7: 11 gives 10 and 7.5 gives 7. A font sized in
// pixels reports -1 points and also ends at 7.
QFont smallBodyFont(const QFont& base) {
  QFont font = base;
  font.setPointSizeF(std::max(7.0, base.pointSizeF() - 1));
  return font;
}

// The label laid out without a width limit, as its first line: its natural width.
int labelWidth(const QString& text, const QFont& font) {
  return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text)));
}

// The row of groups is never laid out narrower than its content: where the bar is narrower, the row
// scrolls in it at its full width rather than squeezing the items and cutting their labels.
class GroupStrip final : public QWidget {
 public:
  using QWidget::QWidget;
  QSize minimumSizeHint() const override { return sizeHint(); }
};

}  // namespace

// ---- ZelvoAppBar --------------------------------------------------------------------------------

ZelvoAppBar::ZelvoAppBar(std::vector<QWidget*> groups, QWidget* parent) : QWidget(parent), _groups(std::move(groups)) {
  setObjectName("zelvoAppBar");
  // Set before "More" is made, whose font is derived from this one: from a 10 point font the bar
  // goes to 11 and "More" comes back to 10.
  QFont titleMedium = font();
  titleMedium.setPointSizeF(font().pointSizeF() + 1);
  titleMedium.setWeight(QFont::Medium);
  setFont(titleMedium);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 4, 8, 4);
  _scroll = new QScrollArea(this);
  _scroll->setFrameShape(QFrame::NoFrame);
  // The strip grows with the viewport but does not shrink below its minimum size hint, which
  // GroupStrip sets to its full content width; past that point the area scrolls.
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  _scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->setStyleSheet("QScrollArea { background: transparent; } QScrollArea > QWidget > QWidget { background: transparent; }");
  // In the viewport it stays in, so that the groups are moved (and polished again) only once.
  auto* strip = new GroupStrip(_scroll->viewport());
  _strip = strip;
  auto* groupsRow = new QHBoxLayout(strip);
  groupsRow->setContentsMargins(0, 0, 0, 0);
  groupsRow->setSpacing(8);
  for (std::size_t i = 0; i < _groups.size(); ++i) {
    // With four groups, lines go before the third and the fourth, so dividerCount is 2. The first
    // two groups stand together without a line.
    if (i >= 2) {
      auto* divider = new QFrame(strip);
      divider->setObjectName("appBarDivider");
      divider->setFrameShape(QFrame::VLine);
      divider->setFrameShadow(QFrame::Plain);
      groupsRow->addWidget(divider);
      ++_dividers;
      _dividerBefore.emplace_back(_groups[i], divider);
      divider->setVisible(!_groups[i]->isHidden());
      _groups[i]->installEventFilter(this);
    }
    groupsRow->addWidget(_groups[i]);
  }
  // Takes up the spare width, so the groups stay together at the left in a wide bar.
  groupsRow->addStretch(1);
  _scroll->setWidget(strip);
  row->addWidget(_scroll, 1);
  row->addSpacing(0);
  row->addSpacing(0);
  _more = new QToolButton(this);
  _more->setObjectName("appBarMore");
  _more->setText(uiTexts(this).appBarMore());
  _more->setIcon(shellIcon("more_horiz"));
  _more->setIconSize({28, 28});
  _more->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  _more->setAutoRaise(true);
  _more->setFont(smallBodyFont(font()));
  _more->setMinimumSize(kItemStartWidth, kItemMinimumHeight);
  _more->setPopupMode(QToolButton::InstantPopup);
  _more->setStyleSheet("QToolButton { border-radius: 8px; padding: 4px; } QToolButton:hover { background: rgba(255,255,255,20); }"
                       " QToolButton::menu-indicator { image: none; }");
  auto* menu = new QMenu(_more);
  _more->setMenu(menu);
  // Filled at each opening, because the items out of view depend on how far the strip is scrolled
  // at that moment.
  connect(menu, &QMenu::aboutToShow, this, [this] { fillMoreMenu(); });
  _more->hide();
  row->addWidget(_more, 0, Qt::AlignVCenter);
  // Installed only after _more exists, since a layout request of the strip leads to followWidth,
  // which uses it.
  strip->installEventFilter(this);
  setMinimumHeight(kItemMinimumHeight + 48);
}

std::vector<QAbstractButton*> ZelvoAppBar::itemsOutOfView() const {
  std::vector<QAbstractButton*> out;
  const QRect view = _scroll->viewport()->rect();
  for (auto* item : _strip->findChildren<QAbstractButton*>()) {
    // Visibility is asked relative to the strip, so the answer also holds before the bar is on
    // screen; a hidden item, or one in a hidden group, is left out.
    if (!item->isVisibleTo(_strip) || item->objectName() == "leftSidebarToggle") continue;
    const QRect at(item->mapTo(_scroll->viewport(), QPoint(0, 0)), item->size());
    // An item cut at the edge counts as out of view: in a viewport 400 wide, an item 70 wide at x
    // = 360 reaches past the edge and is listed.
    if (!view.contains(at)) out.push_back(item);
  }
  // findChildren follows the object tree, not the screen, so the items are put in left to right
  // order for the menu.
  std::sort(out.begin(), out.end(), [this](QAbstractButton* a, QAbstractButton* b) {
    return a->mapTo(_strip, QPoint(0, 0)).x() < b->mapTo(_strip, QPoint(0, 0)).x();
  });
  return out;
}

void ZelvoAppBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  followWidth();
}

// "More" shows while the strip is wider than the bar would leave it without "More".
void ZelvoAppBar::followWidth() {
  const auto margins = layout()->contentsMargins();
  // The room is taken from the bar's own width, not from the viewport, which shrinks when "More"
  // appears. A bar 800 wide has 784 inside its margins whether "More" shows or not, so a strip of
  // 790 keeps it shown without flicker.
  const int room = width() - margins.left() - margins.right();
  const bool needed = _strip->sizeHint().width() > room;
  if (needed != _more->isVisibleTo(this)) _more->setVisible(needed);
}

void ZelvoAppBar::fillMoreMenu() {
  auto* menu = _more->menu();
  menu->clear();
  for (QAbstractButton* item : itemsOutOfView()) {
    // The item may be deleted while the menu is open; the guarded pointer then makes the entry do
    // nothing.
    QPointer<QAbstractButton> target(item);
    // simplified() turns a line break in a label into a space, so the entry stays on one line.
    auto* action = menu->addAction(item->icon(), item->text().simplified(), this, [target] {
      if (target) target->click();
    });
    action->setEnabled(item->isEnabled());
  }
}

bool ZelvoAppBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _strip && event->type() == QEvent::LayoutRequest) followWidth();
  // These two events tell of the group's own show or hide, not of the whole bar's, so the dividers
  // do not react when the bar's tab is switched.
  if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) {
    for (auto& [group, divider] : _dividerBefore) {
      if (group == watched) divider->setVisible(event->type() == QEvent::ShowToParent);
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- ZelvoAppBarGroup ---------------------------------------------------------------------------

ZelvoAppBarGroup::ZelvoAppBarGroup(std::vector<QWidget*> items, std::optional<QString> title, bool highlighted,
                                   QWidget* parent)
    : QWidget(parent), _items(items.begin(), items.end()), _title(std::move(title)), _highlighted(highlighted) {
  setObjectName("zelvoAppBarGroup");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 4, 8, 4);
  column->setSpacing(2);
  auto* heading = new QLabel(_title.value_or(QString()), this);
  heading->setObjectName("appBarGroupTitle");
  heading->setFont(smallBodyFont(font()));
  heading->setVisible(_title.has_value());
  column->addWidget(heading);
  auto* row = new QHBoxLayout;
  row->setSpacing(2);
  for (auto* item : items) {
    row->addWidget(item);
    // The item's own show or hide reaches followItems through this filter.
    item->installEventFilter(this);
  }
  column->addLayout(row, 1);
  auto* shadow = new QGraphicsDropShadowEffect(this);
  shadow->setBlurRadius(8);
  shadow->setOffset(0, 1);
  shadow->setColor(QColor(0, 0, 0, 90));
  setGraphicsEffect(shadow);
}

bool ZelvoAppBarGroup::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent) followItems();
  return QWidget::eventFilter(watched, event);
}

void ZelvoAppBarGroup::followItems() {
  // A group made without items is not treated as empty here, so its visibility is left to its
  // owner.
  if (_items.empty()) return;
  // Asked relative to this group, so an item can count as shown while the group itself is hidden;
  // otherwise the group could not come back. A deleted item counts as hidden.
  const bool empty = std::none_of(_items.begin(), _items.end(),
                                  [this](const QPointer<QWidget>& item) { return item && item->isVisibleTo(this); });
  // The flag is set only when the hiding is done here. A group that was already hidden does not
  // get it, so the branch below will not show it against its owner's wish.
  if (empty && !isHidden()) {
    _hiddenAsEmpty = true;
    hide();
  } else if (!empty && _hiddenAsEmpty) {
    _hiddenAsEmpty = false;
    show();
  }
}

void ZelvoAppBarGroup::paintEvent(QPaintEvent*) {
  const ColorScheme& scheme = colorSchemeOf(this);
  const double radius = brandingOf(this).radiusMedium;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The outline is one pixel wide and centred on the path. Half a pixel of inset keeps it whole:
  // at a width of 100 the path runs from 0.5 to 99.5 and the line covers 0 to 100.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
  painter.fillPath(shape, scheme.surfaceContainerLow.value_or(scheme.surface));
  if (_highlighted) {
    QLinearGradient glow(0, 0, 0, 1);
    // Stops are fractions of the shape's height, so the glow fades out at the bottom edge at any
    // size.
    glow.setCoordinateMode(QGradient::ObjectBoundingMode);
    glow.setColorAt(0, withOpacity(scheme.primary, 0.26));
    glow.setColorAt(0.45, withOpacity(scheme.surfaceContainer.value_or(scheme.surface), 0.16));
    glow.setColorAt(1, Qt::transparent);
    painter.fillPath(shape, glow);
  }
  painter.setPen(QPen(withOpacity(scheme.outlineVariant.value_or(scheme.onBackground), 0.45), 1));
  painter.drawPath(shape);
}

// ---- ZelvoAppBarItem ----------------------------------------------------------------------------

ZelvoAppBarItem::ZelvoAppBarItem(QIcon icon, QString label, Action onPressed, std::optional<QString> tooltip,
                                 QWidget* parent)
    : QToolButton(parent), _action(std::move(onPressed)) {
  // The name keeps the first label; setLabel does not change it, so look-ups by name survive a new
  // text.
  setObjectName("appBarItem_" + label);
  setIcon(icon);
  setText(label);
  setIconSize({28, 28});
  setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  setAutoRaise(true);
  setFont(smallBodyFont(font()));
  setMinimumHeight(kItemMinimumHeight);
  setMinimumWidth(kItemStartWidth);
  if (tooltip) setToolTip(*tooltip);
  setEnabled(static_cast<bool>(_action));
  setStyleSheet("QToolButton { border-radius: 8px; padding: 4px; } QToolButton:hover { background: rgba(255,255,255,20); }"
                " QToolButton:disabled { color: rgba(255,255,255,110); }");
  _widthAnimation = new QPropertyAnimation(this, "minimumWidth", this);
  _widthAnimation->setDuration(kAnimationMs);
  // The connection reads _action at each click, so setAction can replace it without connecting
  // again.
  connect(this, &QToolButton::clicked, this, [this] {
    if (_action) _action();
  });
}

void ZelvoAppBarItem::setLabel(const QString& label) {
  if (label == text()) return;
  setText(label);
  // The target is known at once, before the animation gets there: a label 85 wide gives 125.
  _targetMinimumWidth = labelWidth(label, font()) + kLabelWidthAllowance;
  _widthAnimation->stop();
  // Starts from the width reached so far, so a label changed in mid-animation does not make the
  // item jump.
  _widthAnimation->setStartValue(minimumWidth());
  _widthAnimation->setEndValue(_targetMinimumWidth);
  _widthAnimation->start();
}

void ZelvoAppBarItem::setAction(Action onPressed) {
  _action = std::move(onPressed);
  setEnabled(static_cast<bool>(_action));
}

// ---- BusyAppBarItem -----------------------------------------------------------------------------

BusyAppBarItem::BusyAppBarItem(bool busy, Action onPressed, const QString& iconName, QString label, QWidget* parent)
    : ZelvoAppBarItem(QIcon(), std::move(label), nullptr, std::nullopt, parent),
      _busy(!busy),
      _onPressed(std::move(onPressed)),
      _icon(shellIcon(iconName, colorSchemeOf(parent).primary, kBusyIconSize)) {
  // _busy was initialised to the opposite value, so this call does not return early and sets the
  // icon, the action and, if busy, the timer.
  setBusy(busy);
}

void BusyAppBarItem::setBusy(bool busy) {
  if (busy == _busy) return;
  _busy = busy;
  if (_busy) {
    // A blank icon of the same size keeps the label where it was, below the spinner.
    QPixmap blank(iconSize());
    blank.fill(Qt::transparent);
    setIcon(QIcon(blank));
    // Taking the action away disables the button; _onPressed keeps it for the return to idle.
    setAction(nullptr);
    // An id of 0 means that no timer runs, so at most one is started.
    if (!_spinnerTimer) _spinnerTimer = startTimer(50);
  } else {
    setIcon(_icon);
    setAction(_onPressed);
    if (_spinnerTimer) killTimer(_spinnerTimer);
    _spinnerTimer = 0;
  }
  update();
}

void BusyAppBarItem::timerEvent(QTimerEvent*) {
  // 30 degrees every 50 ms make a full turn in 12 steps, about 600 ms.
  _spinnerAngle = (_spinnerAngle + 30) % 360;
  update();
}

void BusyAppBarItem::paintEvent(QPaintEvent* event) {
  ZelvoAppBarItem::paintEvent(event);
  if (!_busy) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int side = 22;
  // Where the icon stands: at the top of the padded content, the label below it.
  constexpr int kPadding = 4;
  // With the icon size of 28 the centre is at 4 + 32 / 2 = 20, so the arc, 22 high, starts at y =
  // 9.
  const int iconCentre = kPadding + (iconSize().height() + 4) / 2;
  const QRect arc((width() - side) / 2, iconCentre - side / 2, side, side);
  painter.setPen(QPen(colorSchemeOf(this).primary, 3, Qt::SolidLine, Qt::RoundCap));
  // Qt counts in sixteenths of a degree, counter-clockwise; the minus sign turns the spinner
  // clockwise, and 270 degrees leave a quarter open.
  painter.drawArc(arc, -_spinnerAngle * 16, 270 * 16);
}

QWidget* leftSidebarToggle(QWidget* parent) {
  // The action is empty but present, so the toggle stays enabled.
  auto* toggle = new ZelvoAppBarItem(shellIcon("view_sidebar"), QString(), [] {}, std::nullopt, parent);
  // itemsOutOfView skips the toggle by this very name, so both must change together.
  toggle->setObjectName("leftSidebarToggle");
  return toggle;
}

ZelvoAppBar* tabAppBar(std::vector<QWidget*> groups, QWidget* parent) {
  // The toggle's group takes index 0, so the first given group gets no divider and the second is
  // the first to have one.
  groups.insert(groups.begin(), new ZelvoAppBarGroup({leftSidebarToggle()}));
  return new ZelvoAppBar(std::move(groups), parent);
}

}  // namespace quantorium
