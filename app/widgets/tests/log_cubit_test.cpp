/*
 * Tests how log lines become entries and how the cubit loads, filters, sorts and exports them. The
 * parsing functions are called directly, while the cubit reads from a map in memory through a
 * coroutine that can be slowed down, so a load can be overtaken or cleared while it is still
 * reading. Many checks compare the indices of the visible entries, which run on from file to file
 * and normally stay with an entry whatever the filters hide.
 */
#include "widgets/log_cubit.h"

#include <gtest/gtest.h>

#include <QTimer>
#include <QCoro/QCoroSignal>

#include <map>

#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::runTask;

// Sources as a map of path to lines; a path missing from the map cannot be read.
struct FakeSources {
  std::map<std::string, std::vector<std::string>> files;
  int delayMs = 0;
  std::vector<std::string> reads;

  LogCubit::ReadSource reader() {
    // The path is taken by value because the coroutine may suspend at the timer and still needs it
    // afterwards.
    return [this](std::string path) -> QCoro::Task<LogCubit::ReadOutcome> {
      reads.push_back(path);
      // The delay is looked at when a read starts, so a test can change it for the next read
      // without affecting one that is already waiting. With zero the read does not suspend at all.
      if (delayMs > 0) {
        QTimer timer;
        timer.setSingleShot(true);
        timer.start(delayMs);
        co_await qCoro(&timer, &QTimer::timeout);
      }
      auto it = files.find(path);
      if (it == files.end()) co_return Failure(std::string("No such file"));
      LogReadResult result;
      result.records = it->second;
      co_return Success(std::vector<std::pair<std::string, LogReadResult>>{{path, result}});
    };
  }
};

// The tests pass their paths to the cubit directly, so this picker just reports no selection.
LogCubit::PickFilePaths noPicker() {
  return []() -> QCoro::Task<std::optional<std::vector<std::string>>> { co_return std::nullopt; };
}

std::vector<int> indicesOf(const LogState& state) {
  std::vector<int> out;
  for (const auto& entry : state.visibleEntries) out.push_back(entry.index());
  return out;
}

TEST(LogEntryParsingTest, RecordsWithStackTracesBecomeOneEntryEach) {
  const std::vector<std::string> lines = {
      "2026-12-16T10:00:01.000 (warning): first", "#0 frame a", "#1 frame b",
      "2026-12-16T10:00:02.000 (error): second",  "#0 frame c", "#1 frame d",
      "2026-12-16T10:00:03.000 (info): third",    "#0 frame e", "#1 frame f"};
  auto entries = parseLogEntries({"a.log"}, {lines}).value();
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& entry : entries) {
    // Three lines joined without a newline at the end hold two newlines. The assertion on the time
    // also guards the dereferences after the loop.
    EXPECT_EQ(std::count(entry.text().begin(), entry.text().end(), '\n'), 2);
    ASSERT_TRUE(entry.timestamp());
  }
  EXPECT_EQ(entries[1].text(), "2026-12-16T10:00:02.000 (error): second\n#0 frame c\n#1 frame d");
  EXPECT_EQ(entries[1].logLevel(), LogLevel::error);
  EXPECT_LT(entries[0].timestamp()->microsecondsSinceEpoch(), entries[1].timestamp()->microsecondsSinceEpoch());
}

TEST(LogEntryParsingTest, LeadingLinesWithoutStartFormAnEntryAndIndicesSpanFiles) {
  auto entries = parseLogEntries({"a", "b"}, {{"preamble", "more", "[I] started"}, {"(debug) x", "(fatal): y"}}).value();
  // The two lines before [I] started join into one entry, so a gives two, and b gives two more as
  // each of its lines starts with a level.
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].text(), "preamble\nmore");
  EXPECT_FALSE(entries[0].timestamp());
  EXPECT_FALSE(entries[0].logLevel());
  EXPECT_EQ(entries[1].logLevel(), LogLevel::info);
  // The numbering runs on across files: a holds 0 and 1, so the first entry of b is 2.
  EXPECT_EQ(entries[2].index(), 2);
  EXPECT_EQ(entries[2].filePath(), "b");
  EXPECT_EQ(entries[3].logLevel(), LogLevel::fatal);
  EXPECT_EQ(parseLogEntries({"a"}, {}).failure(), "Each file path must have a corresponding list of lines");
}

