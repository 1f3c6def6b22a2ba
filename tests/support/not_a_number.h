#pragma once
// The missing value of the frames and results, shared by the tests that build them.

#include <limits>

namespace quantorium::testing {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

}  // namespace quantorium::testing
