#include "shell/main_page.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QShortcut>
#include <QStackedWidget>
#include <QStringList>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

#include "archive_browser/archive_open.h"
#include "archive_catalog/archive_indexer_bloc.h"
#include "foundation/detached_task.h"
#include "foundation/worker.h"
#include "measuring/live_recording_saving.h"
#include "measuring/live_recording_serializer_bloc.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "measuring/ui/measurement_identification_dialog.h"
#include "measuring/ui/measurement_identification_slots.h"
#include "measuring/ui/measurement_timer_cubit.h"
#include "settings/measurement_identification_cubit.h"
#include "shell/archive_tab.h"
#include "shell/device_app_bar_groups.h"
#include "shell/devices_tab.h"
#include "shell/global_dependency_injection.h"
#include "shell/left_navigation_menu.h"
#include "shell/mask_tab.h"
#include "shell/measure_tab.h"
#include "shell/settings_tab.h"
#include "shell/shell_bar_cubits.h"
#include "shell/shell_bars.h"
#include "shell_interface/quit_question.h"
#include "shell_interface/shell_dialogs.h"
#include "shell_interface/shell_pages.h"
#include "shell_interface/usb_download_cubit.h"
#include "texts/app_localizations.h"
#include "texts/localization_cubit.h"
#include "texts/localizations.h"
#include "texts/visualization_localizations.h"
#include "widgets/dialog_title_room.h"
#include "widgets/page_navigator.h"
#include "widgets/screen_locker.h"
#include "pressure_control/external_pressure_control_repository.h"
#include "widgets/ui_texts.h"
#include "widgets/snack_bar.h"

#include <QCoreApplication>
#include <QEvent>

