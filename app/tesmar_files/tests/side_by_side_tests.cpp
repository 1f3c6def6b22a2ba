// Work over a file's sections shared between the caller and a few helper workers.

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "tesmar_files/side_by_side.h"

namespace quantorium {
namespace {

TEST(SideBySideTest, EveryIndexIsDoneOnceOnTheCallerAndAtMostTheAskedThreads) {
  struct Case {
    std::size_t count;
    std::size_t threads;
  };
  // The pairs cover the edges: no indices at all, a single index, one thread, zero threads, and
  // more threads than indices.
  for (const auto& c : std::vector<Case>{{0, 4}, {1, 4}, {5, 1}, {5, 0}, {3, 8}, {64, 4}}) {
    SCOPED_TRACE(::testing::Message() << c.count << " indices on " << c.threads << " threads");
    std::vector<std::atomic<int>> done(c.count);
    std::mutex mutex;
    std::set<QThread*> threads;
    bool onlyWorkers = true;
    QThread* const caller = QThread::currentThread();
    sideBySide(c.count, c.threads, [&](std::size_t i) {
      ++done[i];
      // Helpers run this at the same time, so the lock guards both the set and onlyWorkers; the
      // counters are atomic and need none.
      std::lock_guard lock(mutex);
      QThread* const thread = QThread::currentThread();
      threads.insert(thread);
      if (thread != caller && thread->objectName() != "side by side") onlyWorkers = false;
    });
    for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(done[i].load(), 1) << "index " << i;
    // Asking for 0 threads counts as 1, since the work still has to be done by someone.
    EXPECT_LE(threads.size(), std::max<std::size_t>(c.threads, 1));
    // With 0 indices the set must be empty, so the function is not called even once.
    EXPECT_LE(threads.size(), c.count);
    EXPECT_TRUE(onlyWorkers) << "a helper ran outside the foundation's workers";
  }
}

// The caller's indices wait until a helper has failed, so the failure is surely a helper's.
TEST(SideBySideTest, AHelpersExceptionIsRethrownOnceEveryOtherIndexIsDone) {
  // A type local to the test, so the catch below cannot take another exception for this one.
  struct HelperFailed {};
  constexpr std::size_t kCount = 16;
  std::vector<std::atomic<int>> done(kCount);
  std::mutex mutex;
  std::condition_variable failed;
  bool helperFailed = false;
  QThread* const caller = QThread::currentThread();
  bool waitedInVain = false;
  bool caught = false;
  try {
    sideBySide(kCount, 4, [&](std::size_t i) {
      std::unique_lock lock(mutex);
      // The flag is read and set under the lock, so just one helper throws; later calls on helpers
      // count their index as usual.
      if (QThread::currentThread() != caller && !helperFailed) {
        helperFailed = true;
        failed.notify_all();
        throw HelperFailed{};
      }
      // Waiting releases the lock, without which no helper could get in to fail. The time limit
      // turns a missing helper into a failed test instead of a hang.
      if (QThread::currentThread() == caller && !failed.wait_for(lock, std::chrono::seconds(30), [&] { return helperFailed; })) {
        waitedInVain = true;
      }
      ++done[i];
    });
  } catch (const HelperFailed&) {
    caught = true;
  }
  ASSERT_FALSE(waitedInVain) << "no helper started within 30 s";
  EXPECT_TRUE(caught);
  int doneCount = 0;
  for (const auto& d : done) doneCount += d.load();
  // The index that threw never reached its counter: 16 - 1 = 15.
  EXPECT_EQ(doneCount, static_cast<int>(kCount) - 1);
}

}  // namespace
}  // namespace quantorium
