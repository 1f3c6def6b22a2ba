/*
 * Maps battery levels, charging states and issues to localized texts, without keeping any state.
 * The label for a battery line comes from batteryStatusLabel(), which lets an issue decide the
 * wording and otherwise joins level and charging state. The longer explanation of an issue is
 * chosen separately in batteryIssueMessage(), and the two groupings differ, so a new issue value
 * has to be placed in both switches.
 */
#include "hub/ui/battery_status_texts.h"

#include "texts/app_localizations.h"

namespace quantorium {

namespace {

QString levelText(const AppLocalizations& texts, std::optional<int> levelPercent) {
  // A missing level is told apart from zero: 0 gives "0%", no value gives the unavailable text.
  return levelPercent ? QString::number(*levelPercent) + "%" : texts.unavailable();
}

QString chargingText(const AppLocalizations& texts, BatteryChargingState state) {
  switch (state) {
    case BatteryChargingState::notCharging: return texts.batteryNotCharging();
    case BatteryChargingState::charging: return texts.batteryCharging();
    case BatteryChargingState::fullyCharged: return texts.batteryFullyCharged();
    case BatteryChargingState::chargingError: return texts.error();
    // Both values mean that no charging state can be told, so they share the return after the
    // switch. With no default label, a compiler that checks enum switches can point out a value
    // added later.
    case BatteryChargingState::dataNotReady:
    case BatteryChargingState::unknown: break;
  }
  return texts.unavailable();
}

}  // namespace

QString normalBatteryStatusLabel(const AppLocalizations& texts, const Battery& battery) {
  return levelText(texts, battery.levelPercent) + " | " + chargingText(texts, battery.chargingState);
}

std::optional<QString> batteryIssueStatusLabel(const AppLocalizations& texts, BatteryIssue issue,
                                               std::optional<int> levelPercent) {
  switch (issue) {
    // The issues in these first two groups replace the whole label, so the level is not shown even
    // when it is known.
    case BatteryIssue::batteryDataUnavailable: return texts.unavailable();
    case BatteryIssue::possibleBatteryProblem:
    case BatteryIssue::batteryOverVoltage:
    case BatteryIssue::batteryTempHot: return texts.error();
    case BatteryIssue::chargerGeneralError:
    case BatteryIssue::safetyTimerExpiration:
    case BatteryIssue::inputFault:
    case BatteryIssue::thermalShutdown:
    case BatteryIssue::batteryTempWarm:
    case BatteryIssue::batteryTempCool:
    case BatteryIssue::batteryTempCold: break;
  }
  // The remaining issues keep the level but state that the battery is not charging, whatever
  // charging state was reported, since that state is not passed in. A level of 40 gives "40% | "
  // and the not charging text.
  return levelText(texts, levelPercent) + " | " + texts.batteryNotCharging();
}

// Only the battery and charger messages carry the device name; the input fault and temperature
// messages do without it. Issues may share a message here and still differ in their label:
// batteryTempWarm is explained like thermalShutdown, while batteryTempHot has the hot message and
// the plain error label.
QString batteryIssueMessage(const AppLocalizations& texts, BatteryIssue issue, const std::string& deviceName) {
  const QString name = QString::fromStdString(deviceName);
  switch (issue) {
    case BatteryIssue::batteryDataUnavailable: return texts.genericBatteryMessage(name);
    case BatteryIssue::possibleBatteryProblem:
    case BatteryIssue::batteryOverVoltage: return texts.batteryProblemMessage(name);
    case BatteryIssue::chargerGeneralError:
    case BatteryIssue::safetyTimerExpiration: return texts.genericChargerMessage(name);
    case BatteryIssue::inputFault: return texts.batteryInputFaultMessage();
    case BatteryIssue::thermalShutdown:
    case BatteryIssue::batteryTempWarm: return texts.batteryThermalShutdownMessage();
    case BatteryIssue::batteryTempCool:
    case BatteryIssue::batteryTempCold: return texts.batteryTooColdMessage();
    // The hot message doubles as the return after the switch, so a value without a case would get
    // it too.
    case BatteryIssue::batteryTempHot: break;
  }
  return texts.batteryTooHotMessage();
}

QString batteryStatusLabel(const AppLocalizations& texts, const DeviceBatteryIssueState& entry) {
  if (entry.issue) {
    // The level comes from the entry's battery, so an issue label and a normal label show the same
    // percentage.
    if (auto label = batteryIssueStatusLabel(texts, *entry.issue, entry.battery.levelPercent)) return *label;
  }
  return normalBatteryStatusLabel(texts, entry.battery);
}

QString readyLabelText(const AppLocalizations& texts, bool hasConfiguration, bool isMeasuring) {
  if (isMeasuring) return texts.measuring();
  return hasConfiguration ? texts.ready() : texts.notConfigured();
}

}  // namespace quantorium
