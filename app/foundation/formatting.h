#pragma once
// The one place where numbers and times become text. Every subsystem formats through these so that
// files, logs and screens agree on the same forms.

#include <chrono>
#include <cstdint>
#include <string>

namespace quantorium {

using SystemTime = std::chrono::system_clock::time_point;

// Shortest text that reads back as the same double: "1.0", "0.1", "1e+21", "NaN", "Infinity".
std::string formatDouble(double value);

// Fixed number of decimals, ties rounded away from zero: formatFixed(2.5, 0) == "3",
// formatFixed(-0.125, 2) == "-0.13". Decimals are clamped to 0..20.
std::string formatFixed(double value, int decimals);

// Rounds to the nearest integer, ties away from zero.
double roundHalfAwayFromZero(double value);

// A duration as H:MM:SS.ffffff ("1:02:03.000004"); a negative one gets a leading "-".
std::string formatDuration(std::chrono::microseconds duration);

// Local time as yyyy-MM-ddTHH:mm:ss.mmm, followed by three more digits when the microseconds are
// not zero. No zone designator.
std::string formatIso8601Local(SystemTime time);

// The same fields in UTC, ending in "Z".
std::string formatIso8601Utc(SystemTime time);

// Reads the forms above back (with or without fraction, with or without "Z"); false on malformed text.
bool parseIso8601(const std::string& text, SystemTime& out);

// The local time with the given calendar fields (month 1-12), as mktime reads them.
SystemTime localDateTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                         int millisecond = 0);

// Microseconds since the epoch, the time unit of the wire and of the files.
std::int64_t toMicrosecondsSinceEpoch(SystemTime time);
// Outside the range of fitsSystemTime the result is held at the clock's first or last instant.
SystemTime fromMicrosecondsSinceEpoch(std::int64_t micros);
// Whether the instant can be held by a SystemTime (about the years 1678 to 2261).
bool fitsSystemTime(std::int64_t micros);

}  // namespace quantorium
