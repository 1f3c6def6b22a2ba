/*
 * Decides whether this start is the first, and filters the file texts that pass between two
 * starts. The lock and its folder settle the outcome; a second start then sends its arguments
 * through a sender, and the receiving side checks each text again before opening it. Both ends
 * share the empty notice and compare names in lower case.
 */
#include "single_instance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "dde_bridge.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace fs = std::filesystem;

namespace {

// lstat looks at the entry itself, so a symbolic link fails S_ISDIR even when it points to a good
// folder. Any group or other bit refuses it: 0700 & 0077 is 0, but 0750 & 0077 is 0050.
bool isPrivateFolder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & 0077) == 0;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::optional<fs::path> userRuntimeFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
    if (isPrivateFolder(runtime)) return fs::path(runtime);
  }
  // The result of mkdir is not read because the folder often exists from an earlier start; the
  // check after it decides in both cases.
  const auto fallback = fs::temp_directory_path() / ("zelvo_quantorium-" + std::to_string(::getuid()));
  ::mkdir(fallback.c_str(), 0700);
  if (isPrivateFolder(fallback)) return fallback;
  return std::nullopt;
}

SingleInstanceLock::SingleInstanceLock(std::optional<fs::path> folder) {
  if (!folder) {
    zelvoLog()->warning("No private runtime folder for the single-instance lock; starting without it");
    return;
  }
  _lock = std::make_unique<QLockFile>(QString::fromStdString((*folder / kSingleInstanceLockName).string()));
  // Only a lock whose process is gone is stale, however old it is.
  _lock->setStaleLockTime(0);
  // A wait of 0 makes tryLock return at once. Only LockFailedError means another holder; other
  // errors, such as a missing permission, keep the outcome unavailable.
  if (_lock->tryLock(0)) {
    _outcome = Outcome::first;
  } else if (_lock->error() == QLockFile::LockFailedError) {
    _outcome = Outcome::second;
  } else {
    zelvoLog()->warning("The single-instance lock cannot be used; starting without it");
  }
}

void SingleInstanceLock::release() {
  if (_lock && _outcome == Outcome::first) _lock->unlock();
}

std::vector<std::string> handOverCandidates(const std::vector<std::string>& arguments) {
  std::vector<std::string> candidates;
  for (const auto& argument : arguments) {
    const auto lowered = lower(argument);
    // This looks anywhere in the text, so "walk.tesmar.bak" is handed over, though
    // handedOverFileToOpen refuses it because its extension is ".bak".
    const bool tesmar = lowered.size() >= 7 && lowered.find(".tesmar") != std::string::npos;
    const bool load = lowered.size() >= 5 && lowered.find(".load") != std::string::npos;
    if (tesmar || load) candidates.push_back(argument);
  }
  return candidates;
}

bool handOverToRunningInstance(const std::vector<std::string>& arguments, FileHandOverSender& sender) {
  const auto candidates = handOverCandidates(arguments);
  for (const auto& candidate : candidates) {
    if (sender.send(candidate)) return true;
  }
  // With candidates that were all refused this is false and no notice goes out, so the caller can
  // tell the failure.
  return candidates.empty() && sender.send(kEmptyHandOverNotice);
}

std::optional<fs::path> handedOverFileToOpen(const std::string& text) {
  if (text.empty() || text == kEmptyHandOverNotice) return std::nullopt;
  const fs::path path(text);
  std::error_code error;
  if (!fs::is_regular_file(fs::status(path, error)) || error) return std::nullopt;
  const auto extension = lower(path.extension().string());
  if (extension != ".tesmar" && extension != ".load") return std::nullopt;
  return path;
}

}  // namespace quantorium
