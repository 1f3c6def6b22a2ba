/*
 * Exercises the cubit behind a single-file chart from opening to closing, with a fake reader that
 * counts reads and can hold or fail them. Opening reads the first second and the summary, then
 * chooses between a prepared table and chunked reading. After that, window changes go through the
 * viewport controller and end either in bounded reads or in a cut from the table. The fixture
 * keeps the reader apart from the cubit, so a second cubit can open the same file, and it closes
 * the cubit after each test.
 */
#include <gtest/gtest.h>

#include "core/app_config.h"
#include "core/logging_archive.h"
#include "fake_force_chart_reader.h"
#include "force_chart_fixtures.h"
#include "force_charts/one_source_cubit.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using namespace testing;

// The first device's points as the chart draws them.
std::vector<ChartData> samplesOf(const OneSourceCubit& cubit) {
  // Needs a loaded cubit with at least one device. The samples are copied out because a later
  // window or unit change replaces the points.
  const auto& points = *cubit.devicePoints()[0].second;
  std::vector<ChartData> samples;
  for (std::size_t i = 0; i < points.size(); ++i) samples.push_back(points.sample(i));
  return samples;
}

// Gives the strategy choice a fixed amount of memory, so the result does not depend on the
// machine; no value means the amount is unknown.
struct FixedMemory : AvailableMemoryProbe {
  explicit FixedMemory(std::optional<std::int64_t> bytes) : bytes(bytes) {}
  std::optional<std::int64_t> availableBytes() const override { return bytes; }
  std::optional<std::int64_t> bytes;
};

// `minutes` of 100 Hz frames of one left insole; force = frame number % 100.
OmbrilexMeasurement insoleMeasurement(int minutes, std::map<std::int64_t, std::string> notes = {}) {
  // Only the heel has a size, and 1000 makes the figure in kPa equal to the force in newton: 99 /
  // 1000 x 1000 = 99.
  const auto device = forceDevice("Insole", Chirality::left, OmbrilexSensorDivision::heelMidFront,
                                  OmbrilexImuOptions::none,
                                  std::map<OmbrilexSensorArea, std::int64_t>{{OmbrilexSensorArea::heel, 1000}});
  auto measurement = forceMeasurement(
      {{device,
        forceFrames(device, 0, minutes * 6000, [](std::int64_t n, std::size_t) { return static_cast<double>(n % 100); }),
        forceHeader(device)}},
      10ms, std::move(notes));
  // The header is changed as a copy and put into a new measurement. Its comment is what a newly
  // gathered summary should take over.
  auto main = measurement.mainHeader();
  main.comment = "jump test";
  return measurement.withMainHeader(main);
}

class OneSourceCubitTest : public ::testing::Test {
 protected:
  // Closing is awaited before the log archive is disposed of, so no tracked read outlives the
  // test. A test may have closed the cubit itself, so closing twice has to work.
  void TearDown() override {
    if (cubit) (void)await(closed());
    (void)loggingArchive().dispose();
  }

  // Returns a value only so that await and Pending have something to hand back.
  QCoro::Task<bool> closed() {
    co_await cubit->closeAndWait();
    co_return true;
  }

  void open(OmbrilexMeasurement measurement, std::optional<std::int64_t> memory = std::nullopt) {
    reader = std::make_shared<FakeForceChartReader>(std::move(measurement));
    // The flag is read here, so a test has to set it before calling open.
    if (!reportMissing) reader->report = OmbrilexMeasurementReport{{{5, "stored"}}, "stored comment", {}, {}, {}, {}};
    makeCubit(memory);
  }

