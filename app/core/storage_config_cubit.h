#pragma once
// The state behind the folder-structure settings: an edited copy of the storage section, checked
// and written into the configuration file on save. The running system keeps its folders until
// the next start, so a save asks for a restart.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "foundation/state_holder.h"
#include "core/app_config_holder.h"
#include "core/storage_app_config.h"

namespace quantorium {

struct StorageConfigState {
  StorageAppConfig storage;
  std::optional<std::string> error;  // shown once; every new state carries only the one given
  bool isRestartRequired = false;

  // Keeps storage and isRestartRequired unless given; error is never kept.
  StorageConfigState copyWith(std::optional<StorageAppConfig> storage = {}, std::optional<std::string> error = {},
                              std::optional<bool> isRestartRequired = {}) const;
  std::string toString() const;

  // States have no value equality: every emitted state reaches the listeners.
  friend bool operator==(const StorageConfigState&, const StorageConfigState&) { return false; }
};

class StorageConfigCubit : public Cubit<StorageConfigState> {
 public:
  // Starts from the storage section in effect in config (the defaults before any was loaded).
  explicit StorageConfigCubit(std::shared_ptr<AppConfigHolder> config);
  StorageConfigCubit(std::shared_ptr<AppConfigHolder> config, StorageAppConfig storage);

  void setRootPath(const std::string& path);
  void setRootUseDefault(bool useDefault);
  void setSubfolderCustomPath(const SubDirEntry& entry, const std::string& path);
  void setSubfolderUseDefault(const SubDirEntry& entry, bool useDefault);
  void resetError();
  // Validates the edited section and writes it to the config's file; nothing happens when it
  // equals the section the file already holds.
  void save();
  void setRequiresRestart();
  // The section the running application uses: a save changes it only at the next start. None
  // before a configuration is loaded.
  std::optional<StorageAppConfig> storageInEffect() const;

  // Trimmed, without trailing "/" or "\".
  static std::string sanitizePath(const std::string& path);

 private:
  std::shared_ptr<AppConfigHolder> _config;
};

}  // namespace quantorium
