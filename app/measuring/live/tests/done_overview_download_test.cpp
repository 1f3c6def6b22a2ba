// The done overview's SD download: its button, the action row and messages by the download's
// phase, the per-device progress, and the registration of the downloaded file.

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <nlohmann/json.hpp>

#include "measuring/live/measurement_done_overview.h"
#include "measuring/live_recording_salvage.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "measuring/ui/measurement_identification_dialog.h"
#include "measuring/ui/measurement_identification_slots.h"
#include "measuring_live_test_support.h"
#include "tesmar_measurement_fixtures.h"
#include "widget_test_support.h"
#include "widgets/ui_texts.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;
using P = MeasurementSdDownload::Phase;

class FakeSdDownloadHolder final : public MeasurementSdDownload {
 public:
  Status status() const override { return current; }
  Subscription listen(std::function<void(const Status&)> changed) override {
    return states.stream().listen(std::move(changed));
  }
  QCoro::Task<> download(std::string note, std::vector<std::pair<ConnectedDevicePtr, TesmarConfiguration>> devices,
                         std::optional<MeasurementIdentification> identification, std::shared_ptr<const TesmarMask>,
                         std::string measurementId, std::optional<DeviceRecordingWindow> window) override {
    askedWindow = window;
    for (const auto& [device, configuration] : devices) asked.push_back(device->id());
    askedIdentification = identification;
    askedNote = note;
    ++downloads;
    askedId = measurementId;
    set({P::downloading, {}, {}, {{"Mat A", 1024, 4096}, {"Mat B", 0, 0}}});
    co_return;
  }
  void cancel() override { ++cancels; }
  void set(Status status) {
    current = std::move(status);
    states.add(current);
  }

  Status current;
  StreamController<Status> states;
  std::vector<std::string> asked;
  std::optional<MeasurementIdentification> askedIdentification;
  std::string askedId;
  std::string askedNote;
  std::optional<DeviceRecordingWindow> askedWindow;
  int downloads = 0;
  int cancels = 0;
};

class DownloadRecordingDatabase final : public ClinicalDatabaseBridge {
 public:
  QCoro::Task<nlohmann::json> getDatabaseConnectionState() override { co_return nlohmann::json{{"connected", false}}; }
  QCoro::Task<> sendFileToDatabaseIfConnected(std::filesystem::path file, std::optional<std::int64_t> visit) override {
    sent.emplace_back(std::move(file), visit);
    co_return;
  }
  std::vector<std::pair<std::filesystem::path, std::optional<std::int64_t>>> sent;
};

QStringList downloadLines(QWidget* overview) {
  QStringList texts;
  for (auto* l : overview->findChildren<QLabel*>("downloadDeviceLine")) {
    if (l->isVisibleTo(overview)) texts << l->text();
  }
  return texts;
}

