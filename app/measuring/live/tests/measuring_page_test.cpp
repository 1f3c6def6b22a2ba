#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <utility>

#include "core/file_kinds.h"
#include "domain/tesmar_device.h"
#include "foundation/completer.h"
#include "measuring/live/live_measurement.h"
#include "measuring/live/measuring_page.h"
#include "measuring/ui/measurement_identification_slots.h"
#include "measuring/ui/measuring_status_views.h"
#include "held_disk.h"
#include "measuring_live_test_support.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "tesmar_measurement_fixtures.h"
#include "widget_test_support.h"
#include "widgets/ui_texts.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;

TesmarConfiguration grid(const std::string& id) {
  return testing::calibratedGridConfiguration(id, 8, 8).withCellGroupToColorPalette(
      {{"0", TesmarColorPalette({{1, 0xFF1E88E5}, {20, 0xFFE53935}})}});
}

// The views carry no meta-object of their own, so they are told apart by their C++ type.
template <class W>
W* shown(QWidget* root) {
  if (auto* self = dynamic_cast<W*>(root)) return self;
  for (auto* w : root->findChildren<QWidget*>()) {
    if (auto* match = dynamic_cast<W*>(w); match && w->isVisibleTo(root)) return match;
  }
  return nullptr;
}

QMessageBox* lostDialog() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == kLostDeviceDialog && box->isVisible()) return box;
  }
  return nullptr;
}

std::vector<std::filesystem::path> savedFiles(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> found;
  if (!std::filesystem::exists(root / "tesmar_data")) return found;
  for (const auto& e : std::filesystem::recursive_directory_iterator(root / "tesmar_data")) {
    if (e.is_regular_file()) found.push_back(e.path());
  }
  return found;
}

// Clicks like a user: once the button is laid out and shown (a fresh view may not be yet).
void click(QAbstractButton* button) {
  ASSERT_NE(button, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return button->isVisible() && !button->rect().isEmpty(); }, 60s));
  QTest::mouseClick(button, Qt::LeftButton);
}

// Save from the overview as a user would, watching the progress.
void saveFromOverview(testing::LiveFixture& f, MeasurementDoneOverview* overview) {
  bool sawProgress = false;
  auto watch = f.liveSerializer->stream().listen([&](const TesmarLiveMeasurementState& s) {
    if (s == TesmarLiveMeasurementState::saving) sawProgress = overview->progress()->isVisibleTo(overview);
  });
  ASSERT_TRUE(overview->saveButton()->isVisibleTo(overview));
  click(overview->saveButton());
  ASSERT_TRUE(pumpUntil([&] { return f.liveSerializer->state() == TesmarLiveMeasurementState::saveSuccess; }, 120s))
      << toString(f.liveSerializer->state());
  EXPECT_TRUE(sawProgress);
  EXPECT_TRUE(overview->newMeasurementButton()->isVisibleTo(overview));
  watch.cancel();
}

// A mat that sends one frame while its start runs, which the measurement's start waits for, and
// nothing after it: the recording, which listens only once the measurement runs, gets no frame.
// A mat that starts and never sends a frame.
class SilentDevice final : public TesmarDeviceDecorator {
 public:
  using TesmarDeviceDecorator::TesmarDeviceDecorator;

  Stream<TesmarFrame> measurementStream() const override { return _frames.stream(); }
  DeviceTask<Stream<TesmarFrame>> startMeasurement(std::optional<std::string> name) override {
    auto started = co_await decorated()->startMeasurement(std::move(name));
    if (started.isFailure()) co_return started;
    co_return Success(_frames.stream());
  }

 private:
  StreamController<TesmarFrame> _frames;
};

// A mat that streams until the test loses it: from then on it sends nothing and cannot be stopped,
// as a mat out of reach.
class LosableDevice final : public TesmarDeviceDecorator, public std::enable_shared_from_this<LosableDevice> {
 public:
  using TesmarDeviceDecorator::TesmarDeviceDecorator;

