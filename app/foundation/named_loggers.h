#pragma once
// The ten named loggers of the process. Each thread has its own set (a worker starts with fresh
// ones at level info), so records of a worker never run through another thread's listeners.
//
//   zelvoLog()->info("Measurement saved");
//   PrefixLogger log(device.description() + " - ", tesmarCommunicationLog());

#include <array>
#include <memory>
#include <string_view>

#include "foundation/logger.h"

namespace quantorium {

enum class NamedLogger {
  quantorium,
  libft,
  io,
  tesmarComm,
  syncLog,
  vizLog,
  ffmpeg,
  firmware,
  trevanisFirmware,
  archive,
};

inline constexpr std::array<NamedLogger, 10> kNamedLoggers = {
    NamedLogger::quantorium, NamedLogger::libft,    NamedLogger::io,       NamedLogger::tesmarComm,
    NamedLogger::syncLog,    NamedLogger::vizLog,   NamedLogger::ffmpeg,   NamedLogger::firmware,
    NamedLogger::trevanisFirmware, NamedLogger::archive,
};

// The name under which the log archive files the logger's records: "quantorium", "io", ...
std::string_view archiveName(NamedLogger logger);
// The console prefix before and after setAllLoggersLevel.
std::string_view initialPrefix(NamedLogger logger);
std::string_view configuredPrefix(NamedLogger logger);

// The current instance of a named logger on this thread.
const std::shared_ptr<Logger>& namedLogger(NamedLogger logger);

inline const std::shared_ptr<Logger>& zelvoLog() { return namedLogger(NamedLogger::quantorium); }
inline const std::shared_ptr<Logger>& measurementIoLog() { return namedLogger(NamedLogger::io); }
inline const std::shared_ptr<Logger>& libftLog() { return namedLogger(NamedLogger::libft); }
inline const std::shared_ptr<Logger>& tesmarCommunicationLog() { return namedLogger(NamedLogger::tesmarComm); }
inline const std::shared_ptr<Logger>& syncLog() { return namedLogger(NamedLogger::syncLog); }
inline const std::shared_ptr<Logger>& vizLog() { return namedLogger(NamedLogger::vizLog); }
inline const std::shared_ptr<Logger>& ffmpegLogger() { return namedLogger(NamedLogger::ffmpeg); }
inline const std::shared_ptr<Logger>& firmwareLogger() { return namedLogger(NamedLogger::firmware); }
inline const std::shared_ptr<Logger>& trevanisFirmwareLog() { return namedLogger(NamedLogger::trevanisFirmware); }
inline const std::shared_ptr<Logger>& archiveLog() { return namedLogger(NamedLogger::archive); }

// Replaces every named logger of this thread with a new defaultLogger at level all, with the
// configured prefixes. Objects that captured an old instance keep it (level info, no listeners).
void setAllLoggersLevel();

}  // namespace quantorium
