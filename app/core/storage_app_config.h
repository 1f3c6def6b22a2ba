#pragma once
// The storage section of the configuration: the storage root and its ten subfolders, each a
// built-in path that a custom path can replace.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quantorium {

enum class ZelvoSubDirs {
  tesmarData,
  tesmarRaw,
  tesmarConfig,
  tesmarMask,
  loadData,
  loadRaw,
  logs,
  temp,
  video,
  deviceDownloads,
};

inline constexpr std::array<ZelvoSubDirs, 10> kZelvoSubDirs = {
    ZelvoSubDirs::tesmarData, ZelvoSubDirs::tesmarRaw, ZelvoSubDirs::tesmarConfig, ZelvoSubDirs::tesmarMask,
    ZelvoSubDirs::loadData,   ZelvoSubDirs::loadRaw,   ZelvoSubDirs::logs,         ZelvoSubDirs::temp,
    ZelvoSubDirs::video,      ZelvoSubDirs::deviceDownloads,
};

// "ZelvoSubDirs.tesmarData"
std::string toString(ZelvoSubDirs subDir);
// The TOML key of the subfolder's sub-table: "tesmar_data", "tesmar_raw_dir", ...
std::string_view storageKey(ZelvoSubDirs subDir);
// The built-in folder name: "tesmar_data", "tesmar_raw", "tesmar_configurations", ...
std::string_view builtInFolderName(ZelvoSubDirs subDir);

struct DirEntry {
  std::string defaultPath;
  std::string customPath;
  bool useDefault = true;

  const std::string& effectivePath() const { return useDefault ? defaultPath : customPath; }
  DirEntry withCustomPath(std::string path) const;
  DirEntry withUseDefault(bool flag) const;

  bool operator==(const DirEntry&) const = default;
};

struct SubDirEntry {
  ZelvoSubDirs subDir = ZelvoSubDirs::tesmarData;
  std::string defaultPath;
  std::string customPath;
  bool useDefault = true;

  const std::string& effectivePath() const { return useDefault ? defaultPath : customPath; }
  // Replaces customPath and/or useDefault.
  SubDirEntry copyWith(std::optional<std::string> customPath, std::optional<bool> useDefault = {}) const;

  // The built-in entry: useDefault, and the built-in folder name as both paths.
  static SubDirEntry builtIn(ZelvoSubDirs subDir);

  bool operator==(const SubDirEntry&) const = default;
};

// The built-in storage root: $PUBLIC/Documents/Zelvo Quantorium. Without PUBLIC the user's public
// folder, $HOME/Public, stands in for the Windows public profile.
std::string builtInRootDirectory();
// The root's descriptor: the built-in root as default and custom path, useDefault true.
DirEntry rootEntry();

class StorageAppConfig {
 public:
  // Every entry built in.
  StorageAppConfig();
  StorageAppConfig(DirEntry root, std::array<SubDirEntry, 10> subDirEntries);

  const DirEntry& root() const { return _root; }
  const SubDirEntry& entry(ZelvoSubDirs subDir) const { return _subDirs[static_cast<std::size_t>(subDir)]; }
  const std::array<SubDirEntry, 10>& subDirEntries() const { return _subDirs; }

  const SubDirEntry& tesmarData() const { return entry(ZelvoSubDirs::tesmarData); }
  const SubDirEntry& tesmarRaw() const { return entry(ZelvoSubDirs::tesmarRaw); }
  const SubDirEntry& tesmarConfig() const { return entry(ZelvoSubDirs::tesmarConfig); }
  const SubDirEntry& tesmarMask() const { return entry(ZelvoSubDirs::tesmarMask); }
  const SubDirEntry& loadData() const { return entry(ZelvoSubDirs::loadData); }
  const SubDirEntry& loadRaw() const { return entry(ZelvoSubDirs::loadRaw); }
  const SubDirEntry& logs() const { return entry(ZelvoSubDirs::logs); }
  const SubDirEntry& temp() const { return entry(ZelvoSubDirs::temp); }
  const SubDirEntry& video() const { return entry(ZelvoSubDirs::video); }
  const SubDirEntry& deviceDownloads() const { return entry(ZelvoSubDirs::deviceDownloads); }

  StorageAppConfig withRoot(DirEntry root) const;
  // Replaces the subfolder whose subDir equals the entry's.
  StorageAppConfig copyWithEntry(const SubDirEntry& entry) const;

  // Effective paths as written, not resolved against anything.
  const std::string& rootDirPath() const { return _root.effectivePath(); }
  const std::string& tesmarDirPath() const { return tesmarData().effectivePath(); }
  const std::string& tesmarRawDirPath() const { return tesmarRaw().effectivePath(); }
  const std::string& tesmarConfigDirPath() const { return tesmarConfig().effectivePath(); }
  const std::string& tesmarMaskDirPath() const { return tesmarMask().effectivePath(); }
  const std::string& loadDirPath() const { return loadData().effectivePath(); }
  const std::string& loadRawDirPath() const { return loadRaw().effectivePath(); }
  const std::string& logDirPath() const { return logs().effectivePath(); }
  const std::string& tempDirPath() const { return temp().effectivePath(); }
  const std::string& videoDirPath() const { return video().effectivePath(); }
  const std::string& deviceDownloadsDirPath() const { return deviceDownloads().effectivePath(); }

  // The ten subfolders in ZelvoSubDirs order, relative ones joined onto rootDirPath() as written.
  std::vector<std::filesystem::path> allSubDirs() const;

  bool operator==(const StorageAppConfig&) const = default;

 private:
  DirEntry _root;
  std::array<SubDirEntry, 10> _subDirs;
};

}  // namespace quantorium
