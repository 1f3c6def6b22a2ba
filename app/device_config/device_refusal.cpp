/*
 * Turns the failed result of a device command into a small plain value, and that value into text
 * for the user or the log. deviceRefusalOf picks the reason, with whyOf folding the device's
 * answer codes into a few kinds; deviceRefusalText and toString then work from that value alone.
 * The answer number and the detail are filled on separate paths, so a refusal made here carries at
 * most one of them.
 */
#include "device_config/device_refusal.h"

#include "link/protocol/command_frame.h"
#include "texts/app_localizations.h"

namespace quantorium {

namespace {

using Why = DeviceRefusal::Why;

Why whyOf(SetCommandResponses response) {
  using R = SetCommandResponses;
  switch (response) {
    case R::argumentError:
    case R::argumentValueError:
    case R::wrongLength: return Why::valueRefused;
    case R::measurementOrFiletransferInProgress:
    case R::notIdle: return Why::busy;
    case R::notEnoughBattery: return Why::lowBattery;
    case R::commandNotFound: return Why::unknownSetting;
    case R::notConnected: return Why::notConnected;
    default: return Why::otherAnswer;
  }
}

}  // namespace

std::string DeviceRefusal::toString() const {
  static constexpr const char* whys[] = {"valueRefused", "busy",        "lowBattery", "unknownSetting",
                                         "notConnected", "otherAnswer", "noReason",   "failed"};
  // The enum value is the index, so the names must stand in the order in which Why declares its
  // values, and a new value needs a name here too.
  std::string text = whys[static_cast<int>(why)];
  if (why == Why::otherAnswer) text += " (answer " + std::to_string(answer) + ")";
  if (!detail.empty()) text += ": " + detail;
  return text;
}

DeviceRefusal deviceRefusalOf(const Result<SensorControllerFailure>& result) {
  DeviceRefusal refusal;
  if (!result.hasFailureValue()) return refusal;
  const auto failure = *result.failure();
  // Tested before the error is looked at, so a StateFailure counts as busy whatever error it
  // holds.
  if (failure.is<StateFailure>()) {
    refusal.why = Why::busy;
    return refusal;
  }
  const auto* answer = failure.error() ? failure.error()->as<CommandResponseError>() : nullptr;
  if (answer && answer->response) {
    refusal.why = whyOf(*answer->response);
    // Kept for each kind of answer, although the texts show it for otherAnswer alone.
    refusal.answer = static_cast<int>(*answer->response);
    return refusal;
  }
  refusal.why = Why::failed;
  refusal.detail = failure.error() ? failure.message() + ": " + failure.error()->text() : failure.message();
  return refusal;
}

QString deviceRefusalText(const AppLocalizations& texts, const DeviceRefusal& refusal) {
  switch (refusal.why) {
    case Why::valueRefused: return texts.deviceRefusesAConfigurationValue();
    case Why::busy: return texts.deviceBusyMeasuringOrTransferring();
    case Why::lowBattery: return texts.deviceBatteryTooLow();
    case Why::unknownSetting: return texts.deviceFirmwareLacksTheSetting();
    case Why::notConnected: return texts.deviceNotConnectedForTheSetting();
    case Why::otherAnswer: return texts.deviceRefusedWithAnswer(refusal.answer);
    case Why::noReason: return texts.deviceGaveNoReason();
    // The device's or the link's own words: nothing of the program's to put in the catalogue.
    case Why::failed: return QString::fromStdString(refusal.detail);
  }
  return texts.deviceGaveNoReason();
}

}  // namespace quantorium
