/*
 * Drives the chart's state holder over real measurement files: opening, the totals behind it,
 * range reads, cancelling, preparation in memory and the write-back of totals. A chart starts in
 * the loading state and goes to loaded or error while the tests pump the event loop; status
 * changes come through separate load controllers for navigation, statistics and preparation. The
 * fixture writes the measurements once, gives tests copies where a write-back may happen, and
 * closes the charts before their folder goes. The last tests cover the free functions for time,
 * frame lookup and writing totals back.
 */
#include "pressure_charts/tesmar_chart_cubit.h"

#include <gtest/gtest.h>

#include <log_capture.h>
#include <temp_dir.h>
#include <test_support.h>

#include <vector>

#include "core/app_config.h"
#include "core/logging_archive.h"
#include "foundation/named_loggers.h"
#include "pressure_charts/chart_worker_jobs.h"
#include "pressure_charts/tests/chart_fixtures.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "tesmar_measurement_fixtures.h"
#include "tesmar_files/measurement_file_turns.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::await;
using testing::ChartDevice;
using testing::chartConfiguration;
using testing::pumpUntil;
using testing::writeChartMeasurement;

// An upper bound, not a delay: waits end as soon as their condition holds, and a chart that never
// gets there fails the test instead of hanging it.
constexpr std::chrono::seconds kLimit{30};

// Two devices of 10 000 frames without stored totals, one of 500 frames, one of 200, and one of
// 5000 frames whose totals are stored; written once for the suite.
class TesmarChartCubitTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by a raw static pointer because the folder must outlive each single test object; the
    // suite's tear-down deletes it.
    _files = new testing::TempDir();
    writeChartMeasurement(*_files / "long.tesmar", {{chartConfiguration("L1", 4), 10'000}, {chartConfiguration("L2", 2), 10'000}});
    writeChartMeasurement(*_files / "short.tesmar", {{chartConfiguration("S", 3), 500}});
    writeChartMeasurement(*_files / "tiny.tesmar", {{chartConfiguration("T", 3), 200}});
    ChartDevice stored{chartConfiguration("K", 3), 5000};
    // Having totals in the header is what makes a chart on this file skip the calculation. Their
    // size matches the three cells of the device.
    stored.storedTotals = CumulativeResult::init(3);
    writeChartMeasurement(*_files / "stored.tesmar", {stored});
  }
  static void TearDownTestSuite() {
    delete _files;
    _files = nullptr;
  }
  void TearDown() override {
    // The order matters: charts are closed first so that they start no new work, then running
    // rewrites are awaited, then left-over events are run while the test's folder still exists.
    // The members, with the folder among them, are destroyed only after this method.
    for (auto& chart : _charts) chart->close();
    _charts.clear();
    // A write-back of totals outlives its chart; the folder must not go beneath it.
    for (const auto& file : _opened) testing::runTask(testing::rewritesOfFileEnded(_turns, file));
    testing::drainEvents();
    (void)loggingArchive().dispose();
  }

  // A copy of a suite file, so that a write-back of totals changes only this test's file.
  std::filesystem::path copyOf(const std::string& name) {
    const auto target = _dir / name;
    // A second call in one test returns the same copy as it stands by then, with any totals that
    // an earlier chart has written into it.
    if (!std::filesystem::exists(target)) std::filesystem::copy_file(*_files / name, target);
    return target;
  }
  TesmarChartOptions options(const std::filesystem::path& file) {
    TesmarChartOptions o;
    o.file = file;
    o.storage = FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", (_dir / "storage").string(), false}),
                                      _dir.path());
    // 12 GiB reported as available, whatever the machine has, so that the memory check does not
    // refuse reads here. Tests of the refusal put in a smaller probe.
    o.memoryProbe = std::make_shared<FixedMemoryProbe>(12LL * 1024 * kMebibyte);
    // The charts share the fixture's turns; without that, the tear-down could not wait for their
    // rewrites.
    o.turns = _turns;
    return o;
  }
  std::shared_ptr<TesmarChartCubit> open(TesmarChartOptions o) {
    // Noted before the options are moved from, as the tear-down needs the path.
    _opened.push_back(o.file);
    auto chart = TesmarChartCubit::initialize(std::move(o));
    _charts.push_back(chart);
    return chart;
  }
  static const TesmarChartLoaded* loadedOf(const std::shared_ptr<TesmarChartCubit>& chart) {
    // Null while loading and after an error. The pointer leads into the chart's current state, so
    // tests fetch it again after each step that may emit, and copy the state where they compare it
    // with a later one.
    return std::get_if<TesmarChartLoaded>(&chart->state());
  }
  // The state once the opening has ended: a long first window shows its first frames before.
  static const TesmarChartLoaded& waitLoaded(const std::shared_ptr<TesmarChartCubit>& chart) {
    // Index 0 is the loading state, so an error ends this wait as well; the check below then
    // throws with the state's text instead of handing out a missing result.
    EXPECT_TRUE(pumpUntil([&] { return chart->state().index() != 0; }, kLimit));
    testing::runTask(chart->opened());
    const auto* loaded = loadedOf(chart);
    if (!loaded) throw std::runtime_error("not loaded: " + toString(chart->state()));
    return *loaded;
  }
  static bool totalsDone(const std::shared_ptr<TesmarChartCubit>& chart) {
    const auto* loaded = loadedOf(chart);
    // Cancelled counts as done too, so a caller that needs results has to check for completed
    // itself.
    return loaded && loaded->calculationProgress != CalculationProgress::inProgress;
  }
  static std::int64_t firstFrame(const TesmarChartLoaded& state) {
    // Looks at the first device only, and needs at least one frame in its results.
    return state.tesmarDeviceToResults.front().second->front().frameNumber();
  }
  static std::int64_t lastFrame(const TesmarChartLoaded& state) {
    return state.tesmarDeviceToResults.front().second->back().frameNumber();
  }

  // Tests open a file straight from here only when it is stored.tesmar: its totals are present, so
  // no chart rewrites it. The others go through copyOf.
  static testing::TempDir* _files;
  testing::TempDir _dir;
  std::vector<std::shared_ptr<TesmarChartCubit>> _charts;
  std::vector<std::filesystem::path> _opened;
  std::shared_ptr<MeasurementFileTurns> _turns = MeasurementFileTurns::create();
};

