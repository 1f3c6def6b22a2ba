/*
 * Drives the measure and devices tabs by clicking their widgets, then checks the outcome on
 * screen, in the holders of the root tree and on disk. SetUp builds a new tree for each test; a
 * test then opens a tab through tabContent() and, where it needs mats ready to measure, calls
 * connectConfiguredMats(). Results arrive through the event loop and a virtual clock, so a check
 * that follows a click has to wait in pump(), which moves both on. Derived fixtures add the quit
 * scenario and a storage folder that is filled before the tree is made.
 */
#include <algorithm>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QMainWindow>
#include <QTest>

#include <filesystem>
#include <fstream>
#include <memory>

#include <nlohmann/json.hpp>

#include "archive_catalog/measurement_archive_page_cubit.h"
#include "core/file_kinds.h"
#include "device_config/add_configuration_file_button.h"
#include "hub/devices_order_cubit.h"
#include "hub/tesmar_connection_hub.h"
#include "hub/ui/battery_status_line.h"
#include "hub/ui/connected_device_card.h"
#include "hub/ui/connected_devices_strip.h"
#include "link/device/tesmar_wifi_device.h"
#include "shell/device_app_bar_groups.h"
#include "shell_interface/shell_dialogs.h"
#include "widgets/snack_bar.h"
#include "widgets/ui_texts.h"
#include "camera/camera_devices_cubit.h"
#include "camera/oculane/camera_platform.h"
#include "camera/ui/camera_devices_column.h"
#include "camera_plugin_fakes.h"
#include "camera_properties_fake.h"
#include "device_config/device_information.h"
#include "hub/device_connection_bloc.h"
#include "hub/simulated_tesmar_device.h"
#include "hub/simulated_tesmar_repository.h"
#include "measuring/live/live_device_panel.h"
#include "measuring/live/live_measurement.h"
#include "measuring/live/measuring_page.h"
#include "measuring/live_recording_saving.h"
#include "measuring/live_recording_serializer_bloc.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "measuring/ui/measurement_controls.h"
#include "measuring/ui/measuring_status_views.h"
#include "shell/left_navigation_menu.h"
#include "shell/main_page.h"
#include "shell/root_mediators.h"
#include "shell_test_support.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using Tab = LeftNavigationMenuState;

// The views carry no meta-object of their own, so they are told apart by their C++ type.
template <class W>
W* shown(QWidget* root) {
  // Accepting null lets a caller pass the result of a cast that may have failed, such as
  // shown<LiveMeasurement>(visualization()), and simply poll until there is something to find.
  if (!root) return nullptr;
  for (auto* w : root->findChildren<QWidget*>()) {
    // isVisibleTo() asks whether the widget would show if the root did, so a view hidden inside
    // the root is passed over. The root itself is not among its children and is never returned.
    if (auto* match = dynamic_cast<W*>(w); match && w->isVisibleTo(root)) return match;
  }
  return nullptr;
}

std::vector<std::filesystem::path> filesBelow(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  // The iterator throws on a folder that does not exist, and a missing folder here just means that
  // nothing was saved.
  if (!std::filesystem::exists(folder)) return found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) found.push_back(e.path());
  }
  return found;
}