  void makeCubit(std::optional<std::int64_t> memory) {
    // The factory holds its own reference to the reader and not to the fixture. Every reader it
    // hands out is this one object, so the counters cover all reads and an appended summary is
    // still there for the next cubit.
    auto shared = reader;
    cubit = OneSourceCubit::create(
        "/archive/a.load",
        {[shared] { return std::static_pointer_cast<ForceChartFileReader>(shared); },
         std::make_shared<FixedMemory>(memory),
         FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", dir.path().string(), false}),
                               dir.path())});
    // Each cubit gets a fresh list, and the listener shares its ownership, so states from an
    // earlier cubit do not mix in.
    states = std::make_shared<std::vector<OneSourceChartState>>();
    subscription = cubit->stream().listen([s = states](const OneSourceChartState& state) { s->push_back(state); });
  }

  QCoro::Task<bool> initialLoad(DisplayUnitFormat unit = DisplayUnitFormat::newton,
                                std::optional<VisibleSeriesMap> visible = std::nullopt) {
    co_await cubit->initialLoadFile(unit, std::move(visible));
    co_return true;
  }

  // Throws std::bad_variant_access when the cubit is in another state, which fails the test
  // instead of reading wrong data.
  const OneSourceLoaded& loaded() const { return std::get<OneSourceLoaded>(cubit->state()); }

  TempDir dir;
  bool reportMissing = false;
  std::shared_ptr<FakeForceChartReader> reader;
  std::shared_ptr<OneSourceCubit> cubit;
  std::shared_ptr<std::vector<OneSourceChartState>> states;
  Subscription subscription;
};

TEST_F(OneSourceCubitTest, OpeningReadsTheFirstSecondLengthAndSummary) {
  open(insoleMeasurement(2));
  // Set up before the load, because the strategy line is logged during it.
  LogCapture log(vizLog());
  ASSERT_TRUE(await(initialLoad()));
  ASSERT_EQ(reader->reads.size(), 1u);
  // The first second is asked for with 1 ms more, which takes in frame 100 at exactly 1000 ms.
  EXPECT_EQ(reader->reads[0], std::make_pair(std::chrono::microseconds(0), std::chrono::microseconds(1001ms)));
  const auto& state = loaded();
  EXPECT_EQ(state.measurementLength, 120s);
  EXPECT_EQ(state.sampleRate, 10ms);
  EXPECT_EQ(state.sensorsCount, 1);
  EXPECT_EQ(state.comment, "jump test");
  EXPECT_EQ(state.report.comment, "stored comment");
  EXPECT_TRUE(state.canShowPressure);
  EXPECT_EQ(state.maxRange, 1s);
  EXPECT_EQ(states->front(), OneSourceChartState(OneSourceLoading{false}));
  // The stored summary was found, so the notes need no pass over the file.
  EXPECT_EQ(reader->notesReads, 0);
  ASSERT_FALSE(cubit->seriesData().empty());
  EXPECT_EQ(cubit->seriesData()[0].second->data().size(), 101u);  // frames 0..100
  EXPECT_EQ(cubit->series().front()->name(), "Insole_L_total");
  // 64 MiB when the memory is unknown: 12,000 frames x 256 bytes fit.
  EXPECT_TRUE(log.contains("[LoadChart] strategy=preparedFullData framesPerDevice=12000 devices=1 "
                           "estimatedPeakBytes=3072000 budgetBytes=536870912"));

  ASSERT_TRUE(await(initialLoad()));
  EXPECT_EQ(reader->reads.size(), 1u);  // already loaded: nothing read again
}

