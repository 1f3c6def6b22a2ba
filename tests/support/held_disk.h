#pragma once
// A disk that takes nothing until it is let go: give hold() to the writer as the work it does
// before each batch (MeasurementWriterSettings::beforeEachBatch), and every device's worker waits
// there. Let go at the latest when it is destroyed, so no worker is left waiting past a test.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace quantorium::testing {

class HeldDisk {
 public:
  HeldDisk() = default;
  HeldDisk(const HeldDisk&) = delete;
  HeldDisk& operator=(const HeldDisk&) = delete;
  ~HeldDisk() { letGo(); }

  std::function<void()> hold() const {
    return [state = _state] {
      std::unique_lock lock(state->mutex);
      state->changed.wait(lock, [&] { return state->free; });
    };
  }

  void letGo() {
    {
      std::lock_guard lock(_state->mutex);
      _state->free = true;
    }
    _state->changed.notify_all();
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool free = false;
  };
  std::shared_ptr<State> _state = std::make_shared<State>();
};

}  // namespace quantorium::testing
