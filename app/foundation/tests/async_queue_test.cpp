/*
 * Runs an AsyncQueue with jobs that the test itself releases, so the queue can be looked at while
 * one job holds the slot and others wait. A HeldJob stops on its Completer until the test
 * completes it, and Pending waits for the result that add's task gives. That result is an
 * optional, empty for a job cleared before it started.
 */
#include "foundation/async_queue.h"

#include <gtest/gtest.h>

#include "foundation/completer.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::Pending;

// A job that runs until the test releases it.
struct HeldJob {
  Completer<int> release;
  bool started = false;
  // The closure holds only `this`, so the HeldJob must stay in place until its job has ended.
  std::function<QCoro::Task<int>()> job() {
    return [this]() -> QCoro::Task<int> {
      started = true;
      auto waiting = release.future();
      co_return co_await std::move(waiting);
    };
  }
};

TEST(AsyncQueueTest, RunsJobsOneAtATimeInArrivalOrder) {
  VirtualClock clock;
  AsyncQueue queue(clock);
  HeldJob first, second;
  Pending a(queue.add<int>(first.job()));
  Pending b(queue.add<int>(second.job()));
  EXPECT_TRUE(first.started);
  EXPECT_FALSE(second.started);
  EXPECT_EQ(queue.running(), 1);
  EXPECT_EQ(queue.waiting(), 1u);

  // Time passes while the job runs, so an idle time still counted from the queue's creation would
  // read 3 s below instead of 0.
  clock.advance(3s);
  first.release.complete(1);
  ASSERT_TRUE(a.waitDone());
  EXPECT_EQ(a.value(), std::optional<int>(1));
  EXPECT_EQ(queue.idleTime(), 0s);  // restarted when the job ended
  ASSERT_TRUE(testing::pumpUntil([&] { return second.started; }));
  second.release.complete(2);
  ASSERT_TRUE(b.waitDone());
  EXPECT_EQ(b.value(), std::optional<int>(2));
  EXPECT_EQ(queue.running(), 0);
}

TEST(AsyncQueueTest, AJobAddedAsTheRunningOneEndsWaitsBehindTheQueuedOnes) {
  AsyncQueue queue;
  std::vector<int> order;
  auto record = [&](int n) {
    return std::function<QCoro::Task<int>()>([&order, n]() -> QCoro::Task<int> {
      order.push_back(n);
      co_return n;
    });
  };
  HeldJob first;
  // The first job's caller goes on with its next job the moment the first ends, as a chain of
  // device reads does; a job queued meanwhile (a disconnect) must not be overtaken.
  auto chain = [&]() -> QCoro::Task<int> {
    auto running = queue.add<int>(first.job());
    co_await std::move(running);
    auto next = queue.add<int>(record(3));
    co_return (co_await std::move(next)).value_or(0);
  };
  Pending a(chain());
  // Queued while the first job holds the slot, whereas 3 is added only once chain resumes from
  // that job. An add that took the freed slot at once would give {3, 2}.
  Pending b(queue.add<int>(record(2)));
  first.release.complete(1);
  ASSERT_TRUE(a.waitDone());
  ASSERT_TRUE(b.waitDone());
  EXPECT_EQ(order, (std::vector<int>{2, 3}));
  EXPECT_EQ(queue.running(), 0);
}

TEST(AsyncQueueTest, ClearFailsWaitingJobsAndLetsTheRunningOneFinish) {
  AsyncQueue queue;
  HeldJob running, waiting1, waiting2;
  Pending a(queue.add<int>(running.job()));
  Pending b(queue.add<int>(waiting1.job()));
  Pending c(queue.add<int>(waiting2.job()));
  // The running job is still held here, so both waiting results have to come from the clear
  // itself.
  queue.clear();
  ASSERT_TRUE(b.waitDone());
  ASSERT_TRUE(c.waitDone());
  EXPECT_EQ(b.value(), std::nullopt);
  EXPECT_EQ(c.value(), std::nullopt);
  EXPECT_FALSE(waiting1.started);
  EXPECT_FALSE(waiting2.started);
  running.release.complete(7);
  ASSERT_TRUE(a.waitDone());
  EXPECT_EQ(a.value(), std::optional<int>(7));
}

TEST(AsyncQueueTest, AFailingJobFreesTheSlot) {
  AsyncQueue queue;
  Pending failing(queue.add<int>([]() -> QCoro::Task<int> {
    throw std::runtime_error("job failed");
    // Never reached, but it makes the lambda a coroutine, so the exception ends up in the task
    // instead of leaving the call.
    co_return 0;
  }));
  EXPECT_EQ(queue.running(), 0);
  HeldJob next;
  Pending after(queue.add<int>(next.job()));
  EXPECT_TRUE(next.started);
  next.release.complete(3);
  ASSERT_TRUE(after.waitDone());
}

}  // namespace
}  // namespace quantorium
