/*
 * Runs a TesmarTimeshiftColumn against a fake player, fake chart pages and a virtual clock, and
 * checks how sync points, selection and nudges travel between its controller, its playback and the
 * host's callbacks. Tests act through the controller, the nudge buttons or playback events, then
 * pump the event loop until the state they expect appears, because the results arrive
 * asynchronously. Stored points must reach the playback sorted by measurement time, and a list
 * whose video times then fall must not reach it. One test swaps the fake chart page for the chart
 * wrapper and a recorded file, and the last checks the tooltips without a column.
 */
#include "preview_video/tesmar_timeshift_column.h"

#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <test_support.h>
#include <widget_test_support.h>

#include "chart_views/tesmar_chart_page.h"
#include "core/app_config.h"
#include "foundation/clock.h"
#include "preview_video/tesmar_chart_pages.h"
#include "temp_dir.h"
#include "tesmar_measurement_fixtures.h"
#include "fake_video_player.h"
#include "preview_fakes.h"
#include "tesmar_files/measurement_file_turns.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::FakeChartPages;
using testing::FakeVideoPlayer;
using testing::pumpUntil;

// The measurement time comes first and the video time second: at(8s, 9s) says that second 8 of the
// measurement belongs to second 9 of the video.
SyncPoint at(Duration measurement, Duration video) { return {measurement, video}; }

// Owns a column and all it is wired to. The column's callbacks capture this fixture and write into
// its vectors, and the column holds a pointer to the clock, so the column has to go first: it is
// declared last and also reset in the destructor.
struct ColumnFixture {
  explicit ColumnFixture(VideoSync stored = {}, bool holdVideo = false) {
    // Set before the column is built, because the column receives this same player through its
    // factory and holdVideo has to be in force by then.
    player->initialiseAtOnce = !holdVideo;
    TesmarTimeshiftSettings settings;
    settings.measurementFile = "/archive/walk.tesmar";
    settings.videoFile = "/videos/walk_cam.mp4";
    settings.videoSync = std::move(stored);
    settings.onStepChanged = [this](TesmarTimeshiftStep step) { hostSteps.push_back(step); };
    settings.onVideoSyncChanged = [this](const VideoSync& sync) { reported.push_back(sync); };
    settings.onControllerCreated = [this](TesmarTimeshiftController& c) { created = &c; };
    column = std::make_unique<TesmarTimeshiftColumn>(
        std::move(settings),
        TesmarTimeshiftColumn::Dependencies{.players = [this](const std::filesystem::path&) { return player; },
                                            .chartPage = pages.factory(),
                                            .clock = &clock});
    column->resize(600, 400);
    column->show();
  }
  ~ColumnFixture() { column.reset(); }

  TesmarTimeshiftController& controller() { return column->controller(); }
  // Reads the points from the playback state instead of asking the controller, so a match shows
  // that an edit really got there. No stream source for the video and a source without points both
  // give an empty vector.
  std::vector<SyncPoint> points() {
    auto source = column->playback().state().videoStreamSource("/videos/walk_cam.mp4");
    return source ? source->videoSync().syncPoints() : std::vector<SyncPoint>{};
  }
  // One frame is 10 ms in these tests, so frame 500 is measurement time 5 s. The event is queued,
  // hence the drain before the caller looks at the state.
  void goToFrame(std::int64_t frame) {
    column->playback().add(playback::GoToFrame{frame});
    testing::drainEvents();
  }
  // The 10 s are an upper bound; the wait ends as soon as the controller reports ready.
  bool waitReady() {
    return pumpUntil([&] { return controller().isReady(); }, 10s);
  }

  VirtualClock clock;
  std::shared_ptr<FakeVideoPlayer> player = std::make_shared<FakeVideoPlayer>();
  FakeChartPages pages;
  // Keeps every reported step in order: front() is the step the column started with, back() the
  // latest, and steps that were passed through can still be found in between.
  std::vector<TesmarTimeshiftStep> hostSteps;
  // One entry for each onVideoSyncChanged call, so its size also tells how often the host was
  // notified.
  std::vector<VideoSync> reported;
  TesmarTimeshiftController* created = nullptr;
  std::unique_ptr<TesmarTimeshiftColumn> column;
};

