/*
 * Converts doubles, durations and instants to text, and reads instants back. Doubles are written
 * by std::to_chars and then adjusted, either to the shortest form or to fixed decimals rounded on
 * the exact digits. Instants pass through a signed count of microseconds and the C calendar calls,
 * with formatIso serving both the local and the UTC form. fitsSystemTime guards the clock's
 * narrower range for both ways back to an instant: parseIso8601 refuses a time outside it, while
 * fromMicrosecondsSinceEpoch holds it at the nearest end.
 */
#include "foundation/formatting.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <limits>
#include <system_error>

namespace quantorium {

namespace {

constexpr int kMaxFixedDecimals = 20;
// Enough fixed digits to hold any double exactly (the smallest subnormal has 1074 of them).
constexpr int kExactDigits = 1100;

std::string trimExponent(std::string text) {
  // to_chars writes "1e+21" / "1e-07"; drop the exponent's leading zeros.
  auto e = text.find('e');
  if (e == std::string::npos) return text;
  std::string mantissa = text.substr(0, e);
  char sign = text[e + 1];
  std::string digits = text.substr(e + 2);
  // "07" becomes "7". For zeros only, find_first_not_of gives npos, the largest value, so min
  // picks size - 1 and one digit remains.
  digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size() - 1));
  return mantissa + "e" + sign + digits;
}

}  // namespace

std::string formatDouble(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // -0.0 also compares equal to 0, so only signbit tells the two apart.
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  char buffer[64];
  const double magnitude = std::fabs(value);
  // These bounds also keep the fixed form short enough for the buffer: below 1e21 it has at most
  // 21 integer digits, while 1e300 would need 301.
  const bool exponential = magnitude >= 1e21 || magnitude < 1e-6;
  auto format = exponential ? std::chars_format::scientific : std::chars_format::fixed;
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  std::string text(buffer, end);
  if (exponential) return trimExponent(text);
  // A whole number comes out of to_chars without a point; 5 becomes "5.0".
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

double roundHalfAwayFromZero(double value) { return std::round(value); }

std::string formatFixed(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  decimals = std::clamp(decimals, 0, kMaxFixedDecimals);

  // Round on the exact decimal expansion so that only true ties go away from zero.
  char buffer[kExactDigits + 400];
  // The largest double has 309 integer digits, so with the point and kExactDigits decimals it fits
  // the buffer. The sign is left out here and decided after rounding.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(value), std::chars_format::fixed,
                                 kExactDigits);
  std::string exact(buffer, end);
  const auto point = exact.find('.');
  std::string integer = exact.substr(0, point);
  std::string fraction = exact.substr(point + 1);

  std::string kept = integer + fraction.substr(0, static_cast<std::size_t>(decimals));
  // The index is in range because decimals is at most 20 and fraction has kExactDigits digits. For
  // 0.125 with two decimals, kept is "012" and next is '5', giving "0.13"; 2.675 is stored
  // slightly lower, so its next digit is '4' and it gives "2.67".
  const char next = fraction[static_cast<std::size_t>(decimals)];
  if (next >= '5') {
    // next >= '5' rounds up; a tie (5 followed by zeros) also rounds up: away from zero.
    int i = static_cast<int>(kept.size()) - 1;
    while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') kept[static_cast<std::size_t>(i--)] = '0';
    // The carry ran through every digit: 9.96 with one decimal has kept "99", which turns to "00"
    // and then "100", read below as "10.0".
    if (i < 0) {
      kept.insert(kept.begin(), '1');
    } else {
      ++kept[static_cast<std::size_t>(i)];
    }
  }
  // Counted from the end, since a carry may have added an integer digit.
  const std::size_t integerDigits = kept.size() - static_cast<std::size_t>(decimals);
  std::string result = kept.substr(0, integerDigits);
  if (decimals > 0) result += "." + kept.substr(integerDigits);

  // The minus is dropped when rounding leaves only zeros: -0.04 with one decimal is "0.0".
  const bool negative = std::signbit(value) && result.find_first_not_of("0.") != std::string::npos;
  return negative ? "-" + result : result;
}

std::string formatDuration(std::chrono::microseconds duration) {
  std::int64_t micros = duration.count();
  const bool negative = micros < 0;
  // Magnitude as unsigned, so the most negative count does not overflow.
  const std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
  const std::uint64_t seconds = magnitude / 1'000'000;
  char text[64];
  // Hours are neither padded nor wrapped into days, so 25 hours read "25:00:00.000000"; -1,500,000
  // microseconds read "-0:00:01.500000".
  std::snprintf(text, sizeof text, "%s%llu:%02llu:%02llu.%06llu", negative ? "-" : "",
                static_cast<unsigned long long>(seconds / 3600), static_cast<unsigned long long>(seconds / 60 % 60),
                static_cast<unsigned long long>(seconds % 60), static_cast<unsigned long long>(magnitude % 1'000'000));
  return text;
}

