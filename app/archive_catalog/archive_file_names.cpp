#include "archive_catalog/archive_file_names.h"

#include <optional>
#include <vector>

namespace quantorium::archive {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isSeparator(char c) { return c == '-' || c == '_'; }

int numberAt(std::string_view text, std::size_t at, std::size_t length) {
  int value = 0;
  for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
  return value;
}

bool digitsAt(std::string_view text, std::size_t at, std::size_t length) {
  if (at + length > text.size()) return false;
  for (std::size_t i = at; i < at + length; ++i)
    if (!isDigit(text[i])) return false;
  return true;
}

// The long form: dddd_dd_dd_dd_dd_dd_ddd anywhere in the underscored name; the seven numbers.
std::optional<std::vector<int>> longForm(std::string_view underscored) {
  static constexpr std::size_t kWidths[] = {4, 2, 2, 2, 2, 2, 3};
  for (std::size_t start = 0; start < underscored.size(); ++start) {
    std::vector<int> fields;
    std::size_t at = start;
    for (std::size_t k = 0; k < std::size(kWidths); ++k) {
      if (k > 0) {
        if (at >= underscored.size() || underscored[at] != '_') break;
        ++at;
      }
      if (!digitsAt(underscored, at, kWidths[k])) break;
      fields.push_back(numberAt(underscored, at, kWidths[k]));
      at += kWidths[k];
    }
    if (fields.size() == std::size(kWidths)) return fields;
  }
  return std::nullopt;
}

// A run of min..max digits at `at`, longest first; calls next(end) for each length until it accepts.
template <class Next>
std::optional<std::size_t> digitRun(std::string_view text, std::size_t at, std::size_t min, std::size_t max, Next&& next) {
  std::size_t available = 0;
  while (available < max && at + available < text.size() && isDigit(text[at + available])) ++available;
  for (std::size_t length = available; length >= min && length > 0; --length) {
    if (auto end = next(at + length)) return end;
  }
  return std::nullopt;
}

// sep d{1,2} sep d{1,2} sep d{1,2}: the optional time of day.
std::optional<std::size_t> timeOfDay(std::string_view text, std::size_t at) {
  auto field = [&](std::size_t from, auto&& rest) -> std::optional<std::size_t> {
    if (from >= text.size() || !isSeparator(text[from])) return std::nullopt;
    return digitRun(text, from + 1, 1, 2, rest);
  };
  auto done = [](std::size_t end) -> std::optional<std::size_t> { return end; };
  return field(at, [&](std::size_t a) { return field(a, [&](std::size_t b) { return field(b, done); }); });
}

// A year of `yearDigits` digits, month and day of one or two digits, then an optional time.
std::optional<std::size_t> dateAt(std::string_view text, std::size_t at, std::size_t yearDigits) {
  if (!digitsAt(text, at, yearDigits)) return std::nullopt;
  auto afterDay = [&](std::size_t end) -> std::optional<std::size_t> {
    if (auto withTime = timeOfDay(text, end)) return withTime;
    return end;
  };
  auto field = [&](std::size_t from, auto&& rest) -> std::optional<std::size_t> {
    if (from >= text.size() || !isSeparator(text[from])) return std::nullopt;
    return digitRun(text, from + 1, 1, 2, rest);
  };
  return field(at + yearDigits, [&](std::size_t m) { return field(m, afterDay); });
}

// The first loose date (two or four year digits; the two-digit form tried first at a position).
std::optional<SystemTime> fallbackDateFromFilename(std::string_view name) {
  for (std::size_t start = 0; start < name.size(); ++start) {
    std::optional<std::size_t> end = dateAt(name, start, 2);
    if (!end) end = dateAt(name, start, 4);
    if (!end) continue;
    std::vector<int> parts;
    std::vector<std::size_t> lengths;
    std::size_t i = start;
    while (i < *end) {
      std::size_t j = i;
      while (j < *end && isDigit(name[j])) ++j;
      parts.push_back(numberAt(name, i, j - i));
      lengths.push_back(j - i);
      i = j + 1;
    }
    int year = parts[0];
    if (lengths[0] == 2) year += 2000;
    const bool hasTime = parts.size() >= 6;
    return localDateTime(year, parts[1], parts[2], hasTime ? parts[3] : 0, hasTime ? parts[4] : 0,
                         hasTime ? parts[5] : 0);
  }
  return std::nullopt;
}

}  // namespace

std::string createSubFolderNameFrom(SystemTime time) { return formatLocalTime(time, kSubfolderDateFormat); }

std::string createFilePathFrom(SystemTime time) {
  return createSubFolderNameFrom(time) + kPathTextSeparator + createFileNameFrom(time) + ".tesmar";
}

std::filesystem::path archiveRelativePathFrom(SystemTime time) {
  return std::filesystem::path(createSubFolderNameFrom(time)) / (createFileNameFrom(time) + ".tesmar");
}

SystemTime dateFromFilename(std::string_view name, SystemTime now) {
  std::string underscored(name);
  for (char& c : underscored)
    if (c == '-') c = '_';
  const auto longMatch = longForm(underscored);
  const std::string_view first = name.substr(0, name.find('_'));
  const bool shortMatch = first.size() == 6 && digitsAt(first, 0, 6);
  if (shortMatch) {
    return localDateTime(2000 + numberAt(first, 0, 2), numberAt(first, 2, 2), numberAt(first, 4, 2));
  }
  if (longMatch) {
    const auto& f = *longMatch;
    // Lenient: out-of-range fields roll over as the calendar does.
    return localDateTime(f[0], f[1], f[2], f[3], f[4], f[5], f[6]);
  }
  // A name in the archive's own format ("hulva_yyyy-MM-dd_HH-mm-ss-SSS") always holds the long
  // form too, so it is read above and needs no strict parse of its own.
  if (auto loose = fallbackDateFromFilename(name)) return *loose;
  return now;
}

}  // namespace quantorium::archive
