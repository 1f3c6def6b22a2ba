/*
 * Puts test versions of seven C library calls in front of the real ones. Each turns its descriptor
 * or names into paths and hands them to record(), which notes the call if it touches a watched
 * folder and may answer with a planned errno; otherwise the real function runs. All SyscallTrace
 * objects share the one State behind state(), so only one trace can be in use at a time, while its
 * mutex lets several threads make calls.
 */
#include "syscall_trace.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>

namespace quantorium {
namespace {

struct State {
  std::mutex mutex;
  // The folder as named and as it resolves (a test folder may lie behind a symbolic link).
  std::vector<std::filesystem::path> folders;
  std::vector<SyscallEvent> events;
  struct PlannedFailure {
    int error;
    std::filesystem::path on;
  };
  // Keyed by call name, so each kind of call has at most one failure waiting; planning another
  // replaces it.
  std::map<std::string, PlannedFailure> failures;
};

State& state() {
  // Built on first use, because intercepted calls may come before this file's globals would be set
  // up.
  static State s;
  return s;
}

// Lexically normal and absolute, so "a/./b" and "a/b" compare equal.
std::filesystem::path normal(const char* path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return (ec ? std::filesystem::path(path) : absolute).lexically_normal();
}

// Reads the descriptor's link in /proc, which the kernel gives resolved, whereas link, rename and
// unlink are recorded under the name the caller used. Watching both folder forms catches both. A
// failed read gives an empty path, which is not recorded.
std::filesystem::path pathOf(int fd) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? std::filesystem::path() : path.lexically_normal();
}

// Compares whole components, so /tmp/ab is not under /tmp/a, while /tmp/a itself is. A trailing
// slash on the folder yields an empty last component, where the loop stops.
bool under(const std::filesystem::path& folder, const std::filesystem::path& path) {
  auto f = folder.begin();
  auto p = path.begin();
  for (; f != folder.end() && !f->empty(); ++f, ++p) {
    if (p == path.end() || *f != *p) return false;
  }
  return true;
}

// Records the call when it touches the watched folder; a planned failure gives its errno.
std::optional<int> record(const std::string& call, std::filesystem::path path, std::filesystem::path target = {}) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  bool watched = false;
  for (const auto& folder : s.folders) watched = watched || under(folder, path) || (!target.empty() && under(folder, target));
  if (!watched) return std::nullopt;
  // Stored before the failure check, so a call that is made to fail still appears in the trace.
  s.events.push_back({call, path, target, std::this_thread::get_id()});
  if (auto failure = s.failures.find(call); failure != s.failures.end()) {
    const auto& on = failure->second.on;
    // A plan for another path stays waiting; a matching one is erased below and so works once.
    if (!on.empty() && on != path && on != target) return std::nullopt;
    const int error = failure->second.error;
    s.failures.erase(failure);
    return error;
  }
  return std::nullopt;
}

template <class F>
F real(const char* name) {
  // RTLD_NEXT skips the definition in this executable; calling the function by name would recurse
  // endlessly.
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

SyscallTrace::SyscallTrace(std::filesystem::path folder) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.folders = {normal(folder.c_str())};
  std::error_code ec;
  if (auto canonical = std::filesystem::canonical(folder, ec); !ec) s.folders.push_back(canonical);
  s.events.clear();
  s.failures.clear();
}

SyscallTrace::~SyscallTrace() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.folders.clear();
  s.events.clear();
  s.failures.clear();
}

std::vector<SyscallEvent> SyscallTrace::events() const {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.events;
}

std::optional<std::size_t> SyscallTrace::indexOf(const std::string& call, const std::filesystem::path& path) const {
  const auto all = events();
  const auto wanted = normal(path.c_str());
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].call == call && (all[i].path == wanted || (!all[i].target.empty() && all[i].target == wanted))) return i;
  }
  return std::nullopt;
}

int SyscallTrace::count(const std::string& call) const {
  int n = 0;
  for (const auto& event : events()) n += event.call == call ? 1 : 0;
  return n;
}

void SyscallTrace::failNext(const std::string& call, int error, std::filesystem::path on) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // Normalised like the recorded paths so that they compare equal; empty stays empty, meaning any
  // path.
  s.failures[call] = {error, on.empty() ? on : normal(on.c_str())};
}

std::string SyscallTrace::toString() const {
  std::string text;
  for (const auto& event : events()) {
    text += event.call + " " + event.path.string();
    if (!event.target.empty()) text += " -> " + event.target.string();
    text += "\n";
  }
  return text;
}

}  // namespace quantorium

using quantorium::normal;
using quantorium::pathOf;
using quantorium::real;
using quantorium::record;

extern "C" {

int fsync(int fd) {
  if (const auto error = record("fsync", pathOf(fd))) {
    errno = *error;
    return -1;
  }
  return real<int (*)(int)>("fsync")(fd);
}

int fdatasync(int fd) {
  if (const auto error = record("fdatasync", pathOf(fd))) {
    errno = *error;
    return -1;
  }
  return real<int (*)(int)>("fdatasync")(fd);
}

int fchmod(int fd, mode_t mode) {
  if (const auto error = record("fchmod", pathOf(fd))) {
    errno = *error;
    return -1;
  }
  return real<int (*)(int, mode_t)>("fchmod")(fd, mode);
}

int link(const char* from, const char* to) {
  if (const auto error = record("link", normal(from), normal(to))) {
    errno = *error;
    return -1;
  }
  return real<int (*)(const char*, const char*)>("link")(from, to);
}

int rename(const char* from, const char* to) {
  if (const auto error = record("rename", normal(from), normal(to))) {
    errno = *error;
    return -1;
  }
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}

int unlink(const char* path) {
  if (const auto error = record("unlink", normal(path))) {
    errno = *error;
    return -1;
  }
  return real<int (*)(const char*)>("unlink")(path);
}

int remove(const char* path) {
  // Recorded as unlink, so count, indexOf and failNext treat both ways of deleting as one.
  if (const auto error = record("unlink", normal(path))) {
    errno = *error;
    return -1;
  }
  return real<int (*)(const char*)>("remove")(path);
}

}  // extern "C"
