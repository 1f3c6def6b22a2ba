/*
 * Registers itself as a listener under its own address and stores each line it is handed, until
 * the destructor removes it. Holding the logger by shared pointer keeps it alive for that removal.
 */
#pragma once
// Collects the lines a logger writes while the capture lives.

#include <memory>
#include <string>
#include <vector>

#include "foundation/logger.h"

namespace quantorium::testing {

class LogCapture {
 public:
  explicit LogCapture(std::shared_ptr<Logger> logger) : _logger(std::move(logger)) {
    _logger->addLogListener(this, [this](const std::string& line) { _lines.push_back(line); }, LogLevel::all);
  }
  ~LogCapture() { _logger->removeLogListener(this); }

  const std::vector<std::string>& lines() const { return _lines; }
  bool contains(const std::string& text) const {
    for (const auto& line : _lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // Counts matching lines, not occurrences: a line with the text twice adds one.
  int count(const std::string& text) const {
    int n = 0;
    for (const auto& line : _lines)
      if (line.find(text) != std::string::npos) ++n;
    return n;
  }

 private:
  std::shared_ptr<Logger> _logger;
  std::vector<std::string> _lines;
};

}  // namespace quantorium::testing
