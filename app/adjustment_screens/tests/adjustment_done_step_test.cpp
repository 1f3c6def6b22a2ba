// The adjustment's done page over two devices (a simulated mat, and one behind a decorator whose
// uploads can be refused), driven through its widgets: names, the save loop with its uploads,
// artifacts and registrations, the retry, the calibration-only artifacts and discard; and the
// upload of a Wi-Fi device to the device emulator's card, read back there with flatc.

#include <gtest/gtest.h>

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QLineEdit>
#include <QProcess>
#include <QStackedWidget>
#include <QTest>

#include <fstream>
#include <nlohmann/json.hpp>

#include "adjustment_screens/adjustment_done_step.h"
#include "widgets/ui_texts.h"
#include "core/app_config.h"
#include "device_config/transfer_configuration_cubit.h"
#include "foundation/persisted_state_store.h"
#include "hub/simulated_tesmar_device.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "core_test_support.h"
#include "device_test_support.h"
#include "emulator_process.h"
#include "sd_card_server_process.h"
#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/page_navigator.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Forwards to a simulated mat; refuses its uploads while `refuse` is set.
class RefusableUploads final : public TesmarDeviceDecorator {
 public:
  using TesmarDeviceDecorator::TesmarDeviceDecorator;
  // Counts the attempt before deciding, so a refused upload raises the counter too.
  DeviceTask<std::string> uploadFile(fs::path localPath, std::string devicePath, TransferCancellationToken token) override {
    ++uploads;
    // Ends the call before the decorated mat is asked, so its simulated card stays as it was.
    if (refuse) co_return Failure(SensorControllerFailure(std::string("card is write protected")));
    co_return co_await decorated()->uploadFile(std::move(localPath), std::move(devicePath), std::move(token));
  }
  bool refuse = false;
  int uploads = 0;
};

// Claims to be connected and sends nothing. It notes the filename and the visit id of every file
// handed over, in the order of the calls, so a test can compare the whole sequence at once.
class RecordingDatabase final : public ClinicalDatabaseBridge {
 public:
  QCoro::Task<nlohmann::json> getDatabaseConnectionState() override { co_return nlohmann::json{{"connected", true}}; }
  QCoro::Task<> sendFileToDatabaseIfConnected(fs::path file, std::optional<std::int64_t> visitId) override {
    calls.push_back({file.filename().string(), visitId});
    co_return;
  }
  std::vector<std::pair<std::string, std::optional<std::int64_t>>> calls;
};

// The flow's state set directly, as the table finishing and calibration would leave it.
class SettableFlowBloc final : public AdjustmentFlowBloc {
 public:
  SettableFlowBloc(AdjustmentFlowDependencies dependencies, AdjustmentFlowState initial)
      : AdjustmentFlowBloc(std::move(dependencies), std::move(initial)) {}
  // Makes publish callable from a test, which can then put the flow at any point without running
  // the steps that lead there.
  void set(AdjustmentFlowState state) { publish(std::move(state)); }
};

// One cycle with one row. The row's result text stays at its default, which the verdict counts as
// within the tolerances.
std::shared_ptr<const AutomaticCalibrationReport> reportWithRows(const std::string& geometry) {
  AutomaticCalibrationReport report{.geometryName = geometry};
  AutomaticCalibrationCycleReport cycle;
  AutomaticCalibrationReportRow row;
  row.directionLabel = "Up";
  row.targetPressureKpa = 50;
  row.manometerAverageKpa = 50.2;
  row.frameCount = 40;
  row.averageKpa = 49.8;
  cycle.rows.push_back(row);
  report.cycles.push_back(cycle);
  return std::make_shared<const AutomaticCalibrationReport>(std::move(report));
}

using Bytes = std::vector<std::uint8_t>;

// A file that can't be opened gives an empty vector, so comparing it with a file that has content
// fails instead of throwing.
Bytes readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// An adjusted configuration of a small grid, made for the device with the id.
TesmarConfiguration adjustedConfiguration(const std::string& tesmarId) {
  return TesmarConfiguration(TesmarHardwareIdentifiers("system-1", tesmarId, "hw 3", "fw 1.0.4", "plug-16x16", "plug hw 2", "plug fw 5"),
                             TesmarSettings{7, 1.5, -0.25}, {}, AdjustmentTable({AdjustmentCell(0, {{50.0, 900}}, 12)}),
                             TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::custom2d, "SKU-7", "1.2"),
                                                  "left", ElectricalInformation({1, 1}, TesmarScanningMask({{true}})),
                                                  {TesmarSensorCell("0", 100, {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}}, 0,
                                                                    TesmarSensorCellStatus::ok)}),
                             1.5, 2.5);
}