  Stream<TesmarFrame> measurementStream() const override { return _frames.stream(); }
  DeviceTask<Stream<TesmarFrame>> startMeasurement(std::optional<std::string> name) override {
    auto self = shared_from_this();
    auto started = co_await decorated()->startMeasurement(std::move(name));
    if (started.isFailure()) co_return started;
    _source = started.value().listen([this](const TesmarFrame& frame) {
      if (!_lost) _frames.add(frame);
    });
    co_return Success(_frames.stream());
  }
  DeviceTask<> stopMeasurement() override {
    if (_lost) co_return Failure(SensorControllerFailure(std::string("the mat does not answer")));
    co_return co_await decorated()->stopMeasurement();
  }
  void lose() { _lost = true; }

 private:
  StreamController<TesmarFrame> _frames;
  Subscription _source;
  bool _lost = false;
};

// A mat whose clock is 30 s behind the computer's and stays so when the start sets it: its reading
// and its sync say so.
class ClockBehindDevice final : public TesmarDeviceDecorator {
 public:
  using TesmarDeviceDecorator::TesmarDeviceDecorator;
  static constexpr std::int64_t kBehindUs = 30'000'000;

  DeviceTask<DateTime> datetime() override {
    co_return Success(DateTime::utc(DateTime::nowUtc().microsecondsSinceEpoch() - kBehindUs));
  }
  DeviceTask<TimeSync> setTimeSync() override {
    const std::int64_t sent = DateTime::nowUtc().microsecondsSinceEpoch();
    co_return Success(TimeSync{{sent}, {sent - kBehindUs}, {sent}, {0}, {-kBehindUs}});
  }
};

// Records what would reach the clinical database.
class RecordingDatabase final : public ClinicalDatabaseBridge {
 public:
  QCoro::Task<nlohmann::json> getDatabaseConnectionState() override { co_return nlohmann::json{{"connected", false}}; }
  QCoro::Task<> sendFileToDatabaseIfConnected(std::filesystem::path file, std::optional<std::int64_t> visit) override {
    sent.emplace_back(std::move(file), visit);
    co_return;
  }
  std::vector<std::pair<std::filesystem::path, std::optional<std::int64_t>>> sent;
};

