#pragma once
// Every file the system writes reaches its place whole: the content goes to a uniquely named
// temporary file beside the target, is flushed to disk, and is then renamed over the target.
// A reader sees the old file or the new one, never a half-written one.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace quantorium {

struct AtomicWriteOptions {
  // Permissions of a new file; without a value an existing target keeps its own, and a new file
  // gets the default (0666 less the umask).
  std::optional<mode_t> mode;
  // Creates missing parent folders of the target.
  bool createParents = true;
};

// Writes bytes to target through a temporary file beside it. The failure text names the path and
// the system's reason.
Result<std::string> writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                        AtomicWriteOptions options = {});

// A unique, not yet existing name in the target's folder: ".<target name>.<16 hex>.tmp".
std::filesystem::path temporaryPathBeside(const std::filesystem::path& target);

// For writers that produce the temporary file themselves (a ZIP encoder): flushes it to disk and
// renames it over the target; the temporary file is removed on failure.
Result<std::string> commitTemporaryFile(const std::filesystem::path& temporary, const std::filesystem::path& target);
// The same, but fails (removing the temporary file) when the target exists already.
Result<std::string> commitTemporaryFileWithoutReplacing(const std::filesystem::path& temporary,
                                                       const std::filesystem::path& target);
// The same over a row of names: target(1), target(2), ... each tried while the one before exists
// already, until `target` gives none. The name the file went to; the temporary file is removed on
// failure.
Result<std::string, std::filesystem::path> commitTemporaryFileToFreeName(
    const std::filesystem::path& temporary, const std::function<std::optional<std::filesystem::path>(int)>& target);

enum class ExistingTarget { replace, keep };
// Copies source to target through a temporary file beside the target, flushed before it is moved.
// With `keep`, a file already at the target fails the copy and stays as it was.
Result<std::string> copyFileAtomically(const std::filesystem::path& source, const std::filesystem::path& target,
                                       ExistingTarget existing);

// Free names tried beside the target's own.
inline constexpr int kMaxSavedNameSuffix = 999;

// Copies source to a free name: target, or target with "_2", "_3", ... before the extension. The
// copy is written beside the target, flushed to disk and linked into place, so an existing file is
// never replaced and a half-written copy never carries a measurement's name; the new name is
// flushed too before the copy counts as saved, so only then may the source go. Blocks: workers only.
Result<std::string, std::filesystem::path> copyToFreeName(const std::filesystem::path& source, const std::filesystem::path& target);

// Flushes a file that is complete to disk; the failure names the path and the system's reason.
Result<std::string> flushFileToDisk(const std::filesystem::path& file);
// Flushes a folder's entries (a new, renamed or removed name in it) to disk.
Result<std::string> flushFolderToDisk(const std::filesystem::path& folder);

// 16 random bytes as 32 lowercase hexadecimal characters, from the system's secure generator.
std::string randomHex(std::size_t byteCount = 16);

}  // namespace quantorium
