#pragma once
// The SD card of a simulated TESMAR device, in memory only: a set of folder paths and a map from
// file path to bytes. Paths are absolute texts ("/sdcard/data/201105_093000_AP01_0042"); a path
// without a leading "/" is taken below "/sdcard/". A folder lists the folders and files whose path
// is its own, a "/", and a last part without "/".
//
// A file is held as shared, immutable parts, so a long recording's packets are stored once and
// handed to a download without being copied together. A recording's parts may move from memory to
// a backing file in a folder of the program's, so a long recording does not grow the program.
//
// Thread contract: the owner's thread. The parts of a file may be read on any thread, but reading
// a moved part is blocking file work: a download reads them on a worker of its own.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "domain/tesmar_device_types.h"
#include "link/protocol/wire_bytes.h"

namespace quantorium {

// A file without a name (O_TMPFILE) in a folder, holding the parts moved out of memory: nothing is
// left behind however the program ends, and the space goes with the last part. Opened at the
// first write, so making one touches no disk. Any thread.
class SdCardBackingFile {
 public:
  explicit SdCardBackingFile(std::filesystem::path folder) : _folder(std::move(folder)) {}
  ~SdCardBackingFile();
  SdCardBackingFile(const SdCardBackingFile&) = delete;
  SdCardBackingFile& operator=(const SdCardBackingFile&) = delete;

  // The reason when the bytes are not all written or read.
  std::optional<std::string> write(std::uint64_t offset, std::span<const std::uint8_t> bytes);
  std::optional<std::string> read(std::uint64_t offset, std::span<std::uint8_t> into) const;

 private:
  const std::filesystem::path _folder;
  std::mutex _opening;
  int _descriptor = -1;
};

// One immutable part of a file: its bytes in memory, or a span of a backing file once moved there.
class SdCardPart {
 public:
  explicit SdCardPart(Bytes bytes);

  std::uint64_t size() const { return _size; }
  bool inMemory() const;
  // Hands the bytes to use, read from the backing file if they moved (a blocking read: for a
  // worker); the reason when that read fails.
  std::optional<std::string> read(const std::function<void(std::span<const std::uint8_t>)>& use) const;
  // Writes the bytes at offset and then drops them from memory; they stay in memory when the
  // write fails (the reason). A blocking write: for a worker.
  std::optional<std::string> moveTo(std::shared_ptr<SdCardBackingFile> file, std::uint64_t offset);

 private:
  mutable std::mutex _mutex;
  std::shared_ptr<const Bytes> _bytes;  // null once moved
  std::shared_ptr<const SdCardBackingFile> _file;
  std::uint64_t _offset = 0;
  const std::uint64_t _size;
};

class SdCardFile {
 public:
  SdCardFile() = default;
  explicit SdCardFile(Bytes bytes);
  explicit SdCardFile(std::vector<std::shared_ptr<const SdCardPart>> parts);

  const std::vector<std::shared_ptr<const SdCardPart>>& parts() const { return _parts; }
  std::uint64_t size() const { return _size; }
  bool empty() const { return _size == 0; }
  // The whole content in one piece; throws std::runtime_error when a moved part cannot be read.
  // Blocks on moved parts as SdCardPart::read does, so the owner's thread joins only files that
  // never move (an uploaded configuration).
  Bytes joined() const;

 private:
  std::vector<std::shared_ptr<const SdCardPart>> _parts;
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
