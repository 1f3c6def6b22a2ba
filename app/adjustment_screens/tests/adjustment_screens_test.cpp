// The adjustment screens over two simulated mats and the simulated valve and manometer, on
// virtual time, driven through their widgets as a user would.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>

#include <nlohmann/json.hpp>

#include "adjustment_screens/adjustment_flow_page.h"
#include "adjustment_screens/adjustment_safety_dialog.h"
#include "adjustment_screens/adjustment_setup_steps.h"
#include "adjustment_screens/adjustment_table_step.h"
#include "core/app_config.h"
#include "core/custom_sets.h"
#include "core_test_support.h"
#include "foundation/persisted_state_store.h"
#include "hub/simulated_tesmar_device.h"
#include "mask_fixtures.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "shell/device_app_bar_groups.h"
#include "shell/shell_pages.h"
#include "test_support.h"
#include "texts/localizations.h"
#include "texts_test_support.h"
#include "widget_test_support.h"
#include "widgets/custom_set_dialogs.h"
#include "widgets/page_navigator.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

class PairValve : public PressureValveController {
 public:
  explicit PairValve(std::shared_ptr<SimulatedPressureHardwarePair> pair) : _pair(std::move(pair)) {}
  QCoro::Task<> connect(std::string, double) override { co_return; }
  QCoro::Task<> setPressureKpa(double kPa) override {
    requests.push_back(kPa);
    _pair->setTargetPressureKpa(kPa);
    co_return;
  }
  QCoro::Task<> stop() override {
    ++stops;
    _pair->stop();
    co_return;
  }
  QCoro::Task<> disconnect() override { co_return; }
  QCoro::Task<std::vector<std::string>> listPorts() override { co_return std::vector<std::string>{}; }
  std::vector<double> requests;
  int stops = 0;

 private:
  std::shared_ptr<SimulatedPressureHardwarePair> _pair;
};

class PairManometer : public PressureManometerController {
 public:
  explicit PairManometer(std::shared_ptr<SimulatedPressureHardwarePair> pair) : _pair(std::move(pair)) {}
  QCoro::Task<> connect(std::string) override { co_return; }
  QCoro::Task<double> readPressureKpa() override {
    ++reads;
    co_return _pair->readPressureKpa();
  }
  QCoro::Task<> disconnect() override { co_return; }
  QCoro::Task<std::vector<std::string>> listPorts() override { co_return std::vector<std::string>{}; }
  int reads = 0;

 private:
  std::shared_ptr<SimulatedPressureHardwarePair> _pair;
};

class FakeSoundPlayer : public MeasuringSoundPlayer {
 public:
  explicit FakeSoundPlayer(std::vector<std::string>& log) : _log(log) {}
  void play() override {
    _playing = true;
    _log.push_back("play");
  }
  void stop() override {
    if (_playing) _log.push_back("stop");
    _playing = false;
  }
  bool isPlaying() const override { return _playing; }
  void setVolume(double volume) override { _log.push_back("volume " + std::to_string(volume).substr(0, 4)); }

 private:
  std::vector<std::string>& _log;
  bool _playing = false;
};

ExternalPressureControlAppConfig configuredPressureControl() {
  return {.enabled = true, .valveSerialPort = "COM5", .valveMaxPressureBar = 3, .manometerSerialPort = "COM6"};
}

std::shared_ptr<ConnectedTesmarDevice> connected(std::shared_ptr<TesmarDevice> device, const std::string& name) {
  ConnectedDeviceProperties properties;
  properties.name = name;
  properties.uniqueId = name;
  properties.samplingRateInfo.effectiveSamplingRate = 400;
  return std::make_shared<ConnectedTesmarDevice>(std::move(device), properties);
}

template <class T>
T* childNamed(QWidget* in, const char* name) {
  return in->findChild<T*>(name);
}

