#pragma once
// Which loaded frame the chart page shows at a playback frame.

#include <cstdint>
#include <vector>

#include "domain/results_frame.h"

namespace quantorium {

// The results of that frame in a list sorted by frame number; where the numbers leave a gap (a
// file whose device did not send every frame), the frame before the gap, as the picture stood
// then. A frame of a slower device stands for `lineFramesPerFrame` playback frames, so its last
// one stays shown for them. Null outside the loaded frames.
const TesmarResultsForFrame* chartResultsShownAt(const std::vector<TesmarResultsForFrame>& results, std::int64_t frame,
                                                 std::int64_t lineFramesPerFrame = 1);

}  // namespace quantorium
