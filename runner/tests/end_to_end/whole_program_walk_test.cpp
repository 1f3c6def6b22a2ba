// The whole program walked as a user meets it (runner/end_to_end_test.sh starts each case under
// xvfb-run with an empty HOME and the shipped deployment settings, as scripts/run does). Each case
// starts from what ships, so the cases can run side by side: every tab, its menus, every settings
// section, the eight languages, the log viewer, the network checks and a login with no back end;
// measuring the simulated mats to a saved, replayed, noted, masked and exported recording; the
// simulated insoles downloaded and a force file opened; the emulator added by its address, its
// firmware page and its card downloaded; a mat's stream sent to LSL and read by a second process, and
// another program's stream discovered; a configuration made in the manufacturer wizard. (The
// automatic calibration to its report is walked by the bench road.) Only what a person sees is
// driven: visible texts, object names, mouse and keys. Every screen leaves an X screenshot at the
// screen's size and at 1100 x 720 in $QUANTORIUM_E2E_SHOTS, and offenders.txt lists what the
// layout check found cut there; every wait is for a condition.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QNetworkInterface>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "archive_browser/archive_lists.h"
#include "chart_views/bottom_slider.h"
#include "emulator_process.h"
#include "end_to_end_support.h"
#include "legacy_export/entry/export_device_selection.h"
#include "legacy_export/entry/legacy_pressure_dialog.h"
#include "lsl_screens/lsl_page.h"
#include "lsl_library_support.h"
#include "manufacturer/presentation/manufacturer_electrical_cells_grid.h"
#include "manufacturer/presentation/manufacturer_imported_geometry_grid.h"
#include "mask_editor/active_mask_areas_menu.h"
#include "mask_pages/select_tesmar_mask_page.h"
#include "mask_road_helpers.h"
#include "measuring/live/live_device_panel.h"
#include "measuring/live/live_measurement.h"
#include "measuring/ui/measurement_controls.h"
#include "page_layout_check.h"
#include "pdo_fixture.h"
#include "preview_video/preview_edits.h"
#include "preview_video/tesmar_measurement_preview.h"
#include "road_helpers.h"
#include "settings/settings_tiles.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "shell_interface/zelvo_app_bar.h"
#include "shipped_program.h"
#include "texts/supported_locale.h"
#include "widgets/ui_texts.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace testing::e2e;
using Tab = LeftNavigationMenuState;

std::string tabName(Tab tab) { return std::string(EnumNames<Tab>::names[static_cast<std::size_t>(tab)]); }

// The window at the whole screen's size and at 1100 x 720, one screenshot each; it keeps the
// small size, the one every control must stay whole at, until the next screen.
void shootBothSizes(QWidget& window, const std::string& step) {
  for (const auto& [suffix, size] : {std::pair{std::string("_full"), window.screen()->availableGeometry().size()},
                                     std::pair{std::string("_1100x720"), QSize(1100, 720)}}) {
    window.resize(size);
    pump([&] { return window.size() == size; }, 10s);
    for (int i = 0; i < 3; ++i) settle();
    screenshot(step + suffix);
  }
}

// Polls a condition inside whatever loop runs (a menu's, a modal dialog's) and acts once on it.
class WhenShown {
 public:
  WhenShown(std::function<bool()> shown, std::function<void()> act) {
    _timer.setInterval(20);
    QObject::connect(&_timer, &QTimer::timeout, [this, shown = std::move(shown), act = std::move(act)] {
      if (!shown()) return;
      _timer.stop();
      act();
      done = true;
    });
    _timer.start();
  }
  bool done = false;

 private:
  QTimer _timer;
};

// Each visible button that carries a menu opens it once; the menu is shot and closed with Escape.
// A menu opens in a loop of its own, so a timer inside that loop finds it.
void openEveryMenu(QWidget* root, const std::string& step) {
  // A menu's choice may rebuild the screen: a button gone since is passed by.
  std::vector<QPointer<QAbstractButton>> carriers;
  for (auto* button : root->findChildren<QAbstractButton*>()) {
    auto* tool = qobject_cast<QToolButton*>(button);
    auto* push = qobject_cast<QPushButton*>(button);
    if (button->isVisible() && button->isEnabled() && ((tool && tool->menu()) || (push && push->menu()))) {
      carriers.push_back(button);
    }
  }
  int index = 0;
  for (const auto& button : carriers) {
    if (!button || !button->isVisible()) continue;
    const std::string name = step + "_menu_" + std::to_string(++index) + "_" + button->objectName().toStdString();
    WhenShown menuShown(
        [] {
          auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
          return menu && menu->isVisible();
        },
        [&] {
          auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
          EXPECT_FALSE(menu->actions().isEmpty()) << name << ": the menu offers something";
          dialogShot(menu, name);
          QTest::keyClick(menu, Qt::Key_Escape);
        });
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_TRUE(pump([&] { return menuShown.done && !QApplication::activePopupWidget(); }, 20s)) << name;
  }
}

// The way back a pushed page shows: the first visible of the back buttons the pages carry.
QAbstractButton* shownBack(QWidget* root) {
  for (const char* name : {"settingsBack", "backButton", "appBarBack", "registerBack", "manufacturerBack",
                           "forcePreviewBack", "preview-back"}) {
    if (auto* back = shownNamed<QAbstractButton>(root, name); back && back->isEnabled()) return back;
  }
  return nullptr;
}

// The dialog the program shows over the window, if any.
QDialog* shownDialog(QWidget& window) {
  for (auto* top : QApplication::topLevelWidgets()) {
    if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog != &window && dialog->isVisible()) return dialog;
  }
  return nullptr;
}

// Each screen's cut texts and missing glyphs, written down for a person to read; a missing glyph
// fails the walk (a language whose characters the program cannot draw).
class Findings {
 public:
  void look(QWidget& window, const std::string& step) {
    auto offenders = layoutOffenders(&window);
    for (const auto& offender : offenders) {
      EXPECT_EQ(offender.problem.find("no glyph"), std::string::npos) << step << describe({offender});
    }
    if (!offenders.empty()) _text += "\n" + step + ":" + describe(offenders);
  }
  void note(const std::string& line) { _text += "\n" + line; }
  ~Findings() {
    if (const char* folder = std::getenv("QUANTORIUM_E2E_SHOTS")) {
      std::ofstream(std::string(folder) + "/offenders.txt") << (_text.empty() ? std::string("none") : _text) << "\n";
    }
  }

 private:
  std::string _text;
};