class AdjustmentScreensTest : public ::testing::Test {
 protected:
  AdjustmentScreensTest() {
    _previousStore = persistedStateStore();
    setPersistedStateStore(std::make_shared<InMemoryPersistedStateStore>());
    pair->attachValve();
    _previousPages = shellPages();
    _previousSound = measuringSoundPlayerFactory();
    measuringSoundPlayerFactory() = [this] { return std::make_unique<FakeSoundPlayer>(sound); };
      // No stored configuration: the geometry step's stand-in gives each device a plain grid.
    shellPages().deviceInformation = [](const std::string&) { return std::optional<DeviceCalibrationInfo>(); };
    for (const std::string side : {"left", "right"}) {
      auto mat = SimulatedTesmarDevice::make("sim-" + side, "127.0.0.1", "Sim " + side, {},
                                             std::hash<std::string>{}(side), {.pressureHardware = pair, .clock = &clock});
      testing::Pending<Result<SensorControllerFailure, ConnectCommandSuccess>> connecting(mat->connect());
      testing::drainEvents();
      EXPECT_TRUE(connecting.done());
      mats.push_back(mat);
      devices.push_back(connected(mat, "Sim " + side));
    }
    stack.resize(1280, 800);
    stack.addWidget(new QWidget());
    provideInTree<PageNavigator>(&stack, &navigator);
  }
  ~AdjustmentScreensTest() override {
    delete page.data();
    testing::drainEvents();
    shellPages() = _previousPages;
    measuringSoundPlayerFactory() = _previousSound;
    setPersistedStateStore(_previousStore);
  }

  void open(bool withPressure = true, std::optional<AutoCalibrationFlowBootstrap> bootstrap = std::nullopt) {
    valve = std::make_shared<PairValve>(pair);
    manometer = std::make_shared<PairManometer>(pair);
    AdjustmentFlowPageInputs inputs;
    inputs.dependencies.devices = devices;
    inputs.dependencies.externalPressureControl = ExternalPressureControlRepository::create(
        valve, manometer, withPressure ? configuredPressureControl() : ExternalPressureControlAppConfig{}, clock);
    inputs.dependencies.reservations = reservations;
    inputs.dependencies.fileStorage = std::make_shared<FileStorageRepository>(
        StorageAppConfig().withRoot(DirEntry{"/unused", (dir.path() / "storage").string(), false}), dir.path());
    inputs.dependencies.clock = &clock;
    inputs.dependencies.transferConfigurationCubit =
        std::make_shared<TransferConfigurationCubit>(inputs.dependencies.fileStorage, clock);
    inputs.configFile = dir.path() / "config.toml";
    page = new AdjustmentFlowPage(std::move(inputs), std::move(bootstrap), &stack);
    navigator.push(page);
    stack.show();
    testing::drainEvents();
  }

  AdjustmentFlowBloc& bloc() { return *page->bloc(); }
  AdjustmentStep step() { return page->flow()->currentStep(); }
  QWidget* current() { return page->flow()->currentPage(); }

  void advance(Duration by) {
    for (Duration gone{0}; gone < by; gone += Duration(10ms)) {
      clock.advance(std::min(Duration(10ms), by - gone));
      testing::drainEvents();
    }
  }
  void click(const char* name) {
    auto* button = childNamed<QPushButton>(current(), name);
    ASSERT_TRUE(button) << name;
    ASSERT_TRUE(button->isEnabled()) << name << " on " << current()->objectName().toStdString();
    button->click();
    testing::drainEvents();
  }
  void clickAll(const char* name) {
    for (auto* button : current()->findChildren<QPushButton*>(name)) button->click();
    testing::drainEvents();
  }
  static void type(QLineEdit* field, const QString& text) {
    field->clear();
    QTest::keyClicks(field, text);
    testing::drainEvents();
  }

