/*
 * Finds or makes a thread's named loggers. A look-up goes to the set installed by the innermost
 * NamedLoggersScope of the thread, else to a set of the thread's own, and that set makes a logger
 * when it is first asked for. setAllLevel swaps all slots for new loggers at level all.
 */
#include "foundation/named_loggers.h"

#include <string>
#include <utility>

#include "foundation/thread_named_loggers.h"

namespace quantorium {

namespace {

struct NamedLoggerText {
  std::string_view archive;
  std::string_view before;
  std::string_view after;
};

constexpr NamedLoggerText texts(NamedLogger logger) {
  switch (logger) {
    case NamedLogger::quantorium: return {"quantorium", "", "ZelvoLog: "};
    case NamedLogger::libft: return {"libft", "", "libftLog: "};
    case NamedLogger::io: return {"io", "", "IoLog: "};
    case NamedLogger::tesmarComm: return {"tesmarComm", "Tesmar Communication: ", "TesmarCommunicationLog: "};
    case NamedLogger::syncLog: return {"syncLog", "", "syncLog: "};
    case NamedLogger::vizLog: return {"vizLog", "", "vizLog: "};
    case NamedLogger::ffmpeg: return {"ffmpeg", "", "ffmpegLog: "};
    case NamedLogger::firmware: return {"firmware", "Tesmar Firmware: ", "FirmwareLog: "};
    case NamedLogger::trevanisFirmware: return {"trevanisFirmware", "", "TrevanisFirmwareLog: "};
    case NamedLogger::archive: return {"archive", "", "ArchiveLog: "};
  }
  return {"", "", ""};
}

// The loggers a scope installed on this thread; owned by whoever made the scope.
thread_local NamedLoggers* current = nullptr;

}  // namespace

NamedLoggers& threadNamedLoggers() {
  if (current) return *current;
  // Made at the thread's first look-up outside a scope and destroyed with the thread, so
  // references into it must not outlive the thread.
  thread_local NamedLoggers unscoped;
  return unscoped;
}

// Scopes nest by remembering the former set, so they must end in reverse order and on the thread
// that began them.
NamedLoggersScope::NamedLoggersScope(NamedLoggers& loggers) : _former(std::exchange(current, &loggers)) {}

NamedLoggersScope::~NamedLoggersScope() { current = _former; }

// The reference is to the slot itself: after setAllLevel it shows the new logger, while a copied
// pointer keeps the old one.
const std::shared_ptr<Logger>& NamedLoggers::get(NamedLogger logger) {
  auto& slot = _loggers[static_cast<std::size_t>(logger)];
  if (!slot) slot = defaultLogger(LogLevel::info, std::string(initialPrefix(logger)));
  return slot;
}

void NamedLoggers::setAllLevel() {
  for (auto logger : kNamedLoggers) {
    _loggers[static_cast<std::size_t>(logger)] = defaultLogger(LogLevel::all, std::string(configuredPrefix(logger)));
  }
}

std::string_view archiveName(NamedLogger logger) { return texts(logger).archive; }
std::string_view initialPrefix(NamedLogger logger) { return texts(logger).before; }
std::string_view configuredPrefix(NamedLogger logger) { return texts(logger).after; }

const std::shared_ptr<Logger>& namedLogger(NamedLogger logger) { return threadNamedLoggers().get(logger); }

void setAllLoggersLevel() { threadNamedLoggers().setAllLevel(); }

}  // namespace quantorium
