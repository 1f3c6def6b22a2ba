/*
 * Both functions work from DateTime's ISO 8601 text: one scans it into numbers, the other swaps
 * its T for a space.
 */
#include "legacy_export/legacy_start_time.h"

#include <cstdio>

namespace quantorium {

StartTimeParts startTimeParts(const DateTime& time) {
  StartTimeParts parts;
  const std::string iso = time.toIso8601String();
  if (std::sscanf(iso.c_str(), "%d-%d-%dT%d:%d:%d", &parts.year, &parts.month, &parts.day, &parts.hour, &parts.minute,
                  &parts.second) != 6) {
    // A partial match also gives all zeros, never half-filled parts.
    return {};
  }
  return parts;
}

std::string startTimeText(const DateTime& time) {
  std::string iso = time.toIso8601String();
  if (const auto t = iso.find('T'); t != std::string::npos) iso[t] = ' ';
  return iso;
}

}  // namespace quantorium
