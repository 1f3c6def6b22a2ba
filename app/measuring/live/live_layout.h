#pragma once
// The sizes of the live card's areas, as plain arithmetic so that every window size, however
// small, gives sizes that fit: a bound pair whose lower end lies above the upper one resolves to
// the upper one instead of clamping into an undefined result.

#include <QSizeF>

namespace quantorium {

// x clamped to [lo, hi]; hi when lo > hi.
double clampToRange(double x, double lo, double hi);

struct LiveCardWidths {
  double usable = 0;
  double minRight = 0;
  double maxRight = 0;
  double right = 0;  // the charts and camera area
  double left = 0;   // the device columns and the legend
};

inline constexpr double kLiveToggleColumnWidth = 60;
inline constexpr double kLiveDividerWidth = 8;

LiveCardWidths liveCardWidths(double innerWidth, double chartsAreaFraction, bool chartsEnabled);
// The fraction after dragging the vertical divider by dx.
double chartsFractionAfterDrag(const LiveCardWidths& widths, double innerWidth, double dx);

struct LiveCameraSplit {
  double camera = 0;
  double maxCamera = 0;
};

inline constexpr double kMinCameraHeight = 120;

LiveCameraSplit liveCameraSplit(double height, double cameraAreaFraction, bool chartsVisible);
// The fraction after dragging the horizontal divider by dy; unchanged below the smallest height.
double cameraFractionAfterDrag(const LiveCameraSplit& split, double height, double fraction, double dy);

struct CameraGridLayout {
  int columns = 1;
  int rows = 1;
  double tileHeight = 0;
  double tileWidth = 0;
};

inline constexpr double kCameraTileGap = 8;

// The grid of equal 16:9 tiles with the largest tile area for n >= 1 cameras in width x height.
CameraGridLayout bestCameraLayout(double width, double height, int cameras);

// The size a device map is drawn at: every device of the card at the same millimetres per pixel.
QSizeF liveMapDrawingSize(QSizeF available, QSizeF geometryMm, QSizeF maxSensorSizeMm);

}  // namespace quantorium
