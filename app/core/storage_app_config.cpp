/*
 * Supplies the fixed names and built-in locations of the storage folders and builds edited copies
 * of the configuration. One table feeds the name, key and folder lookups, and with the
 * environment-derived root it fills the default configuration. Edits copy the object and return
 * the changed copy, so the original keeps its value. Subfolder paths stay relative until
 * allSubDirs() joins them to the effective root.
 */
#include "core/storage_app_config.h"

#include <cstdlib>

namespace quantorium {

namespace {

struct SubDirText {
  std::string_view name;
  std::string_view key;
  std::string_view folder;
};

// Key and folder are separate columns because they can differ: loadData has the key load_dir but
// the folder load_data.
constexpr SubDirText texts(ZelvoSubDirs subDir) {
  switch (subDir) {
    case ZelvoSubDirs::tesmarData: return {"tesmarData", "tesmar_data", "tesmar_data"};
    case ZelvoSubDirs::tesmarRaw: return {"tesmarRaw", "tesmar_raw_dir", "tesmar_raw"};
    case ZelvoSubDirs::tesmarConfig: return {"tesmarConfig", "tesmar_config_dir", "tesmar_configurations"};
    case ZelvoSubDirs::tesmarMask: return {"tesmarMask", "tesmar_mask_dir", "tesmar_masks"};
    case ZelvoSubDirs::loadData: return {"loadData", "load_dir", "load_data"};
    case ZelvoSubDirs::loadRaw: return {"loadRaw", "load_raw_dir", "load_raw"};
    case ZelvoSubDirs::logs: return {"logs", "log_dir", "logs"};
    case ZelvoSubDirs::temp: return {"temp", "temp_dir", "temp"};
    case ZelvoSubDirs::video: return {"video", "video_dir", "videos"};
    case ZelvoSubDirs::deviceDownloads: return {"deviceDownloads", "device_downloads_dir", "device_downloads"};
  }
  return {"", "", ""};
}

}  // namespace

// Read from the environment on each call: it is a few lookups, and a cached copy would need a
// refresh once the bootstrap has run.
std::string builtInRootDirectory() {
  // An empty variable counts as unset; otherwise the path would start at Documents and be
  // relative.
  if (const char* publicFolder = std::getenv("PUBLIC"); publicFolder && *publicFolder) {
    return (std::filesystem::path(publicFolder) / "Documents" / "Zelvo Quantorium").string();
  }
  const char* home = std::getenv("HOME");
  // With neither variable set the result is /tmp/Public/Documents/Zelvo Quantorium.
  return (std::filesystem::path(home && *home ? home : "/tmp") / "Public" / "Documents" / "Zelvo Quantorium").string();
}

std::string toString(ZelvoSubDirs subDir) { return "ZelvoSubDirs." + std::string(texts(subDir).name); }
std::string_view storageKey(ZelvoSubDirs subDir) { return texts(subDir).key; }
std::string_view builtInFolderName(ZelvoSubDirs subDir) { return texts(subDir).folder; }

DirEntry DirEntry::withCustomPath(std::string path) const {
  DirEntry copy = *this;
  copy.customPath = std::move(path);
  return copy;
}

// customPath survives the switch, so turning the default off again brings it back.
DirEntry DirEntry::withUseDefault(bool flag) const {
  DirEntry copy = *this;
  copy.useDefault = flag;
  return copy;
}

SubDirEntry SubDirEntry::copyWith(std::optional<std::string> path, std::optional<bool> flag) const {
  SubDirEntry copy = *this;
  if (path) copy.customPath = std::move(*path);
  if (flag) copy.useDefault = *flag;
  return copy;
}

SubDirEntry SubDirEntry::builtIn(ZelvoSubDirs subDir) {
  const std::string folder(builtInFolderName(subDir));
  return {subDir, folder, folder, true};
}

DirEntry rootEntry() {
  const std::string root = builtInRootDirectory();
  return {root, root, true};
}

StorageAppConfig::StorageAppConfig() : _root(rootEntry()) {
  // The enumerator's number is the array index (logs is 6), so the enum must keep running from 0
  // without gaps.
  for (auto subDir : kZelvoSubDirs) _subDirs[static_cast<std::size_t>(subDir)] = SubDirEntry::builtIn(subDir);
}

// Entries are stored by position and not checked: each must sit at the index of its own subDir, or
// entry() returns the wrong folder.
StorageAppConfig::StorageAppConfig(DirEntry root, std::array<SubDirEntry, 10> subDirEntries)
    : _root(std::move(root)), _subDirs(std::move(subDirEntries)) {}

StorageAppConfig StorageAppConfig::withRoot(DirEntry root) const {
  StorageAppConfig copy = *this;
  copy._root = std::move(root);
  return copy;
}

StorageAppConfig StorageAppConfig::copyWithEntry(const SubDirEntry& entry) const {
  StorageAppConfig copy = *this;
  copy._subDirs[static_cast<std::size_t>(entry.subDir)] = entry;
  return copy;
}

std::vector<std::filesystem::path> StorageAppConfig::allSubDirs() const {
  std::vector<std::filesystem::path> folders;
  const std::filesystem::path root(rootDirPath());
  for (const auto& entry : _subDirs) {
    const std::filesystem::path path(entry.effectivePath());
    // With root /data, the built-in logs becomes /data/logs, while an absolute custom path such as
    // /mnt/logs is kept and may lie outside the root.
    folders.push_back(path.is_absolute() ? path : root / path);
  }
  return folders;
}

}  // namespace quantorium