TEST(DoneOverviewDownloadTest, DownloadsTheMeasurementsDevicesAndRegistersTheFileWithItsVisit) {
  testing::LiveFixture f;
  const auto a = f.device("mat-a");
  const auto other = f.device("mat-other");
  f.states->set({a, other});
  auto download = std::make_shared<FakeSdDownloadHolder>();
  auto database = std::make_shared<DownloadRecordingDatabase>();
  f.views.sdDownload = download;
  f.views.views.database = database;
  MeasurementDoneInputs inputs;
  inputs.measurementId = "m-7";
  inputs.identification = copyAtIndex(std::nullopt, 3, "77", "Visit ID");
  inputs.deviceToConfig = DeviceToConfig{{a, testing::calibratedGridConfiguration("mat-a", 2, 2)}};
  f.views.views.identificationSettings->toggleSlot(3, true);
  std::vector<std::filesystem::path> opened;
  f.views.openInArchive = [&](const std::filesystem::path& path) { opened.push_back(path); };
  MeasurementDoneOverview overview(f.views, inputs);
  overview.resize(900, 600);
  overview.show();
  ASSERT_TRUE(overview.downloadButton()->isVisibleTo(&overview));
  ASSERT_TRUE(overview.downloadButton()->isEnabled());
  EXPECT_FALSE(overview.cancelDownloadButton()->isVisibleTo(&overview));
  QTest::mouseClick(overview.downloadButton(), Qt::LeftButton);
  // The identification is confirmed first, prefilled with the measurement's, and a note added.
  auto* identify = static_cast<MeasurementIdentificationDialog*>(testing::openDialog("measurementIdentificationDialog"));
  ASSERT_NE(identify, nullptr);
  EXPECT_EQ(identify->valueField(3)->text(), "77");
  ASSERT_NE(identify->noteField(), nullptr);
  QTest::keyClicks(identify->noteField(), "left heel first");
  testing::saveScreenshot(identify, "done_overview_sd_identification_and_note");
  QTest::mouseClick(testing::buttonNamed(identify, "continue"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return !download->asked.empty(); }, 10s));
  // Only the measurement's own device, with the measurement's identification, the note and id.
  EXPECT_EQ(download->asked, std::vector<std::string>{"mat-a"});
  EXPECT_EQ(download->askedId, "m-7");
  EXPECT_EQ(download->askedIdentification, inputs.identification);
  EXPECT_EQ(download->askedNote, "left heel first");
  // Running: the progress per device, the cancel button, no other action.
  EXPECT_EQ(downloadLines(&overview), (QStringList{"Mat A | 1.00 KB / 4.00 KB", "Mat B | 0.00 B / N/A"}));
  EXPECT_TRUE(overview.cancelDownloadButton()->isVisibleTo(&overview));
  EXPECT_TRUE(overview.progress()->isVisibleTo(&overview));
  EXPECT_FALSE(overview.discardButton()->isVisibleTo(&overview));
  EXPECT_FALSE(overview.downloadButton()->isVisibleTo(&overview));
  testing::saveScreenshot(&overview, "done_overview_sd_downloading");
  QTest::mouseClick(overview.cancelDownloadButton(), Qt::LeftButton);
  EXPECT_EQ(download->cancels, 1);

  // Failed: the message, then save from stream (when there is a file), try again, or cancel.
  download->set({P::failed, {}, "No recordings", {}});
  EXPECT_EQ(overview.downloadMessage()->text(), "Failed to download measurement from device.");
  EXPECT_TRUE(overview.downloadButton()->isVisibleTo(&overview));
  EXPECT_TRUE(overview.cancelButton()->isVisibleTo(&overview));
  EXPECT_FALSE(overview.progress()->isVisibleTo(&overview));
  EXPECT_TRUE(downloadLines(&overview).isEmpty());
  testing::saveScreenshot(&overview, "done_overview_sd_failed");
  download->set({P::cancelled, {}, {}, {}});
  EXPECT_EQ(overview.downloadMessage()->text(), "Measurement download cancelled.");

  // Written: shown, handed on and registered once, with the visit of the measurement.
  const std::filesystem::path file = f.dir.path() / "tesmar_data" / "hulva_x.tesmar";
  download->set({P::succeeded, file, {}, {}});
  download->set({P::succeeded, file, {}, {}});
  ASSERT_TRUE(pumpUntil([&] { return !database->sent.empty(); }, 10s));
  ASSERT_EQ(database->sent.size(), 1u);
  EXPECT_EQ(database->sent[0].first, file);
  EXPECT_EQ(database->sent[0].second, std::optional<std::int64_t>(77));
  EXPECT_EQ(f.saved, std::vector<std::filesystem::path>{file});
  EXPECT_TRUE(overview.newMeasurementButton()->isVisibleTo(&overview));
  EXPECT_EQ(overview.savedLabel()->text().toStdString(), file.string());
  // A path wider than the page is shortened on screen, never pushing the page wider; whole as tooltip.
  EXPECT_EQ(overview.savedLabel()->toolTip().toStdString(), file.string());
  EXPECT_LT(overview.minimumSizeHint().width(),
            overview.savedLabel()->fontMetrics().horizontalAdvance(QString::fromStdString(file.string())));
  testing::saveScreenshot(&overview, "done_overview_sd_downloaded");

  // Then the advice to free the cards ("Keep" leaves them), and where to go next: the archive
  // resets the measuring side and opens the downloaded file there.
  auto* advice = testing::openDialog(kRecommendedActionDialog);
  ASSERT_NE(advice, nullptr);
  testing::saveScreenshot(advice, "done_overview_sd_recommended_action");
  QTest::mouseClick(testing::buttonNamed(advice, kKeepOnBoardButton), Qt::LeftButton);
  auto* next = testing::openDialog(kNextActionDialog);
  ASSERT_NE(next, nullptr);
  QTest::mouseClick(testing::buttonNamed(next, kNextArchiveButton), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return !opened.empty(); }, 10s));
  EXPECT_EQ(opened, std::vector<std::filesystem::path>{file});
  EXPECT_TRUE(f.measuring->state().is<TesmarMeasuringStateIdle>());
}

