/*
 * Checks how text in the form of Linux's /proc/meminfo becomes a number of bytes, and how that
 * number limits chart preparation. The text goes straight into the parser first, then through a
 * probe that reads it from files in a temporary directory. A missing value means the amount is
 * unknown and is kept apart from 0, which means nothing may be used. The last two tests take byte
 * amounts directly and hold back a reserve from them.
 */
#include "pressure_charts/available_memory_probe.h"

#include <gtest/gtest.h>

#include <temp_dir.h>

#include <fstream>
#include <string>
#include <vector>

namespace quantorium {
namespace {

constexpr std::int64_t kGibibyte = 1024 * kMebibyte;

// No accounting mode is passed, yet the commit room counts, so leaving the argument out acts like
// strict. In the first case the room is 1000 - 700 = 300 kB, less than the 800 kB available.
// Without a MemAvailable line the result is unknown even if both commit lines are present.
TEST(AvailableMemoryProbeTest, MeminfoGivesTheSmallerOfFreeMemoryAndCommitRoom) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::int64_t> expected;
  };
  const std::vector<Case> cases = {
      {"commit room smaller", "MemTotal: 100 kB\nMemAvailable:   800 kB\nCommitLimit: 1000 kB\nCommitted_AS: 700 kB\n",
       300 * 1024},
      {"free memory smaller", "MemAvailable: 200 kB\nCommitLimit:  1000 kB\nCommitted_AS:  100 kB\n", 200 * 1024},
      // Over-committed: nothing is left to give, never a negative amount.
      {"over-committed", "MemAvailable: 200 kB\nCommitLimit: 100 kB\nCommitted_AS: 900 kB\n", 0},
      {"no commit lines", "MemAvailable: 512 kB\n", 512 * 1024},
      {"no MemAvailable", "MemFree: 512 kB\nCommitLimit: 100 kB\nCommitted_AS: 10 kB\n", std::nullopt},
      {"a longer key is another key", "MemAvailableX: 5 kB\n", std::nullopt},
      {"broken number", "MemAvailable: 12x kB\n", std::nullopt},
      {"no unit", "MemAvailable: 12\n", std::nullopt},
      {"negative", "MemAvailable: -12 kB\n", std::nullopt},
      {"beyond 64 bits in bytes", "MemAvailable: 9223372036854775807 kB\n", std::nullopt},
      {"CRLF and tabs", "MemAvailable:\t64 kB\r\n", 64 * 1024},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(availableMemoryFromMeminfo(c.text), c.expected) << c.name;
}

// Without strict accounting the kernel gives past its commit limit: a machine whose commit
// summary is over its limit while gigabytes are free still has them to give.
TEST(AvailableMemoryProbeTest, TheCommitRoomCountsOnlyWhereTheKernelEnforcesIt) {
  // The commit room is 12,000,000 - 13,000,000 = -1,000,000 kB: strict clamps that to 0, heuristic
  // ignores it.
  const std::string overCommitted = "MemAvailable: 14000000 kB\nCommitLimit: 12000000 kB\nCommitted_AS: 13000000 kB\n";
  EXPECT_EQ(availableMemoryFromMeminfo(overCommitted, CommitAccounting::heuristic), std::int64_t{14'000'000} * 1024);
  EXPECT_EQ(availableMemoryFromMeminfo(overCommitted, CommitAccounting::strict), 0);

  struct Case {
    std::optional<std::string_view> setting;
    CommitAccounting expected;
  };
  for (const auto& [setting, expected] : {Case{"0\n", CommitAccounting::heuristic}, Case{"1\n", CommitAccounting::heuristic},
                                          Case{"2\n", CommitAccounting::strict}, Case{"2", CommitAccounting::strict},
                                          Case{"", CommitAccounting::strict}, Case{std::nullopt, CommitAccounting::strict}}) {
    EXPECT_EQ(commitAccountingOf(setting), expected) << (setting ? std::string(*setting) : "unreadable");
  }

  testing::TempDir dir;
  // Each stream is a temporary that closes at the end of its statement, so the text is on file
  // before a probe opens it.
  std::ofstream(dir / "meminfo") << overCommitted;
  std::ofstream(dir / "overcommit_memory") << "0\n";
  EXPECT_EQ(MeminfoMemoryProbe(dir / "meminfo", dir / "overcommit_memory").availableBytes(), std::int64_t{14'000'000} * 1024);
  std::ofstream(dir / "overcommit_memory", std::ios::trunc) << "2\n";
  EXPECT_EQ(MeminfoMemoryProbe(dir / "meminfo", dir / "overcommit_memory").availableBytes(), 0);
  EXPECT_EQ(MeminfoMemoryProbe(dir / "meminfo", dir / "missing").availableBytes(), 0) << "unreadable counts as strict";
}

TEST(AvailableMemoryProbeTest, ReadsTheFileOnEveryCallAndAnUnreadableOneIsUnknown) {
  testing::TempDir dir;
  const auto file = dir / "meminfo";
  // One probe serves the three reads, so a value cached from an earlier call would show up here.
  MeminfoMemoryProbe probe(file);
  EXPECT_EQ(probe.availableBytes(), std::nullopt);
  std::ofstream(file) << "MemAvailable: 4 kB\n";
  EXPECT_EQ(probe.availableBytes(), 4096);
  std::ofstream(file, std::ios::trunc) << "MemAvailable: 8 kB\n";
  EXPECT_EQ(probe.availableBytes(), 8192);
  // This machine's own summary reads.
  EXPECT_TRUE(systemMemoryProbe()->availableBytes().has_value());
}

TEST(AvailableMemoryProbeTest, PreparationBudget) {
  struct Case {
    std::optional<std::int64_t> configured, available;
    std::int64_t expected;
  };
  // With 300 MiB available, 256 MiB stay reserved and a quarter of the other 44 MiB is 11 MiB, or
  // 11,534,336 bytes. The configured amount is an upper limit. When the available amount is
  // unknown the limit is 64 MiB, so a configured 10 MiB passes unchanged.
  const std::vector<Case> cases = {
      {512 * kMebibyte, 12 * kGibibyte, 512 * kMebibyte},
      {512 * kMebibyte, 300 * kMebibyte, 11'534'336},
      {512 * kMebibyte, std::nullopt, 64 * kMebibyte},
      {10 * kMebibyte, std::nullopt, 10 * kMebibyte},
      // Less free than the reserve: no room at all.
      {512 * kMebibyte, 100 * kMebibyte, 0},
      // No budget given: no preparation, whatever is free.
      {std::nullopt, 12 * kGibibyte, 0},
      {std::nullopt, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(chartPreparationBudgetBytes(c.configured, c.available), c.expected)
        << c.configured.value_or(-1) << " / " << c.available.value_or(-1);
  }
}

TEST(AvailableMemoryProbeTest, RangeFitsTheMemoryAboveTheReserve) {
  // An unknown amount refuses nothing. With 300 MiB available, 44 MiB fits to the byte and one
  // byte more does not.
  EXPECT_TRUE(fitsAvailableMemory(kMebibyte, std::nullopt));
  EXPECT_TRUE(fitsAvailableMemory(44 * kMebibyte, 300 * kMebibyte));
  EXPECT_FALSE(fitsAvailableMemory(44 * kMebibyte + 1, 300 * kMebibyte));
  EXPECT_FALSE(fitsAvailableMemory(1, 100 * kMebibyte));
  EXPECT_TRUE(fitsAvailableMemory(0, 100 * kMebibyte));
}

}  // namespace
}  // namespace quantorium
