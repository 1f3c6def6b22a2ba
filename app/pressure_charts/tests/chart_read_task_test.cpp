/*
 * Checks running a job on a worker thread while the caller awaits its result. The job gets its
 * argument and a reporter; progress goes back through the reporter, and the run ends with the
 * job's value, a failure sorted by kind, or a cancellation. Cancelling is cooperative on the job's
 * side: the caller's run ends without waiting, while the job goes on until it next asks the
 * reporter. The last test drives the reporter alone with a clock it controls.
 */
#include "pressure_charts/chart_read_task.h"

#include <gtest/gtest.h>

#include <temp_dir.h>
#include <test_support.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/app_config.h"
#include "core/logging_archive.h"

namespace quantorium {
namespace {

using testing::pumpUntil;

struct Reported {
  std::optional<double> fraction;
  std::string text;
};

class ChartReadTaskTest : public ::testing::Test {
 protected:
  void TearDown() override { (void)loggingArchive().dispose(); }
  FileStorageRepository storage() const {
    return FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", _dir.path().string(), false}), _dir.path());
  }
  // The run's outcome: its value, or the text form of its error kind and message.
  template <class R>
  static QCoro::Task<std::string> outcomeOf(QCoro::Task<R> run) {
    // The run is a by-value parameter and so lives in this coroutine's frame while it is
    // suspended. Turning each kind of ending into a string with its own prefix lets one comparison
    // check both kind and message. An exception of another type is not caught here.
    try {
      const R value = co_await std::move(run);
      co_return "value " + std::to_string(value);
    } catch (const ChartLoadCancelled&) {
      co_return std::string("cancelled");
    } catch (const ChartLoadFailure& failure) {
      co_return "load failure " + failure.message();
    } catch (const ChartJobError& error) {
      co_return "job error " + std::string(error.what());
    }
  }
  ChartProgress recordInto(std::vector<Reported>& reports) {
    // The vector is held by reference and filled without a lock, so it must outlive the run, and
    // progress must arrive on the thread that awaits it.
    return [&reports](std::optional<double> fraction, const ChartLoadText& text) {
      reports.push_back({fraction, text.toString()});
    };
  }
  testing::TempDir _dir;
};

TEST_F(ChartReadTaskTest, JobRunsInItsWorkerAndReportsBack) {
  std::vector<Reported> reports;
  auto task = ChartReadTask::create(storage());
  const std::thread::id uiThread = std::this_thread::get_id();
  // On the caller's thread the job would return -1, so the expected 42 = 21 * 2 also proves that
  // it ran elsewhere. The two reports carry different texts, so throttling drops neither.
  std::function<int(const int&, ChartJobReporter&)> job = [uiThread](const int& argument, ChartJobReporter& report) {
    report(0.5, ChartLoadText::of(ChartLoadMessage::readingFrames));
    report(1.0, ChartLoadText::of(ChartLoadMessage::preparingChart));
    return std::this_thread::get_id() == uiThread ? -1 : argument * 2;
  };
  EXPECT_EQ(testing::runTask(outcomeOf(task->run(job, 21, recordInto(reports)))), "value 42");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].fraction, 0.5);
  EXPECT_EQ(reports[0].text, "Reading measurement frames");
  EXPECT_EQ(reports[1].text, "Preparing chart");
}

