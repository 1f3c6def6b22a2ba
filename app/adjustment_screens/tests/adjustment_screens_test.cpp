// The adjustment screens over two simulated mats and the simulated valve and manometer, on
// virtual time, driven through their widgets as a user would.

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QStandardItemModel>
#include <QDialog>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

#include <fstream>

#include <nlohmann/json.hpp>

#include "adjustment_screens/adjustment_flow_page.h"
#include "adjustment_screens/adjustment_geometry_steps.h"
#include "adjustment_screens/adjustment_mask_steps.h"
#include "adjustment_screens/adjustment_select_config_page.h"
#include "adjustment_screens/adjustment_safety_dialog.h"
#include "adjustment_screens/adjustment_setup_steps.h"
#include "adjustment_screens/adjustment_table_step.h"
#include "clock_steps.h"
#include "core/app_config_holder.h"
#include "core/asset_configuration.h"
#include "core/custom_sets.h"
#include "core/safe_results_frames.h"
#include "core_test_support.h"
#include "foundation/completer.h"
#include "foundation/detached_task.h"
#include "foundation/persisted_state_store.h"
#include "hub/simulated_tesmar_device.h"
#include "mask_model/tesmar_mask_repository.h"
#include "mask_pages/select_tesmar_mask_page.h"
#include "mask_results/mask_geometry_preview.h"
#include "mask_fixtures.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "pressure_views/tesmar_geometry_selectors.h"
#include "shell/device_app_bar_groups.h"
#include "shell_interface/shell_pages.h"
#include "tesmar_files/mask_file.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "test_support.h"
#include "texts/localizations.h"
#include "texts_test_support.h"
#include "widget_test_support.h"
#include "widgets/custom_set_dialogs.h"
#include "widgets/page_navigator.h"
#include "widgets/palette_editor.h"
#include "shell_interface/quit_question.h"
#include "widgets/snack_bar.h"
#include "widgets/widget_tree.h"
#include "pair_pressure_controllers.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// Writes what the page does with its sound into a shared log. Tests read that log's first and last
// entries, so the order of entries is what matters.
class FakeSoundPlayer : public MeasuringSoundPlayer {
 public:
  // The log is borrowed, not owned: it has to outlive the player, which is why the fixture keeps
  // it as a member and not inside the player.
  explicit FakeSoundPlayer(std::vector<std::string>& log) : _log(log) {}
  void play() override {
    _playing = true;
    _log.push_back("play");
  }
  // A stop is logged just when a play came before it, so a "stop" entry proves that a running
  // sound ended. Calling stop twice leaves one entry.
  void stop() override {
    if (_playing) _log.push_back("stop");
    _playing = false;
  }
  bool isPlaying() const override { return _playing; }
  // std::to_string writes six decimals, so 0.35 becomes "0.350000" and the first four characters
  // give "volume 0.35", the entry the table step test compares with.
  void setVolume(double volume) override { _log.push_back("volume " + std::to_string(volume).substr(0, 4)); }

 private:
  std::vector<std::string>& _log;
  bool _playing = false;
};

// The 3 bar maximum equals 300 kPa. The test of levels beyond the valve's range builds on this
// number: 300 kPa passes there and 350 kPa is refused.
ExternalPressureControlAppConfig configuredPressureControl() {
  return {.enabled = true, .valveSerialPort = "COM5", .valveMaxPressureBar = 3, .manometerSerialPort = "COM6"};
}

// Wraps a simulated mat as the flow expects a connected device. The name doubles as the unique id,
// so two devices in one test need different names. The frame-count check in the table step test,
// 30 to 50 frames in 100 ms, is built around the 400 Hz set here.
std::shared_ptr<ConnectedTesmarDevice> connected(std::shared_ptr<TesmarDevice> device, const std::string& name) {
  ConnectedDeviceProperties properties;
  properties.name = name;
  properties.uniqueId = name;
  properties.samplingRateInfo.effectiveSamplingRate = 400;
  return std::make_shared<ConnectedTesmarDevice>(std::move(device), properties);
}

// Searches the whole subtree below the given widget and returns the first match, or null when
// there is none, so callers assert or test the result before using it. A null name matches a child
// of any name. The type is matched through Qt's meta-object, so a class without one of its own has
// to be found as QWidget and cast afterwards.
template <class T>
T* childNamed(QWidget* in, const char* name) {
  return in->findChild<T*>(name);
}

// Keeps the messages in the order they were shown and shows nothing itself. Tests check the count
// as well as the text, which also proves that a silent path stayed silent.
class RecordingMessenger final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { messages.push_back(message.toStdString()); }
  std::vector<std::string> messages;
};

// A 4 x 4 grid of 10 mm cells; with a palette unless told otherwise.
TesmarConfiguration gridConfiguration(const std::string& id, bool withPalette = true) {
  auto configuration = testing::configurationOn(id, testing::squareGridGeometry(4, 4));
  // The variant without a palette is what the configuration picker tests use to bring up the
  // dialog about a required colour palette.
  if (!withPalette) return configuration;
  return configuration.withCellGroupToColorPalette({{"", TesmarColorPalette({{0, 0xFF0000FF}, {100, 0xFFFF0000}})}});
}

// Reads in binary so that two calls can be compared byte for byte. A file that cannot be opened
// gives an empty string and no error, so comparing two results says something only if the file was
// there.
std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates missing parent folders first, so a test may name a file in a subfolder that does not
// exist yet. Returning the path lets the call stand where the path is needed.
std::filesystem::path writeConfigurationFile(const std::filesystem::path& file, const TesmarConfiguration& configuration) {
  std::filesystem::create_directories(file.parent_path());
  const auto bytes = TesmarConfigurationFileMagician::configurationFileBytes(configuration);
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the
  // complete file is on disk before the path is returned.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return file;
}

// One cell on the first of eight positions of a 2 x 4 matrix.
const char* kGeometryText = "dimension: 4x2\r\nS0\t(0,0)\t(0,1)\t(1,1)\r\nmatrix mapping\r\n1\t0\t0\t0\r\n0\t0\t0\t0\r\n";

// Assets held in memory, by name.
class MemoryAssets final : public AssetBundle {
 public:
  // The map is ordered, so the names come out sorted, whatever order the test added them in.
  std::vector<std::string> manifest() const override {
    std::vector<std::string> names;
    for (const auto& [name, bytes] : files) names.push_back(name);
    return names;
  }
  // An unknown name gives nullopt, which keeps a missing asset apart from one whose content does
  // not parse.
  std::optional<std::string> load(const std::string& name) const override {
    const auto found = files.find(name);
    if (found == files.end()) return std::nullopt;
    return found->second;
  }
  // Public on purpose: a test fills it directly, keyed by the asset's full path.
  std::map<std::string, std::string> files;
};

// A file dialog that stays open until the test answers it.
class PendingFileDialogs final : public FileDialogs {
 public:
  // The coroutine suspends on its own completer while a copy of it is left in pending. Both copies
  // share one future, so completing the one in pending resumes the caller. A second call would
  // overwrite pending and leave the first caller waiting, which is why the calls are counted too.
  QCoro::Task<std::optional<QString>> openFile(std::optional<QString>, QStringList) override {
    ++opened;
    Completer<std::optional<QString>> answer;
    pending = answer;
    co_return co_await answer.future();
  }
  QCoro::Task<std::optional<QStringList>> openFiles(std::optional<QString>, std::optional<QString>, QStringList) override {
    // The dialogs other than openFile answer at once as if the user had cancelled.
    co_return std::nullopt;
  }
  QCoro::Task<std::optional<QString>> directory(QString, std::optional<QString>) override { co_return std::nullopt; }
  QCoro::Task<std::optional<QString>> saveFile(QString, std::optional<QString>, QStringList, QString) override {
    co_return std::nullopt;
  }
  // Counts the dialogs opened, so a test can prove that a second press opened none.
  int opened = 0;
  std::optional<Completer<std::optional<QString>>> pending;
};

// The constructor connects two simulated mats and offers the services on the stack; open() then
// builds a flow page over them. The walkTo helpers build on each other and leave the page at a
// known step. Time in the flow passes when advance() moves the virtual clock, while pumpUntil runs
// events without moving it. An ASSERT inside a helper ends that helper, not the test that called
// it.
class AdjustmentScreensTest : public ::testing::Test {
 protected:
  AdjustmentScreensTest() {
    // The mats below, and the valve and manometer made in open(), all work on this one hardware
    // pair, which is how a pressure set at the valve can reach the mats and the manometer.
    pair->attachValve();
    for (const std::string side : {"left", "right"}) {
      auto mat = SimulatedTesmarDevice::make("sim-" + side, "127.0.0.1", "Sim " + side, {},
                                             std::hash<std::string>{}(side), {.pressureHardware = pair, .clock = &clock});
      // Connecting is asynchronous. One round of events has to be enough to finish it, since no
      // virtual time has passed at this point.
      testing::Pending<Result<SensorControllerFailure, ConnectCommandSuccess>> connecting(mat->connect());
      testing::drainEvents();
      EXPECT_TRUE(connecting.done());
      mats.push_back(mat);
      // The order is fixed here: index 0 is the left mat and index 1 the right one. Tests rely on
      // it whenever they index devices, errors, geometries or selected cells.
      devices.push_back(connected(mat, "Sim " + side));
    }
    stack.resize(1280, 800);
    // A placeholder at index 0, so the stack has something to return to once the pushed page is
    // gone. The palette editor test compares with this widget.
    stack.addWidget(new QWidget());
    // The page looks for its services on the widgets above it, so they are offered on the stack
    // before the first page is created below it.
    provideInTree<PageNavigator>(&stack, &navigator);
    SnackBarMessenger::provide(&stack, &messenger);
    picker.offerTo(&stack);
    offerMeasuringSoundPlayers(&stack, &_sound);
  }
  ~AdjustmentScreensTest() override {
    // The page is deleted while the fixture's members are still alive. Left to the stack, it would
    // go later than the messenger, the picker and the store, because these are declared after the
    // stack and so destroyed before it. If the page has already closed, the QPointer is null and
    // the delete does nothing.
    delete page.data();
    testing::drainEvents();
  }

  // Builds a flow page from the fixture's members as they are at this moment, so a test must set
  // its bundled list, mask library, mask commands or store before calling it. Without pressure the
  // control gets a default configuration; with a bootstrap the flow is calibration only. It may be
  // called again once the earlier page is deleted.
  void open(bool withPressure = true, std::optional<AutoCalibrationFlowBootstrap> bootstrap = std::nullopt) {
    // The valve and manometer are new on every call, so the recorded requests, stops and reads
    // start afresh with each flow.
    valve = std::make_shared<testing::PairValve>(pair);
    manometer = std::make_shared<testing::PairManometer>(pair);
    AdjustmentFlowPageInputs inputs;
    inputs.dependencies.devices = devices;
    // The pressure control runs on the same virtual clock as the mats, so valve ramps, manometer
    // polls and frames stay in step with each other.
    inputs.dependencies.externalPressureControl = ExternalPressureControlRepository::create(
        valve, manometer, withPressure ? configuredPressureControl() : ExternalPressureControlAppConfig{}, clock);
    inputs.dependencies.reservations = reservations;
    // The storage root lies inside the test's own temporary folder. Tests look there for copies
    // and leftovers.
    inputs.dependencies.fileStorage = std::make_shared<FileStorageRepository>(
        StorageAppConfig().withRoot(DirEntry{"/unused", (dir.path() / "storage").string(), false}), dir.path());
    inputs.dependencies.store = store;
    inputs.dependencies.clock = &clock;
    inputs.dependencies.transferConfigurationCubit =
        std::make_shared<TransferConfigurationCubit>(inputs.dependencies.fileStorage, clock);
    inputs.config = config.get();
    inputs.configFile = dir.path() / "config.toml";
    inputs.sources.storage = inputs.dependencies.fileStorage;
    inputs.sources.bundled = bundled;
    inputs.sources.assets = assets;
    inputs.maskCommands = maskCommands;
    inputs.maskLibrary = maskLibrary;
    // The stack owns the page and the fixture merely watches it. Tests wait for the pointer to
    // turn null to learn that the flow has closed itself.
    page = new AdjustmentFlowPage(std::move(inputs), std::move(bootstrap), &stack);
    navigator.push(page);
    // Without showing the stack, isVisible() would be false for every widget in it, and the checks
    // of visible buttons and prompts would fail.
    stack.show();
    testing::drainEvents();
  }

  // Dereferences the page, so it must not be called once the flow has closed. advance() tests the
  // page first for this reason.
  AdjustmentFlowBloc& bloc() { return *page->bloc(); }
  AdjustmentStep step() { return page->flow()->currentStep(); }
  QWidget* current() { return page->flow()->currentPage(); }

