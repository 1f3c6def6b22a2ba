/*
 * Reads a start time out of fixed character positions in a recording name and uses it to pick the
 * newest name inside a time window. Names that fail to parse are skipped, not reported as errors.
 */
#include "link/protocol/device_recording_name.h"

#include <algorithm>
#include <cctype>
#include <ctime>

namespace quantorium {

namespace {

// Reads exactly two digits; the length test comes first so that neither index runs past the end.
std::optional<int> digits(const std::string& text, std::size_t at) {
  if (at + 2 > text.size() || !std::isdigit(static_cast<unsigned char>(text[at])) ||
      !std::isdigit(static_cast<unsigned char>(text[at + 1]))) {
    return std::nullopt;
  }
  return (text[at] - '0') * 10 + (text[at + 1] - '0');
}

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int daysIn(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

std::optional<DateTime> deviceRecordingStart(const std::string& name) {
  if (name.size() < 13 || name[6] != '_') return std::nullopt;
  if (name.size() > 13 && name[13] != '_' && name[13] != '.') return std::nullopt;
  const auto year = digits(name, 0), month = digits(name, 2), day = digits(name, 4);
  const auto hour = digits(name, 7), minute = digits(name, 9), second = digits(name, 11);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // The day limit depends on year and month: 240229 passes because 2024 is a leap year, 230229
  // does not.
  if (*month < 1 || *month > 12 || *day < 1 || *day > daysIn(2000 + *year, *month) || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  std::tm parts{};
  parts.tm_year = 100 + *year;
  parts.tm_mon = *month - 1;
  parts.tm_mday = *day;
  parts.tm_hour = *hour;
  parts.tm_min = *minute;
  parts.tm_sec = *second;
  // timegm reads the parts as UTC, so the computer's time zone has no effect; the factor turns
  // seconds into microseconds.
  return DateTime::utc(static_cast<std::int64_t>(timegm(&parts)) * 1'000'000);
}

bool DeviceRecordingWindow::holds(const std::string& name) const {
  const auto started = deviceRecordingStart(name);
  if (!started) return false;
  const auto us = started->microsecondsSinceEpoch();
  return us > fromUs && us <= toUs;
}

std::optional<std::string> newestRecordingWithin(std::vector<std::string> names, const DeviceRecordingWindow& window) {
  std::optional<std::string> newest;
  std::optional<std::int64_t> newestUs;
  for (const auto& name : names) {
    if (!window.holds(name)) continue;
    // holds() has already parsed this name, so the optional has a value here.
    const auto us = deviceRecordingStart(name)->microsecondsSinceEpoch();
    // Of two recordings of one second, the later name (a higher recording number).
    if (!newestUs || us > *newestUs || (us == *newestUs && name > *newest)) {
      newest = name;
      newestUs = us;
    }
  }
  return newest;
}

}  // namespace quantorium
