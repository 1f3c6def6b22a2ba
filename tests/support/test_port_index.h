#pragma once
// Local port indexes of a test process, so test processes that run in parallel never reach for
// the same local ports.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace quantorium::testing {

// A starting port index of this process: data ports between 3200 and 4800, interface ports from
// 5200, a block of five indexes per process. The block is locked for the process's life (a lock
// file per block), so two processes whose ids fall on the same block take different ones.
inline int processPortIndex() {
  static const int index = [] {
    constexpr int kBlocks = 160;
    const int start = static_cast<int>(::getpid() % kBlocks);
    for (int i = 0; i < kBlocks; ++i) {
      const int block = (start + i) % kBlocks;
      const auto lock = std::filesystem::temp_directory_path() / ("quantorium-test-ports-" + std::to_string(block) + ".lock");
      const int descriptor = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      if (descriptor < 0) continue;
      // Kept open: the lock ends with the process.
      if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0) return 100 + block * 5;
      ::close(descriptor);
    }
    return 100 + start * 5;
  }();
  return index;
}

}  // namespace quantorium::testing
