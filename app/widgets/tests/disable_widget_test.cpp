/*
 * Clicks a button inside a DisableWidget, first disabled and then enabled: the first click must
 * not reach it and the second must, so the count ends at 1.
 */
#include "widgets/disable_widget.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace quantorium {
namespace {

TEST(DisableWidgetTest, DisabledTakesNoInput) {
  int presses = 0;
  auto* button = new QPushButton("press");
  QObject::connect(button, &QPushButton::clicked, [&] { ++presses; });
  DisableWidget wrapper(button, true);
  wrapper.show();
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(presses, 0);
  wrapper.setDisabledLook(false);
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(presses, 1);
}

}  // namespace
}  // namespace quantorium
