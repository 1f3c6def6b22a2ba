#pragma once
// Runs work(i) for every i in [0, count) on up to `threads` threads, the caller's among them, each
// thread taking the next index not yet taken; returns once every index is done. The helpers are
// workers started for the call and stopped at its end (a few of them, against work of tens of
// milliseconds). For pure work over a file's sections that allocates little (verifying their
// tables): what a helper allocates and frees stays in its own heap arena, and the helpers have
// default loggers, as a fresh worker has. The first exception of the work is rethrown here, after
// every helper that took part has left it.
//
// The caller takes indices too, so every index is done even if a helper never starts; a helper
// that starts after the caller has closed the call leaves without touching the work.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "foundation/worker.h"

namespace quantorium {

template <class Work>
void sideBySide(std::size_t count, std::size_t threads, Work work) {
  struct Call {
    std::atomic<std::size_t> next{0};
    std::mutex mutex;  // guards the members below
    std::condition_variable helpersLeft;
    std::size_t helping = 0;  // helpers inside the work now
    bool closed = false;      // the caller is done: no helper may enter any more
    std::exception_ptr failure;
    std::function<void(std::size_t)> work;
    std::size_t count = 0;

    void run() {
      for (std::size_t i = next++; i < count; i = next++) {
        try {
          work(i);
        } catch (...) {
          std::lock_guard lock(mutex);
          if (!failure) failure = std::current_exception();
        }
      }
    }
  };
  const auto call = std::make_shared<Call>();
  call->count = count;
  call->work = [&work](std::size_t i) { work(i); };

  const std::size_t helpers = std::min(count, std::max<std::size_t>(threads, 1)) - (count > 0 ? 1 : 0);
  std::vector<std::unique_ptr<WorkerThread>> workers;
  workers.reserve(helpers);
  for (std::size_t k = 0; k < helpers; ++k) {
    workers.push_back(std::make_unique<WorkerThread>("side by side"));
    workers.back()->post([call] {
      {
        std::lock_guard lock(call->mutex);
        if (call->closed) return;
        ++call->helping;
      }
      call->run();
      std::lock_guard lock(call->mutex);
      if (--call->helping == 0) call->helpersLeft.notify_all();
    });
  }
  call->run();
  {
    std::unique_lock lock(call->mutex);
    call->closed = true;
    call->helpersLeft.wait(lock, [&] { return call->helping == 0; });
    call->work = nullptr;  // a helper that starts later must not find the caller's frame
  }
  // Nothing else was posted to them: they stop at once.
  workers.clear();
  if (call->failure) std::rethrow_exception(call->failure);
}

}  // namespace quantorium
