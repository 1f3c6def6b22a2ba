#include "shell/main_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "shell/active_tab_content.h"
#include "shell/archive_tab.h"
#include "shell/device_app_bar_groups.h"
#include "shell/devices_tab.h"
#include "shell/global_dependency_injection.h"
#include "shell/left_navigation_menu.h"
#include "shell/measure_tab.h"
#include "shell/shell_bar_cubits.h"
#include "shell/shell_pages.h"
#include "texts/app_localizations.h"
#include "texts/localization_cubit.h"
#include "texts/localizations.h"
#include "texts/visualization_localizations.h"
#include "widgets/page_navigator.h"

#include <QCoreApplication>
#include <QEvent>

namespace quantorium {

namespace {

constexpr int kSidebarWidth = 240;

QWidget* tabPage(ZelvoAppBar* appBar, QWidget* body, QWidget* parent) {
  auto* page = new QWidget(parent);
  auto* column = new QVBoxLayout(page);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  appBar->setParent(page);
  column->addWidget(appBar);
  body->setParent(page);
  column->addWidget(body, 1);
  return page;
}

}  // namespace

QWidget* defaultTabContent(LeftNavigationMenuState tab, QWidget* parent) {
  if (tab == LeftNavigationMenuState::measure) return measureTabBody(parent);  // the page has its own app bar
  const auto title = menuItemData(parent, tab).label;
  const bool devices = tab == LeftNavigationMenuState::manageDevices;
  QWidget* body = devices                                    ? devicesTabBody(parent)
                  : tab == LeftNavigationMenuState::archive ? archiveTabBody(parent)
                                                            : placeholderPage(title);
  auto* page = tabPage(devices ? standardDevicesAppBar(parent) : tabAppBar({}, parent), body, parent);
  page->setObjectName(QString("tab_") + EnumNames<LeftNavigationMenuState>::names[static_cast<std::size_t>(tab)].data());
  return page;
}

MainPage::MainPage(GlobalDependencyInjection& root, QWidget* parent) : QWidget(parent) {
  setObjectName("mainPage");
  auto tabs = root.read<LeftNavigationMenuCubit>();
  auto sidebar = root.read<LeftSidebarCubit>();
  auto bottomBar = root.read<BottomBarCubit>();

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* row = new QHBoxLayout;
  row->setSpacing(0);
  column->addLayout(row, 1);

  _sidebar = new QWidget(this);
  _sidebar->setObjectName("leftSidebar");
  _sidebar->setFixedWidth(kSidebarWidth);
  auto* sidebarColumn = new QVBoxLayout(_sidebar);
  sidebarColumn->setContentsMargins(0, 0, 0, 0);
  _navigation = new LeftNavigationMenu(*tabs, _sidebar);
  sidebarColumn->addWidget(_navigation);
  row->addWidget(_sidebar);

  _tabs = new QStackedWidget(this);
  _tabs->setObjectName("mainTabs");
  row->addWidget(_tabs, 1);
  for (const auto tab : getNavOptions()) {
    const auto index = static_cast<std::size_t>(tab);
    auto* stack = new QStackedWidget(_tabs);
    _navigators[index] = std::make_unique<StackedPageNavigator>(stack);
    provideInTree<PageNavigator>(stack, _navigators[index].get());
    _contents[index] = new ActiveTabContent(
        tab, *tabs, [tab](QWidget* parent) { return shellPages().tabContent(tab, parent); }, stack);
    stack->addWidget(_contents[index]);
    _tabs->addWidget(stack);
  }

  _console = new QLabel(this);
  _console->setObjectName("bottomConsole");
  _console->setContentsMargins(12, 4, 12, 4);
  _console->setMinimumHeight(26);
  column->addWidget(_console);

  showTab(tabs->state());
  _selectedTab = tabs->stream().listen([this](LeftNavigationMenuState tab) { showTab(tab); });
  _sidebar->setVisible(!sidebar->state().hidden);
  _sidebarState = sidebar->stream().listen([this](const LeftSidebarState& state) { _sidebar->setVisible(!state.hidden); });
  _console->setVisible(!bottomBar->state().hidden);
  _bottomBarState =
      bottomBar->stream().listen([this](const BottomBarState& state) { _console->setVisible(!state.hidden); });
  _consoleText = bottomBar->consoleInfoStream().listen(
      [this](const std::string& text) { _console->setText(QString::fromStdString(text)); });
}

MainPage::~MainPage() {
  // The contents go before the navigators they were offered.
  delete _tabs;
}

QWidget* MainPage::currentContent() const {
  const auto index = static_cast<std::size_t>(_tabs->currentIndex());
  return _contents[index] ? _contents[index]->content() : nullptr;
}

void MainPage::showTab(LeftNavigationMenuState tab) { _tabs->setCurrentIndex(static_cast<int>(tab)); }

}  // namespace quantorium

namespace quantorium {

Subscription followLanguage(QWidget* root, LocalizationCubit& language) {
  auto install = [root](const std::string& tag) {
    Localizations::install(root, localeOfTag(tag), {&AppLocalizations::delegate(), &VisualizationLocalizations::delegate()});
    QEvent change(QEvent::LanguageChange);
    for (QWidget* widget : root->findChildren<QWidget*>()) QCoreApplication::sendEvent(widget, &change);
  };
  install(language.state());
  return language.stream().listen(install);
}

}  // namespace quantorium