// The configuration table of a .tesmarconfig file (after its 8-byte header), as flatc reads it.
nlohmann::json decodedByFlatc(const Bytes& bytes, const fs::path& work) {
  // Nothing after the header means there is no table to decode. This and the failures below come
  // back as a value that is not an object, which the callers assert on.
  if (bytes.size() <= 8) return nullptr;
  fs::create_directories(work);
  // The unnamed stream is closed at the end of this statement, so the table is completely on disk
  // before flatc is started.
  std::ofstream(work / "table.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data() + 8), static_cast<std::streamsize>(bytes.size() - 8));
  QProcess flatc;
  flatc.setWorkingDirectory(QString::fromStdString(work.string()));
  // The raw binary option lets flatc read a table that carries no file identifier, and strict JSON
  // puts the field names in quotes, which the parser below needs. The "--" separates the schema
  // from the data file. The result lands in the working directory as table.json, named after the
  // input.
  flatc.start(QUANTORIUM_FLATC, {"--json", "--raw-binary", "--strict-json", "--no-warnings", "--root-type",
                                 "quantorium.zelvo_buffers.raw.Configuration", "-I", QUANTORIUM_SCHEMA_DIR,
                                 QString(QUANTORIUM_SCHEMA_DIR) + "/configuration.fbs", "--", "table.bin"});
  if (!flatc.waitForFinished(60000) || flatc.exitCode() != 0) return nullptr;
  std::ifstream in(work / "table.json");
  // With exceptions switched off, unreadable or missing output gives a discarded value rather than
  // ending the test with a throw.
  return nlohmann::json::parse(in, nullptr, false);
}

// Creates the parent folders as needed and replaces an earlier file of the same name. The stream
// closes with the statement, so the text can be read back at once.
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Sets up two connected simulated mats, a storage in a temporary folder and the services the page
// looks up, but opens no page. A test builds a flow state, hands it to open() and then works the
// page through its widgets. Index 0 is the left mat, whose uploads can be refused; index 1 is the
// right one, which is used directly.
class AdjustmentDoneStepTest : public ::testing::Test {
 protected:
  AdjustmentDoneStepTest() {
    storage = std::make_shared<FileStorageRepository>(
        StorageAppConfig().withRoot(DirEntry{"/unused", (dir.path() / "storage").string(), false}), dir.path());
    for (const std::string side : {"left", "right"}) {
      auto mat = SimulatedTesmarDevice::make("sim-" + side, "127.0.0.1", "Sim " + side, {},
                                             std::hash<std::string>{}(side), {});
      // Connecting finishes through the event loop, so the loop is pumped until the result is
      // there. The page later uploads to these mats.
      testing::Pending<Result<SensorControllerFailure, ConnectCommandSuccess>> connecting(mat->connect());
      EXPECT_TRUE(testing::pumpUntil([&] { return connecting.done(); }));
      mats.push_back(mat);
    }
    transfer = std::make_shared<TransferConfigurationCubit>(storage);
    // The page reaches the left mat only through this decorator, while the tests look at its card
    // through mats[0].
    flaky = std::make_shared<RefusableUploads>(mats[0]);
    devices = {connected(flaky, "Sim left"), connected(mats[1], "Sim right")};
    services.configuration = {information, transfer, nullptr, storage, {}, {}, {}};
    services.database = database;
    services.storage = storage;
    // Stands in for the desktop's opener. It keeps only the last part of the path, so a folder is
    // noted by its own name, and it answers with openerPresent to play a machine with or without a
    // program for the file.
    services.openUrl = [this](const QUrl& url) {
      opened.push_back(fs::path(url.toLocalFile().toStdString()).filename().string());
      return openerPresent;
    };
    // The subject id has to turn up in the report's text, and the visit id "77" has to reach the
    // database as the number 77.
    services.identification = [] {
      MeasurementIdentification identification({{"S-17", "Subject ID"}}, std::nullopt, std::nullopt,
                                               {{"77", "Visit ID"}});
      return std::pair(std::optional(identification), true);
    };
    // Switches on every slot, so the identification checks do not depend on which slots are
    // enabled initially.
    services.identificationSlots = [] {
      auto slots = MeasurementIdentificationSettingsState::initial().slots;
      for (auto& slot : slots) slot.isEnabled = true;
      return slots;
    };
    services.clock = &clock;
    stack.resize(1100, 700);
    // An empty page at the bottom of the stack. When the done page leaves, this one becomes
    // current, which is how the tests see that it has left.
    stack.addWidget(new QWidget());
    // Both are provided on the stack, the parent of the page, and must be in place before a page
    // is created.
    provideInTree<PageNavigator>(&stack, &navigator);
    provideInTree<AdjustmentDoneServices>(&stack, &services);
    AdjustmentFlowDependencies dependencies;
    dependencies.devices = devices;
    dependencies.fileStorage = storage;
    dependencies.store = std::make_shared<InMemoryPersistedStateStore>();
    bloc = std::make_shared<SettableFlowBloc>(dependencies, AdjustmentFlowState::initial({.devices = devices}));
  }
  // The page goes first, while the flow and the cubits it was given still exist, and the events it
  // leaves are worked off before those are closed. If the page has already been deleted, the
  // QPointer is null and the delete does nothing.
  ~AdjustmentDoneStepTest() override {
    delete page.data();
    testing::drainEvents();
    bloc->close();
    transfer->close();
    information->close();
  }

  // The name serves as the unique id as well, so "Sim right" is expected both in file names and as
  // the identity inside a saved configuration.
  static std::shared_ptr<ConnectedTesmarDevice> connected(std::shared_ptr<TesmarDevice> device, const std::string& name) {
    ConnectedDeviceProperties properties;
    properties.name = name;
    properties.uniqueId = name;
    return std::make_shared<ConnectedTesmarDevice>(std::move(device), properties);
  }

  // The state after the tables were finished: one configuration per device.
  AdjustmentFlowState finished() const {
    // These ids differ from those of the connected devices on purpose: a saved file shows by its
    // tesmarId which of the two was written.
    return bloc->state().withConfigurations(
        {adjustedConfiguration("TESMAR-L"), adjustedConfiguration("TESMAR-R")});
  }

  // The state is published before the page is made, so the page starts from it. The stack becomes
  // the page's parent, and showing the stack is what lets isVisible() be true for the widgets in
  // it.
  void open(AdjustmentFlowState state, bool calibrationOnly = false) {
    bloc->set(std::move(state));
    testing::drainEvents();
    page = new DeviceAdjustmentDone(bloc, calibrationOnly, &stack);
    navigator.push(page);
    stack.show();
    testing::drainEvents();
  }
  // Widgets that exist per device carry the device's index in their object name: field("suffix",
  // 1) looks for "suffix_1". The result is null when there is no such field.
  QLineEdit* field(const char* name, int device) {
    return page->findChild<QLineEdit*>(QString("%1_%2").arg(name).arg(device));
  }
  // Without a device the plain name is looked up, for labels that exist once per page. A missing
  // label gives a marker text, so a comparison fails with a readable message instead of following
  // a null pointer.
  QString labelText(const char* name, int device = -1) {
    auto* label = page->findChild<QLabel*>(device < 0 ? QString(name) : QString("%1_%2").arg(name).arg(device));
    return label ? label->text() : QString("<missing %1>").arg(name);
  }
  QPushButton* button(const char* name) { return page->findChild<QPushButton*>(name); }
  // Sends key presses rather than setting the text, so the field takes the input as it would from
  // a user. An empty text only clears the field.
  static void type(QLineEdit* field, const QString& text) {
    field->clear();
    QTest::keyClicks(field, text);
    testing::drainEvents();
  }
  // Saving goes on after the click returns, with writes and uploads, so the event loop is pumped
  // until the page reports that it has finished.
  void save() {
    ASSERT_TRUE(button("saveConfiguration")->isEnabled());
    button("saveConfiguration")->click();
    ASSERT_TRUE(testing::pumpUntil([&] { return !page->isSaving(); }, 20s));
  }
  fs::path configFolder() const { return storage->tesmarConfigDirPath(); }

  // Nothing here moves this clock on, so names built from the time can be foreseen, and two runs
  // in one test meet at the same second. The clock and the temporary folder are declared first and
  // so are destroyed last, after the members that point to the clock or keep files in the folder.
  VirtualClock clock{SystemTime(std::chrono::sys_days(std::chrono::year(2024) / 1 / 31)) + 9h + 30min};
  testing::TempDir dir;
  std::shared_ptr<const FileStorageRepository> storage;
  std::vector<std::shared_ptr<SimulatedTesmarDevice>> mats;
  std::shared_ptr<RefusableUploads> flaky;
  AdjustmentFlowDevices devices;
  std::shared_ptr<DeviceInformationCubit> information =
      std::make_shared<DeviceInformationCubit>(std::make_shared<InMemoryPersistedStateStore>());
  std::shared_ptr<TransferConfigurationCubit> transfer;
  std::shared_ptr<RecordingDatabase> database = std::make_shared<RecordingDatabase>();
  std::vector<std::string> opened;
  bool openerPresent = true;
  AdjustmentDoneServices services;
  std::shared_ptr<SettableFlowBloc> bloc;
  QStackedWidget stack;
  StackedPageNavigator navigator{&stack};
  // Turns null by itself when the page is deleted, whether by a test or along with its parent, so
  // it can be tested before a new page is opened.
  QPointer<DeviceAdjustmentDone> page;
};

// An empty part drops out together with its underscore, so a name alone gives "Mat.tesmarconfig"
// and not "Mat__.tesmarconfig".
TEST(AdjustedConfigurationNames, PartsAreJoinedAndEachIsMadeSafeForAFileName) {
  struct Case {
    const char* name;
    const char* sensorId;
    const char* suffix;
    const char* expected;
  };
  // Spaces and slashes become underscores within a part. A part that is ".." as a whole becomes a
  // single underscore: "..", no sensor id and "a/b" give "_", the joining "_" and "a_b", together
  // "__a_b".
  for (const Case& c : {
           Case{"Mat A", "z813L", "240131_0930", "Mat_A_z813L_240131_0930.tesmarconfig"},
           Case{"Mat", "", "", "Mat.tesmarconfig"},
           Case{"Mat", "", "240131_0930", "Mat_240131_0930.tesmarconfig"},
           Case{"Mat", "z1", "", "Mat_z1.tesmarconfig"},
           // A typed path never leaves the configuration folder.
           Case{"../../etc/passwd", "", "", ".._.._etc_passwd.tesmarconfig"},
           Case{"..", "", "a/b", "__a_b.tesmarconfig"},
       }) {
    const std::string name = adjustedConfigurationFileName(c.name, c.sensorId, c.suffix);
    EXPECT_EQ(name, c.expected) << c.name;
    // Holds only if no directory part is left in the name, since filename() would cut one off.
    EXPECT_EQ(fs::path(name).filename().string(), name);
  }
}

TEST(AdjustedConfigurationNames, SensorIdsAreOneToTenAsciiLettersAndDigits) {
  for (const char* good : {"z813L", "A", "0123456789"}) EXPECT_TRUE(isValidSensorId(good)) << good;
  // The bad ids are an empty one, one of eleven digits, one with a hyphen, one with a space, one
  // with a letter outside ASCII, and a good one followed by a line break. The literal with the
  // letter is split in two, because the digit 1 would otherwise be read as part of the hex escape.
  for (const char* bad : {"", "01234567890", "z8-13", "z8 13", "z\xC3\xBC" "1", "z813L\n"}) {
    EXPECT_FALSE(isValidSensorId(QString::fromUtf8(bad))) << bad;
  }
}

TEST(CopyFileReplacing, AnEarlierTargetIsReplacedWholeAndAFailedCopyLeavesItAndNoLeftovers) {
  testing::TempDir dir;
  writeFile(dir / "new.tesmar", "new content");
  writeFile(dir / "out" / "copy.tesmar", "old");
  ASSERT_TRUE(copyFileReplacing(dir / "new.tesmar", dir / "out" / "copy.tesmar").isSuccess());
  EXPECT_EQ(testing::readText(dir / "out" / "copy.tesmar"), "new content");
  // The source does not exist. The copy must fail with a message that names it, and the target
  // must keep the content of the copy before.
  const auto failed = copyFileReplacing(dir / "missing.tesmar", dir / "out" / "copy.tesmar");
  ASSERT_TRUE(failed.isFailure());
  EXPECT_NE(failed.failure()->find("missing.tesmar"), std::string::npos);
  EXPECT_EQ(testing::readText(dir / "out" / "copy.tesmar"), "new content");
  // Counts what lies in the target's folder: the one file means that neither the successful nor
  // the failed copy left a helper file there.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
}

TEST_F(AdjustmentDoneStepTest, FieldsStartFromTheDeviceAndTheOpeningTimeAndValidateAsTyped) {
  open(finished());
  ASSERT_TRUE(page->findChild<QWidget*>("configurationView")->isVisible());
  EXPECT_EQ(field("name", 0)->text(), "Sim left");
  EXPECT_EQ(field("sensorId", 0)->text(), "");
  // The expected text is made from the same clock through QDateTime, which converts to local time,
  // so the check holds in whatever time zone the machine is set to.
  EXPECT_EQ(field("suffix", 1)->text(),
            QDateTime::fromMSecsSinceEpoch(
                std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count())
                .toString("yyMMdd_HHmm"));
  // An empty sensor id is reported from the start, before anything is typed, and it alone keeps
  // the save button disabled here.
  EXPECT_EQ(labelText("sensorIdError", 0), "Please enter a sensor ID");
  EXPECT_FALSE(button("saveConfiguration")->isEnabled());
  // Discard and finish take turns: the first is offered until everything is saved, the second
  // afterwards.
  EXPECT_TRUE(button("discard")->isVisible());
  EXPECT_FALSE(button("finish")->isVisible());

  struct Case {
    const char* typed;
    const char* error;
  };
  // "z813L-X" is short enough and fails on its hyphen; "abcdefghijk" has only letters and fails
  // because there are eleven. The second device gets a valid id in every pass, so the button's
  // state depends on the first device alone.
  for (const Case& c : {Case{"z813L-X", "Use up to 10 letters and numbers"}, Case{"abcdefghijk", "Use up to 10 letters and numbers"},
                        Case{"z813L", ""}}) {
    type(field("sensorId", 0), c.typed);
    type(field("sensorId", 1), "R1");
    EXPECT_EQ(labelText("sensorIdError", 0), c.error) << c.typed;
    EXPECT_EQ(button("saveConfiguration")->isEnabled(), std::string(c.error).empty()) << c.typed;
  }
  // The first device is valid by now, so this shows that an error on either device blocks the save
  // for both.
  type(field("name", 1), "");
  EXPECT_EQ(labelText("nameError", 1), "Please enter a name");
  EXPECT_FALSE(button("saveConfiguration")->isEnabled());
  type(field("name", 1), "Mat B");
  // With an empty suffix the output name ends after the sensor id. The label and the page's own
  // list have to agree on it.
  type(field("suffix", 1), "");
  EXPECT_EQ(labelText("outputName", 1), "Mat_B_R1.tesmarconfig");
  EXPECT_EQ(page->outputFilename()[1], "Mat_B_R1.tesmarconfig");
  testing::saveScreenshot(&stack, "adjustment_done_configuration_view");
}

TEST_F(AdjustmentDoneStepTest, SavingWritesUploadsCopiesReportsAndRegistersAndARetryHandlesOnlyTheUnsavedDevice) {
  const fs::path recorded = dir / "recordings" / "calibration_right.tesmar";
  writeFile(recorded, "recorded frames");
  // The lists run by device index: the left device has neither recording nor report, the right one
  // has both. The two devices therefore differ in what a save has to write.
  auto state = finished()
                   .withAutomaticCalibrationMeasurementFiles({std::nullopt, recorded})
                   .withAutomaticCalibrationReports({nullptr, reportWithRows("right grid")});
  open(state);
  type(field("sensorId", 0), "L1");
  type(field("sensorId", 1), "R1");
  // Emptying the suffixes keeps the time out of the file names, so the names expected below are
  // fixed.
  type(field("suffix", 0), "");
  type(field("suffix", 1), "");
  // An earlier copy under the same name is replaced, not kept.
  writeFile(configFolder() / "Sim_right_R1.tesmar", "old copy");

  // From here the left mat's uploads fail, while the right mat, which has no decorator, accepts
  // its own in the same save.
  flaky->refuse = true;
  save();
  // The refused device stays unsaved with its fields; the other is saved, uploaded and registered.
  EXPECT_FALSE(page->savedConfigurationFiles()[0]);
  ASSERT_TRUE(page->savedConfigurationFiles()[1]);
  EXPECT_FALSE(page->isDone());
  EXPECT_EQ(labelText("deviceStatus", 0), "Device configuration complete.");
  EXPECT_EQ(labelText("deviceStatus", 1), "Device configuration saved.");
  // One unsaved device is enough to keep the page open for another save or for discarding.
  EXPECT_TRUE(button("discard")->isVisible());
  EXPECT_TRUE(button("saveConfiguration")->isEnabled());
  // The widget two parents above the name field is the one that gets faded. The left one must have
  // no effect, as its fields are still needed for the retry.
  EXPECT_FALSE(field("name", 0)->parentWidget()->parentWidget()->graphicsEffect());
  // The fade of the saved device may still be running when the save ends, so its end, an opacity
  // of zero, is waited for.
  ASSERT_TRUE(testing::pumpUntil([&] {
    auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(field("name", 1)->parentWidget()->parentWidget()->graphicsEffect());
    return effect && effect->opacity() == 0.0;
  }));

  const fs::path saved = *page->savedConfigurationFiles()[1];
  EXPECT_EQ(saved.filename(), "Sim_right_R1.tesmarconfig");
  // The recording is copied beside the configuration under the same stem, over the old copy put
  // there before the save.
  EXPECT_EQ(testing::readText(configFolder() / "Sim_right_R1.tesmar"), "recorded frames");
  ASSERT_TRUE(page->reportFiles()[1]);
  EXPECT_EQ(*page->reportFiles()[1], saved.parent_path() / "Sim_right_R1_automatic_calibration_report.html");
  const std::string html = testing::readText(*page->reportFiles()[1]);
  EXPECT_NE(html.find("Subject ID: S-17"), std::string::npos);
  EXPECT_NE(html.find("Sim_right_R1.tesmar"), std::string::npos);
  EXPECT_NE(html.find("<strong>Saved configuration:</strong> Sim_right_R1.tesmarconfig</div>"), std::string::npos);
  // Exactly one report is opened, because the left device has none.
  EXPECT_EQ(opened, std::vector<std::string>{"Sim_right_R1_automatic_calibration_report.html"});
  using Call = std::pair<std::string, std::optional<std::int64_t>>;
  // The order counts: configuration, report, recording. The refused device must not appear, since
  // a configuration is registered only after its upload went through.
  EXPECT_EQ(database->calls, (std::vector<Call>{{"Sim_right_R1.tesmarconfig", 77},
                                                {"Sim_right_R1_automatic_calibration_report.html", 77},
                                                {"Sim_right_R1.tesmar", 77}}));

  // What reached the mat's card, read by flatc: the adjusted configuration with its hardware ids.
  const auto onCard = mats[1]->sdCard().file("/sdcard/configuration/Sim_right_R1.tesmarconfig");
  // Without this file there is nothing to decode, so the test stops here instead of reading
  // through an empty result.
  ASSERT_TRUE(onCard);
  const auto decoded = decodedByFlatc(onCard->joined(), dir / "flatc");
  ASSERT_TRUE(decoded.is_object());
  // The configuration was built with "TESMAR-R". The connected device's own identity has to have
  // taken its place by the time it is uploaded.
  EXPECT_EQ(decoded["hardwareIdentifiers"]["tesmarId"], "Sim right");
  // The level the table was built with, 900 measured at 50 kPa, must come through the file format
  // unchanged. The keys are the schema's field names as flatc prints them, so they change only
  // with the schema.
  EXPECT_EQ(decoded["adjustmentTable"]["adjusmentCells"][0]["levels"].back(),
            (nlohmann::json{{"appliedKpa", 50.0}, {"measuredAdc", 900}}));
  EXPECT_EQ(onCard->joined(), readBytes(saved));

  // The retry: only the refused device is written, uploaded and registered again.
  database->calls.clear();
  // The same page is saved again with the left mat now accepting uploads. The calls were cleared
  // just before, so what is recorded from here on belongs to the retry.
  flaky->refuse = false;
  const int leftUploads = flaky->uploads;
  save();
  // Asks only for more uploads than before, not for a number, because saving one configuration can
  // put more than one file on the card, such as the archive copy.
  EXPECT_GT(flaky->uploads, leftUploads);
  // The right mat's card must still hold the file that the first save put there.
  EXPECT_EQ(mats[1]->sdCard().file("/sdcard/configuration/Sim_right_R1.tesmarconfig"), onCard);
  EXPECT_TRUE(mats[0]->sdCard().file("/sdcard/configuration/Sim_left_L1.tesmarconfig"));
  // The left device has only a configuration to register, as it came without a recording and a
  // report. A repeated entry for the right device would make this list longer.
  EXPECT_EQ(database->calls, (std::vector<Call>{{"Sim_left_L1.tesmarconfig", 77}}));
  // With the last device saved the page is done: saving is disabled, and finish takes the place of
  // discard.
  EXPECT_TRUE(page->isDone());
  EXPECT_FALSE(button("saveConfiguration")->isEnabled());
  EXPECT_TRUE(button("finish")->isVisible());
  EXPECT_FALSE(button("discard")->isVisible());
  testing::saveScreenshot(&stack, "adjustment_done_saved");

  // The saved configuration opens in the table viewer, which leads back.
  button("showCalibrationLines_1")->click();
  // The viewer does not have to be there when the click returns, so the test waits until another
  // page is current.
  ASSERT_TRUE(testing::pumpUntil([&] { return stack.currentWidget()->objectName() != "deviceAdjustmentDone"; }));
  auto* back = stack.currentWidget()->findChild<QPushButton*>("settingsBack");
  ASSERT_TRUE(back);
  back->click();
  testing::drainEvents();
  EXPECT_EQ(stack.currentWidget(), page.data());
  button("finish")->click();
  testing::drainEvents();
  EXPECT_NE(stack.currentWidget(), page.data());
}

// Runs the same save against separate processes: the emulator answers as the device, and the card
// server serves the temporary folder that acts as its card. What arrives can then be read straight
// from that folder.
TEST_F(AdjustmentDoneStepTest, TheSavedConfigurationArrivesOnTheEmulatedDevicesCardAsWritten) {
  testing::TempDir card;
  testing::CardServer server(card.path());
  ASSERT_NE(server.port, 0);
  auto connections = testing::loopbackConnections();
  testing::EmulatorProcess emulator({"--device-id", "EMU-ADJ", "--sd-card", card.path().string()});
  ASSERT_TRUE(emulator.ready);
  auto wifi = testing::emulatedDevice(emulator, *connections, "EMU-ADJ");
  ASSERT_TRUE(testing::await(wifi->connect()).isSuccess());
  // Points the connection's file transfers at the card server started above. This has to happen
  // before the save, which uploads through that port.
  wifi->internalState()->connection()->httpPort = server.port;

  // Replaces the fixture's flow before a page exists. The new one knows only the Wi-Fi device, so
  // there is one configuration, and index 0 now means this device.
  bloc->close();
  devices = {connected(wifi, "Emu mat")};
  AdjustmentFlowDependencies dependencies;
  dependencies.devices = devices;
  dependencies.fileStorage = storage;
  bloc = std::make_shared<SettableFlowBloc>(dependencies, AdjustmentFlowState::initial({.devices = devices}));
  open(bloc->state().withConfigurations({adjustedConfiguration("TESMAR-E")}));
  type(field("sensorId", 0), "E1");
  type(field("suffix", 0), "");
  save();
  ASSERT_TRUE(page->savedConfigurationFiles()[0]);
  const fs::path saved = *page->savedConfigurationFiles()[0];
  EXPECT_EQ(saved.filename(), "Emu_mat_E1.tesmarconfig");

  // The device's configuration and its archive copy, both the saved bytes.
  const fs::path arrived = card.path() / "configuration" / saved.filename();
  ASSERT_TRUE(fs::exists(arrived));
  // Compared byte for byte, so a transfer that cut off or altered the file would show even if it
  // could still be decoded.
  EXPECT_EQ(readBytes(arrived), readBytes(saved));
  EXPECT_EQ(readBytes(card.path() / "configuration" / "archive" / saved.filename()), readBytes(saved));
  // Decoding goes into a folder of its own inside the temporary directory and reads the bytes that
  // arrived, not the ones saved locally.
  const auto decoded = decodedByFlatc(readBytes(arrived), dir / "flatc-emulated");
  ASSERT_TRUE(decoded.is_object());
  // The device's own identity, not the one the table was built with.
  EXPECT_EQ(decoded["hardwareIdentifiers"]["tesmarId"], "Emu mat");
  EXPECT_EQ(decoded["adjustmentTable"]["adjusmentCells"][0]["levels"].back(),
            (nlohmann::json{{"appliedKpa", 50.0}, {"measuredAdc", 900}}));

  // The device and its connections go before the fixture's page and flow state would outlive them.
  delete page.data();
  testing::drainEvents();
  bloc->close();
  (void)testing::await(wifi->disconnect());
  // The fixture must let go of the device as well, because its members live on after this
  // function's locals, among them the emulator and the connections, are gone.
  devices.clear();
  // The old flow still holds the device in its dependencies. An empty flow takes its place, which
  // also leaves the destructor something to close.
  AdjustmentFlowDependencies none;
  none.store = std::make_shared<InMemoryPersistedStateStore>();
  bloc = std::make_shared<SettableFlowBloc>(std::move(none), AdjustmentFlowState::initial({}));
}

// The page is opened for a calibration without an adjustment, so there is no configuration to save
// and no save button to press: writing starts by itself when the page opens.
TEST_F(AdjustmentDoneStepTest, CalibrationOnlyWritesTheArtifactsOnceBesideTheSourceAndEnablesFinishAfterwards) {
  const fs::path source = dir / "cfg" / "mat7.tesmarconfig";
  writeFile(source, "source configuration");
  const fs::path recordedLeft = dir / "recordings" / "left.tesmar";
  const fs::path recordedRight = dir / "recordings" / "right.tesmar";
  writeFile(recordedLeft, "left frames");
  writeFile(recordedRight, "right frames");
  // The two devices cover opposite cases. The left one has a source configuration, a recording and
  // a report; the right one has only a recording.
  auto state = bloc->state()
                   .withFiles({source, std::nullopt})
                   .withAutomaticCalibrationMeasurementFiles({recordedLeft, recordedRight})
                   .withAutomaticCalibrationReports({reportWithRows("left grid"), nullptr});
  open(state, true);
  ASSERT_TRUE(page->isCalibrationView());
  // Checked right after opening, while the artifacts are still being written. The button becoming
  // enabled is the sign that the writing is over, which the tests of this view wait for.
  EXPECT_FALSE(button("calibrationFinish")->isEnabled());
  ASSERT_TRUE(testing::pumpUntil([&] { return button("calibrationFinish")->isEnabled(); }, 20s));
  // Written once: later states do not start it again.
  bloc->set(bloc->state().withIsBusy(true));
  testing::drainEvents();

  // The name is the source's stem with a new extension, so mat7.tesmarconfig leads to mat7.tesmar
  // in the same folder.
  EXPECT_EQ(testing::readText(dir / "cfg" / "mat7.tesmar"), "left frames");
  // The run checked the configuration the device carries: the report names none as saved.
  const std::string html = testing::readText(dir / "cfg" / "mat7_automatic_calibration_report.html");
  EXPECT_NE(html.find("<strong>Saved configuration:</strong> None</div>"), std::string::npos);
  EXPECT_NE(html.find("<strong>Base configuration:</strong> mat7.tesmarconfig</div>"), std::string::npos);
  // The source lies in the folder that is written to, so its content is checked to be sure that it
  // is only read.
  EXPECT_EQ(testing::readText(source), "source configuration");
  // Without a source: the configuration folder, under the device's name made safe; no report
  // without rows.
  EXPECT_EQ(testing::readText(configFolder() / "Sim_right_automatic_calibration.tesmar"), "right frames");
  EXPECT_FALSE(page->reportFiles()[1]);
  using Call = std::pair<std::string, std::optional<std::int64_t>>;
  // For one device the report comes before its recording, and the left device comes before the
  // right. No configuration is registered, as none was made. A second round of writing, set off by
  // the later state, would add entries here.
  EXPECT_EQ(database->calls, (std::vector<Call>{{"mat7_automatic_calibration_report.html", 77},
                                                {"mat7.tesmar", 77},
                                                {"Sim_right_automatic_calibration.tesmar", 77}}));
  EXPECT_TRUE(labelText("calibrationReports").contains("mat7_automatic_calibration_report.html"));
  testing::saveScreenshot(&stack, "adjustment_done_calibration_view");
  button("calibrationFinish")->click();
  testing::drainEvents();
  EXPECT_NE(stack.currentWidget(), page.data());
}

// Two completed calibrations of the same mat beside the same configuration: the second takes
// names of its own, and the first run's recording and report stay as they were.
TEST_F(AdjustmentDoneStepTest, ASecondCompletedCalibrationKeepsTheFirstRunsRecordingAndReport) {
  // The source stays the same for all three runs, so they compete for the same names. A taken name
  // gets a number, first _2 and then _3, and the recording and report of one run carry the same
  // number.
  const fs::path source = dir / "cfg" / "mat7.tesmarconfig";
  writeFile(source, "source configuration");
  struct Run {
    std::string frames;
    std::string recording;
    std::string report;
  };
  const std::vector<Run> runs = {{"first run frames", "mat7.tesmar", "mat7_automatic_calibration_report.html"},
                                 {"second run frames", "mat7_2.tesmar", "mat7_2_automatic_calibration_report.html"},
                                 {"third run frames", "mat7_3.tesmar", "mat7_3_automatic_calibration_report.html"}};
  std::vector<std::string> reports;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    SCOPED_TRACE(runs[k].recording);
    // The frames differ from run to run, so an overwritten recording is noticed by its content.
    const fs::path recorded = dir / "recordings" / ("left_" + std::to_string(k) + ".tesmar");
    writeFile(recorded, runs[k].frames);
    // The previous page is removed before the next opens, while the flow and the files on disk
    // stay. That is what a second calibration in the same session meets.
    delete page.data();
    open(bloc->state()
             .withFiles({source, std::nullopt})
             .withAutomaticCalibrationMeasurementFiles({recorded, std::nullopt})
             .withAutomaticCalibrationReports({reportWithRows("left grid"), nullptr}),
         true);
    ASSERT_TRUE(testing::pumpUntil([&] { return button("calibrationFinish")->isEnabled(); }, 20s));
    ASSERT_TRUE(page->reportFiles()[0]);
    EXPECT_EQ(page->reportFiles()[0]->filename(), runs[k].report);
    // Kept as it was when first written, to be compared again after the later runs.
    reports.push_back(testing::readText(dir / "cfg" / runs[k].report));
    // The report names the recording of its own run.
    EXPECT_NE(reports.back().find(runs[k].recording), std::string::npos);
    EXPECT_TRUE(labelText("calibrationReports").contains(QString::fromStdString(runs[k].recording)));
    // Goes over the runs so far, the current one included. In the third pass three recordings and
    // three reports are compared, so a run that touched any earlier file is caught.
    for (std::size_t earlier = 0; earlier <= k; ++earlier) {
      EXPECT_EQ(testing::readText(dir / "cfg" / runs[earlier].recording), runs[earlier].frames) << runs[earlier].recording;
      EXPECT_EQ(testing::readText(dir / "cfg" / runs[earlier].report), reports[earlier]) << runs[earlier].report;
    }
  }
  EXPECT_EQ(testing::readText(source), "source configuration");
}

