/*
 * Checks the toggle buttons beside the live card: which are selected for a given state and what a
 * press reports. The controls get their state once, when built, and a press calls back with the
 * requested state without changing their own. The owner is expected to store it and supply
 * controls with the new state. For that reason successive presses here are each compared with the
 * starting state, not with the previous press.
 */
#include "measuring/live/live_toggles.h"

#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace quantorium {
namespace {

// With all shear sensors the raw flag has no influence, and the selection depends on 3D alone.
TEST(LiveToggleTest, ViewSelectionFollowsRawAnd3D) {
  const struct {
    bool allShear, raw, show3D;
    ViewToggleSelection selected;
  } cases[] = {
      {false, false, false, {true, false}}, {false, false, true, {false, true}},
      {false, true, false, {false, false}},  // the raw view of pressure sensors selects neither
      {true, true, false, {true, false}},   {true, true, true, {false, true}},
      {true, false, false, {true, false}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(viewToggleSelection(c.allShear, c.raw, c.show3D), c.selected) << c.allShear << c.raw << c.show3D;
  }
}

TEST(LiveToggleTest, ViewControlsCallBackWithTheChoice) {
  // Left empty until a callback runs, so the comparisons below fail on a missing call as well as
  // on a wrong value.
  std::optional<bool> raw, show3D;
  LiveViewControls controls({.allShear = false, .showRawValues = true, .show3D = false,
                             .onRawChanged = [&](bool v) { raw = v; }, .onShow3DChanged = [&](bool v) { show3D = v; }});
  // The size and show() lay the buttons out, so that the simulated clicks land on them.
  controls.resize(60, 400);
  controls.show();
  const auto& view = controls.viewGroup()->buttons();
  ASSERT_EQ(view.size(), 2u);
  EXPECT_EQ(view[0]->text(), "Pressure");
  EXPECT_EQ(view[0]->toolTip(), "Show pressure view");
  EXPECT_FALSE(view[0]->selected());
  EXPECT_FALSE(view[1]->selected());
  EXPECT_GE(view[0]->sizeHint().width(), 44);
  EXPECT_GE(view[0]->sizeHint().height(), 44);
  QTest::mouseClick(view[1], Qt::LeftButton);
  EXPECT_EQ(show3D, true);
  // The first view button asks for 3D off even though these controls were built with 3D off: each
  // view button reports its own fixed choice and does not toggle.
  QTest::mouseClick(view[0], Qt::LeftButton);
  EXPECT_EQ(show3D, false);
  auto* rawButton = controls.rawGroup()->buttons().at(0);
  EXPECT_TRUE(rawButton->selected());
  EXPECT_EQ(rawButton->toolTip(), "Show original AD values for the current frame");
  QTest::mouseClick(rawButton, Qt::LeftButton);
  // Raw does toggle, against the state given at construction: it was built as true, so a press
  // reports false.
  EXPECT_EQ(raw, false) << "pressing Raw asks for the opposite";

  LiveViewControls shear({.allShear = true});
  EXPECT_EQ(shear.viewGroup()->buttons().at(0)->text(), "Shear");
  EXPECT_EQ(shear.rawGroup()->buttons().at(0)->toolTip(), "Show raw shear channel values");
}

// The callback gets a full copy of the flags with a single one flipped, and the order of the
// buttons is part of the check because they are found by index.
TEST(LiveToggleTest, ChartControlsFlipOneFlagAndIgnorePressesWhileDisabled) {
  std::optional<LiveChartFlags> got;
  LiveChartFlags flags;  // force, peak and area on
  {
    LiveChartControls controls({.chartsEnabled = true, .allShear = false, .flags = flags,
                                .onChanged = [&](LiveChartFlags f) { got = f; }});
    controls.resize(60, 400);
    controls.show();
    const auto& buttons = controls.group()->buttons();
    ASSERT_EQ(buttons.size(), 4u);
    const QStringList labels = {"Force", "Peak Pressure", "Mean Pressure", "Area"};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(buttons[static_cast<std::size_t>(i)]->text(), labels[i]);
    // Mean pressure is the one chart of the four that is off by default, which makes this press
    // switch a flag on.
    EXPECT_FALSE(buttons[2]->selected());
    QTest::mouseClick(buttons[2], Qt::LeftButton);
    ASSERT_TRUE(got);
    LiveChartFlags expected = flags;
    expected.showMeanPressureChart = true;
    EXPECT_EQ(*got, expected);
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    // Expected starts again from the original flags: the earlier press on mean pressure was
    // reported but not kept by the controls.
    expected = flags;
    expected.showForceChart = false;
    EXPECT_EQ(*got, expected);
  }
  // Clears the earlier result; otherwise the check that the disabled controls stay silent would
  // see the old value.
  got.reset();
  {
    LiveChartControls disabled({.chartsEnabled = false, .allShear = false, .flags = flags,
                                .onChanged = [&](LiveChartFlags f) { got = f; }});
    disabled.resize(60, 400);
    disabled.show();
    EXPECT_TRUE(disabled.group()->buttons().at(0)->selected()) << "keeps its selection";
    QTest::mouseClick(disabled.group()->buttons().at(0), Qt::LeftButton);
    EXPECT_FALSE(got);
  }
  LiveChartControls shear({.chartsEnabled = true, .allShear = true, .flags = flags, .onChanged = [&](LiveChartFlags f) { got = f; }});
  // Shear replaces the four pressure charts by one button. Its flag is on by default, so the press
  // reports it off.
  ASSERT_EQ(shear.group()->buttons().size(), 1u);
  EXPECT_EQ(shear.group()->buttons().at(0)->text(), "Magnitude");
  QTest::mouseClick(shear.group()->buttons().at(0), Qt::LeftButton);
  ASSERT_TRUE(got);
  EXPECT_FALSE(got->showShearMagnitudeChart);
}

}  // namespace
}  // namespace quantorium
