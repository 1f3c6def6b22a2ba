/*
 * Turns a configuration into bytes on a worker and puts them in place with one rename, so a
 * failure before it leaves an existing target as it was. A replaceable writer reports its failures
 * as results; the folder handling around it turns them into filesystem errors, thrown after the
 * cleanup. The remaining functions derive file names.
 */
#include "manufacturer/data/manufacturer_configuration_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "core/file_kinds.h"
#include "foundation/ascii_case.h"
#include "foundation/worker.h"
#include "tesmar_files/sensor_configuration_file.h"

namespace quantorium {

namespace {

std::string lowered(std::string text) {
  text = asciiLower(text);
  return text;
}

// Makes the names in the folder durable, which syncing a file alone does not promise on Linux.
Result<std::string> flushFolder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return Failure(std::string("Cannot open folder ") + folder.string() + ": " + std::strerror(errno));
  const bool ok = ::fsync(fd) == 0;
  // Kept before the close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!ok) return Failure(std::string("Cannot flush folder ") + folder.string() + ": " + std::strerror(error));
  return Success<>::empty();
}

[[noreturn]] void raiseFileError(const std::string& message, const std::filesystem::path& path, int error = EIO) {
  throw std::filesystem::filesystem_error(message, path, std::error_code(error, std::generic_category()));
}

// The temporary folder lies in the target's own parent so that the rename stays within one file
// system; across two it fails with EXDEV.
void writeInFolder(const std::vector<std::uint8_t>& bytes, const std::filesystem::path& target,
                   const ConfigurationBytesWriter& writer) {
  const auto parent = target.parent_path().empty() ? std::filesystem::path(".") : target.parent_path();
  std::string pattern = (parent / (std::string(kManufacturerTemporaryFolderPrefix) + "XXXXXX")).string();
  // mkdtemp replaces the six X in place, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) raiseFileError("Cannot create a temporary folder", parent, errno);
  const std::filesystem::path folder(buffer.data());
  const auto temporary = folder / "configuration.tesmarconfig";
  std::exception_ptr failure;
  try {
    auto written = writer(temporary, bytes);
    if (written.isFailure()) raiseFileError(written.failure().value_or(""), target);
    auto flushed = flushFolder(folder);
    if (flushed.isFailure()) raiseFileError(flushed.failure().value_or(""), target);
    std::error_code ec;
    // Replaces an existing target atomically. The parent's flush after it is best effort: the new
    // file is already in place, so a failure there is not reported.
    std::filesystem::rename(temporary, target, ec);
    if (ec) raiseFileError("Cannot move the configuration into place", target, ec.value());
    (void)flushFolder(parent);
  } catch (...) {
    failure = std::current_exception();
  }
  std::error_code ignored;
  // After a successful rename there is no temporary file to remove. The folder goes only when
  // empty, so a writer must leave nothing else in it.
  std::filesystem::remove(temporary, ignored);
  std::filesystem::remove(folder, ignored);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace

Result<std::string> writeAndFlushFile(const std::filesystem::path& file, std::span<const std::uint8_t> bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return Failure(std::string("Cannot create ") + file.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  // A write may take fewer bytes than asked: if 6 of 10 are taken, the next call starts at 6 with
  // 4 left. Empty input skips the loop and leaves an empty, flushed file.
  while (done < bytes.size()) {
    const auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = errno;
      ::close(fd);
      return Failure(std::string("Cannot write ") + file.string() + ": " + std::strerror(error));
    }
    done += static_cast<std::size_t>(n);
  }
  const bool flushed = ::fsync(fd) == 0;
  const int error = errno;
  ::close(fd);
  if (!flushed) return Failure(std::string("Cannot flush ") + file.string() + ": " + std::strerror(error));
  return Success<>::empty();
}

// The parameters are values so that they live in the coroutine while it is suspended. The
// transform runs before the worker starts; making the bytes happens on it.
QCoro::Task<> writeManufacturerConfiguration(TesmarConfiguration configuration, std::filesystem::path target,
                                             ManufacturerGeometryTransform transform, ConfigurationBytesWriter writer) {
  auto transformed = configuration.withSensorGeometry(transform.apply(configuration.sensorGeometry()));
  co_await runInWorker("manufacturer-configuration", [transformed = std::move(transformed), target = std::move(target),
                                                      writer = std::move(writer)](const CancellationToken&) {
    writeInFolder(TesmarConfigurationFileMagician::configurationFileBytes(transformed), target, writer);
  });
}

std::string copyFileNameFor(const std::string& knownName) {
  const auto stem = std::filesystem::path(knownName).stem().string();
  // The extension is part of the name so that a dot in the stem is not taken for one.
  return TesmarConfigKind(stem + "_copy.tesmarconfig").fileName();
}

// create takes the columns first and the rows last; swapping the two would still compile.
std::string defaultConfigurationFileName(int rows, int columns, std::chrono::system_clock::time_point localTime) {
  return TesmarConfigKind::create(columns, localTime, rows).fileName();
}

// Appends and never replaces: "a.txt" becomes "a.txt.tesmarconfig", while "A.TESMARCONFIG" stays
// as it is.
std::filesystem::path withConfigurationExtension(const std::filesystem::path& path) {
  const std::string text = path.string();
  if (lowered(text).ends_with(".tesmarconfig")) return path;
  return std::filesystem::path(text + ".tesmarconfig");
}

}  // namespace quantorium
