/*
 * Builds and paints the column of main tabs. LeftNavigationMenu creates the entries from
 * getNavOptions(), passes their clicks to the cubit and marks the selected entry when the cubit's
 * stream reports a tab; a click does not mark its entry directly. Entries keep just their tab,
 * text, icon and two flags, and derive colours and label size from these at each paint. The
 * numeric value of a tab serves as index into both the enum names and the list of entries, so
 * creation order and enum order must stay the same.
 */
#include "shell/left_navigation_menu.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "shell_interface/shell_icons.h"
#include "shell_interface/zelvo_branding.h"
#include "widgets/ui_texts.h"

namespace quantorium {

namespace {

constexpr int kEntryMinimumHeight = 60;
constexpr int kMenuIconSize = 24;
constexpr int kPadding = 12;
constexpr double kMinimumLabelPointSize = 8;
constexpr double kLabelStep = 0.1;
constexpr double kTitlePointSize = 26;
constexpr double kMinimumTitlePointSize = 12;

// The switch has no default, so a compiler can warn when a new tab lacks an icon. The return after
// it covers values outside the enum.
const char* iconName(LeftNavigationMenuState tab) {
  switch (tab) {
    case LeftNavigationMenuState::manageDevices: return "sensors_outlined";
    case LeftNavigationMenuState::measure: return "monitor_heart_outlined";
    case LeftNavigationMenuState::archive: return "archive";
    case LeftNavigationMenuState::mask: return "grid_on";
    case LeftNavigationMenuState::ai: return "auto_awesome_rounded";
    case LeftNavigationMenuState::logReader: return "article_outlined";
    case LeftNavigationMenuState::settings: return "settings";
    case LeftNavigationMenuState::manufacturer: return "build";
    case LeftNavigationMenuState::account: return "account_circle";
  }
  return "";
}

QString label(const AppLocalizations& texts, LeftNavigationMenuState tab) {
  switch (tab) {
    case LeftNavigationMenuState::manageDevices: return texts.manageDevices();
    case LeftNavigationMenuState::measure: return texts.measure();
    case LeftNavigationMenuState::archive: return texts.archiveAndAnalyse();
    case LeftNavigationMenuState::mask: return texts.mask();
    case LeftNavigationMenuState::ai: return texts.ai();
    case LeftNavigationMenuState::logReader: return texts.logArchive();
    case LeftNavigationMenuState::settings: return texts.settings();
    case LeftNavigationMenuState::manufacturer: return texts.manufacturer();
    case LeftNavigationMenuState::account: return texts.account();
  }
  return {};
}

// Lays the text out without painting it. Word wrap does not break inside a word, so a single word
// wider than `width` would stick out of its line; such a text counts as the largest int, which
// makes fittedPointSize() go on to a smaller size. Half a pixel of excess is tolerated as
// rounding.
int wrappedLineCount(const QString& text, const QFont& font, int width) {
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  int lines = 0;
  bool overflows = false;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLineWidth(width);
    if (line.naturalTextWidth() > width + 0.5) overflows = true;
    ++lines;
  }
  layout.endLayout();
  return overflows ? std::numeric_limits<int>::max() : lines;
}

}  // namespace

// Relies on the enumerators running from 0 without gaps, one for each name.
std::vector<LeftNavigationMenuState> getNavOptions() {
  std::vector<LeftNavigationMenuState> tabs;
  for (std::size_t i = 0; i < EnumNames<LeftNavigationMenuState>::names.size(); ++i) {
    tabs.push_back(static_cast<LeftNavigationMenuState>(i));
  }
  return tabs;
}

MenuItemData menuItemData(const QObject* place, LeftNavigationMenuState tab) {
  return {shellIcon(iconName(tab)), label(uiTexts(place), tab)};
}

// `font` is taken by value because its size is changed while measuring. A font sized in pixels
// reports no positive point size and starts from 10. With start 10, minimum 8 and step 0.1 there
// are 20 steps, so 10.0, 9.9 and so on to 8.0 are tried. A start below the minimum gives a
// negative step count: nothing is measured and the minimum is returned. `step` must be above zero.
double fittedPointSize(const QString& text, QFont font, int width, int maxLines, double minimum, double step) {
  const double start = font.pointSizeF() > 0 ? font.pointSizeF() : 10;
  // Whole steps from the start, so that rounding never skips the minimum.
  const int steps = static_cast<int>(std::floor((start - minimum) / step + 1e-9));
  for (int i = 0; i <= steps; ++i) {
    const double size = start - i * step;
    font.setPointSizeF(size);
    if (wrappedLineCount(text, font, width) <= maxLines) return size;
  }
  return minimum;
}