TEST(TesmarTimeshiftColumnTest, WithoutStoredPointsWaitsForThePlaybackThenIsReady) {
  ColumnFixture f({}, /*holdVideo=*/true);
  EXPECT_EQ(f.created, &f.controller());
  ASSERT_TRUE(pumpUntil([&] { return !f.hostSteps.empty(); }, 10s));
  EXPECT_EQ(f.hostSteps.front(), TesmarTimeshiftStep::offsetMeasurement);
  // The chart page got the column's own playback, the one video and the nudge buttons.
  ASSERT_EQ(f.pages.made.size(), 1u);
  // Compares addresses: the page has to share the column's playback, not work on one of its own.
  EXPECT_EQ(f.pages.made[0].playback.get(), &f.column->playback());
  ASSERT_EQ(f.pages.made[0].videos.size(), 1u);
  EXPECT_EQ(f.pages.made[0].videos[0].path, "/videos/walk_cam.mp4");
  ASSERT_NE(f.column->inputs(), nullptr);
  EXPECT_EQ(f.column->inputs()->parentWidget()->objectName(), "fake-chart-page");

  testing::drainEvents();
  EXPECT_FALSE(f.controller().isReady());
  // Points are counted from 1, and 0 means that none is selected.
  EXPECT_EQ(f.controller().selectedPoint(), 0);
  EXPECT_EQ(f.column->timeshiftCubit().state().step, TesmarTimeshiftStep::offsetMeasurement);
  EXPECT_FALSE(f.column->inputs()->isEnabled());
  // A press while disabled changes nothing.
  QTest::mouseClick(f.column->inputs()->button(3), Qt::LeftButton);
  testing::drainEvents();
  // The held player still stands at zero, so the click had no effect on the video position.
  EXPECT_EQ(f.player->at, 0us);

  // The flag goes first, so that the player already counts as initialised when the queued event is
  // handled.
  f.player->initialised = true;
  f.column->playback().add(playback::VideoInitialized{"/videos/walk_cam.mp4"});
  ASSERT_TRUE(f.waitReady());
  EXPECT_EQ(f.column->timeshiftCubit().state().step, TesmarTimeshiftStep::ready);
  EXPECT_EQ(f.hostSteps.back(), TesmarTimeshiftStep::ready);
  EXPECT_TRUE(f.column->inputs()->isEnabled());
  EXPECT_TRUE(f.controller().canAddPoint());
}

TEST(TesmarTimeshiftColumnTest, StoredPointsStartReadyAndSelectingAPointSeeksToIt) {
  // The points are passed in falling order on purpose, to show that the column sorts them.
  ColumnFixture f(VideoSync({at(8s, 9s), at(2s, 3s)}));
  ASSERT_TRUE(pumpUntil([&] { return !f.hostSteps.empty(); }, 10s));
  EXPECT_EQ(f.hostSteps.front(), TesmarTimeshiftStep::ready);
  ASSERT_TRUE(f.waitReady());
  // Sorted by measurement time on the way in.
  EXPECT_EQ(f.points(), (std::vector<SyncPoint>{at(2s, 3s), at(8s, 9s)}));

  f.controller().selectSyncPoint(2);
  // Point 2 is the pair (8 s, 9 s) after sorting. Its measurement time gives frame 8 s / 10 ms =
  // 800, and the player has to stand at the paired 9 s, not at 8 s.
  ASSERT_TRUE(pumpUntil([&] { return f.column->playback().state().frameNumber == 800; }, 10s));
  EXPECT_EQ(f.player->at, 9s);
  EXPECT_EQ(f.controller().selectedPoint(), 2);
  // The step went through scalePointVideo and came back with the next ready playback state.
  EXPECT_NE(std::find(f.hostSteps.begin(), f.hostSteps.end(), TesmarTimeshiftStep::scalePointVideo), f.hostSteps.end());
  EXPECT_EQ(f.column->timeshiftCubit().state().step, TesmarTimeshiftStep::ready);
  // Out of range does nothing.
  f.controller().selectSyncPoint(3);
  // With two points the valid numbers are 1 and 2, so 3 lies just above the range and 0 just below
  // it. Neither may clear or move the selection.
  f.controller().selectSyncPoint(0);
  testing::drainEvents();
  EXPECT_EQ(f.controller().selectedPoint(), 2);
}

