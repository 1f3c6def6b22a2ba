/*
 * Checks which platform and size count as an iOS phone, and that the shortest side comes from the
 * window around a widget.
 */
#include "widgets/platform_capabilities.h"

#include <gtest/gtest.h>

#include <QWidget>

namespace quantorium {
namespace {

TEST(PlatformCapabilitiesTest, AnIosPhoneHasAShortestSideBelow600) {
  // The limit is exclusive: 599.9 counts as a phone and 600 does not.
  const std::tuple<TargetPlatform, double, bool> cases[] = {
      {TargetPlatform::iOS, 599.9, true},    {TargetPlatform::iOS, 600, false},     {TargetPlatform::iOS, 1024, false},
      {TargetPlatform::android, 400, false}, {TargetPlatform::windows, 400, false},
  };
  for (const auto& [platform, side, phone] : cases) {
    EXPECT_EQ((QuantoriumPlatformCapabilities{platform, side}.isIosPhone()), phone) << side;
  }
}

TEST(PlatformCapabilitiesTest, ShortestSideOfTheWidgetsWindow) {
  QWidget window;
  auto* inner = new QWidget(&window);
  window.resize(1280, 800);
  const auto facts = QuantoriumPlatformCapabilities::fromContext(inner);
  // The inner widget is not resized, so 800 comes from the window of 1280 by 800.
  EXPECT_EQ(facts.shortestSide, 800);
#ifdef Q_OS_LINUX
  EXPECT_EQ(facts.platform, TargetPlatform::linux);
#endif
  // The value is read afresh on each call, and now the width is the shorter side.
  window.resize(500, 900);
  EXPECT_EQ(QuantoriumPlatformCapabilities::fromContext(inner).shortestSide, 500);
}

}  // namespace
}  // namespace quantorium
