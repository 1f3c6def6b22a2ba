#include "foundation/named_loggers.h"

#include <string>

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

struct ThreadLoggers {
  std::array<std::shared_ptr<Logger>, kNamedLoggers.size()> loggers;
};

ThreadLoggers& threadLoggers() {
  thread_local ThreadLoggers current;
  return current;
}

}  // namespace

std::string_view archiveName(NamedLogger logger) { return texts(logger).archive; }
std::string_view initialPrefix(NamedLogger logger) { return texts(logger).before; }
std::string_view configuredPrefix(NamedLogger logger) { return texts(logger).after; }

const std::shared_ptr<Logger>& namedLogger(NamedLogger logger) {
  auto& slot = threadLoggers().loggers[static_cast<std::size_t>(logger)];
  if (!slot) slot = defaultLogger(LogLevel::info, std::string(initialPrefix(logger)));
  return slot;
}

void setAllLoggersLevel() {
  for (auto logger : kNamedLoggers) {
    threadLoggers().loggers[static_cast<std::size_t>(logger)] =
        defaultLogger(LogLevel::all, std::string(configuredPrefix(logger)));
  }
}

}  // namespace quantorium