// The whole program below the window: the root tree, its mediators and the main page, over two
// simulated mats and the fake camera plug-in.
class MeasureTabTest : public ::testing::Test {
 protected:
  // The order matters: folders, then what beforeTree() writes into them, then the tree that reads
  // them, and the mediators and the page last, since both are built on the tree.
  void SetUp() override {
    // As at start-up: the storage folders exist before the tree is made.
    ASSERT_FALSE(validateDirectoryPermission(
        StorageAppConfig().withRoot(DirEntry{"/unused", fixture.folder.path().string(), false})));
    beforeTree();
    auto inputs = fixture.inputs();
    inputs.cameraPlatform = services.platform;
    root = std::make_unique<GlobalDependencyInjection>(std::move(inputs));
    window = std::make_unique<QMainWindow>();
    window->resize(1400, 860);
    root->attachTo(window.get());
    mediators = std::make_unique<RootMediators>(*root, testing::quietStaticScans());
    // The window takes ownership as soon as this becomes its central widget. The member is only a
    // way to reach it.
    page = new MainPage(*root, window.get());
    window->setCentralWidget(page);
    window->show();
  }
  void TearDown() override {
    // Widgets first, then the mediators and the holders they observe.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // A test that stopped at a failed assertion can leave a dialog open. topLevelWidgets()
      // returns a list of its own, so deleting while walking through it does not disturb the loop.
      if (qobject_cast<QDialog*>(w)) delete w;
    }
    // Deletes the main page with it, so the page member must not be used from here on.
    window.reset();
    testing::drainEvents();
    mediators.reset();
    if (auto cameras = root->read<CameraDevicesCubit>()) {
      // Each camera is disposed of and each mat disconnected, and runTask() sees every task
      // through before the next step, while the tree they belong to is still open.
      for (const auto& camera : cameras->state().cameras) (void)testing::runTask(camera->dispose());
    }
    // Goes through the mats of the repository, not just those a test connected, so no test has to
    // tidy up after itself.
    for (const auto& mat : root->read<SimulatedTesmarRepository>()->devices()) (void)testing::runTask(mat->disconnect());
    testing::drainEvents();
    root->close();
    root.reset();
    testing::drainEvents();
  }

  // What the storage holds before the program starts.
  virtual void beforeTree() {}

  // The virtual clock follows real time, so the holders' timeouts mean what they say under load.
  bool pump(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    // Measures from the start of this call, so real time that passes between two calls is not
    // added to the virtual clock.
    QElapsedTimer real;
    real.start();
    qint64 advanced = 0;
    return testing::pumpUntil(
        [&] {
          const qint64 now = real.elapsed();
          // Only the difference since the last poll is added. Polls at 5 ms and 12 ms advance the
          // clock by 5 and then by 7; a second poll within the same millisecond adds nothing. The
          // clock moves before done() is asked, so the condition sees the new time.
          if (now > advanced) {
            fixture.clock.advance(std::chrono::milliseconds(now - advanced));
            advanced = now;
          }
          return done();
        },
        limit);
  }

  // A failed ASSERT leaves only this function: the test is marked as failed, but the caller goes
  // on with its next line.
  void click(QAbstractButton* button) {
    ASSERT_NE(button, nullptr);
    // mouseClick() without a position hits the centre of the widget, so the button needs a size as
    // well as being visible and enabled. Right after a view is built the layout may not have given
    // it one yet.
    ASSERT_TRUE(pump([&] { return button->isVisible() && button->isEnabled() && !button->rect().isEmpty(); }))
        << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
  }

  // The two simulated mats, each with its configuration on its card: the automatic configuration
  // fetches and applies it when they connect.
  std::vector<std::shared_ptr<SimulatedTesmarDevice>> connectConfiguredMats() {
    fixture.debugSettings->setSimulatedDevicesEnabled(true);
    auto mats = root->read<SimulatedTesmarRepository>()->devices();
    // Keeps the first two. The repository has to offer at least that many, since resize() would
    // fill up a shorter list with null pointers that the loop then follows.
    mats.resize(2);
    for (const auto& mat : mats) {
      const auto configuration = testing::calibratedGridConfiguration(mat->id(), 8, 8).withCellGroupToColorPalette(
          {{"0", TesmarColorPalette({{1, 0xFF1E88E5}, {20, 0xFFE53935}})}});
      const auto bytes = TesmarConfigurationFileMagician::configurationFileBytes(configuration);
      // The upload comes before connect(), because the fetch on connecting looks for the file
      // then. The file is named after the id of the mat, as is the configuration inside it.
      EXPECT_TRUE(testing::runTask(mat->uploadBytes(bytes, "/sdcard/configuration/" + mat->id() + ".tesmarconfig", {}))
                      .isSuccess());
      (void)testing::runTask(mat->connect());
    }
    auto devices = root->read<DeviceConnectionBloc>();
    auto information = root->read<DeviceInformationCubit>();
    // Being connected is not enough. The configuration arrives a little later, and a test that
    // pressed start in between would be asked for one, so both mats must have theirs active before
    // this returns.
    EXPECT_TRUE(pump([&] {
      if (devices->state().connectedDevices().size() != 2) return false;
      for (const auto& mat : mats) {
        const auto entry = information->state().active(mat->id());
        if (!entry || !entry->configuration()) return false;
      }
      return true;
    })) << "the mats were not configured on connecting";
    return mats;
  }

  // Returns the content as it is after the click. The tests ask again after each change of tab and
  // do not go on using the earlier pointer.
  QWidget* tabContent(Tab tab) {
    click(page->navigation()->entry(tab));
    return page->currentContent();
  }

  // Declared first because the camera services below take the address of its clock. The same goes
  // for the plug-in, which has to exist before the services, and for the services before the
  // properties.
  testing::RootFixture fixture;
  // Starts without any camera. The camera test fills in the names later and refreshes.
  std::shared_ptr<testing::FakeOsCameraPlugin> plugin =
      std::make_shared<testing::FakeOsCameraPlugin>(std::vector<std::string>{});
  testing::CameraLayer services{oculane::CameraPlatformServices{"windows", &fixture.clock, plugin, nullptr}};
  testing::FakeCameraProperties properties{services.channels};
  std::unique_ptr<GlobalDependencyInjection> root;
  std::unique_ptr<RootMediators> mediators;
  std::unique_ptr<QMainWindow> window;
  MainPage* page = nullptr;
};

