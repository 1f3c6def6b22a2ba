#pragma once
// The page on which the user picks the language of the interface from the eight supported ones,
// and the settings tile that opens it. A tap stores the language's tag (the whole program follows
// it at once) and closes the page; the page marks the tile whose tag equals the chosen one
// ignoring case, so a tag that matches none marks none.
//
// Thread contract: the UI thread.

#include <QPushButton>
#include <QWidget>

#include <array>
#include <memory>

#include "foundation/stream.h"
#include "settings/settings_tiles.h"
#include "texts/localization_cubit.h"
#include "texts/supported_locale.h"

class QLabel;

namespace quantorium {

class LanguagePage : public QWidget {
 public:
  explicit LanguagePage(std::shared_ptr<LocalizationCubit> cubit, QWidget* parent = nullptr);

  // The tile of each supported language, in page order.
  QPushButton* tile(SupportedLocale locale) const { return _tiles[static_cast<std::size_t>(locale)].button; }
  bool isMarked(SupportedLocale locale) const { return _tiles[static_cast<std::size_t>(locale)].marked; }
  SettingsPageBar* bar() const { return _bar; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  struct Tile {
    QPushButton* button = nullptr;
    QLabel* mark = nullptr;
    bool marked = false;
  };

  void showState(const std::string& tag);

  std::shared_ptr<LocalizationCubit> _cubit;
  SettingsPageBar* _bar;
  std::array<Tile, kSupportedLocales.size()> _tiles;
  Subscription _changes;
};

// "Language" with the current language's name; "Change" pushes the language page.
class LanguageTile : public ResponsiveSettingsActionTile {
 public:
  explicit LanguageTile(std::shared_ptr<LocalizationCubit> cubit, QWidget* parent = nullptr);
};

}  // namespace quantorium
