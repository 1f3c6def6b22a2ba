/*
 * Opens the timeshift screen on a page stack over a temporary measurement and video, works it
 * through its buttons and fields, and reads the file back to see what was stored. ScreenHost
 * supplies the stack, navigator, snack bar, fakes and close log that the tests share. A test opens
 * the screen, waits for Save to be enabled, edits and applies points, then answers the
 * confirmation dialog. Saving closes the page with true and going back closes it with false, while
 * a failed save leaves it open. One test plays a generated clip through the multimedia player, and
 * skips itself where that is unavailable.
 */
#include "preview_video/tesmar_timeshift_screen.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fake_video_player.h>
#include <temp_dir.h>
#include <tesmar_measurement_fixtures.h>
#include <test_support.h>
#include <widget_test_support.h>

#include "preview_fakes.h"
#include "preview_video/video_sync_points_editor.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "widgets/page_navigator.h"
#include "widgets/snack_bar.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::pumpUntil;

// Takes whole milliseconds. A pair with a fraction of a millisecond has to be built as a SyncPoint
// directly.
SyncPoint msPair(std::int64_t measurement, std::int64_t video) {
  return {std::chrono::milliseconds(measurement), std::chrono::milliseconds(video)};
}

// Opened in binary mode so that no line-end translation can hide or invent a difference between
// two readings.
std::string fileBytes(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Reads through a new TesmarIoMagician, not the one given to the screen, so the answer does not
// come from the object that did the saving. A failed read throws, which ends the calling test as
// failed.
std::vector<VideoSyncMetadata> storedSyncs(const std::filesystem::path& file) {
  auto read = testing::await(TesmarIoMagician::createNoCache()->rawInfo(file));
  if (read.isFailure()) throw std::runtime_error("cannot read " + file.string());
  return read.value().metadata.videoMetadata();
}

// A recorded measurement and a video beside it, and the stack the screen is pushed onto.
struct ScreenHost {
  // Throws on failure because the ASSERT macros return from the function and so cannot be used in
  // a constructor.
  ScreenHost() {
    const auto written = testing::await(testing::writeRecordedMeasurement(
        measurement, {{testing::calibratedGridConfiguration("TM-L", 2, 2, "left"), 100,
                       [](std::int64_t frame, int cell) { return static_cast<std::int16_t>((frame + cell) % 40); }}}));
    if (written.isFailure()) throw std::runtime_error("cannot write the recording");
    // The temporary stream closes at the end of this statement, so the six bytes are on disk
    // before a screen looks at the file. The save test expects exactly this size in the metadata.
    std::ofstream(video) << "frames";
    stack.resize(1000, 760);
    // This page stays at the bottom of the stack, so a count of 1 means that the timeshift screen
    // has been taken off.
    stack.addWidget(new QLabel("preview"));
    provideInTree<PageNavigator>(&stack, &navigator);
    SnackBarMessenger::provide(&stack, &snacks);
    stack.show();
  }
  // Pages left open are destroyed here, while the player, the fake pages and the close log still
  // exist. Those members are declared after the stack and would otherwise be gone before the stack
  // destroys its children. removeWidget does not delete the page, hence the explicit delete, and
  // the drain runs what that left queued.
  ~ScreenHost() {
    while (stack.count() > 1) {
      QWidget* top = stack.widget(stack.count() - 1);
      stack.removeWidget(top);
      delete top;
    }
    testing::drainEvents();
  }

  // An empty file means the host's own measurement; a test passes another path to open the screen
  // on a different file.
  TesmarTimeshiftScreen* open(VideoSync stored, std::filesystem::path file = {}) {
    auto* page = new TesmarTimeshiftScreen({.measurementFile = file.empty() ? measurement : file,
                                            .video = VideoData{video, std::move(stored), VideoOrientation::landscape},
                                            .ioMagician = TesmarIoMagician::create(),
                                            .turns = MeasurementFileTurns::create()},
                                           {.players = [this](const std::filesystem::path&) { return player; },
                                            .chartPage = pages.factory(),
                                            .clock = &clock});
    // Set before the push, so no close can go unrecorded.
    page->onClosed = [this](bool saved) { closed.push_back(saved); };
    navigator.push(page);
    screen = page;
    return page;
  }
  // Uses the page most recently put into screen, so a page has to be open before this is called.
  bool saveEnabled() { return pumpUntil([&] { return screen->saveButton()->isEnabled(); }, 10s); }
  // Presses Save and answers the question.
  void save(bool ok) {
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    QDialog* dialog = nullptr;
    // The dialog opens asynchronously, so it is looked up again on each turn until it is there. A
    // failed ASSERT in this helper returns from the helper and not from the test that called it.
    ASSERT_TRUE(pumpUntil([&] { return (dialog = screen->findChild<QDialog*>(TesmarTimeshiftScreen::kConfirmDialog)); }, 10s));
    ASSERT_EQ(dialog->windowTitle(), "Warning");
    QTest::mouseClick(dialog->findChild<QPushButton*>(ok ? "timeshift-save-ok" : "timeshift-save-cancel"), Qt::LeftButton);
  }
  // A hidden message counts as none, so text left in the label from earlier is not mistaken for a
  // message on show.
  QString snack() const { return snacks.label()->isVisibleTo(&stack) ? snacks.label()->text() : QString(); }

  // The member order matters: the two paths are built from this directory, the navigator and snack
  // bar need the stack, and the snack bar also needs the clock.
  testing::TempDir dir;
  std::filesystem::path measurement = dir.path() / "walk.tesmar";
  std::filesystem::path video = dir.path() / "walk_cam.mp4";
  VirtualClock clock;
  QStackedWidget stack;
  StackedPageNavigator navigator{&stack};
  SnackBarOverlay snacks{&stack, clock};
  testing::FakeChartPages pages;
  std::shared_ptr<testing::FakeVideoPlayer> player = std::make_shared<testing::FakeVideoPlayer>();
  // Becomes null by itself when the page is deleted, so it cannot be left dangling after a close.
  QPointer<TesmarTimeshiftScreen> screen;
  std::vector<bool> closed;
};

TEST(TesmarTimeshiftScreenTest, AnEditedPointIsSavedIntoTheFileWhichReopensWithIt) {
  ScreenHost host;
  const VideoSync stored({msPair(100, 150), msPair(400, 460)});
  auto* screen = host.open(stored);
  EXPECT_EQ(screen->findChild<QLabel*>("timeshift-measurement-name")->text(), "walk.tesmar");
  EXPECT_EQ(screen->findChild<QLabel*>("timeshift-video-name")->text(), "walk_cam.mp4");
  ASSERT_TRUE(host.saveEnabled());

  // The user picks point 2 and types new times over it.
  auto* editor = screen->editor();
  QTest::mouseClick(editor->findChild<QPushButton*>("select-sync-2"), Qt::LeftButton);
  testing::drainEvents();
  // The fields are numbered from 0, two to a point with the measurement first, so point 2 has
  // fields 2 and 3.
  auto* measurementField = editor->findChild<QLineEdit*>("sync-coordinate-2");
  auto* videoField = editor->findChild<QLineEdit*>("sync-coordinate-3");
  // setText also works on a read-only field, so without this check the test could enter times that
  // a user could not type.
  ASSERT_FALSE(measurementField->isReadOnly());
  measurementField->setText("500");
  videoField->setText("575,5");
  QTest::mouseClick(editor->findChild<QPushButton*>(VideoSyncPointsEditor::kApplyButton), Qt::LeftButton);
  // The comma is accepted as a decimal sign: "575,5" ms is 575,500 us, which msPair could not
  // express.
  const VideoSync edited({msPair(100, 150), SyncPoint{500ms, 575'500us}});
  ASSERT_TRUE(pumpUntil([&] { return screen->videoSync() == edited; }));
  testing::saveScreenshot(&host.stack, "timeshift_screen");

  host.save(true);
  ASSERT_TRUE(pumpUntil([&] { return !host.closed.empty(); }, 20s));
  EXPECT_EQ(host.closed, std::vector<bool>({true}));
  EXPECT_EQ(host.snack(), "done.");
  EXPECT_EQ(host.stack.count(), 1);
  auto syncs = storedSyncs(host.measurement);
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0].filename, "walk_cam.mp4");
  EXPECT_EQ(syncs[0].filesizeInBytes, 6);
  EXPECT_GT(syncs[0].modifiedAtMsSinceEpoch, 0);
  EXPECT_EQ(syncs[0].videoSync, edited);

  // Saving again from a new screen keeps one entry for the video.
  host.closed.clear();
  // The close log was emptied beforehand; otherwise the wait after the second save would end at
  // once on the first save's entry.
  host.open(syncs[0].videoSync);
  ASSERT_TRUE(host.saveEnabled());
  host.save(true);
  ASSERT_TRUE(pumpUntil([&] { return !host.closed.empty(); }, 20s));
  syncs = storedSyncs(host.measurement);
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0].videoSync, edited);
}

