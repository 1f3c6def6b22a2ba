#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace quantorium::vistrel {

// A mutex taken in the order it was asked for. The capture thread holds the camera's lock through
// each wait for an image and its conversion and asks for it again at once; with a plain mutex the
// plug-in's worker (statistics, stop, properties) could wait behind it for as long as frames come.
class FairMutex {
 public:
  void lock() {
    std::unique_lock guard(_state);
    const auto ticket = _next++;
    _turn.wait(guard, [&] { return _serving == ticket; });
  }
  bool try_lock() {
    std::lock_guard guard(_state);
    if (_serving != _next) return false;
    ++_next;
    return true;
  }
  void unlock() {
    {
      std::lock_guard guard(_state);
      ++_serving;
    }
    _turn.notify_all();
  }

 private:
  std::mutex _state;
  std::condition_variable _turn;
  std::uint64_t _next = 0;
  std::uint64_t _serving = 0;
};

}  // namespace quantorium::vistrel
