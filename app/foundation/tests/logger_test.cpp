/*
 * Drives log records through a logger and checks what comes out on the console and at registered
 * listeners, which judge and format the same record by separate rules. Most logger tests attach a
 * Recorder, log with the fixed time kTime so that the expected text can be built exactly, and then
 * compare recorded lines or captured standard output. The named loggers belong to a thread and can
 * be swapped by a scope or by setAllLoggersLevel, so a listener has to be attached after the swap
 * it is meant to observe. The closing tests take stack traces through functions kept out of line
 * and compare their frames.
 */
#include "foundation/logger.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/named_loggers.h"
#include "foundation/thread_named_loggers.h"

namespace quantorium {
namespace {

using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// The callback holds this object's address, which is also the owner key for removeLogListener, so
// a recorder must not move or be destroyed while the logger may still deliver to it.
struct Recorder {
  std::vector<std::string> lines;
  void listenTo(Logger& logger, LogLevel min = LogLevel::all) {
    logger.addLogListener(this, [this](const std::string& line) { lines.push_back(line); }, min);
  }
};

// A whole number of seconds, 1,700,000,000, since the epoch.
const SystemTime kTime = fromMicrosecondsSinceEpoch(1'700'000'000'000'000);

// Computed rather than written as a literal, because the text depends on the time zone of the
// machine that runs the tests.
std::string localIso() { return formatIso8601Local(kTime); }

TEST(LoggerTest, ListenerLineCarriesStackTraceOnlyFromWarningUp) {
  auto log = defaultLogger(LogLevel::fatal);  // console filtered away; listeners see everything
  Recorder recorder;
  recorder.listenTo(*log);

  log->info("explicit trace ignored", {.stackTrace = StackTrace({"frame"}), .time = kTime});
  log->warning("no trace given", {.time = kTime});
  log->error("with error value", {.error = "disk full", .time = kTime});

  ASSERT_EQ(recorder.lines.size(), 3u);
  EXPECT_EQ(recorder.lines[0], localIso() + " (info): explicit trace ignored");
  // rfind(text, 0) tries position 0 only, so the result 0 means that the line starts with the
  // text. The frames after "#0" vary by build and are not compared.
  EXPECT_EQ(recorder.lines[1].rfind(localIso() + " (warning): no trace given\n#0", 0), 0u) << recorder.lines[1];
  EXPECT_EQ(recorder.lines[2].find("disk full"), std::string::npos);
}

TEST(LoggerTest, ListenersFilterByTheirOwnMinimumLevel) {
  auto log = defaultLogger(LogLevel::fatal);
  Recorder all, warnings;
  all.listenTo(*log, LogLevel::all);
  warnings.listenTo(*log, LogLevel::warning);
  for (auto level : {LogLevel::trace, LogLevel::debug, LogLevel::info, LogLevel::warning, LogLevel::error,
                     LogLevel::fatal}) {
    // The message is the level's own name, so each recorded line tells which call produced it.
    log->log(level, std::string(levelName(level)), {.stackTrace = StackTrace()});
  }
  EXPECT_EQ(all.lines.size(), 6u);
  ASSERT_EQ(warnings.lines.size(), 3u);
  // The minimum is inclusive: of the six records warning, error and fatal pass, which puts warning
  // at index 0 and fatal at index 2.
  EXPECT_NE(warnings.lines[0].find("(warning): warning"), std::string::npos);
  EXPECT_NE(warnings.lines[2].find("(fatal): fatal"), std::string::npos);
}

TEST(LoggerTest, WantsALevelOnlyWhenTheOutputOrAListenerTakesIt) {
  auto log = std::make_shared<Logger>(LoggerParts{.filter = std::make_unique<ThresholdFilter>(LogLevel::error)});
  PrefixLogger prefixed("P: ", log);
  EXPECT_FALSE(log->wants(LogLevel::trace));
  EXPECT_FALSE(log->wants(LogLevel::warning));
  EXPECT_TRUE(log->wants(LogLevel::error));
  Recorder recorder;
  // The filter alone starts at error; this listener lowers what the logger wants to debug, while
  // trace still interests nobody.
  recorder.listenTo(*log, LogLevel::debug);
  // Both are asked through the base type. The wrapper was built before the listener was added, so
  // it has to pass the question on to the inner logger instead of keeping an earlier answer.
  for (const Logger* logger : {static_cast<const Logger*>(log.get()), static_cast<const Logger*>(&prefixed)}) {
    EXPECT_FALSE(logger->wants(LogLevel::trace));
    EXPECT_TRUE(logger->wants(LogLevel::debug));
    EXPECT_TRUE(logger->wants(LogLevel::warning));
  }
  log->removeLogListener(&recorder);
  // With the listener gone only the filter's error threshold is left, so warning is unwanted
  // again.
  EXPECT_FALSE(prefixed.wants(LogLevel::warning));
}

TEST(LoggerTest, ConsoleShowsErrorButListenerNever) {
  auto log = defaultLogger(LogLevel::info, "Test: ");
  Recorder recorder;
  recorder.listenTo(*log);
  CaptureStdout();
  log->info("hello", {.error = "the error", .time = kTime});
  log->debug("below threshold", {.time = kTime});
  const std::string console = GetCapturedStdout();
  // The error value gets a console line of its own below the message, after the logger's prefix.
  EXPECT_EQ(console.rfind(localIso() + " Test: hello\nthe error\n", 0), 0u) << console;
  EXPECT_EQ(console.find("below threshold"), std::string::npos);
  EXPECT_EQ(recorder.lines.size(), 2u);  // listeners are not filtered by the logger's level
  EXPECT_EQ(recorder.lines[0].find("the error"), std::string::npos);
}

TEST(LoggerTest, ConsoleShowsAtMostTenFramesOfAGivenTrace) {
  auto log = defaultLogger(LogLevel::info);
  std::vector<std::string> frames;
  for (int i = 0; i < 15; ++i) frames.push_back("frame" + std::to_string(i));
  CaptureStdout();
  log->error("boxed", {.stackTrace = StackTrace(frames), .time = kTime});
  const std::string console = GetCapturedStdout();
  // Of frame0 to frame14, frame9 is the tenth and last one shown and frame10 is the first one cut.
  EXPECT_NE(console.find("frame9"), std::string::npos);
  EXPECT_EQ(console.find("frame10"), std::string::npos);
  EXPECT_NE(console.find("┌"), std::string::npos);
}

TEST(LoggerTest, RemovingListenersAndClosing) {
  auto log = defaultLogger(LogLevel::fatal);
  Recorder recorder;
  recorder.listenTo(*log);
  recorder.listenTo(*log);  // the same owner twice: both go on removal
  // A listener that removes listeners while a record is dispatched: the copy keeps delivery intact.
  log->addLogListener(&log, [&](const std::string&) { log->removeLogListener(&recorder); }, LogLevel::all);
  log->info("first");
  // One record gives two lines, one for each registration of the recorder.
  EXPECT_EQ(recorder.lines.size(), 2u);
  log->info("second");
  // The removal made during the first record took both registrations away, so the count stays at
  // two.
  EXPECT_EQ(recorder.lines.size(), 2u);
  log->close();
  // A closed logger throws even for a level that its console threshold would have filtered out.
  EXPECT_THROW(log->info("after close"), std::logic_error);
}

TEST(LoggerTest, PrefixLoggerGoesThroughTheInnerLogger) {
  // Must come before the recorder is attached, since it replaces this thread's loggers and
  // listeners do not move to the new ones. It also sets the level to all, so the info record
  // reaches the console.
  setAllLoggersLevel();
  Recorder recorder;
  recorder.listenTo(*zelvoLog());
  PrefixLogger device("Mat 7 - ", zelvoLog());
  CaptureStdout();
  device.info("connected", {.time = kTime});
  const std::string console = GetCapturedStdout();
  ASSERT_EQ(recorder.lines.size(), 1u);
  EXPECT_EQ(recorder.lines[0], localIso() + " (info): Mat 7 - connected");
  // The wrapper's prefix is part of the message and shows up in both places. The inner logger's
  // own prefix "ZelvoLog: " is added for the console only.
  EXPECT_EQ(console.rfind(localIso() + " ZelvoLog: Mat 7 - connected", 0), 0u) << console;
}

TEST(NamedLoggersTest, AScopeInstallsItsOwnersLoggersOnThisThreadOnly) {
  // Kept only to compare addresses: the thread's own logger must be back when the scope has ended.
  const Logger* unscoped = zelvoLog().get();
  NamedLoggers outer;
  {
    // The scope ends before outer does, because it is declared after it; the loggers it installs
    // must stay alive for as long as they are installed.
    NamedLoggersScope installed(outer);
    EXPECT_EQ(zelvoLog(), outer.get(NamedLogger::quantorium));
    setAllLoggersLevel();  // reaches the installed loggers, not the thread's own
    EXPECT_EQ(outer.get(NamedLogger::io)->level(), LogLevel::all);
    EXPECT_TRUE(threadNamedLoggers().firstTime("said"));
    {
      NamedLoggers inner;
      NamedLoggersScope nested(inner);
      EXPECT_EQ(archiveLog(), inner.get(NamedLogger::archive));
      // Still info, although outer's loggers were raised to all: the earlier call changed only the
      // set that was installed at that time.
      EXPECT_EQ(archiveLog()->level(), LogLevel::info);
      EXPECT_TRUE(threadNamedLoggers().firstTime("said"));  // what the outer ones said is theirs
    }
    EXPECT_EQ(archiveLog(), outer.get(NamedLogger::archive));
    // Back on outer's set, which remembers "said" from before the nested scope.
    EXPECT_FALSE(threadNamedLoggers().firstTime("said"));

    const Logger* other = nullptr;
    // The join makes the thread's write to other complete before it is read. The pointer is
    // compared but not followed, as the thread that owned the logger has ended.
    std::thread([&] { other = zelvoLog().get(); }).join();
    EXPECT_NE(other, outer.get(NamedLogger::quantorium).get());
  }
  EXPECT_EQ(zelvoLog().get(), unscoped);
}

TEST(NamedLoggersTest, SetAllLoggersLevelReplacesTheGlobalsPerThread) {
  // Holding the old logger keeps its address in use, so the replacement cannot land on it and the
  // inequality check below means something.
  std::shared_ptr<Logger> before = tesmarCommunicationLog();
  Recorder recorder;
  recorder.listenTo(*before);
  setAllLoggersLevel();
  std::shared_ptr<Logger> after = tesmarCommunicationLog();
  EXPECT_NE(before, after);
  EXPECT_EQ(after->level(), LogLevel::all);
  EXPECT_EQ(after->listenerCount(), 0u);  // listeners stay with the old instance
  after->info("new");
  EXPECT_TRUE(recorder.lines.empty());

  // A fresh thread starts with its own loggers at level info and the initial prefixes.
  LogLevel workerLevel = LogLevel::all;
  const Logger* workerLogger = nullptr;
  std::thread([&] {
    workerLevel = tesmarCommunicationLog()->level();
    workerLogger = tesmarCommunicationLog().get();
  }).join();
  // workerLevel began as all, so info can only have come from the worker thread.
  EXPECT_EQ(workerLevel, LogLevel::info);
  EXPECT_NE(workerLogger, after.get());
}

TEST(NamedLoggersTest, NamesAndPrefixes) {
  std::vector<std::string> names;
  for (auto logger : kNamedLoggers) names.emplace_back(archiveName(logger));
  // Compares the whole list, so adding, dropping or reordering an entry of kNamedLoggers fails
  // here as well.
  EXPECT_EQ(names, (std::vector<std::string>{"quantorium", "libft", "io", "tesmarComm", "syncLog", "vizLog", "ffmpeg",
                                             "firmware", "trevanisFirmware", "archive"}));
  EXPECT_EQ(initialPrefix(NamedLogger::tesmarComm), "Tesmar Communication: ");
  EXPECT_EQ(configuredPrefix(NamedLogger::firmware), "FirmwareLog: ");
  EXPECT_EQ(configuredPrefix(NamedLogger::io), "IoLog: ");
}

TEST(SimplePrinterTest, OneLineWithLabelTimeAndError) {
  SimplePrinter printer;
  LogEvent event{LogLevel::warning, "config missing", std::string("no file"), std::nullopt, kTime};
  // The comparison with a one-element vector also proves that the printer gives a single line.
  EXPECT_EQ(printer.log(event), std::vector<std::string>{"[W] TIME: " + localIso() + " config missing  ERROR: no file"});
  event.level = LogLevel::fatal;
  // Without an error the "  ERROR: " label goes away along with its value.
  event.error.reset();
  EXPECT_EQ(printer.log(event).front(), "[FATAL] TIME: " + localIso() + " config missing");
}

TEST(LoggerTest, WrongStateMessage) {
  EXPECT_EQ(wrongStateMessage("updateForcePictureOption", "TesmarChartLoading"),
            "updateForcePictureOption called in wrong state: TesmarChartLoading");
}

}  // namespace
}  // namespace quantorium

namespace quantorium {

// Outside the anonymous namespace, so that its name is in the dynamic symbol table.
[[gnu::noinline]] StackTrace stackTraceTestCaller() {
  auto trace = StackTrace::current();
  asm volatile("");
  return trace;
}

namespace {

// The first frame is the one that asked, however the trace is taken inside.
TEST(StackTraceTest, TheFirstFrameIsTheCaller) {
  const auto trace = stackTraceTestCaller();
  // front() on an empty list is undefined, so the test has to stop here if no frame was taken.
  ASSERT_FALSE(trace.empty());
  EXPECT_EQ(trace.frames().front().rfind("quantorium::stackTraceTestCaller() (", 0), 0u) << trace.toString();
}

[[gnu::noinline]] StackTrace traceHere() {
  auto trace = StackTrace::current();
  asm volatile("");  // no tail call: this frame stays on the stack
  return trace;
}

// Adds one frame between the test and traceHere. The innermost frame is still traceHere itself,
// which is why the front frames agree in the test below.
[[gnu::noinline]] StackTrace traceOneDeeper() {
  auto trace = traceHere();
  asm volatile("");
  return trace;
}

// Frames are described once per address and then reused: a trace taken again, on this or another
// thread, reads as the first did, and a trace one call deeper adds exactly one frame.
TEST(StackTraceTest, RepeatedTracesReadAsTheFirst) {
  const auto first = traceHere();
  ASSERT_FALSE(first.empty());
  // These calls sit at another place in the test body than the first one, yet the traces must be
  // equal, so a frame's text cannot depend on where in a function the call stands.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(traceHere(), first);
  StackTrace fromThread;
  std::thread([&] { fromThread = traceHere(); }).join();
  ASSERT_FALSE(fromThread.empty());
  // Only the front frame is compared, since a new thread's outer frames differ from those of the
  // test runner.
  EXPECT_EQ(fromThread.frames().front(), first.frames().front());
  const auto deeper = traceOneDeeper();
  ASSERT_EQ(deeper.frames().size(), first.frames().size() + 1);
  EXPECT_EQ(deeper.frames().front(), first.frames().front());
}

}  // namespace
}  // namespace quantorium