namespace {

std::string formatIso(SystemTime time, bool utc) {
  using namespace std::chrono;
  const auto micros = duration_cast<microseconds>(time.time_since_epoch()).count();
  std::int64_t seconds = micros / 1'000'000;
  std::int64_t fraction = micros % 1'000'000;
  // Division truncates towards zero, so one microsecond before the epoch gives second 0 and
  // fraction -1. Borrowing a second makes that -1 and 999999, which is 23:59:59.999999 in UTC.
  if (fraction < 0) {
    fraction += 1'000'000;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  if (utc) {
    gmtime_r(&t, &parts);
  } else {
    localtime_r(&t, &parts);
  }
  char buffer[48];
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", parts.tm_year + 1900,
                        parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                        static_cast<int>(fraction / 1000));
  std::string text(buffer, static_cast<std::size_t>(n));
  // A fraction of 5004 microseconds is written as ".005" and then "004".
  if (fraction % 1000 != 0) {
    std::snprintf(buffer, sizeof buffer, "%03d", static_cast<int>(fraction % 1000));
    text += buffer;
  }
  if (utc) text += "Z";
  return text;
}

}  // namespace

std::string formatIso8601Local(SystemTime time) { return formatIso(time, false); }

std::string formatIso8601Utc(SystemTime time) { return formatIso(time, true); }

bool parseIso8601(const std::string& text, SystemTime& out) {
  int year, month, day, hour, minute, second;
  int consumed = 0;
  // %n stores how much was read and is not counted in the return value, so 6 means that all fields
  // matched. The length of 19 turns away a one-digit month, which would end at 18.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &year, &month, &day, &hour, &minute, &second,
                  &consumed) != 6 ||
      consumed != 19) {
    return false;
  }
  std::size_t pos = 19;
  std::int64_t micros = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    int digits = 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      // Digits past the sixth are read but dropped, so ".1234567" gives 123456.
      if (digits < 6) micros = micros * 10 + (text[pos] - '0');
      ++digits;
      ++pos;
    }
    if (digits == 0) return false;
    // Scales a short fraction up to microseconds: ".5" becomes 500000.
    for (int d = digits; d < 6; ++d) micros *= 10;
  }
  bool utc = false;
  if (pos < text.size() && text[pos] == 'Z') {
    utc = true;
    ++pos;
  }
  if (pos != text.size()) return false;
  // Second 60 admits a leap second, which the calendar calls carry into the next minute.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return false;

  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  // Negative lets mktime work out whether daylight saving time applies.
  parts.tm_isdst = -1;
  const std::time_t t = utc ? timegm(&parts) : std::mktime(&parts);
  // -1 is both the error value and the last second before the epoch, so near 1970 it is taken as a
  // time.
  if (t == static_cast<std::time_t>(-1) && !(year == 1969 || year == 1970)) return false;
  // Years after 2261 (or before 1678) overflow the clock's nanoseconds.
  if (t > std::numeric_limits<std::int64_t>::max() / 1'000'000 - 1 ||
      t < std::numeric_limits<std::int64_t>::min() / 1'000'000 + 1 ||
      !fitsSystemTime(static_cast<std::int64_t>(t) * 1'000'000 + micros)) {
    return false;
  }
  // After the range check neither the sum nor the cast to the clock's finer ticks can overflow.
  out = SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(t) +
                                                                     std::chrono::microseconds(micros)));
  return true;
}

// Fields out of range are carried over by mktime instead of refused: month 13 is January of the
// next year.
SystemTime localDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  // A far year (digits in a file name read as a date, say) is held at the clock's ends: the clock
  // counts nanoseconds and reaches only about 292 years either side of 1970.
  const std::int64_t seconds = std::mktime(&parts);
  std::int64_t micros = 0;
  // Catches overflow of the 64-bit microsecond count; the clock's narrower range is handled by
  // fromMicrosecondsSinceEpoch.
  if (__builtin_mul_overflow(seconds, std::int64_t{1'000'000}, &micros) ||
      __builtin_add_overflow(micros, std::int64_t{millisecond} * 1000, &micros)) {
    return seconds > 0 ? SystemTime::max() : SystemTime::min();
  }
  return fromMicrosecondsSinceEpoch(micros);
}

// Finer ticks are cut towards zero, also for times before the epoch.
std::int64_t toMicrosecondsSinceEpoch(SystemTime time) {
  return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

bool fitsSystemTime(std::int64_t micros) {
  using Limit = std::chrono::duration<std::int64_t, std::micro>;
  constexpr auto maxMicros = std::chrono::duration_cast<Limit>(SystemTime::duration::max()).count();
  constexpr auto minMicros = std::chrono::duration_cast<Limit>(SystemTime::duration::min()).count();
  // The limits are cut to whole microseconds and are themselves excluded, so a count that passes
  // converts to clock ticks without overflow.
  return micros > minMicros && micros < maxMicros;
}

SystemTime fromMicrosecondsSinceEpoch(std::int64_t micros) {
  // Held at the clock's ends rather than overflowing (a stored or received time far off).
  if (!fitsSystemTime(micros)) return micros > 0 ? SystemTime::max() : SystemTime::min();
  return SystemTime(std::chrono::duration_cast<SystemTime::duration>(std::chrono::microseconds(micros)));
}

}  // namespace quantorium