  // Moves the virtual clock in steps of at most 10 ms and handles the events after each step. A
  // single jump would let the timers, frames and polls in between fall into one moment, and code
  // that reacts to one before the next would see another order.
  void advance(Duration by) {
    // The last step takes just what is left: 25 ms runs as 10, 10 and 5 ms, so the clock ends
    // exactly where the caller asked.
    for (Duration gone{0}; gone < by; gone += Duration(10ms)) {
      // The calibration's workers run on real time: the clock waits for what they hand back.
      ASSERT_TRUE(testing::pumpUntil([&] { return !page || !bloc().isWaitingForCalibrationWorkers(); }, 30s));
      // The wait above comes before this step because otherwise the virtual time would run on
      // while a worker is still computing, and a run could meet its deadlines before its results.
      clock.advance(std::min(Duration(10ms), by - gone));
      testing::drainEvents();
    }
  }
  // Alternates between testing the condition and moving the clock by 10 ms, for waits whose length
  // in virtual time is not known. Some callers ignore the result and assert the condition
  // afterwards, to get a clearer message.
  bool advanceUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    return testing::stepUntil(condition, [&] { advance(10ms); }, limit);
  }
  // Looks in the current step's page only, so buttons in dialogs are reached in another way. The
  // events handled after the click may rebuild or replace the page: take pointers to its widgets
  // again if the step has changed.
  void click(const char* name) {
    auto* button = childNamed<QPushButton>(current(), name);
    ASSERT_TRUE(button) << name;
    // QAbstractButton::click() does nothing on a disabled button. Without this check a test would
    // go on as if the press had worked and fail somewhere far from the cause.
    ASSERT_TRUE(button->isEnabled()) << name << " on " << current()->objectName().toStdString();
    button->click();
    testing::drainEvents();
  }
  // Presses the button of each device. The events are handled after the last click, so work queued
  // by the first press cannot remove a button that is still in the list. Unlike click(), it
  // accepts that there is no such button at all.
  void clickAll(const char* name) {
    for (auto* button : current()->findChildren<QPushButton*>(name)) button->click();
    testing::drainEvents();
  }
  // Sends the text key by key so that the field's filter sees every character, as with real
  // typing: "1.23456" ends up as "1.234" in the cut-off field. The field is cleared first, so a
  // rejected character leaves it empty.
  static void type(QLineEdit* field, const QString& text) {
    field->clear();
    QTest::keyClicks(field, text);
    testing::drainEvents();
  }

  // Picks a file for the device's external-file card as the user would in the dialog.
  void pickExternal(std::size_t device, const std::filesystem::path& file) {
    auto* geometry = dynamic_cast<SelectGeometry*>(current());
    ASSERT_TRUE(geometry);
    // The answer is queued before the press, because the dialog takes it when the button is
    // clicked.
    picker.dialogs->answers.push_back(QStringList{QString::fromStdString(file.string())});
    // The last geometry ends the step, which takes the element with it.
    QPointer<SelectDeviceGeometry> element = geometry->devices().at(device);
    element->externalButton()->click();
    // Either end counts: the element is idle again, or it was deleted with its step because this
    // was the last file needed.
    ASSERT_TRUE(testing::pumpUntil([&] { return !element || !element->isBusy(); }));
  }

  // Through the geometry steps and the settings to zeroing, then through zeroing to the points.
  void walkToSettings() {
    // The settings and pressures of a mat that was never adjusted.
    const auto file = writeConfigurationFile(dir.path() / "grid.tesmarconfig", gridConfiguration("grid")
                                                                                   .withSettings({10, -1000, 0.05})
                                                                                   .withPressureCutOffkPa(20)
                                                                                   .withPressureResolutionkPa(2.5));
    testing::saveScreenshot(&stack, "adjustment_1_geometry");
    // Both mats take the same file. The second pick ends the step without a press on Continue,
    // since each device then has a full configuration, so the next wait is for the preview.
    pickExternal(0, file);
    pickExternal(1, file);
    ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::geometryPreview; }));
    testing::saveScreenshot(&stack, "adjustment_1b_geometry_preview");
    click("continue");
    ASSERT_EQ(step(), AdjustmentStep::cellSelection);
    testing::saveScreenshot(&stack, "adjustment_1c_cells");
    click("continue");
    // Waits instead of comparing at once: leaving the cell selection takes more than the single
    // round of events that click() handles.
    ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::sensorSettings; }));
    testing::saveScreenshot(&stack, "adjustment_2_sensor_settings");
  }
  void walkToReferencePoints() {
    walkToSettings();
    click("continue");
    ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::zeroing; }));
    // A little virtual time lets the warm-ups start, so the screenshot shows them counting.
    advance(200ms);
    testing::saveScreenshot(&stack, "adjustment_3_warm_up");
    // Cuts the warm-ups short, as a user may, so that the tests need not run through a minute of
    // virtual time.
    clickAll("abortWarmup");
    // The abort buttons vanish when the warm-ups have ended. Only then may the Zero buttons be
    // expected to be enabled.
    ASSERT_TRUE(testing::pumpUntil([&] { return current()->findChildren<QPushButton*>("abortWarmup").empty(); }));
    for (auto* zero : current()->findChildren<QPushButton*>("zeroDevice")) {
      ASSERT_TRUE(zero->isEnabled());
    }
    // Nothing else is pressed here: the flow moves on by itself once every device is zeroed.
    clickAll("zeroDevice");
    ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::referencePoints; }));
    testing::saveScreenshot(&stack, "adjustment_4_reference_points");
  }
  // Takes the points without 0, which the page already has. Since the page wants three points
  // before it lets the user finish, at least two must be given, and with the pressure control on
  // they must stay within the valve's 300 kPa.
  void walkToTables(std::vector<double> points) {
    walkToReferencePoints();
    auto* entry = childNamed<QLineEdit>(current(), "referencePointEntry");
    // The same entry field serves for all points, because adding a point changes the list and not
    // the step.
    for (const double p : points) {
      type(entry, QString::number(p));
      click("continue");
    }
    click("finishAddingReferencePoints");
    ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::tableCreation; }));
    testing::saveScreenshot(&stack, "adjustment_5_table_step");
  }

  // Declared first and therefore destroyed last, since the hardware, the mats and the flow's
  // repositories all refer to it.
  VirtualClock clock;
  // The manometer's noise is a default-made value on each call and the random source starts from a
  // fixed number, so repeated runs see the same readings.
  std::shared_ptr<SimulatedPressureHardwarePair> pair = std::make_shared<SimulatedPressureHardwarePair>(
      "SIM-COM-MANOMETER-A", [] { return ManometerNoise{}; }, clock, SimulationRandom(11));
  std::vector<std::shared_ptr<SimulatedTesmarDevice>> mats;
  AdjustmentFlowDevices devices;
  // Shared by all flows a test opens, so a new flow can take the mats only after the previous one
  // has let them go. Tests check here that closing a flow really releases its devices.
  std::shared_ptr<TesmarMeasurementReservations> reservations = std::make_shared<TesmarMeasurementReservations>();
  std::shared_ptr<testing::PairValve> valve;
  std::shared_ptr<testing::PairManometer> manometer;
  // Belongs to the fixture and not to a player, so the entries remain readable after the page and
  // its player are gone.
  std::vector<std::string> sound;
  testing::TempDir dir;
  std::shared_ptr<AppConfigHolder> config = std::make_shared<AppConfigHolder>();
  QStackedWidget stack;
  // Works on the stack above, so the order of these two declarations matters.
  StackedPageNavigator navigator{&stack};
  RecordingMessenger messenger;
  std::vector<AssetConfiguration> bundled;
  std::shared_ptr<MemoryAssets> assets = std::make_shared<MemoryAssets>();
  testing::ScriptedPicker picker;
  AdjustmentMaskCommands maskCommands;
  std::shared_ptr<TesmarMaskRepository> maskLibrary;
  // Turns null by itself when the page is deleted, whether by the test, by the stack or by the
  // flow closing itself.
  QPointer<AdjustmentFlowPage> page;
  // Survives from one open() to the next, and with it what the flow remembers, such as reference
  // points and the volume. A test that needs a fresh start replaces it before opening.
  std::shared_ptr<PersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();

 private:
  // Called for each player the page needs; all of them write to the one log. The stack is given
  // the address of this member, so it must stay in place as long as a page may ask for a player.
  MeasuringSoundPlayers _sound = [this] { return std::make_unique<FakeSoundPlayer>(sound); };
};

// ---- routing --------------------------------------------------------------------------------------

TEST_F(AdjustmentScreensTest, EachStateRoutesToTheStepItCallsFor) {
  // The page is opened just to obtain a real starting state; the cases below are derived from it
  // and never shown.
  open();
  const AdjustmentFlowState base = bloc().state();
  const auto all = [](bool value) { return PerDevice<bool>(2, value); };
  // One empty builder is shared by both devices. The cases differ in whether builders are set, not
  // in what they hold.
  const auto builders = PerDevice<std::shared_ptr<AdjustmentTableBuilder>>(2, std::make_shared<AdjustmentTableBuilder>());
  // The four set-up flags together, the common start for the later cases: from here on, zeroing,
  // builders and configurations decide.
  const auto setUp = base.withGeometryDone(true).withIsGeometryBeenShown(true).withCellSelectionDone(true).withSettingsDone(true);
  const auto configurations = PerDevice<std::optional<TesmarConfiguration>>(2, TesmarConfiguration());
  struct Case {
    const char* what;
    AdjustmentFlowState state;
    bool calibrationOnly;
    AdjustmentStep step;
  };
  const std::vector<Case> cases = {
      {"fresh", base, false, AdjustmentStep::geometrySelection},
      {"geometry done", base.withGeometryDone(true), false, AdjustmentStep::geometryPreview},
      {"shown", base.withGeometryDone(true).withIsGeometryBeenShown(true), false, AdjustmentStep::cellSelection},
      {"cells", base.withGeometryDone(true).withIsGeometryBeenShown(true).withCellSelectionDone(true), false,
       AdjustmentStep::sensorSettings},
      {"settings", setUp, false, AdjustmentStep::zeroing},
      {"one zeroed", setUp.withIsZeroed({true, false}), false, AdjustmentStep::zeroing},
      {"zeroed", setUp.withIsZeroed(all(true)), false, AdjustmentStep::referencePoints},
      {"measuring", setUp.withIsZeroed(all(true)).withAdjustmentTableBuilders(builders), false,
       AdjustmentStep::tableCreation},
      {"tables made", setUp.withIsZeroed(all(true)).withAdjustmentTableBuilders(builders).withConfigurations(configurations),
       false, AdjustmentStep::done},
      {"calibration only, zeroed, no builders", setUp.withIsZeroed(all(true)), true, AdjustmentStep::referencePoints},
      {"calibration running", setUp.withIsAutomaticCalibrationInProgress(true), true, AdjustmentStep::tableCreation},
  };
  // Each row adds one finished step to the one before, so a wrong result points at the flag that
  // was misread. One zeroed mat out of two keeps the zeroing step, and a running calibration shows
  // the table step although the mats are not marked as zeroed and no builders exist.
  for (const Case& c : cases) EXPECT_EQ(adjustmentStepFor(c.state, c.calibrationOnly), c.step) << c.what;
}

// Covers the way from the app bar's action to the page: a page is registered in ShellPages,
// provided on the stack, and opened for the devices through a lookup in the widget tree.
TEST_F(AdjustmentScreensTest, TheAppBarsAdjustOpensTheFlowPageForTheDevices) {
  ShellPages pages;
  installAdjustmentFlowPage(pages);
  provideInTree(&stack, &pages);
  openAdjustmentFlow(&stack, nullptr, devices);
  auto* host = dynamic_cast<AdjustmentFlowHost*>(stack.currentWidget());
  ASSERT_TRUE(host);
  // Outside a program tree it has nothing to build the flow from, and builds nothing.
  stack.show();
  testing::drainEvents();
  EXPECT_EQ(host->page(), nullptr);
  // The registered pages are a local of this test while the stack lives on, so the host is removed
  // before the test ends.
  navigator.pop();
}

// ---- safety dialog --------------------------------------------------------------------------------

TEST_F(AdjustmentScreensTest, TheSafetyDialogIgnoresEnterAndHasNoDefaultButton) {
  struct Case {
    const char* press;
    bool answer;
  };
  // Escape has to give the same answer as Cancel. Each answer gets its own host and dialog,
  // because the first answer ends a dialog.
  for (const Case c : {Case{"cancel", false}, Case{"continue", true}, Case{"escape", false}}) {
    QWidget host;
    host.show();
    // The question is a task and does not block: Pending holds it while the test works on the open
    // dialog, and done() tells whether it was answered.
    testing::Pending<bool> answer(confirmAdjustmentDeviceClosed(&host));
    auto* dialog = dynamic_cast<AdjustmentDeviceSafetyDialog*>(testing::openDialog("adjustmentDeviceSafetyDialog"));
    ASSERT_TRUE(dialog);
    testing::saveScreenshot(dialog, "adjustment_safety_dialog");
    // Cancel holds the focus, so a stray key press lands on the button that refuses.
    EXPECT_EQ(dialog->focusWidget(), dialog->cancelButton());
    EXPECT_FALSE(dialog->cancelButton()->isDefault() || dialog->continueButton()->isDefault());
    // Inside a QDialog, Qt turns autoDefault on for push buttons, and Enter would then press one
    // of them. Both buttons must have it off, not just the default flag.
    EXPECT_FALSE(dialog->cancelButton()->autoDefault() || dialog->continueButton()->autoDefault());
    // The bundled warning picture, not its placeholder text.
    EXPECT_FALSE(childNamed<QLabel>(dialog, "warningImage")->pixmap().isNull());
    // The keys go to the dialog and to each button, since a focused button could handle Enter
    // itself. Return and the keypad's Enter are two separate keys in Qt, so both are sent.
    for (QWidget* target : {static_cast<QWidget*>(dialog), static_cast<QWidget*>(dialog->cancelButton()),
                            static_cast<QWidget*>(dialog->continueButton())}) {
      for (int key : {Qt::Key_Return, Qt::Key_Enter}) QTest::keyClick(target, static_cast<Qt::Key>(key));
    }
    testing::drainEvents();
    ASSERT_TRUE(dialog->isVisible()) << "Enter answered the dialog";
    ASSERT_FALSE(answer.done());
    if (std::string(c.press) == "escape") {
      QTest::keyClick(dialog, Qt::Key_Escape);
    } else {
      // The case's name is also the button's object name, so one line serves both Cancel and
      // Continue.
      childNamed<QPushButton>(dialog, c.press)->click();
    }
    ASSERT_TRUE(answer.waitDone(2s));
    EXPECT_EQ(answer.value(), c.answer) << c.press;
  }
}

// ---- settings -------------------------------------------------------------------------------------

TEST_F(AdjustmentScreensTest, SettingsAreEditableOnlyAfterConfirmingAndContinueFollowsTheBounds) {
  open();
  walkToSettings();
  auto* settings = dynamic_cast<ApplySettings*>(current());
  ASSERT_TRUE(settings);
  auto* cutOff = childNamed<QLineEdit>(settings, "pressureCutOff");
  EXPECT_FALSE(cutOff->isEnabled());
  // Pressing Adjust does not unlock the fields at once; it asks first. The test answers no and
  // then yes, to show that a refusal leaves the page as it was.
  click("adjust");
  auto* sure = testing::openDialog("areYouSureDialog");
  ASSERT_TRUE(sure);
  childNamed<QPushButton>(sure, "cancel")->click();
  testing::drainEvents();
  EXPECT_FALSE(settings->isEditing());
  click("adjust");
  sure = testing::openDialog("areYouSureDialog");
  childNamed<QPushButton>(sure, "yes")->click();
  testing::drainEvents();
  ASSERT_TRUE(settings->isEditing());
  EXPECT_FALSE(childNamed<QPushButton>(settings, "adjust")->isEnabled());

  // The surplus digits are refused as they are typed, so the value is cut and not rounded: 1.23456
  // keeps 1.234, and the value read back agrees with the text.
  type(cutOff, "1.23456");
  EXPECT_EQ(cutOff->text(), "1.234");
  EXPECT_DOUBLE_EQ(settings->values().pressureCutOff, 1.234);
  // The field is cleared before the "x" is typed and refused, which leaves it empty. The last
  // valid number, 1.234, stays in force.
  type(cutOff, "x");
  EXPECT_EQ(cutOff->text(), "");
  EXPECT_DOUBLE_EQ(settings->values().pressureCutOff, 1.234) << "an empty field keeps the value";

  auto* offset = childNamed<QLineEdit>(settings, "offset");
  auto* continueButton = childNamed<QPushButton>(settings, "continue");
  struct Case {
    const char* field;
    QString text;
    bool enabled;
  };
  // Continue depends on all fields together, so the order matters: the last case of each field is
  // a valid one, or the next field's cases would be judged with Continue already off. The limits
  // shown are -10000 as the lowest whole offset refused below it, 120 for the amplification, and
  // 0.02 to 1 for the gain.
  for (const Case& c : {Case{"offset", "-12", true}, Case{"offset", "-10001", false}, Case{"offset", "0", true},
                        Case{"amplification", "121", false}, Case{"amplification", "120", true},
                        Case{"gain", "0.019", false}, Case{"gain", "0.02", true}, Case{"gain", "1.001", false},
                        Case{"gain", "1", true}}) {
    auto* field = childNamed<QLineEdit>(settings, c.field);
    field->setText(c.text);
    testing::drainEvents();
    EXPECT_EQ(continueButton->isEnabled(), c.enabled) << c.field << " " << c.text.toStdString();
  }
  // The offset keeps 0, which is what the last offset case above left behind; -12.5 is neither
  // rounded nor cut to -12.
  offset->setText("-12.5");
  EXPECT_DOUBLE_EQ(settings->values().offset, 0) << "only whole numbers are taken";
  EXPECT_EQ(childNamed<QLabel>(settings, nullptr) != nullptr, true);
  // Reset brings back the values of the loaded configuration: the cut-off returns to the 20 kPa
  // that walkToSettings wrote into the file, shown with one decimal.
  click("reset");
  EXPECT_EQ(cutOff->text(), QString("20.0"));
}

// ---- warm-up and zeroing --------------------------------------------------------------------------

TEST_F(AdjustmentScreensTest, TheWarmUpCountsDownShowingOneSecondMoreAndZeroWaitsForIt) {
  open();
  walkToSettings();
  click("continue");
  ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::zeroing; }));
  // One count-down per mat. Their presence shows that both warm-ups began without any press.
  ASSERT_TRUE(testing::pumpUntil([&] { return current()->findChildren<QLabel*>("countdownTimer").size() == 2; }))
      << bloc().state().warmupTimers()[0].has_value();
  // The labels are looked up on every call, because the page may have rebuilt them since the last
  // one.
  const auto texts = [&] {
    std::vector<QString> shown;
    for (auto* timer : current()->findChildren<QLabel*>("countdownTimer")) shown.push_back(timer->text());
    return shown;
  };
  // A second that has begun counts as a full one: 0.1 s into the warm-up the label still reads 60,
  // and at 1.1 s it reads 59.
  advance(100ms);
  for (const QString& text : texts()) EXPECT_EQ(text, "Warming up. Seconds remaining: 60");
  for (auto* zero : current()->findChildren<QPushButton*>("zeroDevice")) EXPECT_FALSE(zero->isEnabled());
  advance(1s);
  for (const QString& text : texts()) EXPECT_EQ(text, "Warming up. Seconds remaining: 59");

  // Abort on the first device only: its count-down goes, its Zero button opens.
  current()->findChildren<QPushButton*>("abortWarmup").front()->click();
  testing::drainEvents();
  // Each device has a container of its own, named by its index. Searching inside it keeps the two
  // devices' equally named buttons and labels apart.
  auto* first = childNamed<QWidget>(current(), "zeroDevice0");
  auto* second = childNamed<QWidget>(current(), "zeroDevice1");
  EXPECT_TRUE(first->findChildren<QLabel*>("countdownTimer").empty());
  EXPECT_TRUE(first->findChildren<QPushButton*>("abortWarmup").empty());
  EXPECT_TRUE(first->findChild<QPushButton*>("zeroDevice")->isEnabled());
  EXPECT_FALSE(second->findChild<QPushButton*>("zeroDevice")->isEnabled());
  first->findChild<QPushButton*>("zeroDevice")->click();
  // The container is looked up again on each try, since zeroing changes the device's part of the
  // page and an old pointer might no longer be valid.
  ASSERT_TRUE(testing::pumpUntil([&] { return childNamed<QWidget>(current(), "zeroDevice0")->findChild<QLabel*>("deviceIsZeroed"); }));
  EXPECT_EQ(step(), AdjustmentStep::zeroing) << "one device is still warming up";

  // Back stops the warm-ups and leads to the cell selection.
  click("back");
  ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::cellSelection; }));
  // The second mat was still warming up when Back was pressed, so this shows that leaving the step
  // ends a running warm-up.
  EXPECT_FALSE(bloc().state().isWarmingUp(1));
}