// A report with a reason but no cycles: one was asked for and no row was measured. Without rows no
// report file is written, and the screen has only the reason to show.
std::shared_ptr<const AutomaticCalibrationReport> interruptedReport(const std::string& reason) {
  AutomaticCalibrationReport report{.geometryName = "left grid"};
  report.requestedCycleCount = 1;
  report.interruptionReason = reason;
  return std::make_shared<const AutomaticCalibrationReport>(std::move(report));
}

// Before Save uploads anything, each device's block says what its calibration found.
TEST_F(AdjustmentDoneStepTest, EachDeviceShowsItsCalibrationsVerdictBeforeTheSave) {
  // Makes a report of one cycle with a row for each result text. A row's text is "Ok" or holds one
  // or more errors separated by spaces.
  const auto rowsWith = [](const std::vector<std::string>& results) {
    AutomaticCalibrationReport report{.geometryName = "grid"};
    AutomaticCalibrationCycleReport cycle;
    for (const auto& result : results) {
      AutomaticCalibrationReportRow row;
      row.result = result;
      cycle.rows.push_back(row);
    }
    report.cycles.push_back(cycle);
    return std::make_shared<const AutomaticCalibrationReport>(std::move(report));
  };
  // The right device has three rows, two of them with errors. "Err:Average" occurs in both rows
  // but is named once, while the count goes by rows: 2 of 3.
  open(finished().withAutomaticCalibrationReports(
      {rowsWith({"Ok", "Ok", "Ok"}), rowsWith({"Ok", "Err:Average Err:Maximum", "Err:Average"})}));
  EXPECT_EQ(labelText("calibrationVerdict", 0), "Automatic calibration: within its tolerances at every level.");
  EXPECT_EQ(labelText("calibrationVerdict", 1),
            "Automatic calibration: outside its tolerances at 2 of 3 levels (Err:Average, Err:Maximum). Save it only "
            "if you accept that.");
  EXPECT_TRUE(page->findChild<QLabel*>("calibrationVerdict_1")->isVisible());
  // The verdict is on screen while nothing is saved yet, so the user can still decide against it.
  EXPECT_TRUE(page->savedConfigurationFiles()[1] == std::nullopt) << "nothing saved before the user says so";
  // No report, and a report without rows, both give no verdict at all rather than a good one.
  EXPECT_FALSE(calibrationVerdict(uiTexts(nullptr), nullptr));
  EXPECT_FALSE(calibrationVerdict(uiTexts(nullptr), std::make_shared<const AutomaticCalibrationReport>()));
  testing::saveScreenshot(&stack, "adjustment_done_verdicts");
}

