/*
 * Holds pending edits to the storage section as state and writes them to the configuration file on
 * request. Each setter derives a new state from the current one and emits it; only save() goes on
 * to validate and write. The config holder supplies the configuration in effect and the section
 * saved earlier in this run, which save() compares against.
 */
#include "core/storage_config_cubit.h"

#include "core/app_config_holder.h"
#include "core/file_storage_repository.h"

namespace quantorium {

// An omitted error clears the old one, while an omitted storage or restart flag is kept. A setter
// that passes only storage therefore also drops the last error.
StorageConfigState StorageConfigState::copyWith(std::optional<StorageAppConfig> newStorage,
                                                std::optional<std::string> newError,
                                                std::optional<bool> newIsRestartRequired) const {
  StorageConfigState copy;
  copy.storage = newStorage ? std::move(*newStorage) : storage;
  copy.error = std::move(newError);
  copy.isRestartRequired = newIsRestartRequired.value_or(isRestartRequired);
  return copy;
}

std::string StorageConfigState::toString() const {
  return "StorageConfigState(root: " + storage.rootDirPath() + ", error: " + (error ? *error : "null") +
         ", isRestartRequired: " + (isRestartRequired ? "true" : "false") + ")";
}

// config is copied here, not moved, because the second argument reads through it and the
// evaluation order of arguments is unspecified.
StorageConfigCubit::StorageConfigCubit(std::shared_ptr<AppConfigHolder> config)
    : StorageConfigCubit(config, config->current() ? config->current()->storage : StorageAppConfig()) {}

StorageConfigCubit::StorageConfigCubit(std::shared_ptr<AppConfigHolder> config, StorageAppConfig storage)
    : Cubit(StorageConfigState{std::move(storage), {}, false}), _config(std::move(config)) {}

std::string StorageConfigCubit::sanitizePath(const std::string& path) {
  const auto begin = path.find_first_not_of(" \t\r\n\f\v");
  // Blank input must leave here, since npos as a start would make substr throw.
  if (begin == std::string::npos) return "";
  // Whitespace goes first so that the separators in front of it are reached: "  /data/x// "
  // becomes "/data/x".
  std::string trimmed = path.substr(begin, path.find_last_not_of(" \t\r\n\f\v") - begin + 1);
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  return trimmed;
}

void StorageConfigCubit::setRootPath(const std::string& path) {
  emit(state().copyWith(state().storage.withRoot(state().storage.root().withCustomPath(sanitizePath(path)))));
}

void StorageConfigCubit::setRootUseDefault(bool useDefault) {
  emit(state().copyWith(state().storage.withRoot(state().storage.root().withUseDefault(useDefault))));
}

// The new entry is built from the one passed in, not from the state, so a stale argument would
// bring back its old useDefault.
void StorageConfigCubit::setSubfolderCustomPath(const SubDirEntry& entry, const std::string& path) {
  emit(state().copyWith(state().storage.copyWithEntry(entry.copyWith(sanitizePath(path)))));
}

void StorageConfigCubit::setSubfolderUseDefault(const SubDirEntry& entry, bool useDefault) {
  emit(state().copyWith(state().storage.copyWithEntry(entry.copyWith(std::nullopt, useDefault))));
}

void StorageConfigCubit::resetError() { emit(state().copyWith()); }

void StorageConfigCubit::setRequiresRestart() { emit(state().copyWith(std::nullopt, std::nullopt, true)); }

std::optional<StorageAppConfig> StorageConfigCubit::storageInEffect() const {
  const auto current = _config->current();
  return current ? std::optional(current->storage) : std::nullopt;
}

void StorageConfigCubit::save() {
  const auto current = _config->current();
  // The file holds the section saved earlier in this run, if any, else the one in effect.
  const auto saved = _config->savedStorageForRestart();
  const std::optional<StorageAppConfig> inFile = saved ? saved : current ? std::optional(current->storage) : std::nullopt;
  if (inFile && state().storage == *inFile) return;

  // A refused folder ends the save before the holder's record or the file is touched.
  if (auto error = validateDirectoryPermission(state().storage)) {
    emit(state().copyWith(std::nullopt, *error));
    return;
  }
  Result<std::string> written = Failure(std::string("No configuration is loaded"));
  if (current) {
    // Kept so that a failed write can restore the record; otherwise the next save() would take the
    // unwritten section for the file's content and return early.
    const auto previous = saved;
    _config->setSavedStorageForRestart(state().storage);
    written = writeAppConfigToFilePath(current->withStorage(state().storage), _config->filePath(), *_config);
    if (written.isFailure()) _config->setSavedStorageForRestart(previous);
  }
  if (written.isSuccess()) {
    emit(state().copyWith());
  } else {
    emit(state().copyWith(std::nullopt, "Error writing config file: " + *written.failure()));
  }
  setRequiresRestart();
}

}  // namespace quantorium
