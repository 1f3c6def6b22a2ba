#pragma once
// The SD card of a simulated TESMAR device, in memory only: a set of folder paths and a map from
// file path to bytes. Paths are absolute texts ("/sdcard/data/201105_093000_AP01_0042"); a path
// without a leading "/" is taken below "/sdcard/". A folder lists the folders and files whose path
// is its own, a "/", and a last part without "/".
//
// A file is held as shared, immutable parts, so a long recording's packets are stored once and
// handed to a download without being copied together.
//
// Thread contract: the owner's thread. The parts of a file may be read on any thread.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "domain/tesmar_device_types.h"
#include "link/protocol/wire_bytes.h"

namespace quantorium {

class SdCardFile {
 public:
  SdCardFile() = default;
  explicit SdCardFile(Bytes bytes);
  explicit SdCardFile(std::vector<std::shared_ptr<const Bytes>> parts);

  const std::vector<std::shared_ptr<const Bytes>>& parts() const { return _parts; }
  std::uint64_t size() const { return _size; }
  bool empty() const { return _size == 0; }
  // The whole content in one piece.
  Bytes joined() const;

 private:
  std::vector<std::shared_ptr<const Bytes>> _parts;
  std::uint64_t _size = 0;
};

class SimulatedSdCard {
 public:
  // "/sdcard", "/sdcard/data", "/sdcard/configuration", "/sdcard/configuration/archive".
  SimulatedSdCard();

  // Absolute paths stay as they are; others get "/sdcard/" in front. No "/" is removed and "." or
  // ".." are not resolved.
  static std::string normalizePath(const std::string& path);

  // None when the normalised path is not a folder.
  std::optional<TesmarDirectory> list(const std::string& path) const;
  // Adds the folder, not its parents.
  void addFolder(const std::string& path);
  // Removes a file if there is one; folders stay.
  void deleteFile(const std::string& path);
  // Stores the file (replacing one of the same path) and adds its direct parent folder; gives the
  // normalised path.
  std::string putFile(const std::string& path, SdCardFile file);
  // The file at the normalised path, if there is one. The pointer changes whenever the file does.
  std::shared_ptr<const SdCardFile> file(const std::string& path) const;

  bool hasFolder(const std::string& path) const { return _folders.contains(normalizePath(path)); }

 private:
  std::set<std::string> _folders;
  std::map<std::string, std::shared_ptr<const SdCardFile>> _files;
};

}  // namespace quantorium