  // Through the stand-ins and the settings to zeroing, then through zeroing to the points.
  void walkToSettings() {
    testing::saveScreenshot(&stack, "adjustment_1_geometry_stand_in");
    click("standInNext");
    ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::geometryPreview; }));
    click("standInNext");
    click("standInNext");
    ASSERT_EQ(step(), AdjustmentStep::sensorSettings);
    testing::saveScreenshot(&stack, "adjustment_2_sensor_settings");
  }
  void walkToReferencePoints() {
    walkToSettings();
    click("continue");
    ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::zeroing; }));
    advance(200ms);
    testing::saveScreenshot(&stack, "adjustment_3_warm_up");
    clickAll("abortWarmup");
    ASSERT_TRUE(testing::pumpUntil([&] { return current()->findChildren<QPushButton*>("abortWarmup").empty(); }));
    for (auto* zero : current()->findChildren<QPushButton*>("zeroDevice")) {
      ASSERT_TRUE(zero->isEnabled());
    }
    clickAll("zeroDevice");
    ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::referencePoints; }));
    testing::saveScreenshot(&stack, "adjustment_4_reference_points");
  }
  void walkToTables(std::vector<double> points) {
    walkToReferencePoints();
    auto* entry = childNamed<QLineEdit>(current(), "referencePointEntry");
    for (const double p : points) {
      type(entry, QString::number(p));
      click("continue");
    }
    click("finishAddingReferencePoints");
    ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::tableCreation; }));
    testing::saveScreenshot(&stack, "adjustment_5_table_step");
  }

  VirtualClock clock;
  std::shared_ptr<SimulatedPressureHardwarePair> pair = std::make_shared<SimulatedPressureHardwarePair>(
      "SIM-COM-MANOMETER-A", [] { return ManometerNoise{}; }, clock, SimulationRandom(11));
  std::vector<std::shared_ptr<SimulatedTesmarDevice>> mats;
  AdjustmentFlowDevices devices;
  std::shared_ptr<TesmarMeasurementReservations> reservations = std::make_shared<TesmarMeasurementReservations>();
  std::shared_ptr<PairValve> valve;
  std::shared_ptr<PairManometer> manometer;
  std::vector<std::string> sound;
  testing::TempDir dir;
  QStackedWidget stack;
  StackedPageNavigator navigator{&stack};
  QPointer<AdjustmentFlowPage> page;

 private:
  std::shared_ptr<PersistedStateStore> _previousStore;
  ShellPages _previousPages;
  std::function<std::unique_ptr<MeasuringSoundPlayer>()> _previousSound;
};

// ---- routing --------------------------------------------------------------------------------------

TEST_F(AdjustmentScreensTest, EachStateRoutesToTheStepItCallsFor) {
  open();
  const AdjustmentFlowState base = bloc().state();
  const auto all = [](bool value) { return PerDevice<bool>(2, value); };
  const auto builders = PerDevice<std::shared_ptr<AdjustmentTableBuilder>>(2, std::make_shared<AdjustmentTableBuilder>());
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
  for (const Case& c : cases) EXPECT_EQ(adjustmentStepFor(c.state, c.calibrationOnly), c.step) << c.what;
}

TEST_F(AdjustmentScreensTest, TheAppBarsAdjustOpensTheFlowPageForTheDevices) {
  installAdjustmentFlowPage();
  openAdjustmentFlow(&stack, nullptr, devices);
  auto* host = dynamic_cast<AdjustmentFlowHost*>(stack.currentWidget());
  ASSERT_TRUE(host);
  // Outside a program tree it has nothing to build the flow from, and builds nothing.
  stack.show();
  testing::drainEvents();
  EXPECT_EQ(host->page(), nullptr);
  navigator.pop();
}

// ---- safety dialog --------------------------------------------------------------------------------

