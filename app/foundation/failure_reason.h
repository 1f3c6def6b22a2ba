#pragma once
// The reason a failed result gives, for a message or the next failure up. A Failure may carry no
// value; then the caller's words for the step that failed stand in, so a message still says what
// went wrong instead of a bare "failure".

#include <string>
#include <string_view>

#include "foundation/result.h"

namespace quantorium {

template <class F, class T>
std::string failureReason(const Result<F, T>& result, std::string_view whenNone) {
  if (auto failure = result.failure()) return std::string(std::move(*failure));
  return std::string(whenNone);
}

}  // namespace quantorium
