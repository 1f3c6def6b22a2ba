/*
 * Turns a screen's refresh rate into a whole-millisecond timer interval.
 */
#include "widgets/screen_refresh.h"

#include <QScreen>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace quantorium {

int screenRefreshIntervalMs(const QWidget* widget) {
  const QScreen* screen = widget ? widget->screen() : nullptr;
  const double rate = screen ? screen->refreshRate() : 0;
  // The negated range also sends NaN to the fallback.
  if (!(rate >= 1 && rate <= 1000)) return 16;
  // 144 Hz gives 6.94, floored to 6.
  return std::max(1, static_cast<int>(std::floor(1000.0 / rate)));
}

}  // namespace quantorium