TEST_F(ChartReadTaskTest, FailuresReachTheCallerByKind) {
  struct Case {
    const char* name;
    std::function<int(const int&, ChartJobReporter&)> job;
    std::string expected;
  };
  // A ChartLoadFailure keeps its type and text across the threads; another exception arrives as a
  // ChartJobError with the original what().
  const std::vector<Case> cases = {
      {"load text", [](const int&, ChartJobReporter&) -> int {
         throw ChartLoadFailure(ChartLoadText::of(ChartLoadMessage::notEnoughMemory));
       },
       "load failure Not enough available memory for this range. Choose a shorter time range."},
      {"plain error", [](const int&, ChartJobReporter&) -> int { throw std::runtime_error("x"); }, "job error x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(testing::runTask(outcomeOf(ChartReadTask::create(storage())->run(c.job, 0, {}))), c.expected) << c.name;
  }
}

TEST_F(ChartReadTaskTest, CancelBeforeRunStartsNoWorker) {
  std::atomic<bool> started = false;
  std::function<int(const int&, ChartJobReporter&)> job = [&started](const int&, ChartJobReporter&) {
    started = true;
    return 1;
  };
  auto task = ChartReadTask::create(storage());
  task->cancel();
  EXPECT_EQ(testing::runTask(outcomeOf(task->run(job, 0, {}))), "cancelled");
  // Gives a worker started by mistake the chance to show itself before the flag is read.
  testing::drainEvents();
  EXPECT_FALSE(started);
}

TEST_F(ChartReadTaskTest, CancelEndsTheRunAtOnceAndTheJobAtItsNextStep) {
  // The run can end while the job is still looping, so the flags are shared and the job holds its
  // own references. Locals captured by reference could be gone if an assertion left the test
  // early.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  auto started = std::make_shared<std::atomic<bool>>(false);
  std::function<int(const int&, ChartJobReporter&)> job = [ended, started](const int&, ChartJobReporter& report) {
    *started = true;
    try {
      for (;;) {
        // Throws once the task is cancelled. A job that never calls this, or that swallows the
        // exception, would keep its worker busy.
        report.checkCancelled();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    } catch (const ChartLoadCancelled&) {
      *ended = true;
      throw;
    }
    return 0;
  };
  auto task = ChartReadTask::create(storage());
  testing::Pending<std::string> outcome(outcomeOf(task->run(job, 0, {})));
  // Waits until the job is running, since an earlier cancel could take the path where no worker
  // starts.
  ASSERT_TRUE(pumpUntil([&] { return started->load(); }, std::chrono::seconds(20)));
  task->cancel();
  EXPECT_FALSE(outcome.done());  // ends on the next turn of the loop, not inside cancel()
  ASSERT_TRUE(outcome.waitDone(std::chrono::seconds(20)));
  EXPECT_EQ(outcome.value(), "cancelled");
  EXPECT_TRUE(pumpUntil([&] { return ended->load(); }, std::chrono::seconds(20)));
  task->cancel();  // again, after the end: nothing happens
}

TEST(ChartJobReporterTest, UnchangedTextIsThrottledButTheFinalFractionPasses) {
  std::vector<Reported> sent;
  auto now = std::chrono::steady_clock::time_point(std::chrono::seconds(100));
  ChartJobReporter report([&sent](std::optional<double> f, ChartLoadText t) { sent.push_back({f, t.toString()}); },
                          CancellationToken(), [&now] { return now; });
  const auto reading = ChartLoadText::of(ChartLoadMessage::readingFrames);
  // The 1000 steps of 50 microseconds add up to 50 ms, less than the 100 ms interval, so only the
  // first report passes. The closing 1.0 is also too early, but the final fraction is exempt.
  for (int i = 0; i < 1000; ++i) {
    report(i / 1000.0, reading);
    now += std::chrono::microseconds(50);
  }
  report(1.0, reading);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].fraction, 0.0);
  EXPECT_EQ(sent[1].fraction, 1.0);
  // Another text, or the same one 100 ms later, passes.
  report(std::nullopt, ChartLoadText::of(ChartLoadMessage::preparingChart));
  // Exactly 100 ms is enough, counted from the report with the new text just sent. That makes two
  // more reports, four in total.
  now += std::chrono::milliseconds(100);
  report(0.2, ChartLoadText::of(ChartLoadMessage::preparingChart));
  EXPECT_EQ(sent.size(), 4u);
}

}  // namespace
}  // namespace quantorium
