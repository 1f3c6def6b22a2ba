#pragma once
// Scans driven on virtual time while real datagrams cross the loopback interface.

#include <chrono>

#include "foundation/clock.h"
#include "mdns_responder_process.h"
#include "test_support.h"

namespace quantorium::testing {

// Advances the clock in steps, letting real datagrams arrive between the steps, until the task is
// done or the virtual limit has passed.
template <class T>
bool driveOnVirtualTime(Pending<T>& pending, VirtualClock& clock, std::chrono::milliseconds limit,
                        std::chrono::milliseconds step = std::chrono::milliseconds(250)) {
  for (std::chrono::milliseconds passed{0}; !pending.done() && passed <= limit; passed += step) {
    pumpFor(std::chrono::milliseconds(8));
    clock.advance(step);
  }
  pumpFor(std::chrono::milliseconds(5));
  return pending.done();
}

}  // namespace quantorium::testing
