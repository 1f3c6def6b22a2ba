// Every page of every tab of the real program, at the smallest window it allows (1100 x 720) and
// at the size of the whole screen: no visible button, tab, header or label whose text is wider
// than its widget, no widget cut off by what holds it or lying outside the window, no character
// drawn as a missing-glyph box, no hand-placed widget over a control's words, and every control
// within reach (wholly shown and not under another widget, or brought into view by a scroll bar
// a person can reach). The walk reaches
// the pages as a person does (the navigation, the pages' own buttons); each page leaves a
// screenshot per size in $QUANTORIUM_E2E_SHOTS, and every offender is named by object name, class
// and text. A force file written into the archive stands for one downloaded from an insole.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTest>

#include <fstream>
#include <functional>
#include <map>

#include "application_start.h"
#include "archive_browser/archive_lists.h"
#include "core/file_storage_repository.h"
#include "dde_bridge.h"
#include "device_config/device_information.h"
#include "end_to_end_support.h"
#include "force_chart_load_files.h"
#include "hub/device_connection_bloc.h"
#include "hub/simulated_debug_settings.h"
#include "hub/simulated_tesmar_device.h"
#include "hub/simulated_tesmar_repository.h"
#include "mask_pages/tesmar_area_select_cells.h"
#include "mask_pages/tesmar_mask_page.h"
#include "measuring/live/measurement_done_overview.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "page_layout_check.h"
#include "preview_video/tesmar_measurement_preview.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "shell_interface/zelvo_app_bar.h"
#include "test_support.h"
#include "velgar_window.h"
#include "widgets/dialog_title_room.h"
#include "widgets/sideways_strip.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using namespace testing::e2e;
using Tab = LeftNavigationMenuState;

QAbstractButton* buttonShowing(QWidget* root, const QString& text) {
  if (!root) return nullptr;
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    if (button->isVisible() && button->text().simplified() == text) return button;
  }
  return nullptr;
}

class PageWalk {
 public:
  explicit PageWalk(QWidget& window) : _window(window) {
    const QRect screen = window.screen()->availableGeometry();
    _sizes = {{"small", QSize(1100, 720)}, {"full", screen.size()}};
  }

  // The shown page checked at both sizes; the window ends at the small size.
  void check(const std::string& page) {
    for (const auto& [name, size] : _sizes) {
      _window.resize(size);
      // Layouts and the widgets that fit their words to their width follow the resize. A page
      // whose content asks for more keeps the window wider, and would be checked at a size no
      // person is shown.
      const bool resized = pump([&] { return _window.size() == size; }, 10s);
      EXPECT_TRUE(resized) << page << " at " << name << ": the window stays " << _window.width() << " x "
                           << _window.height() << " instead of " << size.width() << " x " << size.height();
      for (int i = 0; i < 5; ++i) settle();
      auto offenders = layoutOffenders(&_window);
      for (auto& o : unreachableControls(&_window)) offenders.push_back(std::move(o));
      for (auto* top : QApplication::topLevelWidgets()) {
        if (top != &_window && top->isVisible() && qobject_cast<QDialog*>(top)) {
          auto* dialog = static_cast<QDialog*>(top);
          if (dialog->width() < DialogTitleRoom::widthForTitle(*dialog)) {
            offenders.push_back({dialog->objectName().toStdString(), "QDialog", dialog->windowTitle().toStdString(),
                                 "the title needs more than the dialog's width"});
          }
          auto inDialog = layoutOffenders(top);
          for (auto& o : unreachableControls(top)) inDialog.push_back(std::move(o));
          for (auto& o : inDialog) {
            o.problem = "in dialog " + top->objectName().toStdString() + ": " + o.problem;
            offenders.push_back(std::move(o));
          }
        }
      }
      screenshot(name + "_" + page);
      _found[name + " " + page] = std::move(offenders);
    }
  }

  bool clean() const {
    return std::all_of(_found.begin(), _found.end(), [](const auto& entry) { return entry.second.empty(); });
  }

  std::string report() const {
    std::string text;
    for (const auto& [page, offenders] : _found) {
      if (!offenders.empty()) text += "\n" + page + ":" + describe(offenders);
    }
    return text;
  }

  void save() const {
    const char* folder = std::getenv("QUANTORIUM_E2E_SHOTS");
    if (!folder) return;
    std::ofstream(std::string(folder) + "/offenders.txt") << (clean() ? std::string("none\n") : report() + "\n");
  }