// Every settings section's page or dialog in turn, `atEach` while it shows; a dialog is closed
// with Escape, a page left by its way back, and the settings page shows again.
// `silent` gets the sections that showed nothing at all.
void walkSettingsSections(MainPage& page, QWidget& window, const std::function<void(const std::string&, QWidget&)>& atEach,
                          std::vector<std::string>& silent) {
  click(page.navigation()->entry(Tab::settings));
  settle();
  std::vector<QString> actions;
  // The tiles carry no meta object of their own: they are told from the other frames by type.
  for (auto* frame : page.currentContent()->findChildren<QFrame*>()) {
    auto* tile = dynamic_cast<ResponsiveSettingsActionTile*>(frame);
    if (tile && tile->isVisible() && tile->actionButton()->isVisible()) actions.push_back(tile->actionButton()->objectName());
  }
  EXPECT_GE(actions.size(), 5u) << "the settings sections are offered";
  for (const auto& action : actions) {
    const std::string step = "settings_" + action.toStdString();
    click(page.navigation()->entry(Tab::settings));
    settle();
    // The settings list shows while nothing is pushed over it and its first tile's button shows.
    const auto settingsShown = [&] {
      return page.mainContent()->navigator(Tab::settings).depth() == 1 &&
             shownNamed<QAbstractButton>(page.currentContent(), actions.front().toUtf8().constData()) != nullptr;
    };
    ASSERT_TRUE(settingsShown()) << step << ": the settings page is back";
    // A section may open a modal dialog (a file dialog among them) inside the click: a watcher in
    // the dialog's own loop meets it and closes it with Escape.
    WhenShown dialogShown([&] { return shownDialog(window) != nullptr; },
                          [&] {
                            QDialog* dialog = shownDialog(window);
                            settle();
                            atEach(step, *dialog);
                            QTest::keyClick(dialog, Qt::Key_Escape);
                          });
    click(shownNamed<QAbstractButton>(page.currentContent(), action.toUtf8().constData()));
    // A section may also answer in place, with a message.
    const auto said = [&] { return shownNamed<QLabel>(&window, "snackBar") != nullptr; };
    if (!pump([&] { return !settingsShown() || dialogShown.done || said(); }, 30s)) {
      silent.push_back(step);
      continue;
    }
    if (said() && settingsShown()) {
      atEach(step, window);
      continue;
    }
    if (dialogShown.done) {
      EXPECT_TRUE(waitFor([&] { return !shownDialog(window) && settingsShown(); }, 30s)) << step << ": Escape closes the dialog";
      continue;
    }
    settle();
    atEach(step, window);
    auto* back = shownBack(&page);
    ASSERT_NE(back, nullptr) << step << ": the page has a way back";
    click(back);
    EXPECT_TRUE(waitFor(settingsShown, 30s)) << step << ": Back returns to the settings";
  }
}

// A pushed page shot at both sizes with its menus opened once.
void meetPage(QWidget& window, const std::string& step) {
  shootBothSizes(window, step);
  openEveryMenu(&window, step);
}

QFileDialog* shownFileDialog() {
  for (auto* top : QApplication::topLevelWidgets()) {
    if (auto* files = qobject_cast<QFileDialog*>(top); files && files->isVisible()) return files;
  }
  return nullptr;
}

// The path put into the file dialog's name field as a paste puts it, then its Save or Open pressed.
void answerFileDialog(QFileDialog& files, const QString& path, const std::string& shot) {
  auto* name = files.findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setFocus();
  name->setText(path);
  QAbstractButton* accept = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (auto* button : files.findChild<QDialogButtonBox*>()->buttons()) {
      if (files.findChild<QDialogButtonBox*>()->buttonRole(button) == QDialogButtonBox::AcceptRole) accept = button;
    }
    return accept && accept->isEnabled();
  }, 10s)) << "the dialog takes " << path.toStdString();
  dialogShot(&files, shot);
  QTest::mouseClick(accept, Qt::LeftButton);
}

// A field's words replaced by what is typed.
void typeInto(QLineEdit* field, const QString& text) {
  ASSERT_NE(field, nullptr);
  QTest::mouseClick(field, Qt::LeftButton);
  field->selectAll();
  QTest::keyClicks(field, text);
}

// Whether this run's network holds nothing but loopback (its own namespace).
bool onlyLoopback() {
  const auto interfaces = QNetworkInterface::allInterfaces();
  return std::all_of(interfaces.begin(), interfaces.end(), [](const QNetworkInterface& interface) {
    return interface.flags().testFlag(QNetworkInterface::IsLoopBack);
  });
}

// A screen as a person meets it: shot at both sizes, looked at, its menus opened once.
void meet(QWidget& window, Findings& findings, const std::string& step) {
  shootBothSizes(window, step);
  findings.look(window, step);
  openEveryMenu(&window, step);
}

TEST(WholeProgramWalkTest, EveryTabItsMenusEverySettingsSectionAndEachLanguage) {
  ShippedProgram program;
  ASSERT_NO_FATAL_FAILURE(program.start());
  MainPage& page = *program.page;
  QWidget& window = program.window;
  Findings findings;
  const auto open = [&](Tab tab) {
    click(page.navigation()->entry(tab));
    settle();
  };

  // (1) Each of the nine tabs' first page.
  for (const auto tab : getNavOptions()) {
    open(tab);
    meet(window, findings, "tab_" + tabName(tab));
  }

  // (2) Every settings section's page or dialog, and the way back from it.
  std::vector<std::string> silent;
  walkSettingsSections(page, window, [&](const std::string& step, QWidget& shown) {
    if (&shown == &window) {
      meet(window, findings, step);
    } else {
      dialogShot(&shown, step);
    }
  }, silent);
  if (HasFatalFailure()) return;
  for (const auto& step : silent) findings.note(step + ": the section shows nothing when opened");

  // (3) Each of the eight languages once: the navigation speaks it, every character is drawn.
  open(Tab::settings);
  std::set<QString> settingsLabels;
  for (const auto locale : kSupportedLocales) {
    const std::string_view code = languageTag(locale);
    const QString tag = QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size()));
    open(Tab::settings);
    click(shownNamed<QAbstractButton>(page.currentContent(), "changeLanguage"));
    QAbstractButton* choice = nullptr;
    ASSERT_TRUE(waitFor([&] { return (choice = shownNamed<QAbstractButton>(&page, ("language_" + tag).toUtf8().constData())) != nullptr; }))
        << tag.toStdString();
    click(choice);
    const auto devicesEntry = [&] { return page.navigation()->entry(Tab::manageDevices)->text().simplified(); };
    EXPECT_TRUE(waitFor([&] { return (devicesEntry() == "Manage Devices") == (tag == "en"); }, 30s))
        << tag.toStdString() << " names the devices tab " << devicesEntry().toStdString();
    settle();
    settingsLabels.insert(page.navigation()->entry(Tab::manageDevices)->text());
    meet(window, findings, "language_" + tag.toStdString());
    if (auto* back = shownBack(&page)) click(back);
  }
  EXPECT_EQ(settingsLabels.size(), kSupportedLocales.size()) << "the languages name the devices tab in their own words";
  open(Tab::settings);
  click(shownNamed<QAbstractButton>(page.currentContent(), "changeLanguage"));
  click([&] {
    QAbstractButton* english = nullptr;
    pump([&] { return (english = shownNamed<QAbstractButton>(&page, "language_en")) != nullptr; });
    return english;
  }());
  ASSERT_TRUE(waitFor([&] { return page.navigation()->entry(Tab::manageDevices)->text().simplified() == "Manage Devices"; }));

  // (4) The log viewer shows this start's records.
  open(Tab::logReader);
  click(buttonWithText(page.currentContent(), "Load app logs"));
  ASSERT_TRUE(waitFor([&] {
    auto* entries = shownNamed<QAbstractItemView>(page.currentContent(), "entries");
    return entries && entries->model() && entries->model()->rowCount() > 0;
  }, 60s)) << "the day's log records are listed";
  meet(window, findings, "logs_loaded");

  // The network checks and the account's login reach outside the computer: only where this run
  // has a network of its own with nothing but loopback in it.
  if (!onlyLoopback()) {
    GTEST_SKIP() << "the network checks and the login need an isolated network (run as root)";
  }

  // (5) The network checks run and report.
  open(Tab::settings);
  click(shownNamed<QAbstractButton>(page.currentContent(), "openNetworkCheck"));
  QWidget* checks = nullptr;
  ASSERT_TRUE(waitFor([&] { return (checks = shownNamed(&page, "networkCheckPage")) != nullptr; }, 30s));
  click(shownNamed<QAbstractButton>(checks, "checkNetwork"));
  ASSERT_TRUE(waitFor([&] { return shownNamed(checks, "reportMessage") != nullptr; }, 120s)) << "the checks report";
  meet(window, findings, "network_checked");
  click(shownBack(&page));

  // (6) A login with no back end to reach: the account page says why and stays signed out.
  open(Tab::account);
  QLineEdit* email = nullptr;
  ASSERT_TRUE(waitFor([&] { return (email = shownNamed<QLineEdit>(&page, "accountEmail")) != nullptr; }, 30s));
  typeInto(email, "walker@example.org");
  typeInto(shownNamed<QLineEdit>(&page, "accountPassword"), "not-a-real-password");
  click(shownNamed<QAbstractButton>(&page, "accountLogin"));
  QLabel* said = nullptr;
  ASSERT_TRUE(waitFor([&] { return (said = shownNamed<QLabel>(&window, "snackBar")) && !said->text().isEmpty(); }, 90s))
      << "the failed login is shown";
  EXPECT_EQ(shownNamed(&page, "accountLogout"), nullptr) << "a failed login is not shown as signed in";
  meet(window, findings, "login_failed");
}

