/*
 * Checks the battery line of a device card and the label that says whether a device is ready. The
 * first test publishes one battery state after another into a live line and reads back its value,
 * spinner and issue icon, so each step starts from what the one before left on screen. The second
 * builds a label for every combination of configured and measuring and compares the German text
 * and the colour.
 */
#include <gtest/gtest.h>

#include <QProgressBar>

#include "hub/ui/battery_status_line.h"
#include "test_support.h"
#include "texts/app_localizations.h"
#include "texts/localizations.h"
#include "widget_test_support.h"
#include "widgets/fitted_label.h"

namespace quantorium {
namespace {

using namespace quantorium::testing;

class Batteries : public Cubit<BatteryIssueState> {
 public:
  Batteries() : Cubit(BatteryIssueState{}) {}
  // Publishes a state built from scratch, so at most one device is in it and std::nullopt takes
  // the earlier entry away again.
  void set(std::optional<DeviceBatteryIssueState> entry) {
    BatteryIssueState next;
    if (entry) next.devices[entry->deviceId] = *entry;
    emit(next);
  }
};

DeviceBatteryIssueState entry(std::optional<int> level, BatteryChargingState charging,
                              std::optional<BatteryIssue> issue = {}, bool awaiting = false) {
  DeviceBatteryIssueState e;
  e.deviceId = "TM-1";
  e.name = "Mat-7";
  e.battery.levelPercent = level;
  e.battery.chargingState = charging;
  e.issue = issue;
  e.awaitingData = awaiting;
  return e;
}

TEST(BatteryStatusLineTest, FollowsTheDeviceEntry) {
  Batteries batteries;
  {
    // The line listens to the holder, so this scope destroys it before batteries.close().
    QWidget place;
    auto* line = new BatteryStatusLine(batteries, "TM-1", &place);
    line->resize(300, 30);  // about a card's width: every label below fits whole
    place.show();
    // No entry yet: only the title.
    EXPECT_FALSE(line->value()->isVisible());
    EXPECT_FALSE(line->spinner()->isVisible());

    batteries.set(entry(std::nullopt, BatteryChargingState::dataNotReady, std::nullopt, true));
    EXPECT_TRUE(line->spinner()->isVisible());
    EXPECT_FALSE(line->value()->isVisible());

    batteries.set(entry(87, BatteryChargingState::charging));
    EXPECT_FALSE(line->spinner()->isVisible());
    EXPECT_EQ(line->value()->text(), QString("87% | Charging"));
    EXPECT_FALSE(line->issueIcon()->isVisible());

    // An issue wins over the spinner and brings its icon and explanation.
    batteries.set(entry(40, BatteryChargingState::charging, BatteryIssue::batteryTempCool, true));
    // The entry still says charging, but the temperature issue turns the words to Not Charging and
    // keeps the percentage; the over-voltage issue below replaces the whole text, 40% included,
    // with Error.
    EXPECT_EQ(line->value()->text(), QString("40% | Not Charging"));
    EXPECT_TRUE(line->issueIcon()->isVisible());
    EXPECT_EQ(line->issueIcon()->property("severity").toString(), QString("warning"));
    EXPECT_TRUE(line->issueIcon()->toolTip().startsWith("Device stopped charging because it is too cold."));

    batteries.set(entry(40, BatteryChargingState::charging, BatteryIssue::batteryOverVoltage));
    EXPECT_EQ(line->value()->text(), QString("Error"));
    EXPECT_EQ(line->issueIcon()->property("severity").toString(), QString("error"));
    EXPECT_TRUE(line->issueIcon()->toolTip().startsWith("Mat-7 has detected"));
    saveScreenshot(line, "battery_status_line_error");

    batteries.set(std::nullopt);
    EXPECT_FALSE(line->value()->isVisible());
    EXPECT_FALSE(line->issueIcon()->isVisible());
  }
  batteries.close();
}

TEST(ReadyLabelTest, OnlyAConfiguredIdleDeviceIsReady) {
  QWidget place;
  Localizations::install(&place, Locale{"de", "", ""}, {&AppLocalizations::delegate()});
  struct Case {
    bool configured, measuring;
    const char* text;
    bool ready;
  };
  // Measuring outranks configured: {false, true} still reads Messung läuft, and Nicht konfiguriert
  // appears only when both are false. The ready colour needs configured without measuring.
  const Case cases[] = {{true, false, "Bereit", true},
                        {true, true, "Messung läuft", false},
                        {false, true, "Messung läuft", false},
                        {false, false, "Nicht konfiguriert", false}};
  for (const auto& c : cases) {
    ReadyLabel label(c.configured, c.measuring, &place);
    EXPECT_EQ(label.text(), QString::fromUtf8(c.text));
    EXPECT_EQ(label.onReadyColour(), c.ready);
  }
}

}  // namespace
}  // namespace quantorium
