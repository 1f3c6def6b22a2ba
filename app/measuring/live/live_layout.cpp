/*
 * Splits the live card's width and height into its areas and turns a divider drag back into a
 * fraction. A drag function needs the widths or split computed from the same size, since it moves
 * that result and divides by the size again. No state is kept between calls.
 */
#include "measuring/live/live_layout.h"

#include <algorithm>
#include <cmath>

namespace quantorium {

double clampToRange(double x, double lo, double hi) {
  // Written as a negation so that a NaN bound also gives hi instead of reaching min and max.
  if (!(lo <= hi)) return hi;
  return std::min(std::max(x, lo), hi);
}

LiveCardWidths liveCardWidths(double innerWidth, double chartsAreaFraction, bool chartsEnabled) {
  LiveCardWidths w;
  const double width = std::max(0.0, innerWidth);
  w.usable = std::max(0.0, width - 2 * kLiveToggleColumnWidth - kLiveDividerWidth);
  w.minRight = std::min(w.usable, chartsEnabled ? 320.0 : 200.0);
  // The left part keeps 260 while there is room: 1000 wide at 0.5 gives usable 872, maxRight 612,
  // right 500 and left 372. At 500 wide, usable is 372, maxRight rises to minRight 320 and left
  // shrinks to 52.
  w.maxRight = clampToRange(w.usable - 260, w.minRight, w.usable);
  w.right = clampToRange(width * chartsAreaFraction, w.minRight, w.maxRight);
  w.left = w.usable - w.right;
  return w;
}

double chartsFractionAfterDrag(const LiveCardWidths& widths, double innerWidth, double dx) {
  if (innerWidth <= 0) return 0.5;
  return clampToRange(widths.right - dx, widths.minRight, widths.maxRight) / innerWidth;
}

LiveCameraSplit liveCameraSplit(double height, double cameraAreaFraction, bool chartsVisible) {
  const double h = std::max(0.0, height);
  if (h < kMinCameraHeight) return {h / 4, h};
  const double reserve = chartsVisible ? 240 : 96;
  LiveCameraSplit s;
  s.maxCamera = clampToRange(h - kLiveDividerWidth - reserve, kMinCameraHeight, h);
  // Without charts the passed fraction is ignored: a height of 600 gives the cameras 480 of at
  // most 496.
  const double fraction = chartsVisible ? cameraAreaFraction : 0.8;
  s.camera = clampToRange(fraction * h, kMinCameraHeight, s.maxCamera);
  return s;
}

double cameraFractionAfterDrag(const LiveCameraSplit& split, double height, double fraction, double dy) {
  if (height < kMinCameraHeight) return fraction;
  return clampToRange(split.camera + dy, kMinCameraHeight, split.maxCamera) / height;
}

CameraGridLayout bestCameraLayout(double width, double height, int cameras) {
  constexpr double aspect = 16.0 / 9.0;
  const int n = std::max(1, cameras);
  double bestArea = 0;
  CameraGridLayout best;
  bool found = false;
  for (int c = 1; c <= n; ++c) {
    // Rows are rounded up. Three cameras in 800 x 600 fit best in two columns and two rows, with
    // tiles 396 wide.
    const int r = (n + c - 1) / c;
    const double w0 = width - (c - 1) * kCameraTileGap;
    const double h0 = height - (r - 1) * kCameraTileGap;
    if (!(w0 > 0 && h0 > 0)) continue;
    const double tw = std::min(w0 / c, h0 / r * aspect);
    const double th = tw / aspect;
    if (!(tw > 0 && th > 0)) continue;
    if (c * tw + (c - 1) * kCameraTileGap > width + 0.1) continue;
    if (r * th + (r - 1) * kCameraTileGap > height + 0.1) continue;
    if (tw * th > bestArea) {
      bestArea = tw * th;
      best = {c, r, th, tw};
      found = true;
    }
  }
  if (found) return best;
  const double w = std::max(0.0, width);
  return {1, n, std::max(0.0, std::min(height, w / aspect)), w};
}

QSizeF liveMapDrawingSize(QSizeF available, QSizeF geometryMm, QSizeF maxSensorSizeMm) {
  const double w = std::abs(geometryMm.width());
  const double h = std::abs(geometryMm.height());
  if (w > 0 && h > 0 && maxSensorSizeMm.width() > 0 && maxSensorSizeMm.height() > 0) {
    const double scale = std::min(available.width() / maxSensorSizeMm.width(), available.height() / maxSensorSizeMm.height());
    return {w * scale, h * scale};
  }
  return available;
}

}  // namespace quantorium
