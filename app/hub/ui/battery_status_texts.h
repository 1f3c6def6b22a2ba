#pragma once
// The texts of a connected device's battery line and ready label on the devices page.
//
//   batteryStatusLabel(texts, entry)          // "87% | Charging", or the issue's own label
//   batteryIssueMessage(texts, issue, name)   // the tooltip that explains an issue
//
// Thread contract: pure functions; call from any thread.

#include <QString>
#include <optional>
#include <string>

#include "hub/battery_issue_cubit.h"

namespace quantorium {

class AppLocalizations;

// The level with "%" (or "Unavailable"), " | ", then the charging state.
QString normalBatteryStatusLabel(const AppLocalizations& texts, const Battery& battery);

// The issue's status text; nothing where the level and charging text apply unchanged.
std::optional<QString> batteryIssueStatusLabel(const AppLocalizations& texts, BatteryIssue issue,
                                               std::optional<int> levelPercent);

QString batteryIssueMessage(const AppLocalizations& texts, BatteryIssue issue, const std::string& deviceName);

// The label of one device's battery line: the issue's label when it has one, else the normal one.
QString batteryStatusLabel(const AppLocalizations& texts, const DeviceBatteryIssueState& entry);

// "Measuring" wins over "Ready"; a device without configuration is "Not configured".
QString readyLabelText(const AppLocalizations& texts, bool hasConfiguration, bool isMeasuring);

// The fixed English words the power confirmation inserts into the translated sentence.
inline constexpr const char* kRestartActionWord = "restart";
inline constexpr const char* kPowerOffActionWord = "power off";

}  // namespace quantorium
