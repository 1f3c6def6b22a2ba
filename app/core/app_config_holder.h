#pragma once
// The configuration in effect: the loaded AppConfig, the raw "custom_sets" table written with it,
// the storage section saved for the next start, the file's path and the loader's logger. The
// runner makes one, the root tree keeps it and hands it to whoever reads or changes it; tests
// build their own.
//
// Each part is read and replaced whole under a lock: a worker takes what it needs when it is
// started (fileExtras()), while the UI thread may save a change meanwhile.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/app_config.h"

namespace quantorium {

// What every write of the file carries besides the configuration itself.
struct AppConfigFileExtras {
  nlohmann::ordered_json customSets = nlohmann::ordered_json::object();
  // Written instead of the configuration's own storage section, so that no later writer undoes it.
  std::optional<StorageAppConfig> savedStorageForRestart;
  // Empty: the general logger of the thread that writes.
  std::shared_ptr<Logger> log;

  Logger& logger() const;
};

class AppConfigHolder {
 public:
  AppConfigHolder() = default;
  explicit AppConfigHolder(std::optional<AppConfig> config, std::filesystem::path filePath = {});
  AppConfigHolder(const AppConfigHolder&) = delete;
  AppConfigHolder& operator=(const AppConfigHolder&) = delete;

  // None before the first load.
  std::optional<AppConfig> current() const;
  void setCurrent(std::optional<AppConfig> config);

  // The raw "custom_sets" table (always an object).
  nlohmann::ordered_json customSets() const;
  void setCustomSets(nlohmann::ordered_json sets);

  // A storage section saved for the next start. current() keeps the section loaded at start-up.
  std::optional<StorageAppConfig> savedStorageForRestart() const;
  void setSavedStorageForRestart(std::optional<StorageAppConfig> storage);

  // The configuration file in use, set by the start-up from the bootstrap's result.
  std::filesystem::path filePath() const;
  void setFilePath(std::filesystem::path path);

  // The logger of the loader and the writer: the general logger unless replaced (the bootstrap
  // logs the load into its own file).
  std::shared_ptr<Logger> log() const;
  void setLog(std::shared_ptr<Logger> logger);

  // The custom sets, the saved storage section and the logger, as they are now.
  AppConfigFileExtras fileExtras() const;

 private:
  mutable std::mutex _mutex;
  std::optional<AppConfig> _current;
  AppConfigFileExtras _extras;
  std::filesystem::path _filePath;
};

// Writes the configuration with the holder's custom sets and saved storage section.
Result<std::string> writeAppConfigToFilePath(const AppConfig& config, const std::filesystem::path& path,
                                             const AppConfigHolder& holder);

}  // namespace quantorium