namespace quantorium {

namespace {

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
  QWidget* page = nullptr;
  if (tab == LeftNavigationMenuState::manageDevices) {
    // The devices page brings its app bar inside the tab's own navigator.
    page = new QWidget(parent);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(devicesTabBody(page));
  } else if (tab == LeftNavigationMenuState::settings) {
    page = settingsTabPage(parent);  // the page holds the tab's app bar
  } else {
    // The AI, manufacturer and account tabs are the rooms' above the shell, which install their
    // content; without them the tab holds only its app bar.
    QWidget* body = tab == LeftNavigationMenuState::archive     ? archiveTabBody(parent)
                    : tab == LeftNavigationMenuState::logReader ? logReaderTabBody(parent)
                    : tab == LeftNavigationMenuState::mask      ? maskTabBody(parent)
                                                                : new QWidget(parent);
    page = tabPage(tabAppBar({}, parent), body, parent);
  }
  page->setObjectName(QString("tab_") + EnumNames<LeftNavigationMenuState>::names[static_cast<std::size_t>(tab)].data());
  return page;
}

namespace {

template <class T>
std::shared_ptr<T> providedOrNull(GlobalDependencyInjection& root) {
  return root.providers().isProvided(typeid(T)) ? root.read<T>() : nullptr;
}

}  // namespace

// --- TabNavigator ---------------------------------------------------------------------------------

void TabNavigator::push(QWidget* page) {
  _stack->addWidget(page);
  _stack->setCurrentWidget(page);
}

void TabNavigator::pop() {
  if (_stack->count() <= 1) return;
  QWidget* top = _stack->widget(_stack->count() - 1);
  if (!pageAllowsLeaving(top)) return;
  _stack->removeWidget(top);
  top->deleteLater();
}

int TabNavigator::depth() const { return _stack->count(); }

namespace {

struct ShownNavigator {
  QStackedWidget* stack;
  PageNavigator* navigator;
};

// The innermost navigator shown in the tab that has a page above its first, or none. A page may
// hold a navigator of its own (a stacked widget that is a PageNavigator) on any of its levels.
std::optional<ShownNavigator> innermostWithPages(QStackedWidget* stack, PageNavigator* navigator) {
  std::optional<ShownNavigator> found;
  ShownNavigator at{stack, navigator};
  for (;;) {
    if (at.stack->count() > 1) found = at;
    QWidget* top = at.stack->currentWidget();
    if (!top) break;
    std::optional<ShownNavigator> inner;
    for (auto* candidate : top->findChildren<QStackedWidget*>()) {
      auto* nested = dynamic_cast<PageNavigator*>(candidate);
      if (nested && candidate->isVisibleTo(top)) {
        inner = ShownNavigator{candidate, nested};
        break;
      }
    }
    if (!inner) break;
    at = *inner;
  }
  return found;
}

}  // namespace
QWidget* TabNavigator::top() const { return _stack->count() ? _stack->widget(_stack->count() - 1) : nullptr; }

// --- MainContent ----------------------------------------------------------------------------------

MainContent::MainContent(GlobalDependencyInjection& root, QWidget* parent) : QWidget(parent), _root(root) {
  setObjectName("mainContent");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  _tabs = new QStackedWidget(this);
  _tabs->setObjectName("mainTabs");
  column->addWidget(_tabs);
  for (const auto tab : getNavOptions()) {
    const auto index = static_cast<std::size_t>(tab);
    auto* stack = new QStackedWidget(_tabs);
    stack->setObjectName(QString("tabStack_") + EnumNames<LeftNavigationMenuState>::names[index].data());
    _navigators[index] = std::make_unique<TabNavigator>(stack);
    provideInTree<PageNavigator>(stack, _navigators[index].get());
    _tabs->addWidget(stack);
  }
  auto tabs = root.read<LeftNavigationMenuCubit>();
  showTab(tabs->state());
  // The stream gives no state for the one already held, so the measure tab shown at the start is
  // prompted for at the first build instead (showEvent).
  _selectedTab = tabs->stream().listen([this](LeftNavigationMenuState tab) {
    showTab(tab);
    if (tab == LeftNavigationMenuState::measure) runDetached(promptIdentification());
  });
  _reselectedTab = tabs->reselections().listen([this](LeftNavigationMenuState tab) { returnToRoot(tab); });
  auto* back = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  back->setContext(Qt::WindowShortcut);
  connect(back, &QShortcut::activated, this, [this] { goBack(); });
}

bool MainContent::goBack() {
  const auto index = static_cast<std::size_t>(_tabs->currentIndex());
  if (index >= _navigators.size() || !_navigators[index]) return false;
  auto* stack = static_cast<QStackedWidget*>(_tabs->widget(static_cast<int>(index)));
  const auto shown = innermostWithPages(stack, _navigators[index].get());
  if (!shown) return false;
  const int before = shown->stack->count();
  shown->navigator->pop();
  return shown->stack->count() < before;
}

void MainContent::returnToRoot(LeftNavigationMenuState tab) {
  const auto index = static_cast<std::size_t>(tab);
  auto* stack = static_cast<QStackedWidget*>(_tabs->widget(static_cast<int>(index)));
  // Each round leaves one page; a page that stays ends the rounds.
  for (;;) {
    const auto shown = innermostWithPages(stack, _navigators[index].get());
    if (!shown) return;
    const int before = shown->stack->count();
    shown->navigator->pop();
    if (shown->stack->count() >= before) return;
  }
}

MainContent::~MainContent() {
  _reselectedTab = {};
  // The bodies go before the navigators they were offered.
  delete _tabs;
}

void MainContent::showTab(LeftNavigationMenuState tab) {
  const auto index = static_cast<std::size_t>(tab);
  if (!_bodies[index]) {
    auto* stack = static_cast<QStackedWidget*>(_tabs->widget(static_cast<int>(index)));
    _bodies[index] = pagesAbove(stack, _root).tabContent(tab, stack);
    stack->insertWidget(0, _bodies[index]);
    stack->setCurrentIndex(0);
  }
  _tabs->setCurrentIndex(static_cast<int>(index));
}

void MainContent::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_promptedAtFirstBuild) return;
  _promptedAtFirstBuild = true;
  if (_root.read<LeftNavigationMenuCubit>()->state() != LeftNavigationMenuState::measure) return;
  QTimer::singleShot(0, this, [this] { runDetached(promptIdentification()); });
}

QCoro::Task<> MainContent::promptIdentification() {
  QPointer<MainContent> self(this);
  auto settings = _root.read<MeasurementIdentificationCubit>();
  auto measuring = _root.read<TesmarMeasuringBloc>();
  if (!settings || !measuring) co_return;
  const auto slots = settings->state();
  if (std::none_of(slots.slots.begin(), slots.slots.end(), [](const auto& slot) { return slot.isEnabled; })) co_return;
  if (measuring->state().identificationFromDatabase()) co_return;
  ++_prompts;
  auto answer = co_await promptMeasurementIdentification(this, slots, measuring->state().measurementIdentification());
  if (!self || !answer || !hasAnyValue(answer)) co_return;
  measuring->add(SetMeasurementIdentification{std::move(answer), false});
}