TEST(MeasuringPageTest, ShowsTheRightViewFromNoDevicesToASavedMeasurement) {
  testing::LiveFixture f;
  const auto a = f.device("mat-a");
  const auto b = f.device("mat-b");
  auto database = std::make_shared<RecordingDatabase>();
  f.views.views.database = database;
  auto page = std::make_unique<MeasuringPage>(f.views, false);
  page->resize(1200, 700);
  page->show();

  // No device: the hint, whose button leads to the devices tab.
  auto* hint = dynamic_cast<NoConnectedDevicesHint*>(page->body());
  ASSERT_NE(hint, nullptr);
  click(hint->manageButton());
  EXPECT_EQ(f.manageDevicesCalls, 1);
  testing::saveScreenshot(page.get(), "page_no_devices");

  // One device without its configuration.
  f.states->set({a, b});
  f.configurations->set(a->id(), {grid(a->id()), std::nullopt});
  ASSERT_TRUE(pumpUntil([&] { return dynamic_cast<MissingDeviceConfigHint*>(page->body()) != nullptr; }, 10s));
  const auto listed = page->body()->findChildren<QLabel*>(QStringLiteral("missingConfigDevice"));
  ASSERT_EQ(listed.size(), 1);
  EXPECT_TRUE(listed[0]->text().contains(QStringLiteral("Mat mat-b")));
  testing::saveScreenshot(page.get(), "page_missing_configuration");

  f.configurations->set(b->id(), {grid(b->id()), std::filesystem::path("/configs/mat-b.tesmarconfig")});
  ASSERT_TRUE(pumpUntil([&] { return dynamic_cast<MeasurementVisualization*>(page->body()) != nullptr; }, 10s));
  auto* visualization = static_cast<MeasurementVisualization*>(page->body());
  ASSERT_TRUE(pumpUntil([&] { return dynamic_cast<MeasurementIdleOverviewList*>(visualization->content()) != nullptr; }, 10s));
  testing::saveScreenshot(page.get(), "page_idle");

  // Measuring: the live card; frames flowing rebuild nothing. The visit is kept in the fourth slot.
  f.measuring->add(SetMeasurementIdentification{copyAtIndex(std::nullopt, 3, "77", "Visit ID"), false});
  ASSERT_TRUE(f.start({{a, grid(a->id())}, {b, grid(b->id())}}));
  ASSERT_TRUE(pumpUntil([&] { return visualization->content() && shown<LiveMeasurement>(visualization->content()); }, 10s));
  auto* live = shown<LiveMeasurement>(visualization->content());
  ASSERT_EQ(live->panels().size(), 2u);
  ASSERT_TRUE(pumpUntil([&] { return live->panels()[0]->framesDrawn() > 0 && live->panels()[1]->framesDrawn() > 0; }, 20s));
  const int builds = visualization->builds();
  const int drawn = live->panels()[0]->framesDrawn();
  ASSERT_TRUE(pumpUntil([&] { return live->panels()[0]->framesDrawn() >= drawn + 5; }, 20s));
  EXPECT_EQ(visualization->builds(), builds);
  EXPECT_EQ(page->body(), visualization);
  testing::saveScreenshot(page.get(), "page_measuring_two_devices");

  // Done: the overview, then Save into the dated folder.
  ASSERT_TRUE(f.stop());
  ASSERT_TRUE(pumpUntil([&] { return visualization->content() && shown<MeasurementDoneOverview>(visualization->content()); }, 60s));
  auto* overview = shown<MeasurementDoneOverview>(visualization->content());
  testing::saveScreenshot(page.get(), "page_done");
  saveFromOverview(f, overview);
  const auto files = savedFiles(f.dir.path());
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].filename().string().ends_with("_streamed_and_unsynced.tesmar")) << files[0];
  // The file carries the measurement's identification.
  const auto read = testing::runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(files[0]));
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  EXPECT_EQ(read.value().metadata().measurementIdentification(), copyAtIndex(std::nullopt, 3, "77", "Visit ID"));
  ASSERT_EQ(f.saved.size(), 1u);
  EXPECT_EQ(f.saved[0], files[0]);
  // The saved file goes to the clinical database with the measurement's own visit.
  ASSERT_TRUE(pumpUntil([&] { return !database->sent.empty(); }, 10s));
  ASSERT_EQ(database->sent.size(), 1u);
  EXPECT_EQ(database->sent[0].first, files[0]);
  EXPECT_EQ(database->sent[0].second, std::optional<std::int64_t>(77));
  testing::saveScreenshot(page.get(), "page_saved");

  // New measurement: back to idle.
  click(overview->newMeasurementButton());
  ASSERT_TRUE(pumpUntil([&] { return dynamic_cast<MeasurementIdleOverviewList*>(visualization->content()) != nullptr; }, 10s));
  EXPECT_EQ(f.liveSerializer->state(), TesmarLiveMeasurementState::initial);

  page.reset();
  testing::drainEvents();
}

