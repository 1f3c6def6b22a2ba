// SIGTERM, SIGINT and SIGHUP reach the Qt loop as one orderly quit; a second signal during the
// shutdown does not run the quit again, and the former dispositions come back afterwards.
#include <gtest/gtest.h>

#include <signal.h>

#include "termination_signals.h"
#include "test_support.h"

namespace quantorium {
namespace {

TEST(TerminationSignalsTest, EachSignalQuitsOnceThroughTheEventLoop) {
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(number);
    std::vector<int> quits;
    struct sigaction before {};
    ::sigaction(number, nullptr, &before);
    {
      TerminationSignals terminations([&](int received) { quits.push_back(received); });
      ASSERT_TRUE(terminations.isInstalled());
      ASSERT_EQ(::raise(number), 0);
      EXPECT_TRUE(quits.empty()) << "the handler itself runs nothing";
      ASSERT_TRUE(testing::pumpUntil([&] { return !quits.empty(); }));
      ASSERT_EQ(::raise(number), 0);
      ASSERT_TRUE(testing::pumpUntil([&] { return terminations.received() == 2; }));
      EXPECT_EQ(quits, std::vector<int>{number});
    }
    // Uninstalled: the disposition is the former one again.
    struct sigaction now {};
    ::sigaction(number, nullptr, &now);
    EXPECT_EQ(now.sa_handler, before.sa_handler);
  }
  // One handler per process: a second one refuses.
  TerminationSignals first([](int) {});
  TerminationSignals second([](int) {});
  EXPECT_TRUE(first.isInstalled());
  EXPECT_FALSE(second.isInstalled());
}

}  // namespace
}  // namespace quantorium