// ---- NavigationEntry ----------------------------------------------------------------------------

NavigationEntry::NavigationEntry(LeftNavigationMenuState tab, QWidget* parent) : QAbstractButton(parent), _tab(tab) {
  setObjectName(QString("navigation_") + EnumNames<LeftNavigationMenuState>::names[static_cast<std::size_t>(tab)].data());
  setCursor(Qt::PointingHandCursor);
  setMinimumHeight(kEntryMinimumHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// The early return keeps a tab change from repainting entries whose state stays the same, as the
// menu calls this on its whole list.
void NavigationEntry::setSelected(bool selected) {
  if (_selected == selected) return;
  _selected = selected;
  update();
}

void NavigationEntry::setItem(MenuItemData item) {
  setIcon(item.icon);
  setText(item.label);
  update();
}

QSize NavigationEntry::sizeHint() const { return {200, kEntryMinimumHeight}; }
// Room for the icon and three paddings, 24 + 3 * 12 = 60, and none for the label.
QSize NavigationEntry::minimumSizeHint() const { return {kMenuIconSize + 3 * kPadding, kEntryMinimumHeight}; }

// The label gets the width less 60: 140 at the hinted width of 200, and 0 at the minimum width.
QRect NavigationEntry::labelRect() const {
  return rect().adjusted(kPadding + kMenuIconSize + kPadding, 4, -kPadding, -4);
}

double NavigationEntry::labelPointSize() const {
  // The lower bound of 1 keeps the layout width positive when the entry is squeezed to its minimum
  // or below.
  return fittedPointSize(text(), font(), std::max(1, labelRect().width()), 2, kMinimumLabelPointSize, kLabelStep);
}

void NavigationEntry::enterEvent(QEnterEvent* event) {
  _hovered = true;
  update();
  QAbstractButton::enterEvent(event);
}

void NavigationEntry::leaveEvent(QEvent* event) {
  _hovered = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void NavigationEntry::paintEvent(QPaintEvent*) {
  const ColorScheme& scheme = colorSchemeOf(this);
  const double radius = brandingOf(this).radiusMedium;
  const QColor highest = scheme.surfaceContainerHighest.value_or(scheme.surface);
  const QColor outline = scheme.outlineVariant.value_or(scheme.onBackground);
  QColor fill = Qt::transparent;
  QPen pen(withOpacity(outline, 0.2), 1);
  // Selection is tested first, so hovering over the selected entry changes nothing.
  if (_selected) {
    fill = withOpacity(highest, 0.8);
    pen = QPen(withOpacity(scheme.primary, 0.8), 1.2);
  } else if (_hovered) {
    fill = withOpacity(highest, 0.4);
    pen = QPen(withOpacity(outline, 0.8), 1);
  }
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The inset of 0.6 is half the widest pen (1.2), so the outline of a selected entry is not cut
  // off at the widget's edge.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.6, 0.6, -0.6, -0.6), radius, radius);
  painter.fillPath(shape, fill);
  painter.setPen(pen);
  painter.drawPath(shape);
  const QRect iconRect(kPadding, (height() - kMenuIconSize) / 2, kMenuIconSize, kMenuIconSize);
  icon().paint(&painter, iconRect);
  QFont labelFont = font();
  labelFont.setPointSizeF(labelPointSize());
  painter.setFont(labelFont);
  painter.setPen(Qt::white);
  // Rectangle and word wrap must match those used in labelPointSize(); otherwise the fitted size
  // could still take more than two lines.
  painter.drawText(labelRect(), Qt::AlignVCenter | Qt::AlignLeft | Qt::TextWordWrap, text());
}

// ---- ZelvoQuantoriumLogo ------------------------------------------------------------------------

ZelvoQuantoriumLogo::ZelvoQuantoriumLogo(QWidget* parent) : QWidget(parent) {
  setObjectName("zelvoQuantoriumLogo");
  setFixedHeight(80);
}

double ZelvoQuantoriumLogo::titlePointSize() const {
  QFont title = font();
  title.setBold(true);
  title.setPointSizeF(kTitlePointSize);
  // The title's share is what paintEvent() leaves beside the logo: at width 240 the logo takes 68,
  // the title is drawn in 172 and measured against 171.
  const int available = std::max(1, width() * 5 / 7);
  // Each size measured loads a font engine of its own during the first paint, so the
  // width at the largest size gives the estimate and only its neighbours are measured.
  const auto fits = [&title, available](double size) {
    title.setPointSizeF(size);
    return QFontMetricsF(title).horizontalAdvance(QStringLiteral("zelvo quantorium")) <= available;
  };
  title.setPointSizeF(kTitlePointSize);
  const double widest = QFontMetricsF(title).horizontalAdvance(QStringLiteral("zelvo quantorium"));
  if (widest <= available) return kTitlePointSize;
  // Text width grows roughly with point size. If the title is 228 wide at 26 and 171 is available,
  // the estimate is 19.5, floored to 19. The clamp to 13..25 leaves out 26, which has already
  // failed, and 12, which is the unmeasured fallback. From there the search climbs while the next
  // size fits, or descends to the first that does.
  double size = std::clamp(std::floor(kTitlePointSize * available / widest), kMinimumTitlePointSize + 1, kTitlePointSize - 1);
  if (fits(size)) {
    while (size + 1 < kTitlePointSize && fits(size + 1)) size += 1;
    return size;
  }
  for (size -= 1; size > kMinimumTitlePointSize; size -= 1) {
    if (fits(size)) return size;
  }
  return kMinimumTitlePointSize;
}

void ZelvoQuantoriumLogo::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int imageWidth = width() * 2 / 7;
  const QPixmap logo(":/assets/icons/logo.png");
  const int side = std::min(imageWidth, height()) - 8;
  // Without a pixmap, or when the widget is too narrow, the logo is skipped, but the title keeps
  // its place.
  if (!logo.isNull() && side > 0) {
    painter.drawPixmap(QRect((imageWidth - side) / 2, (height() - side) / 2, side, side), logo);
  }
  QFont title = font();
  title.setBold(true);
  title.setPointSizeF(titlePointSize());
  painter.setFont(title);
  painter.setPen(QColor(Qt::gray));
  painter.drawText(QRect(imageWidth, 0, width() - imageWidth, height()), Qt::AlignCenter,
                   QStringLiteral("zelvo quantorium"));
}

// ---- LeftNavigationMenu -------------------------------------------------------------------------

LeftNavigationMenu::LeftNavigationMenu(LeftNavigationMenuCubit& tabs, QWidget* parent) : QWidget(parent) {
  setObjectName("leftNavigationMenu");
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(8, 0, 8, 8);
  layout->setSpacing(4);
  layout->addWidget(new ZelvoQuantoriumLogo(this));
  for (const auto tab : getNavOptions()) {
    auto* entry = new NavigationEntry(tab, this);
    // The cubit is captured by reference and must outlive the menu. Its state is read at the
    // click: pressing the current tab is sent as a reselection, which MainContent answers by
    // returning that tab to its first page.
    connect(entry, &QAbstractButton::clicked, this, [&tabs, tab] {
      if (tabs.state() == tab) {
        tabs.reselect(tab);
      } else {
        tabs.select(tab);
      }
    });
    layout->addWidget(entry);
    _entries.push_back(entry);
  }
  layout->addStretch(1);
  relabel();
  // The state already held is applied here; the subscription below brings the later changes.
  select(tabs.state());
  _tabs = tabs.stream().listen([this](LeftNavigationMenuState tab) { select(tab); });
}

NavigationEntry* LeftNavigationMenu::entry(LeftNavigationMenuState tab) const {
  // A value outside the enum throws std::out_of_range.
  return _entries.at(static_cast<std::size_t>(tab));
}

void LeftNavigationMenu::relabel() {
  for (auto* entry : _entries) entry->setItem(menuItemData(this, entry->tab()));
}

void LeftNavigationMenu::select(LeftNavigationMenuState tab) {
  for (auto* entry : _entries) entry->setSelected(entry->tab() == tab);
}

void LeftNavigationMenu::changeEvent(QEvent* event) {
  // followLanguage() installs the new texts before it sends this event, so relabel() reads the new
  // language. The menu relabels its entries, which do not handle the event themselves.
  if (event->type() == QEvent::LanguageChange) relabel();
  QWidget::changeEvent(event);
}

void LeftNavigationMenu::paintEvent(QPaintEvent*) {
  const ColorScheme& scheme = colorSchemeOf(this);
  QPainter painter(this);
  // The gradient shows through entries that are neither selected nor hovered, as their fill is
  // transparent.
  painter.fillRect(rect(), brandingOf(this).surfaceGradient);
  painter.setPen(QPen(withOpacity(scheme.outlineVariant.value_or(scheme.onBackground), 0.65), 1));
  painter.drawLine(width() - 1, 0, width() - 1, height());
}

}  // namespace quantorium