// ---- reference points -----------------------------------------------------------------------------

TEST_F(AdjustmentScreensTest, ReferencePointsAreFilteredAddedOnceAndSavedAsACustomSetThatLoadsBack) {
  // Saving a custom set writes to the configuration file, so a real file must exist and be loaded
  // before the page opens. open() hands the same path to the flow.
  testing::writeText(dir.path() / "config.toml", "id = \"zelvo_quantorium\"\n");
  ASSERT_TRUE(AppConfig::loadAppConfigFromFilePath(dir.path() / "config.toml", *config).isSuccess());
  open();
  walkToReferencePoints();
  auto* points = dynamic_cast<CreateReferencePoints*>(current());
  ASSERT_TRUE(points);
  auto* entry = childNamed<QLineEdit>(points, "referencePointEntry");
  auto* add = childNamed<QPushButton>(points, "continue");
  auto* finish = childNamed<QPushButton>(points, "finishAddingReferencePoints");
  auto* list = childNamed<QListWidget>(points, "referencePoints");
  // The list is padded with empty rows to the three points that are needed, so its row count is
  // not the number of points: here 0 is the one real entry.
  EXPECT_EQ(list->count(), 3) << "one point and two empty rows";
  struct Case {
    QString typed;
    QString kept;
    bool addable;
  };
  // Two decimals are kept and the rest is refused while typing, so 12.345 becomes 12.34. Both
  // spellings of zero stay in the field but cannot be added, because 0 is already a point and the
  // comparison is by value, not by text.
  for (const Case& c : {Case{"12.345", "12.34", true}, Case{"a", "", false}, Case{"0", "0", false},
                        Case{"0.00", "0.00", false}}) {
    type(entry, c.typed);
    EXPECT_EQ(entry->text(), c.kept) << c.typed.toStdString();
    EXPECT_EQ(add->isEnabled(), c.addable) << c.typed.toStdString();
  }
  type(entry, "10");
  // The Return key must do the same as the add button, including emptying the field for the next
  // point.
  QTest::keyClick(entry, Qt::Key_Return);
  testing::drainEvents();
  EXPECT_EQ(entry->text(), "");
  type(entry, "10");
  EXPECT_FALSE(add->isEnabled()) << "10 is already a point";
  // So far the list holds 0 and 10. With 20 it reaches three points, and the way on opens.
  EXPECT_FALSE(finish->isEnabled()) << "two points are not enough";
  type(entry, "20");
  click("continue");
  EXPECT_EQ(bloc().state().requiredReferencePoints(), (std::vector<double>{0, 10, 20}));
  EXPECT_TRUE(finish->isEnabled());
  {
    // A message over the page, as the program shows them, leaves the way on free.
    SnackBarOverlay overlay(&stack);
    overlay.showSnackBar("Found 2 devices");
    // Both rectangles are mapped into the stack's coordinates; in the coordinates of their own
    // parents the overlap test would mean nothing.
    const QRect bar(overlay.label()->mapTo(&stack, QPoint(0, 0)), overlay.label()->size());
    const QRect way(finish->mapTo(&stack, QPoint(0, 0)), finish->size());
    EXPECT_TRUE(overlay.label()->isVisible());
    EXPECT_FALSE(bar.intersects(way));
    testing::saveScreenshot(&stack, "adjustment_reference_points_snack_bar");
  }
  // The point 0 has no remove button.
  const auto removable = points->findChildren<QPushButton*>("removeReferencePoint");
  // Hidden buttons are still children of the page, so the visible ones are counted: three points
  // less the fixed 0 gives two.
  EXPECT_EQ(std::count_if(removable.begin(), removable.end(), [](QPushButton* b) { return b->isVisible(); }), 2);

  childNamed<QPushButton>(points, "saveCustomSet")->click();
  auto* name = testing::openDialog(kPromptCustomSetNameDialogName);
  ASSERT_TRUE(name);
  name->findChild<QLineEdit*>("customSetName")->setText("Three levels");
  name->findChild<QPushButton*>("save")->click();
  testing::drainEvents();
  // An independent TOML reader checks the saved file, so an error shared by the program's own
  // writing and reading would still show. It needs a python3 with tomllib on the machine.
  const std::string script =
      "import sys, tomllib\n"
      "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
      "assert d['custom_sets']['pressure_levels']['Three levels'] == [0.0, 10.0, 20.0], d\n";
  testing::writeText(dir.path() / "check.py", script);
  // The paths are quoted because a temporary folder may contain spaces. A failed assertion in the
  // script ends Python with a non-zero status, which fails the comparison with 0.
  EXPECT_EQ(std::system(("python3 '" + (dir.path() / "check.py").string() + "' '" +
                         (dir.path() / "config.toml").string() + "'").c_str()),
            0);

  // One point is taken away first; otherwise the list would be the same before and after, and
  // loading the set would prove nothing.
  bloc().add(RemoveRequiredReferencePoint{20});
  testing::drainEvents();
  childNamed<QPushButton>(points, "loadCustomSet")->click();
  auto* choose = testing::openDialog(kSelectCustomSetDialogName);
  ASSERT_TRUE(choose);
  auto* names = choose->findChild<QListWidget*>("customSetNames");
  ASSERT_EQ(names->count(), 1);
  // Raises the list's own signal, which stands for the user's click on the only saved name.
  names->itemClicked(names->item(0));
  testing::drainEvents();
  EXPECT_EQ(bloc().state().requiredReferencePoints(), (std::vector<double>{0, 10, 20}));
}

// The predefined points reach 600 kPa; on a 3 bar valve the page says which levels it cannot
// reach before anything is set, and the points typed by hand come back after the predefined ones.
TEST_F(AdjustmentScreensTest, LevelsTheValveCannotReachAreNamedBeforeTheRunAndTypedPointsComeBack) {
  open();
  walkToReferencePoints();
  auto* points = dynamic_cast<CreateReferencePoints*>(current());
  ASSERT_TRUE(points);
  auto* entry = childNamed<QLineEdit>(points, "referencePointEntry");
  auto* list = childNamed<QListWidget>(points, "referencePoints");
  // Reads the rows from the widget and not from the state, so the number format and the order are
  // checked as the user sees them.
  const auto rows = [&] {
    QStringList shown;
    for (int i = 0; i < list->count(); ++i) shown << list->item(i)->text();
    return shown;
  };
  for (const char* typed : {"50", "80"}) {
    type(entry, typed);
    click("continue");
  }
  EXPECT_EQ(rows(), (QStringList{"0.00", "50.00", "80.00"}));

  // Switching to the predefined points replaces the rows but must not lose 50 and 80. Twelve
  // levels appear, from 0 to 600 kPa, and the list is locked while they are in use.
  click("togglePredefined");
  EXPECT_EQ(rows(), (QStringList{"0.00", "40.00", "70.00", "100.00", "150.00", "200.00", "250.00", "300.00", "350.00",
                                 "400.00", "500.00", "600.00"}));
  EXPECT_FALSE(list->isEnabled());
  const auto removable = points->findChildren<QPushButton*>("removeReferencePoint");
  EXPECT_EQ(std::count_if(removable.begin(), removable.end(), [](QPushButton* b) { return b->isVisible(); }), 11)
      << "one per row above 0, none left of the typed rows";
  // The valve reaches 3 bar, which is 300 kPa. The level of exactly 300 is therefore fine, and the
  // four levels from 350 upwards are named in the dialog.
  click("finishAddingReferencePoints");
  auto* dialog = testing::openDialog("levelsBeyondValveRangeDialog");
  ASSERT_TRUE(dialog);
  const auto labels = dialog->findChildren<QLabel*>();
  const QString expected =
      "Pressure 350.00 kPa exceeds selected valve range 3 bar\n"
      "Pressure 400.00 kPa exceeds selected valve range 3 bar\n"
      "Pressure 500.00 kPa exceeds selected valve range 3 bar\n"
      "Pressure 600.00 kPa exceeds selected valve range 3 bar\n"
      "Nothing was set. Use custom reference points without these levels, or choose a larger valve range in the "
      "pressure control settings.";
  // Compares the complete text of the labels, so a level missing from the list or one too many
  // fails as well.
  EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [&](QLabel* label) { return label->text() == expected; }));
  testing::saveScreenshot(dialog, "adjustment_levels_beyond_valve_range");
  testing::buttonNamed(dialog, "ok")->click();
  testing::drainEvents();
  // Gives a run that was started by mistake the time to show itself in the step, the builders or
  // the valve's requests checked next.
  advance(1s);
  EXPECT_EQ(step(), AdjustmentStep::referencePoints);
  EXPECT_FALSE(bloc().state().adjustmentTableBuilders()[0]) << "no table was started";
  EXPECT_TRUE(valve->requests.empty());

  click("togglePredefined");
  EXPECT_EQ(rows(), (QStringList{"0.00", "50.00", "80.00"}));
  EXPECT_TRUE(list->isEnabled());
  // With the typed points back, the highest level is 80 kPa, so nothing stands in the way and the
  // tables begin.
  click("finishAddingReferencePoints");
  ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::tableCreation; }));
}

// ---- table step -----------------------------------------------------------------------------------

TEST_F(AdjustmentScreensTest, TheFirstValveRequestWaitsForTheSafetyDialogAndEachTargetIsRequestedOnce) {
  open();
  walkToTables({50, 100});
  auto* tables = dynamic_cast<CreateAdjustmentTables*>(current());
  ASSERT_TRUE(tables);
  // The dialog opens without a press: the step wants to set its first target as soon as it appears
  // and has to ask before it does.
  auto* dialog = dynamic_cast<AdjustmentDeviceSafetyDialog*>(testing::openDialog("adjustmentDeviceSafetyDialog"));
  ASSERT_TRUE(dialog);
  advance(1s);
  EXPECT_TRUE(valve->requests.empty()) << "the valve moved before the dialog was confirmed";
  dialog->continueButton()->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return !valve->requests.empty(); }));
  // The first target is 0 kPa, the point that every list contains, and it too is sent to the
  // valve.
  EXPECT_EQ(valve->requests, (std::vector<double>{0}));
  EXPECT_EQ(childNamed<QLabel>(tables, "targetPressure")->text(), "Target: 0 kPa");

  // Every state change rebuilds the page; the target is requested once all the same.
  advance(1s);
  EXPECT_EQ(valve->requests, (std::vector<double>{0}));
  // Kept to be compared after the rebuilds: the step must go on using the same adjusted stream and
  // not make a new one each time its state changes.
  const auto firstStream = tables->liveStream(0);
  ASSERT_TRUE(firstStream);

  click("measureAdjustmentLevel");
  EXPECT_TRUE(childNamed<QLabel>(tables, "busySpinner")->isVisible());
  EXPECT_EQ(sound.front(), "volume 0.35");
  EXPECT_EQ(sound.back(), "play") << "the sound plays while the level is measured";
  // A level's measurement ends within these 2.1 s. After it the next target, 50 kPa, is requested
  // without another press.
  advance(2s + 100ms);
  ASSERT_TRUE(testing::pumpUntil([&] { return valve->requests.size() == 2; }));
  EXPECT_EQ(valve->requests.back(), 50);
  EXPECT_EQ(childNamed<QLabel>(tables, "targetPressure")->text(), "Target: 50 kPa");
  EXPECT_EQ(sound.back(), "stop");
  // The confirmation covers the whole stay on this page, so the request for 50 kPa went out
  // without a new question.
  EXPECT_EQ(testing::openDialog("adjustmentDeviceSafetyDialog"), nullptr) << "confirmed once per page";
  advance(1s);
  EXPECT_EQ(valve->requests.size(), 2u);
  EXPECT_EQ(tables->liveStream(0), firstStream) << "a rebuild made a new adjusted stream";

  // One adjusted frame per raw frame: the rebuilds did not subscribe again.
  int frames = 0;
  auto counting = firstStream->listen([&](const AdjustedTesmarFrame&) { ++frames; });
  // At 400 Hz, 100 ms bring about 40 frames. A second subscription left over from a rebuild would
  // deliver each frame twice, about 80, well above the upper limit.
  advance(100ms);
  EXPECT_GT(frames, 30);
  EXPECT_LT(frames, 50) << "400 Hz for 100 ms";
}

// A refusal applies to the one request that was asked about. It blocks neither measuring by hand
// nor the question for the next target.
TEST_F(AdjustmentScreensTest, RefusingTheSafetyDialogLeavesTheValveUntouched) {
  open();
  walkToTables({50, 100});
  auto* dialog = dynamic_cast<AdjustmentDeviceSafetyDialog*>(testing::openDialog("adjustmentDeviceSafetyDialog"));
  ASSERT_TRUE(dialog);
  dialog->cancelButton()->click();
  testing::drainEvents();
  advance(1s);
  EXPECT_TRUE(valve->requests.empty());
  // The manual path goes on: measuring by hand still works.
  click("measureAdjustmentLevel");
  // Long enough for the measurement of the first level to finish, which the wait below sees in the
  // finished reference points.
  advance(2s + 100ms);
  ASSERT_TRUE(testing::pumpUntil([&] { return bloc().state().finishedReferencePoints().has_value(); }));
  EXPECT_TRUE(valve->requests.empty());
  // The next target asks again.
  EXPECT_TRUE(testing::openDialog("adjustmentDeviceSafetyDialog"));
}

TEST_F(AdjustmentScreensTest, PressureBarsShowTargetAndManometerAtTheirPlaceOnTheScale) {
  open();
  walkToTables({50, 100});
  testing::openDialog("adjustmentDeviceSafetyDialog")->findChild<QPushButton*>("continue")->click();
  testing::drainEvents();
  auto* tables = dynamic_cast<CreateAdjustmentTables*>(current());
  click("measureAdjustmentLevel");
  advance(2s + 100ms);
  // The second request is the one for 50 kPa. The bars are examined from there, because at 0 kPa
  // they would have nothing to show.
  ASSERT_TRUE(testing::pumpUntil([&] { return valve->requests.size() == 2; }));
  advance(1500ms);  // the chamber ramps to 50 kPa; the manometer is polled every 300 ms
  auto* bars = tables->pressureBars();
  ASSERT_TRUE(bars->manometerPressure());
  EXPECT_NEAR(*bars->manometerPressure(), 50, 2);
  // Reads are counted as a difference, since the manometer has been polled since the page opened.
  // In 900 ms a poll every 300 ms gives three reads, or four when one falls on the edge of the
  // interval.
  const int readsBefore = manometer->reads;
  advance(900ms);
  EXPECT_GE(manometer->reads - readsBefore, 3);
  EXPECT_LE(manometer->reads - readsBefore, 4);

  // A fixed width makes the pixel positions below computable, whatever size the layout gave the
  // panel.
  bars->resize(1000, bars->sizeHint().height());
  const QImage image = bars->grab().toImage();
  // The scale begins 16 pixels to the right of the label and ends 8 pixels before the panel's
  // edge. These margins must match the ones the panel draws with, or the probes look in the wrong
  // place.
  const int areaWidth = bars->width() - PressureBarsPanel::kLabelWidth - 16 - 8;
  const int left = PressureBarsPanel::kLabelWidth + 16;
  // Each colour channel may differ by less than 40, so blending at edges does not decide the
  // result.
  const auto isColour = [&](int x, int y, QColor colour) {
    const QColor seen = image.pixelColor(x, y);
    return std::abs(seen.red() - colour.red()) < 40 && std::abs(seen.green() - colour.green()) < 40 &&
           std::abs(seen.blue() - colour.blue()) < 40;
  };
  struct Probe {
    const char* bar;
    int top;
    double value;
    QColor colour;
  };
  // The scale ends at the highest reference point, so 50 out of 100 lies in its middle. The
  // manometer's bar is drawn 66 pixels below the target's.
  for (const Probe& p : {Probe{"target", 8, 50, QColor(0x19, 0x76, 0xd2)}, Probe{"manometer", 8 + 66, 50, QColor(0x1d, 0xe9, 0xb6)}}) {
    // Looks 30 pixels below the bar's top, inside its filled part. Two probes then enclose the
    // bar's end: 8 pixels before it the colour must be there, 12 pixels after it no longer.
    const int y = p.top + 30;
    const int end = left + static_cast<int>(PressureBarsPanel::barX(p.value, 100, areaWidth));
    EXPECT_TRUE(isColour(end - 8, y, p.colour)) << p.bar << " not filled up to its value";
    EXPECT_FALSE(isColour(end + 12, y, p.colour)) << p.bar << " filled past its value";
  }
  testing::saveScreenshot(stack.window(), "adjustment_table_step");
}

