#pragma once
// What the pressure layers share for their log lines: the general application logger (each
// worker thread has its own instance) and the elapsed milliseconds of a stopwatch.

#include <chrono>
#include <string>

#include "foundation/named_loggers.h"

namespace quantorium {

using PressureStopwatch = std::chrono::steady_clock;

inline Logger& pressureLog() { return *zelvoLog(); }

inline std::string elapsedMsSince(PressureStopwatch::time_point started) {
  return std::to_string(
      std::chrono::duration_cast<std::chrono::milliseconds>(PressureStopwatch::now() - started).count());
}

}  // namespace quantorium