TEST_F(AdjustmentScreensTest, TheSafetyDialogIgnoresEnterAndHasNoDefaultButton) {
  struct Case {
    const char* press;
    bool answer;
  };
  for (const Case c : {Case{"cancel", false}, Case{"continue", true}, Case{"escape", false}}) {
    QWidget host;
    host.show();
    testing::Pending<bool> answer(confirmAdjustmentDeviceClosed(&host));
    auto* dialog = dynamic_cast<AdjustmentDeviceSafetyDialog*>(testing::openDialog("adjustmentDeviceSafetyDialog"));
    ASSERT_TRUE(dialog);
    testing::saveScreenshot(dialog, "adjustment_safety_dialog");
    EXPECT_EQ(dialog->focusWidget(), dialog->cancelButton());
    EXPECT_FALSE(dialog->cancelButton()->isDefault() || dialog->continueButton()->isDefault());
    EXPECT_FALSE(dialog->cancelButton()->autoDefault() || dialog->continueButton()->autoDefault());
    // The warning image is not bundled: the placeholder text stands in its place.
    EXPECT_EQ(childNamed<QLabel>(dialog, "warningImage")->text(), uiTexts(nullptr).warningImagePlaceholder());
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

  type(cutOff, "1.23456");
  EXPECT_EQ(cutOff->text(), "1.234");
  EXPECT_DOUBLE_EQ(settings->values().pressureCutOff, 1.234);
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
  for (const Case& c : {Case{"offset", "-12", true}, Case{"offset", "-10001", false}, Case{"offset", "0", true},
                        Case{"amplification", "121", false}, Case{"amplification", "120", true},
                        Case{"gain", "0.019", false}, Case{"gain", "0.02", true}, Case{"gain", "1.001", false},
                        Case{"gain", "1", true}}) {
    auto* field = childNamed<QLineEdit>(settings, c.field);
    field->setText(c.text);
    testing::drainEvents();
    EXPECT_EQ(continueButton->isEnabled(), c.enabled) << c.field << " " << c.text.toStdString();
  }
  offset->setText("-12.5");
  EXPECT_DOUBLE_EQ(settings->values().offset, 0) << "only whole numbers are taken";
  EXPECT_EQ(childNamed<QLabel>(settings, nullptr) != nullptr, true);
  click("reset");
  EXPECT_EQ(cutOff->text(), QString("20.0"));
}

// ---- warm-up and zeroing --------------------------------------------------------------------------

TEST_F(AdjustmentScreensTest, TheWarmUpCountsDownShowingOneSecondMoreAndZeroWaitsForIt) {
  open();
  walkToSettings();
  click("continue");
  ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::zeroing; }));
  ASSERT_TRUE(testing::pumpUntil([&] { return current()->findChildren<QLabel*>("countdownTimer").size() == 2; }, 1s))
      << bloc().state().warmupTimers()[0].has_value();
  const auto texts = [&] {
    std::vector<QString> shown;
    for (auto* timer : current()->findChildren<QLabel*>("countdownTimer")) shown.push_back(timer->text());
    return shown;
  };
  advance(100ms);
  for (const QString& text : texts()) EXPECT_EQ(text, "Warming up. Seconds remaining: 60");
  for (auto* zero : current()->findChildren<QPushButton*>("zeroDevice")) EXPECT_FALSE(zero->isEnabled());
  advance(1s);
  for (const QString& text : texts()) EXPECT_EQ(text, "Warming up. Seconds remaining: 59");

  // Abort on the first device only: its count-down goes, its Zero button opens.
  current()->findChildren<QPushButton*>("abortWarmup").front()->click();
  testing::drainEvents();
  auto* first = childNamed<QWidget>(current(), "zeroDevice0");
  auto* second = childNamed<QWidget>(current(), "zeroDevice1");
  EXPECT_TRUE(first->findChildren<QLabel*>("countdownTimer").empty());
  EXPECT_TRUE(first->findChildren<QPushButton*>("abortWarmup").empty());
  EXPECT_TRUE(first->findChild<QPushButton*>("zeroDevice")->isEnabled());
  EXPECT_FALSE(second->findChild<QPushButton*>("zeroDevice")->isEnabled());
  first->findChild<QPushButton*>("zeroDevice")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return childNamed<QWidget>(current(), "zeroDevice0")->findChild<QLabel*>("deviceIsZeroed"); }));
  EXPECT_EQ(step(), AdjustmentStep::zeroing) << "one device is still warming up";

  // Back stops the warm-ups and leads to the cell selection.
  click("back");
  ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::cellSelection; }));
  EXPECT_FALSE(bloc().state().isWarmingUp(1));
}

// ---- reference points -----------------------------------------------------------------------------

