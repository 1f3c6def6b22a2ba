/*
 * Holds callbacks under an owner pointer and calls them in the order they were added.
 */
#include "camera/frame_timing_reports.h"

#include <algorithm>

namespace quantorium {

void FrameTimingReports::addTimingsCallback(const void* owner, FrameTimingsCallback callback) {
  _callbacks.emplace_back(owner, std::move(callback));
}

// Removes every callback added under this owner; an owner with none changes nothing.
void FrameTimingReports::removeTimingsCallback(const void* owner) {
  std::erase_if(_callbacks, [owner](const auto& entry) { return entry.first == owner; });
}

void FrameTimingReports::report(const std::vector<FrameTiming>& timings) {
  const auto callbacks = _callbacks;  // a callback may unregister itself
  for (const auto& [owner, callback] : callbacks) callback(timings);
}

}  // namespace quantorium
