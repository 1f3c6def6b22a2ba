/*
 * Turns divider drags into two clamped ratios and the ratios into integer flex factors. Only the
 * video and picture shares are rounded; the other two are what is left over, so rounding can't
 * break the total.
 */
#include "pressure_charts/layout_split_cubit.h"

#include <algorithm>
#include <cmath>

#include "foundation/checked_int.h"
#include "foundation/formatting.h"

namespace quantorium {

namespace {

// Halves away from zero. Ratios come from the clamped drags or the page's 0.25; a ratio that is not
// a number counts as 0 rather than reaching an int conversion.
int flexOf(double value) { return checkedIntOr(value, IntRounding::nearest, 0); }

bool usableWidth(double widthPx) { return widthPx > 0 && std::isfinite(widthPx); }

// std::clamp would pass NaN through, so the ratio in use before the drag is kept instead.
double clampRatio(double ratio, double fallback) {
  if (std::isnan(ratio)) return fallback;
  return std::clamp(ratio, LayoutSplitCubit::kMinRatio, LayoutSplitCubit::kMaxRatio);
}

}  // namespace

int LayoutSplitState::videoFlex() const { return _hasVideo ? flexOf(_videoRatio * kFlexScale) : 0; }

int LayoutSplitState::remainderFlex() const { return kFlexScale - videoFlex(); }

// With both ratios 0.25 and a video: video 2500, remainder 7500, picture 7500 * 0.25 = 1875,
// charts 5625. Without a video the remainder is the full 10000.
int LayoutSplitState::pictureFlex() const { return flexOf(remainderFlex() * _pictureRatio); }

int LayoutSplitState::chartsFlex() const { return remainderFlex() - pictureFlex(); }

std::string LayoutSplitState::toString() const {
  return "LayoutSplitState(videoRatio: " + formatDouble(_videoRatio) + ", pictureRatio: " +
         formatDouble(_pictureRatio) + ", hasVideo: " + (_hasVideo ? "true" : "false") + ")";
}

void LayoutSplitCubit::onDragUpdatePicture(double deltaX, double widthPx) {
  if (!usableWidth(widthPx)) return;
  const double ratio = state().pictureRatio();
  emit(state().withPictureRatio(clampRatio(ratio + deltaX / widthPx, ratio)));
}

// The divisor is the whole width, as videoRatio is a share of it: 100 px to the right over 1000 px
// turns 0.25 into 0.15.
void LayoutSplitCubit::onDragUpdateVideo(double deltaX, double widthPx) {
  if (!usableWidth(widthPx)) return;
  const double ratio = state().videoRatio();
  emit(state().withVideoRatio(clampRatio(ratio - deltaX / widthPx, ratio)));
}

void LayoutSplitCubit::resetPicture() { emit(state().withPictureRatio(kInitialRatio)); }

void LayoutSplitCubit::resetVideo() { emit(state().withVideoRatio(kInitialRatio)); }

}  // namespace quantorium
