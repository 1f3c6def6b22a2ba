#pragma once
// A point in time as the domain records it: microseconds since the epoch plus whether the value is
// meant as UTC or as local time. The two kinds print differently and never compare equal, even
// when they name the same instant.

#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/formatting.h"

namespace quantorium {

class DateTime {
 public:
  constexpr DateTime() = default;

  static constexpr DateTime local(std::int64_t microsecondsSinceEpoch) { return {microsecondsSinceEpoch, false}; }
  static constexpr DateTime utc(std::int64_t microsecondsSinceEpoch) { return {microsecondsSinceEpoch, true}; }
  static DateTime fromSystemTime(SystemTime time, bool isUtc);
  static DateTime nowUtc();

  constexpr std::int64_t microsecondsSinceEpoch() const { return _micros; }
  // Rounded down, for every time: the remainder's sign corrects the truncating quotient, so
  // nothing is negated and nothing overflows near the limits.
  constexpr std::int64_t millisecondsSinceEpoch() const {
    return _micros / 1000 - (_micros % 1000 < 0 ? 1 : 0);
  }
  constexpr bool isUtc() const { return _isUtc; }
  SystemTime toSystemTime() const { return fromMicrosecondsSinceEpoch(_micros); }

  constexpr DateTime toLocal() const { return {_micros, false}; }
  constexpr DateTime toUtc() const { return {_micros, true}; }

  // Local: "1970-01-01T01:00:00.000"; UTC: "1970-01-01T00:00:00.000Z".
  std::string toIso8601String() const;
  std::string toString() const { return toIso8601String(); }

  constexpr bool operator==(const DateTime&) const = default;

  std::size_t hash() const { return static_cast<std::size_t>(_micros) * 2 + (_isUtc ? 1 : 0); }

 private:
  constexpr DateTime(std::int64_t micros, bool isUtc) : _micros(micros), _isUtc(isUtc) {}

  std::int64_t _micros = 0;
  bool _isUtc = false;
};

}  // namespace quantorium
