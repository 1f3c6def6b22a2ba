#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "hub/ui/battery_status_texts.h"
#include "texts/app_localizations.h"
#include "texts_test_support.h"
#include "texts/localizations.h"

namespace quantorium {
namespace {

using testing::appTexts;
using testing::expectTexts;


TEST(DeviceHubTextsTest, ArgumentsLandWhereEachLanguagePutsThem) {
  expectTexts({
      {"en", "", [](const auto& t) { return t.confirmAction(kPowerOffActionWord); }, "Confirm power off"},
      {"de", "", [](const auto& t) { return t.confirmAction(kPowerOffActionWord); }, "power off bestätigen"},
      {"ja", "", [](const auto& t) { return t.confirmAction(kRestartActionWord); }, "restart の確認"},
      {"ko", "", [](const auto& t) { return t.confirmAction(kRestartActionWord); }, "restart 확인"},
      {"de", "", [](const auto& t) { return t.confirmActionBody(kRestartActionWord); },
       "Möchten Sie das Gerät wirklich restart?"},
      {"ja", "", [](const auto& t) { return t.confirmActionBody(kRestartActionWord); }, "本当にデバイスを restart しますか？"},
      {"en", "", [](const auto& t) { return t.batteryProblemMessage(""); },
       " has detected a possible battery problem. Please stop using the device and contact Zelvo support."},
      {"ja", "", [](const auto& t) { return t.genericBatteryMessage("L1"); },
       "L1 のバッテリー残量を取得できません。デバイスを再起動しても問題が解決しない場合は、Zelvoサポートにお問い合わせください。"},
      {"de", "", [](const auto& t) { return t.batteryProblemMessage("L1"); },
       "L1 hat ein mögliches Batterieproblem erkannt. Verwenden Sie das Gerät nicht weiter und wenden Sie sich an den "
       "Zelvo-Support."},
      {"ja", "", [](const auto& t) { return t.hulvaDevices(); }, "ostriq と hulva デバイス"},
      {"en", "", [](const auto& t) { return t.hulvaDevices(); }, "hulva and ostriq devices"},
      {"ja", "", [](const auto& t) { return t.forgetDevice(); }, "デバイスを削除"},
      {"ko", "", [](const auto& t) { return t.forgetDevice(); }, "장치 삭제"},
      {"de", "", [](const auto& t) { return t.measuring(); }, "Messung läuft"},
      {"zh", "Hant", [](const auto& t) { return t.disconnect(); }, "中斷連線"},
  });
}

TEST(DeviceHubTextsTest, EveryLanguageNamesTheBatteryStatesApart) {
  for (const auto& [language, script] : {std::pair{"en", ""}, {"de", ""}, {"es", ""}, {"fr", ""}, {"ja", ""},
                                         {"ko", ""}, {"zh", ""}, {"zh", "Hant"}}) {
    SCOPED_TRACE(std::string(language) + script);
    const auto t = appTexts(language, script);
    QStringList states{t->batteryNotCharging(), t->batteryCharging(), t->batteryFullyCharged(), t->unavailable(),
                       t->error()};
    states.removeDuplicates();
    EXPECT_EQ(states.size(), 5);
    // The product names stay lower case in every language.
    EXPECT_TRUE(t->hulvaDevices().contains("hulva") && t->hulvaDevices().contains("ostriq"));
    EXPECT_TRUE(t->genericChargerMessage("Mat-7").contains("Mat-7"));
    EXPECT_TRUE(t->batteryProblemMessage("").contains("Zelvo"));
  }
}

Battery reading(std::optional<int> level, BatteryChargingState charging) {
  Battery battery;
  battery.levelPercent = level;
  battery.chargingState = charging;
  return battery;
}

TEST(BatteryStatusTextsTest, TheLabelOfEachReadingAndIssue) {
  using C = BatteryChargingState;
  using I = BatteryIssue;
  struct Case {
    Battery battery;
    std::optional<BatteryIssue> issue;
    const char* expected;
  };
  const Case cases[] = {
      {reading(87, C::charging), std::nullopt, "87% | Charging"},
      {reading(std::nullopt, C::fullyCharged), std::nullopt, "Unavailable | Fully Charged"},
      {reading(0, C::notCharging), std::nullopt, "0% | Not Charging"},
      {reading(50, C::dataNotReady), std::nullopt, "50% | Unavailable"},
      {reading(50, C::unknown), std::nullopt, "50% | Unavailable"},
      {reading(50, C::chargingError), std::nullopt, "50% | Error"},
      // The issue's label replaces the reading, even when the device says it charges.
      {reading(40, C::charging), I::batteryTempCool, "40% | Not Charging"},
      {reading(std::nullopt, C::charging), I::inputFault, "Unavailable | Not Charging"},
      {reading(40, C::charging), I::batteryOverVoltage, "Error"},
      {reading(40, C::charging), I::batteryTempHot, "Error"},
      {reading(40, C::charging), I::possibleBatteryProblem, "Error"},
      {reading(40, C::charging), I::batteryDataUnavailable, "Unavailable"},
  };
  const auto en = appTexts("en");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    DeviceBatteryIssueState entry;
    entry.battery = c.battery;
    entry.issue = c.issue;
    EXPECT_EQ(batteryStatusLabel(*en, entry), QString(c.expected));
  }
}

TEST(BatteryStatusTextsTest, IssuesListedTogetherShareOneMessageAndTheRestDiffer) {
  using I = BatteryIssue;
  const auto en = appTexts("en");
  const std::vector<std::vector<I>> groups = {
      {I::batteryDataUnavailable},
      {I::possibleBatteryProblem, I::batteryOverVoltage},
      {I::chargerGeneralError, I::safetyTimerExpiration},
      {I::inputFault},
      {I::thermalShutdown, I::batteryTempWarm},
      {I::batteryTempCool, I::batteryTempCold},
      {I::batteryTempHot},
  };
  QStringList messages;
  size_t issues = 0;
  for (const auto& group : groups) {
    const QString first = batteryIssueMessage(*en, group.front(), "Mat-7");
    for (const auto issue : group) EXPECT_EQ(batteryIssueMessage(*en, issue, "Mat-7"), first);
    messages << first;
    issues += group.size();
  }
  EXPECT_EQ(issues, EnumNames<BatteryIssue>::names.size());
  messages.removeDuplicates();
  EXPECT_EQ(messages.size(), static_cast<int>(groups.size()));
  EXPECT_TRUE(batteryIssueMessage(*en, I::batteryTempCool, "x").startsWith("Device stopped charging because it is too cold."));
  EXPECT_TRUE(batteryIssueMessage(*en, I::batteryDataUnavailable, "Mat-7").contains("unavailable for Mat-7."));
}

TEST(BatteryStatusTextsTest, ReadyLabelMeasuringWinsThenConfiguration) {
  const auto de = appTexts("de");
  EXPECT_EQ(readyLabelText(*de, true, true), de->measuring());
  EXPECT_EQ(readyLabelText(*de, false, true), de->measuring());
  EXPECT_EQ(readyLabelText(*de, true, false), de->ready());
  EXPECT_EQ(readyLabelText(*de, false, false), de->notConfigured());
}

}  // namespace
}  // namespace quantorium
