#include <gtest/gtest.h>

#include "network_check/command_runner.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::runTask;

TEST(ProcessCommandRunnerTest, ArgumentsReachTheProgramUnchangedAndFailuresHaveKinds) {
  ProcessCommandRunner runner;
  // Blanks, quotes and a semicolon stay inside their argument: no shell reads them.
  const auto echoed = runTask(runner.run("printf", {"%s|", "a b", "\"q\"; rm -rf x"}, 5000ms));
  ASSERT_TRUE(echoed.isSuccess());
  EXPECT_EQ(echoed.value().exitCode, 0);
  EXPECT_EQ(echoed.value().standardOutput, "a b|\"q\"; rm -rf x|");

  const auto failing = runTask(runner.run("sh", {"-c", "echo oops >&2; exit 3"}, 5000ms));
  ASSERT_TRUE(failing.isSuccess());
  EXPECT_EQ(failing.value().exitCode, 3);
  EXPECT_EQ(failing.value().standardError, "oops\n");

  const auto missing = runTask(runner.run("quantorium-no-such-program", {}, 5000ms));
  ASSERT_TRUE(missing.isFailure());
  EXPECT_EQ(missing.failure()->kind, CommandFailureKind::notStarted);

  const auto slow = runTask(runner.run("sleep", {"5"}, 200ms));
  ASSERT_TRUE(slow.isFailure());
  EXPECT_EQ(slow.failure()->kind, CommandFailureKind::timedOut);
}

}  // namespace
}  // namespace quantorium
