// One mask session through the real flow page as a user drives it, over two simulated mats and the
// simulated valve and manometer on virtual time: a mask picked from a library on disk, one pass over
// an area, the session finished, and the done page opening the combined report after the save.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QStackedWidget>
#include <QTest>

#include <fstream>

#include "adjustment_screens/adjustment_done_step.h"
#include "adjustment_screens/adjustment_flow_page.h"
#include "adjustment_screens/adjustment_geometry_steps.h"
#include "adjustment_screens/adjustment_mask_steps.h"
#include "adjustment_screens/adjustment_table_step.h"
#include "clock_steps.h"
#include "core/app_config.h"
#include "device_config/transfer_configuration_cubit.h"
#include "foundation/persisted_state_store.h"
#include "hub/simulated_tesmar_device.h"
#include "mask_model/tesmar_mask_repository.h"
#include "mask_fixtures.h"
#include "mask_pages/select_tesmar_mask_page.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "tesmar_files/mask_file.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "core_test_support.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/widget_tree.h"
#include "pair_pressure_controllers.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Keeps the messages in order instead of showing them, so that a failed wait further down can
// print the last one as its failure detail.
class MaskFlowMessenger final : public SnackBarMessenger {
 public:
  void showSnackBar(const QString& message) override { messages.push_back(message.toStdString()); }
  std::vector<std::string> messages;
};

// Reports that it is not playing even after play(), so the measuring steps run without audio.
class MaskFlowSound final : public MeasuringSoundPlayer {
 public:
  void play() override {}
  void stop() override {}
  bool isPlaying() const override { return false; }
  void setVolume(double) override {}
};

// Members are initialised in declaration order and destroyed in reverse, and the initialisers
// depend on that: pair takes clock, and navigator takes the address of stack. A test assigns
// library, writes its files under dir and only then calls open().
class AdjustmentMaskFlowTest : public ::testing::Test {
 protected:
  // Everything the page looks up has to exist before open(): the mats are connected first, then
  // storage, transfer and services are filled in, each from the one before it, and finally the
  // providers are hung on the stack. Checks here are EXPECT because a fatal gtest assertion cannot
  // be used in a constructor.
  AdjustmentMaskFlowTest() {
    pair->attachValve();
    for (const std::string side : {"left", "right"}) {
      // Both mats get the same pressure hardware and the same clock, so one change of pressure or
      // time reaches the two together. open() builds the valve and manometer on that same pair.
      auto mat = SimulatedTesmarDevice::make("sim-" + side, "127.0.0.1", "Sim " + side, {},
                                             std::hash<std::string>{}(side), {.pressureHardware = pair, .clock = &clock});
      // Connecting completes through the event loop, so the result is held as pending and events
      // are pumped until it arrives; the mat joins the device list after that.
      testing::Pending<Result<SensorControllerFailure, ConnectCommandSuccess>> connecting(mat->connect());
      EXPECT_TRUE(testing::pumpUntil([&] { return connecting.done(); }));
      mats.push_back(mat);
      ConnectedDeviceProperties properties;
      properties.name = "Sim " + side;
      properties.uniqueId = "Sim " + side;
      properties.samplingRateInfo.effectiveSamplingRate = 400;
      devices.push_back(std::make_shared<ConnectedTesmarDevice>(mat, properties));
    }
    storage = std::make_shared<FileStorageRepository>(
        StorageAppConfig().withRoot(DirEntry{"/unused", (dir.path() / "storage").string(), false}), dir.path());
    transfer = std::make_shared<TransferConfigurationCubit>(storage, clock);
    // Reads storage and transfer, so both have to be assigned above; information already exists
    // from its member initialiser.
    services.configuration = {information, transfer, nullptr, storage, {}, {}, {}};
    services.storage = storage;
    // Records the path and reports success instead of launching a viewer. The final check compares
    // this list with the report path.
    services.openUrl = [this](const QUrl& url) {
      opened.emplace_back(url.toLocalFile().toStdString());
      return true;
    };
    services.clock = &clock;
    stack.resize(1280, 800);
    // A blank widget fills the bottom of the stack, so the flow page is pushed on top of another
    // page.
    stack.addWidget(new QWidget());
    // The services are offered on the stack because open() makes the page a child of it.
    provideInTree<PageNavigator>(&stack, &navigator);
    provideInTree<AdjustmentDoneServices>(&stack, &services);
    SnackBarMessenger::provide(&stack, &messenger);
    picker.offerTo(&stack);
    offerMeasuringSoundPlayers(&stack, &_sound);
  }
  // The page goes first, while the mats, clock, services and sound factory it was given are still
  // alive. The QPointer is null if open() did not run or the page is already gone, and deleting
  // null does nothing. Events left over from the deletion are drained before the cubits close.
  ~AdjustmentMaskFlowTest() override {
    delete page.data();
    testing::drainEvents();
    transfer->close();
    information->close();
  }

