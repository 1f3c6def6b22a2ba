#pragma once
// The main page: the left navigation in its sidebar, the nine tabs (each with its own navigator,
// its content built only while it is selected), and the bottom console. The tab contents come from
// shellPages().tabContent.
//
// Thread contract: the UI thread. The root object tree outlives the page.

#include <QWidget>

#include <array>
#include <memory>

#include "foundation/stream.h"
#include "shell/left_navigation_menu_cubit.h"

class QLabel;
class QStackedWidget;

namespace quantorium {

class ActiveTabContent;
class GlobalDependencyInjection;
class LeftNavigationMenu;
class StackedPageNavigator;

class MainPage final : public QWidget {
 public:
  MainPage(GlobalDependencyInjection& root, QWidget* parent = nullptr);
  ~MainPage() override;

  LeftNavigationMenu* navigation() const { return _navigation; }
  QStackedWidget* tabs() const { return _tabs; }
  // The content of the selected tab (the top of its navigator's first page).
  QWidget* currentContent() const;
  QLabel* console() const { return _console; }

 private:
  void showTab(LeftNavigationMenuState tab);

  LeftNavigationMenu* _navigation;
  QWidget* _sidebar;
  QStackedWidget* _tabs;
  QLabel* _console;
  std::array<ActiveTabContent*, 9> _contents{};
  std::array<std::unique_ptr<StackedPageNavigator>, 9> _navigators;
  Subscription _selectedTab;
  Subscription _sidebarState;
  Subscription _bottomBarState;
  Subscription _consoleText;
};

// The placeholder contents until the rooms replace them: every tab's page with its app bar (the
// devices tab with the standard one of the hardware families) above the tab's title.
QWidget* defaultTabContent(LeftNavigationMenuState tab, QWidget* parent);

}  // namespace quantorium

namespace quantorium {

class LocalizationCubit;

// Installs the catalogue of the chosen language at `root` now and at every change, and tells every
// widget below it (QEvent::LanguageChange) so that it relabels itself.
Subscription followLanguage(QWidget* root, LocalizationCubit& language);

}  // namespace quantorium