// One row outside its tolerances is enough for the verdict "outside", wherever it lies.
TEST(CalibrationVerdict, ASingleRowOutsideItsTolerancesMakesTheCalibrationOutside) {
  const AppLocalizations& texts = uiTexts(nullptr);
  // Each inner list becomes a cycle of its own, and an empty list a cycle without rows.
  const auto cycles = [](const std::vector<std::vector<std::string>>& results) {
    AutomaticCalibrationReport report{.geometryName = "grid"};
    for (const auto& cycleResults : results) {
      AutomaticCalibrationCycleReport cycle;
      for (const auto& result : cycleResults) {
        AutomaticCalibrationReportRow row;
        row.result = result;
        cycle.rows.push_back(row);
      }
      report.cycles.push_back(cycle);
    }
    return std::make_shared<const AutomaticCalibrationReport>(std::move(report));
  };
  const QString within = "Automatic calibration: within its tolerances at every level.";
  struct Case {
    std::vector<std::vector<std::string>> results;
    QString verdict;
  };
  // Rows are counted across the cycles: three in the first and two in the second make 5, of which
  // one is outside. In the last case the two rows on either side of the empty cycle give 2 of 2,
  // with "Err:Average" named once and the errors listed in the order they turn up.
  for (const auto& c : std::vector<Case>{
           {{{"Ok"}}, within},
           {{{"Ok", "Ok"}, {"Ok", "Ok"}}, within},
           {{{"Err:Hysteresis"}},
            "Automatic calibration: outside its tolerances at 1 of 1 levels (Err:Hysteresis). Save it only if you "
            "accept that."},
           {{{"Ok", "Ok", "Ok"}, {"Ok", "Err:Variation"}},
            "Automatic calibration: outside its tolerances at 1 of 5 levels (Err:Variation). Save it only if you "
            "accept that."},
           // A cycle without rows between two with rows counts for nothing.
           {{{"Err:Average Err:Minimum"}, {}, {"Err:Average"}},
            "Automatic calibration: outside its tolerances at 2 of 2 levels (Err:Average, Err:Minimum). Save it only "
            "if you accept that."},
       }) {
    EXPECT_EQ(calibrationVerdict(texts, cycles(c.results)), c.verdict) << c.verdict.toStdString();
  }
}

