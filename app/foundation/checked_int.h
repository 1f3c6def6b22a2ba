#pragma once
// The one conversion of a double to an int. Ranges, frame numbers and grid sizes are computed in
// doubles from outside values; a NaN, an infinity or a value beyond the int range is refused
// instead of becoming undefined behaviour.
//
//   const auto columns = checkedInt(std::ceil(width / step), IntRounding::ceil);
//   if (columns.isNone()) return ...;

#include <cmath>
#include <cstdint>
#include <limits>

#include "foundation/result.h"

namespace quantorium {

enum class IntRounding {
  nearest,   // halves away from zero
  floor,
  ceil,
  truncate,  // towards zero
};

// The rounded value as an int; none when the value is not finite or its rounded value lies
// outside the int range.
inline Option<int> checkedInt(double value, IntRounding rounding = IntRounding::nearest) {
  if (!std::isfinite(value)) return None<int>();
  double rounded = value;
  switch (rounding) {
    case IntRounding::nearest: rounded = std::round(value); break;
    case IntRounding::floor: rounded = std::floor(value); break;
    case IntRounding::ceil: rounded = std::ceil(value); break;
    case IntRounding::truncate: rounded = std::trunc(value); break;
  }
  // Both bounds are exact doubles, so the comparison itself cannot round.
  if (rounded < static_cast<double>(std::numeric_limits<int>::min()) ||
      rounded > static_cast<double>(std::numeric_limits<int>::max())) {
    return None<int>();
  }
  return Some(static_cast<int>(rounded));
}

// As checkedInt, with the fallback for a refused value.
inline int checkedIntOr(double value, IntRounding rounding, int fallback) {
  const auto converted = checkedInt(value, rounding);
  return converted.isSome() ? converted.value() : fallback;
}

}  // namespace quantorium