// Puts a state in place as the flow's pressure steps would leave it.
class AlarmStatePlacer : public AdjustmentFlowBloc {
 public:
  // Lets a test put any state in front of the widgets without running the steps that lead to it.
  // The class is never instantiated; deriving from the bloc gives it access to publish.
  static void place(AdjustmentFlowBloc& flow, AdjustmentFlowState state) {
    // A protected member function may be named through the derived class, but the resulting
    // pointer has the base class's type. It can therefore be called on the page's own bloc, which
    // is not an AlarmStatePlacer.
    void (AdjustmentFlowBloc::*publishOf)(AdjustmentFlowState) = &AlarmStatePlacer::publish;
    (flow.*publishOf)(std::move(state));
  }
};

// A valve that did not answer its release cannot be released by anything the program sends: the
// alarm names what was last set and read, and stays through Escape and the close button.
TEST_F(AdjustmentScreensTest, AValveThatStopsAnsweringRaisesAnAlarmThatStaysUntilAcknowledged) {
  // With no widget to search from, the English texts are used, so the sentences can be compared
  // literally.
  const AppLocalizations& en = uiTexts(nullptr);
  EXPECT_EQ(pressureLeftInChamberText(en, {100.0, 100.0}),
            "The pressure valve stopped answering; the chamber may still be under pressure (last set 100 kPa, "
            "manometer 100.0 kPa). Release it by hand.");
  // Without a manometer reading the phrase about it is left out entirely. The set pressure shows
  // decimals only when it has them, 100 but 69.5, while a reading is always given with one.
  EXPECT_EQ(pressureLeftInChamberText(en, {69.5, std::nullopt}),
            "The pressure valve stopped answering; the chamber may still be under pressure (last set 69.5 kPa). "
            "Release it by hand.");

  open();
  EXPECT_EQ(testing::openDialog("pressureValveAlarm"), nullptr) << "no alarm while the valve answers";
  // The reading of 49.96 is rounded to 50.0 in the text, which the comparison of the body below
  // relies on.
  AlarmStatePlacer::place(bloc(), bloc().state().withPressureLeftInChamber(PressureLeftInChamber{50.0, 49.96}));
  testing::drainEvents();
  auto* alarm = testing::openDialog("pressureValveAlarm");
  ASSERT_TRUE(alarm);
  EXPECT_EQ(alarm->findChild<QLabel*>("body")->text(),
            "The pressure valve stopped answering; the chamber may still be under pressure (last set 50 kPa, "
            "manometer 50.0 kPa). Release it by hand.");
  testing::saveScreenshot(alarm, "pressure_valve_alarm");
  // A notice the page shows after it (as its own "Adjustment interrupted") does not cover it.
  auto* notice = new QDialog(alarm->parentWidget());
  notice->setWindowModality(Qt::WindowModal);
  notice->open();
  testing::drainEvents();
  EXPECT_EQ(QApplication::activeWindow(), alarm) << "the alarm stays on top";
  // The window system activates the notice only once it is mapped, some time after its Show.
  notice->activateWindow();
  testing::drainEvents();
  EXPECT_EQ(QApplication::activeWindow(), alarm) << "the alarm comes back on top of the notice activated after it";
  // This waits in real time, because the window system delivers activation on its own schedule and
  // the virtual clock has no influence on it.
  testing::pumpFor(std::chrono::milliseconds(300));
  EXPECT_EQ(QApplication::activeWindow(), alarm);
  delete notice;
  // Two ways out that an ordinary dialog offers. The check afterwards compares pointers, so an
  // alarm closed and raised again would not pass for the same one.
  QTest::keyClick(alarm, Qt::Key_Escape);
  alarm->close();
  advance(1s);
  EXPECT_EQ(testing::openDialog("pressureValveAlarm"), alarm) << "only Acknowledge ends it";
  alarm->findChild<QPushButton*>("acknowledge")->click();
  testing::drainEvents();
  EXPECT_EQ(testing::openDialog("pressureValveAlarm"), nullptr);
  // Publishes one more state by flipping the busy flag. The page reacts to state changes, and an
  // acknowledged alarm must not return with the next one.
  AlarmStatePlacer::place(bloc(), bloc().state().withIsBusy(!bloc().state().isBusy()));
  testing::drainEvents();
  EXPECT_EQ(testing::openDialog("pressureValveAlarm"), nullptr) << "raised once";
}

// The capture screen's bar is what its label says, the current frame's average over its loaded
// cells (not the frame's peak), unclipped and marked when it runs off the scale; each level shows
// the report's own average and verdict.
TEST_F(AdjustmentScreensTest, TheCaptureScreenShowsTheReportsValuesAndMarksALevelOutsideTheTolerances) {
  struct BarCase {
    std::vector<double> pressures;
    double maximum;
    std::optional<double> average;
    QString text;
  };
  // Cells at or below zero and cells without a number do not count as loaded: 300, 0, 100 and -4
  // average to 400 / 2 = 200. That is above the scale's end of 150, so the text keeps the true
  // value and gets the marker. A value equal to the end, 200 of 200, gets none, and a frame
  // without cells has no average.
  for (const auto& c : std::vector<BarCase>{
           {{300, 0, 100, -4}, 150, 200, QString::fromUtf8("200.00 kPa \u25B6")},
           {{0, 50, 49.5}, 200, 49.75, "49.75 kPa"},
           {{-4, 0}, 200, 0, "0.00 kPa"},
           {{std::nan(""), 120}, 200, 120, "120.00 kPa"},
           {{200}, 200, 200, "200.00 kPa"},
           {{}, 200, std::nullopt, ""},
       }) {
    // The raw values and the time play no part in the average. The raw list merely has the same
    // length as the list of pressures.
    TesmarFrame raw(DateTime::fromSystemTime(SystemTime(), false),
                    TesmarFrame::RawValues(c.pressures.size(), 0), 0);
    const AdjustedTesmarFrame frame(raw, AdjustedTesmarFrame::Pressures(c.pressures));
    EXPECT_EQ(frameLoadedMeanPressure(frame), c.average);
    if (c.average) EXPECT_EQ(pressureBarValueText(*c.average, c.maximum), c.text);
  }

  open();
  const std::string left = devices[0]->name();
  const std::string right = devices[1]->name();
  // Three levels, one for each mark. A level without readings is an open circle, a failed reading
  // makes the whole level a cross, and readings that all passed give a tick.
  auto state = bloc().state().withCapturedCalibrationLevels(
      {{.cycle = 1, .direction = "Up", .targetPressureKpa = 0, .manometerPressureKpa = 0.1, .readings = {}},
       {.cycle = 1,
        .direction = "Up",
        .targetPressureKpa = 100,
        .manometerPressureKpa = 100,
        .readings = {{0, 100.4, "Ok", true}, {1, 210, "Err:Average Err:Maximum", false}}},
       {.cycle = 1,
        .direction = "Down",
        .targetPressureKpa = 0,
        .manometerPressureKpa = std::nullopt,
        .readings = {{0, 0.2, "Ok", true}}}});
  const QString text = capturedLevelsText(state, true);
  // The number in a reading is the device's index, shown here as its name. An "Ok" verdict is left
  // out while an error is written after the value, and a missing manometer value drops the arrow
  // with it.
  EXPECT_EQ(text.split('\n'),
            (QStringList{QString::fromUtf8("\u25CB 1 Up · 0.00 kPa → 0.10 kPa"),
                         QString::fromUtf8("\u2717 1 Up · 100.00 kPa → 100.00 kPa · ") + QString::fromStdString(left) +
                             " 100.40 kPa · " + QString::fromStdString(right) + " 210.00 kPa Err:Average Err:Maximum",
                         QString::fromUtf8("\u2713 1 Down · 0.00 kPa · ") + QString::fromStdString(left) + " 0.20 kPa"}));
}

TEST_F(AdjustmentScreensTest, RunControlsNeedThePressureControlAndKeepTheirSettingsWithinBounds) {
  // Opens with the pressure control switched off, so the automated run is unavailable while its
  // settings can still be changed.
  open(false);
  walkToTables({50, 100});
  EXPECT_EQ(testing::openDialog("adjustmentDeviceSafetyDialog"), nullptr) << "no valve, no safety dialog";
  auto* tables = current();
  auto* start = childNamed<QPushButton>(tables, "startAutomatedRun");
  EXPECT_FALSE(start->isEnabled());
  EXPECT_EQ(start->text(), "Run adjustment automatically");
  EXPECT_FALSE(childNamed<QLabel>(tables, "automatedRunNotAvailable")->isVisible());
  EXPECT_TRUE(childNamed<QLabel>(tables, "pressureControlEnableForAutomation")->isVisible());
  auto* settle = childNamed<QSpinBox>(tables, "settleSeconds");
  EXPECT_EQ(settle->value(), 5);
  // Entries beyond the limits are held at the limit: 9000 s becomes 3600 s here, and 500 cycles
  // become 100 below. The state is checked and not the spin box, because the run works from the
  // state.
  settle->setValue(9000);
  testing::drainEvents();
  EXPECT_EQ(bloc().state().automatedRunSettleSeconds(), 3600);
  auto* cycles = childNamed<QSpinBox>(tables, "cycleCount");
  cycles->setValue(500);
  testing::drainEvents();
  EXPECT_EQ(bloc().state().automaticCalibrationCycleCount(), 100);
  childNamed<QCheckBox>(tables, "forceTara")->setChecked(false);
  testing::drainEvents();
  EXPECT_FALSE(bloc().state().forceManualManometerTara());

  // The volume starts at 0.35 and is kept for the next table step.
  auto* volume = childNamed<QSlider>(tables, "volume");
  EXPECT_EQ(volume->value(), 35);
  // The slider counts in hundredths, so 60 is stored as 0.6. It is read back from the store, where
  // the next table step finds it.
  volume->setValue(60);
  EXPECT_DOUBLE_EQ(readAdjustmentAudioVolume(*store), 0.6);
}

TEST_F(AdjustmentScreensTest, TheAutomatedRunStartsAfterTheSafetyDialogWaitsForTheTareAndStops) {
  open();
  walkToTables({50, 100});
  // Refused for the manual valve request: the start asks again.
  testing::openDialog("adjustmentDeviceSafetyDialog")->findChild<QPushButton*>("cancel")->click();
  testing::drainEvents();
  auto* start = childNamed<QPushButton>(current(), "startAutomatedRun");
  ASSERT_TRUE(start->isEnabled());
  // Shortens the settling from the default 5 s to 1 s, so each level of the run takes less virtual
  // time.
  childNamed<QSpinBox>(current(), "settleSeconds")->setValue(1);
  testing::drainEvents();
  start->click();
  auto* safety = testing::openDialog("adjustmentDeviceSafetyDialog");
  ASSERT_TRUE(safety);
  // The press alone must not start anything, even though the button was enabled. The run becomes
  // active with the confirmation.
  EXPECT_FALSE(bloc().state().isAutomatedRunActive()) << "the run waits for the confirmation";
  safety->findChild<QPushButton*>("continue")->click();
  testing::drainEvents();
  ASSERT_TRUE(bloc().state().isAutomatedRunActive());
  EXPECT_EQ(start->text(), "Stop run");
  EXPECT_FALSE(childNamed<QSpinBox>(current(), "settleSeconds")->isVisible());

  // Looks through the top-level windows without waiting and returns null when the dialog is
  // absent, so it can be called after every small step of the clock and also to prove that the
  // dialog has gone.
  const auto taraDialog = []() -> QDialog* {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "manualManometerTaraDialog" && w->isVisible()) return qobject_cast<QDialog*>(w);
    }
    return nullptr;
  };
  QDialog* tara = nullptr;
  // At most 500 steps of 10 ms, 5 s of virtual time. If the dialog never comes, the loop ends and
  // the assertion below reports it, so the test cannot hang.
  for (int i = 0; i < 500 && !tara; ++i) {
    advance(10ms);
    tara = taraDialog();
  }
  ASSERT_TRUE(tara) << "the zero level asks for the manometer's tare";
  testing::saveScreenshot(stack.window(), "adjustment_automated_run_tara");
  // Escape and the window's close button would let the run go on with a manometer that was not set
  // to zero, so neither may end the dialog.
  QTest::keyClick(tara, Qt::Key_Escape);
  tara->close();
  testing::drainEvents();
  EXPECT_TRUE(tara->isVisible()) << "the dialog has no way out but its button";
  // Five virtual seconds are far more than the 1 s of settling. That no point is finished shows
  // that the run really waits for the answer.
  advance(5s);
  EXPECT_FALSE(bloc().state().finishedReferencePoints());
  tara->findChild<QPushButton*>("manometerReadsZero")->click();
  testing::drainEvents();
  EXPECT_EQ(taraDialog(), nullptr);
  // Up to 10 s of virtual time for measuring the zero level and setting the next one. The current
  // pressure turns to 50 when that level begins, and by then 0 must be the one finished point.
  for (int i = 0; i < 1000 && bloc().state().automatedRunCurrentPressureKpa() != 50.0; ++i) advance(10ms);
  ASSERT_EQ(bloc().state().finishedReferencePoints(), (std::vector<double>{0}));
  // A step into the 1 s of settling and not beyond it, so the status line can be caught while it
  // counts.
  advance(200ms);
  EXPECT_TRUE(childNamed<QLabel>(current(), "automatedRunStatus")->text().startsWith("Settling at 50 kPa"));
  testing::saveScreenshot(stack.window(), "adjustment_automated_run_settling");

  // The same button starts and stops the run, as its changed text shows. No question is asked
  // before stopping.
  childNamed<QPushButton>(current(), "startAutomatedRun")->click();
  testing::drainEvents();
  EXPECT_FALSE(bloc().state().isAutomatedRunActive());
  EXPECT_EQ(childNamed<QLabel>(current(), "automatedRunStatus")->text(), "Automated run cancelled");
  EXPECT_EQ(childNamed<QPushButton>(current(), "startAutomatedRun")->text(), "Run adjustment automatically");
}

