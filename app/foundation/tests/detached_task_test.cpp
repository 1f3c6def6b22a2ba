/*
 * Starts tasks with runDetached, keeps no handle to them, and judges them by what they leave
 * behind: a flag set by the coroutine and the records captured from zelvoLog. A virtual clock ends
 * the waits without real time passing.
 */
#include "foundation/detached_task.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/async.h"
#include "foundation/clock.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// The clock and the flag are held by reference and must outlive the coroutine; the message is its
// own copy. A zero delay skips the wait, so the failure is thrown before the coroutine has ever
// suspended.
QCoro::Task<int> failingAfter(Clock& clock, Duration delay, bool& reachedEnd, std::string message) {
  if (delay > Duration(0)) co_await sleepFor(clock, delay);
  reachedEnd = true;
  if (!message.empty()) throw std::runtime_error(message);
  co_return 1;
}

// Each started task ends in the scope where it began; only the end of the clock's time shows
// whether it ran on and what it reported.
TEST(DetachedTaskTest, ATaskRunsOnAfterItsScopeAndItsFailureIsLoggedWithItsPlace) {
  struct Case {
    const char* name;
    Duration delay;
    std::string failure;
    bool logged;
  };
  const Case cases[] = {
      {"fails after a wait", 5s, "device went away", true},
      {"fails before its first wait", Duration(0), "refused at once", true},
      {"succeeds after a wait", 5s, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VirtualClock clock;
    testing::LogCapture log(zelvoLog());
    bool reachedEnd = false;
    // The log names the line of the runDetached call, so that call must stay directly below this
    // one.
    const int line = __LINE__ + 1;
    runDetached(failingAfter(clock, c.delay, reachedEnd, c.failure));
    clock.advance(5s);
    EXPECT_TRUE(reachedEnd);
    if (c.logged) {
      ASSERT_EQ(log.count("failed: " + c.failure), 1);
      EXPECT_TRUE(log.contains("A task started at detached_task_test.cpp:" + std::to_string(line) + " failed"));
    } else {
      EXPECT_EQ(log.count("failed"), 0);
    }
  }
}

TEST(DetachedTaskTest, CancelledWorkIsNoFailure) {
  testing::LogCapture log(zelvoLog());
  runDetached([]() -> QCoro::Task<> {
    throw WorkCancelled();
    co_return;
  }());
  // A cancellation leaves a record too, but with its own wording, so a search for "failed" must
  // find nothing.
  EXPECT_EQ(log.count("failed"), 0);
  EXPECT_TRUE(log.contains("was cancelled"));
}

}  // namespace
}  // namespace quantorium