TEST_F(AdjustmentScreensTest, ReferencePointsAreFilteredAddedOnceAndSavedAsACustomSetThatLoadsBack) {
  testing::writeText(dir.path() / "config.toml", "id = \"zelvo_quantorium\"\n");
  ASSERT_TRUE(AppConfig::loadAppConfigFromFilePath(dir.path() / "config.toml").isSuccess());
  open();
  walkToReferencePoints();
  auto* points = dynamic_cast<CreateReferencePoints*>(current());
  ASSERT_TRUE(points);
  auto* entry = childNamed<QLineEdit>(points, "referencePointEntry");
  auto* add = childNamed<QPushButton>(points, "continue");
  auto* finish = childNamed<QPushButton>(points, "finishAddingReferencePoints");
  auto* list = childNamed<QListWidget>(points, "referencePoints");
  EXPECT_EQ(list->count(), 3) << "one point and two empty rows";
  struct Case {
    QString typed;
    QString kept;
    bool addable;
  };
  for (const Case& c : {Case{"12.345", "12.34", true}, Case{"a", "", false}, Case{"0", "0", false},
                        Case{"0.00", "0.00", false}}) {
    type(entry, c.typed);
    EXPECT_EQ(entry->text(), c.kept) << c.typed.toStdString();
    EXPECT_EQ(add->isEnabled(), c.addable) << c.typed.toStdString();
  }
  type(entry, "10");
  QTest::keyClick(entry, Qt::Key_Return);
  testing::drainEvents();
  EXPECT_EQ(entry->text(), "");
  type(entry, "10");
  EXPECT_FALSE(add->isEnabled()) << "10 is already a point";
  EXPECT_FALSE(finish->isEnabled()) << "two points are not enough";
  type(entry, "20");
  click("continue");
  EXPECT_EQ(bloc().state().requiredReferencePoints(), (std::vector<double>{0, 10, 20}));
  EXPECT_TRUE(finish->isEnabled());
  // The point 0 has no remove button.
  const auto removable = points->findChildren<QPushButton*>("removeReferencePoint");
  EXPECT_EQ(std::count_if(removable.begin(), removable.end(), [](QPushButton* b) { return b->isVisible(); }), 2);

  childNamed<QPushButton>(points, "saveCustomSet")->click();
  auto* name = testing::openDialog(kPromptCustomSetNameDialogName);
  ASSERT_TRUE(name);
  name->findChild<QLineEdit*>("customSetName")->setText("Three levels");
  name->findChild<QPushButton*>("save")->click();
  testing::drainEvents();
  const std::string script =
      "import sys, tomllib\n"
      "d = tomllib.load(open(sys.argv[1], 'rb'))\n"
      "assert d['custom_sets']['pressure_levels']['Three levels'] == [0.0, 10.0, 20.0], d\n";
  testing::writeText(dir.path() / "check.py", script);
  EXPECT_EQ(std::system(("python3 '" + (dir.path() / "check.py").string() + "' '" +
                         (dir.path() / "config.toml").string() + "'").c_str()),
            0);

  bloc().add(RemoveRequiredReferencePoint{20});
  testing::drainEvents();
  childNamed<QPushButton>(points, "loadCustomSet")->click();
  auto* choose = testing::openDialog(kSelectCustomSetDialogName);
  ASSERT_TRUE(choose);
  auto* names = choose->findChild<QListWidget*>("customSetNames");
  ASSERT_EQ(names->count(), 1);
  names->itemClicked(names->item(0));
  testing::drainEvents();
  EXPECT_EQ(bloc().state().requiredReferencePoints(), (std::vector<double>{0, 10, 20}));
  AppConfig::setCurrent(std::nullopt);
  AppConfig::setCustomSets(nlohmann::ordered_json::object());
}

// ---- table step -----------------------------------------------------------------------------------

