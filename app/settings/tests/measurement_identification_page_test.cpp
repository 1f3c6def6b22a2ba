/*
 * Walks the identification settings through real clicks and keys: the tile opens the page, a slot
 * is switched on, named and given a value. Edits flow from the fields into the cubit and on into
 * an in-memory store. A second cubit and page over the same store play the restart, and a change
 * made on that cubit has to flow back into its page.
 */
#include "settings/measurement_identification_page.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include "test_support.h"
#include "widget_test_support.h"
#include "widgets/page_navigator.h"
#include "widgets/widget_tree.h"

namespace quantorium {
namespace {

TEST(MeasurementIdentificationPageTest, AUserEnablesASlotNamesItAndFindsItAfterARestart) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  QStackedWidget stack;
  stack.resize(600, 720);
  StackedPageNavigator navigator(&stack);
  provideInTree<PageNavigator>(&stack, &navigator);
  auto cubit = std::make_shared<MeasurementIdentificationCubit>(store);
  auto* tile = new MeasurementIdentificationTile(cubit, &stack);
  stack.addWidget(tile);
  stack.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));
  testing::saveScreenshot(tile, "measurement_identification_tile_wide");
  // At 600 wide the tile was only photographed; at 400 it must have switched to its stacked
  // layout. The events are drained first so that the resize has arrived.
  stack.resize(400, 720);
  testing::drainEvents();
  EXPECT_TRUE(tile->isStacked());
  testing::saveScreenshot(tile, "measurement_identification_tile_narrow");

  QTest::mouseClick(tile->actionButton(), Qt::LeftButton);
  auto* page = dynamic_cast<MeasurementIdentificationSettingsPage*>(stack.currentWidget());
  ASSERT_NE(page, nullptr);
  EXPECT_FALSE(page->nameField(1)->isEnabled());
  EXPECT_FALSE(page->valueField(1)->isEnabled());
  // Slots are counted from 0 but named from 1, so slot 1 shows "ID 2" until it has a name.
  EXPECT_EQ(page->nameField(1)->placeholderText(), "ID 2");

  testing::drainEvents();
  // On the box itself: a check box takes clicks on its indicator and label only.
  auto* enable = page->enableSwitch(1);
  QTest::mouseClick(enable, Qt::LeftButton, {}, QPoint(6, enable->height() / 2));
  ASSERT_TRUE(page->nameField(1)->isEnabled());
  QTest::keyClicks(page->nameField(1), " Subject ");
  QTest::keyClicks(page->valueField(1), " P-17 ");
  // The name is stored trimmed, the value exactly as typed: " Subject " becomes "Subject" while "
  // P-17 " keeps both spaces.
  EXPECT_EQ(cubit->state().slots[1].customName, std::optional<std::string>("Subject"));
  EXPECT_EQ(cubit->state().slots[1].defaultValue, " P-17 ");
  EXPECT_EQ(page->nameField(1)->placeholderText(), "Subject");
  testing::saveScreenshot(page, "measurement_identification_page");

  // Another slot's fields stay read-only while it is off.
  EXPECT_FALSE(page->nameField(2)->isEnabled());

  // Recreated holder and page: the values are kept.
  auto again = std::make_shared<MeasurementIdentificationCubit>(store);
  MeasurementIdentificationSettingsPage reopened(again);
  EXPECT_TRUE(reopened.enableSwitch(1)->isChecked());
  EXPECT_EQ(reopened.nameField(1)->text(), "Subject");
  EXPECT_EQ(reopened.valueField(1)->text(), " P-17 ");

  // A change made elsewhere shows in the page.
  again->updateNamePlaceholder(1, "   ");
  // A name of blanks counts as no name: the field empties and the placeholder returns to the
  // numbered one.
  EXPECT_EQ(reopened.nameField(1)->text(), "");
  EXPECT_EQ(reopened.nameField(1)->placeholderText(), "ID 2");
}

}  // namespace
}  // namespace quantorium
