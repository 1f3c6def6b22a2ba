/*
 * Checks how flow errors become text: each kind in each supported language, reasons passed on from
 * the pressure control, and chains of failures that followed one another. An error carries a kind
 * and its values, and the words are chosen only when it is shown, either through the texts of a
 * locale or as fixed English. The same error can therefore be compared in several languages
 * without being built again.
 */
#include "adjustment_flow/flow_error.h"

#include <gtest/gtest.h>

#include <set>

#include "texts/app_localizations.h"

namespace quantorium {
namespace {

// Every kind reads in every language, names each of its values where that language puts it and
// no language shows another kind's words.
TEST(FlowErrorTest, EveryKindReadsInEveryLanguageWithItsValues) {
  struct Case {
    FlowErrorKind kind;
    // How many of the values passed in this kind puts into its text, counted from the first.
    std::size_t values;
  };
  const std::vector<Case> cases = {
      {FlowErrorKind::reason, 1},
      {FlowErrorKind::internalError, 0},
      {FlowErrorKind::couldNotZeroDevice, 1},
      {FlowErrorKind::couldNotApplyConfigurationMask, 0},
      {FlowErrorKind::couldNotApplySensorGeometryMask, 0},
      {FlowErrorKind::couldNotApplySettings, 0},
      {FlowErrorKind::couldNotSetMeasurementSettings, 0},
      {FlowErrorKind::couldNotStartWarmup, 0},
      {FlowErrorKind::couldNotSetAdjustmentSettings, 0},
      {FlowErrorKind::couldNotStartMeasurement, 0},
      {FlowErrorKind::noFirstFrame, 0},
      {FlowErrorKind::noFramesReceived, 0},
      {FlowErrorKind::unequalFrames, 0},
      {FlowErrorKind::cellOutsideFrames, 0},
      {FlowErrorKind::incompleteMaskFrames, 0},
      {FlowErrorKind::measureAllReferencePressures, 0},
      {FlowErrorKind::notEnoughReferencePoints, 0},
      {FlowErrorKind::couldNotBuildTable, 0},
      {FlowErrorKind::missingZeroLevel, 1},
      {FlowErrorKind::incompleteMaskData, 0},
      {FlowErrorKind::couldNotUploadCalibration, 0},
      {FlowErrorKind::runNeedsPressureControl, 0},
      {FlowErrorKind::calibrationNeedsPressureControl, 0},
      {FlowErrorKind::missingCalibrationConfiguration, 0},
      {FlowErrorKind::bootstrapDeviceCountMismatch, 0},
      {FlowErrorKind::bootstrapWithoutDevices, 0},
      {FlowErrorKind::couldNotSaveMaskSession, 1},
      {FlowErrorKind::noCalibrationFrames, 1},
      {FlowErrorKind::couldNotReleasePressure, 1},
      {FlowErrorKind::couldNotPrepareCalibrationDevice, 1},
      {FlowErrorKind::couldNotStartCalibration, 0},
      {FlowErrorKind::couldNotStartCalibrationCapture, 0},
      {FlowErrorKind::couldNotPrepareCalibrationConfiguration, 0},
      {FlowErrorKind::pressureDiffers, 3},
      {FlowErrorKind::noPressureForTarget, 1},
  };
  // Holds while noPressureForTarget is the last kind: one added before it without a row above
  // makes the counts differ. A new last kind has to be named here too.
  ASSERT_EQ(cases.size(), static_cast<std::size_t>(FlowErrorKind::noPressureForTarget) + 1);
  // Every kind gets three marked values, as many as the longest one uses, so a text that shows too
  // many is caught along with one that shows too few.
  const std::vector<std::string> values = {"<v0>", "<v1>", "<v2>"};
  for (const Locale& locale : AppLocalizations::supportedLocales()) {
    const auto texts = AppLocalizations::delegate().load(locale);
    // Starts empty for each language: two languages may share a wording, but two kinds within one
    // may not.
    std::set<QString> seen;
    for (const auto& c : cases) {
      const QString text = flowErrorText(*texts, FlowError(c.kind, values));
      EXPECT_FALSE(text.isEmpty()) << locale.toString();
      EXPECT_TRUE(seen.insert(text).second) << locale.toString() << " " << text.toStdString();
      for (std::size_t v = 0; v < values.size(); ++v) {
        // For a kind with one value, such as couldNotZeroDevice, the text must contain <v0> and
        // neither <v1> nor <v2>; pressureDiffers must contain all three.
        EXPECT_EQ(text.contains(QString::fromStdString(values[v])), v < c.values)
            << locale.toString() << " " << static_cast<int>(c.kind) << " " << text.toStdString();
      }
    }
  }
  // A value left out reads as empty, never as another's.
  EXPECT_EQ(englishFlowErrorText({FlowErrorKind::couldNotZeroDevice}), "Could not zero device: ");
}

// A reason the pressure control gave is worded in the page's language, its own reason included;
// files and logs keep its English words.
TEST(FlowErrorTest, APressureReasonReadsInThePagesLanguage) {
  // The error keeps the keys of both the message and its cause, not finished words, so each part
  // can still be translated.
  const auto error = FlowError::pressure(PressureText::because(PressureTextKey::controlDisabledBecause, {},
                                                               PressureTextKey::valveNoAnswer));
  EXPECT_EQ(englishFlowErrorText(error), "External pressure control disabled: No pressure valve response received");
  // Both halves have to be Korean; a cause stored as English text would show up after the colon.
  EXPECT_EQ(flowErrorText(*AppLocalizations::delegate().load(Locale{"ko", "", ""}), error).toStdString(),
            "외부 압력 제어가 비활성화되었습니다: 압력 밸브의 응답을 받지 못했습니다");
}

// A failure after the first is added after it, once, with what followed it in turn: the first
// cause stays in front in every language.
TEST(FlowErrorTest, WhatFollowedTheFirstFailureIsAddedAfterItOnce) {
  const auto set = FlowError::pressure(
      PressureText::because(PressureTextKey::controlDisabledBecause, {}, PressureTextKey::valveNoAnswer));
  const FlowError release(FlowErrorKind::couldNotReleasePressure, {"No pressure valve response received"});
  // The second release repeats the last failure and the final set repeats the first. Both are
  // dropped, so the chain keeps two parts in their original order.
  const auto shown = set.then(release).then(release).then(set);
  EXPECT_EQ(englishFlowErrorText(shown),
            "External pressure control disabled: No pressure valve response received; then: "
            "Could not release external pressure: No pressure valve response received");
  const auto de = AppLocalizations::delegate().load(Locale{"de", "", ""});
  // Compared with the language's own joining text applied to the two parts, so the test doesn't
  // depend on the German wording.
  EXPECT_EQ(flowErrorText(*de, shown), de->flowErrorThen(flowErrorText(*de, set), flowErrorText(*de, release)));
  // This error is a chain of two already. Adding it to another chain appends its parts one after
  // the other, which gives four in a row.
  const auto frames = FlowError(FlowErrorKind::noFirstFrame).then(FlowErrorKind::noFramesReceived);
  // The last text is also the beginning of the one before it, yet it is kept: a failure counts as
  // repeated only when it is the same error, not when its words occur in another.
  EXPECT_EQ(englishFlowErrorText(shown.then(frames)),
            englishFlowErrorText(shown) + "; then: No frames received despite start measurement succeeding; then: "
                                          "No frames received");
}

}  // namespace
}  // namespace quantorium