// A run that stopped says so and why, and writes its recordings under names of their own: the
// completed run's recordings and report beside the same configuration stay byte for byte.
TEST_F(AdjustmentDoneStepTest, AnInterruptedCalibrationSaysWhyAndLeavesTheCompletedRunsFilesAsTheyWere) {
  const fs::path source = dir / "cfg" / "mat7.tesmarconfig";
  writeFile(source, "source configuration");
  // The files of an earlier, completed run, under the very names that a completed run would take.
  // They are what the interrupted run must leave alone.
  writeFile(dir / "cfg" / "mat7.tesmar", "completed run frames");
  writeFile(dir / "cfg" / "mat7_automatic_calibration_report.html", "completed run report");
  const fs::path recorded = dir / "recordings" / "left.tesmar";
  writeFile(recorded, "aborted run frames");
  const std::string stopped = "Error: External pressure control disabled: No pressure valve response received";
  const QString outcome = QString::fromStdString("The automatic calibration did not complete: " + stopped);
  // The second run at the same moment: the first one's name is taken.
  for (const std::string recording : {"mat7_interrupted_240131_093000.tesmar", "mat7_interrupted_240131_093000_2.tesmar"}) {
    SCOPED_TRACE(recording);
    const auto c = std::pair{outcome, recording};
    delete page.data();
    // Both devices stopped for the same reason, yet the outcome expected below tells it only once.
    auto state = bloc->state()
                     .withFiles({source, std::nullopt})
                     .withAutomaticCalibrationMeasurementFiles({recorded, std::nullopt})
                     .withAutomaticCalibrationReports({interruptedReport(stopped), interruptedReport(stopped)});
    open(state, true);
    ASSERT_TRUE(testing::pumpUntil([&] { return button("calibrationFinish")->isEnabled(); }, 20s));
    EXPECT_EQ(labelText("calibrationOutcome"), c.first);
    // An interrupted run still keeps its frames. The name carries the clock's time, which stands
    // still here, so the second pass finds the first name taken and gets a _2 at the end.
    EXPECT_EQ(testing::readText(dir / "cfg" / c.second), "aborted run frames");
    EXPECT_EQ(testing::readText(dir / "cfg" / "mat7.tesmar"), "completed run frames");
    EXPECT_EQ(testing::readText(dir / "cfg" / "mat7_automatic_calibration_report.html"), "completed run report");
    EXPECT_EQ(testing::readText(source), "source configuration");
    EXPECT_FALSE(page->reportFiles()[0]) << "no level was measured: no report";
    EXPECT_TRUE(labelText("calibrationReports").contains(QString::fromStdString(c.second)));
    EXPECT_EQ(labelText("calibrationFolder"), "Written to " + QString::fromStdString((dir / "cfg").string()));
  }
  testing::saveScreenshot(&stack, "adjustment_done_calibration_interrupted");
}

