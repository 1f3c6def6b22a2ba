#include "core/atomic_file.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace quantorium {

namespace {

std::string systemError(int code) { return std::strerror(code); }

Result<std::string> flushToDisk(const std::filesystem::path& path, int flags) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) return Failure("Cannot open " + path.string() + ": " + systemError(errno));
  const int rc = ::fsync(fd);
  const int error = errno;
  ::close(fd);
  if (rc != 0) return Failure("Cannot flush " + path.string() + " to disk: " + systemError(error));
  return Success<>::empty();
}

// The rename is done; a folder that cannot be flushed is no reason to report the write as failed.
void syncFolder(const std::filesystem::path& folder) { (void)flushFolderToDisk(folder); }

Result<std::string> syncFile(const std::filesystem::path& path) { return flushFileToDisk(path); }

}  // namespace

Result<std::string> flushFileToDisk(const std::filesystem::path& file) { return flushToDisk(file, 0); }

Result<std::string> flushFolderToDisk(const std::filesystem::path& folder) {
  return flushToDisk(folder.empty() ? std::filesystem::path(".") : folder, O_DIRECTORY);
}

std::string randomHex(std::size_t byteCount) {
  if (sodium_init() < 0) throw std::runtime_error("libsodium could not be initialised");
  std::vector<unsigned char> bytes(byteCount);
  randombytes_buf(bytes.data(), bytes.size());
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(byteCount * 2);
  for (unsigned char b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::filesystem::path temporaryPathBeside(const std::filesystem::path& target) {
  const auto folder = target.parent_path();
  const std::string name = "." + target.filename().string() + "." + randomHex(8) + ".tmp";
  return folder.empty() ? std::filesystem::path(name) : folder / name;
}

Result<std::string> writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                        AtomicWriteOptions options) {
  std::error_code ec;
  const auto folder = target.parent_path();
  if (options.createParents && !folder.empty()) {
    std::filesystem::create_directories(folder, ec);
    if (ec) return Failure("Cannot create folder " + folder.string() + ": " + ec.message());
  }
  mode_t mode = 0666;
  if (options.mode) {
    mode = *options.mode;
  } else {
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) mode = existing.st_mode & 07777;
  }

  const auto temporary = temporaryPathBeside(target);
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return Failure("Cannot create " + temporary.string() + ": " + systemError(errno));
  auto fail = [&](const std::string& what, int error) -> Result<std::string> {
    ::close(fd);
    ::unlink(temporary.c_str());
    return Failure(what + ": " + systemError(error));
  };
  // open() applies the umask; an explicit mode is meant exactly (a key file stays 0600).
  if (options.mode && ::fchmod(fd, *options.mode) != 0) return fail("Cannot set permissions of " + temporary.string(), errno);

  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("Cannot write " + temporary.string(), errno);
    }
    written += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("Cannot flush " + temporary.string() + " to disk", errno);
  if (::close(fd) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return Failure("Cannot close " + temporary.string() + ": " + systemError(error));
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return Failure("Cannot move " + temporary.string() + " to " + target.string() + ": " + systemError(error));
  }
  syncFolder(folder);
  return Success<>::empty();
}

Result<std::string> commitTemporaryFile(const std::filesystem::path& temporary, const std::filesystem::path& target) {
  auto synced = syncFile(temporary);
  if (synced.isFailure()) {
    ::unlink(temporary.c_str());
    return synced;
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return Failure("Cannot move " + temporary.string() + " to " + target.string() + ": " + systemError(error));
  }
  syncFolder(target.parent_path());
  return Success<>::empty();
}

Result<std::string> commitTemporaryFileWithoutReplacing(const std::filesystem::path& temporary,
                                                       const std::filesystem::path& target) {
  auto committed = commitTemporaryFileToFreeName(temporary, [&target](int n) {
    return n == 1 ? std::optional(target) : std::nullopt;
  });
  if (committed.isFailure()) return Failure(*committed.failure());
  return Success<>::empty();
}

Result<std::string, std::filesystem::path> commitTemporaryFileToFreeName(
    const std::filesystem::path& temporary, const std::function<std::optional<std::filesystem::path>(int)>& target) {
  auto synced = syncFile(temporary);
  if (synced.isFailure()) {
    ::unlink(temporary.c_str());
    return Failure(*synced.failure());
  }
  std::optional<std::filesystem::path> taken;
  for (int n = 1;; ++n) {
    const auto name = target(n);
    if (!name) break;
    // A hard link fails when the target exists, so nothing already there is ever replaced.
    if (::link(temporary.c_str(), name->c_str()) == 0) {
      ::unlink(temporary.c_str());
      syncFolder(name->parent_path());
      return Success(*name);
    }
    const int error = errno;
    if (error != EEXIST) {
      ::unlink(temporary.c_str());
      return Failure("Cannot move " + temporary.string() + " to " + name->string() + ": " + systemError(error));
    }
    taken = name;
  }
  ::unlink(temporary.c_str());
  if (taken) return Failure(taken->string() + " exists already");
  return Failure("No name to move " + temporary.string() + " to");
}

Result<std::string> copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target,
                                       ExistingTarget existing) {
  const auto temporary = temporaryPathBeside(target);
  std::error_code error;
  if (!std::filesystem::copy_file(source, temporary, std::filesystem::copy_options::none, error)) {
    std::filesystem::remove(temporary, error);
    return Failure("Cannot copy " + source.string() + " to " + target.string() + ": " + error.message());
  }
  return existing == ExistingTarget::replace ? commitTemporaryFile(temporary, target)
                                             : commitTemporaryFileWithoutReplacing(temporary, target);
}

Result<std::string, std::filesystem::path> copyToFreeName(const std::filesystem::path& source, const std::filesystem::path& target) {
  std::error_code ec;
  const auto folder = target.parent_path();
  std::filesystem::create_directories(folder, ec);
  if (ec) return Failure("Cannot create folder " + folder.string() + ": " + ec.message());
  if (std::filesystem::equivalent(source, target, ec)) return Success(target);
  const auto temporary = temporaryPathBeside(target);
  const auto failWith = [&](std::string reason) -> Result<std::string, std::filesystem::path> {
    std::filesystem::remove(temporary, ec);
    return Failure(std::move(reason));
  };
  if (!std::filesystem::copy_file(source, temporary, std::filesystem::copy_options::none, ec)) {
    return failWith("Cannot copy " + source.string() + " to " + temporary.string() + ": " + ec.message());
  }
  if (const auto flushed = flushFileToDisk(temporary); flushed.isFailure()) return failWith(*flushed.failure());
  for (int n = 1; n <= kMaxSavedNameSuffix + 1; ++n) {
    const auto candidate =
        n == 1 ? target : folder / (target.stem().string() + "_" + std::to_string(n) + target.extension().string());
    if (::link(temporary.c_str(), candidate.c_str()) == 0) {
      std::filesystem::remove(temporary, ec);
      if (const auto linked = flushFolderToDisk(folder); linked.isFailure()) {
        std::filesystem::remove(candidate, ec);
        return Failure(*linked.failure());
      }
      return Success(candidate);
    }
    if (errno != EEXIST) return failWith("Cannot save " + candidate.string() + ": " + std::strerror(errno));
  }
  return failWith("No free name for " + target.string());
}

}  // namespace quantorium
