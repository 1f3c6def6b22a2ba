#pragma once
// Lazy views over a range of Results, in order: successes, failures, their values, hasFailures.
// Apart from result.h, which everything includes, so that <ranges> is paid only where used.
//
//   for (int count : successValues(results)) total += count;

#include <algorithm>
#include <ranges>
#include <utility>

#include "foundation/result.h"

namespace quantorium {

inline constexpr auto successes = std::views::filter([](const auto& r) { return r.isSuccess(); });
inline constexpr auto failures = std::views::filter([](const auto& r) { return r.isFailure(); });

template <std::ranges::viewable_range R>
auto successValues(R&& results) {
  return std::forward<R>(results) | successes | std::views::transform([](const auto& r) { return r.value(); });
}

template <std::ranges::viewable_range R>
auto failureValues(R&& results) {
  return std::forward<R>(results) | failures | std::views::transform([](const auto& r) { return r.failure(); });
}

template <std::ranges::input_range R>
bool hasFailures(R&& results) {
  return std::ranges::any_of(results, [](const auto& r) { return r.isFailure(); });
}

}  // namespace quantorium
