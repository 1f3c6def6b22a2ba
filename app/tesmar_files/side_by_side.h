#pragma once
// Runs work(i) for every i in [0, count) on up to `threads` threads, the caller's among them, each
// thread taking the next index not yet taken; returns once every index is done. For pure work over
// a file's sections that allocates little (verifying their tables): what a helper thread allocates
// and frees stays in its own heap arena, and the helpers have default loggers, as a fresh worker
// has. The first exception of the work is rethrown here, after every thread ended.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace quantorium {

template <class Work>
void sideBySide(std::size_t count, std::size_t threads, Work work) {
  std::atomic<std::size_t> next{0};
  std::mutex failureMutex;
  std::exception_ptr failure;
  const auto run = [&] {
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        work(i);
      } catch (...) {
        std::lock_guard lock(failureMutex);
        if (!failure) failure = std::current_exception();
      }
    }
  };
  {
    std::vector<std::jthread> helpers;
    const std::size_t helping = std::min(count, std::max<std::size_t>(threads, 1)) - (count > 0 ? 1 : 0);
    helpers.reserve(helping);
    for (std::size_t k = 0; k < helping; ++k) helpers.emplace_back(run);
    run();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace quantorium