// --- MainPage -------------------------------------------------------------------------------------

MainPage::MainPage(GlobalDependencyInjection& root, QWidget* parent, std::optional<std::filesystem::path> startupFile,
                   Clock& clock)
    : QWidget(parent), _root(root) {
  setObjectName("mainPage");
  auto tabs = root.read<LeftNavigationMenuCubit>();
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  _leftSidebar = new LeftSidebar(*root.read<LeftSidebarCubit>(), *tabs, this);
  LeftSidebarControl::provide(this, _leftSidebar);
  row->addWidget(_leftSidebar);

  _centre = new QWidget(this);
  _centre->setObjectName("mainCentre");
  auto* column = new QVBoxLayout(_centre);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  _content = new MainContent(root, _centre);
  // The tabs start right of the sidebar toggle that lies over the centre's lower left corner, so
  // it covers none of their controls (a slider's label, the first letters of a row).
  _content->layout()->setContentsMargins(LeftSidebarBottomToggle::kReserve, 0, 0, 0);
  column->addWidget(_content, 1);
  BottomBarLinks links{
      .bar = root.read<BottomBarCubit>(),
      .measuring = root.read<TesmarMeasuringBloc>(),
      .timer = root.read<MeasurementTimerCubit>(),
      .archiveProgress = root.read<ArchiveIndexerBloc>()->progress(),
      .wifiName = pagesAbove(this, root).wifiNameDisplay,
      .tesmarDevices = pagesAbove(this, root).tesmarConnectedDevices,
      .usbDevices = pagesAbove(this, root).usbConnectedDevices,
      .clock = &clock,
  };
  _bottomBar = new BottomBar(std::move(links), kBottomBarHeight, _centre);
  _bottomBar->setMinimumHeight(kBottomBarHeight);
  column->addWidget(_bottomBar);
  // Over the centre's lower left corner, so it stays reachable while the sidebar is hidden.
  _toggle = new LeftSidebarBottomToggle(*root.read<LeftSidebarCubit>(), _centre);
  row->addWidget(_centre, 1);
  _centre->installEventFilter(this);

  _rightSidebar = new RightSidebar(*root.read<RightSidebarCubit>(), kRightSidebarWidth, this);
  row->addWidget(_rightSidebar);

  qApp->installEventFilter(new DialogTitleRoom(this));
  _messenger = std::make_unique<SnackBarOverlay>(_content, clock);
  // The sidebar toggle lies over the lower left corner of the tabs.
  _messenger->setLeftInset(LeftSidebarBottomToggle::kReserve);
  SnackBarMessenger::provide(this, _messenger.get());

  if (startupFile) {
    // After the first frame, and only while the page still exists.
    QTimer::singleShot(0, this, [this, path = startupFile->string()] {
      if (auto pending = providedOrNull<PendingArchiveOpenCubit>(_root)) pending->open(path);
      _root.read<LeftNavigationMenuCubit>()->select(LeftNavigationMenuState::archive);
    });
  }
}

MainPage::~MainPage() {
  if (_interceptedWindow) _interceptedWindow->removeEventFilter(this);
  // The tab bodies go while the messenger and the sidebar they may use still exist.
  delete _content;
  _content = nullptr;
}

LeftNavigationMenu* MainPage::navigation() const { return _leftSidebar->navigation(); }

QWidget* MainPage::currentContent() const {
  return _content->body(static_cast<LeftNavigationMenuState>(_content->tabs()->currentIndex()));
}

void MainPage::placeToggle() {
  _toggle->move(LeftSidebarBottomToggle::kLeft, _centre->height() - 56 - _toggle->height());
  _toggle->raise();
}

void MainPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  placeToggle();
  // One close handler for the life of the page, on the window it is shown in.
  QWidget* top = window();
  if (top != this && top != _interceptedWindow) {
    if (_interceptedWindow) _interceptedWindow->removeEventFilter(this);
    _interceptedWindow = top;
    top->installEventFilter(this);
  }
}