TEST_F(MeasureTabTest, AMeasurementRunsFromStartToASavedFileThatTheArchiveLists) {
  // No mat yet: the hint, whose button leads to the devices tab.
  auto* content = tabContent(Tab::measure);
  ASSERT_NE(content, nullptr);
  auto* measuringPage = shown<MeasuringPage>(content);
  ASSERT_NE(measuringPage, nullptr);
  auto* hint = dynamic_cast<NoConnectedDevicesHint*>(measuringPage->body());
  ASSERT_NE(hint, nullptr);
  click(hint->manageButton());
  auto tabs = root->read<LeftNavigationMenuCubit>();
  ASSERT_TRUE(pump([&] { return tabs->state() == Tab::manageDevices; }));

  connectConfiguredMats();
  content = tabContent(Tab::measure);
  measuringPage = shown<MeasuringPage>(content);
  ASSERT_NE(measuringPage, nullptr);
  // Reads the body anew on every call, since the page swaps it: with no mat it is the hint, and
  // the cast then gives null until the visualization has taken its place.
  auto visualization = [&] { return dynamic_cast<MeasurementVisualization*>(measuringPage->body()); };
  ASSERT_TRUE(pump([&] { return visualization() && shown<MeasurementIdleOverviewList>(visualization()); }));
  testing::saveScreenshot(window.get(), "measure_tab_idle");

  // Start as a user: both mats draw their frames live.
  auto measuring = root->read<TesmarMeasuringBloc>();
  click(content->findChild<QAbstractButton*>("startMeasurement"));
  ASSERT_TRUE(pump([&] { return measuring->state().isRunning(); })) << measuring->state().toString();
  // More than two frames on each panel shows that the drawing goes on. A single frame could be a
  // first paint and nothing after it.
  ASSERT_TRUE(pump([&] {
    auto* live = shown<LiveMeasurement>(visualization());
    return live && live->panels().size() == 2 && live->panels()[0]->framesDrawn() > 2 &&
           live->panels()[1]->framesDrawn() > 2;
  }));
  testing::saveScreenshot(window.get(), "measure_tab_measuring");

  // Stop (answering a question about the mats' state, should one come), then the done overview.
  click(content->findChild<QAbstractButton*>("stopMeasurement"));
  QDialog* question = nullptr;
  ASSERT_TRUE(pump([&] {
    // Cleared on every poll, so that a dialog found once and closed since is not clicked
    // afterwards.
    question = nullptr;
    for (auto* w : QApplication::topLevelWidgets()) {
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == kNotMeasuringDialog) question = d;
    }
    // Whether the question comes depends on the state of the mats at that moment, so either
    // outcome ends the wait and only an open question is answered.
    return question || !measuring->state().isRunning();
  }));
  if (question) click(question->findChild<QAbstractButton*>(kDialogConfirmButton));
  MeasurementDoneOverview* overview = nullptr;
  // The assignment inside the condition keeps the pointer from the poll that succeeded, ready for
  // the save button below.
  ASSERT_TRUE(pump([&] { return (overview = shown<MeasurementDoneOverview>(visualization())) != nullptr; }))
      << measuring->state().toString();
  testing::saveScreenshot(window.get(), "measure_tab_done");

  // Save: the recording lands in the dated measurement folder and the archive lists it.
  auto live = root->read<TesmarLiveMeasurementSerializer>();
  click(overview->saveButton());
  // Twice the usual limit, because the saving has to run to its end before the folder is searched.
  // Searching earlier could find no file or an incomplete one.
  ASSERT_TRUE(pump([&] { return live->state() == TesmarLiveMeasurementState::saveSuccess; }, 120s)) << toString(live->state());
  const auto saved = filesBelow(fixture.folder.path() / "tesmar_data");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0].extension(), ".tesmar");
  EXPECT_GT(std::filesystem::file_size(saved[0]), 0u);
  auto archive = root->read<TesmarmeasurementArchiveCubit>();
  EXPECT_TRUE(pump([&] {
    for (const auto& file : archive->state().tesmarFiles) {
      // Compares the files themselves and not the spelling of their paths, so the archive may list
      // the file under a differently written path.
      if (std::filesystem::equivalent(file.file(), saved[0])) return true;
    }
    return false;
  }));
  testing::saveScreenshot(window.get(), "measure_tab_saved");

  // A new measurement brings the idle view back.
  click(overview->newMeasurementButton());
  // Waits for the state and for the view, as the page follows the bloc and can lag behind it.
  ASSERT_TRUE(pump([&] { return measuring->state().is<TesmarMeasuringStateIdle>() && visualization() &&
                                shown<MeasurementIdleOverviewList>(visualization()); }));
}

