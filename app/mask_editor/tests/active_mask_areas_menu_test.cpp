// The areas menu driven as a user would, against the real active mask holder.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QMenu>
#include <QTest>

#include "mask_editor/active_mask_areas_menu.h"
#include "mask_model/tesmar_mask_cubit.h"
#include "mask_fixtures.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::configurationOn;
using testing::maskOf;
using testing::partOn;
using testing::squareGridGeometry;

TEST(ActiveMaskAreasMenu, SwitchesAreasOfTheActiveMask) {
  const auto left = configurationOn("L", squareGridGeometry(1, 3, 10, "left"));
  const auto right = configurationOn("R", squareGridGeometry(1, 3, 10, "right"));
  TesmarMaskCubit active;
  active.setMask(maskOf({TesmarArea({partOn(left, {0})}, "a", "Heel"), TesmarArea({partOn(left, {1}), partOn(right, {1})}, "b"),
                         TesmarArea({partOn(right, {})}, "c", "Toe")}),
                 "/m.tesmarmask");
  QWidget bar;
  ActiveMaskAreasMenu* menu = nullptr;
  menu = new ActiveMaskAreasMenu(&bar, [&](const std::string& id) { active.toggleArea(id); });
  auto follow = [&] { menu->setAreas(active.state().stored()->mask->areas(), active.state().activeAreaIds(), true); };
  auto listening = active.stream().listen([&](const TesmarMaskState&) { follow(); });
  follow();
  bar.resize(300, 60);
  bar.show();
  EXPECT_EQ(menu->text(), "Mask (3/3)");
  EXPECT_TRUE(menu->isEnabled());

  menu->areasMenu()->popup(menu->mapToGlobal(QPoint(0, menu->height())));  // showMenu() would block in exec()
  ASSERT_TRUE(testing::waitUntil([&] { return menu->areasMenu()->isVisible(); }, 20'000));
  auto* second = menu->areasMenu()->findChild<QCheckBox*>("mask-area-b");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->text(), "(L/R) Area 2");
  QTest::mouseClick(second, Qt::LeftButton);
  EXPECT_EQ(active.state().activeAreaIds(), (std::set<std::string>{"a", "c"}));
  EXPECT_FALSE(second->isChecked());
  EXPECT_TRUE(menu->areasMenu()->isVisible()) << "the menu stays open for the next switch";
  QTest::mouseClick(menu->areasMenu()->findChild<QCheckBox*>("mask-area-a"), Qt::LeftButton);
  EXPECT_EQ(menu->text(), "Mask (1/3)");
  testing::saveScreenshot(menu->areasMenu(), "active_mask_areas_menu");
  menu->areasMenu()->hide();

  // Disabled: nothing reacts, the marks still show the state.
  menu->setAreas(active.state().stored()->mask->areas(), active.state().activeAreaIds(), false);
  EXPECT_FALSE(menu->isEnabled());
  auto* toe = menu->areasMenu()->findChild<QCheckBox*>("mask-area-c");
  EXPECT_TRUE(toe->isChecked());
  toe->click();
  EXPECT_EQ(active.state().activeAreaIds(), (std::set<std::string>{"c"}));

  // Ids of no area do not count; no areas: (0/0) and disabled.
  menu->setAreas(active.state().stored()->mask->areas(), {"c", "gone"}, true);
  EXPECT_EQ(menu->text(), "Mask (1/3)");
  menu->setAreas({}, {"gone"}, true);
  EXPECT_EQ(menu->text(), "Mask (0/0)");
  EXPECT_FALSE(menu->isEnabled());
  listening.cancel();
}

}  // namespace
}  // namespace quantorium
