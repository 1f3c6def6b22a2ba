#include <gtest/gtest.h>

#include <QWidget>

#include "first_paint_probe.h"
#include "test_support.h"

namespace quantorium {
namespace {

// The start-up benchmark's figure is only as good as the moment the probe names: never before a
// paint of the window, and once however many paints follow.
TEST(FirstPaintProbeTest, RunsOnceAfterTheWindowsNextPaintAndNotForAWindowNeverPainted) {
  struct Case {
    const char* name;
    bool shown;
    int expected;
  };
  const Case cases[] = {{"a shown window, painted again", true, 1}, {"a hidden window", false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QWidget window;
    window.resize(200, 100);
    if (c.shown) {
      window.show();
      testing::drainEvents();
    }
    int painted = 0;
    FirstPaintProbe probe([&] { ++painted; });
    probe.watch(window);
    EXPECT_EQ(painted, 0) << "before the event loop painted anything";
    if (c.shown) {
      EXPECT_TRUE(testing::pumpUntil([&] { return painted > 0; }));
      window.update();
    }
    testing::pumpFor(std::chrono::milliseconds(200));
    EXPECT_EQ(painted, c.expected);
  }
}

}  // namespace
}  // namespace quantorium