TEST_F(AdjustmentScreensTest, TheFirstValveRequestWaitsForTheSafetyDialogAndEachTargetIsRequestedOnce) {
  open();
  walkToTables({50, 100});
  auto* tables = dynamic_cast<CreateAdjustmentTables*>(current());
  ASSERT_TRUE(tables);
  auto* dialog = dynamic_cast<AdjustmentDeviceSafetyDialog*>(testing::openDialog("adjustmentDeviceSafetyDialog"));
  ASSERT_TRUE(dialog);
  advance(1s);
  EXPECT_TRUE(valve->requests.empty()) << "the valve moved before the dialog was confirmed";
  dialog->continueButton()->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return !valve->requests.empty(); }));
  EXPECT_EQ(valve->requests, (std::vector<double>{0}));
  EXPECT_EQ(childNamed<QLabel>(tables, "targetPressure")->text(), "Target: 0 kPa");

  // Every state change rebuilds the page; the target is requested once all the same.
  advance(1s);
  EXPECT_EQ(valve->requests, (std::vector<double>{0}));
  const auto firstStream = tables->liveStream(0);
  ASSERT_TRUE(firstStream);

  click("measureAdjustmentLevel");
  EXPECT_TRUE(childNamed<QLabel>(tables, "busySpinner")->isVisible());
  EXPECT_EQ(sound.front(), "volume 0.35");
  EXPECT_EQ(sound.back(), "play") << "the sound plays while the level is measured";
  advance(2s + 100ms);
  ASSERT_TRUE(testing::pumpUntil([&] { return valve->requests.size() == 2; }));
  EXPECT_EQ(valve->requests.back(), 50);
  EXPECT_EQ(childNamed<QLabel>(tables, "targetPressure")->text(), "Target: 50 kPa");
  EXPECT_EQ(sound.back(), "stop");
  EXPECT_EQ(testing::openDialog("adjustmentDeviceSafetyDialog"), nullptr) << "confirmed once per page";
  advance(1s);
  EXPECT_EQ(valve->requests.size(), 2u);
  EXPECT_EQ(tables->liveStream(0), firstStream) << "a rebuild made a new adjusted stream";

  // One adjusted frame per raw frame: the rebuilds did not subscribe again.
  int frames = 0;
  auto counting = firstStream->listen([&](const AdjustedTesmarFrame&) { ++frames; });
  advance(100ms);
  EXPECT_GT(frames, 30);
  EXPECT_LT(frames, 50) << "400 Hz for 100 ms";
}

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
  ASSERT_TRUE(testing::pumpUntil([&] { return valve->requests.size() == 2; }));
  advance(1500ms);  // the chamber ramps to 50 kPa; the manometer is polled every 300 ms
  auto* bars = tables->pressureBars();
  ASSERT_TRUE(bars->manometerPressure());
  EXPECT_NEAR(*bars->manometerPressure(), 50, 2);
  const int readsBefore = manometer->reads;
  advance(900ms);
  EXPECT_GE(manometer->reads - readsBefore, 3);
  EXPECT_LE(manometer->reads - readsBefore, 4);

  bars->resize(1000, bars->sizeHint().height());
  const QImage image = bars->grab().toImage();
  const int areaWidth = bars->width() - PressureBarsPanel::kLabelWidth - 16 - 8;
  const int left = PressureBarsPanel::kLabelWidth + 16;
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
  for (const Probe& p : {Probe{"target", 8, 50, QColor(0x19, 0x76, 0xd2)}, Probe{"manometer", 8 + 66, 50, QColor(0x1d, 0xe9, 0xb6)}}) {
    const int y = p.top + 30;
    const int end = left + static_cast<int>(PressureBarsPanel::barX(p.value, 100, areaWidth));
    EXPECT_TRUE(isColour(end - 8, y, p.colour)) << p.bar << " not filled up to its value";
    EXPECT_FALSE(isColour(end + 12, y, p.colour)) << p.bar << " filled past its value";
  }
  testing::saveScreenshot(stack.window(), "adjustment_table_step");
}

TEST_F(AdjustmentScreensTest, RunControlsNeedThePressureControlAndKeepTheirSettingsWithinBounds) {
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
  volume->setValue(60);
  EXPECT_DOUBLE_EQ(readAdjustmentAudioVolume(), 0.6);
}