// Quit while a stopped measurement waits on its done page, neither saved nor discarded: the Exit
// question names it and offers to keep it in the archive or discard it; Cancel keeps the program.
class QuitWithDonePageTest : public MeasureTabTest {
 protected:
  // `saveFails`: the dated folder cannot be made (a file holds its name), so a keep cannot save.
  void quitChoosing(const QString& choice, bool saveFails = false) {
    // The mats are kept because the text of the exit question has to contain the name of each.
    const auto mats = connectConfiguredMats();
    auto* content = tabContent(Tab::measure);
    auto* measuringPage = shown<MeasuringPage>(content);
    ASSERT_NE(measuringPage, nullptr);
    auto visualization = [&] { return dynamic_cast<MeasurementVisualization*>(measuringPage->body()); };
    ASSERT_TRUE(pump([&] { return visualization() && shown<MeasurementIdleOverviewList>(visualization()); }));
    auto measuring = root->read<TesmarMeasuringBloc>();
    click(content->findChild<QAbstractButton*>("startMeasurement"));
    ASSERT_TRUE(pump([&] { return measuring->state().isRunning(); })) << measuring->state().toString();
    ASSERT_TRUE(pump([&] {
      auto* live = shown<LiveMeasurement>(visualization());
      return live && live->panels().size() == 2 && live->panels()[0]->framesDrawn() > 2;
    }));
    click(content->findChild<QAbstractButton*>("stopMeasurement"));
    ASSERT_TRUE(pump([&] {
      // The question about the mats is answered from within the wait: each poll looks for it,
      // confirms it if it is open, and then checks whether the done page is there.
      for (auto* w : QApplication::topLevelWidgets()) {
        if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == kNotMeasuringDialog) {
          click(d->findChild<QAbstractButton*>(kDialogConfirmButton));
        }
      }
      return shown<MeasurementDoneOverview>(visualization()) != nullptr;
    }));
    auto serializer = root->read<TesmarSerializerBloc>();
    // The done page can show before the recording has been written to its end, so the serializer
    // is waited for separately.
    ASSERT_TRUE(pump([&] { return std::holds_alternative<TesmarSerializerStateDone>(serializer->state()); }));
    // A copy, because the state it comes from changes once the measurement is saved or discarded,
    // while the path is needed until the end to see whether the file is still there.
    const auto stream = std::get<TesmarSerializerStateDone>(serializer->state()).file;
    ASSERT_TRUE(std::filesystem::exists(stream));

