#include "hub/simulated_sd_card.h"

#include <algorithm>

namespace quantorium {

SdCardFile::SdCardFile(Bytes bytes) : SdCardFile(std::vector{std::make_shared<const Bytes>(std::move(bytes))}) {}

SdCardFile::SdCardFile(std::vector<std::shared_ptr<const Bytes>> parts) : _parts(std::move(parts)) {
  for (const auto& part : _parts) _size += part->size();
}

Bytes SdCardFile::joined() const {
  Bytes all;
  all.reserve(static_cast<std::size_t>(_size));
  for (const auto& part : _parts) all.insert(all.end(), part->begin(), part->end());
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
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  const auto childOf = [&](const std::string& candidate) -> std::optional<std::string> {
    if (candidate == folder || !candidate.starts_with(prefix)) return std::nullopt;
    std::string rest = candidate.substr(prefix.size());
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
  if (slash != std::string::npos && slash > 0) _folders.insert(normalized.substr(0, slash));
  _files[normalized] = std::make_shared<const SdCardFile>(std::move(file));
  return normalized;
}

std::shared_ptr<const SdCardFile> SimulatedSdCard::file(const std::string& path) const {
  const auto found = _files.find(normalizePath(path));
  return found == _files.end() ? nullptr : found->second;
}

}  // namespace quantorium