TEST(LogEntryParsingTest, LevelsAndTimes) {
  struct Case {
    std::string text;
    std::optional<LogLevel> level;
  };
  // In parentheses the level is lower case and must be followed by a colon, a blank or the end of
  // the text, so (warning)x gives none. In square brackets it is upper case, short or long, so [e]
  // gives none either.
  const Case cases[] = {
      {"2026-01-02T03:04:05.123456Z (trace): m", LogLevel::trace},
      {"2026-01-02 03:04:05 (debug) m", LogLevel::debug},
      {"(info)", LogLevel::info},
      {"(warning)x", std::nullopt},
      {"(Warning): m", std::nullopt},
      {"[W] m", LogLevel::warning},
      {"[WARN] TIME: 2026-01-02T03:04:05 m", LogLevel::warning},
      {"[ERROR]", LogLevel::error},
      {"[e] m", std::nullopt},
      {"[X] m", std::nullopt},
      {"plain text", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(logLevelOfText(c.text), c.level) << c.text;

  // 03:04:05.5 at an offset of +01:30 is 01:34:05.5 in UTC, the same instant as the next text. The
  // times are compared in microseconds, so .5 and .500 must read alike.
  auto utc = leadingTimestamp("2026-01-02T03:04:05.5+01:30 x");
  ASSERT_TRUE(utc.matched && utc.time);
  auto zulu = leadingTimestamp("2026-01-02T01:34:05.500Z");
  EXPECT_EQ(utc.time->microsecondsSinceEpoch(), zulu.time->microsecondsSinceEpoch());
  auto bracket = leadingTimestamp("[I] TIME: 2026-01-02T01:34:05.500Z hello");
  EXPECT_EQ(bracket.time->microsecondsSinceEpoch(), zulu.time->microsecondsSinceEpoch());
  // Shape and value are reported apart: month 13 and day 40 still match as a timestamp but yield
  // no time, while a year of two digits does not match at all.
  auto invalid = leadingTimestamp("2026-13-40T03:04:05 x");
  EXPECT_TRUE(invalid.matched);
  EXPECT_FALSE(invalid.time);
  EXPECT_FALSE(leadingTimestamp("26-01-02T03:04:05").matched);
}

class LogCubitTest : public ::testing::Test {
 protected:
  // Declared before the cubit, whose reader points back into it, so it is built first and
  // destroyed last.
  FakeSources sources;
  LogCubit cubit{{}, sources.reader(), noPicker()};
  ~LogCubitTest() override { cubit.close(); }
};

TEST_F(LogCubitTest, LoadsFilterSearchAndExclusions) {
  sources.files["a.log"] = {"2026-12-16T10:00:03 (info): Alpha started", "2026-12-16T10:00:01 (error): Beta failed",
                            "", "2026-12-16T10:00:02 (debug): gamma noise"};
  sources.files["b.log"] = {"untagged line"};
  // The path given twice is kept once. The empty line takes no index of its own, so Alpha is 0,
  // Beta 1, gamma 2 and the line of b.log 3.
  runTask(cubit.addFiles({"a.log", "b.log", "a.log"}));
  EXPECT_EQ(cubit.state().filePaths, (std::vector<std::string>{"a.log", "b.log"}));
  EXPECT_EQ(indicesOf(cubit.state()), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_FALSE(cubit.state().isLoadingFiles);

  cubit.setSearchText("ALPHA");
  EXPECT_EQ(indicesOf(cubit.state()), std::vector<int>{0});
  cubit.setSearchText("");
  cubit.addExcludedSearchTerm("  NOISE ");
  // The term is stored trimmed and in lower case, so it hides gamma, and Noise finds it again for
  // removal. A blank term is ignored.
  EXPECT_EQ(cubit.state().excludedSearchTerms, std::vector<std::string>{"noise"});
  cubit.addExcludedSearchTerm("   ");
  EXPECT_EQ(cubit.state().excludedSearchTerms.size(), 1u);
  EXPECT_EQ(indicesOf(cubit.state()), (std::vector<int>{0, 1, 3}));
  cubit.removeExcludedSearchTerm("Noise");
  cubit.setLogLevelEnabled(LogLevel::info, false);
  cubit.setEntriesWithoutLevelVisible(false);
  // With the exclusion gone gamma is back. Turning off info hides 0, and hiding entries without a
  // level removes 3.
  EXPECT_EQ(indicesOf(cubit.state()), (std::vector<int>{1, 2}));
  cubit.enableAllLogLevels();
  cubit.toggleFileActive("b.log");
  EXPECT_EQ(indicesOf(cubit.state()), (std::vector<int>{0, 1, 2}));
  cubit.setMinimumEntryIndex(1);
  // The minimum itself stays visible. A negative one clears the limit instead of being stored.
  EXPECT_EQ(indicesOf(cubit.state()), (std::vector<int>{1, 2}));
  cubit.setMinimumEntryIndex(-5);
  EXPECT_FALSE(cubit.state().minimumEntryIndex);
}

TEST_F(LogCubitTest, SortingAndRenumberingGoTogether) {
  sources.files["a.log"] = {"2026-12-16T10:00:03 (info): c", "2026-12-16T10:00:01 (info): a", "no time",
                            "2026-12-16T10:00:02 (info): b"};
  runTask(cubit.addFiles({"a.log"}));
  // Renumbering follows the time order, so it switches sorting on, and switching sorting off below
  // takes renumbering with it.
  cubit.setTimestampRenumbering(true);
  EXPECT_TRUE(cubit.state().sortEntriesByTimestamp);
  // The line without a time continues the entry before it, so it carries that entry's time.
  ASSERT_EQ(cubit.state().visibleEntries.size(), 3u);
  EXPECT_EQ(cubit.state().visibleEntries[0].text(), "2026-12-16T10:00:01 (info): a\nno time");
  EXPECT_EQ(indicesOf(cubit.state()), (std::vector<int>{0, 1, 2}));
  cubit.setTimestampSorting(false);
  EXPECT_FALSE(cubit.state().renumberEntriesByTimestamp);
  cubit.toggleTimestampSorting();
  // Sorted but not renumbered, the entries keep their numbers from the file: c is 0, a is 1 and b
  // is 2, so the order a, b, c reads 1, 2, 0.
  EXPECT_EQ(indicesOf(cubit.state()), (std::vector<int>{1, 2, 0}));
  cubit.setTargetEntryIndex(0);
  // The target is given by entry index and answered as a position in the visible list: entry 0 is
  // c, which stands last. Index 7 belongs to no entry and has no position.
  EXPECT_EQ(cubit.state().visibleTargetEntryIndex, 2);
  cubit.setTargetEntryIndex(7);
  EXPECT_FALSE(cubit.state().visibleTargetEntryIndex);
}

TEST_F(LogCubitTest, UnreadableFileBecomesAnIssueAndIsNotExportable) {
  sources.files["a.log"] = {"(info) a"};
  runTask(cubit.addFiles({"a.log", "missing.log"}));
  // One file that fails does not hold back the others; it leaves an issue with its path and the
  // reader's message.
  EXPECT_EQ(cubit.state().readIssues, std::vector<std::string>{"Cannot read missing.log: No such file"});
  EXPECT_EQ(cubit.exportableFilePaths(), std::vector<std::string>{"a.log"});
  cubit.setFileActive("a.log", false);
  // EXPECT_THROW looks at the type alone, so the inner catch compares the message and throws the
  // exception on.
  EXPECT_THROW(
      {
        try {
          runTask(cubit.exportFileAsText("a.log", false));
        } catch (const std::logic_error& e) {
          EXPECT_STREQ(e.what(), "Choose an active log file with readable contents");
          throw;
        }
      },
      std::logic_error);
}

TEST_F(LogCubitTest, ALaterLoadSupersedesOneStillReading) {
  sources.files["slow.log"] = {"(info) slow"};
  sources.files["fast.log"] = {"(info) fast"};
  sources.delayMs = 150;
  std::vector<LogState> states;
  auto subscription = cubit.stream().listen([&](const LogState& s) { states.push_back(s); });
  // The task is kept but not awaited, so the second load can start while this one is waiting in
  // its timer.
  auto first = cubit.replaceFiles({"slow.log"});
  sources.delayMs = 0;
  runTask(cubit.replaceFiles({"fast.log"}));
  // The overtaken load is left to finish first, so that a late result would have had its chance to
  // show up in the states.
  ASSERT_TRUE(testing::waitUntil([&] { return first.isReady(); }));
  // The last state alone would not reveal slow.log appearing briefly before fast.log replaced it,
  // so the collected states are all searched.
  for (const auto& s : states) {
    for (const auto& e : s.visibleEntries) EXPECT_NE(e.filePath(), "slow.log");
  }
  ASSERT_EQ(cubit.state().visibleEntries.size(), 1u);
  EXPECT_EQ(cubit.state().visibleEntries[0].text(), "(info) fast");
}

TEST_F(LogCubitTest, ClearingStopsARunningLoad) {
  sources.files["slow.log"] = {"(info) slow"};
  sources.delayMs = 100;
  auto load = cubit.addFiles({"slow.log"});
  cubit.clearFiles();
  // Waiting for the load to end proves that its late result brings back neither the path nor the
  // entries.
  ASSERT_TRUE(testing::waitUntil([&] { return load.isReady(); }));
  EXPECT_TRUE(cubit.state().filePaths.empty());
  EXPECT_TRUE(cubit.state().visibleEntries.empty());
  EXPECT_FALSE(cubit.state().isLoadingFiles);
}

TEST_F(LogCubitTest, EmptyEntriesAreNeverShown) {
  sources.files["a.log"] = {""};
  runTask(cubit.addFiles({"a.log"}));
  EXPECT_TRUE(cubit.state().visibleEntries.empty());
}

}  // namespace
}  // namespace quantorium
