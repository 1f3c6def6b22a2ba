#pragma once
// One value of a sample as the binding's callers hand it over and get it back, and as frames
// cross the worker protocol (numbers as doubles, texts), so a push reaches the native buffer
// without another copy of its frames.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace quantorium::lsl {

using LslValue = std::variant<double, std::int64_t, std::string>;
using LslSample = std::vector<LslValue>;

}  // namespace quantorium::lsl
