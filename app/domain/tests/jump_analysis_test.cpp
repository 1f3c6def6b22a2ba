#include "domain/jump_analysis.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace quantorium {
namespace {

using json = nlohmann::json;

CmjAnalysisResult cmjResult() {
  CmjAnalysisResult r;
  r.jumpHeightCm = 35.2;
  r.peakPowerW = 3500.456;
  r.peakPowerWPerKg = 50;
  r.peakPowerLeftW = 1750.1;
  r.peakPowerRightW = 1750.2;
  r.peakPowerSymmetryIndex = 0.5;
  r.peakForceN = 2000;
  r.peakForceNPerKg = 28.571;
  r.peakForceLeftN = 1000;
  r.peakForceRightN = 1000;
  r.peakForceSymmetryIndex = 0;
  r.propulsiveImpulseNs = 220.006;
  r.propulsiveImpulseLeftNs = 110;
  r.propulsiveImpulseRightNs = 110;
  r.propulsiveImpulseSymmetryIndex = 1.25;
  r.rateOfForceDevelopment = 8000;
  r.rateOfForceDevelopmentLeft = 4000;
  r.rateOfForceDevelopmentRight = 4000;
  r.rateOfForceDevelopmentSymmetryIndex = 2;
  r.rsiMod = 0.456;
  r.timeToTakeOffMs = 750;
  r.propulsivePhaseDurationMs = 250;
  r.timeToPeakPowerMs = 700;
  return r;
}

DldjAnalysisResult dldjResult() {
  DldjAnalysisResult r;
  r.jumpHeightCm = 30;
  r.groundContactTimeMs = 210;
  r.rsi = 1.43;
  r.peakForceN = 3000;
  r.peakPowerSymmetryIndex = 4.5;
  r.brakingPhaseDurationMs = 90;
  r.propulsivePhaseDurationMs = 120;
  return r;
}

template <class T>
T roundTrip(const T& value) {
  auto read = T::fromJson(json::parse(value.toJson().dump()));
  EXPECT_TRUE(read.isSuccess()) << read.toString();
  return read.isSuccess() ? read.value() : value;
}

TEST(JumpAnalysisTest, OutcomesRoundTripWithTheirKeys) {
  const JumpAnalysisOutcome outcomes[] = {cmjResult(), dldjResult(),
                                          AnalysisError{AnalysisDomain::doubleLegDropJump,
                                                        AnalysisErrorReason::flightNotFound, "no flight phase"}};
  const char* keys[] = {"cmjAnalysisResult", "dldjAnalysisResult", "analysisError"};
  for (std::size_t i = 0; i < std::size(outcomes); ++i) {
    const auto written = outcomes[i].toJson();
    EXPECT_EQ(written["_key"], keys[i]);
    EXPECT_EQ(std::prev(written.end()).key(), "_key");  // the discriminator comes last
    EXPECT_EQ(roundTrip(outcomes[i]), outcomes[i]);
  }
  EXPECT_EQ(cmjResult().toJson().size(), 24u);
  EXPECT_EQ(dldjResult().toJson().size(), 20u);
  EXPECT_EQ(cmjResult().toJson().begin().key(), "jumpHeightCm");
  EXPECT_TRUE(cmjResult().toJson()["timeToTakeOffMs"].is_number_integer());
  EXPECT_TRUE(cmjResult().toJson()["peakForceN"].is_number_float());
}

TEST(JumpAnalysisTest, ProcedureMetadataRoundTrips) {
  PerformanceProcedureMetadataV2 v2;
  v2.procedureType = PerformanceProcedureType::doubleLegDropJump;
  v2.trialIndex = 2;
  v2.plannedTrialCount = 3;
  v2.previousTrialsFileNames = {"a.load", "b.load"};
  v2.timeToSignalMs = 3000;
  v2.timeFromSignalToEndMs = 5000;
  v2.dldjSettings = DldjProcedureSettings{40.5, 250};
  v2.analysisVersion = "2.1.0";
  v2.analysisOutcome = dldjResult();
  const OmbrilexMeasurementPerformanceProcedureMetadata metadata[] = {
      v2, CmjProcedureMetadata{3, {"x.load"}, 2, 4}};
  for (const auto& m : metadata) EXPECT_EQ(roundTrip(m), m);
  EXPECT_EQ(metadata[1].toJson().dump(),
            R"({"numberOfTrials":3,"previousTrialsFileNames":["x.load"],"timeToSignalS":2,"timeFromSignalToEndS":4,)"
            R"("_key":"cmj"})");
}

TEST(JumpAnalysisTest, ErrorOutcomeWithoutDropJumpSettings) {
  PerformanceProcedureMetadataV2 v2;
  v2.analysisVersion = "1";
  v2.analysisOutcome = AnalysisError{AnalysisDomain::counterMovementJump, AnalysisErrorReason::peakNotFound, ""};
  const auto written = v2.toJson();
  EXPECT_TRUE(written["dldjSettings"].is_null());
  EXPECT_EQ(written["analysisOutcome"].dump(),
            R"({"domain":"counterMovementJump","reason":"peakNotFound","details":"","_key":"analysisError"})");
  EXPECT_EQ(written["_key"], "performanceProcedureV2");
  EXPECT_EQ(written["procedureType"], "counterMovementJump");
  EXPECT_EQ(roundTrip(v2), v2);
}

TEST(JumpAnalysisTest, ErrorTexts) {
  const auto read = AnalysisError::fromJson(json::parse(R"({"domain": "counterMovementJump", "reason": "peakNotFound"})"));
  ASSERT_TRUE(read.isSuccess());
  EXPECT_EQ(read.value().details, "");
  EXPECT_EQ(read.value().code(), "counterMovementJump.peakNotFound");
  EXPECT_EQ(read.value().toString(), "[counterMovementJump.peakNotFound]");
  const AnalysisError detailed{AnalysisDomain::doubleLegDropJump, AnalysisErrorReason::invalidBoxHeight, "box 0 cm"};
  EXPECT_EQ(detailed.toString(), "[doubleLegDropJump.invalidBoxHeight] box 0 cm");
  EXPECT_EQ(textOf(AnalysisErrorReason::toeOffZero), "AnalysisErrorReason.toeOffZero");
  EXPECT_EQ(textOf(AnalysisFailureType::invalidInput), "AnalysisFailureType.invalidInput");
  EXPECT_EQ(textOf(PerformanceProcedureType::stopJump), "PerformanceProcedureType.stopJump");
}

TEST(JumpAnalysisTest, ReadingRejectsWhatItCannotRead) {
  EXPECT_EQ(OmbrilexMeasurementPerformanceProcedureMetadata::fromJson(json::parse(R"({"_key": "stopJump"})")).failure(),
            "Unknown runtimeType: stopJump");
  EXPECT_EQ(JumpAnalysisOutcome::fromJson(json::parse(R"({"_key": "sprint"})")).failure(),
            "Unknown jump analysis outcome: sprint");
  EXPECT_TRUE(JumpAnalysisOutcome::fromJson(json::parse("[1, 2]")).isFailure());
  EXPECT_TRUE(OmbrilexMeasurementPerformanceProcedureMetadata::fromJson(json::parse("null")).isFailure());

  auto cmj = json::parse(cmjResult().toJson().dump());
  cmj["timeToTakeOffMs"] = 12.7;
  EXPECT_EQ(CmjAnalysisResult::fromJson(cmj).value().timeToTakeOffMs, 12);  // cut towards zero
  cmj["jumpHeightCm"] = 35;
  EXPECT_EQ(CmjAnalysisResult::fromJson(cmj).value().jumpHeightCm, 35.0);  // integers are doubles too
  cmj.erase("rsiMod");
  EXPECT_TRUE(CmjAnalysisResult::fromJson(cmj).isFailure());
  cmj = json::parse(cmjResult().toJson().dump());
  cmj["peakForceN"] = "2000";
  EXPECT_TRUE(CmjAnalysisResult::fromJson(cmj).isFailure());

  auto error = json::parse(R"({"domain": "counterMovementJump", "reason": "sprintTooShort"})");
  EXPECT_TRUE(AnalysisError::fromJson(error).isFailure());

  auto cmjProcedure = json::parse(R"({"numberOfTrials": 1, "previousTrialsFileNames": [1], "timeToSignalS": 1,
                                      "timeFromSignalToEndS": 1, "_key": "cmj"})");
  EXPECT_TRUE(CmjProcedureMetadata::fromJson(cmjProcedure).isFailure());
}