// A run that went through every level but missed the tolerances at all of them completed; the
// calibration did not pass, and the end screen and the report both say so.
TEST_F(AdjustmentDoneStepTest, ACompletedCalibrationOutsideItsTolerancesSaysSoOnTheEndScreenAndInTheReport) {
  const fs::path source = dir / "cfg" / "mat7.tesmarconfig";
  writeFile(source, "source configuration");
  // Makes a run that measured everything and missed everywhere: one cycle with a row upwards and a
  // row downwards, both failing on the average. The error flag and the result text of a row are
  // set together and have to agree.
  const auto failing = [](const std::string& geometry) {
    AutomaticCalibrationReport report{.geometryName = geometry, .requestedCycleCount = 1};
    AutomaticCalibrationCycleReport cycle;
    for (const char* direction : {"Up", "Down"}) {
      AutomaticCalibrationReportRow row;
      row.directionLabel = direction;
      row.targetPressureKpa = 50;
      row.averageError = true;
      row.result = "Err:Average";
      cycle.rows.push_back(row);
    }
    report.cycles.push_back(cycle);
    return std::make_shared<const AutomaticCalibrationReport>(std::move(report));
  };
  // Only the left device fails. The outcome of the whole page must still be "outside", while the
  // right device keeps its own good verdict.
  open(bloc->state()
           .withFiles({source, std::nullopt})
           .withAutomaticCalibrationReports({failing("left grid"), reportWithRows("right grid")}),
       true);
  ASSERT_TRUE(testing::pumpUntil([&] { return button("calibrationFinish")->isEnabled(); }, 20s));
  EXPECT_EQ(labelText("calibrationOutcome"),
            "The automatic calibration completed, but the calibration is outside its tolerances.");
  EXPECT_EQ(labelText("calibrationDeviceVerdict", 0), "Sim left: outside its tolerances at 2 of 2 levels (Err:Average).");
  EXPECT_EQ(labelText("calibrationDeviceVerdict", 1), "Sim right: within its tolerances at every level.");
  auto* verdict = page->findChild<QLabel*>("calibrationDeviceVerdict_0");
  ASSERT_TRUE(verdict);
  EXPECT_TRUE(verdict->isVisible());
  ASSERT_TRUE(page->reportFiles()[0]);
  const std::string html = testing::readText(*page->reportFiles()[0]);
  // The fragment includes the line break and the indentation, so it also pins that the result
  // follows directly after the status in the report.
  EXPECT_NE(html.find("<div><strong>Execution status:</strong> Completed</div>\n"
                      "    <div><strong>Calibration result:</strong> Outside its tolerances at 2 of 2 levels "
                      "(Err:Average)</div>"),
            std::string::npos);
  testing::saveScreenshot(&stack, "adjustment_done_calibration_outside_tolerances");

  // A single level outside of two is outside all the same.
  delete page.data();
  // Works on a copy, because the shared report is const. Only the second row is made good, in its
  // flag and its text, which leaves 1 of 2 outside.
  auto oneOutside = std::make_shared<AutomaticCalibrationReport>(*failing("left grid"));
  oneOutside->cycles[0].rows[1].averageError = false;
  oneOutside->cycles[0].rows[1].result = "Ok";
  // Only the reports are replaced. The source configuration set for the first page is still part
  // of the flow's state.
  open(bloc->state().withAutomaticCalibrationReports({oneOutside, reportWithRows("right grid")}), true);
  ASSERT_TRUE(testing::pumpUntil([&] { return button("calibrationFinish")->isEnabled(); }, 20s));
  EXPECT_EQ(labelText("calibrationOutcome"),
            "The automatic calibration completed, but the calibration is outside its tolerances.");
  EXPECT_EQ(labelText("calibrationDeviceVerdict", 0), "Sim left: outside its tolerances at 1 of 2 levels (Err:Average).");

  // Every level within: the report is ready, and each device says so.
  delete page.data();
  open(bloc->state().withAutomaticCalibrationReports({reportWithRows("left grid"), nullptr}), true);
  ASSERT_TRUE(testing::pumpUntil([&] { return button("calibrationFinish")->isEnabled(); }, 20s));
  EXPECT_EQ(labelText("calibrationOutcome"), "Automatic calibration report is ready.");
  EXPECT_EQ(labelText("calibrationDeviceVerdict", 0), "Sim left: within its tolerances at every level.");
  // The label exists for the device without a report but stays hidden, since there is nothing to
  // judge.
  EXPECT_FALSE(page->findChild<QLabel*>("calibrationDeviceVerdict_1")->isVisible()) << "no levels, no verdict";
}

