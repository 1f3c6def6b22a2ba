/*
 * Writes and parses recording names whose pieces are joined by underscores. The writer breaks the
 * stored time into local or UTC fields as the zone asks, while the parser reads fields as local
 * time and gives the result the default local zone. Parsing splits the text, checks each piece and
 * hands the values to the constructor, which draws a random uniqueness number when none was found.
 */
#include "domain/recording_file_name.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

namespace quantorium {

namespace {

constexpr int kMaxUniqueness = 9999;

int randomUniqueness() {
  // Each thread seeds its own generator once, so draws need no lock.
  thread_local std::mt19937 generator{std::random_device{}()};
  return std::uniform_int_distribution<int>(0, kMaxUniqueness)(generator);
}

// Empty pieces are kept: "a__b" gives "a", "" and "b", and an empty text gives one empty piece.
// The views point into the given text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const auto end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

// The whole text must be one number: "12x" stops before the end and gives nothing, as does a value
// too large for int. A leading minus is accepted, a plus or a space is not.
std::optional<int> parseInt(std::string_view text) {
  int value = 0;
  if (text.empty()) return std::nullopt;
  const auto* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

}  // namespace

TesmarObmFilename::TesmarObmFilename(int number, bool isA, SystemTime dateTime,
                                     std::optional<int> randomIntegerForUniqueness, TimeZoneForm zone)
    : _number(number),
      _dateTime(dateTime),
      _isA(isA),
      _randomIntegerForUniqueness(randomIntegerForUniqueness ? *randomIntegerForUniqueness : randomUniqueness()),
      _zone(zone) {}

std::string TesmarObmFilename::toString() const {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(_dateTime);
  std::tm parts{};
  if (_zone == TimeZoneForm::utc) {
    gmtime_r(&seconds, &parts);
  } else {
    localtime_r(&seconds, &parts);
  }
  char text[96];
  // The widths are minimums, so a number of 123 is written in full. Only the last two digits of
  // the year are kept.
  std::snprintf(text, sizeof text, "%02d%02d%02d_%02d%02d%02d_%cP%02d_%04d", (parts.tm_year + 1900) % 100,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec, _isA ? 'A' : 'S', _number,
                _randomIntegerForUniqueness);
  return text;
}

Result<std::string, TesmarObmFilename> TesmarObmFilename::fromString(std::string_view text) {
  const auto pieces = split(text, '_');
  if (pieces.size() < 3) return Failure("Recording file name has too few parts: " + std::string(text));
  const std::string datePart = std::string(pieces[0]) + "_" + std::string(pieces[1]);
  // Six date digits, the underscore and six time digits make 13 characters; this check keeps the
  // fixed offsets below within the text.
  if (datePart.size() < 13) return Failure("Recording file name has no complete date: " + std::string(text));

  const std::string_view letterAndNumber = pieces[2];
  if (letterAndNumber.empty()) return Failure("Recording file name has no number: " + std::string(text));
  // Either case of A counts; another first character reads as not A.
  const bool isA = std::toupper(static_cast<unsigned char>(letterAndNumber[0])) == 'A';
  std::string digits;
  // "AP01" leaves "01", which parses to 1.
  for (char c : letterAndNumber.substr(1)) {
    if (c != 'P') digits += c;
  }
  const auto number = parseInt(digits);
  if (!number) return Failure("Recording file name has an invalid number: " + std::string(text));

  std::optional<int> uniqueness;
  if (pieces.size() > 3) {
    uniqueness = parseInt(pieces[3]);
    if (!uniqueness) return Failure("Recording file name has an invalid uniqueness number: " + std::string(text));
  }

  const std::string_view date = datePart;
  const auto year = parseInt(date.substr(0, 2));
  const auto month = parseInt(date.substr(2, 2));
  const auto day = parseInt(date.substr(4, 2));
  const auto hour = parseInt(date.substr(7, 2));
  const auto minute = parseInt(date.substr(9, 2));
  const auto second = parseInt(date.substr(11, 2));
  if (!year || !month || !day || !hour || !minute || !second) {
    return Failure("Recording file name has an invalid date: " + std::string(text));
  }
  std::tm parts{};
  // tm_year counts from 1900, so "24" becomes 124.
  parts.tm_year = 2000 + *year - 1900;
  parts.tm_mon = *month - 1;
  parts.tm_mday = *day;
  parts.tm_hour = *hour;
  parts.tm_min = *minute;
  parts.tm_sec = *second;
  // Lets mktime work out whether summer time applies on that date; a fixed 0 would move summer
  // recordings by the clock change.
  parts.tm_isdst = -1;
  const std::time_t seconds = std::mktime(&parts);
  if (seconds == static_cast<std::time_t>(-1)) return Failure("Recording file name has an invalid date: " + std::string(text));
  return Success(TesmarObmFilename(*number, isA, std::chrono::system_clock::from_time_t(seconds), uniqueness));
}

}  // namespace quantorium