TEST(TesmarTimeshiftScreenTest, CancelAndBackLeaveTheFileAsItWas) {
  ScreenHost host;
  // Taken before the screen opens, so a write made merely by opening it would show up too.
  const auto before = fileBytes(host.measurement);
  auto* screen = host.open(VideoSync({msPair(100, 150)}));
  ASSERT_TRUE(host.saveEnabled());
  // Declining the question leaves the page open and reports no close, so Back can still be tried
  // on the same screen.
  host.save(false);
  testing::drainEvents();
  EXPECT_TRUE(host.closed.empty());
  EXPECT_EQ(host.stack.currentWidget(), screen);

  QTest::mouseClick(screen->findChild<QToolButton*>(TesmarTimeshiftScreen::kBackButton), Qt::LeftButton);
  testing::drainEvents();
  EXPECT_EQ(host.closed, std::vector<bool>({false}));
  EXPECT_EQ(host.stack.count(), 1);
  EXPECT_EQ(fileBytes(host.measurement), before);
}

TEST(TesmarTimeshiftScreenTest, AFailedSaveShowsWhyAndKeepsThePageOpen) {
  ScreenHost host;
  const auto broken = host.dir.path() / "broken.tesmar";
  std::ofstream(broken) << "not a measurement";
  auto* screen = host.open(VideoSync({msPair(100, 150)}), broken);
  // The button is enabled even for a file that is no measurement. The failure appears when the
  // save is carried out.
  ASSERT_TRUE(host.saveEnabled());
  host.save(true);
  auto* error = screen->findChild<QLabel*>(TesmarTimeshiftScreen::kSaveError);
  // isVisibleTo(screen) asks whether the label itself is shown within the page, whatever the state
  // of the windows above it.
  ASSERT_TRUE(pumpUntil([&] { return error->isVisibleTo(screen); }, 20s));
  EXPECT_TRUE(error->text().startsWith("Failed")) << error->text().toStdString();
  EXPECT_NE(host.snack(), "done.");
  EXPECT_TRUE(host.closed.empty());
  EXPECT_EQ(host.stack.currentWidget(), screen);
  // The failed save must not have replaced or cut short the file it could not read.
  EXPECT_EQ(fileBytes(broken), "not a measurement");
  // The user may try again.
  EXPECT_TRUE(screen->saveButton()->isEnabled());
}

