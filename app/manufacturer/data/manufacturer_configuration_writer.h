#pragma once
// Writes the wizard's configuration file: the geometry transformed on the way out, the bytes into
// a uniquely named folder beside the target (".quantorium-config-..."), flushed with that folder,
// then renamed onto the target. Only the rename touches the target; the folder is removed after
// success and after every failure.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "domain/tesmar_configuration.h"
#include "foundation/result.h"
#include "manufacturer/domain/manufacturer_geometry_transform.h"

namespace quantorium {

inline constexpr std::string_view kManufacturerTemporaryFolderPrefix = ".quantorium-config-";

// Writes the bytes to the file and flushes them; a failure carries its reason.
using ConfigurationBytesWriter = std::function<Result<std::string>(const std::filesystem::path&, std::span<const std::uint8_t>)>;
Result<std::string> writeAndFlushFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes);

// Completes when the file is in place; throws std::filesystem::filesystem_error with the reason.
// Runs its file work off the calling thread.
QCoro::Task<> writeManufacturerConfiguration(TesmarConfiguration configuration, std::filesystem::path target,
                                             ManufacturerGeometryTransform transform,
                                             ConfigurationBytesWriter writer = writeAndFlushFile);

// The name proposed by "Save as…" for a known file: its base name, "_copy" and the extension,
// made safe for a file name.
std::string copyFileNameFor(const std::string& knownName);
// The default name of a new configuration: "s<rows>xs<columns>-raw-<yy-MM-dd-HH-mm-ss>.tesmarconfig".
std::string defaultConfigurationFileName(int rows, int columns, std::chrono::system_clock::time_point localTime);
// The path with ".tesmarconfig" appended unless it ends in it (in any case).
std::filesystem::path withConfigurationExtension(const std::filesystem::path& path);

}  // namespace quantorium
