/*
 * Stores simulated card files as lists of shared parts and can move a part's bytes into an unnamed
 * disk file. Putting a file normalises its path, records the parent folder and keeps the file
 * behind a shared pointer; a reader takes that pointer and walks the parts, each giving its bytes
 * from memory or from disk. A move changes a part's state under its mutex only after the write has
 * succeeded, so a concurrent reader gets either the memory copy or the finished disk copy. Backing
 * file failures travel as texts, no value meaning success, until joining turns one into an
 * exception.
 */
#include "hub/simulated_sd_card.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quantorium {

SdCardBackingFile::~SdCardBackingFile() {
  if (_descriptor >= 0) ::close(_descriptor);
}

std::optional<std::string> SdCardBackingFile::write(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
  int descriptor;
  {
    // The lock covers only the opening. pwrite takes its own offset, so writers share no file
    // position and need no lock for the data.
    const std::lock_guard lock(_opening);
    if (_descriptor < 0) {
      _descriptor = ::open(_folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      // The descriptor stays negative after a failed open, so the next write tries again.
      if (_descriptor < 0) return "Cannot make a file in " + _folder.string() + ": " + std::strerror(errno);
    }
    descriptor = _descriptor;
  }
  while (!bytes.empty()) {
    const auto written = ::pwrite(descriptor, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    // A return of zero sets no errno, so it is reported as a full disk; going round again could
    // loop forever.
    if (written <= 0) return "Cannot write in " + _folder.string() + ": " + std::strerror(written < 0 ? errno : ENOSPC);
    // pwrite may take fewer bytes than asked: with 1 of 4 MiB written, the loop goes on with the
    // last 3 MiB, 1 MiB further on.
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return std::nullopt;
}

std::optional<std::string> SdCardBackingFile::read(std::uint64_t offset, std::span<std::uint8_t> into) const {
  // Only read after a write succeeded, so the descriptor is open and no longer changes.
  while (!into.empty()) {
    const auto got = ::pread(_descriptor, into.data(), into.size(), static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return "Cannot read in " + _folder.string() + ": " + (got < 0 ? std::strerror(errno) : "the file ends early");
    into = into.subspan(static_cast<std::size_t>(got));
    offset += static_cast<std::uint64_t>(got);
  }
  return std::nullopt;
}

SdCardPart::SdCardPart(Bytes bytes) : _size(bytes.size()) { _bytes = std::make_shared<const Bytes>(std::move(bytes)); }

bool SdCardPart::inMemory() const {
  const std::lock_guard lock(_mutex);
  return _bytes != nullptr;
}

std::optional<std::string> SdCardPart::read(const std::function<void(std::span<const std::uint8_t>)>& use) const {
  std::shared_ptr<const Bytes> bytes;
  std::shared_ptr<const SdCardBackingFile> file;
  std::uint64_t offset = 0;
  {
    const std::lock_guard lock(_mutex);
    // These copies keep the bytes alive if moveTo drops them meanwhile, and let the slow read run
    // without the mutex.
    bytes = _bytes;
    file = _file;
    offset = _offset;
  }
  if (bytes) {
    use(*bytes);
    return std::nullopt;
  }
  Bytes read(static_cast<std::size_t>(_size));
  if (auto failure = file->read(offset, read)) return failure;
  use(read);
  return std::nullopt;
}

std::optional<std::string> SdCardPart::moveTo(std::shared_ptr<SdCardBackingFile> file, std::uint64_t offset) {
  std::shared_ptr<const Bytes> bytes;
  {
    const std::lock_guard lock(_mutex);
    bytes = _bytes;
  }
  // Already moved: a second move does nothing and counts as success.
  if (!bytes) return std::nullopt;
  if (auto failure = file->write(offset, *bytes)) return failure;
  const std::lock_guard lock(_mutex);
  // The three fields change under one lock, since read takes a null _bytes to mean that _file and
  // _offset are set.
  _file = std::move(file);
  _offset = offset;
  _bytes = nullptr;
  return std::nullopt;
}

SdCardFile::SdCardFile(Bytes bytes) : SdCardFile(std::vector{std::make_shared<const SdCardPart>(std::move(bytes))}) {}

SdCardFile::SdCardFile(std::vector<std::shared_ptr<const SdCardPart>> parts) : _parts(std::move(parts)) {
  for (const auto& part : _parts) _size += part->size();
}

Bytes SdCardFile::joined() const {
  Bytes all;
  all.reserve(static_cast<std::size_t>(_size));
  for (const auto& part : _parts) {
    const auto failure = part->read([&](std::span<const std::uint8_t> bytes) { all.insert(all.end(), bytes.begin(), bytes.end()); });
    if (failure) throw std::runtime_error(*failure);
  }
  return all;
}

SimulatedSdCard::SimulatedSdCard()
    : _folders{"/sdcard", "/sdcard/data", "/sdcard/configuration", "/sdcard/configuration/archive"} {}

std::string SimulatedSdCard::normalizePath(const std::string& path) {
  // The device reads "\\" as a separator too; old files were stored under such paths.
  std::string slashes = path;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  return slashes.starts_with('/') ? slashes : "/sdcard/" + slashes;
}

std::optional<TesmarDirectory> SimulatedSdCard::list(const std::string& path) const {
  const std::string folder = normalizePath(path);
  if (!_folders.contains(folder)) return std::nullopt;
  // The closing "/" keeps "/sdcard/database" from counting as a child of "/sdcard/data".
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  const auto childOf = [&](const std::string& candidate) -> std::optional<std::string> {
    if (candidate == folder || !candidate.starts_with(prefix)) return std::nullopt;
    std::string rest = candidate.substr(prefix.size());
    // Only direct children count: below "/sdcard", "data" is listed and "configuration/archive" is
    // not.
    if (rest.find('/') != std::string::npos) return std::nullopt;
    return rest;
  };
  TesmarDirectory listing;
  for (const auto& candidate : _folders)
    if (auto child = childOf(candidate)) listing.folders.push_back(std::move(*child));
  for (const auto& [candidate, file] : _files)
    if (auto child = childOf(candidate)) listing.files.push_back(std::move(*child));
  std::sort(listing.folders.begin(), listing.folders.end());
  std::sort(listing.files.begin(), listing.files.end());
  return listing;
}

void SimulatedSdCard::addFolder(const std::string& path) { _folders.insert(normalizePath(path)); }

void SimulatedSdCard::deleteFile(const std::string& path) { _files.erase(normalizePath(path)); }

std::string SimulatedSdCard::putFile(const std::string& path, SdCardFile file) {
  const std::string normalized = normalizePath(path);
  const auto slash = normalized.rfind('/');
  // A slash at position 0 has no folder text before it, so "/name" adds no empty folder.
  if (slash != std::string::npos && slash > 0) _folders.insert(normalized.substr(0, slash));
  _files[normalized] = std::make_shared<const SdCardFile>(std::move(file));
  return normalized;
}

std::shared_ptr<const SdCardFile> SimulatedSdCard::file(const std::string& path) const {
  const auto found = _files.find(normalizePath(path));
  return found == _files.end() ? nullptr : found->second;
}

}  // namespace quantorium
