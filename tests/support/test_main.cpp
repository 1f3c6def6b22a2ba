#include <gtest/gtest.h>

#include <execinfo.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>

#ifdef QUANTORIUM_TEST_GUI
#include <QApplication>
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

namespace {

// A crash that happens once in a loaded run is otherwise only "SegFault" in the log: print where
// it happened, then die of the same signal so ctest still sees it.
void printTraceAndDie(int signal) {
  static constexpr char kHeader[] = "\n*** crashed; stack of the crashing thread:\n";
  [[maybe_unused]] auto written = ::write(STDERR_FILENO, kHeader, sizeof kHeader - 1);
  void* frames[64];
  backtrace_symbols_fd(frames, backtrace(frames, 64), STDERR_FILENO);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void installCrashTrace() {
  // Loads the unwinder now: the first backtrace() may allocate, which a signal handler must not.
  void* warm[1];
  backtrace(warm, 1);
  for (int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) std::signal(signal, printTraceAndDie);
}

}  // namespace

// The test main links no room; a test that links the foundation (all that run workers) provides them.
namespace quantorium {
class StrandedWorkers;
std::shared_ptr<StrandedWorkers> makeStrandedWorkers() __attribute__((weak));
bool waitForStrandedWorkers(StrandedWorkers& workers, std::chrono::milliseconds timeout) __attribute__((weak));
}  // namespace quantorium

int main(int argc, char** argv) {
  installCrashTrace();
  // Made first, ended last: what a test's workers leave running ends before the exit handlers run.
  const auto stranded = quantorium::makeStrandedWorkers ? quantorium::makeStrandedWorkers() : nullptr;
#ifdef QUANTORIUM_TEST_GUI
  // Widgets render without a display in CI.
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
#endif
  testing::InitGoogleTest(&argc, argv);
  TestApplication app(argc, argv);
  const int result = RUN_ALL_TESTS();
  // Work a test handed to the background (a database's last writes) ends before the exit handlers
  // take down the libraries it uses.
  if (stranded) quantorium::waitForStrandedWorkers(*stranded, std::chrono::seconds(10));
  return result;
}
