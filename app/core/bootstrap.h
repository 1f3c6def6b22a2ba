#pragma once
// The first step of start-up: a fresh bootstrap log in the application-support folder, expiry of
// old bootstrap logs, and the configuration folder (the support folder itself, or the folder that
// the redirect file ".bootstrap" names).

#include <filesystem>
#include <memory>
#include <string>

#include "foundation/logger.h"
#include "foundation/result.h"
#include "core/log_record_codec.h"

namespace quantorium {

class AppConfigHolder;

inline constexpr std::string_view kBootstrapRedirectFileName = ".bootstrap";
inline constexpr std::int64_t kBootstrapLogRetentionSeconds = 2'592'000;  // 30 days

struct BootstrapResult {
  std::filesystem::path appConfigFile;  // need not exist
  bool operator==(const BootstrapResult&) const = default;
};

// Owned by the start for as long as it needs the bootstrap's log.
class Bootstrap {
 public:
  // Without a codec (the deployment gives no log key) the bootstrap logs to the console only. On
  // success the configuration's loader logs into the bootstrap's log.
  Result<std::string, BootstrapResult> invoke(const std::filesystem::path& sourceDir,
                                              std::shared_ptr<const LogRecordCodec> codec, AppConfigHolder& config);
  // The configuration folder: the redirect's folder when ".bootstrap" exists, else sourceDir.
  Result<std::string, std::string> appConfigDir(const std::filesystem::path& sourceDir);

  // The bootstrap's logger: the general logger of this thread until invoke() opens its own.
  Logger& logger() const;
  // Closes the bootstrap's logger once the log archive runs, writing out its pending records.
  void close();

 private:
  std::shared_ptr<Logger> _log;
};

// "[Bootstrap]: " before every message, all levels, one simple line per record, each record to the
// console and, encrypted, to the file.
std::shared_ptr<Logger> fileAndConsoleLogger(const std::filesystem::path& file,
                                             std::shared_ptr<const LogRecordCodec> codec);

}  // namespace quantorium