TEST_F(AdjustmentScreensTest, TheAutomatedRunStartsAfterTheSafetyDialogWaitsForTheTareAndStops) {
  open();
  walkToTables({50, 100});
  // Refused for the manual valve request: the start asks again.
  testing::openDialog("adjustmentDeviceSafetyDialog")->findChild<QPushButton*>("cancel")->click();
  testing::drainEvents();
  auto* start = childNamed<QPushButton>(current(), "startAutomatedRun");
  ASSERT_TRUE(start->isEnabled());
  childNamed<QSpinBox>(current(), "settleSeconds")->setValue(1);
  testing::drainEvents();
  start->click();
  auto* safety = testing::openDialog("adjustmentDeviceSafetyDialog");
  ASSERT_TRUE(safety);
  EXPECT_FALSE(bloc().state().isAutomatedRunActive()) << "the run waits for the confirmation";
  safety->findChild<QPushButton*>("continue")->click();
  testing::drainEvents();
  ASSERT_TRUE(bloc().state().isAutomatedRunActive());
  EXPECT_EQ(start->text(), "Stop run");
  EXPECT_FALSE(childNamed<QSpinBox>(current(), "settleSeconds")->isVisible());

  const auto taraDialog = []() -> QDialog* {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (w->objectName() == "manualManometerTaraDialog" && w->isVisible()) return qobject_cast<QDialog*>(w);
    }
    return nullptr;
  };
  QDialog* tara = nullptr;
  for (int i = 0; i < 500 && !tara; ++i) {
    advance(10ms);
    tara = taraDialog();
  }
  ASSERT_TRUE(tara) << "the zero level asks for the manometer's tare";
  testing::saveScreenshot(stack.window(), "adjustment_automated_run_tara");
  QTest::keyClick(tara, Qt::Key_Escape);
  tara->close();
  testing::drainEvents();
  EXPECT_TRUE(tara->isVisible()) << "the dialog has no way out but its button";
  advance(5s);
  EXPECT_FALSE(bloc().state().finishedReferencePoints());
  tara->findChild<QPushButton*>("manometerReadsZero")->click();
  testing::drainEvents();
  EXPECT_EQ(taraDialog(), nullptr);
  for (int i = 0; i < 1000 && bloc().state().automatedRunCurrentPressureKpa() != 50.0; ++i) advance(10ms);
  ASSERT_EQ(bloc().state().finishedReferencePoints(), (std::vector<double>{0}));
  advance(200ms);
  EXPECT_TRUE(childNamed<QLabel>(current(), "automatedRunStatus")->text().startsWith("Settling at 50 kPa"));
  testing::saveScreenshot(stack.window(), "adjustment_automated_run_settling");

  childNamed<QPushButton>(current(), "startAutomatedRun")->click();
  testing::drainEvents();
  EXPECT_FALSE(bloc().state().isAutomatedRunActive());
  EXPECT_EQ(childNamed<QLabel>(current(), "automatedRunStatus")->text(), "Automated run cancelled");
  EXPECT_EQ(childNamed<QPushButton>(current(), "startAutomatedRun")->text(), "Run adjustment automatically");
}

TEST_F(AdjustmentScreensTest, TheCalibrateViewRunsAManualCalibrationPressureByPressure) {
  const auto geometry = testing::squareGridGeometry(1, 4);
  std::vector<AdjustmentCell> cells;
  for (int id = 0; id < 4; ++id) cells.emplace_back(id, std::vector<TesmarAdjustmentLevel>{{0, 100}, {100, 1100}}, 100);
  AutoCalibrationFlowBootstrap bootstrap;
  for (const auto& mat : mats) {
    bootstrap.configurations.push_back(testing::configurationOn(mat->id(), geometry).withAdjustmentTable(AdjustmentTable(cells)));
  }
  open(true, bootstrap);
  ASSERT_TRUE(bloc().state().calibrationOnly());
  ASSERT_EQ(step(), AdjustmentStep::geometryPreview);
  click("standInNext");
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
  for (int i = 0; i < 300 && !prompt->isVisible(); ++i) advance(10ms);
  ASSERT_TRUE(prompt->isVisible()) << "the run asks for the first pressure";
  EXPECT_EQ(childNamed<QLabel>(tables, "applyManualCalibrationPressure")->text(), "Apply pressure: 0.00 kPa");
  testing::saveScreenshot(stack.window(), "calibration_manual_pressure_prompt");
  const auto requests = valve->requests.size();
  for (const double kPa : {0.0, 0.0, 50.0, 100.0}) {
    for (int i = 0; i < 1500 && bloc().state().manualCalibrationPressureKpa() != kPa; ++i) advance(10ms);
    ASSERT_EQ(bloc().state().manualCalibrationPressureKpa(), kPa)
        << bloc().state().automaticCalibrationStatusMessage().value_or("");
    childNamed<QPushButton>(tables, "pressureAppliedMeasure")->click();
    testing::drainEvents();
    EXPECT_FALSE(prompt->isVisible()) << "confirmed";
  }
  for (int i = 0; i < 1500 && !bloc().state().manualCalibrationPressureKpa(); ++i) advance(10ms);
  EXPECT_EQ(childNamed<QLabel>(tables, "applyManualCalibrationPressure")->text(), "Apply pressure: 50.00 kPa");
  testing::saveScreenshot(stack.window(), "calibration_manual_pressure_50");
  EXPECT_TRUE(prompt->isVisible());
  EXPECT_EQ(valve->requests.size(), requests) << "a manual calibration leaves the valve alone";

  // The stop ends the pending request; the run reports what it measured.
  childNamed<QPushButton>(tables, "startAutomatedRun")->click();
  testing::drainEvents();
  EXPECT_FALSE(bloc().state().manualCalibrationPressureKpa());
  ASSERT_TRUE(testing::pumpUntil([&] {
    advance(10ms);
    return bloc().state().automaticCalibrationStatusMessage().value_or("").starts_with("Automatic calibration stopped;");
  }));
}