    // Asks to close the window and hands back the question that holds it up, or null when none
    // appears in time, which the callers check. It is used twice: once to cancel and once for the
    // real choice.
    const auto exitQuestion = [&]() -> ShellDialog* {
      window->close();
      ShellDialog* dialog = nullptr;
      pump([&] { return (dialog = dynamic_cast<ShellDialog*>(testing::openDialog("closeConfirmation"))) != nullptr; });
      return dialog;
    };
    auto* dialog = exitQuestion();
    ASSERT_NE(dialog, nullptr);
    const auto text = dialog->findChild<QLabel*>("dialogText")->text();
    for (const auto& mat : mats) EXPECT_TRUE(text.contains(QString::fromStdString(mat->name()))) << text.toStdString();
    EXPECT_TRUE(text.contains("neither saved nor discarded")) << text.toStdString();
    ASSERT_NE(dialog->button("keep"), nullptr);
    ASSERT_NE(dialog->button("discard"), nullptr);
    testing::saveScreenshot(dialog, "exit_with_unsaved_measurement");
    // Cancel has to leave everything as it was: the window open, the recording on disk, and the
    // question ready to be asked a second time.
    dialog->button("cancel")->click();
    testing::drainEvents();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(std::filesystem::exists(stream));

    const auto archiveFolder = fixture.folder.path() / "tesmar_data";
    if (saveFails) {
      // Done only after the cancelled first question. The folder is removed and a plain file takes
      // its name, so no dated folder can be made below it and the save has to fail.
      std::filesystem::remove_all(archiveFolder);
      std::ofstream(archiveFolder) << "not a folder";
    }
    dialog = exitQuestion();
    ASSERT_NE(dialog, nullptr);
    // The choice is the name of the button itself, either "keep" or "discard".
    dialog->button(choice)->click();
    if (saveFails) {
      // The program stays open with the recording and the page saying the save failed.
      auto live = root->read<TesmarLiveMeasurementSerializer>();
      ASSERT_TRUE(pump([&] { return live->state() == TesmarLiveMeasurementState::error; }, 60s)) << toString(live->state());
      testing::drainEvents();
      EXPECT_TRUE(window->isVisible());
      EXPECT_TRUE(std::filesystem::exists(stream));
      auto* overview = shown<MeasurementDoneOverview>(visualization());
      ASSERT_NE(overview, nullptr);
      // Taken from the same texts the page uses, so the check does not depend on the wording or
      // the language.
      EXPECT_EQ(overview->savedLabel()->text(), uiTexts(overview).error());
      return;
    }
    ASSERT_TRUE(pump([&] { return !window->isVisible(); }, 60s));
    // The raw recording is gone after either choice. What differs is the archive: "keep" leaves
    // exactly one file there, "discard" none.
    EXPECT_FALSE(std::filesystem::exists(stream));
    const auto saved = std::filesystem::exists(fixture.folder.path() / "tesmar_data") ? filesBelow(fixture.folder.path() / "tesmar_data")
                                                                                     : std::vector<std::filesystem::path>{};
    EXPECT_EQ(saved.size(), choice == "keep" ? 1u : 0u);
  }
};

TEST_F(QuitWithDonePageTest, KeepSavesTheMeasurementIntoTheArchiveThenQuits) { quitChoosing("keep"); }
TEST_F(QuitWithDonePageTest, DiscardRemovesTheRecordingThenQuits) { quitChoosing("discard"); }
// The only case that ends with the window still open, so quitChoosing() returns early and the
// checks for a finished quit are not reached.
TEST_F(QuitWithDonePageTest, KeepWhoseSaveFailsLeavesTheProgramOpenWithTheRecording) { quitChoosing("keep", true); }

