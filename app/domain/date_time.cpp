/*
 * Converts between system clock times and DateTime; the UTC flag never shifts the stored
 * microseconds, it only selects which text format is printed.
 */
#include "domain/date_time.h"

#include <chrono>

namespace quantorium {

DateTime DateTime::fromSystemTime(SystemTime time, bool isUtc) {
  const auto micros = toMicrosecondsSinceEpoch(time);
  return isUtc ? utc(micros) : local(micros);
}

DateTime DateTime::nowUtc() { return fromSystemTime(std::chrono::system_clock::now(), true); }

std::string DateTime::toIso8601String() const {
  return _isUtc ? formatIso8601Utc(toSystemTime()) : formatIso8601Local(toSystemTime());
}

}  // namespace quantorium
