/*
 * Checks how downloaded recordings are grouped by device and start time when they carry no name. A
 * table of cases runs through one helper that reduces each group to its start times, so expected
 * and actual results compare as nested lists, including the order of groups and members.
 */
#include "sd_download/measurement_combiner.h"

#include <gtest/gtest.h>

#include <limits>

namespace quantorium {
namespace {

std::vector<std::vector<std::int64_t>> startsOfGroups(const std::vector<DownloadedRecording>& recordings) {
  std::vector<std::vector<std::int64_t>> starts;
  for (const auto& group : groupDownloadedRecordings(recordings)) {
    auto& one = starts.emplace_back();
    for (const auto& member : group) one.push_back(member.startUs);
  }
  return starts;
}

TEST(MeasurementGroupingTest, RecordingsWithoutANameGroupByStartWithinOneSecondOfTheFirst) {
  constexpr std::int64_t start = 1'780'000'000'000'000;
  // Header start times are unsigned; those from 2^63 on arrive here negative.
  constexpr std::int64_t beyond = std::numeric_limits<std::int64_t>::min();
  // The distance from the lowest to the highest value does not fit in 64 signed bits; wrapped
  // around it would be -1 and look like neighbours.
  constexpr std::int64_t last = std::numeric_limits<std::int64_t>::max();
  struct Case {
    const char* name;
    std::vector<DownloadedRecording> recordings;
    std::vector<std::vector<std::int64_t>> groups;
  };
  // The limit is inclusive: exactly 1,000,000 microseconds still joins. In the interleaved case,
  // groups follow their first member's place in the input.
  const std::vector<Case> cases = {
      {"two devices 0.4 s apart", {{.device = 0, .startUs = start}, {.device = 1, .startUs = start + 400'000}},
       {{start, start + 400'000}}},
      {"1 s apart is still one", {{.device = 0, .startUs = start}, {.device = 1, .startUs = start + 1'000'000}},
       {{start, start + 1'000'000}}},
      {"a device twice opens a second group", {{.device = 0, .startUs = start}, {.device = 0, .startUs = start + 10}},
       {{start}, {start + 10}}},
      {"starts past 2^63 stay apart from real ones",
       {{.device = 0, .startUs = beyond}, {.device = 1, .startUs = start}, {.device = 2, .startUs = beyond + 5}},
       {{beyond, beyond + 5}, {start}}},
      {"the ends of the range are not neighbours", {{.device = 0, .startUs = beyond}, {.device = 1, .startUs = last}},
       {{beyond}, {last}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(startsOfGroups(c.recordings), c.groups);
  }
}

}  // namespace
}  // namespace quantorium
