#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <memory>

#include "hub/ui/device_properties_panel.h"
#include "measuring/live/device_properties_panel.h"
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
  properties.sdCardInfo = SdCardSpace{32LL << 30, 1LL << 30};
  properties.mask = {true, false, true, true};
  auto panel = std::make_unique<DeviceProperties>(
      DevicePropertiesInputs{"10.0.0.7", properties, nullptr, "", comingIdentification(f.views.views)});
  const std::vector<std::pair<QString, QString>> expected = {
      {"IP:", "10.0.0.7"},          {"Firmware version:", "3.1.2.4"}, {"Hardware version:", "2.0.0.1"},
      {"SD (Free):", "31.00 GB"},   {"SD (Total):", "32.00 GB"},      {"Select Active Cells:", "3"},
      {"Battery:", ""},             {"Configuration:", "-"},
  };
  EXPECT_EQ(panel->rows(), expected);
  EXPECT_TRUE(panel->identificationText().isEmpty());

  f.views.views.identificationSettings->toggleSlot(1, true);
  f.measuring->add(SetMeasurementIdentification{
      MeasurementIdentification(std::nullopt, MeasurementIdentificationField{"P-17", "Patient"}, std::nullopt, std::nullopt), false});
  ASSERT_TRUE(testing::pumpUntil([&] { return !panel->identificationText().isEmpty(); }, std::chrono::seconds(10)));
  EXPECT_EQ(panel->identificationText(), QStringLiteral("Patient: P-17"));
  panel.reset();
  testing::drainEvents();
}

TEST(DevicePropertiesTest, ManagementRowsMarkTheConfigurationAndShortenLongValues) {
  ConnectedDeviceProperties properties;
  properties.firmwareVersion = VersionNumber{3, 1, 2, 4};
  properties.sdCardInfo = SdCardSpace{32LL << 30, 1LL << 30};
  const MeasuringDeviceInformation withFile{std::nullopt, std::filesystem::path("/cfg/Left insole.tesmarconfig")};
  {
    DeviceManagementProperties panel({"10.0.0.7", properties, nullptr, withFile, nullptr});
    const std::vector<std::pair<QString, QString>> expected = {
        {"IP:", "10.0.0.7"}, {"Firmware version:", "3.1.2.4"}, {"SD (Free/Total):", "31.00 GB / 32.00 GB"},
        {"Configuration:", "Left insole"}};
    EXPECT_EQ(panel.rows(), expected);
    EXPECT_TRUE(panel.configured());
    EXPECT_EQ(panel.moreButton(0), nullptr);
  }
  const struct {
    std::optional<MeasuringDeviceInformation> information;
    QString shown;
    bool configured;
  } configurations[] = {
      {std::nullopt, "Not set", false},
      {MeasuringDeviceInformation{}, "Not set", false},
      {MeasuringDeviceInformation{std::nullopt, std::filesystem::path("a.tesmarconfig.tesmarconfig")}, "a", true},
  };
  for (const auto& c : configurations) {
    DeviceManagementProperties panel({"", properties, nullptr, c.information, nullptr});
    EXPECT_EQ(panel.rows().back().second, c.shown);
    EXPECT_EQ(panel.configured(), c.configured);
  }

  // 30 characters are shown whole; 31 show their first 16 and a button that opens the whole value.
  const std::string thirty(30, 'x');
  DeviceManagementProperties whole({thirty, properties, nullptr, std::nullopt, nullptr});
  EXPECT_EQ(whole.rows()[0].second, QString::fromStdString(thirty));
  EXPECT_EQ(whole.moreButton(0), nullptr);
  DeviceManagementProperties shortened({std::string(31, 'y'), properties, nullptr, std::nullopt, nullptr});
  EXPECT_EQ(shortened.rows()[0].second, QString(16, 'y'));
  ASSERT_NE(shortened.moreButton(0), nullptr);
  shortened.show();
  shortened.moreButton(0)->click();
  auto* dialog = shortened.findChild<QDialog*>(QStringLiteral("propertyValueDialog"));
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "IP");
  EXPECT_NE(dialog->findChild<QLabel*>()->text().indexOf(QString(31, 'y')), -1);
  dialog->findChild<QPushButton*>()->click();
  testing::drainEvents();
  EXPECT_EQ(shortened.findChild<QDialog*>(QStringLiteral("propertyValueDialog")), nullptr);
}

}  // namespace
}  // namespace quantorium
