#pragma once
// Whole-archive ZIP reading and writing (minizip), for log exports and for reading them back.

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/result.h"

namespace quantorium {

struct ZipEntry {
  std::string name;
  bool isDirectory = false;
  // The decompressed bytes, or why they could not be read.
  Result<std::string, std::string> bytes = Success(std::string());
};

// Every entry in archive order; a failure when the archive cannot be opened at all.
Result<std::string, std::vector<ZipEntry>> readZipArchive(const std::filesystem::path& path);

// Writes a new archive of deflated entries with a global comment, replacing the file at path.
Result<std::string> writeZipArchive(const std::filesystem::path& path,
                                    const std::vector<std::pair<std::string, std::string>>& entries,
                                    const std::string& comment);

// The archive's global comment; none when the file is no readable ZIP.
std::optional<std::string> zipComment(const std::filesystem::path& path);

}  // namespace quantorium