// The failure is told by the flow's errors in the user's words; without one, by the report's reason.
TEST(CalibrationRunFailure, TheErrorsSayWhyAndTheReportsReasonStandsForAStopWithoutOne) {
  const AppLocalizations& texts = uiTexts(nullptr);
  // A state without devices is enough here, because the function is called directly and the cases
  // supply the reports and errors.
  const auto state = AdjustmentFlowState::initial({});
  const auto report = [](std::optional<std::string> reason) {
    AutomaticCalibrationReport made{.geometryName = "grid"};
    made.interruptionReason = std::move(reason);
    return std::make_shared<const AutomaticCalibrationReport>(std::move(made));
  };
  // The error carries a kind and the device's name, and the text shown to the user is put together
  // from both.
  const FlowError noFrames(FlowErrorKind::noCalibrationFrames, {"Sim left"});
  struct Case {
    PerDevice<SharedCalibrationReport> reports;
    PerDevice<std::optional<FlowError>> errors;
    std::optional<QString> failure;
  };
  // With no reason and no error there is no failure. A reason on either device is enough to make
  // one, as in the second case. In the third the errors outrank the reason "Error: x", and the
  // same error on both devices is told once.
  for (const auto& c : std::vector<Case>{
           {{report(std::nullopt), report(std::nullopt)}, {std::nullopt, std::nullopt}, std::nullopt},
           {{report(std::nullopt), report("Stopped by user")}, {std::nullopt, std::nullopt},
            "The automatic calibration did not complete: Stopped by user"},
           {{report("Error: x"), nullptr}, {noFrames, noFrames},
            "The automatic calibration did not complete: No current frames received from Sim left during the "
            "measurement window"},
       }) {
    EXPECT_EQ(calibrationRunFailure(texts, state.withAutomaticCalibrationReports(c.reports).withErrors(c.errors)),
              c.failure);
  }
}