// A measurement nobody started here, taken over from a mat found measuring, says so above its live
// view, naming the mat; one started here does not.
TEST(MeasuringPageTest, AMeasurementTakenOverFromAMatFoundMeasuringSaysSo) {
  testing::LiveFixture f;
  const auto a = f.device("mat-a");
  f.states->set({a});
  f.configurations->set(a->id(), {grid(a->id()), std::nullopt});
  auto page = std::make_unique<MeasuringPage>(f.views, false);
  page->resize(1100, 720);
  page->show();
  const auto notice = [&]() -> QLabel* {
    auto* label = page->findChild<QLabel*>(QStringLiteral("foundMeasuringNotice"));
    return label && label->isVisibleTo(page.get()) ? label : nullptr;
  };
  f.measuring->add(ContinueMeasuringWithStaleDevices{{{a, grid(a->id())}}, "m-taken-over", {}, std::nullopt});
  ASSERT_TRUE(pumpUntil([&] { return notice() != nullptr; }, 10s)) << f.measuring->state().toString();
  EXPECT_EQ(notice()->text(), uiTexts(page.get()).devicesFoundMeasuring(QStringLiteral("Mat mat-a")));
  testing::saveScreenshot(page.get(), "page_measuring_taken_over");
  ASSERT_TRUE(f.stop());
  f.measuring->add(ResetMeasuringState{});
  ASSERT_TRUE(pumpUntil([&] { return f.measuring->state().is<TesmarMeasuringStateIdle>(); }, 10s));

  ASSERT_TRUE(f.start({{a, grid(a->id())}}));
  ASSERT_TRUE(pumpUntil([&] { return shown<LiveMeasurement>(page.get()) != nullptr; }, 10s));
  EXPECT_EQ(notice(), nullptr);
  ASSERT_TRUE(f.stop());
  page.reset();
  testing::drainEvents();
}

TEST(MeasuringPageTest, DeleteBothSparesTheRecordingsOfDevicesOutsideTheMeasurement) {
  testing::LiveFixture f;
  const auto a = f.device("mat-a");
  const auto outside = f.device("mat-x");
  f.states->set({a, outside});
  f.configurations->set(a->id(), {grid(a->id()), std::nullopt});
  f.configurations->set(outside->id(), {grid(outside->id()), std::nullopt});
  auto page = std::make_unique<MeasuringPage>(f.views, false);
  page->resize(1000, 600);
  page->show();

  ASSERT_TRUE(f.start({{a, grid(a->id())}}));
  // Recordings both devices made during the measurement.
  auto* own = f.simulatedDevices[0].get();
  auto* other = f.simulatedDevices[1].get();
  const auto now = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyMMdd_HHmmss")).toStdString();
  const std::string recording = now + "_AP01_0001";
  for (auto* device : {own, other}) {
    ASSERT_TRUE(testing::await(device->uploadBytes({1}, std::string(kDeviceRecordingFolder) + "/" + recording, {})).isSuccess());
  }
  auto* visualization = static_cast<MeasurementVisualization*>(page->body());
  ASSERT_TRUE(pumpUntil([&] {
    auto* live = visualization->content() ? shown<LiveMeasurement>(visualization->content()) : nullptr;
    return live && live->panels().size() == 1 && live->panels()[0]->framesDrawn() > 2;
  }, 20s));
  ASSERT_TRUE(f.stop());
  ASSERT_TRUE(pumpUntil([&] { return visualization->content() && shown<MeasurementDoneOverview>(visualization->content()); }, 60s));
  auto* overview = shown<MeasurementDoneOverview>(visualization->content());
  const auto temporary = std::get<TesmarSerializerStateDone>(f.serializer->state()).file;
  ASSERT_TRUE(std::filesystem::exists(temporary));
  ASSERT_EQ(own->sdCard().list(kDeviceRecordingFolder)->files.size(), 1u);

  click(overview->discardButton());
  auto* dialog = testing::openDialog(kDiscardDialog);
  ASSERT_NE(dialog, nullptr);
  testing::saveScreenshot(dialog, "discard_dialog");
  click(dialog->findChild<QPushButton*>(kDiscardBothButton));
  ASSERT_TRUE(pumpUntil([&] { return f.measuring->state().is<TesmarMeasuringStateIdle>(); }, 60s));
  EXPECT_FALSE(std::filesystem::exists(temporary));
  EXPECT_TRUE(own->sdCard().list(kDeviceRecordingFolder)->files.empty());
  EXPECT_EQ(other->sdCard().list(kDeviceRecordingFolder)->files, std::vector<std::string>{recording});

  page.reset();
  testing::drainEvents();
}

