#include "foundation/worker.h"

#include <gtest/gtest.h>

#include <QThread>

#include <stdexcept>
#include <vector>

#include "foundation/named_loggers.h"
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

}  // namespace
}  // namespace quantorium
