#pragma once
// One instance per user: the first start takes a lock file in the user's runtime folder and keeps
// it until it ends; a later start finds it taken and hands its files over instead. A lock left by
// a crashed instance (its process is gone) does not block the next start.

#include <QLockFile>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quantorium {

inline constexpr const char* kSingleInstanceLockName = "zelvo_quantorium_unique_mutex.lock";

// $XDG_RUNTIME_DIR when it is set, a folder of this user, not a link and closed to others; else a
// folder of this user below the temporary folder, made 0700. Nothing when no such folder can be had.
std::optional<std::filesystem::path> userRuntimeFolder();

class SingleInstanceLock {
 public:
  enum class Outcome { first, second, unavailable };
  explicit SingleInstanceLock(std::optional<std::filesystem::path> folder = userRuntimeFolder());
  // first: this process holds the lock; second: another live instance does; unavailable: no
  // private folder, so this start runs as the first (and says so in the log).
  Outcome outcome() const { return _outcome; }
  void release();

 private:
  std::unique_ptr<QLockFile> _lock;
  Outcome _outcome = Outcome::unavailable;
};

// The arguments a second start hands over: those whose lower-cased text holds ".tesmar" (at least
// 7 characters) or ".load" (at least 5), in order, unchanged.
std::vector<std::string> handOverCandidates(const std::vector<std::string>& arguments);

inline constexpr const char* kEmptyHandOverNotice = "--empty--";

// The second start's side of the hand-over; true when the running instance took the text.
class FileHandOverSender {
 public:
  virtual ~FileHandOverSender() = default;
  virtual bool send(const std::string& text) = 0;
};

// Hands the candidates over until one is taken, or the empty notice when there is none; true when
// the running instance took one. A second start whose files were not taken says so and ends with 1.
bool handOverToRunningInstance(const std::vector<std::string>& arguments, FileHandOverSender& sender);

// The receiving side: a handed-over text opens only as an existing regular file whose extension
// is .tesmar or .load; anything else (the empty notice included) opens nothing.
std::optional<std::filesystem::path> handedOverFileToOpen(const std::string& text);

}  // namespace quantorium
