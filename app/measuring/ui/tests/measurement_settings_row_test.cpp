/*
 * Checks the row of sampling rate segments: which rates it offers, which one it highlights, what a
 * click does and when it asks about old firmware. The row works from two shared sources, the
 * connected devices and the holder of the chosen rate. A change of devices can swap the whole set
 * of segments, while the highlight is worked out from the rate held. In the tests the row lives in
 * an inner scope, so it is gone before the two sources are closed.
 */
#include "measuring/ui/measurement_settings_row.h"

#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "log_capture.h"
#include "measuring_ui_test_support.h"
#include "test_support.h"
#include "widget_test_support.h"

namespace quantorium {
namespace {

using testing::DeviceSpec;

// Reads the texts from the current segments in display order. Call it again after a mode change,
// because the segments are recreated then.
std::vector<std::string> labels(const MeasurementSettingsRow& row) {
  std::vector<std::string> texts;
  for (auto* segment : row.segments()) texts.push_back(segment->text().toStdString());
  return texts;
}

// The same rate has a different index in each mode, as averaging mode offers three segments and
// the other mode seven. -1 means that no segment is highlighted.
TEST(MeasurementSettingsRowTest, SelectedIndexInEachMode) {
  using R = EffectiveSamplingRate;
  struct Case {
    bool averaging;
    R value;
    int index;
  };
  // An averaging factor and its rate multiply to 2000: 20 is 100 Hz, 10 is 200 Hz and 5 is 400 Hz.
  // So factor 5 is index 2 among 100, 200 and 400 Hz, but index 5 among the seven rates. 120 and
  // 500 Hz have no averaging segment.
  const Case cases[] = {
      {true, R::averagingValue(20), 0},       {true, R::averagingValue(5), 2},
      {true, R::withoutAveraging(200), 1},    {true, R::withoutAveraging(120), -1},
      {true, R::withoutAveraging(500), -1},   {false, R::withoutAveraging(60), 0},
      {false, R::withoutAveraging(500), 6},   {false, R::averagingValue(10), 3},
      {false, R::averagingValue(5), 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MeasurementSettingsRow::highlightedIndexFor(c.averaging, c.value), c.index)
        << c.averaging << " " << c.value.toString();
  }
}

// Takes one row through no device, then firmware 3.1 beside 2.9, then 3.0 alone, to show that the
// mode follows the devices while the row lives.
TEST(MeasurementSettingsRowTest, ModeFollowsTheFirmwareOfTheConnectedDevices) {
  testing::TestDevices devices;
  auto states = std::make_shared<testing::DeviceStates>();
  auto rates = SamplingRateCubit::fromAppConfig(MeasurementAppConfig{SamplingRateMode::withoutAveraging, 120}, {});
  {
    MeasurementSettingsRow row(states, rates);
    row.show();
    EXPECT_FALSE(row.isAveragingMode()) << "no device: the rates in hertz";
    EXPECT_EQ(labels(row), (std::vector<std::string>{"60 Hz", "100 Hz", "120 Hz", "200 Hz", "240 Hz", "400 Hz", "500 Hz"}));
    EXPECT_EQ(row.highlightedIndex(), 2);
    for (auto* segment : row.segments()) {
      EXPECT_GE(segment->minimumWidth(), 100);
      EXPECT_GE(segment->minimumHeight(), 40);
      EXPECT_TRUE(segment->toolTip().isEmpty());
    }

    // Choosing with no device is refused by the holder, with its warning; the choice stays.
    testing::LogCapture log(zelvoLog());
    QTest::mouseClick(row.segments()[3], Qt::LeftButton);
    testing::drainEvents();
    EXPECT_TRUE(log.contains(" with no devices connected. Ignoring."));
    EXPECT_EQ(rates->state().rate, EffectiveSamplingRate::withoutAveraging(120));
    EXPECT_EQ(row.highlightedIndex(), 2) << "the segment of the value still held";

    // The row changes during this call, so the checks follow without processing events. Firmware
    // 2.9 beside 3.1 gives averaging mode. The held 120 Hz is not converted to a rate on offer.
    states->setConnected({devices.make({"A", {3, 1, 0, 0}}), devices.make({"B", {2, 9, 0, 0}})});
    EXPECT_TRUE(row.isAveragingMode());
    EXPECT_EQ(labels(row), (std::vector<std::string>{"100 Hz", "200 Hz", "400 Hz"}));
    EXPECT_EQ(row.highlightedIndex(), -1) << "120 Hz has no averaging equivalent";
    // A frame of 10.24 ms is about 97.7 frames a second, hence the rounded sign. In the other mode
    // the segments have no tooltip.
    EXPECT_EQ(row.segments()[0]->toolTip(), "Frame time is 10.24 ms (≈100 Hz)");
    testing::saveScreenshot(&row, "settings_row_averaging");

    states->setConnected({devices.make({"A", {3, 0, 0, 0}})});
    EXPECT_FALSE(row.isAveragingMode());
    EXPECT_EQ(row.segments().size(), 7u) << "recreated for the new mode";
  }
  // Closed after the row's scope has ended, so the row does not outlive its sources in a working
  // state.
  rates->close();
  states->close();
}

// The held rate starts as an averaging factor while the devices put the row in the other mode, so
// the highlight has to be translated first.
TEST(MeasurementSettingsRowTest, AChoiceIsAppliedToTheDevicesAndDimsTheRowMeanwhile) {
  testing::TestDevices devices;
  auto states = std::make_shared<testing::DeviceStates>();
  auto rates = SamplingRateCubit::fromAppConfig(MeasurementAppConfig{SamplingRateMode::averaging, 10}, {});
  {
    MeasurementSettingsRow row(states, rates);
    row.show();
    states->setConnected({devices.make({"A", {3, 2, 0, 0}}), devices.make({"B", {3, 0, 0, 0}})});
    EXPECT_FALSE(row.isAveragingMode());
    EXPECT_EQ(row.highlightedIndex(), 3) << "averaging factor 10 is 200 Hz";
    QTest::mouseClick(row.segments()[5], Qt::LeftButton);  // 400 Hz
    // Applying may already be over when the click returns. The dimmed look is therefore checked
    // just when it can still be seen; the final state is checked in either case.
    if (rates->state().isApplying) {
      EXPECT_TRUE(row.isDimmed());
      EXPECT_FALSE(row.segments()[0]->isEnabled()) << "no input while applying";
      testing::saveScreenshot(&row, "settings_row_applying");
    }
    ASSERT_TRUE(testing::waitUntil([&] { return !rates->state().isApplying; }));
    EXPECT_FALSE(row.isDimmed());
    // The choice is stored in the form of the current mode, as 400 Hz and not as averaging factor
    // 5.
    EXPECT_EQ(rates->state().rate, EffectiveSamplingRate::withoutAveraging(400));
    EXPECT_EQ(row.highlightedIndex(), 5);
  }
  rates->close();
  states->close();
}

// With 500 Hz held, connecting OLD1 at 2.0 or OLD2 at 1.5 raises the question, while devices at
// 3.0 and 3.1 do not.
TEST(MeasurementSettingsRowTest, At500HzEachOldDeviceIsAskedAboutOnce) {
  testing::TestDevices devices;
  auto states = std::make_shared<testing::DeviceStates>();
  auto rates = SamplingRateCubit::fromAppConfig(MeasurementAppConfig{SamplingRateMode::withoutAveraging, 500}, {});
  // Filled by the callback through a reference, so it is declared outside the scope of the page
  // that owns the row.
  std::vector<std::string> opened;
  {
    QWidget page;
    page.resize(800, 200);
    auto* row = new MeasurementSettingsRow(states, rates,
                                           [&](QWidget*, std::shared_ptr<ConnectedTesmarDevice> device) -> QCoro::Task<> {
                                             opened.push_back(device->id());
                                             co_return;
                                           },
                                           &page);
    page.show();
    const auto fresh = devices.make({"NEW", {3, 1, 0, 0}});
    const auto old1 = devices.make({"OLD1", {2, 0, 0, 0}});
    states->setConnected({fresh, old1});
    auto* dialog = testing::openDialog("firmwareUpdateDialog");
    ASSERT_NE(dialog, nullptr);
    testing::saveScreenshot(dialog, "firmware_500hz_dialog");
    QTest::mouseClick(dialog->findChild<QPushButton*>("cancel"), Qt::LeftButton);
    testing::waitUntil([&] { return !dialog->isVisible(); });
    // Cancelling closes the question without calling the callback that would update the device.
    EXPECT_TRUE(opened.empty());

    states->setConnected({fresh, old1, devices.make({"NEW2", {3, 0, 0, 0}})});
    testing::drainEvents();
    // A closed dialog may still be listed among the top-level widgets, so visibility is tested
    // along with the name.
    for (QWidget* w : QApplication::topLevelWidgets()) {
      EXPECT_FALSE(w->objectName() == "firmwareUpdateDialog" && w->isVisible()) << "OLD1 is not asked again";
    }

    const auto old2 = devices.make({"OLD2", {1, 5, 0, 0}});
    // OLD1 is still connected but has been asked about, so this question concerns OLD2, as the
    // recorded id confirms.
    states->setConnected({fresh, old1, old2});
    auto* second = testing::openDialog("firmwareUpdateDialog");
    ASSERT_NE(second, nullptr);
    QTest::mouseClick(second->findChild<QPushButton*>("updateFirmware"), Qt::LeftButton);
    ASSERT_TRUE(testing::waitUntil([&] { return !opened.empty(); }));
    EXPECT_EQ(opened, (std::vector<std::string>{"OLD2"}));
    (void)row;
  }
  rates->close();
  states->close();
}

}  // namespace
}  // namespace quantorium