TEST(MeasuringPageTest, LostDevicesAreReportedOnceAndTheLastLossOffersTheKeptRecording) {
  testing::LiveFixture f;
  const auto a = f.device("mat-a");
  const auto b = f.device("mat-b");
  f.states->set({a, b});
  f.configurations->set(a->id(), {grid(a->id()), std::nullopt});
  f.configurations->set(b->id(), {grid(b->id()), std::nullopt});
  auto page = std::make_unique<MeasuringPage>(f.views, false);
  page->resize(1000, 600);
  page->show();
  ASSERT_TRUE(f.start({{a, grid(a->id())}, {b, grid(b->id())}}));
  auto* visualization = static_cast<MeasurementVisualization*>(page->body());
  // Both devices have sent frames into the recording.
  ASSERT_TRUE(pumpUntil([&] {
    auto* live = visualization->content() ? shown<LiveMeasurement>(visualization->content()) : nullptr;
    return live && live->panels().size() == 2 && live->panels()[0]->framesDrawn() > 2 && live->panels()[1]->framesDrawn() > 2;
  }, 20s));

  f.measuring->add(MeasuringDeviceStoppedMeasurement{b->id()});
  ASSERT_TRUE(pumpUntil([] { return lostDialog() != nullptr; }, 10s));
  EXPECT_TRUE(lostDialog()->text().endsWith(QStringLiteral("\n(mat-b)"))) << lostDialog()->text().toStdString();
  testing::saveScreenshot(lostDialog(), "lost_device_dialog");
  click(lostDialog()->buttons().front());
  ASSERT_TRUE(pumpUntil([] { return lostDialog() == nullptr; }, 10s));
  // The same device in the next state is not reported again.
  f.measuring->add(SetMeasurementIdentification{MeasurementIdentification(MeasurementIdentificationField{"P-1", "Patient"},
                                                                            std::nullopt, std::nullopt, std::nullopt),
                                                false});
  ASSERT_TRUE(pumpUntil([&] { return f.measuring->state().measurementIdentification().has_value(); }, 10s));
  testing::drainEvents();
  EXPECT_EQ(lostDialog(), nullptr);

  // The last device leaves: the measurement ends, its dialog says why, and the recording is
  // offered for saving with no error beside it.
  f.measuring->add(MeasuringDeviceStoppedMeasurement{a->id()});
  ASSERT_TRUE(pumpUntil([] { return lostDialog() != nullptr; }, 10s));
  EXPECT_TRUE(lostDialog()->text().endsWith(QStringLiteral("\n(mat-a)")));
  click(lostDialog()->buttons().front());
  ASSERT_TRUE(pumpUntil([&] { return visualization->content() && shown<MeasurementDoneOverview>(visualization->content()); }, 60s));
  EXPECT_TRUE(f.measuring->state().is<TesmarMeasuringStateError>());
  EXPECT_EQ(shown<ErrorAlert>(visualization->content()), nullptr);
  testing::saveScreenshot(page.get(), "page_error_with_kept_recording");
  saveFromOverview(f, shown<MeasurementDoneOverview>(visualization->content()));
  EXPECT_EQ(savedFiles(f.dir.path()).size(), 1u);

  page.reset();
  testing::drainEvents();
}