// How the identification of a download is settled: asked with a note when a slot is enabled,
// kept as it is when it came from the clinical database, none when no slot is enabled; a
// cancelled question downloads nothing.
TEST(DoneOverviewDownloadTest, TheIdentificationIsSettledBeforeTheDownload) {
  struct Case {
    const char* name;
    bool slotEnabled;
    bool fromDatabase;
    bool cancel;
    bool asks;
    bool downloads;
    bool keepsIdentification;
  };
  for (const auto& c : std::vector<Case>{{"asked, cancelled", true, false, true, true, false, false},
                                         {"from the database", true, true, false, false, true, true},
                                         {"no slot enabled", false, false, false, false, true, false}}) {
    testing::LiveFixture f;
    const auto a = f.device("mat-a");
    f.states->set({a});
    auto download = std::make_shared<FakeSdDownloadHolder>();
    f.views.sdDownload = download;
    if (c.slotEnabled) f.views.views.identificationSettings->toggleSlot(0, true);
    MeasurementDoneInputs inputs;
    inputs.measurementId = "m-8";
    inputs.identification = copyAtIndex(std::nullopt, 0, "P-12", "Patient");
    inputs.identificationFromDatabase = c.fromDatabase;
    inputs.deviceToConfig = DeviceToConfig{{a, testing::calibratedGridConfiguration("mat-a", 2, 2)}};
    MeasurementDoneOverview overview(f.views, inputs);
    overview.show();
    QTest::mouseClick(overview.downloadButton(), Qt::LeftButton);
    auto* identify = c.asks ? testing::openDialog("measurementIdentificationDialog") : nullptr;
    EXPECT_EQ(identify != nullptr, c.asks) << c.name;
    if (identify && c.cancel) QTest::mouseClick(testing::buttonNamed(identify, "cancel"), Qt::LeftButton);
    pumpUntil([&] { return download->downloads > 0; }, c.downloads ? 10s : 300ms);
    EXPECT_EQ(download->downloads, c.downloads ? 1 : 0) << c.name;
    if (!c.downloads) continue;
    EXPECT_EQ(download->askedIdentification, c.keepsIdentification ? inputs.identification : std::nullopt) << c.name;
    EXPECT_EQ(download->askedNote, "") << c.name;
  }
}