TEST_F(MeasureTabTest, DisconnectingAMeasuringMatOnTheDevicesTabStopsTheMeasurementFirst) {
  connectConfiguredMats();
  auto measuring = root->read<TesmarMeasuringBloc>();
  auto devices = root->read<DeviceConnectionBloc>();
  auto* content = tabContent(Tab::measure);
  click(content->findChild<QAbstractButton*>("startMeasurement"));
  ASSERT_TRUE(pump([&] { return measuring->state().isRunning(); })) << measuring->state().toString();
  // Every mat measures, whichever card comes first on the devices tab.
  ASSERT_TRUE(pump([&] {
    const auto connected = devices->state().connectedDevices();
    // all_of() is true for an empty list, hence the separate check that a mat is connected at all.
    return !connected.empty() && std::all_of(connected.begin(), connected.end(), [](const auto& device) {
      return device->properties().systemStatus.measurementStatus == TesmarMeasurementStatus::inProgress;
    });
  }));

  content = tabContent(Tab::manageDevices);
  QAbstractButton* disconnect = nullptr;
  ASSERT_TRUE(pump([&] {
    const auto cards = content->findChildren<QWidget*>("connectedDeviceItem");
    // The list of cards is read again on each poll, since the tab fills in after it opens. Any
    // card will do, because every mat is measuring by now.
    disconnect = cards.empty() ? nullptr : cards[0]->findChild<QAbstractButton*>("disconnectButton");
    return disconnect != nullptr;
  }));
  click(disconnect);
  auto* dialog = testing::openDialog("disconnectDialog");
  ASSERT_NE(dialog, nullptr);
  click(dialog->findChild<QAbstractButton*>("yesButton"));
  // The state alone could change again if the bloc still had work queued, so it has to be idle as
  // well.
  ASSERT_TRUE(pump([&] { return !measuring->state().isRunning() && measuring->isIdle(); })) << measuring->state().toString();
  // Only the chosen mat goes. The other stays connected although its measurement was stopped along
  // with it.
  EXPECT_TRUE(pump([&] { return devices->state().connectedDevices().size() == 1; }));
  // The mats reported measuring while the start ran: that adopted nothing and moved no tab.
  EXPECT_EQ(root->read<LeftNavigationMenuCubit>()->state(), Tab::manageDevices);
  // The recording is over (written, or failed for want of frames) before the tree goes.
  auto serializer = root->read<TesmarSerializerBloc>();
  // Asks for an end of any kind. The initial state is ruled out because it would mean that the
  // recording was never taken up, and the serializing one because the file is still being written.
  EXPECT_TRUE(pump([&] {
    const auto& state = serializer->state();
    return serializer->isIdle() && !std::holds_alternative<TesmarSerializeStateInitial>(state) &&
           !std::holds_alternative<TesmarSerializerStateSerializing>(state);
  })) << toString(serializer->state());
}

TEST_F(MeasureTabTest, TheDevicesTabShowsTheCameraColumnOnceACameraIsListed) {
  auto cameras = root->read<CameraDevicesCubit>();
  ASSERT_TRUE(pump([&] { return !cameras->state().isLoading; }));
  auto* content = tabContent(Tab::manageDevices);
  ASSERT_NE(content, nullptr);
  auto* section = content->findChild<QWidget*>("section_camera");
  ASSERT_NE(section, nullptr);
  // Without cameras the section takes no room at all.
  EXPECT_FALSE(section->isVisibleTo(content));

  plugin->names = {"Front <1>"};
  // Not waited for as a task: the pump below runs the event loop that carries it on, and the state
  // tells when it is done.
  auto refreshing = cameras->refreshCameras();
  ASSERT_TRUE(pump([&] { return cameras->state().cameras.size() == 1 && !cameras->state().isLoading; }));
  // The section follows the state of the cubit, so it gets a wait of its own before the column is
  // looked for inside it.
  ASSERT_TRUE(pump([&] { return section->isVisibleTo(content); }));
  auto* column = shown<CameraDevicesColumn>(section);
  ASSERT_NE(column, nullptr);
  ASSERT_EQ(column->cells().size(), 1u);
  EXPECT_NE(column->tileOf("Front <1>"), nullptr);
  testing::saveScreenshot(window.get(), "devices_tab_camera_column");
}

