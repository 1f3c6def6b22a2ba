#pragma once
// The main page of the desktop: the left sidebar with the navigation menu, the nine main tabs above
// the bottom bar (with the sidebar toggle over the lower left corner), and the right sidebar.
// Every tab has its own navigator, so pages pushed inside a tab stay inside it; a tab's body is made
// the first time the tab shows and then lives as long as the page, keeping its state and its pages.
//
// The page also asks before the main window closes (and stops live hardware before it lets it
// close), opens a measurement given at start-up on the archive tab, and asks for the measurement
// identification whenever the measure tab is shown.
//
// Thread contract: the UI thread. The root object tree outlives the page.

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <array>
#include <filesystem>
#include <memory>
#include <optional>

#include "foundation/clock.h"
#include "foundation/stream.h"
#include "shell_interface/left_navigation_menu_cubit.h"
#include "widgets/page_navigator.h"

class QStackedWidget;

namespace quantorium {

class BottomBar;
class GlobalDependencyInjection;
class LeftNavigationMenu;
class LeftSidebar;
class LeftSidebarBottomToggle;
class RightSidebar;
class SnackBarOverlay;

// A tab's navigator. Going back asks the top page first (pageAllowsLeaving); a refusal keeps it.
class TabNavigator final : public PageNavigator {
 public:
  explicit TabNavigator(QStackedWidget* stack) : _stack(stack) {}
  void push(QWidget* page) override;
  void pop() override;
  int depth() const;
  QWidget* top() const;

 private:
  QStackedWidget* _stack;
};

// The nine tab bodies in a stack, the selected one shown.
class MainContent final : public QWidget {
 public:
  MainContent(GlobalDependencyInjection& root, QWidget* parent = nullptr);
  ~MainContent() override;

  QStackedWidget* tabs() const { return _tabs; }
  // The tab's body, null until the tab was first shown.
  QWidget* body(LeftNavigationMenuState tab) const { return _bodies[static_cast<std::size_t>(tab)]; }
  TabNavigator& navigator(LeftNavigationMenuState tab) const { return *_navigators[static_cast<std::size_t>(tab)]; }
  // Leaves the page shown on top of the selected tab, in the innermost navigator shown there that
  // has a page to leave (Esc does this); false when the tab shows its first page.
  bool goBack();
  // Leaves every page pushed in the tab (a page that refuses to be left stays, and so do the
  // pages below it).
  void returnToRoot(LeftNavigationMenuState tab);
  // How often the identification prompt ran.
  int identificationPrompts() const { return _prompts; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void showTab(LeftNavigationMenuState tab);
  QCoro::Task<> promptIdentification();

  GlobalDependencyInjection& _root;
  QStackedWidget* _tabs;
  std::array<QWidget*, 9> _bodies{};
  std::array<std::unique_ptr<TabNavigator>, 9> _navigators;
  bool _promptedAtFirstBuild = false;
  int _prompts = 0;
  Subscription _selectedTab;
  Subscription _reselectedTab;
};

class MainPage final : public QWidget {
 public:
  static constexpr int kBottomBarHeight = 40;
  static constexpr int kRightSidebarWidth = 270;
  static constexpr const char* kReleaseReason = "application window closing";

  // `startupFile`: a measurement to open on the archive tab after the first frame.
  MainPage(GlobalDependencyInjection& root, QWidget* parent = nullptr,
           std::optional<std::filesystem::path> startupFile = std::nullopt, Clock& clock = Clock::system());
  ~MainPage() override;

  LeftNavigationMenu* navigation() const;
  QStackedWidget* tabs() const { return _content->tabs(); }
  MainContent* mainContent() const { return _content; }
  // The body of the selected tab (the first page of its navigator).
  QWidget* currentContent() const;
  LeftSidebar* leftSidebar() const { return _leftSidebar; }
  RightSidebar* rightSidebar() const { return _rightSidebar; }
  LeftSidebarBottomToggle* sidebarToggle() const { return _toggle; }
  BottomBar* bottomBar() const { return _bottomBar; }
  SnackBarOverlay* messenger() const { return _messenger.get(); }
  // Whether the window may close now; asks the user (and stops the hardware) first. Exposed for the
  // window-close interception and tests.
  QCoro::Task<bool> confirmClose();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  QCoro::Task<> closeWhenConfirmed();
  void placeToggle();

  GlobalDependencyInjection& _root;
  LeftSidebar* _leftSidebar;
  QWidget* _centre;
  MainContent* _content;
  BottomBar* _bottomBar;
  LeftSidebarBottomToggle* _toggle;
  RightSidebar* _rightSidebar;
  std::unique_ptr<SnackBarOverlay> _messenger;
  QPointer<QWidget> _interceptedWindow;
  bool _closeAllowed = false;
  bool _asking = false;
};

// The shell's tab contents, each page with its app bar (the devices tab with the standard one of
// the hardware families); the AI, manufacturer and account tabs, which rooms above the shell
// install, hold only the app bar here.
QWidget* defaultTabContent(LeftNavigationMenuState tab, QWidget* parent);

}  // namespace quantorium

namespace quantorium {

class LocalizationCubit;

// Installs the catalogue of the chosen language at `root` now and at every change, and tells every
// widget below it (QEvent::LanguageChange) so that it relabels itself.
Subscription followLanguage(QWidget* root, LocalizationCubit& language);

}  // namespace quantorium
