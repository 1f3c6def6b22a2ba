#include "foundation/worker.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "foundation/named_loggers.h"
#include "foundation/stranded_workers.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::runTask;

TEST(WorkerTest, ResultCrossesBackToTheCaller) {
  QThread* caller = QThread::currentThread();
  QThread* ranOn = nullptr;
  std::vector<int> input{1, 2, 3, 4};
  auto sum = runTask(runInWorker("sum", [input, &ranOn](const CancellationToken&) {
    ranOn = QThread::currentThread();
    int total = 0;
    for (int v : input) total += v;
    return total;
  }));
  EXPECT_EQ(sum, 10);
  EXPECT_NE(ranOn, caller);
  EXPECT_EQ(QThread::currentThread(), caller);
}

TEST(WorkerTest, ErrorCrossesBackToTheCaller) {
  auto failing = runInWorker("fails", [](const CancellationToken&) -> int { throw std::invalid_argument("bad frame"); });
  try {
    runTask(std::move(failing));
    FAIL() << "the worker's exception must reach the caller";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "bad frame");
  }
}

TEST(WorkerTest, WorkerHasItsOwnLoggers) {
  setAllLoggersLevel();
  const Logger* mine = zelvoLog().get();
  auto theirs = runTask(runInWorker("loggers", [](const CancellationToken&) {
    return std::pair(zelvoLog().get(), zelvoLog()->level());
  }));
  EXPECT_NE(theirs.first, mine);
  EXPECT_EQ(theirs.second, LogLevel::info);
}

TEST(WorkerTest, CancellationIsCooperative) {
  CancellationToken token;
  token.cancel();
  auto units = runTask(runInWorker(
      "cancel",
      [](const CancellationToken& t) {
        int done = 0;
        for (int unit = 0; unit < 1000 && !t.isCancelled(); ++unit) ++done;
        return done;
      },
      token));
  EXPECT_EQ(units, 0);
}

TEST(WorkerTest, MessagesArriveInOrderOnTheReceiverThread) {
  std::vector<int> received;
  QThread* receivedOn = nullptr;
  MessageReceiver<int> receiver([&](int v) {
    received.push_back(v);
    receivedOn = QThread::currentThread();
  });
  {
    WorkerThread worker("producer");
    auto sender = receiver.sender();
    worker.post([sender] {
      for (int i = 0; i < 100; ++i) sender.send(i);
    });
    ASSERT_TRUE(worker.stop());
  }
  testing::drainEvents();
  ASSERT_EQ(received.size(), 100u);
  EXPECT_EQ(received.front(), 0);
  EXPECT_EQ(received.back(), 99);
  EXPECT_EQ(receivedOn, QThread::currentThread());

  receiver.close();
  EXPECT_FALSE(receiver.sender().send(1));
}

// Work that ignores its cancellation neither blocks the destroying thread beyond the grace nor
// has its running thread destroyed (which ends the process); the thread is freed once it ends.
TEST(WorkerTest, DestroyingAWorkerWhoseWorkWillNotStopLeavesItsThreadToEnd) {
  std::atomic<bool> release{false};
  std::atomic<bool> sawCancel{false};
  std::atomic<bool> finished{false};
  StrandedWorkers stranded;
  const auto before = stranded.running();
  const auto started = std::chrono::steady_clock::now();
  {
    WorkerThread worker("stubborn");
    const CancellationToken token = worker.token();
    worker.post([&, token] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      sawCancel = token.isCancelled();
      finished = true;
    });
  }
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_LT(waited, WorkerThread::kDestructionGrace + std::chrono::milliseconds(1500));
  EXPECT_FALSE(finished);
  EXPECT_EQ(stranded.running(), before + 1);

  release = true;
  for (int i = 0; i < 500 && stranded.running() > before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(finished);
  EXPECT_TRUE(sawCancel);
  EXPECT_EQ(stranded.running(), before);
}

// The owner does not wait; everything posted before still runs in order, nothing posted after.
TEST(WorkerTest, FinishingInBackgroundRunsThePostedWorkWithoutWaitingForIt) {
  std::atomic<bool> release{false};
  std::vector<int> ran;  // written on the worker only, read after it ended
  StrandedWorkers stranded;
  const auto before = stranded.running();
  WorkerThread worker("closing");
  worker.post([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ran.push_back(1);
  });
  worker.post([&] { ran.push_back(2); });
  const auto started = std::chrono::steady_clock::now();
  worker.finishInBackground();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  worker.post([&] { ran.push_back(3); });
  EXPECT_FALSE(worker.isRunning());
  EXPECT_TRUE(worker.stop());
  EXPECT_EQ(stranded.running(), before + 1);

  release = true;
  for (int i = 0; i < 500 && stranded.running() > before; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(stranded.running(), before);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_FALSE(worker.token().isCancelled());
}

// A worker made on a worker hands its thread to the owner in effect where the first was made, and
// that owner's end waits for what still runs there.
TEST(WorkerTest, AWorkerMadeOnAWorkerHandsItsThreadToTheSameOwner) {
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  auto stranded = std::make_unique<StrandedWorkers>();
  {
    WorkerThread outer("outer");
    outer.post([&] {
      WorkerThread inner("inner");
      inner.post([&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        finished = true;
      });
      inner.finishInBackground();
    });
    ASSERT_TRUE(outer.stop());
  }
  EXPECT_EQ(stranded->running(), 1);
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
  });
  stranded.reset();
  EXPECT_TRUE(finished);
  releaser.join();
}

// Where no owner is in effect (a thread nobody set up, as in the fuzz replay) nothing could wait
// for the thread at exit, so the caller waits for the posted work before it returns.
TEST(WorkerTest, WithoutAnOwnerFinishingInBackgroundWaitsForThePostedWork) {
  std::atomic<bool> release{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> returned{false};
  std::thread unowned([&] {
    WorkerThread worker("unowned");
    worker.post([&] {
      while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      finished = true;
    });
    worker.finishInBackground();
    EXPECT_TRUE(finished);
    EXPECT_FALSE(worker.isRunning());
    returned = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned);
  release = true;
  unowned.join();
  EXPECT_TRUE(returned);
}

TEST(WorkerTest, StopReturnsFalseForWorkThatOutlastsItAndSucceedsLater) {
  std::atomic<bool> release{false};
  WorkerThread worker("slow");
  worker.post([&] {
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  });
  EXPECT_FALSE(worker.stop(std::chrono::milliseconds(50)));
  EXPECT_TRUE(worker.isRunning());
  release = true;
  EXPECT_TRUE(worker.stop(std::chrono::milliseconds(5000)));
  EXPECT_FALSE(worker.isRunning());
}

// post() from other threads races stop() on the owner; nothing posted after stop runs, and what
// ran before it is counted once.
TEST(WorkerTest, PostingFromOtherThreadsWhileTheOwnerStops) {
  for (int round = 0; round < 20; ++round) {
    auto worker = std::make_unique<WorkerThread>("posted");
    std::atomic<int> ran{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> posters;
    for (int p = 0; p < 4; ++p) {
      posters.emplace_back([&] {
        while (!go) std::this_thread::yield();
        for (int i = 0; i < 200; ++i) worker->post([&ran] { ++ran; });
      });
    }
    go = true;
    EXPECT_TRUE(worker->stop(std::chrono::milliseconds(5000)));
    for (auto& poster : posters) poster.join();
    const int afterStop = ran;
    worker->post([&ran] { ++ran; });
    EXPECT_EQ(ran, afterStop);
    EXPECT_LE(afterStop, 800);
  }
}

}  // namespace
}  // namespace quantorium
