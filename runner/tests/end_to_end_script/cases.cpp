// The cases end_to_end_test.sh's verdicts are checked on (end_to_end_script_test.sh).
#include <gtest/gtest.h>

#include <cstdlib>

namespace {
bool failAtExit = false;
// Ends the program with a failing status after its cases, as a crash in a teardown would.
struct FailsAtExit {
  ~FailsAtExit() {
    if (failAtExit) std::_Exit(3);
  }
} atExit;
}  // namespace

TEST(Cases, Passes) {}
TEST(Cases, Skips) { GTEST_SKIP() << "port 80 is held by another program"; }
TEST(Cases, Fails) { FAIL() << "expected 3, got 4"; }
TEST(Cases, SkipsThenFailsAtExit) {
  failAtExit = true;
  GTEST_SKIP() << "no display";
}