  // Takes library as it stands at the call, so a test has to assign it first. The page belongs to
  // the stack, and its state store is new and in memory, so nothing carries over from an earlier
  // run.
  void open() {
    AdjustmentFlowPageInputs inputs;
    inputs.dependencies.devices = devices;
    inputs.dependencies.store = std::make_shared<InMemoryPersistedStateStore>();
    inputs.dependencies.externalPressureControl = ExternalPressureControlRepository::create(
        std::make_shared<testing::PairValve>(pair), std::make_shared<testing::PairManometer>(pair),
        {.enabled = true, .valveSerialPort = "COM5", .valveMaxPressureBar = 3, .manometerSerialPort = "COM6"}, clock);
    inputs.dependencies.reservations = std::make_shared<TesmarMeasurementReservations>();
    inputs.dependencies.fileStorage = storage;
    inputs.dependencies.clock = &clock;
    inputs.dependencies.transferConfigurationCubit = transfer;
    inputs.configFile = dir.path() / "config.toml";
    inputs.sources.storage = storage;
    inputs.maskLibrary = library;
    page = new AdjustmentFlowPage(std::move(inputs), std::nullopt, &stack);
    navigator.push(page);
    stack.show();
    testing::drainEvents();
  }

  // Dereferences the page, so this and the accessors below are valid only after open().
  AdjustmentFlowBloc& bloc() { return *page->bloc(); }
  AdjustmentStep step() { return page->flow()->currentStep(); }
  // The page changes with the step, so look it up again after each transition instead of keeping
  // the pointer.
  QWidget* current() { return page->flow()->currentPage(); }
  // Returns null when the current page has no button of that name; the wait for the review relies
  // on this.
  QPushButton* button(const char* name) { return current()->findChild<QPushButton*>(name); }
  // Moves virtual time in slices of at most 10 ms and drains events after each, so timers and the
  // work they queue interleave as they would in real use. One big jump would skip that. For 25 ms
  // the slices are 10, 10 and 5; zero does nothing.
  void advance(Duration by) {
    for (Duration gone{0}; gone < by; gone += Duration(10ms)) {
      clock.advance(std::min(Duration(10ms), by - gone));
      testing::drainEvents();
    }
  }
  // For conditions that need virtual time to pass: the clock moves 10 ms per attempt. pumpUntil is
  // used where processing events is enough.
  bool advanceUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = 20s) {
    return testing::stepUntil(condition, [&] { clock.advance(10ms); }, limit);
  }
  // QPushButton::click() does nothing on a disabled button, so the enabled state is asserted
  // first. A failed assertion returns from this helper only; the test body carries on.
  void click(const char* name) {
    auto* found = button(name);
    ASSERT_TRUE(found) << name << " on " << current()->objectName().toStdString();
    ASSERT_TRUE(found->isEnabled()) << name << " on " << current()->objectName().toStdString();
    found->click();
    testing::drainEvents();
  }
  // Searches inside the dialog, since names repeat: "continue" is also the name of a button on the
  // flow pages.
  void answerDialog(const char* dialogName, const char* answer) {
    auto* dialog = testing::openDialog(dialogName);
    ASSERT_TRUE(dialog) << dialogName;
    auto* pressed = dialog->findChild<QPushButton*>(answer);
    ASSERT_TRUE(pressed) << answer;
    pressed->click();
    testing::drainEvents();
  }

  VirtualClock clock;
  std::shared_ptr<SimulatedPressureHardwarePair> pair = std::make_shared<SimulatedPressureHardwarePair>(
      "SIM-COM-MANOMETER-A", [] { return ManometerNoise{}; }, clock, SimulationRandom(11));
  std::vector<std::shared_ptr<SimulatedTesmarDevice>> mats;
  AdjustmentFlowDevices devices;
  testing::TempDir dir;
  std::shared_ptr<const FileStorageRepository> storage;
  std::shared_ptr<DeviceInformationCubit> information =
      std::make_shared<DeviceInformationCubit>(std::make_shared<InMemoryPersistedStateStore>());
  std::shared_ptr<TransferConfigurationCubit> transfer;
  std::vector<std::string> opened;
  AdjustmentDoneServices services;
  QStackedWidget stack;
  StackedPageNavigator navigator{&stack};
  MaskFlowMessenger messenger;
  testing::ScriptedPicker picker;
  std::shared_ptr<TesmarMaskRepository> library;
  QPointer<AdjustmentFlowPage> page;

 private:
  // Each call makes a new player. The factory is handed over by address, so it is a member and not
  // a local of the constructor.
  MeasuringSoundPlayers _sound = [] { return std::make_unique<MaskFlowSound>(); };
};