// Goes by the C++ type and takes the first match, visible or not. Null means that the card has no
// such label, which the tests check before they read the text.
ReadyLabel* readyLabelOf(QWidget* card) {
  for (auto* label : card->findChildren<QLabel*>()) {
    if (auto* ready = dynamic_cast<ReadyLabel*>(label)) return ready;
  }
  return nullptr;
}

TEST_F(MeasureTabTest, TheDevicesTabConnectsAMatAsItsCardAndDisconnectsAReadyOneAtOnce) {
  fixture.debugSettings->setSimulatedDevicesEnabled(true);
  auto mats = root->read<SimulatedTesmarRepository>()->devices();
  auto devices = root->read<DeviceConnectionBloc>();
  auto* content = tabContent(Tab::manageDevices);
  QAbstractButton* connect = nullptr;
  ASSERT_TRUE(pump([&] {
    const auto items = content->findChildren<QWidget*>("availableDeviceItem");
    // Looked up again on each poll, as the list of available mats is empty until the simulated
    // ones are found. The pointer left at the end comes from the poll that found it visible.
    connect = items.empty() ? nullptr : items[0]->findChild<QAbstractButton*>("connectButton");
    return connect && connect->isVisible();
  }));
  click(connect);
  QWidget* card = nullptr;
  ASSERT_TRUE(pump([&] {
    const auto cards = content->findChildren<QWidget*>("connectedDeviceItem");
    card = cards.empty() ? nullptr : cards[0];
    return card && card->isVisible() && devices->state().connectedDevices().size() == 1;
  }));
  // The hub's card with what the tree gives it: configuration choice and import, adjustment, Disconnect.
  ASSERT_NE(dynamic_cast<ConnectedDeviceCard*>(card), nullptr);
  EXPECT_NE(card->findChild<QPushButton*>("selectConfigButton"), nullptr);
  EXPECT_NE(shown<AddConfigurationFileButton>(card), nullptr);
  EXPECT_NE(shown<AdjustSensorButton>(card), nullptr);
  ASSERT_NE(readyLabelOf(card), nullptr);
  // This test puts no configuration on the card of the mat, unlike connectConfiguredMats(), so
  // there is nothing to apply on connecting.
  EXPECT_EQ(readyLabelOf(card)->text(), "Not configured");
  // A configuration remembered from an earlier connection but not applied again is not the card's:
  // a start would ask for one, so the card says it has none.
  const auto id = devices->state().connectedDevices()[0]->id();
  root->read<DeviceInformationCubit>()->publish(DeviceInformationState(
      {{id, DeviceInformation(TesmarConfiguration::empty(), "/remembered/tesmar_emulator.tesmarconfig", false, false)}}, {}));
  testing::drainEvents();
  // The label is searched for again, because publishing the state may have made the card build a
  // new one.
  ASSERT_NE(readyLabelOf(card), nullptr);
  EXPECT_EQ(readyLabelOf(card)->text(), "Not configured");
  // Failures of the card's actions have a snack bar to go to.
  EXPECT_NE(SnackBarMessenger::of(card), nullptr);
  testing::saveScreenshot(window.get(), "devices_tab_connected_card");

  // Ready: no question, the mat goes.
  click(card->findChild<QAbstractButton*>("disconnectButton"));
  EXPECT_TRUE(pump([&] { return devices->state().connectedDevices().empty(); }));
  // The counterpart of the test with a measuring mat, where the same button opens this dialog and
  // waits for an answer.
  EXPECT_EQ(testing::openDialog("disconnectDialog"), nullptr);
}