// One mat of two sent nothing into the recording: the other's frames are saved, and the saved
// message names the silent mat.
TEST(MeasuringPageTest, SavingARecordingWithASilentMatNamesTheMat) {
  testing::LiveFixture f;
  const auto a = f.device("mat-a");
  const auto silent = f.device("mat-s", DataCollectionMode::online,
                               [](std::shared_ptr<TesmarDevice> d) { return std::make_shared<SilentDevice>(std::move(d)); });
  f.states->set({a, silent});
  f.configurations->set(a->id(), {grid(a->id()), std::nullopt});
  f.configurations->set(silent->id(), {grid(silent->id()), std::nullopt});
  auto page = std::make_unique<MeasuringPage>(f.views, false);
  page->resize(1000, 600);
  page->show();
  // The measurement goes on once the silent mat's first frame is given up on.
  ASSERT_TRUE(f.start({{a, grid(a->id())}, {silent, grid(silent->id())}}));
  auto* visualization = static_cast<MeasurementVisualization*>(page->body());
  const auto* running = f.measuring->state().measuring();
  ASSERT_NE(running, nullptr);
  int recorded = 0;
  auto counting = running->deviceToMeasuringInfo.at(0).second.adjustedStream.listen([&](const AdjustedTesmarFrame&) { ++recorded; });
  ASSERT_TRUE(pumpUntil([&] { return recorded > 2; }, 20s));
  counting.cancel();
  ASSERT_TRUE(f.stop());
  ASSERT_TRUE(pumpUntil([&] { return visualization->content() && shown<MeasurementDoneOverview>(visualization->content()); }, 60s));
  auto* overview = shown<MeasurementDoneOverview>(visualization->content());
  EXPECT_EQ(std::get<TesmarSerializerStateDone>(f.serializer->state()).silentDevices, std::vector<std::string>{"mat-s"});
  saveFromOverview(f, overview);
  const auto files = savedFiles(f.dir.path());
  ASSERT_EQ(files.size(), 1u);
  const auto text = overview->savedLabel()->text();
  EXPECT_TRUE(text.startsWith(QString::fromStdString(files[0].string()))) << text.toStdString();
  EXPECT_TRUE(text.contains(uiTexts(overview).devicesSentNoFrames(QStringLiteral("mat-s")))) << text.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("mat-a"))) << text.toStdString();
  testing::saveScreenshot(page.get(), "page_saved_with_silent_mat");

  page.reset();
  testing::drainEvents();
}

// A measurement that ended in an error, one mat of two having sent nothing: the done page names that
// mat instead of saying that nothing was received at all. With every mat silent it says so.
TEST(MeasuringPageTest, TheDonePageNamesTheMatThatSentNothing) {
  testing::LiveFixture f;
  const auto a = f.device("mat-a");
  const auto b = f.device("mat-b");
  struct Case {
    std::vector<std::string> silent;
    bool namesMatB;
  };
  for (const auto& c : {Case{{"mat-b"}, true}, Case{{"mat-a", "mat-b"}, false}}) {
    MeasurementDoneInputs inputs{.deviceToConfig = {{a, grid(a->id())}, {b, grid(b->id())}}, .noFrames = true, .silentDevices = c.silent};
    MeasurementDoneOverview overview(f.views, std::move(inputs));
    overview.show();
    auto* notice = overview.findChild<QLabel*>("noFramesNotice");
    ASSERT_NE(notice, nullptr);
    EXPECT_TRUE(notice->isVisible());
    if (c.namesMatB) {
      EXPECT_EQ(notice->text(), uiTexts(&overview).devicesSentNoFrames(QStringLiteral("mat-b")));
    } else {
      EXPECT_EQ(notice->text(), uiTexts(&overview).noUdpPackagesReceived());
    }
  }
  testing::drainEvents();
}

