/*
 * Turns microsecond counts into chart texts by integer division alone, so parts are cut off and
 * not rounded, and supplies fixed English labels. Both duration formatters first split the value
 * into a sign and an unsigned magnitude with magnitudeOf and then print the parts into a local
 * buffer. The labels keep no state, and one shared instance serves the callers of vizLocalization.
 */
#include "texts/visualization_formatting.h"

#include <array>
#include <cstdint>
#include <cstdio>

namespace quantorium::viz {
namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;

// Microseconds as a magnitude and its sign, so the most negative count does not overflow.
struct Magnitude {
  bool negative;
  std::uint64_t micros;
};

Magnitude magnitudeOf(std::chrono::microseconds duration) {
  const std::int64_t micros = duration.count();
  const bool negative = micros < 0;
  // Negating in unsigned arithmetic is defined for the most negative count too: it gives 2^63,
  // which the signed type cannot hold.
  return {negative, negative ? 0 - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros)};
}

}  // namespace

std::string formatDuration(std::chrono::microseconds duration) {
  const auto [negative, micros] = magnitudeOf(duration);
  const std::uint64_t seconds = micros / kMicrosPerSecond;
  char text[64];
  // The sign comes from the microseconds, not from the printed parts, so -500 µs reads
  // "-0:00:00.000". The hours of the largest magnitude have ten digits, so 64 bytes suffice.
  std::snprintf(text, sizeof text, "%s%llu:%02llu:%02llu.%03llu", negative ? "-" : "",
                static_cast<unsigned long long>(seconds / 3600), static_cast<unsigned long long>(seconds / 60 % 60),
                static_cast<unsigned long long>(seconds % 60),
                static_cast<unsigned long long>(micros / 1000 % 1000));
  return text;
}

std::string formatDurationForAxis(std::chrono::microseconds value, std::chrono::microseconds range) {
  const auto [negative, micros] = magnitudeOf(value);
  // The range, not the value, picks the form, so that the labels of one axis match: 75.5 s reads
  // "75.500" on a 30 s range and "1:15.500" on a 60 s range.
  const std::int64_t rangeSeconds = range.count() / kMicrosPerSecond;
  const auto seconds = static_cast<unsigned long long>(micros / kMicrosPerSecond);
  const auto millis = static_cast<unsigned long long>(micros / 1000 % 1000);
  const char* sign = negative ? "-" : "";
  char text[64];
  if (rangeSeconds < 60) {
    std::snprintf(text, sizeof text, "%s%llu.%03llu", sign, seconds, millis);
  } else if (rangeSeconds < 3600) {
    std::snprintf(text, sizeof text, "%s%llu:%02llu.%03llu", sign, seconds / 60, seconds % 60, millis);
  } else {
    std::snprintf(text, sizeof text, "%s%llu:%02llu:%02llu.%03llu", sign, seconds / 3600, seconds / 60 % 60,
                  seconds % 60, millis);
  }
  return text;
}

std::string inHertz(std::chrono::microseconds period) {
  // Both divisions truncate: 16667 µs become 16 ms and then "62Hz", and a period over 1000 ms
  // gives "0Hz" as well.
  const std::int64_t millis = period.count() / 1000;
  if (millis == 0) return "0Hz";
  return std::to_string(1000 / millis) + "Hz";
}

std::string Localization::getParameterName(int physicalParameterIndex) const {
  static constexpr std::array<const char*, 4> kNames = {"Force", "Area", "Pressure", "Mean pressure"};
  // The negative check must come before the cast to an unsigned index, where -1 would become a
  // huge number.
  if (physicalParameterIndex < 0 || physicalParameterIndex >= static_cast<int>(kNames.size())) return "";
  return kNames[static_cast<std::size_t>(physicalParameterIndex)];
}

std::string Localization::currentConfigurationPoint(const std::string& pressure, const std::string& adValue) const {
  return "Current point: " + pressure + " kPa, AD " + adValue;
}

std::string Localization::currentSelectedCell(const std::string& cell) const { return "Current selected cell: " + cell; }

std::string Localization::configurationCell(const std::string& cell) const { return "Cell " + cell; }

const Localization& vizLocalization() {
  // Built at the first call; the language makes this initialization happen once even when threads
  // race for it.
  static const Localization instance;
  return instance;
}

}  // namespace quantorium::viz