TEST_F(OneSourceCubitTest, AFileWithoutSummaryGetsItsNotesGatheredAndStored) {
  reportMissing = true;
  open(insoleMeasurement(1, {{1500, "landing"}, {30'000, "second jump"}}));
  ASSERT_TRUE(await(initialLoad()));
  // Loading with true appears while the notes are gathered; an opening that finds a summary starts
  // with false.
  EXPECT_NE(std::find(states->begin(), states->end(), OneSourceChartState(OneSourceLoading{true})), states->end());
  EXPECT_EQ(reader->notesReads, 1);
  EXPECT_EQ(reader->appends, 1);
  EXPECT_EQ(loaded().report.notes, (std::map<std::int64_t, std::string>{{1500, "landing"}, {30'000, "second jump"}}));
  // The comment comes from the measurement's main header, as there was no stored one.
  EXPECT_EQ(loaded().report.comment, "jump test");
  EXPECT_FALSE(cubit->loadController().status());

  // Opened again, the stored summary is found and no notes are read.
  (void)await(closed());
  // Takes the same reader, which now holds the summary appended by the first cubit. The counts
  // below staying at 1 show that it was used.
  makeCubit(std::nullopt);
  ASSERT_TRUE(await(initialLoad()));
  EXPECT_EQ(reader->notesReads, 1);
  EXPECT_EQ(reader->appends, 1);
  EXPECT_EQ(loaded().report.notes.size(), 2u);
}

TEST_F(OneSourceCubitTest, AFileThatCannotBeWrittenKeepsItsNotesInMemory) {
  reportMissing = true;
  open(insoleMeasurement(1, {{1500, "landing"}}));
  reader->appendFails = true;
  ASSERT_TRUE(await(initialLoad()));
  EXPECT_EQ(reader->appends, 1);
  // Nothing was stored, yet the loaded state has the notes: a failed append must not fail the
  // opening.
  EXPECT_FALSE(reader->report);
  EXPECT_EQ(loaded().report.notes, (std::map<std::int64_t, std::string>{{1500, "landing"}}));
  EXPECT_EQ(loaded().report.comment, "jump test");
}

TEST_F(OneSourceCubitTest, AFirstReadFailureEndsInErrorThenInitial) {
  open(insoleMeasurement(1));
  reader->failing = {{0s, 1s}};
  ASSERT_TRUE(await(initialLoad()));
  // Loading, error, initial: the cubit does not stay in the error state, while the load controller
  // keeps the message for the user.
  ASSERT_EQ(states->size(), 3u);
  EXPECT_EQ((*states)[1], OneSourceChartState(OneSourceError{MeasurementIoMagicianFailure::chunkSizeAndFrameCountDesync}));
  EXPECT_EQ((*states)[2], OneSourceChartState(OneSourceInitial{}));
  const auto status = cubit->loadController().status();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->failed);
  EXPECT_EQ(status->text, ChartLoadText::of(ChartLoadMessage::readFailed));
}

// Takes the start before the end, the reverse of the controller. The cubit is held by reference
// and has to outlive the task.
QCoro::Task<ForceChartSeriesList> setWindow(OneSourceCubit& cubit, std::chrono::microseconds start,
                                            std::chrono::microseconds end, int target = 8000) {
  co_return co_await cubit.viewportController().setWindow(cubit.unit(), end, LoadViewportChangeSource::slider, start,
                                                         target);
}

TEST_F(OneSourceCubitTest, ChunkedWindowsReadBoundedChunksWithGapsAfterFailures) {
  // Zero is not the same as unknown here. Without a value, 120,000 frames x 256 bytes, about 31
  // MB, would fit the 64 MiB default and be prepared.
  open(insoleMeasurement(20), std::int64_t{0});  // no memory: chunked
  ASSERT_TRUE(await(initialLoad()));
  ASSERT_EQ(cubit->strategyDecision()->strategy, LoadDataStrategy::chunked);
  auto& viewport = cubit->viewportController();
  viewport.configure(1s, 1s, loaded().measurementLength);
  std::vector<int> revisions;
  auto revisionSubscription = cubit->chartDataRevisionStream().listen([&](int r) { revisions.push_back(r); });

  // Drops the read made by the opening, so that only the reads of the window are counted.
  reader->reads.clear();
  (void)await(setWindow(*cubit, 600s, 720s));
  // A 2-minute window: a 6-minute data range, read as 240 s and 120 s (each with 1 ms more).
  ASSERT_EQ(reader->reads.size(), 2u);
  EXPECT_EQ(reader->reads[0], std::make_pair(std::chrono::microseconds(480s), std::chrono::microseconds(720001ms)));
  EXPECT_EQ(reader->reads[1], std::make_pair(std::chrono::microseconds(720s), std::chrono::microseconds(840001ms)));
  // One window length is loaded on each side: 600 - 120 and 720 + 120 s. Small moves then find
  // data already there.
  EXPECT_EQ(viewport.state().dataStart, 480s);
  EXPECT_EQ(viewport.state().dataEnd, 840s);
  EXPECT_EQ(viewport.state().seriesDataRanges.at("Insole_L").start, 480s);
  // The revision rises once for the whole window, not once per chunk.
  EXPECT_EQ(revisions, std::vector<int>{1});
  EXPECT_EQ(viewport.state().dataRevision, 1);
  EXPECT_EQ(loaded().rangeStart, 600s);
  EXPECT_EQ(loaded().maxRange, 120s);
  EXPECT_EQ(loaded().oldAxisVisibleMax, 720'000);
  const auto& data = cubit->seriesData()[0].second->data();
  // The loaded range is three windows long, so the target of 8000 becomes 24,000; its 36,000
  // frames have to be thinned.
  EXPECT_LE(data.size(), 24'002u);  // the data target's cap, plus rounding
  EXPECT_TRUE(std::is_sorted(data.begin(), data.end(), [](const auto& a, const auto& b) { return a.x < b.x; }));

  // The middle one of three chunks fails: its range is unreadable and a value-less point breaks
  // the line between the two good chunks.
  reader->reads.clear();
  reader->failing = {{240s, 480s}};
  (void)await(setWindow(*cubit, 240s, 480s, 2000));
  // The window of 240 to 480 s loads 0 to 720 s, which is three chunks of 240 s.
  ASSERT_EQ(reader->reads.size(), 3u);
  ASSERT_EQ(viewport.state().unreadableRanges.size(), 1u);
  EXPECT_EQ(viewport.state().unreadableRanges[0], (LoadTimeRange{240s, 480s}));
  const auto& gapped = cubit->seriesData()[0].second->data();
  const auto gap = std::find_if(gapped.begin(), gapped.end(), [](const ChartData& p) { return !p.total; });
  ASSERT_NE(gap, gapped.end());
  EXPECT_GT(gap->x, 240'000);
  EXPECT_LT(gap->x, 480'001);
  // A window with a failed chunk is still committed and gets its own revision.
  EXPECT_EQ(revisions.back(), 2);
}

TEST_F(OneSourceCubitTest, ANewerWindowStopsTheOlderReadAtItsNextChunk) {
  open(insoleMeasurement(20), std::int64_t{0});
  ASSERT_TRUE(await(initialLoad()));
  cubit->viewportController().configure(1s, 1s, loaded().measurementLength);
  reader->reads.clear();
  reader->holdReads = true;
  // The range of 0 to 1200 s is cut off at the start and ends with the file: 5 x 240 s.
  Pending<ForceChartSeriesList> first(setWindow(*cubit, 0s, 600s));  // 5 chunks
  Pending<ForceChartSeriesList> second(setWindow(*cubit, 900s, 960s));
  // One read from each window is being held; the second did not have to wait for the first.
  ASSERT_EQ(reader->reads.size(), 2u);
  reader->releaseReads();
  ASSERT_TRUE(first.waitDone());
  ASSERT_TRUE(second.waitDone());
  EXPECT_EQ(reader->reads.size(), 2u);  // the first stopped after its first chunk
  // 900 s less the window length of 60 s, so the newer window won although both reads were
  // released together.
  EXPECT_EQ(cubit->viewportController().state().dataStart, 840s);
  EXPECT_EQ(cubit->seriesData()[0].second->data().front().x, 840'000);
}

TEST_F(OneSourceCubitTest, PreparedDataServeWindowsOnceReadyAndAUnitChangeReloadsTheWindow) {
  open(insoleMeasurement(5), std::int64_t{8} << 30);
  ASSERT_TRUE(await(initialLoad()));
  ASSERT_EQ(cubit->strategyDecision()->strategy, LoadDataStrategy::preparedFullData);
  // The table is built in the background after the opening has returned, so the test has to wait
  // for it before it asks for a window.
  ASSERT_TRUE(pumpUntil([&] { return cubit->preparedData() != nullptr; }, 30s));
  EXPECT_EQ(reader->wholeReads, 1);
  auto& viewport = cubit->viewportController();
  viewport.configure(1s, 1s, loaded().measurementLength);
  reader->reads.clear();
  (void)await(setWindow(*cubit, 60s, 120s, 1000));
  EXPECT_TRUE(reader->reads.empty());
  // The window is read from the prepared table in place; the opening's samples are let go.
  ASSERT_TRUE(cubit->devicePoints()[0].second->isPrepared());
  EXPECT_TRUE(cubit->seriesData()[0].second->data().empty());
  const auto newton = samplesOf(*cubit);
  ASSERT_FALSE(newton.empty());
  EXPECT_EQ(newton.front().x, 0);
  // The window of 60 to 120 s brings 60 s on each side, and the end of the range at 180,000 ms is
  // itself a point.
  EXPECT_EQ(newton.back().x, 180'000);

  // The cubit is a parameter and not a capture: a coroutine keeps its parameters, but the lambda
  // object is gone after this statement while the task may still run.
  Pending<bool> change([](std::shared_ptr<OneSourceCubit> c) -> QCoro::Task<bool> {
    co_await c->changeDisplayUnitFormat(DisplayUnitFormat::kPa);
    co_return true;
  }(cubit));
  ASSERT_TRUE(change.waitDone());
  EXPECT_EQ(viewport.state().lastSource, LoadViewportChangeSource::external);
  // The reload after a unit change keeps the window the user had and replaces only the values.
  EXPECT_EQ(viewport.state().windowStart, 60s);
  EXPECT_EQ(viewport.state().windowEnd, 120s);
  const auto kPa = samplesOf(*cubit);
  // 99 N on a 1000 mm² heel is 99 kPa; the other areas have no size, so the total is the heel's.
  const auto peak = std::find_if(kPa.begin(), kPa.end(), [](const ChartData& p) { return p.area0 == 99.0; });
  ASSERT_NE(peak, kPa.end());
  EXPECT_DOUBLE_EQ(*peak->total, 99.0);
  EXPECT_FALSE(peak->area1);
  // The prepared data stay for every later window: none of them reads the file again.
  (void)await(setWindow(*cubit, 90s, 150s, 1000));
  EXPECT_TRUE(reader->reads.empty());
  EXPECT_TRUE(cubit->preparedData());
}

TEST_F(OneSourceCubitTest, CloseWaitsForTrackedReadsAndEmitsNothingAfterwards) {
  open(insoleMeasurement(1));
  reader->holdReads = true;
  Pending<bool> opening(initialLoad());
  Pending<bool> closing(closed());
  // Lets the queued events run, so a close that did not wait for the read would be done by now.
  drainEvents();
  EXPECT_FALSE(closing.done());  // the first read is still under way
  reader->releaseReads();
  ASSERT_TRUE(closing.waitDone());
  // The opening must end as well, although the cubit was closed under it.
  ASSERT_TRUE(opening.waitDone());
  EXPECT_TRUE(cubit->isClosed());
  EXPECT_EQ(states->size(), 1u);  // only the loading state from before the close
  EXPECT_EQ(reader->reads.size(), 1u);
}

TEST_F(OneSourceCubitTest, TheTrackballMovesOnlyTheCursor) {
  open(insoleMeasurement(1));
  ASSERT_TRUE(await(initialLoad()));
  cubit->viewportController().configure(1s, 1s, loaded().measurementLength);
  reader->reads.clear();
  // The position is in milliseconds and is rounded: 1234.6 becomes 1235.
  cubit->trackballPositionChanged(1234.6);
  EXPECT_EQ(cubit->viewportController().state().cursorTime, 1235ms);
  // No position leaves the cursor where it was; it does not go back to zero.
  cubit->trackballPositionChanged(std::nullopt);
  EXPECT_EQ(cubit->viewportController().state().cursorTime, 1235ms);
  EXPECT_TRUE(reader->reads.empty());
}

}  // namespace
}  // namespace quantorium