TEST_F(AdjustmentScreensTest, StatusLinesFollowTheRunAndTranslateTheTaraPrompt) {
  const AppLocalizations& en = uiTexts(nullptr);
  const std::string tara = "Press the Tara button on the physical manometer. Continue when the display is zero.";
  struct Case {
    std::optional<double> pressure;
    std::optional<int> settle;
    std::optional<std::string> message;
    QString line;
  };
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
  for (const auto& [language, script] : std::vector<std::pair<std::string, std::string>>{
           {"en", ""}, {"de", ""}, {"es", ""}, {"fr", ""}, {"ja", ""}, {"ko", ""}, {"zh", ""}, {"zh", "Hant"}}) {
    Localizations::install(&stack, Locale{language, script, ""}, {&AppLocalizations::delegate()});
    // The flow keeps the points it was given; each language starts from none.
    setPersistedStateStore(std::make_shared<InMemoryPersistedStateStore>());
    open(false);
    walkToTables({50, 100});
    const auto texts = testing::appTexts(language, script);
    EXPECT_EQ(childNamed<QPushButton>(current(), "measureAdjustmentLevel")->text(), texts->measureAdjustmentLevel());
    testing::saveScreenshot(&stack, "adjustment_table_step_" + language + (script.empty() ? "" : "_" + script));
    delete page.data();
    // The closing flow lets the devices go before the next one takes them.
    for (int i = 0; i < 100 && reservations->isReserved(devices[0]->id()); ++i) advance(50ms);
    ASSERT_FALSE(reservations->isReserved(devices[0]->id()));
  }
}

// ---- ending the flow ------------------------------------------------------------------------------

TEST_F(AdjustmentScreensTest, AbortFromTheAppBarShowsTheDialogOnceAndReleasesDevicesAndPressure) {
  open();
  walkToTables({50, 100});
  testing::openDialog("adjustmentDeviceSafetyDialog")->findChild<QPushButton*>("continue")->click();
  testing::drainEvents();
  ASSERT_TRUE(reservations->isReserved(devices[0]->id()));
  auto* abort = page->findChild<QToolButton*>("abortConfiguration");
  ASSERT_TRUE(abort);
  abort->click();
  abort->click();
  testing::drainEvents();
  auto* dialog = testing::openDialog("adjustmentAbortDialog");
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->findChild<QLabel*>("title")->text(), "Adjustment interrupted");
  EXPECT_EQ(dialog->findChild<QLabel*>("body")->text(), "No new configuration file was created.");
  int dialogs = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) dialogs += w->objectName() == "adjustmentAbortDialog" && w->isVisible();
  EXPECT_EQ(dialogs, 1);
  dialog->findChild<QPushButton*>("ok")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return page.isNull(); }));
  ASSERT_TRUE(testing::pumpUntil([&] { return !reservations->isReserved(devices[0]->id()); }));
  EXPECT_GE(valve->stops, 1);
}

TEST_F(AdjustmentScreensTest, ADeviceLeavingTheConnectedListAbortsWithTheConnectionTexts) {
  open();
  walkToSettings();
  page->flow()->followConnectedDevices(devices);
  testing::drainEvents();
  EXPECT_FALSE(bloc().state().shouldAbortAdjustmentFlow()) << "both devices are still there";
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
  dialog->findChild<QPushButton*>("ok")->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return page.isNull(); }));
  ASSERT_TRUE(testing::pumpUntil([&] { return !reservations->isReserved(devices[1]->id()); }));
}

}  // namespace
}  // namespace quantorium
