#pragma once
// The camera classes log failures as warnings with the stack trace, on the general logger.

#include <string>

#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"

namespace quantorium {

inline void warnWithStackTrace(const std::string& message) {
  zelvoLog()->warning(message, {.stackTrace = StackTrace::current()});
}

}  // namespace quantorium
