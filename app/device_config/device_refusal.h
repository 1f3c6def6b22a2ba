#pragma once
// Why a device did not do what it was asked: its answer by kind, which the user reads in the
// catalogue's words, or any other failure with the words it came with. Plain values.

#include <string>

#include <QString>

#include "domain/sensor_controller_failure.h"
#include "foundation/result.h"

namespace quantorium {

class AppLocalizations;

struct DeviceRefusal {
  enum class Why { valueRefused, busy, lowBattery, unknownSetting, notConnected, otherAnswer, noReason, failed };
  Why why = Why::noReason;
  int answer = 0;      // otherAnswer: the device's answer code
  std::string detail;  // failed: the failure's own words
  bool operator==(const DeviceRefusal&) const = default;
  std::string toString() const;  // for the log
};

// A command the program itself refuses while it counts the device as measuring is busy; a
// failure without a value is noReason.
DeviceRefusal deviceRefusalOf(const Result<SensorControllerFailure>& result);

// The reason alone, in the words of `texts`: "the device's battery is too low".
QString deviceRefusalText(const AppLocalizations& texts, const DeviceRefusal& refusal);

}  // namespace quantorium
