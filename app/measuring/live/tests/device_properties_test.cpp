/*
 * Tests the battery and label text helpers, then the device properties panel. The panel gets an
 * edited copy of a device's properties for its rows, while its identification line follows the
 * live settings and the measuring state, so that part waits on the event loop.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <memory>

#include "hub/ui/device_properties_panel.h"
#include "measuring/ui/measuring_status_views.h"
#include "measuring_live_test_support.h"

namespace quantorium {
namespace {

TEST(DevicePropertiesTest, BatteryAndLabelTexts) {
  auto battery = [](BatteryLevelState state, std::optional<int> level) {
    Battery b;
    b.levelState = state;
    b.levelPercent = level;
    return std::optional<Battery>(b);
  };
  const QString unavailable = QStringLiteral("Unavailable");
  struct Case {
    std::optional<Battery> battery;
    QString text;
  };
  // No battery and data not ready both give an empty text; a voltage too low and an unsupported
  // reading give the caller's "Unavailable".
  const Case cases[] = {
      {std::nullopt, ""},
      {battery(BatteryLevelState::available, 80), "80%"},
      {battery(BatteryLevelState::dataNotReady, std::nullopt), ""},
      {battery(BatteryLevelState::voltageTooLow, std::nullopt), "Unavailable"},
      {battery(BatteryLevelState::notSupported, std::nullopt), "Unavailable"},
  };
  for (const auto& c : cases) EXPECT_EQ(batteryText(c.battery, unavailable), c.text);
  EXPECT_EQ(firstWord(QStringLiteral("SD (Free/Total)")), QStringLiteral("SD"));
  EXPECT_EQ(firstWord(QStringLiteral("SD")), QStringLiteral("SD"));
}

TEST(DevicePropertiesTest, RowsShowTheCachedPropertiesAndTheComingIdentification) {
  testing::LiveFixture f;
  const auto device = f.device("mat-a");
  auto properties = device->properties();
  properties.firmwareVersion = VersionNumber{3, 1, 2, 4};
  properties.hardwareVersion = VersionNumber{2, 0, 0, 1};
  // The free space is the difference, 32 - 1 = 31 GB, counted in units of 2^30 bytes. The LL
  // suffix matters, as 32 << 30 does not fit an int.
  properties.sdCardInfo = SdCardSpace{32LL << 30, 1LL << 30};
  properties.mask = {true, false, true, true};
  auto panel = std::make_unique<DeviceProperties>(
      DevicePropertiesInputs{"127.0.0.7", properties, nullptr, "", comingIdentification(f.views.views)});
  const std::vector<std::pair<QString, QString>> expected = {
      {"IP:", "127.0.0.7"},          {"Firmware version:", "3.1.2.4"}, {"Hardware version:", "2.0.0.1"},
      {"SD (Free):", "31.00 GB"},   {"SD (Total):", "32.00 GB"},      {"Select Active Cells:", "3"},
      {"Battery:", ""},             {"Configuration:", "-"},
  };
  EXPECT_EQ(panel->rows(), expected);
  EXPECT_TRUE(panel->identificationText().isEmpty());

  // The text needs both the enabled slot and a value in it: slot 1 is the second field of the
  // identification set next.
  f.views.views.identificationSettings->toggleSlot(1, true);
  f.measuring->add(SetMeasurementIdentification{
      MeasurementIdentification(std::nullopt, MeasurementIdentificationField{"P-17", "Patient"}, std::nullopt, std::nullopt), false});
  ASSERT_TRUE(testing::pumpUntil([&] { return !panel->identificationText().isEmpty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(panel->identificationText(), QStringLiteral("Patient: P-17"));
  // The panel goes before the fixture whose views it was built on, and events still queued run
  // while that fixture exists.
  panel.reset();
  testing::drainEvents();
}

}  // namespace
}  // namespace quantorium
