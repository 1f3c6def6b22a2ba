/*
 * Chooses a file name for a device's configuration by looking at what already occupies it, then
 * writes the bytes through a temporary file. The two device writers first claim a target and then
 * write to it, and the undoable one also reads the old content in between. A claim only looks and
 * creates nothing, so it is made anew for each write. Writing a new file takes no claim: it
 * accepts exactly the given target or fails.
 */
#include "device_config/configuration_files.h"

#include <fstream>
#include <system_error>

#include "core/atomic_file.h"
#include "core/file_kinds.h"
#include "foundation/file_name_part.h"
#include "foundation/named_loggers.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_files/tesmar_file_io.h"

namespace quantorium {

namespace {

constexpr std::size_t kMaxNamePart = 64;
// Bounds the search for a free name, so a crowded folder ends in a failure and not in an endless
// loop.
constexpr int kMaxAlternatives = 100;

// What a path holds, seen from the device about to write. Only other forbids writing there.
enum class Occupant { none, same, sameDevice, other };

// Compares bytes before parsing, so identical content is accepted even when it does not read as a
// configuration. A file that exists but cannot be read counts as other, which keeps it from being
// replaced.
Occupant occupantOf(const std::filesystem::path& file, const std::string& deviceId,
                    std::span<const std::uint8_t> bytes) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return Occupant::none;
  auto existing = readWholeFile(file);
  if (existing.isFailure()) return Occupant::other;
  const auto& held = existing.value();
  // The sizes must be compared first: this form of std::equal takes its length from held and would
  // read past the end of shorter bytes.
  if (held.size() == bytes.size() && std::equal(held.begin(), held.end(), bytes.begin())) return Occupant::same;
  auto configuration = TesmarConfigurationDeserializer().deserializeConfigurationRaw(held);
  if (configuration.isSuccess() && configuration.value().hardwareIdentifiers().tesmarId() == deviceId) {
    return Occupant::sameDevice;
  }
  return Occupant::other;
}

}  // namespace

std::filesystem::path configurationFileFor(const FileStorageRepository& storage, const std::string& name) {
  return TesmarConfigKind(name).path(storage);
}

std::string safeNamePart(const std::string& text) {
  return fileNamePart(text, {.alphabet = FileNameRule::Alphabet::asciiWord,
                             .refused = FileNameRule::Refused::underscorePerByte,
                             .maxBytes = kMaxNamePart});
}

// For the device T1 and an occupied probe.tesmarconfig it tries probe-T1.tesmarconfig, then
// probe-T1-1.tesmarconfig, up to probe-T1-99.tesmarconfig. An alternative the device already holds
// is accepted too, so its next write finds the same file again and does not add another.
Result<std::string, std::filesystem::path> claimConfigurationTarget(const std::filesystem::path& preferred,
                                                                    const std::string& deviceId,
                                                                    std::span<const std::uint8_t> bytes) {
  if (occupantOf(preferred, deviceId, bytes) != Occupant::other) return Success(preferred);
  const std::string stem = preferred.stem().string() + "-" + safeNamePart(deviceId);
  const std::string extension = preferred.extension().string();
  for (int n = 0; n < kMaxAlternatives; ++n) {
    const auto candidate =
        preferred.parent_path() / (stem + (n == 0 ? std::string() : "-" + std::to_string(n)) + extension);
    if (occupantOf(candidate, deviceId, bytes) != Occupant::other) return Success(candidate);
  }
  return Failure("No free file name for " + preferred.filename().string() + " of device " + deviceId);
}

// The returned path can differ from the preferred one, so callers must go on with the result.
// Identical content is written again, not skipped.
Result<std::string, std::filesystem::path> writeConfigurationFile(const std::filesystem::path& preferred,
                                                                  const std::string& deviceId,
                                                                  std::span<const std::uint8_t> bytes) {
  auto target = claimConfigurationTarget(preferred, deviceId, bytes);
  if (target.isFailure()) return target;
  auto written = writeFileAtomically(
      target.value(), std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (written.isFailure()) return Failure(written.failure().value_or("Cannot write " + target.value().string()));
  return target;
}

// The old content is read before anything is written, and a failed read ends the call with the
// file untouched.
Result<std::string, ConfigurationWrite> writeConfigurationFileUndoably(const std::filesystem::path& preferred,
                                                                      const std::string& deviceId,
                                                                      std::span<const std::uint8_t> bytes) {
  auto target = claimConfigurationTarget(preferred, deviceId, bytes);
  if (target.isFailure()) return Failure(target.failure().value_or("No target for " + preferred.string()));
  ConfigurationWrite write{target.value(), std::nullopt};
  std::error_code error;
  if (std::filesystem::exists(write.file, error)) {
    auto held = readWholeFile(write.file);
    if (held.isFailure()) return Failure(held.failure().value_or("Cannot read " + write.file.string()));
    // An empty file gives a present but empty vector, unlike a missing file, so undoing restores
    // an empty file and does not delete it.
    write.previous = std::move(held).value();
  } else if (error) {
    return Failure("Cannot look at " + write.file.string() + ": " + error.message());
  }
  auto written = writeFileAtomically(
      write.file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (written.isFailure()) return Failure(written.failure().value_or("Cannot write " + write.file.string()));
  return Success(std::move(write));
}

// Goes by the path alone and does not look at what the file holds now, so it has to run before any
// later write to the same file.
Result<std::string> undoConfigurationWrite(const ConfigurationWrite& write) {
  if (write.previous) {
    const auto& bytes = *write.previous;
    return writeFileAtomically(write.file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }
  std::error_code error;
  // A file that is already gone is no error here, so the undo still succeeds.
  std::filesystem::remove(write.file, error);
  if (error) return Failure("Cannot remove " + write.file.string() + ": " + error.message());
  return flushFolderToDisk(write.file.parent_path());
}

Result<NewConfigurationFileFailure, std::filesystem::path> writeNewConfigurationFile(
    const std::filesystem::path& target, std::span<const std::uint8_t> bytes) {
  std::error_code error;
  // Refuses early, before any folder or temporary file is made. An error while looking is reported
  // as exists too, so nothing is written in doubt.
  if (std::filesystem::exists(target, error) || error) return Failure(NewConfigurationFileFailure::exists);
  // The error is not tested here: without the folder the stream below cannot open, and the call
  // ends in writeFailed.
  std::filesystem::create_directories(target.parent_path(), error);
  const auto temporary = temporaryPathBeside(target);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a full disk may show only now. The one test after it covers
    // opening, writing and flushing.
    out.close();
    if (!out) {
      std::filesystem::remove(temporary, error);
      zelvoLog()->error("Cannot write the configuration " + temporary.string());
      return Failure(NewConfigurationFileFailure::writeFailed);
    }
  }
  auto committed = commitTemporaryFileWithoutReplacing(temporary, target);
  if (committed.isFailure()) {
    zelvoLog()->error("Cannot save the configuration " + target.string(), {.error = committed.failure()});
    // Looks again to tell the causes apart: a target that is there now appeared after the first
    // check, otherwise the commit itself failed.
    return Failure(std::filesystem::exists(target, error) ? NewConfigurationFileFailure::exists
                                                          : NewConfigurationFileFailure::writeFailed);
  }
  return Success(target);
}

}  // namespace quantorium