 private:
  QWidget& _window;
  std::vector<std::pair<std::string, QSize>> _sizes;
  std::map<std::string, std::vector<LayoutOffender>> _found;
};

// The reach check on small pages whose answer is known: a button beyond an edge that does not
// scroll, one in a scroll area without a bar, one under another widget, and their reachable twins.
TEST(PageLayoutTest, TheReachCheckNamesWhatAPersonCannotPress) {
  struct Case {
    const char* name;
    std::function<void(QWidget& window, QPushButton& button)> place;
    bool reachable;
  };
  // Below the area's foot, or (sideways) beyond its right edge.
  const auto inScrollArea = [](QWidget& window, QPushButton& button, Qt::ScrollBarPolicy bars, bool sideways = false) {
    auto* area = new QScrollArea(&window);
    area->setGeometry(0, 0, 200, 100);
    area->setHorizontalScrollBarPolicy(bars);
    area->setVerticalScrollBarPolicy(bars);
    auto* content = new QWidget;
    content->resize(sideways ? 600 : 180, sideways ? 100 : 400);
    button.setParent(content);
    button.setGeometry(sideways ? 450 : 10, sideways ? 10 : 300, 100, 30);
    area->setWidget(content);
  };
  // The last of an app bar's items, past the bar's right edge in a 300 px window.
  const auto inAppBar = [](QWidget& window, QPushButton& button) {
    std::vector<QWidget*> items;
    for (int i = 0; i < 5; ++i) items.push_back(new ZelvoAppBarItem(QIcon(), QString("Item %1").arg(i), [] {}));
    button.setFixedWidth(100);
    items.push_back(&button);
    auto* bar = new ZelvoAppBar({new ZelvoAppBarGroup(items)}, &window);
    bar->setGeometry(0, 0, 300, 130);
  };
  const Case cases[] = {
      {"wholly shown", [](QWidget&, QPushButton& button) { button.setGeometry(10, 10, 100, 30); }, true},
      {"beyond a plain holder's edge",
       [](QWidget& window, QPushButton& button) {
         auto* holder = new QWidget(&window);
         holder->setGeometry(0, 0, 200, 100);
         button.setParent(holder);
         button.setGeometry(150, 10, 100, 30);
       },
       false},
      {"in a scroll area with its bar",
       [&](QWidget& window, QPushButton& button) { inScrollArea(window, button, Qt::ScrollBarAlwaysOn); }, true},
      {"in a scroll area without a bar",
       [&](QWidget& window, QPushButton& button) { inScrollArea(window, button, Qt::ScrollBarAlwaysOff, true); }, false},
      {"sideways in a strip of actions, only its bar leading there",
       [](QWidget& window, QPushButton& button) {
         auto* content = new QWidget;
         content->setMinimumSize(600, 40);
         button.setParent(content);
         button.setGeometry(450, 5, 100, 30);
         auto* strip = new SidewaysStrip(content, &window);
         strip->setGeometry(0, 0, 200, 80);
       },
       false},
      {"past an app bar's edge, held by its More", inAppBar, true},
      {"under a later sibling",
       [](QWidget& window, QPushButton& button) {
         button.setGeometry(10, 10, 100, 30);
         auto* cover = new QLabel("status", &window);
         cover->setAutoFillBackground(true);
         cover->setGeometry(0, 0, 300, 60);
       },
       false},
  };
  for (const auto& c : cases) {
    QWidget window;
    window.resize(300, 200);
    auto* button = new QPushButton("Press", &window);
    c.place(window, *button);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    settle();
    const auto offenders = unreachableControls(&window);
    const bool named = std::any_of(offenders.begin(), offenders.end(), [](const LayoutOffender& o) { return o.text == "Press"; });
    EXPECT_EQ(!named, c.reachable) << c.name << describe(offenders);
  }
}

