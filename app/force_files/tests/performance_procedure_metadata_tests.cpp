// Jump-procedure metadata through the metadata block: round trips, every range and consistency
// check on writing, and the tolerant reader on stored tables that do not make sense.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "force_files/performance_procedure_metadata_converter.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"

namespace quantorium {
namespace {

namespace zb = zelvo_buffers;
using Metadata = OmbrilexMeasurementPerformanceProcedureMetadata;

// Peak power has both sides, peak force only a total and the propulsive impulse only a right side,
// so sides left out must come back as left out. The time to take-off is the largest value 32 bits
// can hold.
CmjAnalysisResult cmjResult() {
  CmjAnalysisResult r;
  r.jumpHeightCm = 31.5;
  r.peakPowerW = 3200.25;
  r.peakPowerLeftW = 1500;
  r.peakPowerRightW = 1700.25;
  r.peakPowerSymmetryIndex = -6.2;
  r.peakForceN = 1800;
  r.rateOfForceDevelopmentSymmetryIndex = 3.5;
  r.propulsiveImpulseRightNs = 99.5;
  r.rsiMod = 0.42;
  r.timeToTakeOffMs = 4'294'967'295;
  r.propulsivePhaseDurationMs = 250;
  r.timeToPeakPowerMs = 1;
  return r;
}

// Valid metadata at the upper edge of its ranges: the trial index is the largest 16-bit value and
// the time to signal the largest 32-bit one. The refusal test goes one past each from this base.
PerformanceProcedureMetadataV2 cmjMetadata() {
  PerformanceProcedureMetadataV2 m;
  m.procedureType = PerformanceProcedureType::counterMovementJump;
  m.trialIndex = 65535;
  m.plannedTrialCount = 3;
  m.previousTrialsFileNames = {"trial-1.load", "trial-2.load"};
  m.timeToSignalMs = 4'294'967'295;
  m.timeFromSignalToEndMs = 3000;
  m.analysisVersion = "2.1.0";
  m.analysisOutcome = cmjResult();
  return m;
}

// The file list and the version are present but empty. They must not turn into missing values on
// the way, because the reader refuses a table that lacks either.
PerformanceProcedureMetadataV2 dldjMetadata() {
  PerformanceProcedureMetadataV2 m;
  m.procedureType = PerformanceProcedureType::doubleLegDropJump;
  m.previousTrialsFileNames = {};
  m.dldjSettings = DldjProcedureSettings{.boxHeightCm = 40.5, .maximumGroundContactTimeMs = 4'294'967'295};
  m.analysisVersion = "";
  DldjAnalysisResult r;
  r.groundContactTimeMs = 210;
  r.rsi = 1.25;
  r.peakPowerLeftW = 12;
  r.brakingPhaseDurationMs = 80;
  m.analysisOutcome = r;
  return m;
}

// Through the bytes of a whole metadata block, as a file holds it.
std::optional<Metadata> throughBlock(const std::optional<Metadata>& metadata) {
  auto buffer = performanceMetadataToBuffer(metadata);
  // A function that returns a value cannot use ASSERT, so a failed conversion is recorded here and
  // the code runs on.
  EXPECT_TRUE(buffer.isSuccess()) << buffer.toString();
  zb::LoadFileMetadataObjectBuilder block{.comment = std::string("c")};
  // Without metadata the type and value stay unset and the block holds only its comment, which is
  // how none is stored.
  if (buffer.value()) {
    // The type tag and the table are set together, since the tag tells the reader which form the
    // table has.
    block.performanceProcedureMetadataType = buffer.value()->type;
    block.performanceProcedureMetadata = buffer.value()->value;
  }
  auto read = zb::LoadFileMetadata::fromBytes(block.toBytes());
  EXPECT_TRUE(read.isSuccess());
  return performanceMetadataFromBuffer(read.value().performanceProcedureMetadata().value());
}

// A stored current-form table built by hand, to reach states the writer refuses.
std::optional<Metadata> readStored(const zb::PerformanceProcedureMetadataV2ObjectBuilder& table) {
  // Goes round performanceMetadataToBuffer and its checks, but shares the block and the reading
  // side with the helper above.
  zb::LoadFileMetadataObjectBuilder block{
      .performanceProcedureMetadataType = zb::PerformanceProcedureMetadataTypeId::PerformanceProcedureMetadataV2,
      .performanceProcedureMetadata = table};
  auto read = zb::LoadFileMetadata::fromBytes(block.toBytes());
  EXPECT_TRUE(read.isSuccess());
  return performanceMetadataFromBuffer(read.value().performanceProcedureMetadata().value());
}

TEST(PerformanceProcedureMetadataTest, ValidMetadataComesBackEqual) {
  // The error's domain has to name the same jump as the procedure type, so this case starts from
  // the drop-jump metadata.
  auto errorUnderDldj = dldjMetadata();
  errorUnderDldj.analysisOutcome =
      AnalysisError{.domain = AnalysisDomain::doubleLegDropJump, .reason = AnalysisErrorReason::notImplemented, .details = "no take-off"};
  // The last entry is the older form with whole seconds. 255 is the largest trial count that
  // survives in its 8 bits, and the time of 0 must come back as 0 and not as unset.
  const Metadata cases[] = {Metadata(cmjMetadata()), Metadata(dldjMetadata()), Metadata(errorUnderDldj),
                            Metadata(CmjProcedureMetadata{.numberOfTrials = 255, .previousTrialsFileNames = {"a"},
                                                          .timeToSignalS = 3, .timeFromSignalToEndS = 0})};
  for (const auto& metadata : cases) EXPECT_EQ(throughBlock(metadata), metadata) << metadata.toJson().dump();
  EXPECT_EQ(throughBlock(std::nullopt), std::nullopt);
}

TEST(PerformanceProcedureMetadataTest, LegacyIntegersKeepTheirLowEightBits) {
  // The older form does not refuse large numbers as the V2 form does: 300 - 256 leaves 44, and 256
  // leaves 0.
  const auto read = throughBlock(Metadata(CmjProcedureMetadata{.numberOfTrials = 300, .timeToSignalS = 256}));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->as<CmjProcedureMetadata>()->numberOfTrials, 44);
  EXPECT_EQ(read->as<CmjProcedureMetadata>()->timeToSignalS, 0);
}

TEST(PerformanceProcedureMetadataTest, MetadataThatDoesNotFitIsRefusedWithItsReason) {
  // Each row starts from a fresh valid copy and changes one thing, so the reason found belongs to
  // that change.
  auto make = [](auto change) {
    auto m = cmjMetadata();
    change(m);
    return m;
  };
  auto dldj = [](auto change) {
    auto m = dldjMetadata();
    change(m);
    return m;
  };
  const struct {
    PerformanceProcedureMetadataV2 metadata;
    // A part of the message is enough. Most range rows look just for the field's name, while the
    // timeToSignalMs row also pins the allowed range and the refused value.
    std::string reason;
  } cases[] = {
      {make([](auto& m) { m.trialIndex = 65536; }), "trialIndex"},
      {make([](auto& m) { m.trialIndex = -1; }), "trialIndex"},
      {make([](auto& m) { m.plannedTrialCount = 70000; }), "plannedTrialCount"},
      {make([](auto& m) { m.timeToSignalMs = 4'294'967'296; }), "0..4294967295: 4294967296 (timeToSignalMs)"},
      {make([](auto& m) { m.timeFromSignalToEndMs = -5; }), "timeFromSignalToEndMs"},
      {make([](auto& m) {
         // The outcome is replaced as a whole: a result is built, one time is moved one past the
         // 32-bit limit, and it is set anew.
         auto r = cmjResult();
         r.timeToPeakPowerMs = 4'294'967'296;
         m.analysisOutcome = r;
       }),
       "timeToPeakPowerMs"},
      {dldj([](auto& m) { m.dldjSettings->maximumGroundContactTimeMs = -1; }), "maximumGroundContactTimeMs"},
      {dldj([](auto& m) { m.dldjSettings.reset(); }), "DLDJ metadata must contain DLDJ settings."},
      {make([](auto& m) { m.dldjSettings = DldjProcedureSettings{}; }), "CMJ metadata must not contain DLDJ settings."},
      {make([](auto& m) { m.procedureType = PerformanceProcedureType::singleLegDropJump; }),
       "Unsupported jump procedure type: singleLegDropJump."},
      {make([](auto& m) { m.procedureType = PerformanceProcedureType::stopJump; }), "Unsupported jump procedure type: stopJump."},
      {make([](auto& m) { m.analysisOutcome = DldjAnalysisResult{}; }),
       "Analysis outcome DldjAnalysisResult does not match procedure type counterMovementJump."},
      {make([](auto& m) { m.analysisOutcome = AnalysisError{.domain = AnalysisDomain::doubleLegDropJump}; }),
       "Analysis error domain doubleLegDropJump does not match procedure type counterMovementJump."},
  };
  for (const auto& c : cases) {
    const auto result = performanceMetadataToBuffer(Metadata(c.metadata));
    // Stops here on a success, because the next line reads the failure text.
    ASSERT_TRUE(result.isFailure()) << c.reason;
    EXPECT_NE(result.failure()->find(c.reason), std::string::npos) << *result.failure();
  }
}

TEST(PerformanceProcedureMetadataTest, StoredTablesThatMakeNoSenseReadAsNoneWithAWarning) {
  // Only the total is set. The sides of a metric may be missing, while a metric missing as a whole
  // is refused in a row below.
  const zb::JumpBilateralMetricObjectBuilder metric{.total = 1};
  const zb::CmjAnalysisResultObjectBuilder cmj{.peakPowerW = metric, .peakForceN = metric, .propulsiveImpulseNs = metric,
                                               .rateOfForceDevelopmentNPerS = metric};
  auto good = zb::PerformanceProcedureMetadataV2ObjectBuilder{
      .procedureType = zb::JumpProcedureType::cmj,
      .previousTrialsFileNames = std::vector<std::string>{},
      .analysisVersion = std::string("1"),
      .analysisOutcomeType = zb::JumpAnalysisOutcomeTypeId::CmjAnalysisResult,
      .analysisOutcome = cmj};
  // The unchanged table must read, or the rows below could come out as none for a reason other
  // than their own change.
  ASSERT_TRUE(readStored(good));
  auto with = [&](auto change) {
    auto t = good;
    change(t);
    return t;
  };
  const struct {
    zb::PerformanceProcedureMetadataV2ObjectBuilder table;
    std::string warning;
  } cases[] = {
      {with([](auto& t) { t.previousTrialsFileNames.reset(); }), "V2 procedure metadata is missing previousTrialsFileNames."},
      {with([](auto& t) { t.analysisVersion.reset(); }), "V2 procedure metadata is missing analysisVersion."},
      {with([](auto& t) { t.dldjSettings = zb::DldjProcedureSettingsObjectBuilder{}; }), "CMJ metadata contains DLDJ settings."},
      {with([](auto& t) { t.procedureType = zb::JumpProcedureType::dldj; }), "DLDJ metadata is missing DLDJ settings."},
      {with([](auto& t) {
         // Settings are added along with the new type. Without them the table would stop at the
         // missing settings, as in the row before, and never reach the mismatch of the outcome.
         t.procedureType = zb::JumpProcedureType::dldj;
         t.dldjSettings = zb::DldjProcedureSettingsObjectBuilder{};
       }),
       "Analysis outcome CmjAnalysisResult does not match procedure type doubleLegDropJump."},
      {with([](auto& t) {
         // Tag and table are both removed, so the outcome is truly absent and not a tag without a
         // value.
         t.analysisOutcomeType.reset();
         t.analysisOutcome.reset();
       }),
       "V2 procedure metadata is missing analysisOutcome."},
      {with([&](auto& t) {
         auto partial = cmj;
         partial.rateOfForceDevelopmentNPerS.reset();
         t.analysisOutcome = partial;
       }),
       "Analysis result is missing rateOfForceDevelopmentNPerS."},
      {with([](auto& t) {
         t.analysisOutcomeType = zb::JumpAnalysisOutcomeTypeId::JumpAnalysisError;
         // Reasons are matched with their case: this spelling is unknown, while notImplemented
         // further down is read.
         t.analysisOutcome = zb::JumpAnalysisErrorObjectBuilder{.reason = std::string("NotImplemented")};
       }),
       "Unknown analysis error reason: NotImplemented."},
      {with([](auto& t) {
         t.analysisOutcomeType = zb::JumpAnalysisOutcomeTypeId::JumpAnalysisError;
         t.analysisOutcome = zb::JumpAnalysisErrorObjectBuilder{};
       }),
       "Analysis error is missing its reason."},
  };
  for (const auto& c : cases) {
    // A new capture for each row, so a warning from an earlier row cannot satisfy this one.
    testing::LogCapture log(measurementIoLog());
    // A table that makes no sense costs only this part of the metadata: the result is none, with
    // the cause in the log, and no failure reaches the caller.
    EXPECT_EQ(readStored(c.table), std::nullopt) << c.warning;
    EXPECT_TRUE(log.contains("Could not decode performance procedure metadata: " + c.warning)) << c.warning;
  }

  // An error stored without details reads with the procedure's domain and empty details.
  const auto error = readStored(with([](auto& t) {
    t.analysisOutcomeType = zb::JumpAnalysisOutcomeTypeId::JumpAnalysisError;
    t.analysisOutcome = zb::JumpAnalysisErrorObjectBuilder{.reason = std::string("notImplemented")};
  }));
  ASSERT_TRUE(error);
  // The typed access gives a pointer that is null for another kind of outcome, hence the check
  // before it is used.
  const auto* outcome = error->as<PerformanceProcedureMetadataV2>()->analysisOutcome.as<AnalysisError>();
  ASSERT_NE(outcome, nullptr);
  // The table stores no domain of its own here; the base table is a counter movement jump, and the
  // error takes its domain from that.
  EXPECT_EQ(outcome->domain, AnalysisDomain::counterMovementJump);
  EXPECT_EQ(outcome->details, "");
}

}  // namespace
}  // namespace quantorium
