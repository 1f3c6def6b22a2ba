#pragma once
// Who owns a thread's named loggers. The runner owns the UI thread's and a worker the ones it set
// up; a NamedLoggersScope makes them what namedLogger() returns on that thread while it lives.
// A thread that nobody set up (a test's, a library's) gets loggers of its own on first use.
//
//   NamedLoggers loggers;
//   NamedLoggersScope installed(loggers);
//   zelvoLog()->info("...");  // loggers.get(NamedLogger::quantorium)

#include <array>
#include <memory>
#include <set>
#include <string>

#include "foundation/named_loggers.h"

namespace quantorium {

// The ten named loggers of one thread, each made on first use at level info with its initial
// prefix. Not shared between threads.
class NamedLoggers {
 public:
  const std::shared_ptr<Logger>& get(NamedLogger logger);
  // Replaces every logger with a new one at level all, with the configured prefixes.
  void setAllLevel();
  // True the first time a key is asked for: a message whose cause repeats is logged once.
  bool firstTime(const std::string& key) { return _said.insert(key).second; }

 private:
  std::array<std::shared_ptr<Logger>, kNamedLoggers.size()> _loggers;
  std::set<std::string> _said;
};

// Installs loggers on the calling thread for the scope's life; the former ones come back after.
// Scopes nest on one thread and end in reverse order.
class NamedLoggersScope {
 public:
  explicit NamedLoggersScope(NamedLoggers& loggers);
  ~NamedLoggersScope();
  NamedLoggersScope(const NamedLoggersScope&) = delete;
  NamedLoggersScope& operator=(const NamedLoggersScope&) = delete;

 private:
  NamedLoggers* _former;
};

// The named loggers in effect on this thread: the installed ones, or the thread's own.
NamedLoggers& threadNamedLoggers();

}  // namespace quantorium