TEST(JumpAnalysisTest, CmjReport) {
  EXPECT_EQ(cmjResult().toString(),
            "CMJ Analysis Result:\n"
            "Jump Height: 35.2 cm\n"
            "Peak Power: 3500.46 W (50.00 W/kg)\n"
            "Peak Power Left: 1750.10 W\n"
            "Peak Power Right: 1750.20 W\n"
            "Peak Power Symmetry Index: 0.50 %\n"
            "Peak Force: 2000.00 N (28.57 N/kg)\n"
            "Peak Force Left: 1000.00 N\n"
            "Peak Force Right: 1000.00 N\n"
            "Peak Force Symmetry Index: 0.00 %\n"
            "Propulsive Impulse: 220.01 Ns\n"
            "Propulsive Impulse Left: 110.00 Ns\n"
            "Propulsive Impulse Right: 110.00 Ns\n"
            "Propulsive Impulse Symmetry Index: 1.25 %\n"
            "Rate of Force Development: 8000.00 N/s\n"
            "Rate of Force Development Left: 4000.00 N/s\n"
            "Rate of Force Development Right: 4000.00 N/s\n"
            "Rate of Force Development Symmetry Index: 2.00 %\n"
            "RSI Mod: 0.46\n"
            "Time to Take Off: 750 ms\n"
            "Propulsive Phase Duration: 250 ms\n"
            "Time to Peak Power: 700 ms");
}

}  // namespace
}  // namespace quantorium
