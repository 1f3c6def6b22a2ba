#pragma once
// The UI toolkit's reports of drawn frames (build, raster and vsync overhead). The widgets that
// paint previews report to their camera platform's; the preview diagnostics listen while a preview
// runs.
//
// Thread contract: the UI thread.

#include <chrono>
#include <functional>
#include <vector>

namespace quantorium {

struct FrameTiming {
  std::chrono::microseconds buildDuration{0};
  std::chrono::microseconds rasterDuration{0};
  std::chrono::microseconds vsyncOverhead{0};
};

using FrameTimingsCallback = std::function<void(const std::vector<FrameTiming>&)>;

class FrameTimingReports {
 public:
  void addTimingsCallback(const void* owner, FrameTimingsCallback callback);
  void removeTimingsCallback(const void* owner);
  void report(const std::vector<FrameTiming>& timings);
  std::size_t callbackCount() const { return _callbacks.size(); }

 private:
  std::vector<std::pair<const void*, FrameTimingsCallback>> _callbacks;
};

}  // namespace quantorium