TEST_F(AdjustmentScreensTest, TheCalibrateViewRunsAManualCalibrationPressureByPressure) {
  const auto geometry = testing::squareGridGeometry(1, 4);
  std::vector<AdjustmentCell> cells;
  // Four cells, each with a finished table of two levels. A calibration checks existing tables, so
  // the flow must be given them and does not create any.
  for (int id = 0; id < 4; ++id) cells.emplace_back(id, std::vector<TesmarAdjustmentLevel>{{0, 100}, {100, 1100}}, 100);
  AutoCalibrationFlowBootstrap bootstrap;
  // One configuration per mat, in the order of the devices and under the mat's own id.
  for (const auto& mat : mats) {
    bootstrap.configurations.push_back(testing::configurationOn(mat->id(), geometry).withAdjustmentTable(AdjustmentTable(cells)));
  }
  open(true, bootstrap);
  ASSERT_TRUE(bloc().state().calibrationOnly());
  // The geometry comes with the configurations, so the choice of files is skipped and the preview
  // is the first step.
  ASSERT_EQ(step(), AdjustmentStep::geometryPreview);
  click("continue");
  // From the preview the flow goes straight to zeroing. The cell selection and the sensor settings
  // do not appear.
  ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::zeroing; }));
  clickAll("abortWarmup");
  ASSERT_TRUE(testing::pumpUntil([&] { return current()->findChildren<QPushButton*>("abortWarmup").empty(); }));
  clickAll("zeroDevice");
  ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::referencePoints; }));
  auto* entry = childNamed<QLineEdit>(current(), "referencePointEntry");
  for (const char* kPa : {"50", "100"}) {
    type(entry, kPa);
    click("continue");
  }
  click("finishAddingReferencePoints");
  ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::tableCreation; }));
  testing::openDialog("adjustmentDeviceSafetyDialog")->findChild<QPushButton*>("continue")->click();
  testing::drainEvents();

  auto* tables = current();
  EXPECT_EQ(childNamed<QPushButton>(tables, "startAutomatedRun")->text(), "Run calibration automatically");
  auto* manual = childNamed<QPushButton>(tables, "startManualCalibration");
  ASSERT_TRUE(manual->isVisible());
  manual->click();
  testing::drainEvents();
  auto* prompt = childNamed<QWidget>(tables, "manualCalibrationPressure");
  // The run needs virtual time to get as far as its first request, and the clock is moved until
  // the prompt shows. The assertion after it reports the case that it never does.
  advanceUntil([&] { return prompt->isVisible(); });
  ASSERT_TRUE(prompt->isVisible()) << "the run asks for the first pressure";
  EXPECT_EQ(childNamed<QLabel>(tables, "applyManualCalibrationPressure")->text(), "Apply pressure: 0.00 kPa");
  testing::saveScreenshot(stack.window(), "calibration_manual_pressure_prompt");
  // Confirming the safety dialog may already have moved the valve, so the number of requests is
  // noted here and compared at the end.
  const auto requests = valve->requests.size();
  // The prompt asks for 0 twice in a row and then for 50 and 100. Confirming clears the request,
  // which is what tells the second 0 apart from the first.
  for (const double kPa : {0.0, 0.0, 50.0, 100.0}) {
    advanceUntil([&] { return bloc().state().manualCalibrationPressureKpa() == kPa; });
    ASSERT_EQ(bloc().state().manualCalibrationPressureKpa(), kPa)
        << bloc().state().automaticCalibrationStatusMessage().value_or("");
    childNamed<QPushButton>(tables, "pressureAppliedMeasure")->click();
    testing::drainEvents();
    EXPECT_FALSE(prompt->isVisible()) << "confirmed";
  }
  // After the highest level the run goes down again, so the next request is 50 once more and not
  // the end of the calibration.
  advanceUntil([&] { return bloc().state().manualCalibrationPressureKpa().has_value(); });
  EXPECT_EQ(childNamed<QLabel>(tables, "applyManualCalibrationPressure")->text(), "Apply pressure: 50.00 kPa");
  testing::saveScreenshot(stack.window(), "calibration_manual_pressure_50");
  EXPECT_TRUE(prompt->isVisible());
  EXPECT_EQ(valve->requests.size(), requests) << "a manual calibration leaves the valve alone";

  // The stop ends the pending request; the run reports what it measured.
  childNamed<QPushButton>(tables, "startAutomatedRun")->click();
  testing::drainEvents();
  EXPECT_FALSE(bloc().state().manualCalibrationPressureKpa());
  // The stop is not immediate: the run still needs virtual time to close, so the clock moves
  // within the condition. The start of the message is compared because the rest depends on what
  // was measured.
  ASSERT_TRUE(testing::pumpUntil([&] {
    advance(10ms);
    return bloc().state().automaticCalibrationStatusMessage().value_or("").starts_with("Automatic calibration stopped;");
  }));
}

TEST_F(AdjustmentScreensTest, StatusLinesFollowTheRunAndTranslateTheTaraPrompt) {
  const AppLocalizations& en = uiTexts(nullptr);
  // The flow sends this prompt as a plain English sentence. The status line recognises it by its
  // exact wording and shows the translated text instead, so both places must stay the same.
  const std::string tara = "Press the Tara button on the physical manometer. Continue when the display is zero.";
  struct Case {
    std::optional<double> pressure;
    std::optional<int> settle;
    std::optional<std::string> message;
    QString line;
  };
  // Pressures are rounded to whole kPa, so 199.6 reads 200. A message goes before the pressure,
  // which then stands in brackets. One extra letter in front of the tare prompt is enough for it
  // to be shown as it came, without translation.
  for (const Case& c : {Case{199.6, 3, std::nullopt, "Settling at 200 kPa · 3 s remaining"},
                        Case{20, std::nullopt, std::nullopt, "Running at 20 kPa"},
                        Case{20, std::nullopt, "Valve moving", "Valve moving (20 kPa)"},
                        Case{std::nullopt, std::nullopt, tara, en.manualManometerTaraPrompt()},
                        Case{std::nullopt, std::nullopt, "x" + tara, QString::fromStdString("x" + tara)},
                        Case{std::nullopt, std::nullopt, std::nullopt, ""}}) {
    EXPECT_EQ(automatedRunStatusLine(en, c.pressure, c.settle, c.message), c.line);
  }
}

TEST_F(AdjustmentScreensTest, TheTableStepReadsInEveryLanguage) {
  testing::expectTexts({
      {"ja", "", [](const AppLocalizations& t) { return t.manualManometerTaraPrompt(); },
       "物理マノメータの Tara ボタンを押してください。表示がゼロになったら続行してください。"},
      {"ja", "", [](const AppLocalizations& t) { return t.automatedRunAtPressure("20 kPa"); }, "20 kPa で実行中"},
      {"de", "", [](const AppLocalizations& t) { return t.warmingUpSecondsRemaining(1); }, "Aufwärmen. Verbleibende Sekunden: 1"},
      {"zh", "Hant", [](const AppLocalizations& t) { return t.adjustmentTargetPressure("200 kPa"); }, "目標：200 kPa"},
  });
  // Each language gets a flow of its own, opened, walked to the table step and closed again.
  // Chinese appears twice, as the script decides between two sets of texts.
  for (const auto& [language, script] : std::vector<std::pair<std::string, std::string>>{
           {"en", ""}, {"de", ""}, {"es", ""}, {"fr", ""}, {"ja", ""}, {"ko", ""}, {"zh", ""}, {"zh", "Hant"}}) {
    // Installed above the page before it is built, so the widgets find this language when they
    // take their texts.
    Localizations::install(&stack, Locale{language, script, ""}, {&AppLocalizations::delegate()});
    // The flow keeps the points it was given; each language starts from none.
    store = std::make_shared<InMemoryPersistedStateStore>();
    open(false);
    walkToTables({50, 100});
    const auto texts = testing::appTexts(language, script);
    EXPECT_EQ(childNamed<QPushButton>(current(), "measureAdjustmentLevel")->text(), texts->measureAdjustmentLevel());
    // The pressure control's message is worded in the language too.
    const QString pressureMessage = childNamed<QLabel>(current(), "snapshotMessage")->text();
    // Which of the two messages appears is not the point here. What counts is that it comes from
    // this language's texts.
    EXPECT_TRUE(pressureMessage == texts->pressureControlReady() || pressureMessage == texts->pressureControlDisabled())
        << language << " " << pressureMessage.toStdString();
    // Before the first frame each live viewer shows its waiting note in the language.
    const auto viewers = current()->findChildren<MaskLiveFrameView*>("liveMeasurementViewer");
    ASSERT_EQ(viewers.size(), 2u);
    for (auto* viewer : viewers) {
      ASSERT_TRUE(viewer->isWaiting());
      auto* note = childNamed<QWidget>(viewer, "mask-live-waiting");
      ASSERT_TRUE(note);
      EXPECT_EQ(note->findChild<QLabel*>()->text(), texts->maskLiveWaitingForFrames()) << language;
    }
    testing::saveScreenshot(&stack, "adjustment_table_step_" + language + (script.empty() ? "" : "_" + script));
    // Closing starts the release of the devices but does not wait for it. The loop below allows it
    // up to 5 s of virtual time, which advance() can give because it copes with a page that is
    // gone.
    delete page.data();
    // The closing flow lets the devices go before the next one takes them.
    for (int i = 0; i < 100 && reservations->isReserved(devices[0]->id()); ++i) advance(50ms);
    ASSERT_FALSE(reservations->isReserved(devices[0]->id()));
  }
}

// ---- ending the flow ------------------------------------------------------------------------------

// While the user is asked whether to abort the adjustment or to quit the program, no level goes
// to the valve; the level waits for the answer, and Quit ends the flow's runs before it is sent.
TEST_F(AdjustmentScreensTest, NoLevelIsSetWhileTheAbortOrTheQuitQuestionIsOpen) {
  open();
  walkToTables({50, 100});
  testing::openDialog("adjustmentDeviceSafetyDialog")->findChild<QPushButton*>("continue")->click();
  // The first level must have gone out before the question opens. Otherwise it could not be told
  // apart from a level that slipped through under the question.
  ASSERT_TRUE(testing::pumpUntil([&] { return valve->requests == std::vector<double>{0}; }));

  page->findChild<QToolButton*>("abortConfiguration")->click();
  testing::drainEvents();
  auto* question = testing::openDialog("abortConfigurationQuestion");
  ASSERT_TRUE(question);
  // Stands for a level requested by the running step at the very moment the question is open.
  bloc().add(SetExternalPressureForReferencePoint{50});
  advance(2s);
  EXPECT_EQ(valve->requests, (std::vector<double>{0})) << "nothing is set under the abort question";
  // Continue answers the question, and the level that was held back is now sent. It was delayed
  // and not dropped.
  question->findChild<QPushButton*>("continue")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return valve->requests.size() == 2; }));
  EXPECT_EQ(valve->requests.back(), 50);

  // Announces the program's quit question to the page without a real dialog. The page hears that
  // it was asked, and later either that it was declined or that the program is quitting.
  tellQuitQuestion(stack.window(), QuitQuestionEvent::Phase::asked);
  bloc().add(SetExternalPressureForReferencePoint{100});
  advance(2s);
  EXPECT_EQ(valve->requests.size(), 2u) << "nothing is set under the quit question";
  tellQuitQuestion(stack.window(), QuitQuestionEvent::Phase::declined);
  ASSERT_TRUE(testing::pumpUntil([&] { return valve->requests.size() == 3; }));
  EXPECT_EQ(valve->requests.back(), 100);

  tellQuitQuestion(stack.window(), QuitQuestionEvent::Phase::asked);
  // The last level is requested under the open question, and the answer is Quit. It has to be
  // dropped, so the requests stay at 0, 50 and 100.
  bloc().add(SetExternalPressureForReferencePoint{50});
  tellQuitQuestion(stack.window(), QuitQuestionEvent::Phase::quitting);
  advance(2s);
  EXPECT_EQ(valve->requests, (std::vector<double>{0, 50, 100})) << "Quit ends the runs before the level is sent";
}

TEST_F(AdjustmentScreensTest, AbortFromTheAppBarShowsTheDialogOnceAndReleasesDevicesAndPressure) {
  open();
  walkToTables({50, 100});
  testing::openDialog("adjustmentDeviceSafetyDialog")->findChild<QPushButton*>("continue")->click();
  testing::drainEvents();
  ASSERT_TRUE(reservations->isReserved(devices[0]->id()));
  auto* abort = page->findChild<QToolButton*>("abortConfiguration");
  ASSERT_TRUE(abort);
  // Two presses before any event is handled, as with a double click. They must lead to one
  // question.
  abort->click();
  abort->click();
  testing::drainEvents();
  // The press asks first, once; only "Abort configuration" ends the adjustment.
  auto* question = testing::openDialog("abortConfigurationQuestion");
  ASSERT_TRUE(question);
  testing::saveScreenshot(question, "abort_configuration_question");
  // Continue means going on with the adjustment, so no abort may be recorded and the dialog about
  // the interruption may not appear.
  question->findChild<QPushButton*>("continue")->click();
  testing::drainEvents();
  EXPECT_FALSE(bloc().state().shouldAbortAdjustmentFlow());
  EXPECT_FALSE(testing::openDialog("adjustmentAbortDialog"));
  abort->click();
  testing::drainEvents();
  question = testing::openDialog("abortConfigurationQuestion");
  ASSERT_TRUE(question);
  question->findChild<QPushButton*>("abort")->click();
  testing::drainEvents();
  auto* dialog = testing::openDialog("adjustmentAbortDialog");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->findChild<QLabel*>("title")->text(), "Adjustment interrupted");
  EXPECT_EQ(dialog->findChild<QLabel*>("body")->text(), "No new configuration file was created.");
  int dialogs = 0;
  // Counts the visible windows of that name, since looking up a single dialog would not notice a
  // second one behind it.
  for (QWidget* w : QApplication::topLevelWidgets()) dialogs += w->objectName() == "adjustmentAbortDialog" && w->isVisible();
  EXPECT_EQ(dialogs, 1);
  dialog->findChild<QPushButton*>("ok")->click();
  // The page closes after the notice is confirmed, not before. From here on neither bloc() nor
  // page may be used.
  ASSERT_TRUE(testing::pumpUntil([&] { return page.isNull(); }));
  // The devices are released after the page has gone, by work that is still running, so this waits
  // instead of checking once.
  ASSERT_TRUE(testing::pumpUntil([&] { return !reservations->isReserved(devices[0]->id()); }));
  EXPECT_GE(valve->stops, 1);
}

TEST_F(AdjustmentScreensTest, ADeviceLeavingTheConnectedListAbortsWithTheConnectionTexts) {
  open();
  walkToSettings();
  // Passes on the unchanged list first: a notification alone is no reason to abort, a missing
  // device is.
  page->flow()->followConnectedDevices(devices);
  testing::drainEvents();
  EXPECT_FALSE(bloc().state().shouldAbortAdjustmentFlow()) << "both devices are still there";
  // The left mat drops out while the right one stays. One missing device ends the flow for both.
  page->flow()->followConnectedDevices({devices[1]});
  testing::drainEvents();
  auto* dialog = testing::openDialog("adjustmentAbortDialog");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->findChild<QLabel*>("title")->text(), "Device disconnected");
  EXPECT_EQ(dialog->findChild<QLabel*>("body")->text(),
            "The adjustment flow was aborted. Please check the device connection and restart the adjustment flow.");
  // A further change of the connections opens no second dialog.
  page->flow()->followConnectedDevices({});
  testing::drainEvents();
  int dialogs = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) dialogs += w->objectName() == "adjustmentAbortDialog" && w->isVisible();
  EXPECT_EQ(dialogs, 1);
  // With the dialog confirmed the page closes and the mat that is still connected is released, so
  // it can be used for something else.
  dialog->findChild<QPushButton*>("ok")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return page.isNull(); }));
  ASSERT_TRUE(testing::pumpUntil([&] { return !reservations->isReserved(devices[1]->id()); }));
}

// ---- geometry, preview and cells ------------------------------------------------------------------

TEST_F(AdjustmentScreensTest, AConfigurationFileIsTakenAsConfigurationAndAGeometryFileAsExternalGeometry) {
  open();
  const auto text = dir.path() / "geometries" / "left mat.txt";
  std::filesystem::create_directories(text.parent_path());
  // Written in binary so that the line ends of the text stay as they are on every platform. The
  // temporary stream closes the file at once.
  std::ofstream(text, std::ios::binary) << kGeometryText;
  const auto config = writeConfigurationFile(dir.path() / "grid.tesmarconfig", gridConfiguration("grid"));
  auto* choice = dynamic_cast<SelectGeometry*>(current());
  ASSERT_TRUE(choice);
  auto* continueButton = childNamed<QPushButton>(current(), "continue");
  EXPECT_FALSE(continueButton->isEnabled());

  // A cancelled dialog changes nothing and says nothing.
  choice->devices()[1]->externalButton()->click();
  testing::drainEvents();
  // No answer was queued for this press, which the scripted picker treats as a cancelled dialog.
  EXPECT_FALSE(choice->devices()[1]->externalCard()->isSelected());
  EXPECT_TRUE(messenger.messages.empty());

  // The file goes in through the external-file button but is a full configuration, so it is shown
  // on the configuration card and the external card stays unselected. Its content decides and not
  // the button.
  pickExternal(0, config);
  auto* left = choice->devices()[0];
  EXPECT_TRUE(left->configurationCard()->isSelected());
  EXPECT_EQ(left->configurationCard()->value(), std::optional<QString>("grid"));
  EXPECT_FALSE(left->externalCard()->isSelected());
  EXPECT_EQ(bloc().state().userSelectedConfigurations()[0]->hardwareIdentifiers().tesmarId(), "grid");
  // The second mat still has nothing, and Continue needs a geometry for each device.
  EXPECT_FALSE(continueButton->isEnabled());

  pickExternal(1, text);
  auto* right = choice->devices()[1];
  EXPECT_TRUE(right->externalCard()->isSelected());
  EXPECT_EQ(right->externalCard()->value(), std::optional<QString>("left mat.txt"));
  EXPECT_FALSE(right->configurationCard()->isSelected());
  EXPECT_FALSE(right->bundledCard()->isSelected());
  // A plain geometry is remembered by its path, and no configuration is recorded for this mat.
  // This is why the step does not end by itself here, unlike in walkToSettings.
  EXPECT_EQ(bloc().state().files()[1], std::optional<std::filesystem::path>(text));
  EXPECT_FALSE(bloc().state().userSelectedConfigurations()[1]);
  // A plain geometry needs Continue, even as the last one.
  EXPECT_EQ(step(), AdjustmentStep::geometrySelection);
  ASSERT_TRUE(continueButton->isEnabled());
  EXPECT_TRUE(messenger.messages.empty());
  click("continue");
  EXPECT_EQ(step(), AdjustmentStep::geometryPreview);
}

