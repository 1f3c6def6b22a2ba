/*
 * Keeps the configuration, the extras of a write and the file path behind one mutex. Getters
 * return copies made under the lock and setters replace a whole value, so no caller holds a
 * reference into the shared state. Each call locks on its own, so a change made between a get and
 * a following set is overwritten.
 */
#include "core/app_config_holder.h"

#include "foundation/named_loggers.h"

namespace quantorium {

Logger& AppConfigFileExtras::logger() const { return log ? *log : *zelvoLog(); }

AppConfigHolder::AppConfigHolder(std::optional<AppConfig> config, std::filesystem::path filePath)
    : _current(std::move(config)), _filePath(std::move(filePath)) {}

std::optional<AppConfig> AppConfigHolder::current() const {
  std::lock_guard lock(_mutex);
  return _current;
}

void AppConfigHolder::setCurrent(std::optional<AppConfig> config) {
  std::lock_guard lock(_mutex);
  _current = std::move(config);
}

nlohmann::ordered_json AppConfigHolder::customSets() const {
  std::lock_guard lock(_mutex);
  return _extras.customSets;
}

void AppConfigHolder::setCustomSets(nlohmann::ordered_json sets) {
  // Normalised before locking: a null or an array becomes an empty table, which keeps customSets()
  // an object.
  if (!sets.is_object()) sets = nlohmann::ordered_json::object();
  std::lock_guard lock(_mutex);
  _extras.customSets = std::move(sets);
}

std::optional<StorageAppConfig> AppConfigHolder::savedStorageForRestart() const {
  std::lock_guard lock(_mutex);
  return _extras.savedStorageForRestart;
}

void AppConfigHolder::setSavedStorageForRestart(std::optional<StorageAppConfig> storage) {
  std::lock_guard lock(_mutex);
  _extras.savedStorageForRestart = std::move(storage);
}

std::filesystem::path AppConfigHolder::filePath() const {
  std::lock_guard lock(_mutex);
  return _filePath;
}

void AppConfigHolder::setFilePath(std::filesystem::path path) {
  std::lock_guard lock(_mutex);
  _filePath = std::move(path);
}

std::shared_ptr<Logger> AppConfigHolder::log() const {
  std::lock_guard lock(_mutex);
  // The fallback is looked up at each call, not stored.
  return _extras.log ? _extras.log : zelvoLog();
}

void AppConfigHolder::setLog(std::shared_ptr<Logger> logger) {
  std::lock_guard lock(_mutex);
  _extras.log = std::move(logger);
}

AppConfigFileExtras AppConfigHolder::fileExtras() const {
  std::lock_guard lock(_mutex);
  return _extras;
}

Result<std::string> writeAppConfigToFilePath(const AppConfig& config, const std::filesystem::path& path,
                                             const AppConfigHolder& holder) {
  // The extras are copied first, so the lock is not held during the file write.
  return writeAppConfigToFilePath(config, path, holder.fileExtras());
}

}  // namespace quantorium