TEST(TesmarTimeshiftScreenTest, SaveWaitsForAlignableStepsAndValidPoints) {
  const std::vector<std::pair<TesmarTimeshiftStep, bool>> steps = {
      {TesmarTimeshiftStep::ready, true},
      {TesmarTimeshiftStep::offsetVideo, true},
      {TesmarTimeshiftStep::scalePointVideo, true},
      {TesmarTimeshiftStep::offsetMeasurement, false},
      {TesmarTimeshiftStep::scalePointMeasurement, false},
  };
  // Checks the step rule by itself, without a screen. The two steps still concerned with the
  // measurement block saving, the other three allow it.
  for (const auto& [step, ready] : steps) EXPECT_EQ(timeshiftStepReadyForSaving(step), ready);

  // Points stored out of order but distinct are edited sorted; a stored list that breaks the order
  // is never offered for saving.
  ScreenHost host;
  // Sorted by measurement time the points are (100, 350) and (400, 300), so the video time falls
  // from 350 to 300 ms.
  auto* screen = host.open(VideoSync({msPair(400, 300), msPair(100, 350)}));
  testing::drainEvents();
  // The condition is never true, so this just runs the event loop for 300 ms. A button that stays
  // disabled sends no signal to wait for, and this gives a late enabling time to show.
  pumpUntil([] { return false; }, 300ms);
  EXPECT_FALSE(screen->saveButton()->isEnabled());
}

}  // namespace
}  // namespace quantorium

#include "multimedia/multimedia_library.h"
#include "test_video.h"
#include "tesmar_files/measurement_file_turns.h"