// An entry of a popped-up menu chosen with the mouse.
void chooseFromMenu(const char* menuName, const char* actionName) {
  QMenu* menu = nullptr;
  ASSERT_TRUE(waitFor([&] {
    menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    return menu && menu->objectName() == menuName && menu->isVisible();
  }, 20s)) << menuName;
  QAction* action = menu->findChild<QAction*>(actionName);
  ASSERT_NE(action, nullptr) << actionName;
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
}

// The files of a folder with this extension.
std::set<std::filesystem::path> filesWith(const std::filesystem::path& folder, const std::string& extension) {
  std::set<std::filesystem::path> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() == extension) found.insert(entry.path());
  }
  return found;
}

// The archive row of the first recording whose path fits, the archive's cards opened as needed.
QWidget* openArchiveRow(MainPage& page, const std::function<bool(const QString& path)>& fits) {
  QWidget* row = nullptr;
  waitFor([&] {
    for (auto* tile : page.currentContent()->findChildren<QFrame*>()) {
      if (tile->isVisible() && tile->objectName().startsWith("archive-day-file:") &&
          fits(tile->objectName().mid(QString("archive-day-file:").size()))) {
        row = tile;
        return true;
      }
    }
    // The cards carry no meta object of their own: they are told from the other frames by type.
    for (auto* frame : page.currentContent()->findChildren<QFrame*>()) {
      auto* card = dynamic_cast<ArchiveExpansionCard*>(frame);
      if (card && card->isVisible() && !card->isExpanded() && !card->objectName().startsWith("archive-sample-data-")) {
        QTest::mouseClick(card->headerButton(), Qt::LeftButton);
        break;
      }
    }
    return false;
  }, 120s);
  return row;
}

// The replay's "Frame: n/m" field.
QString shownFrame(QWidget* window) {
  for (auto* label : window->findChildren<QLabel*>()) {
    if (label->isVisible() && label->text().trimmed().startsWith("Frame")) return label->text();
  }
  for (auto* button : window->findChildren<QPushButton*>()) {
    if (button->isVisible() && button->text().trimmed().startsWith("Frame")) return button->text();
  }
  return {};
}

// Stop on the measure tab, the question whether to stop answered yes, until the done overview.
void stopMeasuring(MainPage& page) {
  click(shownNamed<QAbstractButton>(page.currentContent(), "stopMeasurement"));
  ASSERT_TRUE(waitFor([&] {
    if (auto* question = openDialog(kNotMeasuringDialog)) {
      if (auto* confirm = question->findChild<QAbstractButton*>(kDialogConfirmButton)) confirm->click();
    }
    return showsText(page.currentContent(), "Measurement completed");
  }));
}

