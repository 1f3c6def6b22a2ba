#pragma once
// Moving a virtual clock on while work on workers runs on real time.

#include <chrono>
#include <functional>

#include "test_support.h"

namespace quantorium::testing {

// Takes steps until the condition holds. Saving and uploading files, writing captures out and the
// recording run on workers in real time, so a count of steps is no bound: the limit is real time.
inline bool stepUntil(const std::function<bool()>& condition, const std::function<void()>& step,
                      std::chrono::milliseconds limit) {
  return pumpUntil(
      [&] {
        if (condition()) return true;
        step();
        return condition();
      },
      limit);
}

}  // namespace quantorium::testing
