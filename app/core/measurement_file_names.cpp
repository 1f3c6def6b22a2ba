#include "core/measurement_file_names.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <string_view>

namespace quantorium {

namespace {

std::tm localParts(SystemTime time, int& millisecond) {
  // In plain counts: near the clock's ends the floored seconds do not fit back into the clock.
  constexpr auto perSecond = std::chrono::duration_cast<SystemTime::duration>(std::chrono::seconds(1)).count();
  const auto ticks = time.time_since_epoch().count();
  auto seconds = ticks / perSecond;
  auto remainder = ticks % perSecond;
  if (remainder < 0) {
    remainder += perSecond;
    --seconds;
  }
  millisecond = static_cast<int>(remainder / (perSecond / 1000));
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  localtime_r(&t, &parts);
  return parts;
}

std::string padded(long value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*ld", width, value);
  return text;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool digitsAt(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i)
    if (!isDigit(text[i])) return false;
  return true;
}

int numberAt(std::string_view text, std::size_t at, std::size_t count) {
  int value = 0;
  for (std::size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

bool isDash(std::string_view text, std::size_t at) { return at < text.size() && (text[at] == '-' || text[at] == '_'); }

// yyyy?MM?dd?HH?mm?ss?SSS with "-" or "_" for each "?", beginning at `at`.
std::optional<SystemTime> fullGroupAt(std::string_view text, std::size_t at) {
  static constexpr std::size_t kWidths[] = {4, 2, 2, 2, 2, 2, 3};
  int fields[7];
  std::size_t i = at;
  for (std::size_t f = 0; f < 7; ++f) {
    if (f > 0 && !isDash(text, i++)) return std::nullopt;
    if (!digitsAt(text, i, kWidths[f])) return std::nullopt;
    fields[f] = numberAt(text, i, kWidths[f]);
    i += kWidths[f];
  }
  return localDateTime(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]);
}

struct LooseDate {
  int year, month, day, hour = 0, minute = 0, second = 0;
};

// A year (four digits, else two), month and day of one or two digits (two tried first), each
// after "-" or "_", then optionally " ", "T", "-" or "_" and hour, minute and optionally second
// the same way; no digit may follow. The first reading that fits wins.
std::optional<LooseDate> looseDateAt(std::string_view text, std::size_t at) {
  const auto ends = [&](std::size_t i) { return i == text.size() || !isDigit(text[i]); };
  for (std::size_t yearWidth : {4, 2}) {
    if (!digitsAt(text, at, yearWidth) || !isDash(text, at + yearWidth)) continue;
    const std::size_t monthAt = at + yearWidth + 1;
    for (std::size_t monthWidth : {2, 1}) {
      if (!digitsAt(text, monthAt, monthWidth) || !isDash(text, monthAt + monthWidth)) continue;
      const std::size_t dayAt = monthAt + monthWidth + 1;
      for (std::size_t dayWidth : {2, 1}) {
        if (!digitsAt(text, dayAt, dayWidth)) continue;
        LooseDate date{numberAt(text, at, yearWidth), numberAt(text, monthAt, monthWidth), numberAt(text, dayAt, dayWidth)};
        if (yearWidth == 2) date.year += 2000;
        const std::size_t afterDay = dayAt + dayWidth;
        const bool timeMark = isDash(text, afterDay) || (afterDay < text.size() && (text[afterDay] == ' ' || text[afterDay] == 'T'));
        for (std::size_t hourWidth : {2, 1}) {
          const std::size_t hourAt = afterDay + 1;
          if (!timeMark || !digitsAt(text, hourAt, hourWidth) || !isDash(text, hourAt + hourWidth)) continue;
          const std::size_t minuteAt = hourAt + hourWidth + 1;
          for (std::size_t minuteWidth : {2, 1}) {
            if (!digitsAt(text, minuteAt, minuteWidth)) continue;
            LooseDate timed = date;
            timed.hour = numberAt(text, hourAt, hourWidth);
            timed.minute = numberAt(text, minuteAt, minuteWidth);
            const std::size_t afterMinute = minuteAt + minuteWidth;
            for (std::size_t secondWidth : {2, 1}) {
              const std::size_t secondAt = afterMinute + 1;
              if (isDash(text, afterMinute) && digitsAt(text, secondAt, secondWidth) && ends(secondAt + secondWidth)) {
                timed.second = numberAt(text, secondAt, secondWidth);
                return timed;
              }
            }
            if (ends(afterMinute)) return timed;
          }
        }
        if (ends(afterDay)) return date;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

std::string formatLocalTime(SystemTime time, std::string_view pattern) {
  int millisecond = 0;
  const std::tm parts = localParts(time, millisecond);
  std::string out;
  for (std::size_t i = 0; i < pattern.size();) {
    auto starts = [&](std::string_view token) { return pattern.substr(i, token.size()) == token; };
    if (starts("yyyy")) {
      out += padded(parts.tm_year + 1900L, 4), i += 4;
    } else if (starts("yy")) {
      out += padded((parts.tm_year + 1900L) % 100, 2), i += 2;
    } else if (starts("MM")) {
      out += padded(parts.tm_mon + 1L, 2), i += 2;
    } else if (starts("dd")) {
      out += padded(parts.tm_mday, 2), i += 2;
    } else if (starts("HH")) {
      out += padded(parts.tm_hour, 2), i += 2;
    } else if (starts("mm")) {
      out += padded(parts.tm_min, 2), i += 2;
    } else if (starts("ss")) {
      out += padded(parts.tm_sec, 2), i += 2;
    } else if (starts("SSS")) {
      out += padded(millisecond, 3), i += 3;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}


std::string subdirForCompiledMeasurements(SystemTime time) {
  return formatLocalTime(time, kMeasurementSubdirDateFormat);
}

std::string createFileNameFrom(SystemTime time) { return "hulva_" + formatLocalTime(time, kMeasurementMsDateFormat); }

// Read by hand: names come from outside, and a backtracking pattern matcher's recursion grows
// with the input.
SystemTime dateFromFilename(const std::filesystem::path& nameOrPath, SystemTime now) {
  const std::string name = nameOrPath.filename().string();
  const std::string_view text = name;

  // 1. A leading yymmdd piece, as on-device recordings are named.
  const std::string_view first = text.substr(0, text.find('_'));
  if (first.size() == 6 && digitsAt(first, 0, 6)) {
    return localDateTime(2000 + numberAt(first, 0, 2), numberAt(first, 2, 2), numberAt(first, 4, 2));
  }

  // 2. yyyy_MM_dd_HH_mm_ss_SSS anywhere, "-" or "_" between the fields. (It also covers the
  // yyyy-MM-dd_HH-mm-ss-SSS form after the first "_".)
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (auto time = fullGroupAt(text, at)) return *time;
  }

  // 3. The first date (yy or yyyy, month, day), with an optional time of day, not inside a run of
  // digits. Only the first one found counts.
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (at > 0 && isDigit(text[at - 1])) continue;
    if (auto date = looseDateAt(text, at)) {
      if (date->month >= 1 && date->month <= 12 && date->day >= 1 && date->day <= 31) {
        return localDateTime(date->year, date->month, date->day, date->hour, date->minute, date->second);
      }
      return now;
    }
  }
  return now;
}

}  // namespace quantorium
