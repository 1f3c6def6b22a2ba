#pragma once
// Records the file-system calls that make a write durable or remove a file: fsync, fdatasync,
// fchmod, link, rename and unlink/remove. The test executable that links quantorium::syscall_trace
// defines these functions itself, so every call of the program's code passes through here before
// it reaches the C library. Only paths under the watched folder are recorded.
//
//   SyscallTrace trace(dir.path());
//   ... the write ...
//   EXPECT_LT(trace.indexOf("fsync", temporary), trace.indexOf("rename", temporary));
//
// A call can also be made to fail (failNext), to show what a failed flush does.

#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quantorium {

struct SyscallEvent {
  std::string call;                 // "fsync", "fdatasync", "fchmod", "link", "rename", "unlink"
  std::filesystem::path path;       // the file (the source of link and rename)
  std::filesystem::path target;     // link and rename: the new name
  std::thread::id thread;           // who made the call
};

class SyscallTrace {
 public:
  explicit SyscallTrace(std::filesystem::path folder);
  ~SyscallTrace();
  SyscallTrace(const SyscallTrace&) = delete;
  SyscallTrace& operator=(const SyscallTrace&) = delete;

  std::vector<SyscallEvent> events() const;
  // The first event of this call on this path (either name of a link or rename), or nothing.
  std::optional<std::size_t> indexOf(const std::string& call, const std::filesystem::path& path) const;
  int count(const std::string& call) const;
  // The next call of this kind under the folder (on this path, as either name, when one is given)
  // fails with this errno and is not made.
  void failNext(const std::string& call, int error, std::filesystem::path on = {});
  // Every event, one a line, for failure messages.
  std::string toString() const;
};

}  // namespace quantorium