TEST(PageLayoutTest, EveryPageOfEveryTabShowsItsControlsWholeAtTheSmallestWindowAndAtFullSize) {
  QCoreApplication::setApplicationName("zelvo_quantorium");
  QCoreApplication::setOrganizationName("zelvo");
  QCoreApplication::setApplicationVersion("0.0.0");
  // The key the force file below is written with, known to the program from its start.
  (void)testing::useChartTestKey();
  MethodChannelRegistry channels;
  DdeBridge bridge(channels);
  DdeServer ddeServer;
  VelgarWindow window;
  RunningApplication application(channels);
  ASSERT_TRUE(window.create(bridge, &ddeServer, channels));
  testing::runTask(application.start(&window, {}));
  ASSERT_FALSE(application.error().has_value()) << *application.error();
  auto* root = application.root();
  auto* page = dynamic_cast<MainPage*>(window.findChild<QWidget*>("mainPage"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window, 30'000));
  PageWalk walk(window);
  const auto open = [&](Tab tab) {
    click(page->navigation()->entry(tab));
    settle();
  };

  // A force file in the archive, as a download from an insole leaves it.
  testing::writeChartTestLoad(root->read<FileStorageRepository>()->loadDirPath() / "2024-05-06_07-08-09-000.load", 2, 3'000);

  // The simulated mats with their bundled configurations, as shipped.
  root->read<SimulatedDebugSettings>()->setSimulatedDevicesEnabled(true);
  const auto mats = root->read<SimulatedTesmarRepository>()->devices();
  ASSERT_GE(mats.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    QFile bundled(QString(":/assets/configs/simulated_%1_mat.tesmarconfig").arg(i == 0 ? "left" : "right"));
    ASSERT_TRUE(bundled.open(QIODevice::ReadOnly)) << bundled.fileName().toStdString();
    const QByteArray data = bundled.readAll();
    const std::vector<std::uint8_t> bytes(data.begin(), data.end());
    ASSERT_TRUE(testing::runTask(mats[i]->uploadBytes(bytes, "/sdcard/configuration/" + mats[i]->id() + ".tesmarconfig", {}))
                    .isSuccess());
  }
  open(Tab::manageDevices);
  walk.check("devices_before_connecting");
  ASSERT_NO_FATAL_FAILURE(connectMatsUntilConfigured([&] { return page->currentContent(); }, *root, 2));
  walk.check("devices_connected");
  // While a Wi-Fi scan runs, its item shows a spinner above its label.
  for (auto* item : page->findChildren<BusyAppBarItem*>()) {
    if (!item->isVisible() || !item->label().startsWith("Scan Wi")) continue;
    if (item->isEnabled()) QTest::mouseClick(item, Qt::LeftButton);
    if (pump([&] { return item->isBusy(); }, 5s)) walk.check("devices_scanning");
  }

  // Every tab's first page.
  for (const auto tab : getNavOptions()) {
    if (tab == Tab::measure) continue;  // below, idle and measuring
    open(tab);
    walk.check(std::string("tab_") + EnumNames<Tab>::names[static_cast<std::size_t>(tab)].data());
  }

  // Settings: the pages its tiles open.
  for (const char* button : {"openMeasurementIdentification", "changeLanguage", "openNetworkCheck"}) {
    open(Tab::settings);
    click(shownNamed<QAbstractButton>(page, button));
    settle();
    walk.check(std::string("settings_") + button);
    page->mainContent()->goBack();
  }

  // The network check offers only what this computer can check.
  open(Tab::settings);
  click(shownNamed<QAbstractButton>(page, "openNetworkCheck"));
  settle();
  for (auto* label : page->findChildren<QLabel*>()) {
    if (!label->isVisible()) continue;
    EXPECT_NE(label->text(), "Add mDNS registry key");
    EXPECT_NE(label->text(), "Check network connection (windows only)");
  }
  page->mainContent()->goBack();

  // Measure: idle, measuring both mats live, and the done overview.
  open(Tab::measure);
  walk.check("measure_idle");
  auto measuring = root->read<TesmarMeasuringBloc>();
  QAbstractButton* start = nullptr;
  ASSERT_TRUE(pump([&] { return (start = shownNamed<QAbstractButton>(page->currentContent(), "startMeasurement")) != nullptr; }));
  click(start);
  ASSERT_TRUE(pump([&] { return measuring->state().isRunning(); }, 60s));
  // A few seconds of curves.
  QElapsedTimer live;
  live.start();
  ASSERT_TRUE(pump([&] { return live.elapsed() > 3000; }, 30s));
  walk.check("measure_live");
  QAbstractButton* stop = nullptr;
  ASSERT_TRUE(pump([&] { return (stop = shownNamed<QAbstractButton>(page->currentContent(), "stopMeasurement")) != nullptr; }));
  click(stop);
  ASSERT_TRUE(pump([&] { return !measuring->state().isRunning(); }, 60s));
  settle();
  walk.check("measure_done");
  // Saved (a streamed recording as it ends, otherwise through Save): the path of the new file.
  ASSERT_TRUE(pump([&] { return shown<MeasurementDoneOverview>(page->currentContent()) != nullptr; }, 60s));
  if (auto* save = shown<MeasurementDoneOverview>(page->currentContent())->saveButton(); save && save->isVisible()) click(save);
  ASSERT_TRUE(pump([&] {
    auto* saved = shownNamed<QLabel>(page->currentContent(), "savedFile");
    return saved && !saved->text().isEmpty();
  }, 60s));
  walk.check("measure_saved");

  // Archive: a bundled sample opened, in each of its views, and its chart controls.
  open(Tab::archive);
  ArchiveExpansionCard* samples = nullptr;
  ASSERT_TRUE(pump([&] {
    for (auto* card : page->currentContent()->findChildren<ArchiveExpansionCard*>()) {
      if (card->isVisible() && card->objectName().startsWith("archive-sample-data-")) samples = card;
    }
    return samples != nullptr;
  }, 120s));
  if (!samples->isExpanded()) click(samples->headerButton());
  QWidget* row = nullptr;
  ASSERT_TRUE(pump([&] {
    for (auto* tile : page->currentContent()->findChildren<QWidget*>()) {
      if (tile->isVisible() && tile->objectName().startsWith("archive-day-file:") &&
          tile->objectName().endsWith("simulated_both_mats.tesmar")) {
        row = tile;
      }
    }
    return row != nullptr;
  }, 60s));
  walk.check("archive_samples");
  QTest::mouseClick(row, Qt::LeftButton);
  TesmarMeasurementPreview* preview = nullptr;
  ASSERT_TRUE(pump([&] {
    preview = shown<TesmarMeasurementPreview>(page);
    return preview && buttonShowing(preview, "2D") != nullptr;
  }, 120s));
  for (const char* view : {"2D", "3D", "RAW"}) {
    auto* choice = buttonShowing(preview, view);
    ASSERT_NE(choice, nullptr) << view;
    click(choice);
    settle();
    walk.check(std::string("replay_") + view);
  }
  click(shownNamed<QAbstractButton>(preview, TesmarMeasurementPreview::kChartControlsItem));
  settle();
  walk.check("replay_chart_controls");
  click(shownNamed<QAbstractButton>(&window, "toolbarDrawerClose"));

  // Force: a force file from the archive, its bar and its chart settings.
  open(Tab::archive);
  QWidget* forceRow = nullptr;
  ASSERT_TRUE(pump([&] {
    for (auto* tile : page->currentContent()->findChildren<QWidget*>()) {
      if (tile->isVisible() && tile->objectName().startsWith("archive-day-file:") && tile->objectName().endsWith(".load")) {
        forceRow = tile;
        return true;
      }
    }
    // The day's card opens as a person opens it.
    for (auto* frame : page->currentContent()->findChildren<QFrame*>()) {
      auto* card = dynamic_cast<ArchiveExpansionCard*>(frame);
      if (card && card->isVisible() && !card->isExpanded() && !card->objectName().startsWith("archive-sample-data-")) {
        click(card->headerButton());
        break;
      }
    }
    return false;
  }, 120s));
  QTest::mouseClick(forceRow, Qt::LeftButton);
  QAbstractButton* chartSettings = nullptr;
  ASSERT_TRUE(pump([&] { return (chartSettings = shownNamed<QAbstractButton>(page, "forcePreviewToolbar")) != nullptr; }, 120s));
  settle();
  walk.check("force_preview");
  click(chartSettings);
  settle();
  walk.check("force_preview_chart_settings");
  click(chartSettings);
  click(shownNamed<QAbstractButton>(page, "forcePreviewBack"));

  // Mask: the editor of a new mask over both mats' configurations.
  open(Tab::mask);
  TesmarMaskPage* wizard = nullptr;
  ASSERT_TRUE(pump([&] { return (wizard = shown<TesmarMaskPage>(page->currentContent())) != nullptr; }));
  QList<QCheckBox*> boxes;
  ASSERT_TRUE(pump([&] {
    boxes.clear();
    for (auto* box : wizard->findChildren<QCheckBox*>("deviceConfigurationCheckBox")) {
      if (box->isVisible()) boxes.push_back(box);
    }
    return boxes.size() >= 2;
  }));
  // The connected mats' configurations come first.
  for (auto* box : boxes.mid(0, 2)) click(box);
  click(shownNamed<QAbstractButton>(wizard, "mask-page-continue"));
  ASSERT_TRUE(pump([&] { return wizard->editor() != nullptr && wizard->editor()->currentSelector() != nullptr; }));
  walk.check("mask_editor");

  walk.save();
  EXPECT_TRUE(walk.clean()) << walk.report();
  application.shutDown();
  testing::drainEvents();
}

}  // namespace
}  // namespace quantorium
