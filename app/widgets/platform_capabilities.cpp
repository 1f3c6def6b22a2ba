/*
 * Combines a platform chosen by the preprocessor with a size read when fromContext is called, so a
 * value kept across a resize goes stale.
 */
#include "widgets/platform_capabilities.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace quantorium {
namespace {

constexpr TargetPlatform kBuildPlatform =
#if defined(Q_OS_IOS)
    TargetPlatform::iOS;
#elif defined(Q_OS_ANDROID)
    TargetPlatform::android;
#elif defined(Q_OS_MACOS)
    TargetPlatform::macOS;
#elif defined(Q_OS_WIN)
    TargetPlatform::windows;
#else
    TargetPlatform::linux;
#endif

}  // namespace

QuantoriumPlatformCapabilities QuantoriumPlatformCapabilities::fromContext(const QWidget* context) {
  QSize size;
  if (context) size = context->window()->size();
  // QSize is empty when either side is zero or less, so a 0 by 500 window also falls back to the
  // screen.
  if (size.isEmpty()) {
    const QScreen* screen = context && context->screen() ? context->screen() : QGuiApplication::primaryScreen();
    if (screen) size = screen->size();
  }
  return {kBuildPlatform, double(std::min(size.width(), size.height()))};
}

}  // namespace quantorium