testing::TempDir* TesmarChartCubitTest::_files = nullptr;

TEST_F(TesmarChartCubitTest, OpeningShowsTheFirstWindowAndComputesTheTotalsBehindIt) {
  const auto file = copyOf("long.tesmar");
  // Read before the chart opens, because the write-back replaces the file and this is the copy the
  // result is compared with.
  const auto before = await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(file)).value();
  std::vector<double> levels;
  auto chart = open(options(file));
  // The factory returns before anything has been read, so listeners attached right after it miss
  // no loaded state.
  EXPECT_TRUE(std::holds_alternative<TesmarChartLoading>(chart->state()));
  auto subscription = chart->stream().listen([&](const TesmarChartState& state) {
    if (const auto* loaded = std::get_if<TesmarChartLoaded>(&state)) levels.push_back(loaded->progressLevel);
  });
  const auto first = waitLoaded(chart);
  EXPECT_EQ(first.minimumMeasurementLengthInFrames, 10'000);
  // The measurement has 10,000 frames, but only the default first window of 4000 is shown. On
  // opening the upper bound of the chunk is 4000 while the last frame held is 3999.
  EXPECT_EQ(first.numberOfFramesToBeShown, 4000);
  EXPECT_EQ(first.maxFrameNumberInChunk, 4000);
  EXPECT_EQ(first.minFrameNumberInChunk, 0);
  EXPECT_EQ(first.tesmarDeviceToResults.size(), 2u);
  EXPECT_EQ(lastFrame(first), 3999);
  EXPECT_EQ(first.sampleRate, 10ms);
  EXPECT_EQ(first.forcePictureOption, ForcePictureDisplayOptions::totalForces);
  EXPECT_GT(first.maxYpressurekPa, 0);
  ASSERT_TRUE(pumpUntil([&] { return totalsDone(chart); }, kLimit));
  const auto& done = *loadedOf(chart);
  ASSERT_EQ(done.calculationProgress, CalculationProgress::completed) << toString(chart->state());
  EXPECT_EQ(done.progressLevel, 100);
  ASSERT_TRUE(done.totalResult);
  // The reference totals are computed from the file directly, without a chart, so agreement shows
  // that the background calculation covered the whole file and not just the window.
  const auto expected = await(computeCumulativeResult(TesmarIoMagician::createNoCache(), file, {}, std::nullopt));
  ASSERT_EQ(done.totalResult->devicesTotalResults.size(), 2u);
  for (std::size_t d = 0; d < 2; ++d) {
    const auto& got = done.totalResult->devicesTotalResults[d].second;
    EXPECT_TRUE(got.resultsForFrames.empty());  // cumulative results only
    EXPECT_EQ(got.cumulativeResult.countLoadedFrames(), expected.devicesTotalResults[d].second.cumulativeResult.countLoadedFrames());
    EXPECT_EQ(got.cumulativeResult.maximumPressureInCellskPa(),
              expected.devicesTotalResults[d].second.cumulativeResult.maximumPressureInCellskPa());
  }
  EXPECT_GE(levels.size(), 2u);
  // Written back into the file beside it and renamed: only the totals differ, nothing is left over.
  ASSERT_TRUE(pumpUntil([&] {
    // A reader without a cache goes to the file each time; a cached header could hide the moment
    // the totals arrive.
    auto info = await(TesmarIoMagician::createNoCache()->rawInfo(file));
    return info.isSuccess() && info.value().deviceToLastFrameNumber.front().first.cumulativeResult().has_value();
  }, kLimit));
  // The file holds the totals once renamed; the write removes its section and note files after that.
  testing::runTask(testing::rewritesOfFileEnded(_turns, file));
  const auto after = await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(file)).value();
  ASSERT_EQ(after.sensorData().size(), before.sensorData().size());
  // Device by device, the frames, the offline information and the frame count must survive the
  // rewrite unchanged; the totals are the only field that may differ.
  for (std::size_t d = 0; d < before.sensorData().size(); ++d) {
    const auto& [oldHeader, oldFrames] = before.sensorData()[d];
    const auto& [newHeader, newFrames] = after.sensorData()[d];
    EXPECT_EQ(newFrames, oldFrames);
    EXPECT_EQ(newHeader.offlineInformation(), oldHeader.offlineInformation());
    EXPECT_EQ(newHeader.frameCount(), oldHeader.frameCount());
    EXPECT_FALSE(oldHeader.cumulativeResult());
    EXPECT_EQ(newHeader.cumulativeResult()->countLoadedFrames(),
              done.totalResult->devicesTotalResults[d].second.cumulativeResult.countLoadedFrames());
  }
  EXPECT_EQ(after.mainHeader(), before.mainHeader());
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(_dir.path())) {
    // The storage root lies in the same folder, so only regular files are listed. Any section or
    // note file left by the write would show up here.
    if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"long.tesmar"});
}