TEST_F(AdjustmentScreensTest, WhileItsFileDialogIsOpenOnlyThatDevicesChoicesAreDisabled) {
  open();
  // The dialogs are held through a shared pointer, so the test can count and answer them after
  // handing them to the picker.
  auto dialogs = std::make_shared<PendingFileDialogs>();
  FilePicker pending(dialogs, std::make_shared<InMemoryPersistedStateStore>());
  // Takes the place of the fixture's scripted picker on the stack, whose dialogs would be answered
  // at once and leave no time to look at the disabled buttons.
  offerFilePicker(&stack, &pending);
  auto* choice = dynamic_cast<SelectGeometry*>(current());
  ASSERT_TRUE(choice);
  auto* left = choice->devices()[0];
  auto* right = choice->devices()[1];
  // The three ways to choose a geometry for one device, in a fixed order, so that both devices can
  // be compared in one line each.
  const auto enabled = [](SelectDeviceGeometry* device) {
    return std::vector<bool>{device->bundledChoice()->isEnabled(), device->configurationButton()->isEnabled(),
                             device->externalButton()->isEnabled()};
  };
  left->externalButton()->click();
  testing::drainEvents();
  ASSERT_EQ(dialogs->opened, 1);
  EXPECT_TRUE(left->isBusy());
  EXPECT_EQ(enabled(left), std::vector<bool>(3, false));
  EXPECT_EQ(enabled(right), std::vector<bool>(3, true));
  // A second press while the dialog is open opens nothing.
  QMetaObject::invokeMethod(left->externalButton(), "clicked");
  testing::drainEvents();
  // The signal was raised directly, because click() on the disabled button would do nothing. The
  // count therefore shows that the handler itself refuses a second dialog, and not just the
  // button.
  EXPECT_EQ(dialogs->opened, 1);

  // Completing without a path is what a cancelled dialog gives. The choices open again, nothing is
  // chosen and no message appears.
  dialogs->pending->complete(std::nullopt);
  ASSERT_TRUE(testing::pumpUntil([&] { return !left->isBusy(); }));
  EXPECT_EQ(enabled(left), std::vector<bool>(3, true));
  EXPECT_FALSE(bloc().state().geometries()[0]);
  EXPECT_TRUE(messenger.messages.empty());
}

TEST_F(AdjustmentScreensTest, ABundledConfigurationComesFromItsGroupedMenuWithEveryCellActive) {
  auto geometry = testing::squareGridGeometry(2, 2);
  auto cells = geometry.allCells();
  // One of the four cells is switched off in the file, so that the count of active cells below can
  // tell whether the file's own selection was taken over.
  cells[3] = cells[3].withStatus(TesmarSensorCellStatus::inactive);
  const auto withInactive = gridConfiguration("wide").withSensorGeometry(geometry.withAllCells(cells));
  const auto bytes = TesmarConfigurationFileMagician::configurationFileBytes(withInactive);
  assets->files["assets/configs/aw_mat.tesmarconfig"] = std::string(bytes.begin(), bytes.end());
  // Has the right ending but no readable content, while the text file after it has the wrong
  // ending. The two take different paths: a message for the first, a log entry for the second.
  assets->files["assets/configs/z1_mat.tesmarconfig"] = "broken";
  assets->files["assets/configs/notes.txt"] = "text";
  // Must be set before the page opens, since open() passes the list on.
  bundled = {{"assets/configs/aw_mat.tesmarconfig"}, {"assets/configs/z1_mat.tesmarconfig"}, {"assets/configs/notes.txt"}};
  open();
  auto* choice = dynamic_cast<SelectGeometry*>(current());
  ASSERT_TRUE(choice);
  QComboBox* menu = choice->devices()[0]->bundledChoice();
  std::vector<std::string> entries;
  for (int i = 0; i < menu->count(); ++i) entries.push_back(menu->itemText(i).trimmed().toStdString());
  // The menu mixes headings and choices: 0 and 3 are headings, 1 and 2 belong to the first group
  // and 4 to the second. The indices used below follow from this order.
  EXPECT_EQ(entries, (std::vector<std::string>{"Standard", "z1_mat.tesmarconfig", "notes.txt", "Wide", "aw_mat.tesmarconfig"}));
  auto* model = dynamic_cast<QStandardItemModel*>(menu->model());
  ASSERT_TRUE(model);
  EXPECT_FALSE(model->item(0)->isEnabled()) << "a heading is no choice";

  const auto choose = [&](int index) {
    // The signal Qt raises when the user picks an entry. Setting the index from code would not
    // raise it.
    Q_EMIT menu->activated(index);
    testing::drainEvents();
  };
  choose(2);  // not a configuration file: only logged
  EXPECT_FALSE(bloc().state().geometries()[0]);
  EXPECT_TRUE(messenger.messages.empty());
  choose(1);  // does not read
  ASSERT_TRUE(testing::pumpUntil([&] { return messenger.messages.size() == 1; }));
  EXPECT_EQ(messenger.messages[0], "An error occurred while loading the configuration file.");
  EXPECT_FALSE(bloc().state().geometries()[0]);
  choose(4);
  ASSERT_TRUE(testing::pumpUntil([&] { return bloc().state().geometries()[0].has_value(); }));
  // All four cells are active, although the file has one switched off: a bundled configuration
  // provides the shape of the mat and not a selection.
  EXPECT_EQ(bloc().state().geometries()[0]->activeCells().size(), 4u);
  EXPECT_EQ(choice->devices()[0]->bundledCard()->value(), std::optional<QString>("aw_mat"));
  // The geometry alone is taken: the step still waits for Continue, with a geometry on every device.
  EXPECT_FALSE(bloc().state().userSelectedConfigurations()[0]);
  EXPECT_EQ(step(), AdjustmentStep::geometrySelection);
  // The asset's bytes were only needed while the geometry was read.
  bool leftOver = false;
  // Reading the asset may use a file in the storage folder for a moment. The whole tree is
  // searched, so it would be found wherever it was put.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "storage")) {
    leftOver = leftOver || entry.path().extension() == ".tesmarconfig";
  }
  EXPECT_FALSE(leftOver);
}

TEST_F(AdjustmentScreensTest, AnUnreadableGeometryFileIsReportedAndKeepsThePreviousChoice) {
  open();
  const auto broken = dir.path() / "broken.txt";
  std::ofstream(broken) << "no geometry here";
  const auto config = writeConfigurationFile(dir.path() / "grid.tesmarconfig", gridConfiguration("grid"));
  // Both files go to the first device. The second one stays empty, so the step cannot end between
  // the two picks.
  pickExternal(0, config);
  pickExternal(0, broken);
  // Exactly one message: the readable file was taken silently, and the broken one is reported
  // once.
  ASSERT_EQ(messenger.messages.size(), 1u);
  EXPECT_EQ(messenger.messages[0], "An error occurred while loading the configuration file.");
  auto* choice = dynamic_cast<SelectGeometry*>(current());
  EXPECT_TRUE(choice->devices()[0]->configurationCard()->isSelected());
  EXPECT_EQ(bloc().state().userSelectedConfigurations()[0]->hardwareIdentifiers().tesmarId(), "grid");
}

TEST_F(AdjustmentScreensTest, ThePreviewShowsEachGeometrysFiguresAndBackReturnsToTheChoice) {
  open();
  // 16 cells of 100 mm², three of them inactive: every cell counts.
  auto geometry = testing::squareGridGeometry(4, 4);
  std::vector<TesmarSensorCell> cells = geometry.allCells();
  // Switched-off cells still belong to the mat, so the preview must count 16 cells and 16 cm² and
  // not 13 of each.
  for (int i : {1, 5, 9}) cells[static_cast<std::size_t>(i)] = cells[static_cast<std::size_t>(i)].withStatus(TesmarSensorCellStatus::inactive);
  geometry = geometry.withAllCells(cells).withSensorChirality("left");
  // The geometries are given to the flow directly, without files, which leaves no configuration
  // behind and lets the plain preview appear.
  bloc().add(AdjustmentFlowSetFile{geometry, std::nullopt, 0});
  // Two by three cells of 5 mm: 6 x 25 mm² = 150 mm², shown as 1.50 cm².
  bloc().add(AdjustmentFlowSetFile{testing::squareGridGeometry(2, 3, 5), std::nullopt, 1});
  testing::drainEvents();
  click("continue");
  ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::geometryPreview; }));
  testing::saveScreenshot(&stack, "adjustment_geometry_preview");
  const auto details = current()->findChildren<QLabel*>("geometryDetails");
  ASSERT_EQ(details.size(), 2);
  // The sides are 4 x 10 mm = 40 mm each, and 1600 mm² make 16.00 cm².
  EXPECT_EQ(details[0]->text().toStdString(),
            "Geometry name: grid, Geometry version: 1, Number of cells: 16\nChirality: left Width : 40.0 mm, Length: "
            "40.0 mm, Area : 16.00 cm²");
  EXPECT_NE(details[1]->text().indexOf("Number of cells: 6"), -1);
  EXPECT_NE(details[1]->text().indexOf("Area : 1.50 cm²"), -1);
  // No mask, no configuration: the plain views.
  EXPECT_EQ(current()->findChildren<QWidget*>("plainGeometry").size(), 2);
  EXPECT_TRUE(current()->findChildren<QWidget*>("maskPreview").isEmpty());
  click("back");
  EXPECT_EQ(step(), AdjustmentStep::geometrySelection);
}

TEST_F(AdjustmentScreensTest, ACellOfTwoAreasIsMarkedOnceAndOnlyOnItsOwnDevice) {
  const auto left = testing::configurationOn("L", testing::squareGridGeometry(2, 2));
  const auto right = testing::configurationOn("R", testing::squareGridGeometry(2, 2));
  const std::vector<TesmarArea> areas = {
      TesmarArea({testing::partOn(left, {0, 1}), testing::partOn(right, {3})}, "a", "A", std::nullopt),
      TesmarArea({testing::partOn(left, {1, 2})}, "b", "B", std::nullopt)};
  // Cell 1 of the left mat belongs to both areas and appears once, because the result is a set.
  // The part on the right mat does not leak into it, although both mats number their cells alike.
  EXPECT_EQ(maskCellsOfDevice(areas, "L"), (std::set<int>{0, 1, 2}));
  EXPECT_EQ(maskCellsOfDevice(areas, "R"), (std::set<int>{3}));
  EXPECT_TRUE(maskCellsOfDevice(areas, "other").empty());
}

TEST_F(AdjustmentScreensTest, EachCellChangeSendsTheSelectionAndTheGeometryAndContinueNeedsCellsOnEveryDevice) {
  open();
  // Both mats get the same 4 x 4 geometry, so a change on the first can be compared with the
  // untouched second.
  for (std::size_t i = 0; i < 2; ++i) bloc().add(AdjustmentFlowSetFile{testing::squareGridGeometry(4, 4), std::nullopt, i});
  testing::drainEvents();
  click("continue");
  ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::geometryPreview; }));
  click("continue");
  ASSERT_EQ(step(), AdjustmentStep::cellSelection);
  auto* continueButton = childNamed<QPushButton>(current(), "continue");
  // The geometry steps stored every active cell as the selection.
  EXPECT_TRUE(continueButton->isEnabled());
  auto selectors = current()->findChildren<TesmarSingleSensorGeometrySelector*>("cellSelector");
  ASSERT_EQ(selectors.size(), 2);
  auto* selector = selectors[0];
  (void)selector->render(selector->size());
  // The clickable shapes depend on the size at which the mat is drawn, so it is rendered at its
  // present size before they are read. Their index is the cell's number, as the click on the sixth
  // one shows.
  const auto paths = selector->hitPaths();
  ASSERT_EQ(paths.size(), 16u);

  // A click beside the mat selects nothing.
  QTest::mouseClick(selector, Qt::LeftButton, {}, QPoint(1, 1));
  testing::drainEvents();
  // The selection went from all 16 cells to none: a click on empty ground clears it and does not
  // leave the earlier one in place.
  EXPECT_EQ(bloc().state().selectedCells()[0], std::optional<std::vector<int>>(std::vector<int>{}));
  // One device without cells is enough to block Continue, even though the other one still has all
  // of its own.
  EXPECT_FALSE(continueButton->isEnabled());

  QTest::mouseClick(selector, Qt::LeftButton, {}, paths[5].boundingRect().center().toPoint());
  ASSERT_TRUE(testing::pumpUntil([&] { return continueButton->isEnabled(); }));
  EXPECT_EQ(bloc().state().selectedCells()[0], std::optional<std::vector<int>>(std::vector<int>{5}));
  // The second event applied the reported geometry: only that cell is active now.
  const auto active = bloc().state().geometries()[0]->activeCells().toVector();
  ASSERT_EQ(active.size(), 1u);
  EXPECT_EQ(active[0].scanningOrderNumber(), 5);
  // The other device kept its cells.
  EXPECT_EQ(bloc().state().selectedCells()[1]->size(), 16u);
  testing::saveScreenshot(&stack, "adjustment_cells_one_selected");

  // Back skips the preview and returns to the choice of the geometry.
  click("back");
  EXPECT_EQ(step(), AdjustmentStep::geometrySelection);
}

// ---- configuration picker -------------------------------------------------------------------------

class AdjustmentSelectConfigPageTest : public AdjustmentScreensTest {
 protected:
  // Pushes a picker page and starts waiting for its result in the background. May be called
  // several times in one test: result and closed are reset, and picker_ then points to the newest
  // page.
  AdjustmentSelectConfigPage* openPicker(std::optional<TesmarConfiguration> current = std::nullopt,
                                         std::optional<std::string> currentName = std::nullopt) {
    AdjustmentConfigurationSources sources;
    sources.storage = storage;
    picker_ = new AdjustmentSelectConfigPage(devices[0], std::move(current), std::move(currentName), sources);
    navigator.push(picker_);
    stack.show();
    result = std::nullopt;
    closed = false;
    // The page and the fixture are parameters and not captures. Parameters are copied into the
    // coroutine's frame, while captures would be lost with the temporary lambda as soon as the
    // call returns.
    runDetached([](QPointer<AdjustmentSelectConfigPage> page, AdjustmentSelectConfigPageTest* test) -> QCoro::Task<> {
      test->result = co_await page->result();
      test->closed = true;
    }(picker_, this));
    testing::drainEvents();
    return picker_;
  }
  // Waits until the dialog exists and is visible, since it appears after the chosen file has been
  // read and an earlier, closed one may still be among the stack's children. If it never becomes
  // visible, the result may be null or a hidden dialog.
  QDialog* paletteDialog() {
    QDialog* found = nullptr;
    testing::pumpUntil([&] {
      found = stack.findChild<QDialog*>("colorPaletteRequiredDialog");
      return found && found->isVisible();
    });
    return found;
  }
  // Where the picker puts its copies. Each copy lies in a folder of its own below this one, so
  // tests go up two levels from the file to compare.
  std::filesystem::path sources() const { return storage->tempDirPath() / "adjustment_sources"; }

  // Built on the same root as the storage in open(). These tests show the picker without a flow
  // page, so page stays null.
  std::shared_ptr<FileStorageRepository> storage = std::make_shared<FileStorageRepository>(
      StorageAppConfig().withRoot(DirEntry{"/unused", (dir.path() / "storage").string(), false}), dir.path());
  QPointer<AdjustmentSelectConfigPage> picker_;
  std::optional<std::filesystem::path> result;
  // Kept apart from result, because a page can also end without a path. Tests wait for this flag
  // and then look at the result.
  bool closed = false;
};

