/*
 * Lists the supported languages as flat buttons and marks the one whose tag the cubit holds. A
 * click only stores the tag and leaves the page; the marks follow from the cubit's stream through
 * showState, not from the click. The tile shows the current language's name and opens a new page
 * at each click.
 */
#include "settings/language_page.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

#include "texts/localizations.h"
#include "widgets/page_navigator.h"
#include "widgets/ui_texts.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

// Passes the length along, since a string_view need not end in a null character.
QString qText(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Draws in logical pixels on a 48 by 48 bitmap: the ratio of 2 maps it to 24 by 24 and must be set
// before the painter starts. The 2 pixel ring ends 8 from the centre and the dot has radius 5,
// leaving a gap of 3.
QPixmap selectionMark(bool selected, const QColor& colour) {
  const qreal ratio = 2;
  QPixmap pixmap(QSize(24, 24) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  // A new pixmap's content is undefined until it is filled.
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(colour, 2));
  painter.drawEllipse(QRectF(3, 3, 18, 18));
  if (selected) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawEllipse(QRectF(7, 7, 10, 10));
  }
  return pixmap;
}

// The name of the language in force at `place`: the installed locale, else the stored choice.
QString currentLanguageName(const QWidget* place, const LocalizationCubit& cubit) {
  const Locale* installed = place ? Localizations::localeOf(place) : nullptr;
  return qText(getLocalizedLocaleString(installed ? *installed : localeOfTag(cubit.state())));
}

}  // namespace

LanguagePage::LanguagePage(std::shared_ptr<LocalizationCubit> cubit, QWidget* parent)
    : QWidget(parent), _cubit(std::move(cubit)) {
  setObjectName("languagePage");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  _bar = new SettingsPageBar(uiTexts(parent).language(), this);
  outer->addWidget(_bar);
  auto* scroll = new QScrollArea(this);
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  auto* list = new QWidget;
  auto* column = new QVBoxLayout(list);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  for (SupportedLocale locale : kSupportedLocales) {
    // The enum's value is the index here and in showState, so each supported locale needs a slot
    // in _tiles.
    auto& tile = _tiles[static_cast<std::size_t>(locale)];
    tile.button = new QPushButton(list);
    tile.button->setObjectName(QStringLiteral("language_") + qText(languageTag(locale)));
    tile.button->setFlat(true);
    tile.button->setMinimumHeight(48);
    // The visible name is a label inside the button, which has no text of its own for a screen
    // reader to announce.
    tile.button->setAccessibleName(qText(displayName(locale)));
    auto* row = new QHBoxLayout(tile.button);
    row->setContentsMargins(16, 4, 16, 4);
    row->addWidget(new QLabel(qText(displayName(locale)), tile.button), 1);
    tile.mark = new QLabel(tile.button);
    row->addWidget(tile.mark);
    column->addWidget(tile.button);
    connect(tile.button, &QPushButton::clicked, this, [this, locale] {
      // The choice is stored before the page is left, and nothing touches the page after the pop.
      _cubit->setLocale(std::string(languageTag(locale)));
      if (auto* navigator = findInTree<PageNavigator>(this)) navigator->pop();
    });
  }
  column->addStretch(1);
  scroll->setWidget(list);
  outer->addWidget(scroll, 1);
  showState(_cubit->state());
  _changes = _cubit->stream().listen([this](const std::string& tag) { showState(tag); });
}

void LanguagePage::showState(const std::string& tag) {
  const QString chosen = QString::fromStdString(tag);
  const QColor colour = palette().color(QPalette::Highlight);
  for (SupportedLocale locale : kSupportedLocales) {
    auto& tile = _tiles[static_cast<std::size_t>(locale)];
    // Case does not matter, so "EN" marks "en". A tag outside the list leaves all languages
    // unmarked.
    tile.marked = chosen.compare(qText(languageTag(locale)), Qt::CaseInsensitive) == 0;
    tile.mark->setPixmap(selectionMark(tile.marked, colour));
  }
}

void LanguagePage::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Only the title comes from the translated texts; the language names depend on their locale
  // alone.
  if (event->type() == QEvent::LanguageChange) _bar->titleLabel()->setText(uiTexts(this).language());
}

LanguageTile::LanguageTile(std::shared_ptr<LocalizationCubit> cubit, QWidget* parent)
    : ResponsiveSettingsActionTile(QApplication::style()->standardIcon(QStyle::SP_DesktopIcon),
                                   uiTexts(parent).language(), QString(), new SettingsButton(uiTexts(parent).change()),
                                   parent) {
  setObjectName("languageTile");
  actionButton()->setObjectName("changeLanguage");
  setSubtitle(currentLanguageName(parent, *cubit));
  connect(actionButton(), &QPushButton::clicked, this, [this, cubit] { pushSettingsPage(this, new LanguagePage(cubit, this)); });
}

}  // namespace quantorium