// A mat lost in an earlier run, remembered by the hub.
class StaleMatTest : public MeasureTabTest {
 protected:
  void beforeTree() override {
    // Takes the path from the repository kind and the storage of the fixture, so the file lies
    // exactly where the hub will look for it.
    const auto file = StaleDeviceRepositoryKind().path(*fixture.inputs().storage);
    // The storage folders exist by now, but the one for this file may not, and the stream does not
    // create folders.
    std::filesystem::create_directories(file.parent_path());
    ConnectedDeviceProperties properties;
    properties.name = "Lost mat";
    const ConnectedTesmarDevice lost(TesmarWifiDevice::stale("127.0.0.1", "lost-mat", "TM-LOST", "127.0.0.1", "Lost mat", 9, true),
                                     properties);
    // The entry is keyed by the id, giving {"TM-LOST": {...}}, and the same id is later found on
    // the item and in the registry. The stream is a temporary, so the file is written and closed
    // at the end of this statement, before the tree reads it.
    std::ofstream(file) << nlohmann::json{{"TM-LOST", lost.toJson()}}.dump();
  }
};

TEST_F(StaleMatTest, ForgettingALostMatRemovesItFromTheTabAndTheHub) {
  auto hub = root->read<TesmarConnectionHub>();
  auto* content = tabContent(Tab::manageDevices);
  QWidget* item = nullptr;
  ASSERT_TRUE(pump([&] {
    const auto items = content->findChildren<QWidget*>("staleDeviceItem");
    item = items.empty() ? nullptr : items[0];
    return item && item->isVisible();
  }));
  EXPECT_EQ(item->property("deviceId").toString(), "TM-LOST");
  click(item->findChild<QAbstractButton*>("forgetButton"));
  EXPECT_TRUE(pump([&] {
    const auto items = content->findChildren<QWidget*>("staleDeviceItem");
    // An item may still exist for a moment after it was taken off the tab, so a hidden one counts
    // as gone, and an empty list passes too.
    return std::none_of(items.begin(), items.end(), [&](QWidget* left) { return left->isVisibleTo(content); });
  }));
  // The tab alone would not prove it: the hub has to have dropped the mat as well, or it would
  // still be remembered.
  EXPECT_FALSE(hub->registry().contains("TM-LOST"));
}

TEST_F(MeasureTabTest, TheIdleStripShowsTheConnectedMatsInTheStoredOrder) {
  // Stored: right before left, against the body-side order the list would give.
  auto order = root->read<DevicesOrderCubit>();
  const std::string left(SimulatedTesmarRepository::kLeftId);
  const std::string right(SimulatedTesmarRepository::kRightId);
  // The order is kept by id, so it can be set before any mat is connected. The first id takes the
  // place of the second: left, right becomes right, left.
  order->reorderMeasure(left, right);
  ASSERT_EQ(order->state().measurementPageDeviceOrder, (std::vector<std::string>{right, left}));
  connectConfiguredMats();
  auto* content = tabContent(Tab::measure);
  ConnectedDevices* strip = nullptr;
  ASSERT_TRUE(pump([&] {
    strip = shown<ConnectedDevices>(content);
    // The mats can appear one after the other, so the order is compared only once both are in the
    // strip.
    return strip && strip->shownKeys().size() == 2;
  }));
  EXPECT_EQ(strip->shownKeys(), (std::vector<std::string>{right, left}));
  for (const auto& id : {left, right}) {
    auto* card = content->findChild<QWidget*>(QString::fromStdString("measureDeviceCard_" + id));
    ASSERT_NE(card, nullptr) << id;
    EXPECT_NE(card->findChild<QPushButton*>("zeroDeviceButton"), nullptr);
  }
  testing::saveScreenshot(window.get(), "measure_tab_idle_strip");

  // Dragging the left card onto the right one turns the order back, and it is kept.
  order->reorderMeasure(left, right);
  // Asks the strip found earlier and does not search for a new one, so the strip on screen has to
  // follow the change by itself.
  EXPECT_TRUE(pump([&] { return strip->shownKeys() == std::vector<std::string>{left, right}; }));
}

}  // namespace
}  // namespace quantorium
