/*
 * Picks the frame that stands for a playback frame: an exact hit, else the one before it, else
 * none.
 */
#include "chart_views/chart_frame_lookup.h"

#include "pressure_charts/tesmar_chart_state.h"

namespace quantorium {

const TesmarResultsForFrame* chartResultsShownAt(const std::vector<TesmarResultsForFrame>& results, std::int64_t frame,
                                                 std::int64_t lineFramesPerFrame) {
  const std::size_t at = lowerBoundOfFrame(results, frame);
  if (at == results.size()) {
    // With last frame 10 and four line frames per frame, 11 to 13 still show it; 14 gives null.
    const bool lastStillShown = !results.empty() && frame < results.back().frameNumber() + lineFramesPerFrame;
    return lastStillShown ? &results.back() : nullptr;
  }
  if (results[at].frameNumber() == frame) return &results[at];
  return at > 0 ? &results[at - 1] : nullptr;
}

}  // namespace quantorium
