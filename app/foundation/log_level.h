#pragma once

#include <string_view>

namespace quantorium {

// Log levels with the numeric values used for comparison.
enum class LogLevel : int {
  all = 0,
  trace = 1000,
  debug = 2000,
  info = 3000,
  warning = 4000,
  error = 5000,
  fatal = 6000,
};

constexpr int levelValue(LogLevel level) { return static_cast<int>(level); }

// "all", "trace", ... "fatal".
constexpr std::string_view levelName(LogLevel level) {
  switch (level) {
    case LogLevel::all: return "all";
    case LogLevel::trace: return "trace";
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::warning: return "warning";
    case LogLevel::error: return "error";
    case LogLevel::fatal: return "fatal";
  }
  return "unknown";
}

}  // namespace quantorium