bool MainPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _centre && event->type() == QEvent::Resize) placeToggle();
  if (watched == _interceptedWindow && event->type() == QEvent::Close && !_closeAllowed) {
    event->ignore();
    if (!_asking) runDetached(closeWhenConfirmed());
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

QCoro::Task<> MainPage::closeWhenConfirmed() {
  QPointer<MainPage> self(this);
  _asking = true;
  bool allowed = false;
  try {
    allowed = co_await confirmClose();
  } catch (...) {
    // A failed step leaves the window open, and a later close asks again.
    if (self) _asking = false;
    throw;
  }
  if (!self) co_return;
  _asking = false;
  if (!allowed || !_interceptedWindow) co_return;
  _closeAllowed = true;
  _interceptedWindow->close();
}

QCoro::Task<bool> MainPage::confirmClose() {
  QPointer<MainPage> self(this);
  QPointer<QWidget> window(this->window());
  auto download = _root.read<UsbDownloadCubit>();
  const bool downloading = download && download->state().isDownloading;
  const QString title = downloading ? "Still downloading files" : "Exit?";
  // A stopped measurement waiting on its done page, neither saved nor discarded, is named, and
  // kept in the archive or discarded before the program ends.
  auto serializer = _root.read<TesmarSerializerBloc>();
  auto measuring = _root.read<TesmarMeasuringBloc>();
  std::optional<std::filesystem::path> waiting;
  if (const auto* done = serializer ? std::get_if<TesmarSerializerStateDone>(&serializer->state()) : nullptr) {
    const bool exists = co_await runInWorker("quit check", [file = done->file](const CancellationToken&) {
      std::error_code ec;
      return std::filesystem::is_regular_file(file, ec);
    });
    if (exists) waiting = done->file;
  }
  if (!self) co_return false;
  // The release at the end waits on a valve that may not answer: the question says so first.
  const auto pressure = _root.read<ExternalPressureControlRepository>();
  const QString benchWait = pressure && pressure->pressureLeft() ? " " + uiTexts(this).quitWaitsOnBench() : QString();
  // A run on the bench sets nothing more while the user decides, and ends before the release.
  tellQuitQuestion(window, QuitQuestionEvent::Phase::asked);
  const auto answered = [&](bool quitting) {
    tellQuitQuestion(window, quitting ? QuitQuestionEvent::Phase::quitting : QuitQuestionEvent::Phase::declined);
    return quitting;
  };
  if (waiting) {
    const auto& texts = uiTexts(this);
    QStringList names;
    if (const auto* done = measuring ? measuring->state().as<TesmarMeasuringStateDone>() : nullptr) {
      for (const auto& [device, configuration] : done->deviceToConfig) names << QString::fromStdString(device->name());
    } else if (const auto* failed = measuring ? measuring->state().as<TesmarMeasuringStateError>() : nullptr) {
      for (const auto& [device, configuration] : failed->deviceToConfig) names << QString::fromStdString(device->name());
    }
    const auto choice = co_await askDialog(this, "closeConfirmation", title, texts.quitWithUnsavedMeasurement(names.join(", ")) + benchWait,
                                           {{"cancel", texts.cancel()}, {"discard", texts.discardAndQuit()}, {"keep", texts.keepAndQuit()}});
    if (!answered(self && choice && *choice != QString("cancel"))) co_return false;
    auto live = _root.read<TesmarLiveMeasurementSerializer>();
    if (!live) co_return false;
    // The page registers its recording; one never shown is registered here.
    if (live->registeredFile() != waiting) {
      live->registerMeasurement(*waiting, std::nullopt, [serializer]() { return serializer->headersWritten(); });
    }
    if (*choice == QString("keep")) {
      co_await live->save(measuring ? measuring->state().measurementIdentification() : std::nullopt);
      // A save that failed leaves the program open, with the page saying so.
      if (live->state() != TesmarLiveMeasurementState::saveSuccess) co_return false;
    } else {
      co_await live->discardMeasurement(DeleteOption::streamFiles, {});
    }
    if (!self) co_return false;
  } else {
    const auto answer = co_await askDialog(this, "closeConfirmation", title, "Are you sure you want to quit?" + benchWait,
                                           {{"cancel", "Cancel"}, {"quit", "Quit"}});
    if (!answered(self && answer == QString("quit"))) co_return false;
  }
  // A running USB download is not stopped: the title only warned about it.
  // Copied before the waits: the page may be gone when they end.
  const auto stopManufacturer = pagesAbove(this, _root).stopManufacturerMeasurements;
  const auto release = pagesAbove(this, _root).emergencyRelease;
  if (stopManufacturer) co_await stopManufacturer();
  if (release) co_await release(this, kReleaseReason);
  co_return true;
}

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