// "Delete" on the advice removes the newest recording from each of the measurement's devices, its
// window known from the stream's recording although that copy is gone by then and the measurement
// has no start time; a dismissed next question starts a new measurement.
TEST(DoneOverviewDownloadTest, DeletingTheOnBoardRecordingsAfterTheStreamCopyWent) {
  testing::LiveFixture f;
  const auto a = f.device("mat-a", DataCollectionMode::hybrid);
  f.states->set({a});
  const auto configuration = testing::calibratedGridConfiguration("mat-a", 2, 2);
  f.configurations->set(a->id(), {configuration, std::nullopt});
  // A short measurement leaves its raw recording on the mat's card.
  ASSERT_TRUE(f.start({{a, configuration}}));
  ASSERT_TRUE(pumpUntil([&] { return f.simulatedDevices[0]->frameCounter() > 10; }, 10s));
  ASSERT_TRUE(f.stop());
  const auto& card = f.simulatedDevices[0]->sdCard();
  ASSERT_TRUE(f.simulatedDevices[0]->recordingName());
  const std::string onBoard = "/sdcard/data/" + *f.simulatedDevices[0]->recordingName();
  ASSERT_NE(card.file(onBoard), nullptr);
  auto download = std::make_shared<FakeSdDownloadHolder>();
  f.views.sdDownload = download;
  const auto temporary = f.dir.path() / "stream.tesmar";
  const auto downloaded = f.dir.path() / "downloaded.tesmar";
  for (const auto& file : {temporary, downloaded}) {
    ASSERT_TRUE(testing::runTask(testing::writeRecordedMeasurement(
                                     file, {{configuration, 20, [](std::int64_t n, int c) { return std::int16_t(n + c); }}}))
                    .isSuccess());
  }
  MeasurementDoneInputs inputs;
  inputs.file = temporary;
  inputs.measurementId = "m-9";
  inputs.deviceToConfig = DeviceToConfig{{a, configuration}};
  std::vector<std::filesystem::path> opened;
  f.views.openInArchive = [&](const std::filesystem::path& path) { opened.push_back(path); };
  MeasurementDoneOverview overview(f.views, inputs);
  overview.show();
  download->set({P::succeeded, downloaded, {}, {}});
  ASSERT_TRUE(pumpUntil([&] { return testing::openDialog(kRecommendedActionDialog) != nullptr; }, 10s));
  auto* advice = testing::openDialog(kRecommendedActionDialog);
  ASSERT_NE(advice, nullptr);
  QTest::mouseClick(testing::buttonNamed(advice, kDeleteOnBoardButton), Qt::LeftButton);
  auto* next = testing::openDialog(kNextActionDialog);
  ASSERT_NE(next, nullptr);
  next->reject();
  ASSERT_TRUE(pumpUntil([&] { return f.measuring->state().is<TesmarMeasuringStateIdle>(); }, 10s));
  EXPECT_TRUE(opened.empty());
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_TRUE(std::filesystem::exists(downloaded));
  EXPECT_EQ(card.file(onBoard), nullptr);
}

// After a failed download the stream's recording is saved with what the user entered for the
// download: the file read back holds the identification and the note.
TEST(DoneOverviewDownloadTest, ASaveFromStreamKeepsTheIdentificationAndTheNote) {
  testing::LiveFixture f;
  const auto a = f.device("mat-a");
  f.states->set({a});
  auto download = std::make_shared<FakeSdDownloadHolder>();
  f.views.sdDownload = download;
  f.views.views.identificationSettings->toggleSlot(0, true);
  const auto configuration = testing::calibratedGridConfiguration("mat-a", 2, 2);
  const auto temporary = f.dir.path() / "temp" / "m-10_unsynced.tesmar";
  std::filesystem::create_directories(temporary.parent_path());
  ASSERT_TRUE(testing::runTask(testing::writeRecordedMeasurement(
                                   temporary, {{configuration, 20, [](std::int64_t n, int c) { return std::int16_t(n + c); }}}))
                  .isSuccess());
  MeasurementDoneInputs inputs;
  inputs.file = temporary;
  inputs.measurementId = "m-10";
  inputs.startingTimestamp = DateTime::nowUtc();
  inputs.identification = copyAtIndex(std::nullopt, 0, "P-0042", "Patient");
  inputs.deviceToConfig = DeviceToConfig{{a, configuration}};
  MeasurementDoneOverview overview(f.views, inputs);
  overview.show();
  QTest::mouseClick(overview.downloadButton(), Qt::LeftButton);
  auto* identify = static_cast<MeasurementIdentificationDialog*>(testing::openDialog("measurementIdentificationDialog"));
  ASSERT_NE(identify, nullptr);
  QTest::keyClicks(identify->noteField(), "right foot only");
  QTest::mouseClick(testing::buttonNamed(identify, "continue"), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return download->downloads == 1; }, 10s));
  download->set({P::failed, {}, "No recordings", {}});
  ASSERT_TRUE(overview.saveButton()->isVisibleTo(&overview));
  QTest::mouseClick(overview.saveButton(), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return f.liveSerializer->state() == TesmarLiveMeasurementState::saveSuccess; }, 30s))
      << toString(f.liveSerializer->state());
  ASSERT_TRUE(f.liveSerializer->savedFile());
  const auto saved = testing::runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(*f.liveSerializer->savedFile()));
  ASSERT_TRUE(saved.isSuccess()) << saved.toString();
  EXPECT_EQ(saved.value().metadata().measurementIdentification(), inputs.identification);
  EXPECT_EQ(saved.value().mainHeader().comment(), std::optional<std::string>("right foot only"));
  ASSERT_EQ(saved.value().sensorData().size(), 1u);
  EXPECT_EQ(saved.value().sensorData()[0].second.size(), 20u);
}