// The end screen names the folder and opens it; when nothing can open the report or the folder,
// it says so.
TEST_F(AdjustmentDoneStepTest, TheEndScreenOpensTheReportsFolderAndSaysWhenNothingCanOpenIt) {
  const fs::path source = dir / "cfg" / "mat7.tesmarconfig";
  writeFile(source, "source configuration");
  const fs::path recorded = dir / "recordings" / "left.tesmar";
  writeFile(recorded, "left frames");
  for (const bool present : {true, false}) {
    SCOPED_TRACE(present);
    delete page.data();
    opened.clear();
    // The opener reads this flag when it is called, so the change holds for the page opened in
    // this pass.
    openerPresent = present;
    auto state = bloc->state()
                     .withFiles({source, std::nullopt})
                     .withAutomaticCalibrationMeasurementFiles({recorded, std::nullopt})
                     .withAutomaticCalibrationReports({reportWithRows("left grid"), nullptr});
    open(state, true);
    ASSERT_TRUE(testing::pumpUntil([&] { return button("calibrationFinish")->isEnabled(); }, 20s));
    EXPECT_EQ(labelText("calibrationOutcome"), "Automatic calibration report is ready.");
    // The second run's report goes beside the first one's.
    const std::string name = present ? "mat7_automatic_calibration_report.html" : "mat7_2_automatic_calibration_report.html";
    const QString report = QString::fromStdString((dir / "cfg" / name).string());
    // The page tries to open the report by itself once it is written, so the message is there
    // before any button is pressed.
    EXPECT_EQ(labelText("openFailure"), present ? QString() : "No program could open " + report + ".");
    auto* openFolder = button("openCalibrationFolder");
    ASSERT_TRUE(openFolder && openFolder->isVisible());
    openFolder->click();
    testing::drainEvents();
    // The opener is asked in both passes, first for the report and then, after the click, for the
    // folder. Without a program the attempt is still made and only its answer differs.
    EXPECT_EQ(opened, (std::vector<std::string>{name, "cfg"}));
    const QString folder = QString::fromStdString((dir / "cfg").string());
    // The message now names the folder: the latest attempt replaces what was said about the
    // report.
    EXPECT_EQ(labelText("openFailure"), present ? QString() : "No program could open " + folder + ".");
    if (!present) testing::saveScreenshot(&stack, "adjustment_done_open_folder_failed");
  }
}

// A check that measured nothing and recorded nothing says that nothing was written, and offers no
// folder to open.
TEST_F(AdjustmentDoneStepTest, AnEndScreenThatWroteNothingSaysSo) {
  const std::string stopped = "Stopped by user";
  // Neither device has a recording, and the reports hold no rows, so there is nothing to copy and
  // nothing to report on. The finish button must become enabled all the same, or the user could
  // not leave the page.
  open(bloc->state().withAutomaticCalibrationReports({interruptedReport(stopped), interruptedReport(stopped)}), true);
  ASSERT_TRUE(testing::pumpUntil([&] { return button("calibrationFinish")->isEnabled(); }, 20s));
  EXPECT_EQ(labelText("calibrationFolder"), "Nothing was written.");
  EXPECT_FALSE(button("openCalibrationFolder")->isVisible());
  EXPECT_FALSE(page->reportFiles()[0]);
  EXPECT_FALSE(page->measurementFiles()[0]);
  // The opener must not be asked when there is no report.
  EXPECT_TRUE(opened.empty());
}

TEST_F(AdjustmentDoneStepTest, DiscardLeavesOnlyWhenTheDialogConfirms) {
  for (const char* answer : {"cancel", "discard"}) {
    // The first pass opens the page. Cancelling keeps it, so the second pass goes on with the same
    // page and opens the dialog again.
    if (!page) open(finished());
    button("discard")->click();
    auto* dialog = testing::openDialog("discardConfigurationDialog");
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->findChild<QLabel*>() != nullptr);
    // The answers are also the object names of the dialog's buttons.
    dialog->findChild<QPushButton*>(answer)->click();
    testing::drainEvents();
    // After "cancel" the page must still be current, and after "discard" it must not be. If the
    // page is deleted by then, the QPointer gives null, which also differs from the page now
    // shown.
    EXPECT_EQ(stack.currentWidget() == page.data(), std::string(answer) == "cancel") << answer;
  }
}

}  // namespace
}  // namespace quantorium
