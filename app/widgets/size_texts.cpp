/*
 * Scales byte counts by 1024 and prints them with two decimals, except that formatSize keeps plain
 * bytes whole.
 */
#include "widgets/size_texts.h"

#include <array>

#include "foundation/formatting.h"

namespace quantorium {

std::string formatSize(std::int64_t bytes) {
  if (bytes < 1024) return std::to_string(bytes) + " B";
  const double kilobytes = double(bytes) / 1024;
  if (kilobytes < 1024) return formatFixed(kilobytes, 2) + " KB";
  const double megabytes = kilobytes / 1024;
  if (megabytes < 1024) return formatFixed(megabytes, 2) + " MB";
  // GB is the last unit here, so 5 TB reads "5120.00 GB".
  return formatFixed(megabytes / 1024, 2) + " GB";
}

std::string bytesToHuman(std::int64_t bytes) {
  static constexpr std::array<const char*, 6> kUnits = {"B", "KB", "MB", "GB", "TB", "PB"};
  double value = double(bytes);
  std::size_t unit = 0;
  // The unit bound keeps the index inside kUnits; beyond PB the number just grows.
  while (value >= 1024 && unit < kUnits.size() - 1) {
    value /= 1024;
    ++unit;
  }
  return formatFixed(value, 2) + " " + kUnits[unit];
}

}  // namespace quantorium