// A measurement kept from its devices' recordings leaves no stream copy for the next start to
// bring back as a second archive entry of it; the copy goes only once the kept file is found to
// hold all of it (the same measurement, both mats, each from its first frame in the copy to its
// last), else it stays as the only copy of what the kept file lacks, the page names the mats whose
// frames only it holds and offers to save it.
TEST(DoneOverviewDownloadTest, TheStreamCopyGoesOnlyWhenTheKeptFileHoldsAllOfIt) {
  enum class Kept { whole, missing, unreadable, withoutMatB, matBEndsEarly, matBStartsLate, anotherMeasurement };
  struct Case {
    const char* name;
    Kept kept;
    bool streamCopyGoes;
    QString namedOnlyInStream;
  };
  for (const auto& c : std::vector<Case>{{"a file of both mats over the copy's span", Kept::whole, true, ""},
                                         {"no file", Kept::missing, false, ""},
                                         {"a file cut short", Kept::unreadable, false, ""},
                                         {"a file without one mat (lost on the way)", Kept::withoutMatB, false, "Mat mat-b"},
                                         {"a mat's frames end before the copy's", Kept::matBEndsEarly, false, "Mat mat-b"},
                                         {"a mat's frames start after the copy's", Kept::matBStartsLate, false, "Mat mat-b"},
                                         {"another measurement's file", Kept::anotherMeasurement, false, "Mat mat-a, Mat mat-b"}}) {
    SCOPED_TRACE(c.name);
    testing::LiveFixture f;
    const auto a = f.device("mat-a");
    const auto b = f.device("mat-b");
    f.states->set({a});
    auto download = std::make_shared<FakeSdDownloadHolder>();
    f.views.sdDownload = download;
    const auto configurationA = testing::calibratedGridConfiguration("mat-a", 2, 2);
    const auto configurationB = testing::calibratedGridConfiguration("mat-b", 2, 2);
    const auto one = [](std::int64_t n, int cell) { return std::int16_t(n + cell); };
    const auto temp = f.dir.path() / "temp";
    const auto stream = temp / "m-11_unsynced.tesmar";
    std::filesystem::create_directories(temp);
    ASSERT_TRUE(testing::runTask(testing::writeRecordedMeasurement(stream, {{configurationA, 20, one}, {configurationB, 20, one}}))
                    .isSuccess());
    const auto kept = f.dir.path() / "tesmar_data" / "2026-01-01" / "hulva_2026_01_01_10_00_00_synced.tesmar";
    std::filesystem::create_directories(kept.parent_path());
    std::vector<testing::RecordedDevice> keptDevices{{configurationA, 30, one}, {configurationB, 30, one}};
    if (c.kept == Kept::withoutMatB) keptDevices.pop_back();
    if (c.kept == Kept::matBEndsEarly) keptDevices[1].frames = 15;
    if (c.kept == Kept::matBStartsLate) keptDevices[1].firstFrame = 5;
    if (c.kept != Kept::missing) {
      ASSERT_TRUE(testing::runTask(testing::writeRecordedMeasurement(kept, keptDevices, std::chrono::microseconds(10'000), TesmarMetadata(),
                                                                     c.kept == Kept::anotherMeasurement ? "other" : "mask-fixture"))
                      .isSuccess());
    }
    if (c.kept == Kept::unreadable) std::filesystem::resize_file(kept, std::filesystem::file_size(kept) / 2);
    const auto keptBytes = c.kept == Kept::missing ? 0 : std::filesystem::file_size(kept);
    MeasurementDoneInputs inputs;
    inputs.file = stream;
    inputs.measurementId = "m-11";
    inputs.startingTimestamp = DateTime::nowUtc();
    inputs.deviceToConfig = DeviceToConfig{{a, configurationA}, {b, configurationB}};
    inputs.lostDevices = {"Mat mat-b"};
    MeasurementDoneOverview overview(f.views, inputs);
    overview.show();
    download->set({P::succeeded, kept, {}, {}});
    ASSERT_TRUE(pumpUntil([&] { return testing::openDialog(kRecommendedActionDialog) != nullptr; }, 10s));
    EXPECT_EQ(std::filesystem::exists(stream), !c.streamCopyGoes);
    const bool named = !c.namedOnlyInStream.isEmpty();
    // What the next start would bring back into the archive (here the copy is saved from the page).
    if (!named) EXPECT_EQ(takeLeftRecordings(temp).size(), c.streamCopyGoes ? 0u : 1u);
    if (c.kept != Kept::missing) EXPECT_EQ(std::filesystem::file_size(kept), keptBytes) << "the kept file is untouched";
    EXPECT_EQ(overview.streamOnlyNotice()->isVisibleTo(&overview), named);
    if (named) {
      EXPECT_TRUE(overview.streamOnlyNotice()->text().contains(c.namedOnlyInStream)) << overview.streamOnlyNotice()->text().toStdString();
      EXPECT_TRUE(overview.saveButton()->isVisibleTo(&overview));
      testing::saveScreenshot(&overview, "done_overview_sd_stream_copy_kept");
    }
    QTest::mouseClick(testing::buttonNamed(testing::openDialog(kRecommendedActionDialog), kKeepOnBoardButton), Qt::LeftButton);
    if (named) {
      // The page stays with its notice; the copy is saved from it into the archive's folder.
      EXPECT_FALSE(pumpUntil([&] { return testing::openDialog(kNextActionDialog) != nullptr; }, 300ms));
      ASSERT_TRUE(overview.saveButton()->isVisibleTo(&overview));
      QTest::mouseClick(overview.saveButton(), Qt::LeftButton);
      ASSERT_TRUE(pumpUntil([&] { return f.liveSerializer->state() == TesmarLiveMeasurementState::saveSuccess; }, 30s))
          << toString(f.liveSerializer->state());
      EXPECT_FALSE(std::filesystem::exists(stream));
      ASSERT_TRUE(f.liveSerializer->savedFile());
      EXPECT_TRUE(overview.savedLabel()->text().contains(QString::fromStdString(f.liveSerializer->savedFile()->string())));
      EXPECT_TRUE(overview.savedLabel()->text().contains(QString::fromStdString(kept.string())));
      EXPECT_FALSE(overview.streamOnlyNotice()->isVisibleTo(&overview));
      QTest::mouseClick(overview.newMeasurementButton(), Qt::LeftButton);
    } else {
      auto* next = testing::openDialog(kNextActionDialog);
      ASSERT_NE(next, nullptr);
      next->reject();
    }
    ASSERT_TRUE(pumpUntil([&] { return f.measuring->state().is<TesmarMeasuringStateIdle>(); }, 10s));
  }
}

// A measurement taken over from devices found measuring says so, and that the cards hold it whole;
// only a device that was lost on the way is called lost.
TEST(DoneOverviewDownloadTest, ATakenOverMeasurementIsNotCalledDisconnected) {
  struct Case {
    const char* name;
    bool takenOver;
    std::vector<std::string> lost;
  };
  for (const auto& c : std::vector<Case>{{"taken over, none lost", true, {}},
                                         {"taken over, one of two lost", true, {"Mat mat-b"}},
                                         {"started here", false, {}}}) {
    SCOPED_TRACE(c.name);
    testing::LiveFixture f;
    const auto a = f.device("mat-a");
    const auto b = f.device("mat-b");
    f.states->set({a, b});
    MeasurementDoneInputs inputs;
    inputs.measurementId = "m-12";
    inputs.continuedWithoutStart = c.takenOver;
    inputs.deviceToConfig = DeviceToConfig{{a, testing::calibratedGridConfiguration("mat-a", 2, 2)},
                                           {b, testing::calibratedGridConfiguration("mat-b", 2, 2)}};
    inputs.lostDevices = c.lost;
    inputs.noFrames = !c.lost.empty();
    MeasurementDoneOverview overview(f.views, inputs);
    overview.show();
    QStringList shown;
    for (auto* label : overview.findChildren<QLabel*>()) {
      if (label->isVisibleTo(&overview)) shown << label->text();
    }
    EXPECT_FALSE(shown.contains(uiTexts(&overview).deviceDisconnectedDuringMeasurement()));
    EXPECT_EQ(shown.contains(uiTexts(&overview).measurementTakenOver()), c.takenOver);
    EXPECT_EQ(shown.contains(uiTexts(&overview).devicesLostDuringMeasurement(QStringLiteral("Mat mat-b"))), !c.lost.empty());
    if (c.takenOver && c.lost.empty()) testing::saveScreenshot(&overview, "done_overview_taken_over");
  }
}

// A mat at 100 Hz that streams a third of its frames is in the stream's recording at 33 Hz: the
// page says so, and that its SD card holds the full rate. Nothing is said of a mat recorded at
// its rate, nor of one without an SD recording (online mode).
TEST(DoneOverviewDownloadTest, ThePageSaysWhichRateTheStreamsRecordingHolds) {
  struct Case {
    const char* name;
    DataCollectionMode mode;
    std::chrono::microseconds recorded;
    bool told;
  };
  for (const auto& c : std::vector<Case>{{"hybrid, streamed at 33 Hz", DataCollectionMode::hybrid, std::chrono::microseconds(30'000), true},
                                         {"hybrid, streamed at its rate", DataCollectionMode::hybrid, std::chrono::microseconds(10'000), false},
                                         {"online, streamed at 33 Hz", DataCollectionMode::online, std::chrono::microseconds(30'000), false}}) {
    SCOPED_TRACE(c.name);
    testing::LiveFixture f;
    const auto a = f.device("mat-a", c.mode);
    f.states->set({a});
    MeasurementDoneInputs inputs;
    inputs.measurementId = "m-5";
    inputs.deviceToConfig = DeviceToConfig{{a, testing::calibratedGridConfiguration("mat-a", 2, 2)}};
    inputs.recordedPeriods = {{a->id(), c.recorded}};
    MeasurementDoneOverview overview(f.views, inputs);
    overview.show();
    EXPECT_EQ(overview.streamRateNotice()->isVisibleTo(&overview), c.told);
    if (!c.told) continue;
    const auto& texts = uiTexts(&overview);
    EXPECT_EQ(overview.streamRateNotice()->text(),
              texts.streamRecordingHoldsStreamRate(texts.deviceRateOfFullRate(QStringLiteral("Mat mat-a"), QStringLiteral("33"), QStringLiteral("100"))));
    testing::saveScreenshot(&overview, "done_overview_stream_rate");
  }
}

// While the totals are still being written into the recording the page shows, with a progress
// once that takes longer than a moment; a recording whose totals are in shows none.
TEST(DoneOverviewDownloadTest, AProgressShowsWhileTheTotalsAreWrittenLongerThanAMoment) {
  for (const bool pending : {true, false}) {
    SCOPED_TRACE(pending ? "totals pending" : "totals written");
    testing::LiveFixture f;
    MeasurementDoneInputs inputs;
    inputs.measurementId = "m-9";
    inputs.headersPending = pending;
    MeasurementDoneOverview overview(f.views, inputs);
    overview.show();
    EXPECT_FALSE(overview.writingTotals()->isVisibleTo(&overview)) << "not within the moment";
    testing::pumpUntil([] { return false; }, MeasurementDoneOverview::kMoment + 200ms);
    EXPECT_EQ(overview.writingTotals()->isVisibleTo(&overview), pending);
    if (pending) testing::saveScreenshot(&overview, "done_overview_writing_totals");
  }
}

// A card recording's name for a start (device clock, microseconds since the epoch).
std::string recordingNamed(std::int64_t startUs) {
  const std::time_t seconds = static_cast<std::time_t>(startUs / 1'000'000);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char name[40];
  std::snprintf(name, sizeof name, "%02d%02d%02d_%02d%02d%02d_AP01_0001", parts.tm_year % 100, parts.tm_mon + 1, parts.tm_mday,
                parts.tm_hour, parts.tm_min, parts.tm_sec);
  return name;
}

// "Download from SD" takes only a card recording of this measurement: one begun around its start,
// not the previous trial's (begun minutes before, or seconds before but ahead of that trial's
// stop) nor a later one's.
TEST(DoneOverviewDownloadTest, TheDownloadTakesOnlyTheCardRecordingOfThisMeasurement) {
  constexpr std::int64_t startUs = 1'767'262'210'400'000;  // 2026-01-01 10:10:10.4 UTC on the first mat's clock
  struct Case {
    const char* what;
    std::int64_t recordingStartUs;
    std::optional<std::int64_t> previousStopUs;
    bool taken;
  };
  const Case cases[] = {
      {"begun at the start, in its second", startUs + 200'000, std::nullopt, true},
      {"begun 2 s after the start", startUs + 2'000'000, std::nullopt, true},
      {"begun 1 s before the start, the cards' clocks apart", startUs - 1'000'000, std::nullopt, true},
      {"the previous trial's, begun 2 min before", startUs - 120'000'000, std::nullopt, false},
      {"the previous trial's, begun 30 s before and stopped 10 s before", startUs - 30'000'000, startUs - 10'000'000, false},
      {"this one's, after a previous trial stopped 10 s before", startUs + 1'000'000, startUs - 10'000'000, true},
      {"a later trial's, begun 5 min after", startUs + 300'000'000, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing::LiveFixture f;
    const auto a = f.device("mat-a");
    f.states->set({a});
    auto download = std::make_shared<FakeSdDownloadHolder>();
    f.views.sdDownload = download;
    MeasurementDoneInputs inputs;
    inputs.measurementId = "m-13";
    inputs.startingTimestamp = DateTime::utc(startUs);
    inputs.previousStopUs = c.previousStopUs;
    inputs.deviceToConfig = DeviceToConfig{{a, testing::calibratedGridConfiguration("mat-a", 2, 2)}};
    MeasurementDoneOverview overview(f.views, inputs);
    overview.show();
    QTest::mouseClick(overview.downloadButton(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return download->downloads == 1; }, 10s));
    ASSERT_TRUE(download->askedWindow.has_value());
    EXPECT_EQ(download->askedWindow->holds(recordingNamed(c.recordingStartUs)), c.taken) << recordingNamed(c.recordingStartUs);
  }
}

// A card without a recording of this measurement is named as such on the page, whether the
// download kept the other devices or failed for want of any.
TEST(DoneOverviewDownloadTest, ACardWithoutThisMeasurementsRecordingIsNamed) {
  for (const auto phase : {P::succeeded, P::failed}) {
    SCOPED_TRACE(phase == P::succeeded ? "the others downloaded" : "none downloaded");
    testing::LiveFixture f;
    auto download = std::make_shared<FakeSdDownloadHolder>();
    f.views.sdDownload = download;
    MeasurementDoneInputs inputs;
    inputs.measurementId = "m-14";
    MeasurementDoneOverview overview(f.views, inputs);
    overview.show();
    MeasurementSdDownload::Status status;
    status.phase = phase;
    if (phase == P::succeeded) status.file = f.dir.path() / "kept.tesmar";
    status.withoutRecording = {"Mat B"};
    download->set(status);
    const auto& texts = uiTexts(&overview);
    EXPECT_TRUE(overview.downloadMessage()->isVisibleTo(&overview));
    EXPECT_TRUE(overview.downloadMessage()->text().contains(texts.sdNoRecordingOfMeasurement(QStringLiteral("Mat B"))))
        << overview.downloadMessage()->text().toStdString();
    EXPECT_EQ(overview.downloadMessage()->text().contains(texts.failedToDownloadMeasurement()), phase == P::failed);
  }
}

TEST(DoneOverviewDownloadTest, WithoutADownloadHolderTheButtonIsOff) {
  testing::LiveFixture f;
  MeasurementDoneOverview overview(f.views, MeasurementDoneInputs{});
  EXPECT_FALSE(overview.downloadButton()->isEnabled());
}

}  // namespace
}  // namespace quantorium
