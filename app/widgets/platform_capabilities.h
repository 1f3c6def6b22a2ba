#pragma once
// Facts about the running device that choose between the desktop and the phone layouts.

class QWidget;

namespace quantorium {

enum class TargetPlatform { android, fuchsia, iOS, linux, macOS, windows };

struct QuantoriumPlatformCapabilities {
  TargetPlatform platform = TargetPlatform::windows;
  // The shorter side of the window (or, before it has a size, of its screen) in logical pixels.
  double shortestSide = 0;

  // The platform this build runs on and the window of `context`.
  static QuantoriumPlatformCapabilities fromContext(const QWidget* context);

  bool isIosPhone() const { return platform == TargetPlatform::iOS && shortestSide < 600; }
};

}  // namespace quantorium