TEST(TesmarTimeshiftColumnTest, AddingAndRemovingKeepTheSelectionOnTheSamePair) {
  ColumnFixture f(VideoSync({at(2s, 2s), at(8s, 8s)}));
  ASSERT_TRUE(f.waitReady());
  f.goToFrame(500);  // 5 s, mapped to video 5 s
  ASSERT_TRUE(f.controller().canAddPoint());
  // The new pair is (5 s, 5 s), which belongs between 2 s and 8 s. It therefore lands at index 1
  // of the list, which is point 2, and the selection moves to it.
  f.controller().addSyncPoint();
  ASSERT_TRUE(pumpUntil([&] { return f.points().size() == 3; }, 10s));
  EXPECT_EQ(f.points()[1], at(5s, 5s));
  EXPECT_EQ(f.controller().selectedPoint(), 2);
  EXPECT_EQ(f.reported.back(), VideoSync({at(2s, 2s), at(5s, 5s), at(8s, 8s)}));
  // The current time now has a point.
  EXPECT_TRUE(f.controller().editingPosition().positionTaken);
  EXPECT_FALSE(f.controller().canAddPoint());

  struct Case {
    const char* what;
    int selectBefore;
    int remove;
    int selectedAfter;
    std::size_t pointsAfter;
  };
  // The cases build on each other, so their order matters. From 2, 5 and 8 s with point 3
  // selected, removing point 1 leaves 5 and 8 s, and the 8 s pair is now point 2. Removing that
  // selected last point leaves 5 s alone, and the selection falls back to point 1.
  for (const Case c : {Case{"a point before the selected one", 3, 1, 2, 2}, Case{"the selected last point", 2, 2, 1, 1}}) {
    SCOPED_TRACE(c.what);
    f.controller().selectSyncPoint(c.selectBefore);
    testing::drainEvents();
    f.controller().removeSyncPoint(c.remove);
    ASSERT_TRUE(pumpUntil([&] { return f.points().size() == c.pointsAfter; }, 10s));
    // The wait above watches the point list alone; draining lets queued work finish before the
    // selection is read.
    testing::drainEvents();
    EXPECT_EQ(f.controller().selectedPoint(), c.selectedAfter);
  }
  EXPECT_EQ(f.points(), (std::vector<SyncPoint>{at(5s, 5s)}));
}

TEST(TesmarTimeshiftColumnTest, NudgesMoveTheVideoAloneAndBreakingTheOrderForbidsAdding) {
  ColumnFixture f(VideoSync({at(2s, 2s), at(8s, 8s)}));
  ASSERT_TRUE(f.waitReady());
  f.goToFrame(500);
  // Button 3 moves the video 100 ms forward, so three clicks take it from 5 s to 5.3 s.
  for (int i = 0; i < 3; ++i) QTest::mouseClick(f.column->inputs()->button(3), Qt::LeftButton);
  ASSERT_TRUE(pumpUntil([&] { return f.player->at == 5300ms; }, 10s));
  // The frame and the stored points stay as they were. The nudge shows up in the editing position,
  // as a candidate pair (5 s, 5.3 s) that is not stored until it is added.
  EXPECT_EQ(f.column->playback().state().frameNumber, 500);
  EXPECT_EQ(f.points(), (std::vector<SyncPoint>{at(2s, 2s), at(8s, 8s)}));
  ASSERT_TRUE(f.controller().editingPosition().position.has_value());
  EXPECT_EQ(*f.controller().editingPosition().position, at(5s, 5300ms));
  EXPECT_TRUE(f.controller().canAddPoint());

  // Far enough that the pair would come after the next point's video time.
  for (int i = 0; i < 30; ++i) QTest::mouseClick(f.column->inputs()->button(3), Qt::LeftButton);
  // 30 more clicks add 3 s to 5.3 s. The pair (5 s, 8.3 s) would sit before (8 s, 8 s) in
  // measurement time but after it in video time. positionTaken stays false, so adding is refused
  // because of the order and not because a point already exists here.
  ASSERT_TRUE(pumpUntil([&] { return f.player->at == 8300ms; }, 10s));
  EXPECT_FALSE(f.controller().editingPosition().positionTaken);
  EXPECT_FALSE(f.controller().canAddPoint());
}

TEST(TesmarTimeshiftColumnTest, AppliedPointsReachThePlaybackOnlyWhenValid) {
  ColumnFixture f(VideoSync({at(2s, 2s)}));
  ASSERT_TRUE(f.waitReady());
  // Sorted by measurement time the list is (3 s, 5 s), (4 s, 4 s), so the video would run
  // backwards from 5 s to 4 s. The whole list is turned down and the earlier point stays.
  f.controller().applySynchronization(VideoSync({at(4s, 4s), at(3s, 5s)}));  // video time falls
  testing::drainEvents();
  EXPECT_EQ(f.points(), (std::vector<SyncPoint>{at(2s, 2s)}));
  EXPECT_TRUE(f.reported.empty());

  f.controller().applySynchronization(VideoSync({at(6s, 7s), at(1s, 1s)}));
  ASSERT_TRUE(pumpUntil([&] { return f.points().size() == 2; }, 10s));
  EXPECT_EQ(f.points(), (std::vector<SyncPoint>{at(1s, 1s), at(6s, 7s)}));
  // Point 1 of the edited list was (6 s, 7 s): it stays selected after sorting.
  EXPECT_EQ(f.controller().selectedPoint(), 2);
  // A single report for the accepted list: neither the stored points at the start nor the refused
  // list notified the host.
  ASSERT_EQ(f.reported.size(), 1u);
}