TEST(WholeProgramWalkTest, MeasuredSavedWithAnIdentificationReplayedNotedMaskedAndExported) {
  ShippedProgram program;
  ASSERT_NO_FATAL_FAILURE(program.start());
  MainPage& page = *program.page;
  QWidget& window = program.window;
  const auto open = [&](Tab tab) {
    click(page.navigation()->entry(tab));
    settle();
  };

  // (1) The simulated mats connected and given their bundled configurations.
  ASSERT_TRUE(waitFor([&] { return cardShowing(&page, "availableDeviceItem", "sim-tesmar-right") != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(connectMat(page, "sim-tesmar-left", "SIM-TESMAR-L"));
  ASSERT_NO_FATAL_FAILURE(connectMat(page, "sim-tesmar-right", "SIM-TESMAR-R"));
  ASSERT_NO_FATAL_FAILURE(configureMat(page, "SIM-TESMAR-L", "simulated_left_mat", "01_left_configured"));
  ASSERT_NO_FATAL_FAILURE(configureMat(page, "SIM-TESMAR-R", "simulated_right_mat", "01_right_configured"));
  shootBothSizes(window, "01_devices_ready");

  // (2) A mask over both mats drawn in the mask tab and saved.
  open(Tab::mask);
  TesmarMaskPage* wizard = nullptr;
  ASSERT_TRUE(waitFor([&] { return (wizard = shown<TesmarMaskPage>(page.currentContent())) != nullptr; }));
  QList<QCheckBox*> boxes;
  ASSERT_TRUE(waitFor([&] {
    boxes = wizard->findChildren<QCheckBox*>("deviceConfigurationCheckBox");
    boxes.removeIf([](QCheckBox* box) { return !box->isVisible(); });
    return boxes.size() >= 2;
  }));
  for (auto* box : boxes.mid(0, 2)) click(box);
  click(shownNamed<QAbstractButton>(wizard, "mask-page-continue"));
  ASSERT_TRUE(waitFor([&] { return wizard->editor() && wizard->editor()->currentSelector(); }));
  ASSERT_NO_FATAL_FAILURE(drawOneArea(wizard));
  shootBothSizes(window, "02_mask_drawn");
  ASSERT_NO_FATAL_FAILURE(saveMask(wizard, "walk"));

  // (3) One identification field defined on its settings page.
  open(Tab::settings);
  click(shownNamed<QAbstractButton>(page.currentContent(), "openMeasurementIdentification"));
  QWidget* fields = nullptr;
  ASSERT_TRUE(waitFor([&] { return (fields = shownNamed(&page, "measurementIdentificationSettingsPage")) != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(defineIdentificationField(fields, "Walker"));
  click(shownNamed<QAbstractButton>(&page, "settingsBack"));

  // (4) Measured for two seconds with both mats live, identified, stopped and saved.
  open(Tab::measure);
  QDialog* identification = nullptr;
  ASSERT_TRUE(waitFor([&] { return (identification = openDialog("measurementIdentificationDialog")) != nullptr; }));
  auto* value = identification->findChild<QLineEdit*>("valueField0");
  ASSERT_NE(value, nullptr);
  QTest::mouseClick(value, Qt::LeftButton);
  QTest::keyClicks(value, "W-98");
  click(identification->findChild<QAbstractButton*>("continue"));
  click(shownNamed<QAbstractButton>(page.currentContent(), "startMeasurement"));
  LiveMeasurement* live = nullptr;
  ASSERT_TRUE(waitFor([&] {
    if (auto* again = openDialog("measurementIdentificationDialog")) {
      if (auto* next = again->findChild<QAbstractButton*>("continue")) next->click();
    }
    live = shown<LiveMeasurement>(page.currentContent());
    return live && live->panels().size() == 2 &&
           std::all_of(live->panels().begin(), live->panels().end(), [](auto* panel) { return panel->framesDrawn() > 20; });
  })) << "both mats draw live";
  EXPECT_TRUE(showsText(live, "Walker: W-98"));
  shootBothSizes(window, "04_measuring");
  openEveryMenu(&window, "04_measuring");
  ASSERT_NO_FATAL_FAILURE(stopMeasuring(page));
  if (auto* save = buttonWithText(page.currentContent(), "Save from stream")) click(save);
  QString savedName;
  ASSERT_TRUE(waitFor([&] {
    for (auto* label : page.currentContent()->findChildren<QLabel*>()) {
      if (label->isVisible() && label->text().endsWith(".tesmar")) savedName = QFileInfo(label->text()).fileName();
    }
    return !savedName.isEmpty();
  }, 60s));
  shootBothSizes(window, "05_saved");
  openEveryMenu(&window, "05_saved");

  // (5) Replayed from the archive.
  open(Tab::archive);
  QWidget* row = openArchiveRow(page, [&](const QString& path) { return path.endsWith("/" + savedName); });
  ASSERT_NE(row, nullptr) << savedName.toStdString();
  const fs::path saved = row->objectName().mid(QString("archive-day-file:").size()).toStdString();
  ASSERT_TRUE(fs::exists(saved)) << saved;
  QTest::mouseClick(row, Qt::LeftButton);
  TesmarMeasurementPreview* preview = nullptr;
  FrameSlider* slider = nullptr;
  ASSERT_TRUE(waitFor([&] {
    preview = shown<TesmarMeasurementPreview>(&page);
    slider = preview ? shown<FrameSlider>(preview) : nullptr;
    return slider && slider->maximum() > 0;
  }, 120s));
  click(shownNamed<QAbstractButton>(preview, TesmarMeasurementPreview::kChartControlsItem));
  QAbstractButton* timeControls = nullptr;
  ASSERT_TRUE(waitFor([&] { return (timeControls = buttonWithText(&window, "Show time control buttons")) != nullptr; }, 30s));
  if (!timeControls->isChecked()) tick(timeControls);
  click(shownNamed<QAbstractButton>(&window, "toolbarDrawerClose"));
  QAbstractButton* play = nullptr;
  ASSERT_TRUE(waitFor([&] { return (play = shownNamed<QAbstractButton>(preview, "Play")) != nullptr; }, 30s));
  const QString frameBefore = shownFrame(&window);
  click(play);
  EXPECT_TRUE(waitFor([&] { return !frameBefore.isEmpty() && shownFrame(&window) != frameBefore; }, 30s))
      << "the replay moves on from " << frameBefore.toStdString();
  shootBothSizes(window, "06_replaying");
  click(shownNamed<QAbstractButton>(preview, "Stop"));

  // (6) A note written, then read back when the note is opened again.
  const QString note = "Walked the whole program";
  for (const bool again : {false, true}) {
    click(shownNamed<QAbstractButton>(preview, TesmarMeasurementPreview::kEditNoteItem));
    QDialog* dialog = nullptr;
    ASSERT_TRUE(waitFor([&] { return (dialog = openDialog(kEditNoteDialog)) != nullptr; }, 30s));
    auto* field = dialog->findChild<QPlainTextEdit*>(kEditNoteField);
    ASSERT_NE(field, nullptr);
    if (again) {
      EXPECT_EQ(field->toPlainText(), note) << "the note was kept";
      dialogShot(dialog, "07_note_again");
      QTest::keyClick(dialog, Qt::Key_Escape);
    } else {
      QTest::mouseClick(field->viewport(), Qt::LeftButton);
      QTest::keyClicks(field, note);
      dialogShot(dialog, "07_note");
      click(dialog->findChild<QAbstractButton*>("preview-edit-note-save"));
    }
    ASSERT_TRUE(waitFor([&] { return !openDialog(kEditNoteDialog); }, 30s));
    ASSERT_TRUE(waitFor([&] { return (preview = shown<TesmarMeasurementPreview>(&page)) != nullptr; }, 60s));
  }

  // (7) The mask applied to the replay: its area is offered in the areas menu.
  click(shownNamed<QAbstractButton>(preview, TesmarMeasurementPreview::kMaskItem));
  SelectTesmarMaskPage* selection = nullptr;
  ASSERT_TRUE(waitFor([&] { return (selection = shownPage<SelectTesmarMaskPage>("select-tesmar-mask-page")) != nullptr; }));
  ASSERT_TRUE(waitFor([&] { return selection->list()->count() >= 1 && !selection->isBusy(); }));
  QTest::mouseClick(selection->list()->viewport(), Qt::LeftButton, Qt::NoModifier,
                    selection->list()->visualItemRect(selection->list()->item(0)).center());
  ASSERT_TRUE(waitFor([&] { return !selection->isBusy() && selection->chosen(); }));
  shootBothSizes(window, "08_mask_chosen");
  // Choosing the row may take the replay back at once; else Continue does.
  if (auto* next = shownNamed<QAbstractButton>(selection, "select-mask-continue")) click(next);
  ActiveMaskAreasMenu* areas = nullptr;
  ASSERT_TRUE(waitFor([&] {
    preview = shown<TesmarMeasurementPreview>(&page);
    areas = preview ? shownNamed<ActiveMaskAreasMenu>(preview, TesmarMeasurementPreview::kMaskAreasItem) : nullptr;
    return areas && !areas->areasMenu()->actions().isEmpty();
  }, 60s)) << "the mask's area is offered on the replay";
  shootBothSizes(window, "09_masked");
  openEveryMenu(&window, "09_masked");

  // (8) Exported from the replay's menu: ASCII and the legacy format, each beside the recording and
  // its success said. A peak beyond the legacy format's range is exported clipped.
  for (const auto& [action, extension] : {std::pair{"legacyExport-asc", ".asc"}, std::pair{"legacyExport-mat", ".mat"}}) {
    const std::string step = std::string("10_export_") + action;
    const auto before = filesWith(saved.parent_path(), extension);
    click(shownNamed<QAbstractButton>(preview, TesmarMeasurementPreview::kExportAsItem));
    ASSERT_NO_FATAL_FAILURE(chooseFromMenu("legacyExportMenu", action));
    QString said;
    const auto answer = [&](const char* dialogName, const char* buttonName) {
      auto* dialog = openDialog(dialogName);
      auto* button = dialog ? dialog->findChild<QAbstractButton*>(buttonName) : nullptr;
      if (!button || !button->isVisible() || !button->isEnabled()) return false;
      dialogShot(dialog, step + "_" + dialogName);
      QTest::mouseClick(button, Qt::LeftButton);
      return true;
    };
    EXPECT_TRUE(waitFor([&] {
      answer(kSelectDevicesDialog, "legacyExport-select-devices-ok");
      answer(kLegacyPressureDialogName, "clippingButton");
      if (auto* result = openDialog("legacyExportResult"); result && said.isEmpty()) {
        said = qobject_cast<QMessageBox*>(result)->text();
        dialogShot(result, step + "_result");
        QTest::mouseClick(qobject_cast<QMessageBox*>(result)->button(QMessageBox::Ok), Qt::LeftButton);
      }
      return !said.isEmpty() && !openDialog("legacyExportResult");
    }, 120s)) << action << " says how it ended";
    EXPECT_GT(filesWith(saved.parent_path(), extension).size(), before.size())
        << action << " writes a " << extension << " file beside " << saved << "; it said: " << said.toStdString();
    shootBothSizes(window, step);
  }
}

// A shipped sample opened in replay from the archive's sample data, and Upload pressed in an
// installation without a Google client: the replay says so in the catalogue's words.
TEST(WholeProgramWalkTest, UploadFromTheReplayWithoutASignInSetUpSaysSo) {
  ShippedProgram program;
  ASSERT_NO_FATAL_FAILURE(program.start());
  MainPage& page = *program.page;
  QWidget& window = program.window;
  click(page.navigation()->entry(Tab::archive));
  QWidget* row = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (auto* tile : page.currentContent()->findChildren<QFrame*>()) {
      if (tile->isVisible() && tile->objectName().startsWith("archive-day-file:") &&
          tile->objectName().endsWith("/sample data/simulated_left_mat.tesmar")) {
        row = tile;
        return true;
      }
    }
    for (auto* frame : page.currentContent()->findChildren<QFrame*>()) {
      auto* card = dynamic_cast<ArchiveExpansionCard*>(frame);
      if (card && card->isVisible() && !card->isExpanded()) {
        QTest::mouseClick(card->headerButton(), Qt::LeftButton);
        break;
      }
    }
    return false;
  }, 120s)) << "the shipped sample in the archive";
  QTest::mouseClick(row, Qt::LeftButton);
  TesmarMeasurementPreview* preview = nullptr;
  QAbstractButton* upload = nullptr;
  ASSERT_TRUE(waitFor([&] {
    preview = shown<TesmarMeasurementPreview>(&page);
    upload = preview ? shownNamed<QAbstractButton>(preview, "upload-to-drive-button") : nullptr;
    return upload && upload->isEnabled();
  }, 120s)) << "the replay's Upload";
  click(upload);
  const QString expected = uiTexts(&window).googleSignInNotSetUp();
  QLabel* told = nullptr;
  EXPECT_TRUE(waitFor([&] {
    told = shownNamed<QLabel>(&window, "snackBar");
    return told && told->text() == expected;
  }, 30s)) << "the replay said: " << (told ? told->text().toStdString() : std::string("nothing"));
  shootBothSizes(window, "01_upload_not_set_up");
}

// An app bar item of the shown tab, by its words.
QAbstractButton* appBarItem(QWidget* root, const QString& label) {
  for (auto* item : root->findChildren<ZelvoAppBarItem*>()) {
    if (item->isVisible() && wordsOf(item->label()) == label) return item;
  }
  return nullptr;
}

TEST(WholeProgramWalkTest, TheSimulatedInsolesDownloadedAndAForceFileOpened) {
  ShippedProgram program;
  ASSERT_NO_FATAL_FAILURE(program.start());
  MainPage& page = *program.page;

  // (1) The insoles found by "Scan USB", both chosen and downloaded.
  click(page.navigation()->entry(Tab::manageDevices));
  std::vector<QAbstractButton*> insoles;
  ASSERT_TRUE(waitFor([&] {
    insoles.clear();
    for (auto* box : page.currentContent()->findChildren<QCheckBox*>()) {
      if (box->isVisible() && box->objectName().startsWith("usbDevice_")) insoles.push_back(box);
    }
    if (!insoles.empty()) return true;
    auto* scan = dynamic_cast<BusyAppBarItem*>(appBarItem(page.currentContent(), "Scan USB"));
    if (scan && scan->isEnabled() && !scan->isBusy()) QTest::mouseClick(scan, Qt::LeftButton);
    return false;
  }, 120s)) << "the simulated insoles are listed";
  shootBothSizes(program.window, "01_insoles_listed");
  // Each tick may rebuild the list: the boxes are found again by their names.
  const qsizetype count = insoles.size();
  for (qsizetype i = 0; i < count; ++i) {
    const QString name = QString("usbDevice_%1").arg(i);
    auto* box = shownNamed<QAbstractButton>(page.currentContent(), name.toUtf8().constData());
    ASSERT_NE(box, nullptr) << name.toStdString();
    if (!box->isChecked()) tick(box);
    ASSERT_TRUE(waitFor([&] {
      auto* again = shownNamed<QAbstractButton>(page.currentContent(), name.toUtf8().constData());
      return again && again->isChecked();
    })) << name.toStdString();
  }
  QAbstractButton* download = nullptr;
  ASSERT_TRUE(waitFor([&] { return (download = appBarItem(page.currentContent(), "Download")) && download->isEnabled(); }, 30s));
  click(download);
  QDialog* done = nullptr;
  ASSERT_TRUE(waitFor([&] {
    done = openDialog("usbDownloadCompleteDialog");
    return done || openDialog("usbDownloadErrorDialog");
  }, 180s)) << "the download ends";
  ASSERT_NE(done, nullptr) << "the download failed";
  dialogShot(done, "02_downloaded");
  EXPECT_TRUE(showsText(done, "Download complete")) << "no insole failed";
  click(done->findChild<QAbstractButton*>("ok"));
  shootBothSizes(program.window, "02_downloaded");

  // (1b) "Repair IMU" on one insole: its firmware images do not ship, and the failure says so.
  for (qsizetype i = 0; i < count; ++i) {
    const QString name = QString("usbDevice_%1").arg(i);
    auto* box = shownNamed<QAbstractButton>(page.currentContent(), name.toUtf8().constData());
    ASSERT_NE(box, nullptr) << name.toStdString();
    if (box->isChecked() != (i == 0)) tick(box);
    ASSERT_TRUE(waitFor([&] {
      auto* again = shownNamed<QAbstractButton>(page.currentContent(), name.toUtf8().constData());
      return again && again->isChecked() == (i == 0);
    })) << name.toStdString();
  }
  QAbstractButton* repair = nullptr;
  ASSERT_TRUE(waitFor([&] { return (repair = appBarItem(page.currentContent(), "Repair IMU")) && repair->isEnabled(); }, 30s))
      << "one insole chosen offers the repair";
  click(repair);
  QDialog* ask = nullptr;
  ASSERT_TRUE(waitFor([&] { return (ask = openDialog("repairImuDialog")) != nullptr; }, 30s));
  dialogShot(ask, "02b_repair_imu_asked");
  click(ask->findChild<QAbstractButton*>("repairImu"));
  QDialog* failed = nullptr;
  ASSERT_TRUE(waitFor([&] { return (failed = openDialog("repairImuFailedDialog")) || openDialog("repairImuUploadedDialog"); }, 60s));
  ASSERT_NE(failed, nullptr) << "a repair without firmware images cannot succeed";
  dialogShot(failed, "02b_repair_imu_failed");
  EXPECT_TRUE(showsText(failed, "The IMU repair cannot run: its firmware images are not installed with this program."));
  click(failed->findChild<QAbstractButton*>("ok"));
  EXPECT_TRUE(waitFor([&] { return openDialog("repairImuFailedDialog") == nullptr; }, 30s));

  // (2) A downloaded force file opened from the archive.
  click(page.navigation()->entry(Tab::archive));
  QWidget* row = openArchiveRow(page, [](const QString& path) { return path.endsWith(".load"); });
  ASSERT_NE(row, nullptr) << "the force files are in the archive";
  shootBothSizes(program.window, "03_force_files_in_the_archive");
  const QString forceFile = QFileInfo(row->objectName().mid(QString("archive-day-file:").size())).fileName();
  QTest::mouseClick(row, Qt::LeftButton);
  QAbstractButton* back = nullptr;
  ASSERT_TRUE(waitFor([&] {
    back = shownNamed<QAbstractButton>(&page, "forcePreviewBack");
    return back && showsText(&page, forceFile);
  }, 120s)) << "the force chart page of " << forceFile.toStdString() << " shows";
  shootBothSizes(program.window, "04_force_file");
  openEveryMenu(&program.window, "04_force_file");
  click(back);
  ASSERT_TRUE(waitFor([&] { return shownNamed(&page, "local-archive-page") != nullptr; }, 30s)) << "back in the archive";

  // (3) A .pdo the user brings, imported and opened: it shows, and its note cannot be edited.
  QTemporaryDir brought;
  const QString pdo = brought.filePath("Run of the old system.pdo");
  {
    auto fixture = testing::pdo_fixture::twoDevices();
    fixture.devices[0].records = testing::pdo_fixture::ramp(600, 10, 2);
    fixture.devices[1].records = testing::pdo_fixture::ramp(600, 10, 3);
    const auto bytes = fixture.bytes();
    std::ofstream out(pdo.toStdString(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good());
  }
  click(shownNamed<QAbstractButton>(&page, "archive-import-button"));
  QDialog* source = nullptr;
  ASSERT_TRUE(waitFor([&] { return (source = openDialog("archive-import-source-dialog")) != nullptr; }, 30s));
  dialogShot(source, "05_import_asked");
  // The file dialog runs a loop of its own: it is answered from inside that loop.
  WhenShown answer([] { return shownFileDialog() != nullptr; },
                   [&] { answerFileDialog(*shownFileDialog(), pdo, "05_import_file_chosen"); });
  click(source->findChild<QAbstractButton*>("archive-import-files"));
  ASSERT_TRUE(waitFor([&] { return answer.done; }, 30s)) << "the import asks for files";
  QAbstractButton* note = nullptr;
  ASSERT_TRUE(waitFor([&] {
    note = shownNamed<QAbstractButton>(&page, "forcePreviewEditNote");
    return note && showsText(&page, "Run of the old system.pdo");
  }, 120s)) << "the imported .pdo opens in the force chart page";
  shootBothSizes(program.window, "06_pdo_opened");
  EXPECT_FALSE(note->isEnabled()) << "the format keeps no note";
  EXPECT_EQ(note->toolTip(), QString("This file is read only: its format keeps no note."));
  openEveryMenu(&program.window, "06_pdo_opened");
  click(shownNamed<QAbstractButton>(&page, "forcePreviewBack"));
  EXPECT_TRUE(waitFor([&] { return shownNamed(&page, "local-archive-page") != nullptr; }, 30s)) << "back in the archive";
}

// The emulator on loopback with its card, the card's web side on the standard HTTP port.
class EmulatorOnLoopback {
 public:
  EmulatorOnLoopback(const std::filesystem::path& card, std::vector<std::string> arguments)
      : _server(card), _emulator([&] {
          arguments.insert(arguments.end(), {"--sd-card", card.string()});
          return arguments;
        }()) {}

  // The program started and the emulator added by its address and connected.
  void startAndConnect(ShippedProgram& program) {
    ASSERT_TRUE(_server.ready) << "the card's HTTP side could not take port 80";
    ASSERT_TRUE(_emulator.ready);
    ASSERT_NO_FATAL_FAILURE(program.start());
    ASSERT_NO_FATAL_FAILURE(connectByAddress(*program.page, _emulator.tcpPort, "01_address_typed", "02_emulator_found"));
  }

 private:
  CardServer _server;
  testing::EmulatorProcess _emulator;
};

// A configuration that ships with the program written out as a file.
void writeBundled(const QString& name, const std::filesystem::path& file) {
  QFile bundled(":/assets/configs/" + name + ".tesmarconfig");
  ASSERT_TRUE(bundled.open(QIODevice::ReadOnly)) << name.toStdString();
  std::filesystem::create_directories(file.parent_path());
  QFile copy(QString::fromStdString(file.string()));
  ASSERT_TRUE(copy.open(QIODevice::WriteOnly)) << file;
  ASSERT_EQ(copy.write(bundled.readAll()), bundled.size());
}

TEST(WholeProgramWalkTest, TheEmulatorAddedByItsAddressItsCardDownloadedAndItsFirmwarePage) {
  // The emulator's card holds one recording of its own, made with its bundled configuration.
  QTemporaryDir card;
  ASSERT_TRUE(card.isValid());
  const QString configuration = card.filePath("recording.tesmarconfig");
  ASSERT_NO_FATAL_FAILURE(writeBundled("tesmar_emulator", configuration.toStdString()));
  const std::string recording = QDateTime::currentDateTimeUtc().addSecs(-60).toString("yyMMdd_HHmmss").toStdString() + "_EM01_0001";
  const fs::path sdCard = fs::path(card.path().toStdString()) / "sd";
  fs::create_directories(sdCard);
  EmulatorOnLoopback emulated(sdCard, {"--device-id", "EMU-WALK", "--recording-config", configuration.toStdString(),
                                       "--preload-recording", recording + ":300"});
  ShippedProgram program;

  // (1) Added by its address and connected.
  ASSERT_NO_FATAL_FAILURE(emulated.startAndConnect(program));
  MainPage& page = *program.page;
  QWidget& window = program.window;
  shootBothSizes(window, "03_emulator_connected");

  // (2) Its firmware page: with no catalogue to reach, the page says what is missing.
  QWidget* emulatorCard = cardShowing(&page, "connectedDeviceItem", "127.0.0.1");
  ASSERT_NE(emulatorCard, nullptr);
  click(shownNamed<QAbstractButton>(emulatorCard, "detailsButton"));
  QWidget* details = nullptr;
  ASSERT_TRUE(waitFor([&] { return (details = shownNamed(&page, "tesmarDetailsPage")) != nullptr; }, 30s));
  meetPage(window, "04_details");
  click(shownNamed<QAbstractButton>(details, "openFirmwarePageButton"));
  QWidget* firmware = nullptr;
  ASSERT_TRUE(waitFor([&] { return (firmware = shownNamed(&page, "updateFirmwarePage")) != nullptr; }, 30s));
  ASSERT_TRUE(waitFor([&] {
    return shownNamed(firmware, "loginToAccessCatalog") || shownNamed(firmware, "firmwareError");
  }, 60s)) << "the firmware page says why no catalogue is offered";
  EXPECT_TRUE(showsText(firmware, "3.1.0.0")) << "the installed firmware is named";
  EXPECT_EQ(shownNamed(firmware, "upToDateText"), nullptr) << "with no release to compare, the device is not called up to date";
  meetPage(window, "05_firmware");
  click(shownNamed<QAbstractButton>(firmware, "backButton"));
  ASSERT_TRUE(waitFor([&] { return shownNamed(&page, "tesmarDetailsPage") != nullptr; }, 30s));
  click(shownBack(&page));
  ASSERT_TRUE(waitFor([&] { return cardShowing(&page, "connectedDeviceItem", "127.0.0.1") != nullptr; }, 30s));

  // (3) Every measurement on its card downloaded and added to the archive.
  QAbstractButton* downloadAll = nullptr;
  ASSERT_TRUE(waitFor([&] { return (downloadAll = appBarItem(page.currentContent(), "Download all")) && downloadAll->isEnabled(); }, 30s));
  click(downloadAll);
  QDialog* ask = nullptr;
  ASSERT_TRUE(waitFor([&] { return (ask = openDialog("downloadAllDialog")) != nullptr; }, 30s));
  dialogShot(ask, "06_download_all_asked");
  click(ask->findChild<QAbstractButton*>("download"));
  QWidget* downloads = nullptr;
  QAbstractButton* add = nullptr;
  ASSERT_TRUE(waitFor([&] {
    downloads = shownNamed(&page, "downloadAllMeasurementsPage");
    add = downloads ? shownNamed<QAbstractButton>(downloads, "addToArchiveButton") : nullptr;
    return add || (downloads && shownNamed(downloads, "errorText"));
  }, 180s)) << "the download ends";
  meetPage(window, "07_downloaded");
  ASSERT_NE(add, nullptr) << (downloads ? shownNamed<QLabel>(downloads, "errorText")->text().toStdString() : "");
  EXPECT_TRUE(showsText(downloads, "1")) << "one recording found";
  click(add);
  click(page.navigation()->entry(Tab::archive));
  // The recording, not the sample data seeded at the first start.
  QWidget* row = openArchiveRow(page, [](const QString& path) { return path.endsWith(".tesmar") && !path.contains("/sample data/"); });
  ASSERT_NE(row, nullptr) << "the downloaded measurement is in the archive";
  meetPage(window, "08_in_the_archive");
}

// The settings' Lab Streaming Layer page, opened from its tile.
LslPage* openLslPage(MainPage& page) {
  click(page.navigation()->entry(Tab::settings));
  settle();
  // The tab keeps the page it showed last.
  if (auto* shown = shownPage<LslPage>("lslPage")) return shown;
  click(shownNamed<QAbstractButton>(page.currentContent(), "openLsl"));
  LslPage* lsl = nullptr;
  waitFor([&] { return (lsl = shownPage<LslPage>("lslPage")) != nullptr; }, 30s);
  return lsl;
}

// The program's own streams are not listed by it: what it sends is read by a second process, and
// its discovery finds another one's stream.
TEST(WholeProgramWalkTest, LiveFramesSentToLslReadByASecondProcessAndAnotherProgramsStreamDiscovered) {
  // No LSL library ships on this system: the program is pointed at the real library the build
  // made, configured for this run's own ports on loopback (the second processes inherit both).
  lsl::testing::useRealLslLibrary();
  ShippedProgram program;
  ASSERT_NO_FATAL_FAILURE(program.start());
  MainPage& page = *program.page;
  QWidget& window = program.window;
  ASSERT_TRUE(waitFor([&] { return cardShowing(&page, "availableDeviceItem", "sim-tesmar-left") != nullptr; }));
  ASSERT_NO_FATAL_FAILURE(connectMat(page, "sim-tesmar-left", "SIM-TESMAR-L"));
  ASSERT_NO_FATAL_FAILURE(configureMat(page, "SIM-TESMAR-L", "simulated_left_mat", "01_configured"));

  // (1) Sending switched on, then a measurement started: the page says it sends.
  LslPage* lsl = openLslPage(page);
  ASSERT_NE(lsl, nullptr);
  auto* send = shownNamed<QAbstractButton>(lsl, "lslSend");
  tick(send);
  ASSERT_TRUE(waitFor([&] { return send->isChecked(); }, 30s));
  meetPage(window, "02_sending_on");
  click(page.navigation()->entry(Tab::measure));
  settle();
  click(shownNamed<QAbstractButton>(page.currentContent(), "startMeasurement"));
  ASSERT_TRUE(waitFor([&] { return shownNamed<QAbstractButton>(page.currentContent(), "stopMeasurement") != nullptr; }, 60s));
  lsl = openLslPage(page);
  ASSERT_NE(lsl, nullptr);
  auto* status = lsl->findChild<QLabel*>("lslStatus");
  ASSERT_NE(status, nullptr);
  // Sending, or a frame the mat skipped on a busy machine reported while it goes on sending (the
  // note row is there only while it sends).
  ASSERT_TRUE(waitFor([&] {
    auto* note = lsl->findChild<QLineEdit*>("lslNote");
    return (status->text() == "Sending" || status->text() == "Native frame gap") && note && note->isVisible();
  }, 30s)) << status->text().toStdString();
  meetPage(window, "03_sending");

  // (2) A second process on the real library reads the mat's stream by its name, at the rate the
  // stream declares.
  const QString stream = "TESMAR sim-tesmar-left pressure";
  QProcess reader;
  reader.setProgram(testing::testToolPath(LSL_RECEIVE_PATH));
  constexpr int kRead = 150;
  reader.setArguments({stream, "--count", QString::number(kRead), "--info", "1", "--timeout", "120"});
  reader.start();
  ASSERT_TRUE(reader.waitForStarted());
  QByteArray read;
  ASSERT_TRUE(waitFor([&] {
    read += reader.readAllStandardOutput();
    return reader.state() == QProcess::NotRunning;
  }, 150s));
  read += reader.readAllStandardOutput();
  EXPECT_EQ(reader.exitCode(), 0) << reader.readAllStandardError().toStdString();
  double declared = 0;
  std::vector<double> stamps;
  for (const auto& line : QString::fromUtf8(read).split('\n', Qt::SkipEmptyParts)) {
    const auto fields = line.split(' ');
    if (fields[0] == "info") declared = fields.value(3).toDouble();
    if (!line.front().isDigit()) continue;
    stamps.push_back(fields[0].toDouble());
    for (int k = 1; k < fields.size(); ++k) EXPECT_TRUE(std::isfinite(fields[k].toDouble())) << line.toStdString();
  }
  ASSERT_EQ(stamps.size(), static_cast<std::size_t>(kRead)) << read.toStdString();
  for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_GE(stamps[i], stamps[i - 1]) << "never backwards, at " << i;
  ASSERT_GT(declared, 0) << read.toStdString();
  const double delivered = (kRead - 1) / (stamps.back() - stamps.front());
  EXPECT_NEAR(delivered / declared, 1.0, 0.02) << "declared " << declared << " Hz, delivered " << delivered << " Hz";

  // (3) Another program's stream found on the page by discovery, the program's own not listed.
  QProcess peer;
  peer.setProgram(testing::testToolPath(LSL_RECEIVE_PATH));
  peer.setArguments({"--publish", "Walk peer force", "--channels", "1", "--rate", "100", "--timeout", "120"});
  peer.start();
  ASSERT_TRUE(peer.waitForStarted());
  QByteArray said;
  ASSERT_TRUE(waitFor([&] {
    said += peer.readAllStandardOutput();
    return said.contains("published ") || peer.state() == QProcess::NotRunning;
  }, 30s));
  ASSERT_TRUE(said.contains("published ")) << said.toStdString() << peer.readAllStandardError().toStdString();
  const auto streamHeaders = [&] {
    QList<QToolButton*> headers = lsl->findChildren<QToolButton*>("lslStreamHeader");
    headers.removeIf([](QToolButton* header) { return !header->isVisible(); });
    return headers;
  };
  QToolButton* header = nullptr;
  ASSERT_TRUE(waitFor([&] {
    for (auto* found : streamHeaders()) {
      if (found->text().contains("Walk peer force")) header = found;
    }
    if (header) return true;
    if (auto* discover = shownNamed<QAbstractButton>(lsl, "lslDiscover"); discover && discover->isEnabled()) {
      QTest::mouseClick(discover, Qt::LeftButton);
    }
    return false;
  }, 60s)) << "the other program's stream is discovered";
  for (auto* found : streamHeaders()) EXPECT_FALSE(found->text().contains(stream)) << "the program's own stream";

  meetPage(window, "04_discovered");
  peer.kill();
  peer.waitForFinished();

  click(page.navigation()->entry(Tab::measure));
  settle();
  ASSERT_NO_FATAL_FAILURE(stopMeasuring(page));
}

// What ships, on a machine without any LSL library: the LSL page says in its own words that the
// library is not installed, where the program looked and what to install, not the loader's text.
TEST(WholeProgramWalkTest, TheLslPageWithoutALibrarySaysItIsNotInstalledAndWhereItLooked) {
  ASSERT_TRUE(qEnvironmentVariableIsEmpty("QUANTORIUM_LSL_LIBRARY_DIR"));
  ShippedProgram program;
  ASSERT_NO_FATAL_FAILURE(program.start());
  MainPage& page = *program.page;
  LslPage* lsl = openLslPage(page);
  ASSERT_NE(lsl, nullptr);
  auto* status = lsl->findChild<QLabel*>("lslStatus");
  ASSERT_NE(status, nullptr);
  click(shownNamed<QAbstractButton>(lsl, "lslDiscover"));
  const QString said = "The Lab Streaming Layer library (liblsl) is not installed. The program looked for: "
                       "liblsl.so.2, liblsl.so. Install liblsl 1.16 or later in the system's library folders, "
                       "or set QUANTORIUM_LSL_LIBRARY_DIR to the folder that holds it.";
  ASSERT_TRUE(waitFor([&] { return status->text() == said; }, 30s)) << status->text().toStdString();
  EXPECT_FALSE(status->text().contains("Failed to load")) << "never the loader's text";
  meetPage(program.window, "01_lsl_without_library");
}

TEST(WholeProgramWalkTest, AConfigurationCreatedInTheManufacturerWizard) {
  ShippedProgram program;
  ASSERT_NO_FATAL_FAILURE(program.start());
  MainPage& page = *program.page;
  click(page.navigation()->entry(Tab::manufacturer));
  settle();
  QAbstractButton* primary = nullptr;
  const auto next = [&](const char* step) {
    ASSERT_TRUE(waitFor([&] { return (primary = shownNamed<QAbstractButton>(&page, "manufacturerPrimary")) && primary->isEnabled(); }, 30s))
        << step;
    meetPage(program.window, step);
    click(primary);
  };

  // (1) A new mat: four electrical cells chosen on the matrix.
  click(shownNamed<QAbstractButton>(&page, "wizardCreateNew"));
  ManufacturerElectricalCellsGrid* grid = nullptr;
  ASSERT_TRUE(waitFor([&] { return (grid = shown<ManufacturerElectricalCellsGrid>(&page)) != nullptr; }, 30s));
  settle();
  for (int cell : {0, 1, 2, 3}) QTest::mouseClick(grid, Qt::LeftButton, {}, grid->tileRect(cell).center());
  ASSERT_TRUE(waitFor([&] { return showsText(&page, "4"); }, 10s));
  ASSERT_NO_FATAL_FAILURE(next("01_electrical_cells"));

  // (2) A rectangular geometry of 2 x 2 cells.
  QAbstractButton* rectangular = nullptr;
  ASSERT_TRUE(waitFor([&] { return (rectangular = shownNamed<QAbstractButton>(&page, "wizardRectangular")) != nullptr; }, 30s));
  click(rectangular);
  QDialog* dialog = nullptr;
  ASSERT_TRUE(waitFor([&] { return (dialog = openDialog("rectangularGeometryDialog")) != nullptr; }, 30s));
  for (const auto& [field, value] : {std::pair{"rows", "2"}, std::pair{"columns", "2"}, std::pair{"cellWidth", "10"}, std::pair{"cellHeight", "10"}}) {
    typeInto(dialog->findChild<QLineEdit*>(field), value);
  }
  dialogShot(dialog, "02_rectangle");
  click(dialog->findChild<QAbstractButton*>("continue"));
  ASSERT_TRUE(waitFor([&] { return !openDialog("rectangularGeometryDialog"); }, 30s));
  ASSERT_NO_FATAL_FAILURE(next("03_geometry"));

  // (3) Each drawn cell given its electrical cell in turn.
  ManufacturerImportedGeometryGrid* drawing = nullptr;
  ASSERT_TRUE(waitFor([&] { return (drawing = shown<ManufacturerImportedGeometryGrid>(&page)) && drawing->paths().size() == 4; }, 30s));
  settle();
  for (const auto& path : drawing->paths()) QTest::mouseClick(drawing, Qt::LeftButton, {}, path.boundingRect().center().toPoint());
  ASSERT_NO_FATAL_FAILURE(next("04_assigned"));

  // (4) The default palette, then the mat's identifier.
  ASSERT_TRUE(waitFor([&] { return shownNamed(&page, "selectManufacturerPalettePage") != nullptr; }, 30s));
  ASSERT_NO_FATAL_FAILURE(next("05_palette"));
  QLineEdit* id = nullptr;
  ASSERT_TRUE(waitFor([&] { return (id = shownNamed<QLineEdit>(&page, "tesmarId")) != nullptr; }, 30s));
  typeInto(id, "WALK-98");
  ASSERT_NO_FATAL_FAILURE(next("06_text_fields"));

  // (5) Saved where the save dialog is told.
  const fs::path target = fs::path(std::getenv("HOME")) / "walk_mat";
  ASSERT_TRUE(waitFor([&] { return (primary = shownNamed<QAbstractButton>(&page, "manufacturerPrimary")) && primary->isEnabled(); }, 30s));
  meetPage(program.window, "07_save");
  WhenShown answer([] { return shownFileDialog() != nullptr; },
                   [&] { answerFileDialog(*shownFileDialog(), QString::fromStdString(target.string()), "08_save_dialog"); });
  click(primary);
  const fs::path written = fs::path(target.string() + ".tesmarconfig");
  ASSERT_TRUE(waitFor([&] { return answer.done && fs::exists(written); }, 60s)) << written;
  EXPECT_TRUE(waitFor([&] { return showsText(&program.window, "Configuration saved to"); }, 30s));
  meetPage(program.window, "09_saved");
}

// What stands in for a real part on the shown screen: a placeholder page, or a button that is
// only there to be disabled until its page exists.
std::vector<std::string> standIns(QWidget& window) {
  std::vector<std::string> found;
  for (auto* widget : window.findChildren<QWidget*>("placeholderPage")) {
    if (widget->isVisible()) found.push_back("a placeholder page");
  }
  for (const char* name : {"archive-sync-trevanis-button", "archive-sync-hulva-button"}) {
    if (auto* button = shownNamed<QAbstractButton>(&window, name); button && !button->isEnabled()) {
      found.push_back(std::string("the disabled ") + name);
    }
  }
  return found;
}

// No stand-in page and no disabled stand-in button on any tab or settings page.
TEST(WholeProgramWalkTest, NothingStandsInOnAnyTabOrSettingsPage) {
  ShippedProgram program;
  ASSERT_NO_FATAL_FAILURE(program.start());
  MainPage& page = *program.page;
  std::vector<std::string> found;
  const auto look = [&](const std::string& where) {
    settle();
    for (const auto& standIn : standIns(program.window)) found.push_back(where + ": " + standIn);
  };
  for (const auto tab : getNavOptions()) {
    click(page.navigation()->entry(tab));
    look("tab " + tabName(tab));
  }
  std::vector<std::string> silent;
  walkSettingsSections(page, program.window, [&](const std::string& step, QWidget& shown) {
    settle();
    for (const auto& standIn : standIns(shown)) found.push_back(step + ": " + standIn);
  }, silent);
  std::string all;
  for (const auto& line : found) all += "\n  " + line;
  EXPECT_TRUE(found.empty()) << all;
}

}  // namespace
}  // namespace quantorium