TEST_F(AdjustmentSelectConfigPageTest, TheCurrentConfigurationIsCopiedIntoAFolderOfItsOwnEachTime) {
  struct Case {
    std::optional<std::string> name;
    std::string expected;
  };
  // A given name is reduced to its last part: "../../escape.tesmarconfig" becomes
  // "escape.tesmarconfig", so the copy cannot land outside the folder meant for it.
  for (const Case& c : std::vector<Case>{{"", "current.tesmarconfig"},
                                        {std::nullopt, "current.tesmarconfig"},
                                        {"../../escape.tesmarconfig", "escape.tesmarconfig"},
                                        {"mat.tesmarconfig", "mat.tesmarconfig"}}) {
    openPicker(gridConfiguration("current"), c.name);
    testing::saveScreenshot(&stack, "adjustment_picker");
    ASSERT_TRUE(picker_->currentConfigurationEntry());
    picker_->currentConfigurationEntry()->click();
    ASSERT_TRUE(testing::pumpUntil([&] { return closed; })) << c.expected;
    ASSERT_TRUE(result);
    EXPECT_EQ(result->filename(), c.expected);
    // Checks the place as well as the name: the file must lie exactly one folder below the common
    // one.
    EXPECT_EQ(result->parent_path().parent_path(), sources());
  }
  // One folder per copy.
  int folders = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(sources())) ++folders;
  // Four copies in four folders, although two of them have the same file name. No copy replaces an
  // earlier one that may still be in use.
  EXPECT_EQ(folders, 4);
}

TEST_F(AdjustmentSelectConfigPageTest, AMissingPaletteIsAddedToACopyAndTheUsersFileStaysAsItWas) {
  const auto mine = writeConfigurationFile(dir.path() / "mine" / "bare.tesmarconfig", gridConfiguration("bare", false));
  // The content before the whole process, compared again at the end to show that the user's own
  // file was not touched.
  const std::string before = bytesOf(mine);
  openPicker();
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(mine.string())});
  picker_->pickBar()->pickButton()->click();
  // The file has no palette, so the picker asks before it goes on, and the page has not closed
  // yet.
  QDialog* dialog = paletteDialog();
  ASSERT_TRUE(dialog);
  testing::saveScreenshot(dialog, "adjustment_picker_palette_dialog");
  dialog->findChild<QPushButton*>("useDefaultPalette")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return closed; }));
  ASSERT_TRUE(result);
  // The path handed back is that of the copy, under the original file name, so later steps work on
  // the copy without knowing about it.
  EXPECT_NE(*result, mine);
  EXPECT_EQ(result->parent_path().parent_path(), sources());
  EXPECT_EQ(result->filename(), "bare.tesmarconfig");
  EXPECT_EQ(bytesOf(mine), before);
  // Reads the copy from disk with the normal reader. This proves that the palette was saved and
  // not just added in memory.
  auto read = testing::await(TesmarConfigurationDeserializer().deserializeConfigurationFile(*result));
  ASSERT_TRUE(read.isSuccess());
  EXPECT_TRUE(configurationHasUsablePalette(read.value()));
}

TEST_F(AdjustmentSelectConfigPageTest, AnEditedPaletteIsSavedIntoTheCopyAndCancellingKeepsThePageOpen) {
  const auto mine = writeConfigurationFile(dir.path() / "bare.tesmarconfig", gridConfiguration("bare", false));
  const std::string before = bytesOf(mine);
  openPicker();
  // Cancel: nothing written, the page stays.
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(mine.string())});
  picker_->pickBar()->pickButton()->click();
  paletteDialog()->findChild<QPushButton*>("cancel")->click();
  testing::drainEvents();
  EXPECT_FALSE(closed);
  EXPECT_EQ(stack.currentWidget(), picker_.data());
  // Not even the folder was made. The copy is written after the question is answered and not in
  // preparation for it.
  EXPECT_FALSE(std::filesystem::exists(sources()));

  // The same file is picked again, which shows that a cancelled dialog leaves the page ready for
  // another try.
  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(mine.string())});
  picker_->pickBar()->pickButton()->click();
  paletteDialog()->findChild<QPushButton*>("editPalette")->click();
  // The editor has no meta-object of its own: found by its name.
  const auto editorShown = [&] { return stack.currentWidget()->findChild<QWidget*>("paletteEditorPage") != nullptr; };
  // The editor opens as a page of its own on the stack, after the dialog has closed, so it is
  // waited for.
  ASSERT_TRUE(testing::pumpUntil(editorShown));
  testing::saveScreenshot(&stack, "adjustment_picker_palette_editor");
  // The lookup gives a plain widget, and dynamic_cast then finds the real class without needing
  // Qt's meta-object.
  auto* editor = dynamic_cast<PaletteEditorPage*>(stack.currentWidget()->findChild<QWidget*>("paletteEditorPage"));
  ASSERT_TRUE(editor);
  auto* save = editor->findChild<QPushButton*>("saveAction");
  ASSERT_TRUE(save);
  EXPECT_EQ(save->text(), "Save and continue");
  editor->save();
  ASSERT_TRUE(testing::pumpUntil([&] { return closed; }));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->parent_path().parent_path(), sources());
  EXPECT_EQ(bytesOf(mine), before);
  // Both the editor and the picker have left the stack. There is no flow page in this test, so the
  // placeholder at index 0 is on top again.
  EXPECT_EQ(stack.currentWidget(), page.data() ? static_cast<QWidget*>(page.data()) : stack.widget(0));
}

TEST_F(AdjustmentSelectConfigPageTest, AFailedWriteOrAnUnreadableFileStopsWithItsMessage) {
  const auto mine = writeConfigurationFile(dir.path() / "bare.tesmarconfig", gridConfiguration("bare", false));
  const auto junk = dir.path() / "junk.tesmarconfig";
  std::ofstream(junk) << "not a configuration";
  // A file where the copies' folder should be: no copy can be written.
  std::filesystem::create_directories(sources().parent_path());
  // An ordinary file now holds the name of the folder, so creating a folder there must fail. This
  // gives a failed write without changing permissions.
  std::ofstream(sources()) << "in the way";
  openPicker(gridConfiguration("current"), "mat.tesmarconfig");

  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(junk.string())});
  // The unreadable file is rejected while it is read, before any copy is tried, and gets its own
  // message. The two attempts below fail at the write and get the other one.
  picker_->pickBar()->pickButton()->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return messenger.messages.size() == 1; }));
  EXPECT_EQ(messenger.messages[0], "The selected file is not a valid configuration file.");

  picker.dialogs->answers.push_back(QStringList{QString::fromStdString(mine.string())});
  picker_->pickBar()->pickButton()->click();
  paletteDialog()->findChild<QPushButton*>("useDefaultPalette")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return messenger.messages.size() == 2; }));
  EXPECT_EQ(messenger.messages[1], "An error occurred while loading the configuration file.");

  // The current configuration needs a copy too and meets the same obstacle, so this path has to
  // report the failure as well.
  picker_->currentConfigurationEntry()->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return messenger.messages.size() == 3; }));
  EXPECT_EQ(messenger.messages[2], "An error occurred while loading the configuration file.");
  // After a failure the page must be usable again: not busy, its entry enabled, still open and
  // with no result given.
  EXPECT_FALSE(picker_->isBusy());
  EXPECT_TRUE(picker_->currentConfigurationEntry()->isEnabled());
  EXPECT_FALSE(closed);
  EXPECT_EQ(stack.currentWidget(), picker_.data());
}


// ---- mask scope, sensor replacement and mask picker ---------------------------------------------

// Puts a state in place that the flow's own handlers would make (a mask session in some phase).
class FlowStatePlacer : public AdjustmentFlowBloc {
 public:
  // Works like the placer for the alarm, but also handles the events, so the widgets have followed
  // the new state when it returns and can be checked at once.
  static void place(AdjustmentFlowBloc& flow, AdjustmentFlowState state) {
    // The pointer has the base class's type, so it can be called on a bloc that is not a
    // FlowStatePlacer.
    void (AdjustmentFlowBloc::*publishOf)(AdjustmentFlowState) = &FlowStatePlacer::publish;
    (flow.*publishOf)(std::move(state));
    testing::drainEvents();
  }
};

// A flow error and the bundled groups' headings read in the language installed above the page.
TEST_F(AdjustmentScreensTest, FlowErrorsAndGroupHeadingsReadInTheInstalledLanguage) {
  // One file for each of the three groups, given in the order wide, small, standard.
  const std::vector<AssetConfiguration> configurations = {{"assets/configs/aw_mat.tesmarconfig"},
                                                          {"assets/configs/g_mat.tesmarconfig"},
                                                          {"assets/configs/z1_mat.tesmarconfig"}};
  for (const auto& [language, script] : std::vector<std::pair<std::string, std::string>>{{"de", ""}, {"zh", "Hant"}}) {
    Localizations::install(&stack, Locale{language, script, ""}, {&AppLocalizations::delegate()});
    const auto texts = testing::appTexts(language, script);
    open();
    walkToSettings();  // a step that shows the flow's errors
    // The list is copied, one entry is changed and the whole is placed as a new state. The page
    // reacts to the difference from the state before.
    auto errors = bloc().state().errors();
    errors[0] = FlowError(FlowErrorKind::couldNotZeroDevice, {"refused"});
    FlowStatePlacer::place(bloc(), bloc().state().withErrors(errors));
    ASSERT_FALSE(messenger.messages.empty()) << language;
    EXPECT_EQ(messenger.messages.back(), texts->flowCouldNotZeroDevice("refused").toStdString()) << language;
    // Guards against a language that simply repeats the English text, which the comparison above
    // would not notice.
    EXPECT_NE(messenger.messages.back(), englishFlowErrorText(*errors[0])) << language;

    std::vector<QString> headings;
    // A menu item without a configuration is a heading.
    for (const auto& item : geometryConfigurationMenuItems(*texts, configurations)) {
      if (!item.configuration) headings.push_back(item.text);
    }
    // The headings come in the menu's own order, standard, small, wide, which is the reverse of
    // the order of the files given above.
    EXPECT_EQ(headings, (std::vector<QString>{texts->geometryGroupStandard(), texts->geometryGroupSmall(),
                                              texts->geometryGroupWide()}))
        << language;
    // The page is closed before the next language is installed, so the next one is built entirely
    // with the new texts.
    delete page.data();
    messenger.messages.clear();
  }
}

// Replaces the mask commands with recorders. A press is checked by the line it leaves in commands,
// and nothing moves the session on: the test places the next state itself. The exception is the
// confirmation of replaced sensor parts, which the flow handles on its own.
class AdjustmentMaskStepsTest : public AdjustmentScreensTest {
 protected:
  // Set in the constructor, because open() copies the commands into the page's inputs and later
  // changes would not reach it.
  AdjustmentMaskStepsTest() {
    maskCommands.setMask = [this](std::shared_ptr<const TesmarMask> mask) {
      commands.push_back(mask ? "setMask " + mask->uuid() : "setMask none");
    };
    maskCommands.startPass = [this](AdjustmentMaskOperation operation, bool whole, AreaIdSet ids, bool flag) {
      // A pass becomes one line: the operation, "whole" if it covers the whole object, the ids of
      // the areas and the flag. Area A in a calibration gives "startPass calibration A true".
      std::string line = "startPass " + std::string(nameOf(operation)) + (whole ? " whole" : "");
      for (const auto& id : ids) line += " " + id;
      commands.push_back(line + (flag ? " true" : " false"));
    };
    maskCommands.finalize = [this] { commands.push_back("finalize"); };
    maskCommands.retryPressureRelease = [this] { commands.push_back("retry"); };
  }

  // Each device a 1 x 4 mat; area A holds cells 0, 1 of the left mat, area B cell 2 of each.
  void openWithSession(AdjustmentMaskOperation operation = AdjustmentMaskOperation::adjustmentAndCalibration,
                       bool calibrationOnly = false) {
    open();
    // The configurations are kept under the ids of the connected devices. The session and the
    // previews match their mats by these.
    for (const std::size_t i : {0u, 1u}) {
      const auto geometry = testing::squareGridGeometry(1, 4, 10, i == 0 ? "left" : "right");
      configurations.emplace_back(devices[i]->id(), testing::configurationOn(devices[i]->id(), geometry));
    }
    const auto& left = configurations[0].second;
    const auto& right = configurations[1].second;
    // Area A has a colour and lies on one mat, while area B has none and spans both. The tests use
    // these differences for the colour mark and for the highlighted cells.
    mask = testing::maskOf({TesmarArea({testing::partOn(left, {0, 1})}, "A", "Heel", 0xFF2196F3u),
                            TesmarArea({testing::partOn(left, {2}), testing::partOn(right, {2})}, "B", "Toes")});
    auto created = AdjustmentMaskSession::create(configurations, mask, operation);
    ASSERT_TRUE(created.isSuccess());
    session = created.value();
    place(*session, calibrationOnly);
    // A session in this state must route to the scope page. Otherwise the lookups in the tests
    // would all come back null.
    ASSERT_EQ(step(), AdjustmentStep::maskScope);
  }
  void place(const AdjustmentMaskSession& next, bool calibrationOnly = false, bool busy = false) {
    // Starts from the current state and sets all that the route to the mask steps depends on, so
    // it can be used again and again with another session.
    FlowStatePlacer::place(bloc(), bloc()
                                       .state()
                                       .withGeometryDone(true)
                                       .withIsGeometryBeenShown(true)
                                       .withAdjustmentMask(mask)
                                       .withMaskSession(next)
                                       .withCalibrationOnly(calibrationOnly)
                                       .withIsBusy(busy));
  }
  // The session after one adjustment pass over A, back in review.
  AdjustmentMaskSession afterPassOverA(bool successful) {
    // Runs the session's own transitions, select, completeStage and review, so the result is a
    // state that the session itself allows. The stored session is not changed. EXPECT is used
    // because the function returns a value, and ASSERT needs a void function.
    auto running = session->select(AreaIdSet{std::string("A")}, AdjustmentMaskOperation::adjustment, false);
    EXPECT_TRUE(running.isSuccess());
    DeviceConfigurations results;
    // Both mats get results for all four cells, although A covers two cells of the left one. Which
    // of them belong to the pass is left to the session.
    for (const auto& [id, configuration] : configurations) {
      std::vector<AdjustmentCell> table;
      for (int cell = 0; cell < 4; ++cell) table.emplace_back(cell, std::vector<TesmarAdjustmentLevel>{{50, 900}}, 100);
      results.emplace_back(id, configuration.withAdjustmentTable(AdjustmentTable(std::move(table))));
    }
    // A failed pass is completed in the same way and differs in the last argument alone, so tests
    // can compare the two outcomes.
    auto done = running.value().completeStage({}, {}, results, AdjustmentMaskOperation::adjustment, successful);
    EXPECT_TRUE(done.isSuccess()) << (done.isFailure() ? done.failure()->toString() : "");
    return done.value().review();
  }

  QCheckBox* area(const char* id) { return childNamed<QCheckBox>(current(), (std::string("mask-area-") + id).c_str()); }
  // Null when the page has no such button. Tests use this to check that an action is not offered
  // at all, as opposed to being disabled.
  QPushButton* button(const char* name) { return childNamed<QPushButton>(current(), name); }
  QString text(const char* name) {
    // A missing label gives an empty text, so a comparison fails with a message instead of a
    // crash.
    auto* label = childNamed<QLabel>(current(), name);
    return label ? label->text() : QString();
  }
  // The highlighted cells of each device's preview, in the session's order.
  std::vector<std::set<int>> highlighted() {
    std::vector<std::set<int>> cells;
    for (auto* preview : current()->findChildren<TesmarMaskGeometryPreview*>("maskScopePreview")) {
      // A preview without a scope counts as having no cells lit, so the result always has one set
      // per preview.
      cells.push_back(preview->inputs().cellsInScope.value_or(std::set<int>{}));
    }
    return cells;
  }
  // Presses Run and answers the safety dialog.
  void runScope(const char* answer) {
    button("start-mask-pass")->click();
    auto* dialog = testing::openDialog("adjustmentDeviceSafetyDialog");
    ASSERT_TRUE(dialog);
    childNamed<QPushButton>(dialog, answer)->click();
    testing::drainEvents();
  }

