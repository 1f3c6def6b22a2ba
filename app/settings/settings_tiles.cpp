/*
 * Holds the building blocks of the settings pages: a button that shortens its text, titled
 * sections, action tiles that rearrange by width, and the bar and function that move between
 * pages. The button and the tile adapt in their resizeEvent, so their look follows the width the
 * layout gives them. Going forward and back both look up the PageNavigator above a widget.
 */
#include "settings/settings_tiles.h"

#include <algorithm>

#include <QBoxLayout>
#include <QFontMetrics>
#include <QLabel>
#include <QResizeEvent>
#include <QStyle>

#include "foundation/named_loggers.h"
#include "widgets/page_navigator.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

// Works on a copy of the widget's font, so the widget keeps its own: 10 points with a factor of
// 1.4 gives 14.
QFont scaledFont(const QWidget* widget, double factor, int weight = QFont::Normal) {
  QFont font = widget->font();
  font.setPointSizeF(font.pointSizeF() * factor);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

}  // namespace

SettingsButton::SettingsButton(const QString& text, QWidget* parent) : QPushButton(text, parent), _fullText(text) {
  setMinimumSize(140, 40);
  setMaximumSize(250, 40);
  setToolTip(text);
  elide();
}

// The layout must be told explicitly, because sizeHint() depends on the full text and not on the
// shortened one that is displayed.
void SettingsButton::setFullText(const QString& text) {
  _fullText = text;
  setToolTip(text);
  elide();
  updateGeometry();
}

// Measures the full text, since a hint taken from the shortened one would keep the button narrow.
// With the limits 140 and 250, a text of 90 pixels gives 115 and is raised to 140, one of 180
// gives 205, and one of 300 is held at 250 and shortened.
QSize SettingsButton::sizeHint() const {
  // The room elide() leaves for the text, and a pixel of rounding.
  const int whole = fontMetrics().horizontalAdvance(_fullText) + 24 + 1;
  return {std::clamp(whole, minimumWidth(), maximumWidth()), QPushButton::sizeHint().height()};
}

void SettingsButton::resizeEvent(QResizeEvent* event) {
  QPushButton::resizeEvent(event);
  elide();
}

// Starts from _fullText each time, so a button that grows gets its words back. At a width of 250
// the text has 226 pixels; below 24 the room is held at 0.
void SettingsButton::elide() {
  const int room = std::max(0, width() - 24);
  setText(fontMetrics().elidedText(_fullText, Qt::ElideRight, room));
}

SettingsSection::SettingsSection(const QString& title, const std::vector<QWidget*>& elements, QWidget* parent)
    : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 24);
  layout->setSpacing(12);
  _title = new QLabel(title, this);
  _title->setFont(scaledFont(this, 1.4, 600));
  layout->addWidget(_title);
  // The entries must not be null. The section becomes their parent and so deletes them with
  // itself.
  for (QWidget* element : elements) {
    element->setParent(this);
    layout->addWidget(element);
  }
}

ResponsiveSettingsActionTile::ResponsiveSettingsActionTile(const QIcon& icon, const QString& title,
                                                           const std::optional<QString>& subtitle, QPushButton* action,
                                                           QWidget* parent)
    : QFrame(parent), _action(action) {
  setFrameShape(QFrame::StyledPanel);
  setObjectName("settingsActionTile");
  _outer = new QVBoxLayout(this);
  _outer->setContentsMargins(16, 16, 16, 16);
  _outer->setSpacing(12);
  _row = new QHBoxLayout;
  _row->setSpacing(16);
  auto* iconLabel = new QLabel(this);
  iconLabel->setPixmap(icon.pixmap(24, 24));
  _row->addWidget(iconLabel, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(4);
  _title = new QLabel(title, this);
  _title->setWordWrap(true);
  _title->setFont(scaledFont(this, 1.1, QFont::Medium));
  texts->addWidget(_title);
  // Without a subtitle no label is made, and a later setSubtitle() has no effect.
  if (subtitle) {
    _subtitle = new QLabel(*subtitle, this);
    _subtitle->setWordWrap(true);
    _subtitle->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(_subtitle);
  }
  _row->addLayout(texts, 1);
  _outer->addLayout(_row);
  _action->setParent(this);
  _outer->addWidget(_action, 0, Qt::AlignLeft);
}

void ResponsiveSettingsActionTile::setSubtitle(const QString& text) {
  if (_subtitle) _subtitle->setText(text);
}

// A width of exactly kWideFrom already puts the button beside the texts.
void ResponsiveSettingsActionTile::resizeEvent(QResizeEvent* event) {
  QFrame::resizeEvent(event);
  arrange(event->size().width() < kWideFrom);
}

void ResponsiveSettingsActionTile::arrange(bool stacked) {
  // Resizes that do not cross the limit stop here without touching the layouts. It works only as
  // long as _stacked tells which layout holds the button, so the two must change together.
  if (stacked == _stacked) return;
  _stacked = stacked;
  if (stacked) {
    // Taken out of one layout before it enters the other; the button stays a child of the tile
    // throughout.
    _row->removeWidget(_action);
    _outer->addWidget(_action, 0, Qt::AlignLeft);
  } else {
    _outer->removeWidget(_action);
    _row->addWidget(_action, 0, Qt::AlignVCenter);
  }
}

SettingsPageBar::SettingsPageBar(const QString& title, QWidget* page) : QWidget(page) {
  setObjectName("settingsPageBar");
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 8, 16, 8);
  row->setSpacing(12);
  _back = new QPushButton(style()->standardIcon(QStyle::SP_ArrowBack), uiTexts(page).back(), this);
  _back->setObjectName("settingsBack");
  _back->setFlat(true);
  row->addWidget(_back);
  _title = new QLabel(title, this);
  _title->setFont(scaledFont(this, 1.4));
  row->addWidget(_title, 1);
  // The navigator is looked up at the click, not at construction, when the page may not yet be on
  // one. If none is found the click does nothing.
  connect(_back, &QPushButton::clicked, this, [page] {
    if (auto* navigator = findInTree<PageNavigator>(page)) navigator->pop();
  });
}

// Takes over the page in either case: it goes to the navigator, or is deleted when there is none.
// After false the caller must not use the page again. The search starts at the widget that opens
// the page, as the new page is not on a navigator yet.
bool pushSettingsPage(QWidget* from, QWidget* page) {
  auto* navigator = findInTree<PageNavigator>(from);
  if (!navigator) {
    zelvoLog()->warning("No navigator to open a settings page on");
    delete page;
    return false;
  }
  navigator->push(page);
  return true;
}

QString formatFirmwareVersion(const std::optional<FirmwareUpdateBundle>& bundle, const AppLocalizations& texts,
                              bool betaChannel) {
  const QString text = bundle ? QString::fromStdString(bundle->version().toString()) : QString();
  if (!text.isEmpty() && text != "0.0.0.0") return text;
  return betaChannel ? QStringLiteral("beta") : texts.unknownVersion();
}

}  // namespace quantorium