// Three mats, one of them lost on the way while the two others streamed to the end: the done page
// names the lost mat instead of saying that nothing was received at all.
TEST(MeasuringPageTest, TheDonePageNamesTheMatLostOnTheWayWhileTheOthersStreamed) {
  testing::LiveFixture f;
  const auto a = f.device("mat-a");
  const auto b = f.device("mat-b");
  std::shared_ptr<LosableDevice> losable;
  const auto c = f.device("mat-c", DataCollectionMode::online, [&](std::shared_ptr<TesmarDevice> d) {
    losable = std::make_shared<LosableDevice>(std::move(d));
    return losable;
  });
  f.states->set({a, b, c});
  for (const auto& mat : {a, b, c}) f.configurations->set(mat->id(), {grid(mat->id()), std::nullopt});
  auto page = std::make_unique<MeasuringPage>(f.views, false);
  page->resize(1100, 720);
  page->show();
  ASSERT_TRUE(f.start({{a, grid(a->id())}, {b, grid(b->id())}, {c, grid(c->id())}}));
  auto* visualization = static_cast<MeasurementVisualization*>(page->body());
  const auto drawn = [&](std::size_t i) {
    auto* live = visualization->content() ? shown<LiveMeasurement>(visualization->content()) : nullptr;
    return live && live->panels().size() == 3 ? live->panels()[i]->framesDrawn() : 0;
  };
  ASSERT_TRUE(pumpUntil([&] { return drawn(0) > 2 && drawn(1) > 2 && drawn(2) > 2; }, 20s));
  losable->lose();
  f.states->set({a, b}, {c});
  const int before = drawn(0);
  ASSERT_TRUE(pumpUntil([&] { return drawn(0) > before + 2; }, 20s));
  ASSERT_TRUE(f.stop());
  ASSERT_TRUE(f.measuring->state().as<TesmarMeasuringStateDone>()->stoppedWithError);
  ASSERT_TRUE(pumpUntil([&] { return visualization->content() && shown<MeasurementDoneOverview>(visualization->content()); }, 60s));
  auto* overview = shown<MeasurementDoneOverview>(visualization->content());
  EXPECT_TRUE(std::get<TesmarSerializerStateDone>(f.serializer->state()).silentDevices.empty());
  auto* notice = overview->findChild<QLabel*>("noFramesNotice");
  ASSERT_NE(notice, nullptr);
  // The notice follows the serializer's end, which may reach the page after the overview shows.
  EXPECT_TRUE(pumpUntil([&] { return notice->isVisible(); }, 20s));
  EXPECT_EQ(notice->text(), uiTexts(overview).devicesLostDuringMeasurement(QStringLiteral("Mat mat-c")));
  testing::saveScreenshot(page.get(), "page_done_with_lost_mat");

  page.reset();
  testing::drainEvents();
}

// A disk that cannot keep up stops the measurement by itself; the user is told at once, while
// the frames taken are still being written, the done page says why it ended, and the frames taken
// until then are saved.
TEST(MeasuringPageTest, ARecordingTheDiskCannotKeepUpWithEndsAndThePageSaysWhy) {
  struct HeldTinyBacklog : SerializerFactory {
    std::function<void()> hold;
    std::shared_ptr<TesmarMeasurementSerializer> create() override {
      MeasurementWriterSettings settings;
      settings.beforeEachBatch = hold;
      return TesmarMeasurementSerializer::create(Clock::system(), settings, /*backlogLimitBytes=*/1);
    }
  };
  auto recordings = std::make_shared<HeldTinyBacklog>();
  testing::LiveFixture f(Clock::system(), recordings);
  // Let go before the fixture ends, so its writer's workers are not left waiting.
  testing::HeldDisk disk;
  recordings->hold = disk.hold();
  const auto a = f.device("mat-a");
  f.states->set({a});
  f.configurations->set(a->id(), {grid(a->id()), std::nullopt});
  auto page = std::make_unique<MeasuringPage>(f.views, false);
  page->resize(1000, 600);
  page->show();
  // The first frames already pass the limit, so the measurement may end before it is seen
  // running: what is waited for is the dialog.
  const std::vector<std::pair<ConnectedDevicePtr, TesmarConfiguration>> started = {{a, grid(a->id())}};
  f.measuring->add(StartMeasuring{DeviceToConfig(started.begin(), started.end()), {}});
  auto* visualization = static_cast<MeasurementVisualization*>(page->body());
  QMessageBox* atOnce = nullptr;
  ASSERT_TRUE(pumpUntil([&] {
    atOnce = page->findChild<QMessageBox*>(QString::fromLatin1(kDiskFellBehindDialog));
    return atOnce && atOnce->isVisible();
  }, 30s));
  EXPECT_EQ(atOnce->text(), uiTexts(page.get()).recordingStoppedDiskTooSlow());
  // The disk still holds the frames taken: the file is not written yet.
  EXPECT_TRUE(std::holds_alternative<TesmarSerializerStateSerializing>(f.serializer->state()));
  testing::saveScreenshot(atOnce, "page_disk_fell_behind_at_once");
  click(atOnce->buttons().front());
  disk.letGo();
  ASSERT_TRUE(pumpUntil([&] { return visualization->content() && shown<MeasurementDoneOverview>(visualization->content()); }, 60s));
  EXPECT_TRUE(f.measuring->state().is<TesmarMeasuringStateDone>());
  // Told once a recording.
  EXPECT_EQ(page->findChild<QMessageBox*>(QString::fromLatin1(kDiskFellBehindDialog)), nullptr);
  auto* overview = shown<MeasurementDoneOverview>(visualization->content());
  auto* told = overview->findChild<QLabel*>(QStringLiteral("diskFellBehind"));
  ASSERT_NE(told, nullptr);
  EXPECT_EQ(told->text(), uiTexts(overview).recordingStoppedDiskTooSlow());
  testing::saveScreenshot(page.get(), "page_done_disk_fell_behind");
  saveFromOverview(f, overview);
  const auto files = savedFiles(f.dir.path());
  ASSERT_EQ(files.size(), 1u);
  const auto read = testing::await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(files[0]));
  ASSERT_TRUE(read.isSuccess()) << read.toString();
  ASSERT_EQ(read.value().sensorData().size(), 1u);
  EXPECT_FALSE(read.value().sensorData()[0].second.empty());

  page.reset();
  testing::drainEvents();
}