TEST(TesmarTimeshiftColumnTest, ASelectionBeforeTheVideoIsReadySeeksOnceItIs) {
  ColumnFixture f(VideoSync({at(2s, 3s), at(8s, 9s)}), /*holdVideo=*/true);
  testing::drainEvents();
  f.controller().selectSyncPoint(2);
  testing::drainEvents();
  // The selection cannot seek yet, so the frame is still 0. It has to be remembered, since nothing
  // below selects the point again.
  EXPECT_EQ(f.column->playback().state().frameNumber, 0);
  f.player->initialised = true;
  f.column->playback().add(playback::VideoInitialized{"/videos/walk_cam.mp4"});
  ASSERT_TRUE(pumpUntil([&] { return f.column->playback().state().frameNumber == 800; }, 10s));
  EXPECT_EQ(f.player->at, 9s);
}

TEST(TesmarTimeshiftColumnTest, TheChartPageInitialisesTheColumnsPlaybackAndCarriesTheNudgeRow) {
  {
    // Declared first in the block, so the directory outlives the column that reads the measurement
    // from it.
    testing::TempDir dir;
    const auto file = dir.path() / "shift.tesmar";
    // Gives values from 0 to 39 that shift by one with each frame and cell: frame 38, cell 3 gives
    // 41 % 40 = 1.
    const auto pattern = [](std::int64_t frame, int cell) { return static_cast<std::int16_t>((frame + cell) % 40); };
    ASSERT_TRUE(testing::await(testing::writeRecordedMeasurement(
                                   file, {{testing::calibratedGridConfiguration("TM-1", 2, 2, "left"), 120, pattern}}))
                    .isSuccess());
    auto player = std::make_shared<FakeVideoPlayer>();
    TesmarTimeshiftSettings settings;
    settings.measurementFile = file;
    // No such file is written. The player factory below ignores the path it is given and returns
    // the fake player.
    settings.videoFile = dir.path() / "shift_cam.mp4";
    settings.videoSync = VideoSync({at(100ms, 300ms)});
    TesmarUiSettings chart;
    chart.deviceNameForLegend = configStyleDeviceNameForLegend;
    const FileStorageRepository storage(StorageAppConfig().withRoot(DirEntry{"/unused", (dir.path() / "s").string(), false}),
                                        dir.path());
    const auto store = std::make_shared<InMemoryPersistedStateStore>();
    TesmarTimeshiftColumn column(std::move(settings),
                                 {.players = [&](const std::filesystem::path&) { return player; },
                                  .chartPage = chartWrapperPages(chart, storage, store, MeasurementFileTurns::create()),
                                  .clock = nullptr});
    column.resize(1100, 700);
    column.show();
    // The limit is longer than elsewhere because the chart page here opens a recorded measurement
    // before the playback can become ready.
    ASSERT_TRUE(pumpUntil([&] { return column.controller().isReady(); }, 60s));
    // The source is dereferenced after the ready check, which has to come first. The 10 ms per
    // frame are what the frame numbers in the tests above count on.
    EXPECT_EQ(column.playback().state().measurementStreamSource->sampleRate(), 10ms);
    ASSERT_NE(column.inputs(), nullptr);
    EXPECT_TRUE(column.chartPage()->isAncestorOf(column.inputs()));
    EXPECT_TRUE(column.inputs()->isEnabled());
    testing::saveScreenshot(&column, "timeshift_column");
  }
}

TEST(TimeShiftInputsTest, TooltipsAreTheLabelsOrTheShiftInMilliseconds) {
  // The order matters as well as the texts: button(3), which the tests click for a 100 ms step
  // forward, is the last of these controls.
  const auto controls = defaultTimeShiftInputs().controls;
  std::vector<QString> tips;
  for (const auto& c : controls) tips.push_back(timeShiftTooltip(c));
  EXPECT_EQ(tips, (std::vector<QString>{"< 100ms", "< 10ms", "10ms >", "100ms >"}));
  EXPECT_EQ(timeShiftTooltip({-250ms, ""}), "-250 ms");
}

}  // namespace
}  // namespace quantorium