namespace quantorium {
namespace {

// A real clip through the media player: the video follows the measurement, a nudge shifts it, and
// the shifted pair is what gets saved.
TEST(TesmarTimeshiftScreenTest, ARealClipIsShiftedByHandAndSaved) {
  if (const auto why = testing::testVideoUnavailable()) GTEST_SKIP() << *why;
  ScreenHost host;
  const auto clip = host.dir.path() / "walk_clip.mp4";
  const auto failed = testing::writeTestVideo(clip, 4);
  ASSERT_FALSE(failed) << *failed;
  std::shared_ptr<MultimediaVideoPlayer> real;
  // Built by hand because host.open always supplies the fake player. The lines after it repeat the
  // host's steps, and setting host.screen lets saveEnabled and save act on this page.
  auto* page = new TesmarTimeshiftScreen({.measurementFile = host.measurement,
                                          .video = VideoData{clip, VideoSync({msPair(0, 0)}), VideoOrientation::landscape},
                                          .ioMagician = TesmarIoMagician::create(),
                                          .turns = MeasurementFileTurns::create()},
                                         {.players = [&](const std::filesystem::path& video) -> std::shared_ptr<PlaybackVideoPlayer> {
                                            real = multimediaVideoPlayer(MultimediaLibrary::create(QUANTORIUM_MULTIMEDIA_PLUGIN), video.string());
                                            return real;
                                          },
                                          .chartPage = host.pages.factory(),
                                          .clock = &host.clock});
  page->onClosed = [&](bool saved) { host.closed.push_back(saved); };
  host.navigator.push(page);
  host.screen = page;
  // The factory has to have run by now, since everything below reads the position from this
  // player.
  ASSERT_NE(real, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return page->column()->controller().isReady(); }, 30s));

  // A media player need not land exactly on the requested time, so anything less than 60 ms off is
  // accepted: for 1000 ms, a position between 940 and 1060 ms.
  auto near = [&](std::chrono::milliseconds expected) {
    return pumpUntil([&] { return std::chrono::abs(real->position() - expected) < 60ms; }, 20s);
  };
  // With the pair (0, 0) video and measurement times are equal, so frame 100 at 10 ms per frame is
  // 1000 ms in the clip.
  page->column()->playback().add(playback::GoToFrame{100});
  ASSERT_TRUE(near(1000ms)) << real->position().count() << " us";
  page->column()->playback().add(playback::GoToFrame{200});
  ASSERT_TRUE(near(2000ms)) << real->position().count() << " us";

  // +100 ms against the measurement; the editor shows the shifted pair in the selected point.
  QTest::mouseClick(page->column()->inputs()->button(3), Qt::LeftButton);
  ASSERT_TRUE(near(2100ms)) << real->position().count() << " us";
  auto* videoField = page->editor()->findChild<QLineEdit*>("sync-coordinate-1");
  // The field shows the exact 2000 + 100 ms, not the player's measured position, so it can be
  // compared as text.
  ASSERT_TRUE(pumpUntil([&] { return videoField->text() == "2100"; })) << videoField->text().toStdString();
  EXPECT_EQ(page->editor()->findChild<QLineEdit*>("sync-coordinate-0")->text(), "2000");
  // Applying replaces the selected point instead of adding one: (0, 0) is gone and (2000, 2100) is
  // the single pair left.
  QTest::mouseClick(page->editor()->findChild<QPushButton*>(VideoSyncPointsEditor::kApplyButton), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return page->videoSync() == VideoSync({msPair(2000, 2100)}); }));

  ASSERT_TRUE(host.saveEnabled());
  host.save(true);
  ASSERT_TRUE(pumpUntil([&] { return !host.closed.empty(); }, 20s));
  const auto syncs = storedSyncs(host.measurement);
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_EQ(syncs[0].filename, "walk_clip.mp4");
  EXPECT_EQ(syncs[0].videoSync, VideoSync({msPair(2000, 2100)}));
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

TEST(TesmarTimeshiftScreenTest, WithoutStoredPointsSaveWaitsForThePlaybackAndWritesNone) {
  ScreenHost host;
  // Has to be set before open, which hands the player to the column.
  host.player->initialiseAtOnce = false;
  auto* screen = host.open(VideoSync{});
  testing::drainEvents();
  EXPECT_FALSE(screen->saveButton()->isEnabled());
  EXPECT_FALSE(screen->findChild<QLabel*>("no-sync-points") == nullptr);
  host.player->initialiseAtOnce = true;
  host.player->initialised = true;
  // Changing the flags posts nothing to the playback. This event gives it something to handle now
  // that the player counts as initialised; no VideoInitialized event is sent here.
  screen->column()->playback().add(playback::GoToFrame{0});
  ASSERT_TRUE(host.saveEnabled()) << "step " << static_cast<int>(screen->column()->timeshiftCubit().state().step);
  host.save(true);
  ASSERT_TRUE(pumpUntil([&] { return !host.closed.empty(); }, 20s));
  const auto syncs = storedSyncs(host.measurement);
  // The video still gets its entry in the file, just with an empty list of points.
  ASSERT_EQ(syncs.size(), 1u);
  EXPECT_TRUE(syncs[0].videoSync.syncPoints().empty());
}

}  // namespace
}  // namespace quantorium