TEST_F(AdjustmentMaskFlowTest, APassOverAnAreaFinishedAndSavedOpensOnlyTheCombinedReport) {
  // Both mats carry a 4 x 4 grid; the library holds one mask: a heel on both mats, toes on the left.
  const auto grid = testing::squareGridGeometry(4, 4);
  // Binds the grid to the id of a connected mat, which ties the mask's parts to these two devices.
  const auto on = [&](std::size_t i) { return testing::configurationOn(devices[i]->id(), grid); };
  fs::create_directories(dir.path() / "masks");
  const auto mask = testing::maskOf({TesmarArea({testing::partOn(on(0), {0, 1}), testing::partOn(on(1), {0, 1})}, "heel", "Heel"),
                                     TesmarArea({testing::partOn(on(0), {12, 13})}, "toes", "Toes")},
                                    "foot-mask");
  ASSERT_TRUE(testing::runTask(TesmarMaskSerializer().serializeTesmarMask(dir.path() / "masks" / "foot.tesmarmask", *mask))
                  .isSuccess());
  library = std::make_shared<TesmarMaskRepository>(dir.path() / "masks");
  const auto configurationFile = dir.path() / "grid.tesmarconfig";
  {
    const auto bytes = TesmarConfigurationFileMagician::configurationFileBytes(
        testing::configurationOn("grid", grid)
            .withCellGroupToColorPalette({{"", TesmarColorPalette({{0, 0xFF0000FF}, {100, 0xFFFF0000}})}})
            .withSettings({10, -1000, 0.05})
            .withPressureCutOffkPa(20)
            .withPressureResolutionkPa(2.5));
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before the page reads it. Binary mode keeps the bytes free of newline translation.
    std::ofstream(configurationFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  open();

  // Geometry: the same configuration file for each mat.
  for (std::size_t i = 0; i < 2; ++i) {
    auto* geometry = dynamic_cast<SelectGeometry*>(current());
    ASSERT_TRUE(geometry);
    // The answer is queued before the click, because the click is what asks the picker for a file.
    picker.dialogs->answers.push_back(QStringList{QString::fromStdString(configurationFile.string())});
    QPointer<SelectDeviceGeometry> element = geometry->devices().at(i);
    element->externalButton()->click();
    // The second file completes the step and may destroy the element, so a cleared QPointer counts
    // as finished too.
    ASSERT_TRUE(testing::pumpUntil([&] { return !element || !element->isBusy(); }));
  }
  ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::geometryPreview; }));

  // The preview's picker opens the library; the chosen mask makes a session.
  auto* maskPicker = dynamic_cast<ShowGeometries*>(current())->maskPicker();
  ASSERT_TRUE(maskPicker);
  maskPicker->maskButton()->click();
  SelectTesmarMaskPage* chooser = nullptr;
  // Waits for the list to be filled as well as for the page to appear, because masks()[0] below
  // needs a loaded entry.
  ASSERT_TRUE(testing::pumpUntil([&] {
    chooser = dynamic_cast<SelectTesmarMaskPage*>(stack.currentWidget());
    return chooser && chooser->list()->count() == 1;
  }));
  testing::runTask(chooser->selectOrClearMask(library->masks()[0]));
  ASSERT_TRUE(testing::pumpUntil([&] { return stack.currentWidget() == page.data() && bloc().state().maskSession(); }));
  EXPECT_EQ(maskPicker->maskButton()->text(), "Change mask");
  click("continue");
  ASSERT_EQ(step(), AdjustmentStep::maskScope);
  testing::saveScreenshot(&stack, "adjustment_mask_flow_1_scope");

  // One pass over the heel, after the safety dialog.
  auto* heel = current()->findChild<QCheckBox*>("mask-area-heel");
  ASSERT_TRUE(heel);
  heel->click();
  testing::drainEvents();
  click("start-mask-pass");
  answerDialog("adjustmentDeviceSafetyDialog", "continue");
  ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::sensorSettings; })) << static_cast<int>(step());
  // Heel covers cells 0 and 1 on each mat. Cells 12 and 13 belong to toes, which was not ticked,
  // so they must be absent.
  EXPECT_EQ(bloc().state().selectedCells(), (PerDevice<std::optional<std::vector<int>>>{std::vector<int>{0, 1},
                                                                                        std::vector<int>{0, 1}}));
  click("continue");
  ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::zeroing; }));
  for (auto* abort : current()->findChildren<QPushButton*>("abortWarmup")) abort->click();
  testing::drainEvents();
  // The zero buttons are looked up only after the aborted warm-ups have been processed.
  for (auto* zero : current()->findChildren<QPushButton*>("zeroDevice")) zero->click();
  ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::referencePoints; }));
  auto* entry = current()->findChild<QLineEdit*>("referencePointEntry");
  ASSERT_TRUE(entry);
  for (const char* point : {"50", "100"}) {
    // Typing adds to what the field holds: with "50" still there, the second entry would read
    // "50100".
    entry->clear();
    QTest::keyClicks(entry, point);
    click("continue");
  }
  click("finishAddingReferencePoints");
  ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::tableCreation; }));
  answerDialog("adjustmentDeviceSafetyDialog", "continue");
  testing::saveScreenshot(&stack, "adjustment_mask_flow_2_tables");
  // Each level by hand: wait for the pressure, then measure.
  for (int level = 0; level < 3; ++level) {
    SCOPED_TRACE(level);
    advance(3s);
    ASSERT_EQ(step(), AdjustmentStep::tableCreation);
    click("measureAdjustmentLevel");
    // 2.1 s of virtual time, 210 slices, lets the measurement end before the next level begins.
    advance(2s + 100ms);
  }

  // The stage is recorded, the pressure released, and the parts may be replaced.
  ASSERT_TRUE(advanceUntil([&] {
    const auto& session = bloc().state().maskSession();
    return session && session->phase() == AdjustmentMaskPhase::replacingSensorParts;
  })) << (messenger.messages.empty() ? "" : messenger.messages.back());
  ASSERT_EQ(step(), AdjustmentStep::maskScope);
  testing::saveScreenshot(&stack, "adjustment_mask_flow_3_replace_parts");
  EXPECT_EQ(bloc().state().maskSession()->passes().size(), 1u);
  EXPECT_TRUE(bloc().state().maskSession()->passes()[0].successful);
  click("confirm-sensor-parts-replaced");
  ASSERT_TRUE(testing::pumpUntil([&] { return button("finish-mask-session") != nullptr; }));
  testing::saveScreenshot(&stack, "adjustment_mask_flow_4_review");

  // Finishing asks first; the finished session shows the done page with the combined report.
  click("finish-mask-session");
  answerDialog("finishMaskSessionDialog", "finish");
  ASSERT_TRUE(testing::pumpUntil([&] { return step() == AdjustmentStep::done; }));
  // The path is taken before the save, so the same value can be compared with what was opened
  // afterwards.
  const auto report = bloc().combinedMaskReportFile();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->parent_path().filename(), "final");
  EXPECT_EQ(report->filename(), "session_report.html");
  auto* combined = button("openCombinedMaskReport");
  ASSERT_TRUE(combined);
  EXPECT_TRUE(combined->isVisibleTo(current()));
  testing::saveScreenshot(&stack, "adjustment_mask_flow_5_done");
  EXPECT_TRUE(opened.empty()) << "nothing opens before the save";

  for (int i = 0; i < 2; ++i) {
    auto* sensorId = current()->findChild<QLineEdit*>(QString("sensorId_%1").arg(i));
    ASSERT_TRUE(sensorId);
    // Ids count from one while the fields count from zero: sensorId_0 receives "S1" and sensorId_1
    // receives "S2".
    QTest::keyClicks(sensorId, QString("S%1").arg(i + 1));
  }
  testing::drainEvents();
  click("saveConfiguration");
  auto* done = dynamic_cast<DeviceAdjustmentDone*>(current());
  ASSERT_TRUE(done);
  // The end of saving does not tell success from failure, so isDone() is checked separately, with
  // the last message as detail.
  ASSERT_TRUE(testing::pumpUntil([&] { return !done->isSaving(); }, 20s));
  EXPECT_TRUE(done->isDone()) << (messenger.messages.empty() ? "" : messenger.messages.back());
  // Comparing the whole list catches a wrong path, an extra file and a second opening alike.
  EXPECT_EQ(opened, (std::vector<std::string>{report->string()})) << "only the combined report opens, once";
  EXPECT_TRUE(fs::exists(*report));
}

}  // namespace
}  // namespace quantorium
