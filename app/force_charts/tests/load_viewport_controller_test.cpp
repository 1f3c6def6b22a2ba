/*
 * Drives the controller that turns window, cursor and zoom changes into load requests, without
 * reading a file. A scripted loader records each request and holds its answer until the test
 * completes or fails it, so the tests decide the order in which loads finish. The checks follow a
 * window from the call through normalising and the request to the state committed by the answer.
 * They also cover late answers, failures, cancelling and calls made before configure.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "force_charts/load_viewport_controller.h"
#include "foundation/completer.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::Pending;

// A loader whose requests the test answers one by one.
struct ScriptedLoader {
  std::vector<LoadViewportRequest> requests;
  // Entry i answers request i, because the loader appends to both vectors in one call.
  std::vector<Completer<LoadViewportSeriesSnapshot>> answers;

  LoadViewportController::Loader loader() {
    // The lambda keeps a pointer to this object, so the script has to stay in place and outlive
    // the controller. It is not a coroutine itself: the request is recorded as soon as the loader
    // is called, not when the task is awaited.
    return [this](LoadViewportRequest request) -> QCoro::Task<LoadViewportSeriesSnapshot> {
      requests.push_back(request);
      answers.emplace_back();
      return answers.back().future();
    };
  }
};

LoadViewportSeriesSnapshot snapshot(std::chrono::microseconds start, std::chrono::microseconds end, int revision) {
  LoadViewportSeriesSnapshot s;
  s.dataStart = start;
  s.dataEnd = end;
  s.dataRevision = revision;
  // The last sample lies one 10 ms interval before the end of the data: a snapshot of 0 to 1 s has
  // the series range 0 to 990 ms.
  s.seriesDataRanges["A"] = {start, end - 10ms};
  return s;
}

class LoadViewportControllerTest : public ::testing::Test {
 protected:
  // The last argument is the process length; windows are kept within 0 to 600 s.
  LoadViewportControllerTest() : controller(script.loader()) { controller.configure(1s, 0s, 600s); }

  LoadViewportRequest request(std::chrono::microseconds a, std::chrono::microseconds b) {
    // The controller takes the end before the start. The loader must have been called by the time
    // this statement is over, since the next one answers the newest request.
    Pending<ForceChartSeriesList> load(
        controller.setWindow(DisplayUnitFormat::newton, b, LoadViewportChangeSource::external, a, 100));
    // The same snapshot serves whatever window was asked for; callers of this helper look only at
    // the request.
    script.answers.back().complete(snapshot(0s, 1s, 1));
    EXPECT_TRUE(load.waitDone());
    return script.requests.back();
  }

  // Declared before the controller, so it exists when the constructor asks it for a loader and is
  // destroyed after the controller.
  ScriptedLoader script;
  LoadViewportController controller;
};

TEST_F(LoadViewportControllerTest, WindowsAreNormalisedIntoTheProcess) {
  struct Case {
    std::chrono::microseconds a, b, start, end;
  };
  const Case cases[] = {
      {20s, 10s, 10s, 20s},     // swapped
      {5s, 5s, 5s, 5001ms},     // empty becomes 1 ms
      {590s, 620s, 570s, 600s}, // past the end keeps its length
      {-10s, 20s, 0s, 30s},     // before the start keeps its length
      {0s, 900s, 0s, 600s},     // longer than the process
  };
  // The cases share one controller, so a window must come out the same whatever was shown before.
  // For 590 to 620 s the 20 s overhang is taken off both ends, which gives 570 to 600 s and keeps
  // the 30 s length.
  for (const auto& c : cases) {
    const auto r = request(c.a, c.b);
    EXPECT_EQ(r.windowStart, c.start) << c.a.count() << ".." << c.b.count();
    EXPECT_EQ(r.windowEnd, c.end) << c.a.count() << ".." << c.b.count();
    EXPECT_EQ(r.processEnd, 600s);
  }
}

TEST_F(LoadViewportControllerTest, ShowAllMoveCursorAndChartWindows) {
  Pending<ForceChartSeriesList> all(controller.showAll(DisplayUnitFormat::kPa));
  ASSERT_EQ(script.requests.size(), 1u);
  EXPECT_EQ(script.requests[0].windowStart, 0s);
  EXPECT_EQ(script.requests[0].windowEnd, 600s);
  EXPECT_EQ(script.requests[0].targetPointCount, 12000);
  EXPECT_EQ(script.requests[0].source, LoadViewportChangeSource::fitAll);
  // Showing everything puts the cursor in the middle of the 600 s.
  EXPECT_EQ(controller.state().cursorTime, 300s);
  script.answers[0].complete(snapshot(0s, 600s, 1));
  ASSERT_TRUE(all.waitDone());

  (void)request(0s, 60s);
  struct Case {
    std::chrono::microseconds cursor, start, end;
  };
  // The window keeps its 60 s and is centred on the cursor, then pushed inside the process. A
  // cursor at 10 s would give -20 to 40 s and becomes 0 to 60 s; one at 900 s is first held at 600
  // s and ends with 540 to 600 s.
  for (const auto& c : {Case{10s, 0s, 60s}, Case{590s, 540s, 600s}, Case{300s, 270s, 330s}, Case{900s, 540s, 600s}}) {
    Pending<ForceChartSeriesList> move(controller.moveCursor(c.cursor, DisplayUnitFormat::newton));
    EXPECT_EQ(script.requests.back().windowStart, c.start);
    EXPECT_EQ(script.requests.back().windowEnd, c.end);
    EXPECT_EQ(script.requests.back().targetPointCount, 8000);
    EXPECT_EQ(script.requests.back().source, LoadViewportChangeSource::slider);
    EXPECT_EQ(controller.state().cursorTime, std::min(c.cursor, std::chrono::microseconds(600s)));
    script.answers.back().complete(snapshot(c.start, c.end, 2));
    ASSERT_TRUE(move.waitDone());
  }

  // Without a cursor the chart's window is centred; one outside is pulled to the nearer edge.
  Pending<ForceChartSeriesList> middle(
      controller.setWindowFromChart(std::nullopt, DisplayUnitFormat::newton, 40s, 20s, 3000));
  EXPECT_EQ(controller.state().cursorTime, 30s);
  EXPECT_EQ(script.requests.back().targetPointCount, 3000);
  EXPECT_EQ(script.requests.back().source, LoadViewportChangeSource::chartPanZoom);
  Pending<ForceChartSeriesList> edge(controller.setWindowFromChart(100s, DisplayUnitFormat::newton, 40s, 20s, 3000));
  EXPECT_EQ(controller.state().cursorTime, 40s);
  // Also answers the request behind the centred window, so neither load stays open. Earlier
  // answers are completed a second time, which has to be harmless.
  for (auto& answer : script.answers) answer.complete(snapshot(20s, 40s, 3));
  ASSERT_TRUE(edge.waitDone());
}

TEST_F(LoadViewportControllerTest, OnlyTheNewestRequestCommitsAndStaleResultsStillComplete) {
  auto first = std::make_unique<Pending<ForceChartSeriesList>>(
      controller.setWindow(DisplayUnitFormat::newton, 20s, LoadViewportChangeSource::external, 10s, 100));
  const int firstGeneration = controller.state().requestGeneration;
  Pending<ForceChartSeriesList> second(
      controller.setWindow(DisplayUnitFormat::newton, 40s, LoadViewportChangeSource::external, 30s, 100));
  EXPECT_TRUE(controller.state().isLoading);
  // Each request raises the generation by one; an answer carrying an older generation may no
  // longer change the state.
  EXPECT_EQ(controller.state().requestGeneration, firstGeneration + 1);

  // The second request is answered first, which makes the first one stale before its data arrive.
  script.answers[1].complete(snapshot(30s, 40s, 7));
  ASSERT_TRUE(second.waitDone());
  EXPECT_FALSE(controller.state().isLoading);
  EXPECT_EQ(controller.state().dataRevision, 7);

  // The older answer arrives late: its caller gets its series, the state stays.
  auto stale = snapshot(10s, 20s, 5);
  // The null entry only gives the list a size of 1, to tell the loader's own result from an empty
  // list; it is never dereferenced here.
  stale.series.push_back(nullptr);
  script.answers[0].complete(stale);
  ASSERT_TRUE(first->waitDone());
  EXPECT_EQ(first->value().size(), 1u);
  EXPECT_EQ(controller.state().dataRevision, 7);
  EXPECT_EQ(controller.state().windowStart, 30s);
  EXPECT_EQ(controller.state().dataStart, 30s);
}

// Turns a failing load into its message, so that a test can wait for it like for a value. An empty
// string means the load went through. The task is taken by value and so lives in this coroutine
// until it ends.
QCoro::Task<std::string> failureOf(QCoro::Task<ForceChartSeriesList> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    co_return std::string(e.what());
  }
  co_return std::string();
}

TEST_F(LoadViewportControllerTest, FailureIsRecordedRethrownAndCancelReturnsToTheLastStableWindow) {
  (void)request(0s, 60s);
  testing::LogCapture log(vizLog());
  Pending<std::string> failing(failureOf(
      controller.setWindow(DisplayUnitFormat::newton, 200s, LoadViewportChangeSource::slider, 100s, 100)));
  script.answers.back().fail(std::make_exception_ptr(std::runtime_error("disk gone")));
  ASSERT_TRUE(failing.waitDone());
  EXPECT_EQ(failing.value(), "disk gone");
  EXPECT_TRUE(controller.state().error);
  EXPECT_FALSE(controller.state().isLoading);
  // The whole requested window, 100 to 200 s, is marked unreadable, as nothing of it arrived.
  ASSERT_EQ(controller.state().unreadableRanges.size(), 1u);
  EXPECT_EQ(toString(controller.state().unreadableRanges[0]), "0:01:40.000000..0:03:20.000000");
  // Generation 2 follows the successful load of 0 to 60 s. The data and series ranges still come
  // from that load, because a failure replaces neither.
  EXPECT_TRUE(log.contains("[LoadViewport][State][loader-failed] generation=2 source=slider loading=false "
                           "process=0..600000ms cursor=0ms window=100000..200000ms data=0..1000ms "
                           "unreadable=[0:01:40.000000..0:03:20.000000] series={A:0..990ms} error=disk gone"));

  const int generation = controller.state().requestGeneration;
  controller.cancelPendingLoad();
  EXPECT_FALSE(controller.state().error);
  EXPECT_EQ(controller.state().windowStart, 0s);
  EXPECT_EQ(controller.state().windowEnd, 60s);
  EXPECT_TRUE(controller.state().unreadableRanges.empty());
  // Cancelling counts as a new generation too, which is what makes a pending answer stale.
  EXPECT_EQ(controller.state().requestGeneration, generation + 1);

  // A load cancelled while pending is dropped when it arrives.
  Pending<ForceChartSeriesList> pending(
      controller.setWindow(DisplayUnitFormat::newton, 400s, LoadViewportChangeSource::slider, 300s, 100));
  controller.cancelPendingLoad();
  EXPECT_EQ(controller.state().windowStart, 0s);
  script.answers.back().complete(snapshot(300s, 400s, 9));
  // The caller's task must still finish after a cancel, or whoever awaits it would hang.
  ASSERT_TRUE(pending.waitDone());
  EXPECT_EQ(controller.state().windowStart, 0s);
  EXPECT_NE(controller.state().dataRevision, 9);
}

TEST(LoadViewportControllerLifecycleTest, NothingLoadsBeforeConfigureAndTheTrackballOnlyMovesTheCursor) {
  int loads = 0;
  LoadViewportController controller([&](LoadViewportRequest) -> QCoro::Task<LoadViewportSeriesSnapshot> {
    ++loads;
    co_return LoadViewportSeriesSnapshot{};
  });
  int changes = 0;
  auto subscription = controller.changes().listen([&](const LoadViewportState&) { ++changes; });
  EXPECT_EQ(controller.processDuration(), 0s);
  // Before configure the process has length 0, so the call returns an empty list without asking
  // the loader.
  EXPECT_TRUE(testing::await(controller.setWindow(DisplayUnitFormat::newton, 1s, LoadViewportChangeSource::external,
                                                  0s, 10))
                  .empty());
  controller.updateCursorFromTrackball(5s);
  EXPECT_EQ(loads, 0);
  EXPECT_EQ(changes, 0);

  controller.configure(1s, 30s, 600s);
  EXPECT_EQ(controller.state().windowEnd, 30s);
  EXPECT_EQ(changes, 1);
  testing::LogCapture log(vizLog());
  controller.updateCursorFromTrackball(5s);
  EXPECT_EQ(controller.state().cursorTime, 5s);
  EXPECT_EQ(controller.state().lastSource, LoadViewportChangeSource::trackball);
  // The same position again is no change: nothing is emitted or logged for it. The next call goes
  // below zero and is held at 0 s.
  controller.updateCursorFromTrackball(5s);
  controller.updateCursorFromTrackball(-3s);
  EXPECT_EQ(controller.state().cursorTime, 0s);
  // One change from configure and one each for the moves to 5 s and 0 s.
  EXPECT_EQ(changes, 3);
  EXPECT_EQ(log.count("[LoadViewport][State][trackball]"), 2);
  EXPECT_EQ(loads, 0);
}

}  // namespace
}  // namespace quantorium
