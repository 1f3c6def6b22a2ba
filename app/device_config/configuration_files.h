#pragma once
// Where configuration files land on the computer. A name from outside (a device's file name, a
// picked file's name) becomes a file of the configuration folder only through TesmarConfigKind,
// which keeps its last component and makes it safe. A file of that name that belongs to another
// device (or does not read as a configuration) is never replaced: the file goes beside it, under
// the name with the device's id appended.
//
// The functions block on the disk: they run in workers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/file_storage_repository.h"
#include "domain/tesmar_configuration.h"
#include "foundation/result.h"

namespace quantorium {

// The configuration folder's file for a name: its last component, extension ".tesmarconfig".
std::filesystem::path configurationFileFor(const FileStorageRepository& storage, const std::string& name);

// Letters, digits, "-", "_" and "."; anything else becomes "_"; never empty, at most 64 characters.
std::string safeNamePart(const std::string& text);

// The path a configuration for the device may be written to: the preferred file when it is free,
// holds the same bytes, or holds a configuration of the same device; else the first free or
// same-device "<stem>-<device id>[-n].tesmarconfig" beside it.
Result<std::string, std::filesystem::path> claimConfigurationTarget(const std::filesystem::path& preferred,
                                                                    const std::string& deviceId,
                                                                    std::span<const std::uint8_t> bytes);

// Writes the bytes through a temporary file to the claimed target; gives the target.
Result<std::string, std::filesystem::path> writeConfigurationFile(const std::filesystem::path& preferred,
                                                                  const std::string& deviceId,
                                                                  std::span<const std::uint8_t> bytes);

// A configuration written over what its file held before, so that the write can be taken back.
struct ConfigurationWrite {
  std::filesystem::path file;
  std::optional<std::vector<std::uint8_t>> previous;  // none: the file did not exist
  bool operator==(const ConfigurationWrite&) const = default;
};

// writeConfigurationFile, remembering what the target held.
Result<std::string, ConfigurationWrite> writeConfigurationFileUndoably(const std::filesystem::path& preferred,
                                                                      const std::string& deviceId,
                                                                      std::span<const std::uint8_t> bytes);
// Puts back what the write replaced: a file that was not there goes, an earlier one gets its bytes
// again.
Result<std::string> undoConfigurationWrite(const ConfigurationWrite& write);

enum class NewConfigurationFileFailure { exists, writeFailed };

// Writes the bytes through a temporary file to the target only when no file is there: an
// existing file is never replaced, also when it appears while the bytes are written.
Result<NewConfigurationFileFailure, std::filesystem::path> writeNewConfigurationFile(
    const std::filesystem::path& target, std::span<const std::uint8_t> bytes);

}  // namespace quantorium
