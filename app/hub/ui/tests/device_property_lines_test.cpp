#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <filesystem>
#include <string>

#include "hub/ui/device_property_lines.h"
#include "test_support.h"

namespace quantorium {
namespace {

TEST(DevicesPagePropertyLinesTest, RowsMarkTheConfigurationAndShortenLongValues) {
  ConnectedDeviceProperties properties;
  properties.firmwareVersion = VersionNumber{3, 1, 2, 4};
  properties.sdCardInfo = SdCardSpace{32LL << 30, 1LL << 30};
  const DeviceInformationEntry withFile{true, std::filesystem::path("/cfg/Left insole.tesmarconfig")};
  {
    DevicesPagePropertyLines panel("127.0.0.7", properties, withFile, nullptr);
    const std::vector<std::pair<QString, QString>> expected = {
        {"IP:", "127.0.0.7"}, {"Firmware version:", "3.1.2.4"}, {"SD (Free/Total):", "31.00 GB / 32.00 GB"},
        {"Configuration:", "Left insole"}};
    EXPECT_EQ(panel.rows(), expected);
    EXPECT_TRUE(panel.configured());
    EXPECT_EQ(panel.moreButton(0), nullptr);
  }
  const struct {
    std::optional<DeviceInformationEntry> information;
    QString shown;
    bool configured;
  } configurations[] = {
      {std::nullopt, "Not set", false},
      {DeviceInformationEntry{}, "Not set", false},
      {DeviceInformationEntry{false, std::filesystem::path("a.tesmarconfig.tesmarconfig")}, "a", true},
  };
  for (const auto& c : configurations) {
    DevicesPagePropertyLines panel("", properties, c.information, nullptr);
    EXPECT_EQ(panel.rows().back().second, c.shown);
    EXPECT_EQ(panel.configured(), c.configured);
  }

  // 30 characters are shown whole; 31 show their first 16 and a button that opens the whole value.
  const std::string thirty(30, 'x');
  DevicesPagePropertyLines whole(QString::fromStdString(thirty), properties, std::nullopt, nullptr);
  EXPECT_EQ(whole.rows()[0].second, QString::fromStdString(thirty));
  EXPECT_EQ(whole.moreButton(0), nullptr);
  DevicesPagePropertyLines shortened(QString(31, 'y'), properties, std::nullopt, nullptr);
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