// A long first window is shown from its first frames at once; the whole window that follows is
// the one a single read of it gives, filtered or not and with stored totals.
TEST_F(TesmarChartCubitTest, FirstPictureFromTheHeadThenTheWholeWindow) {
  struct Case {
    const char* name;
    const char* file;
    std::optional<TesmarPressureHysteresisFilter> filter;
  };
  // The first two cases use the same copy, so the second may find totals which the first chart has
  // written back. The checks below allow for both.
  const std::vector<Case> cases = {
      {"unstored", "long.tesmar", std::nullopt},
      {"filtered", "long.tesmar", TesmarPressureHysteresisFilter{2, 1, 1, 2}},
      {"stored totals", "stored.tesmar", std::nullopt},
  };
  for (const auto& c : cases) {
    auto o = options(copyOf(c.file));
    o.pressureHysteresisFilter = c.filter;
    // Read before the opening: the totals' write-back replaces the file behind it.
    const auto window = await(readFrameChunkResults(TesmarIoMagician::createNoCache(), o.file, 0, 4000, c.filter));
    // Whole states are copied, since the head is replaced as soon as the full window is in.
    std::vector<TesmarChartLoaded> states;
    auto chart = open(o);
    auto subscription = chart->stream().listen([&](const TesmarChartState& state) {
      if (const auto* loaded = std::get_if<TesmarChartLoaded>(&state)) states.push_back(*loaded);
    });
    const auto done = waitLoaded(chart);
    ASSERT_GE(states.size(), 2u) << c.name;
    const auto head = states.front();  // later states of the totals still come in
    // The head already carries the bounds of the full window; only its results are short. So the
    // window size can't be used to tell how many frames are loaded.
    EXPECT_EQ(head.numberOfFramesToBeShown, 4000) << c.name;
    EXPECT_EQ(head.maxFrameNumberInChunk, 4000) << c.name;
    EXPECT_EQ(lastFrame(head), TesmarChartCubit::kFirstPictureFrames - 1) << c.name;

    ASSERT_EQ(done.tesmarDeviceToResults.size(), window.deviceResults.size()) << c.name;
    for (std::size_t d = 0; d < window.deviceResults.size(); ++d) {
      const auto& expected = window.deviceResults[d].second.first;
      const auto& got = *done.tesmarDeviceToResults[d].second;
      EXPECT_EQ(got, expected) << c.name << " device " << d;
      const auto& first = *head.tesmarDeviceToResults[d].second;
      // The head must be an exact prefix of the final window. With the hysteresis filter this
      // shows that reading in two parts gives the same frames as one pass from frame 0.
      EXPECT_TRUE(std::equal(first.begin(), first.end(), expected.begin())) << c.name << " device " << d;
    }
    // If totals came with the opening, their per-frame results must span the window. Otherwise the
    // maxima are those of the window, and the head's maximum can't exceed them, as its frames are
    // a part of it.
    if (done.totalResult) {
      EXPECT_EQ(done.totalResult->devicesTotalResults.front().second.resultsForFrames.size(), 4000u) << c.name;
    } else {
      EXPECT_EQ(done.maxYpressurekPa, window.processedResults.maxPressurekPa) << c.name;
      EXPECT_EQ(done.maxYforceN, window.processedResults.maxForceN) << c.name;
      EXPECT_LE(head.maxYpressurekPa, done.maxYpressurekPa) << c.name;
    }
    EXPECT_EQ(done.minFrameNumberInChunk, 0) << c.name;
    EXPECT_EQ(chart->navigationLoadController().status(), nullptr) << c.name;
  }
}

// A range read asked for while the rest of the first window is read wins, whichever ends first.
TEST_F(TesmarChartCubitTest, ARangeReadDuringTheOpeningIsNotReplacedByTheFirstWindow) {
  auto chart = open(options(copyOf("long.tesmar")));
  // The chart is out of loading but the opening has not been awaited, so the range below is asked
  // for while the rest of the window may still be on its way.
  ASSERT_TRUE(pumpUntil([&] { return chart->state().index() != 0; }, kLimit));
  testing::runTask(chart->loadFrameRange(100, 199));
  testing::runTask(chart->opened());
  // Gives a late result of the first window time to arrive; if it were still applied, frame 0
  // would be back in front.
  testing::pumpFor(50ms);
  EXPECT_EQ(firstFrame(*loadedOf(chart)), 100);
  EXPECT_EQ(lastFrame(*loadedOf(chart)), 199);
}

