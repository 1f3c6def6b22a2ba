#include "core/measurement_file_names.h"

#include <cstdio>
#include <ctime>
#include <optional>
#include <regex>

namespace quantorium {

namespace {

std::tm localParts(SystemTime time, int& millisecond) {
  const auto sinceEpoch = time.time_since_epoch();
  auto seconds = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  millisecond = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - seconds).count());
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm parts{};
  localtime_r(&t, &parts);
  return parts;
}

std::string padded(long value, int width) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*ld", width, value);
  return text;
}

std::optional<SystemTime> parseExact(const std::string& text) {
  // yyyy-MM-dd_HH-mm-ss-SSS
  static const std::regex pattern(R"(^(\d{4})-(\d{2})-(\d{2})_(\d{2})-(\d{2})-(\d{2})-(\d{3})$)");
  std::smatch m;
  if (!std::regex_match(text, m, pattern)) return std::nullopt;
  return localDateTime(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
                       std::stoi(m[6]), std::stoi(m[7]));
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

SystemTime localDateTime(int year, int month, int day, int hour, int minute, int second, int millisecond) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  const std::time_t t = std::mktime(&parts);
  return std::chrono::system_clock::from_time_t(t) + std::chrono::milliseconds(millisecond);
}

std::string subdirForCompiledMeasurements(SystemTime time) {
  return formatLocalTime(time, kMeasurementSubdirDateFormat);
}

std::string createFileNameFrom(SystemTime time) { return "hulva_" + formatLocalTime(time, kMeasurementMsDateFormat); }

SystemTime dateFromFilename(const std::filesystem::path& nameOrPath, SystemTime now) {
  const std::string name = nameOrPath.filename().string();

  // 1. A leading yymmdd piece, as on-device recordings are named.
  const std::string first = name.substr(0, name.find('_'));
  static const std::regex sixDigits(R"(^\d{6}$)");
  if (std::regex_match(first, sixDigits)) {
    return localDateTime(2000 + std::stoi(first.substr(0, 2)), std::stoi(first.substr(2, 2)),
                         std::stoi(first.substr(4, 2)));
  }

  // 2. yyyy_MM_dd_HH_mm_ss_SSS anywhere, "-" or "_" between the fields.
  static const std::regex fullGroup(R"((\d{4})[-_](\d{2})[-_](\d{2})[-_](\d{2})[-_](\d{2})[-_](\d{2})[-_](\d{3}))");
  std::smatch m;
  if (std::regex_search(name, m, fullGroup)) {
    return localDateTime(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]), std::stoi(m[4]), std::stoi(m[5]),
                         std::stoi(m[6]), std::stoi(m[7]));
  }

  // 3. The text after the first "_" up to the first ".", as yyyy-MM-dd_HH-mm-ss-SSS.
  if (const auto underscore = name.find('_'); underscore != std::string::npos) {
    const std::string rest = name.substr(underscore + 1);
    if (auto exact = parseExact(rest.substr(0, rest.find('.')))) return *exact;
  }

  // 4. The first date (yy or yyyy, month, day), with an optional time of day.
  static const std::regex looseDate(
      R"((?:^|[^\d])(\d{4}|\d{2})[-_](\d{1,2})[-_](\d{1,2})(?:[-_ T](\d{1,2})[-_](\d{1,2})(?:[-_](\d{1,2}))?)?(?:[^\d]|$))");
  if (std::regex_search(name, m, looseDate)) {
    int year = std::stoi(m[1]);
    if (m[1].length() == 2) year += 2000;
    const int month = std::stoi(m[2]);
    const int day = std::stoi(m[3]);
    if (month >= 1 && month <= 12 && day >= 1 && day <= 31) {
      const int hour = m[4].matched ? std::stoi(m[4]) : 0;
      const int minute = m[5].matched ? std::stoi(m[5]) : 0;
      const int second = m[6].matched ? std::stoi(m[6]) : 0;
      return localDateTime(year, month, day, hour, minute, second);
    }
  }
  return now;
}

}  // namespace quantorium