TEST(MeasuringPageTest, OwnDevicesAreMatchedById) {
  testing::LiveFixture f;
  const auto a = f.device("mat-a");
  const auto b = f.device("mat-b");
  const auto aAgain = std::make_shared<ConnectedTesmarDevice>(std::static_pointer_cast<TesmarDevice>(f.simulatedDevices[0]),
                                                              a->properties());
  const DeviceToConfig measured{{a, grid("mat-a")}};
  struct Case {
    std::vector<ConnectedDevicePtr> connected;
    std::vector<ConnectedDevicePtr> own;
  };
  const Case cases[] = {
      {{a, b}, {a}},
      {{b, aAgain}, {aAgain}},  // reconnected: a new object with the same id
      {{b}, {}},
      {{}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(ownConnectedDevices(c.connected, measured), c.own);
}

// The mat's clock 30 s behind: the timer counts from the moment Start ran and the saved file is
// named by it, on the computer's clock.
TEST(MeasuringPageTest, TheTimerAndTheSavedFileNameAreOnTheComputersClockWhenTheMatsClockIsBehind) {
  testing::LiveFixture f;
  const auto a = f.device("mat-a", DataCollectionMode::online,
                          [](std::shared_ptr<TesmarDevice> d) { return std::make_shared<ClockBehindDevice>(std::move(d)); });
  auto page = std::make_unique<MeasuringPage>(f.views, false);
  page->resize(1200, 700);
  page->show();
  f.states->set({a});
  f.configurations->set(a->id(), {grid(a->id()), std::filesystem::path("/configs/mat-a.tesmarconfig")});
  ASSERT_TRUE(pumpUntil([&] { return dynamic_cast<MeasurementVisualization*>(page->body()) != nullptr; }, 10s));
  auto* visualization = static_cast<MeasurementVisualization*>(page->body());
  const auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(f.start({{a, grid(a->id())}}));
  const auto after = std::chrono::system_clock::now();
  const auto ranMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - before).count();
  EXPECT_LE(f.views.views.timer->elapsedMs(), ranMs + 100) << "not the 30 s the mat's clock is behind";
  ASSERT_TRUE(f.stop());
  ASSERT_TRUE(pumpUntil([&] { return visualization->content() && shown<MeasurementDoneOverview>(visualization->content()); }, 60s));
  saveFromOverview(f, shown<MeasurementDoneOverview>(visualization->content()));
  const auto files = savedFiles(f.dir.path());
  ASSERT_EQ(files.size(), 1u);
  const auto name = files[0].filename();
  EXPECT_TRUE(name == TesmarKind::savedFromStreamUnsynced(before).path(f.storage).filename() ||
              name == TesmarKind::savedFromStreamUnsynced(after).path(f.storage).filename())
      << name;
}

}  // namespace
}  // namespace quantorium