// Cancelling the read of the first window's rest keeps its head shown; the preparation then reads
// what the head lacks, so the prepared measurement has every frame.
TEST_F(TesmarChartCubitTest, ACancelledFirstWindowKeepsItsHeadAndThePreparationFillsIn) {
  auto o = options(copyOf("long.tesmar"));
  // Without a budget there is no preparation at all, so the second half of this test depends on
  // this value.
  o.preparationMemoryBudgetBytes = 512 * kMebibyte;
  const auto whole = await(readFrameChunkResults(TesmarIoMagician::createNoCache(), o.file, 0, 10'000));
  auto chart = open(o);
  int cancels = 0;
  auto statuses = chart->navigationLoadController().changes().listen([&](const ChartLoadController::StatusPtr& s) {
    // A background status while frames are already shown is the read of the window's rest. The
    // counter goes up for each such status but cancels only at the first, and the 1 expected below
    // shows that the read was not started again.
    if (s && s->background && loadedOf(chart) && cancels++ == 0) chart->navigationLoadController().cancel();
  });
  const auto opened = waitLoaded(chart);
  EXPECT_EQ(cancels, 1);
  EXPECT_EQ(lastFrame(opened), TesmarChartCubit::kFirstPictureFrames - 1);
  EXPECT_EQ(opened.numberOfFramesToBeShown, 4000);
  EXPECT_EQ(chart->navigationLoadController().status(), nullptr);
  // Giving up the rest of the first window does not count as a cancelled navigation, unlike the
  // cancel of a range that was asked for.
  EXPECT_EQ(chart->cancelledNavigationCount(), 0);
  ASSERT_TRUE(pumpUntil([&] { return chart->hasPreparedFullData(); }, kLimit));
  // The last frame is included here, so 9999 asks for the same 10,000 frames as the direct read
  // above. A gap after the cancelled head would break the comparison.
  testing::runTask(chart->loadFrameRange(0, 9999));
  for (std::size_t d = 0; d < whole.deviceResults.size(); ++d) {
    EXPECT_EQ(*loadedOf(chart)->tesmarDeviceToResults[d].second, whole.deviceResults[d].second.first) << d;
  }
}

TEST_F(TesmarChartCubitTest, SmallMeasurementTotalsAtOnceAndStoredTotalsWithoutAWrite) {
  const auto tiny = copyOf("tiny.tesmar");
  auto small = open(options(tiny));
  const auto& state = waitLoaded(small);
  EXPECT_EQ(state.numberOfFramesToBeShown, 200);
  EXPECT_EQ(state.calculationProgress, CalculationProgress::completed);
  EXPECT_EQ(state.progressLevel, 100);
  ASSERT_TRUE(state.totalResult);
  // Totals computed along with the opening keep their per-frame results, here for all 200 frames;
  // those computed behind a longer window hold cumulative results only.
  EXPECT_EQ(state.totalResult->devicesTotalResults.front().second.resultsForFrames.size(), 200u);
  const auto info = await(TesmarIoMagician::createNoCache()->rawInfo(tiny)).value();
  // The file is read right after the opening has ended, with no wait for a write: for a small
  // measurement the opening includes it.
  EXPECT_TRUE(info.deviceToLastFrameNumber.front().first.cumulativeResult().has_value());

  const auto stored = copyOf("stored.tesmar");
  const auto modified = std::filesystem::last_write_time(stored);
  auto chart = open(options(stored));
  const auto& kept = waitLoaded(chart);
  EXPECT_EQ(kept.calculationProgress, CalculationProgress::completed);
  EXPECT_EQ(kept.totalResult->devicesTotalResults.front().second.resultsForFrames.size(), 4000u);
  // The stored value was an initial result, so getting it back shows that the totals were taken
  // from the header and not computed from the frames.
  EXPECT_EQ(kept.totalResult->devicesTotalResults.front().second.cumulativeResult, CumulativeResult::init(3));
  EXPECT_EQ(chart->statisticsLoadController().generation(), 0);  // no worker
  // An unchanged modification time shows that totals which are already stored are not written
  // again.
  EXPECT_EQ(std::filesystem::last_write_time(stored), modified);
}

// Whoever needs the results stored waits on the chart's claim: it holds from the opening until the
// results are in the file, for totals computed at once and behind the first window, and ends at
// once for stored totals and when the chart closes before it has stored them.
TEST_F(TesmarChartCubitTest, TheClaimOnMissingResultsHoldsUntilTheyAreInTheFile) {
  struct Case {
    const char* file;
    bool closedAtOnce;
  };
  // Computed at once, computed behind the first window, stored already, and a long one whose
  // chart closes before it could store anything.
  for (const Case c : {Case{"tiny.tesmar", false}, Case{"short.tesmar", false}, Case{"stored.tesmar", false},
                       Case{"long.tesmar", true}}) {
    SCOPED_TRACE(c.file);
    const auto file = copyOf(c.file);
    auto o = options(file);
    // The claims belong to this object, so the test must hand in the instance it later asks;
    // claims are looked up there by file.
    o.tesmarIoMagician = TesmarIoMagician::create();
    const auto claims = o.tesmarIoMagician->cumulativeResultsClaims();
    auto chart = open(o);
    // Checked before the event loop runs: the claim has to stand as soon as the chart is created,
    // or another reader could slip in between and find the results neither stored nor claimed.
    EXPECT_TRUE(claims->claimed(file));
    if (c.closedAtOnce) chart->close();
    ASSERT_TRUE(testing::runTask(claims->ended(file, Clock::system(), kLimit)));
    // The closed chart has stored nothing, so there are no totals to look for; that the claim
    // ended is the whole check.
    if (c.closedAtOnce) continue;
    const auto info = await(TesmarIoMagician::createNoCache()->rawInfo(file)).value();
    EXPECT_TRUE(info.deviceToLastFrameNumber.front().first.cumulativeResult().has_value());
  }
}

TEST_F(TesmarChartCubitTest, FirstWindowSize) {
  struct Case {
    std::optional<std::chrono::microseconds> maxDisplayDuration;
    bool showAll;
    std::int64_t window;
  };
  // At 10 ms a frame, 10 s makes 1000 frames. 5 ms is only half a frame but still shows one, and
  // 100 s would be 10,000 frames, so the window stops at the 5000 there are.
  const std::vector<Case> cases = {
      {std::nullopt, false, 4000}, {10s, false, 1000}, {5ms, false, 1}, {std::nullopt, true, 5000}, {100s, false, 5000},
  };
  for (const auto& c : cases) {
    auto o = options(*_files / "stored.tesmar");
    o.maxDisplayDuration = c.maxDisplayDuration;
    o.showAllOnOpen = c.showAll;
    auto chart = open(o);
    EXPECT_EQ(waitLoaded(chart).numberOfFramesToBeShown, c.window) << c.window;
  }
}

TEST_F(TesmarChartCubitTest, RangeRequestsAreClampedQueuedAndSuperseded) {
  auto chart = open(options(*_files / "stored.tesmar"));
  waitLoaded(chart);
  // Clamped and ordered: frames 100 to 4999.
  testing::runTask(chart->loadFrameRange(9000, 100));
  EXPECT_EQ(firstFrame(*loadedOf(chart)), 100);
  EXPECT_EQ(lastFrame(*loadedOf(chart)), 4999);
  // Both ends count: 4999 - 100 + 1 = 4900.
  EXPECT_EQ(loadedOf(chart)->numberOfFramesToBeShown, 4900);
  EXPECT_EQ(loadedOf(chart)->chunkNumber, 0);

  // Three quick requests while a worker read runs: only the last one is emitted.
  std::vector<std::int64_t> emittedFirstFrames;
  auto subscription = chart->stream().listen([&](const TesmarChartState& state) {
    if (const auto* loaded = std::get_if<TesmarChartLoaded>(&state)) emittedFirstFrames.push_back(loaded->minFrameNumberInChunk);
  });
  std::vector<std::string> statusTexts;
  auto statuses = chart->navigationLoadController().changes().listen([&](const ChartLoadController::StatusPtr& s) {
    if (s) statusTexts.push_back(s->text.toString());
  });
  // The chart is a parameter and not a capture. The lambda is a temporary that is gone after this
  // statement, and its captures with it, while a coroutine keeps copies of its by-value parameters
  // in its own frame.
  testing::Pending<bool> a([](auto c) -> QCoro::Task<bool> { co_await c->loadFrameRange(0, 2999); co_return true; }(chart));
  testing::Pending<bool> b([](auto c) -> QCoro::Task<bool> { co_await c->loadFrameRange(1000, 3999); co_return true; }(chart));
  testing::Pending<bool> last([](auto c) -> QCoro::Task<bool> { co_await c->loadFrameRange(2000, 4999); co_return true; }(chart));
  ASSERT_TRUE(last.waitDone(kLimit));
  // Superseded requests must finish too, though their frames are never shown; a caller awaiting
  // one would otherwise hang.
  EXPECT_TRUE(a.done() && b.done());
  EXPECT_EQ(emittedFirstFrames, std::vector<std::int64_t>{2000});
  EXPECT_EQ(loadedOf(chart)->minFrameNumberInChunk, 2000);
  EXPECT_EQ(loadedOf(chart)->maxFrameNumberInChunk, 4999);
  EXPECT_EQ(loadedOf(chart)->chunkNumber, 0);
  ASSERT_FALSE(statusTexts.empty());
  // Frame 2999 at 10 ms is 29.99 s. A search limited to position 0 tests for a prefix, so the
  // status may carry more text after the range.
  EXPECT_EQ(statusTexts.front().rfind("Loading measurement: 0:00:00.000000 \u2013 0:00:29.990000", 0), 0u) << statusTexts.front();
  // While the first read runs, the status also names the range that waits, here frames 2000 to
  // 4999.
  EXPECT_NE(std::find(statusTexts.begin(), statusTexts.end(), "Waiting to load: 0:00:20.000000 \u2013 0:00:49.990000"),
            statusTexts.end());
  EXPECT_EQ(chart->navigationLoadController().status(), nullptr);
  // The same window again starts nothing.
  testing::runTask(chart->loadFrameRange(4999, 2000));
  // The ends are put in order first, so 4999 to 2000 is the window already shown and no state is
  // emitted.
  EXPECT_EQ(emittedFirstFrames.size(), 1u);
}

TEST_F(TesmarChartCubitTest, CancelReturnsToTheLastRangeAndADropDoesNot) {
  auto chart = open(options(*_files / "stored.tesmar"));
  const auto opened = waitLoaded(chart);
  testing::Pending<bool> read([](auto c) -> QCoro::Task<bool> { co_await c->loadFrameRange(1000, 4999); co_return true; }(chart));
  // The status is there as soon as the request has been made, without pumping, so a cancel
  // directly afterwards finds a read to act on.
  ASSERT_TRUE(chart->navigationLoadController().status());
  chart->navigationLoadController().cancel();
  ASSERT_TRUE(read.waitDone(kLimit));
  EXPECT_EQ(chart->cancelledNavigationCount(), 1);
  // The whole state is compared, not just the bounds: a cancelled read leaves no trace in what is
  // shown.
  EXPECT_EQ(*loadedOf(chart), opened);
  // A window that the loaded frames (0 .. 3999) cover but the running read does not: the read is
  // dropped and the count stays.
  testing::Pending<bool> again([](auto c) -> QCoro::Task<bool> { co_await c->loadFrameRange(3000, 4999); co_return true; }(chart));
  chart->retainLoadedFrameRange(3999, 3000);  // covered by the read itself: still wanted
  EXPECT_TRUE(chart->navigationLoadController().status());
  // Frames 2000 to 2999 are loaded already and lie outside the running read of 3000 to 4999, so
  // that read serves nothing any more.
  chart->retainLoadedFrameRange(2999, 2000);
  ASSERT_TRUE(again.waitDone(kLimit));
  EXPECT_EQ(chart->cancelledNavigationCount(), 1);
  EXPECT_EQ(*loadedOf(chart), opened);
  EXPECT_EQ(chart->navigationLoadController().status(), nullptr);
  // Only partly covered by the loaded frames: the read stays wanted.
  testing::Pending<bool> wanted([](auto c) -> QCoro::Task<bool> { co_await c->loadFrameRange(3500, 4999); co_return true; }(chart));
  // The wanted window 3000 to 4200 runs past the last loaded frame, 3999, so the loaded frames
  // can't stand in for the read.
  chart->retainLoadedFrameRange(4200, 3000);
  ASSERT_TRUE(wanted.waitDone(kLimit));
  EXPECT_EQ(loadedOf(chart)->minFrameNumberInChunk, 3500);
}

TEST_F(TesmarChartCubitTest, ReadsThatCannotBeShownLeaveTheStateAndSayWhy) {
  auto o = options(*_files / "stored.tesmar");
  o.maxDisplayDuration = 2s;  // a first window of 200 frames, read on the event loop
  // 256 MiB reserve + 1 MiB: 3700 frames of 3 cells (608 bytes each) do not fit.
  o.memoryProbe = std::make_shared<FixedMemoryProbe>(257 * kMebibyte);
  auto chart = open(o);
  const auto opened = waitLoaded(chart);
  // 200 frames at 608 bytes take 121,600 bytes, well within the 1 MiB left after the reserve, so
  // the opening itself succeeds.
  EXPECT_EQ(opened.numberOfFramesToBeShown, 200);
  // Frames 1000 to 4699 are 3700 frames: 3700 * 608 = 2,249,600 bytes against 1,048,576 left. The
  // request ends normally, and the failure appears in the status only.
  testing::runTask(chart->loadFrameRange(1000, 4699));
  EXPECT_EQ(*loadedOf(chart), opened);
  ASSERT_TRUE(chart->navigationLoadController().status());
  EXPECT_TRUE(chart->navigationLoadController().status()->failed);
  EXPECT_EQ(chart->navigationLoadController().status()->text.toString(),
            "Unable to load 0:00:10.000000 \u2013 0:00:46.990000.\n"
            "Not enough available memory for this range. Choose a shorter time range.");
  // A window that fits goes through and clears the failure.
  testing::runTask(chart->loadFrameRange(1000, 1999));
  // 1000 frames take 608,000 bytes and fit. The null status below shows that a failed status stays
  // only until a later read succeeds.
  EXPECT_EQ(loadedOf(chart)->minFrameNumberInChunk, 1000);
  EXPECT_EQ(chart->navigationLoadController().status(), nullptr);
}

TEST_F(TesmarChartCubitTest, OpeningFailuresEndInTheErrorState) {
  struct Case {
    const char* name;
    std::filesystem::path file;
    std::optional<std::int64_t> availableBytes;
    std::string loadText;  // empty: none expected
  };
  const std::vector<Case> cases = {
      {"unreadable file", _dir / "missing.tesmar", std::nullopt, ""},
      // The first read fails: not left loading for ever.
      {"first read does not fit", copyOf("long.tesmar"), 257 * kMebibyte,
       "Unable to load 0:00:00.000000 \u2013 0:00:39.990000.\n"
       "Not enough available memory for this range. Choose a shorter time range."},
  };
  for (const auto& c : cases) {
    // The capture starts before the chart is opened, as the failure is logged during the opening.
    testing::LogCapture log(vizLog());
    auto o = options(c.file);
    o.memoryProbe = std::make_shared<FixedMemoryProbe>(c.availableBytes);
    auto chart = open(o);
    ASSERT_TRUE(pumpUntil([&] { return chart->state().index() != 0; }, kLimit)) << c.name;
    const auto* error = std::get_if<TesmarChartError>(&chart->state());
    ASSERT_TRUE(error) << c.name << ": " << toString(chart->state());
    EXPECT_EQ(error->error, TesmarChartErrors::cannotOpenFile);
    // The load text tells why a read was refused. 39.99 s is frame 3999, the end of the first
    // window, so the message names the range that was tried and not the whole file.
    if (!c.loadText.empty()) {
      ASSERT_TRUE(error->loadText) << c.name;
      EXPECT_EQ(error->loadText->toString(), c.loadText) << c.name;
    }
    EXPECT_TRUE(log.contains("initial load file failed with TesmarChartLoading")) << c.name;
    EXPECT_FALSE(chart->hasPreparedFullData());
  }
}

TEST_F(TesmarChartCubitTest, CancellingOrClosingTheFirstReadEndsTheOpeningQuietly) {
  auto o = options(copyOf("long.tesmar"));
  o.preparationMemoryBudgetBytes = 512 * kMebibyte;
  auto cancelled = open(o);
  // Waits for the status of the very first read, before even the head is shown, so that the cancel
  // hits the opening itself.
  ASSERT_TRUE(pumpUntil([&] { return cancelled->navigationLoadController().status() != nullptr; }, kLimit));
  EXPECT_TRUE(cancelled->navigationLoadController().status()->initial);
  cancelled->navigationLoadController().cancel();
  testing::runTask(cancelled->opened());
  // With nothing shown yet there is no state to return to: the chart stays loading and does not
  // report an error. The opening still completes, so awaiting it doesn't block.
  EXPECT_TRUE(std::holds_alternative<TesmarChartLoading>(cancelled->state()));
  EXPECT_FALSE(cancelled->hasPreparedFullData());
  // A generation of 0 shows that the preparation was never begun, although the budget would have
  // allowed it.
  EXPECT_EQ(cancelled->preparationLoadController().generation(), 0);

  auto closed = open(options(copyOf("long.tesmar")));
  // Counts states of every kind, so an error emitted after closing would be noticed as well as a
  // loaded one.
  int emitted = 0;
  auto subscription = closed->stream().listen([&](const TesmarChartState&) { ++emitted; });
  ASSERT_TRUE(pumpUntil([&] { return closed->navigationLoadController().status() != nullptr; }, kLimit));
  closed->close();
  testing::runTask(closed->opened());
  testing::pumpFor(50ms);
  EXPECT_EQ(emitted, 0);
}

TEST_F(TesmarChartCubitTest, CancelledTotalsShowAsCancelledAndWriteNothing) {
  const auto file = copyOf("long.tesmar");
  const auto modified = std::filesystem::last_write_time(file);
  auto chart = open(options(file));
  // The user cancels the totals the moment their status appears.
  auto cancelAtOnce = chart->statisticsLoadController().changes().listen([&](const ChartLoadController::StatusPtr& s) {
    // The stream also delivers an empty status when the work ends, so the check keeps the cancel
    // to a running calculation.
    if (s) chart->statisticsLoadController().cancel();
  });
  waitLoaded(chart);
  ASSERT_TRUE(pumpUntil([&] { return totalsDone(chart); }, kLimit));
  EXPECT_EQ(loadedOf(chart)->calculationProgress, CalculationProgress::cancelled);
  EXPECT_FALSE(loadedOf(chart)->totalResult);
  EXPECT_EQ(chart->statisticsLoadController().status(), nullptr);
  testing::LogCapture log(vizLog());
  // The pictures need finished totals; without them the call only logs, and the message is the
  // same for cancelled totals as for running ones.
  chart->getMVPandMPP();
  EXPECT_TRUE(log.contains("getMVPandMPP while calculation is in progress: "));
  testing::pumpFor(50ms);
  // The pump before this gives a stray write time to happen, so that an equal time means
  // something.
  EXPECT_EQ(std::filesystem::last_write_time(file), modified);
}

TEST_F(TesmarChartCubitTest, ResultPicturesFromTheTotals) {
  auto chart = open(options(copyOf("tiny.tesmar")));
  const auto& state = waitLoaded(chart);
  // A copy, because the next call replaces the state this comes from.
  const auto totals = state.totalResult->devicesTotalResults.front();
  testing::LogCapture log(vizLog());
  chart->getMVPandMPP();
  const auto& pictured = *loadedOf(chart);
  ASSERT_EQ(pictured.maximumPressurePicture.size(), 1u);
  struct Picture {
    const TesmarDevicePictures* pictures;
    std::int64_t marker;
    std::optional<MethodOfMVPCalulation> method;
  };
  // The pictures travel as ordinary result frames, so negative frame numbers mark them and can't
  // clash with measured frames. A picture without a method is the maximum per cell; the other
  // three differ in what the mean is taken over.
  for (const auto& p : {Picture{&pictured.maximumPressurePicture, -100000, std::nullopt},
                        Picture{&pictured.meanValuePictureAll, -100001, MethodOfMVPCalulation::mvpOverAll},
                        Picture{&pictured.meanValuePictureLoadedFrames, -100002, MethodOfMVPCalulation::mvpOverLoadedFrames},
                        Picture{&pictured.meanValuePictureLoadedCells, -100003, MethodOfMVPCalulation::mvpOverLoadedCells}}) {
    const auto& frame = p.pictures->front().second.front();
    EXPECT_EQ(frame.frameNumber(), p.marker);
    // A picture was not measured at one moment: it carries a fixed time and no raw data, just one
    // pressure for each of the three cells.
    EXPECT_EQ(frame.dateTime(), DateTime::local(0));
    EXPECT_TRUE(frame.rawData().empty());
    ASSERT_EQ(frame.pressures().size(), 3u);
    // Cell 1 stands for the others, and 200 is the number of frames the mean refers to.
    const double expected = p.method ? totals.second.getMVPValueForCell(totals.first, *p.method, 1, 200)
                                     : totals.second.cumulativeResult.maximumPressureInCellskPa()[1];
    EXPECT_DOUBLE_EQ(frame.pressures()[1], expected) << p.marker;
  }
  // The upper bound now follows the maximum of the whole measurement, so that no cell of the
  // pictures exceeds it.
  EXPECT_EQ(pictured.maxYpressurekPa, totals.second.cumulativeResult.maximumPressurekPa());
  chart->getMVPandMPP();
  // A second call computes nothing and only logs, so repeated requests are harmless.
  EXPECT_TRUE(log.contains("getMVPandMPP already calculated: TesmarChartLoaded{sharedState: "));
  chart->updateForcePictureOption(ForcePictureDisplayOptions::meanValuePictureAll);
  EXPECT_EQ(loadedOf(chart)->forcePictureOption, ForcePictureDisplayOptions::meanValuePictureAll);
  EXPECT_EQ(loadedOf(chart)->toString().find("tesmarDeviceToResults: [T], "), loadedOf(chart)->toString().find("tesmarDeviceToResults"));
}

TEST_F(TesmarChartCubitTest, PreparedMeasurementServesRangesFromMemoryAndPlaybackWindows) {
  auto o = options(copyOf("long.tesmar"));
  o.preparationMemoryBudgetBytes = 512 * kMebibyte;
  auto chart = open(o);
  waitLoaded(chart);
  ASSERT_TRUE(pumpUntil([&] { return chart->hasPreparedFullData(); }, kLimit));
  // Taken once the preparation is done, to compare with the count after the steps below.
  const int workerReads = chart->navigationLoadController().generation();
  struct Step {
    std::optional<std::pair<std::int64_t, std::int64_t>> viewport;
    std::int64_t frame, windowSize, first, last;
  };
  // Without a viewport the frames fall into blocks of the first window size: 9500 lies in the
  // block from 8000, which ends at 9999. The viewport 100 to 300 spans 201 frames. Frame 200 lies
  // inside and keeps it, 350 starts a new span of that width, and 9950 would run past the end, so
  // the span is moved back to 9799. The steps build on each other and must stay in this order.
  const std::vector<Step> steps = {
      {std::nullopt, 9500, 4000, 8000, 9999},
      {std::nullopt, 5000, 6000, 4000, 7999},  // the first size stays
      {std::pair{100, 300}, 50, 4000, 0, 200},
      {std::pair{100, 300}, 350, 4000, 350, 550},
      {std::pair{100, 300}, 200, 4000, 100, 300},
      {std::pair{100, 300}, 9950, 4000, 9799, 9999},
  };
  for (const auto& s : steps) {
    // The ends are handed over high first and still mean 100 to 300.
    if (s.viewport) chart->setNavigationViewport(s.viewport->second, s.viewport->first);
    testing::runTask(chart->updateOnReadMeasurement(s.frame, s.windowSize));
    EXPECT_EQ(firstFrame(*loadedOf(chart)), s.first) << s.frame;
    EXPECT_EQ(lastFrame(*loadedOf(chart)), s.last) << s.frame;
  }
  // Cut from memory: each read began and finished a status, none ran a worker.
  EXPECT_GT(chart->navigationLoadController().generation(), workerReads);
  // A window size of 0 changes nothing.
  const auto before = *loadedOf(chart);
  testing::runTask(chart->updateOnReadMeasurement(10, 0));
  EXPECT_EQ(*loadedOf(chart), before);
}

TEST_F(TesmarChartCubitTest, NoPreparationWithoutBudgetOrWithAFilter) {
  auto filtered = options(copyOf("tiny.tesmar"));
  filtered.preparationMemoryBudgetBytes = 512 * kMebibyte;
  filtered.pressureHysteresisFilter = TesmarPressureHysteresisFilter{};
  auto none = options(copyOf("tiny.tesmar"));
  // One has a budget but also a filter, the other has no filter but no budget. Either is enough to
  // rule the preparation out, even when it is asked for outright as below.
  for (auto o : {filtered, none}) {
    auto chart = open(o);
    waitLoaded(chart);
    testing::runTask(chart->prepareFullData());
    EXPECT_FALSE(chart->hasPreparedFullData());
  }
}

TEST(TesmarChartFunctionsTest, TimeToFrameAndResultAtFrame) {
  // 12.4 / 5 is 2.48 and rounds to 2, while 12.5 / 5 is exactly 2.5 and goes to 3. Halves round
  // away from zero, so -12.5 gives -3. A sample time of zero or a time that is not a number gives
  // frame 0 instead of an undefined conversion.
  EXPECT_EQ(tesmarChartTimeToFrame(5000us, 12.4), 2);
  EXPECT_EQ(tesmarChartTimeToFrame(5000us, 12.5), 3);
  EXPECT_EQ(tesmarChartTimeToFrame(5000us, -12.5), -3);
  EXPECT_EQ(tesmarChartTimeToFrame(0us, 12.5), 0);
  EXPECT_EQ(tesmarChartTimeToFrame(5000us, std::nan("")), 0);
  std::vector<TesmarResultsForFrame> results;
  // The frame numbers have gaps, so a frame's place in the list can't be worked out from its
  // number.
  for (std::int64_t n : {3, 4, 6, 9}) results.emplace_back(0, 0, Point3{}, 0, 0, 0, 0, n, AdjustedTesmarFrame());
  for (std::int64_t n : {3, 6, 9}) EXPECT_EQ(tesmarResultAtFrame(results, n)->frameNumber(), n);
  // Before the first, in a gap and after the last: the lookup wants an exact match and does not
  // fall back to a neighbour.
  for (std::int64_t n : {2, 5, 10}) EXPECT_EQ(tesmarResultAtFrame(results, n), nullptr);
  EXPECT_EQ(tesmarResultAtFrame({}, 0), nullptr);
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

// A write-back of a file whose write-back still runs through the same front end is skipped (it
// would store the same totals), whatever the path's spelling; once the first has ended the file
// can be written again. Front ends of their own do not see each other's writes.
TEST(ChartTotalsWriteBackTest, OneWriteBackOfAFileAtATime) {
  testing::TempDir dir;
  // The folder has to exist, because on some systems a path through "sub/.." resolves only if
  // "sub" is really there.
  std::filesystem::create_directories(dir / "sub");
  const auto file = dir / "single.tesmar";
  writeChartMeasurement(file, {{chartConfiguration("mat", 3), 50}});
  const auto info = await(TesmarIoMagician::createNoCache()->rawInfo(file));
  ASSERT_TRUE(info.isSuccess());
  const auto device = info.value().deviceToLastFrameNumber.at(0).first.offlineInformation();
  // The maximum serves as a mark: reading it back tells which of the writes below ended up in the
  // file.
  const auto totalsOf = [&](double maximum) {
    TesmarTotalResult totals;
    totals.devicesTotalResults.emplace_back(
        device, DeviceTotalResult{{}, CumulativeResult({maximum, 0, 0}, {0, 0, 0}, {1, 0, 0}, 1, maximum, 1, 1, 1, 1, 0, 0, 0)});
    return totals;
  };
  const auto stored = [&] {
    // Each call opens the file afresh, so the answer is what is on disk and not what a front end
    // remembers.
    return await(TesmarIoMagician::createNoCache()->rawInfo(file)).value().deviceToLastFrameNumber.at(0).first.cumulativeResult();
  };
  const auto turns = MeasurementFileTurns::create();
  // Path, front end and totals are taken by value and so live in the coroutine's frame. The
  // captured turns live in the lambda, which is why it is named and kept until every write has
  // ended.
  const auto writeBack = [turns](std::filesystem::path path, std::shared_ptr<TesmarIoMagician> magician,
                                 TesmarTotalResult totals) -> QCoro::Task<bool> {
    co_await updateFileWithCalculationResult(std::move(path), std::move(magician), turns, std::move(totals));
    co_return true;
  };
  const auto magician = TesmarIoMagician::create();
  testing::Pending<bool> first(writeBack(file, magician, totalsOf(10)));
  testing::Pending<bool> second(writeBack(dir / "sub" / ".." / "single.tesmar", magician, totalsOf(20)));
  // The skipped write completes at once, without waiting for the one in progress, so its caller
  // must not take completion as a sign that the file is written.
  EXPECT_TRUE(second.done());
  EXPECT_FALSE(first.done());
  ASSERT_TRUE(first.waitDone());
  // 10 and not 20: the second call was dropped, not queued.
  EXPECT_EQ(stored(), totalsOf(10).devicesTotalResults[0].second.cumulativeResult);

  testing::Pending<bool> again(writeBack(file, magician, totalsOf(30)));
  // A different front end, so this write is not skipped, but it shares the turns and therefore
  // waits for the rewrite before it.
  testing::Pending<bool> elsewhere(writeBack(file, TesmarIoMagician::create(), totalsOf(40)));
  EXPECT_FALSE(again.done());
  EXPECT_FALSE(elsewhere.done());
  ASSERT_TRUE(again.waitDone());
  ASSERT_TRUE(elsewhere.waitDone());
  // The rewrites of one file take turns: the one started last is in the file.
  EXPECT_EQ(stored(), totalsOf(40).devicesTotalResults[0].second.cumulativeResult);
}

// Totals written back go to the devices in file order: two mats of one id (or of none) each keep
// their own instead of both taking the last one's.
TEST(ChartTotalsWriteBackTest, DevicesOfOneIdKeepTheirOwnTotals) {
  for (const std::string id : {"", "mat"}) {
    SCOPED_TRACE("id \"" + id + "\"");
    testing::TempDir dir;
    const auto file = dir / "pair.tesmar";
    // Id and cell count are the same for both devices, so their place in the file is all that
    // tells them apart.
    writeChartMeasurement(file, {{chartConfiguration(id, 3), 50}, {chartConfiguration(id, 3), 50}});
    const auto info = await(TesmarIoMagician::createNoCache()->rawInfo(file));
    ASSERT_TRUE(info.isSuccess());
    const auto& devices = info.value().deviceToLastFrameNumber;
    ASSERT_EQ(devices.size(), 2u);
    // The two results differ in size, 3 against 5 cells, only to be distinguishable when read
    // back; the size plays no part in choosing the device.
    const auto left = CumulativeResult::init(3);
    const auto right = CumulativeResult::init(5);
    TesmarTotalResult totals;
    // The entries must be in the order of the devices in the file, since the write-back pairs them
    // by position.
    totals.devicesTotalResults.emplace_back(devices[0].first.offlineInformation(), DeviceTotalResult{{}, left});
    totals.devicesTotalResults.emplace_back(devices[1].first.offlineInformation(), DeviceTotalResult{{}, right});
    testing::runTask(updateFileWithCalculationResult(file, TesmarIoMagician::createNoCache(), MeasurementFileTurns::create(), totals));
    const auto after = await(TesmarIoMagician::createNoCache()->rawInfo(file));
    ASSERT_TRUE(after.isSuccess());
    EXPECT_EQ(after.value().deviceToLastFrameNumber[0].first.cumulativeResult(), left);
    EXPECT_EQ(after.value().deviceToLastFrameNumber[1].first.cumulativeResult(), right);
  }
}

}  // namespace
}  // namespace quantorium
