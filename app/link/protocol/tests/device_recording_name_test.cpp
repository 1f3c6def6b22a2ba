/*
 * Checks how the start time written in a recording's name, read as UTC, decides whether the
 * recording belongs to a time window. The window is open at its beginning and closed at its end.
 * Choosing the newest recording first applies that rule and then compares the starts of what is
 * left.
 */
#include "link/protocol/device_recording_name.h"

#include <gtest/gtest.h>

namespace quantorium {
namespace {

// 2026-01-01 10:10:10 UTC, the start "260101_101010" names.
constexpr std::int64_t kNamedUs = 1'767'262'210'000'000;

TEST(DeviceRecordingNameTest, AWindowHoldsOnlyTheStartsAfterItsBeginningAndUpToItsEnd) {
  struct Case {
    const char* what;
    std::int64_t fromUs;
    std::int64_t toUs;
    bool held;
  };
  const Case cases[] = {
      {"a start well inside", kNamedUs - 60'000'000, kNamedUs + 60'000'000, true},
      {"a start at the window's end", kNamedUs - 60'000'000, kNamedUs, true},
      {"a start one microsecond after the end", kNamedUs - 60'000'000, kNamedUs - 1, false},
      {"a start at the window's beginning: an earlier measurement's", kNamedUs, kNamedUs + 60'000'000, false},
      {"a start one minute before the window", kNamedUs + 60'000'000, kNamedUs + 120'000'000, false},
      {"a start a day before the window", kNamedUs + 86'400'000'000, kNamedUs + 86'460'000'000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const DeviceRecordingWindow window{.fromUs = c.fromUs, .toUs = c.toUs};
    EXPECT_EQ(window.holds("260101_101010_AP01_0001"), c.held);
    // A list of one name must give the same answer as the window itself, so the two cannot drift
    // apart at the edges.
    EXPECT_EQ(newestRecordingWithin({"260101_101010_AP01_0001"}, window).has_value(), c.held);
  }
}

TEST(DeviceRecordingNameTest, TheNewestWithinTheWindowIsTakenNeverANewerOneOutsideIt) {
  // The window runs from 10:09:40 to 10:10:40, so the first name starts 30 seconds too early and
  // the third 90 seconds too late.
  const DeviceRecordingWindow window{.fromUs = kNamedUs - 30'000'000, .toUs = kNamedUs + 30'000'000};
  // The previous trial (a minute before), this measurement's, a later one (two minutes after).
  const std::vector<std::string> names = {"260101_100910_AP01_0001", "260101_101010_AP01_0002", "260101_101210_AP01_0003",
                                          "not a recording"};
  // The text that names no start is passed over without an error.
  EXPECT_EQ(newestRecordingWithin(names, window), "260101_101010_AP01_0002");
  EXPECT_EQ(newestRecordingWithin({"260101_100910_AP01_0001", "260101_101210_AP01_0003"}, window), std::nullopt);
}

}  // namespace
}  // namespace quantorium