  std::vector<std::string> commands;
  DeviceConfigurations configurations;
  std::shared_ptr<const TesmarMask> mask;
  std::optional<AdjustmentMaskSession> session;
};

TEST_F(AdjustmentMaskStepsTest, TheScopeIsChosenByOperationAndAreasAndRunsOnlyAfterTheSafetyDialog) {
  openWithSession();
  testing::saveScreenshot(&stack, "adjustment_mask_scope");
  EXPECT_EQ(text("title"), "Choose the scope of this cycle");
  EXPECT_TRUE(button("back-to-geometry"));
  // Nothing is ticked yet, so there is nothing to run. Finishing is not offered either, because no
  // pass has been made.
  EXPECT_FALSE(button("start-mask-pass")->isEnabled());
  EXPECT_FALSE(button("finish-mask-session"));
  EXPECT_EQ(highlighted(), (std::vector<std::set<int>>{{}, {}}));
  auto* areaName = area("A")->parentWidget()->findChild<QLabel*>("areaName");
  EXPECT_EQ(areaName->text().toStdString().find("Heel") != std::string::npos, true) << areaName->text().toStdString();
  EXPECT_EQ(area("A")->parentWidget()->findChild<QLabel*>("areaStatus")->text(),
            "Adjustment: pending; calibration: pending");
  EXPECT_TRUE(area("A")->parentWidget()->findChild<QLabel*>("areaColour"));
  EXPECT_FALSE(area("B")->parentWidget()->findChild<QLabel*>("areaColour"));

  // An area lights its own cells on each device; B spans both mats.
  area("B")->click();
  testing::drainEvents();
  EXPECT_TRUE(button("start-mask-pass")->isEnabled());
  // Area B is cell 2 on both mats, so one tick lights a cell in each preview.
  EXPECT_EQ(highlighted(), (std::vector<std::set<int>>{{2}, {2}}));
  area("A")->click();
  testing::drainEvents();
  // The ticks add up for each mat: 0 and 1 from A and 2 from B on the left one, and still just 2
  // on the right one.
  EXPECT_EQ(highlighted(), (std::vector<std::set<int>>{{0, 1, 2}, {2}}));

  // Another operation starts the choice afresh.
  button("operation-calibration")->click();
  testing::drainEvents();
  EXPECT_FALSE(area("A")->isChecked());
  EXPECT_FALSE(button("start-mask-pass")->isEnabled());

  // Whole object ticks and locks every area and lights every active cell.
  childNamed<QCheckBox>(current(), "whole-object")->click();
  testing::drainEvents();
  // The boxes are locked as well as ticked, so that no area can be taken out while the whole
  // object is chosen.
  EXPECT_TRUE(area("A")->isChecked() && area("B")->isChecked());
  EXPECT_FALSE(area("A")->isEnabled() || area("B")->isEnabled());
  // All four cells of each mat are lit, including cell 3, which belongs to neither area.
  EXPECT_EQ(highlighted(), (std::vector<std::set<int>>{{0, 1, 2, 3}, {0, 1, 2, 3}}));
  childNamed<QCheckBox>(current(), "whole-object")->click();
  testing::drainEvents();

  area("A")->click();
  testing::drainEvents();
  // The refusal comes first, so an empty list proves that the run waits for the confirmation. The
  // choice survives it and is used for the second try.
  runScope("cancel");
  EXPECT_TRUE(commands.empty());
  runScope("continue");
  // The operation is still the calibration chosen further up; ticking and clearing the whole
  // object has not changed it.
  EXPECT_EQ(commands, (std::vector<std::string>{"startPass calibration A true"}));

  // A session that changes while the dialog is open gets no start.
  commands.clear();
  button("start-mask-pass")->click();
  auto* dialog = testing::openDialog("adjustmentDeviceSafetyDialog");
  ASSERT_TRUE(dialog);
  // The session gains a recorded pass behind the open dialog. The choice was made for the earlier
  // session, so confirming it now must not start anything.
  place(afterPassOverA(false));
  childNamed<QPushButton>(dialog, "continue")->click();
  testing::drainEvents();
  EXPECT_TRUE(commands.empty());

  // A rejected choice comes back as a text in the errors and is shown.
  auto errors = bloc().state().errors();
  // This kind of error carries finished text, which is shown word for word and not looked up in
  // the translations.
  errors[0] = FlowError::reason("Invalid argument(s): Choose at least one available mask area.");
  FlowStatePlacer::place(bloc(), bloc().state().withErrors(errors));
  ASSERT_FALSE(messenger.messages.empty());
  EXPECT_EQ(messenger.messages.back(), "Invalid argument(s): Choose at least one available mask area.");

}

TEST_F(AdjustmentMaskStepsTest, APassResetsTheChoiceAndASuccessfulOneLocksWholeObjectAndOffersTheFinish) {
  openWithSession(AdjustmentMaskOperation::adjustment);
  // Both kinds of choice are made first, so that there is something for the pass to reset.
  area("B")->click();
  childNamed<QCheckBox>(current(), "whole-object")->click();
  testing::drainEvents();

  // A failed pass still counts: the choice starts afresh, nothing is complete, no finish.
  place(afterPassOverA(false));
  EXPECT_EQ(text("title"), "Continue with remaining mask areas, or finish");
  // The failed pass is listed as a saved stage, though it completes no area.
  EXPECT_EQ(text("savedStages"), "1 saved stages. Overlapping cells use the latest pass.");
  EXPECT_FALSE(childNamed<QCheckBox>(current(), "whole-object")->isChecked());
  EXPECT_TRUE(childNamed<QCheckBox>(current(), "whole-object")->isEnabled());
  EXPECT_FALSE(area("B")->isChecked());
  EXPECT_TRUE(area("A")->isEnabled());
  EXPECT_FALSE(button("finish-mask-session"));
  // After the first pass the geometry can no longer be changed, so the way back is not offered.
  EXPECT_FALSE(button("back-to-geometry"));

  place(afterPassOverA(true));
  testing::saveScreenshot(&stack, "adjustment_mask_scope_review");
  // Area A is complete for the adjustment. The whole object would include it again, so that choice
  // is locked together with A, while B stays open.
  EXPECT_FALSE(childNamed<QCheckBox>(current(), "whole-object")->isEnabled());
  EXPECT_FALSE(area("A")->isEnabled());
  EXPECT_TRUE(area("B")->isEnabled());
  EXPECT_EQ(area("A")->parentWidget()->findChild<QLabel*>("areaStatus")->text(),
            "Adjustment: complete; calibration: pending");
  // Calibration is still open for A.
  button("operation-calibration")->click();
  testing::drainEvents();
  // Completion is kept for each operation separately, so the same area can still be calibrated.
  EXPECT_TRUE(area("A")->isEnabled());
  // Back to the adjustment, because the number in the finish dialog counts the areas that remain
  // for the operation chosen at that moment.
  button("operation-adjustment")->click();
  testing::drainEvents();

  struct Case {
    const char* press;
    std::vector<std::string> sent;
  };
  // Cancel comes first, while the list of commands is still empty. It must send nothing and leave
  // the finish button in place for the second case.
  for (const Case& c : {Case{"cancel", {}}, Case{"finish", {"finalize"}}}) {
    ASSERT_TRUE(button("finish-mask-session"));
    button("finish-mask-session")->click();
    auto* dialog = testing::openDialog("finishMaskSessionDialog");
    ASSERT_TRUE(dialog);
    EXPECT_EQ(childNamed<QLabel>(dialog, "title")->text(), "Finish mask session?");
    // Only B is open for the adjustment.
    EXPECT_EQ(childNamed<QLabel>(dialog, "body")->text(),
              "1 areas remain for this operation. Their existing configuration will be retained. The report includes "
              "the coverage of every area.");
    childNamed<QPushButton>(dialog, c.press)->click();
    testing::drainEvents();
    EXPECT_EQ(commands, c.sent) << c.press;
  }
}

TEST_F(AdjustmentMaskStepsTest, ACalibrationOnlyFlowOffersNoOperationAndCalibrates) {
  openWithSession(AdjustmentMaskOperation::calibration, true);
  // With just one operation possible, the page shows no choice and has the calibration set from
  // the start.
  EXPECT_FALSE(button("operation-adjustment"));
  EXPECT_EQ(dynamic_cast<AdjustmentMaskScopePage*>(current())->operation(), AdjustmentMaskOperation::calibration);
  area("A")->click();
  testing::drainEvents();
  runScope("continue");
  EXPECT_EQ(commands, (std::vector<std::string>{"startPass calibration A true"}));
  // A busy flow disables every control.
  place(*session, true, true);
  // The whole content is disabled through its container, so single controls need no check of their
  // own.
  EXPECT_FALSE(childNamed<QWidget>(current(), "maskScopeContent")->isEnabled());
}

TEST_F(AdjustmentMaskStepsTest, TheSensorReplacementPageShowsWhatEachReleasePhaseAllows) {
  openWithSession(AdjustmentMaskOperation::adjustment);
  const auto succeeded = afterPassOverA(true);
  const auto failed = afterPassOverA(false);
  // A session in the replacement phase whose pressure has already been released. Without the
  // second transition it would still be waiting for the release.
  const auto replacing = [](const AdjustmentMaskSession& s) { return s.beginSensorReplacement().pressureReleased().value(); };
  struct Case {
    const char* name;
    AdjustmentMaskSession session;
    bool busy;
    std::vector<const char*> buttons;
    const char* text;
  };
  // The last two cases share one session and differ in the busy flag: the same phase means
  // "releasing" while the flow works, and "failed, try again" when it has stopped. Finishing is
  // offered only once a pass has succeeded.
  const Case cases[] = {
      {"replacing, no success", replacing(failed), false, {"confirm-sensor-parts-replaced"}, "replaceSensorParts"},
      {"replacing, a success", replacing(succeeded), false, {"confirm-sensor-parts-replaced", "finish"}, "replaceSensorParts"},
      {"releasing", succeeded.beginSensorReplacement(), true, {}, "releasingPressure"},
      {"release failed", succeeded.beginSensorReplacement(), false, {"retry-mask-pressure-release"}, "pressureReleaseFailed"},
  };
  for (const Case& c : cases) {
    place(c.session, false, c.busy);
    auto* replacement = current()->findChild<AdjustmentSensorReplacementPage*>();
    ASSERT_TRUE(replacement) << c.name;
    testing::saveScreenshot(&stack, std::string("adjustment_sensor_replacement_") + c.text);
    std::vector<std::string> shown;
    for (auto* b : replacement->findChildren<QPushButton*>()) shown.push_back(b->objectName().toStdString());
    // The complete list of buttons is compared, so a button that should not be offered in a phase
    // fails the test too.
    EXPECT_EQ(shown, std::vector<std::string>(c.buttons.begin(), c.buttons.end())) << c.name;
    EXPECT_TRUE(replacement->findChild<QLabel*>(c.text)) << c.name;
  }
  // The page still shows the last case of the loop, the failed release, and its retry button is
  // pressed next.
  EXPECT_EQ(text("pressureReleaseFailed"), "The valve could not be released. Keep the calibration device closed and retry.");
  button("retry-mask-pressure-release")->click();
  EXPECT_EQ(commands, (std::vector<std::string>{"retry"}));

  // The flow's holder takes the confirmation itself and returns the session to review.
  place(replacing(succeeded));
  button("confirm-sensor-parts-replaced")->click();
  // No recorder takes part here: the session itself has to be back in review, and the scope page
  // must be showing again.
  ASSERT_TRUE(testing::pumpUntil([&] { return bloc().state().maskSession()->phase() == AdjustmentMaskPhase::review; }));
  EXPECT_TRUE(area("B"));
}

TEST_F(AdjustmentMaskStepsTest, ThePreviewsPickerAttachesChangesAndRemovesAMaskBeforeTheFirstPass) {
  // A library with one mask on the left mat's geometry.
  const auto left = testing::configurationOn("L", testing::squareGridGeometry(1, 4, 10, "left"));
  std::filesystem::create_directories(dir.path() / "masks");
  ASSERT_TRUE(testing::runTask(TesmarMaskSerializer().serializeTesmarMask(
                                   dir.path() / "masks" / "heel.tesmarmask",
                                   *testing::maskOf({TesmarArea({testing::partOn(left, {0, 1})}, "heel", "Heel")}, "heel-mask")))
                  .isSuccess());
  // Set before the flow opens, since open() hands the library over with the page's other inputs.
  maskLibrary = std::make_shared<TesmarMaskRepository>(dir.path() / "masks");
  openWithSession(AdjustmentMaskOperation::adjustment);
  const PerDevice<std::optional<TesmarSensorGeometry>> geometries = {configurations[0].second.sensorGeometry(),
                                                                      configurations[1].second.sensorGeometry()};
  // Goes back from the session to the preview: mask and session are removed and the geometries are
  // marked as not yet shown, while both geometries stay known, which the picker needs.
  FlowStatePlacer::place(bloc(), bloc()
                                     .state()
                                     .withIsGeometryBeenShown(false)
                                     .withGeometries(geometries)
                                     .withAdjustmentMask(cleared)
                                     .withMaskSession(cleared));
  ASSERT_EQ(step(), AdjustmentStep::geometryPreview);
  auto* picker = dynamic_cast<ShowGeometries*>(current())->maskPicker();
  ASSERT_TRUE(picker);
  EXPECT_TRUE(picker->isEnabled());
  EXPECT_EQ(picker->maskButton()->text(), "Select mask (optional)");
  // The flow has no mask, so there is nothing to remove. isVisibleTo() asks whether the button
  // itself is hidden, apart from the state of the widgets above the picker.
  EXPECT_FALSE(childNamed<QPushButton>(picker, "remove-adjustment-mask")->isVisibleTo(picker));

  // The chooser opens over the flow; the mask chosen there is asked for.
  picker->maskButton()->click();
  SelectTesmarMaskPage* chooser = nullptr;
  // The page appears first and its list fills later, as the library reads the files, so both are
  // waited for.
  ASSERT_TRUE(testing::pumpUntil([&] {
    chooser = dynamic_cast<SelectTesmarMaskPage*>(stack.currentWidget());
    return chooser && chooser->list()->count() == 1;
  }));
  testing::saveScreenshot(&stack, "adjustment_mask_chooser");
  testing::runTask(chooser->selectOrClearMask(maskLibrary->masks()[0]));
  ASSERT_TRUE(testing::pumpUntil([&] { return !commands.empty(); }));
  // The picker sends a request and does not change the flow itself. The recorder leaves the state
  // as it was, which is why the next step places the mask by hand.
  EXPECT_EQ(commands, (std::vector<std::string>{"setMask heel-mask"}));
  // The chooser closes by itself after the choice, and the flow page is on top again.
  ASSERT_TRUE(testing::pumpUntil([&] { return stack.currentWidget() == page.data(); }));

  FlowStatePlacer::place(bloc(), bloc().state().withAdjustmentMask(mask));
  testing::saveScreenshot(&stack, "adjustment_geometry_preview_with_mask");
  EXPECT_EQ(picker->maskButton()->text(), "Change mask");
  EXPECT_EQ(childNamed<QLabel>(picker, "maskAreaCount")->text(), "2 mask areas");
  childNamed<QPushButton>(picker, "remove-adjustment-mask")->click();
  EXPECT_EQ(commands.back(), "setMask none");

  struct Case {
    const char* name;
    AdjustmentFlowState state;
    bool enabled;
  };
  // This base has a mask, both geometries and no session. Each case changes one thing, so a wrong
  // result names its cause.
  const AdjustmentFlowState base = bloc().state();
  PerDevice<std::optional<TesmarSensorGeometry>> oneMissing = geometries;
  oneMissing[1].reset();
  // A session alone does not lock the mask. A recorded pass does, even a failed one, and so do a
  // pass under way, a busy flow, an automated run and a missing geometry.
  const Case cases[] = {
      {"session before its first pass", base.withMaskSession(*session), true},
      {"a pass recorded", base.withMaskSession(afterPassOverA(false)), false},
      {"a pass running", base.withMaskSession(session->select(AreaIdSet{std::string("A")}, AdjustmentMaskOperation::adjustment, false).value()), false},
      {"busy", base.withIsBusy(true), false},
      {"automated run", base.withIsAutomatedRunActive(true), false},
      {"a geometry missing", base.withGeometries(oneMissing), false},
  };
  for (const Case& c : cases) EXPECT_EQ(adjustmentMaskPickerEnabled(c.state), c.enabled) << c.name;
}

}  // namespace
}  // namespace quantorium
