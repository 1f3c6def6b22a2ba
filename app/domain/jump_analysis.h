/*
 * Declares value types that carry a jump test between memory and JSON, with the parsing direction
 * returning either the value or a text saying what failed. Two wrapper classes close over fixed
 * sets of alternatives: JumpAnalysisOutcome holds metrics or an error, and
 * OmbrilexMeasurementPerformanceProcedureMetadata holds one of two procedure records. The records
 * nest, since the V2 record embeds an outcome and, where present, the drop-jump settings. A reader
 * asks a wrapper for a concrete type with as<T>() and tests the pointer it gets.
 */
#pragma once
// The description of a jump procedure stored with a force measurement, and the outcome of its
// analysis: jump metrics or a structured error. Each kind writes its discriminator under "_key".

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "domain/enum_names.h"

namespace quantorium {

enum class PerformanceProcedureType { counterMovementJump, doubleLegDropJump, singleLegDropJump, stopJump };

// The position in names is the enumerator's value, so both lists must keep the same order:
// stopJump is 3 and names[3] is "stopJump".
template <>
struct EnumNames<PerformanceProcedureType> {
  static constexpr std::string_view typeName = "PerformanceProcedureType";
  static constexpr std::array<std::string_view, 4> names = {"counterMovementJump", "doubleLegDropJump",
                                                            "singleLegDropJump", "stopJump"};
};

// Covers two of the four procedure types. The enumerators share names and values with
// PerformanceProcedureType, but these are scoped enums, so converting between them takes an
// explicit step.
enum class AnalysisDomain { counterMovementJump, doubleLegDropJump };

template <>
struct EnumNames<AnalysisDomain> {
  static constexpr std::string_view typeName = "AnalysisDomain";
  static constexpr std::array<std::string_view, 2> names = {"counterMovementJump", "doubleLegDropJump"};
};

// A new reason needs its text at the same position in the names below and a larger array size
// there.
enum class AnalysisErrorReason {
  missingLoads,
  invalidSamplingPeriod,
  invalidBoxHeight,
  flightNotFound,
  toeOffZero,
  peakZero,
  cmjStartNotFound,
  dldjStartNotFound,
  concentricStartNotFound,
  bodyweightNotFound,
  peakNotFound,
  troughNotFound,
  rfdTargetsNotFound,
  notImplemented,
};

template <>
struct EnumNames<AnalysisErrorReason> {
  static constexpr std::string_view typeName = "AnalysisErrorReason";
  // Too many texts for the stated size fail to compile, but too few compile and leave blank names
  // at the end. Counting from 0, peakNotFound is 10 and names[10] is "peakNotFound".
  static constexpr std::array<std::string_view, 14> names = {
      "missingLoads",      "invalidSamplingPeriod", "invalidBoxHeight",        "flightNotFound",
      "toeOffZero",        "peakZero",              "cmjStartNotFound",        "dldjStartNotFound",
      "concentricStartNotFound", "bodyweightNotFound", "peakNotFound",          "troughNotFound",
      "rfdTargetsNotFound", "notImplemented"};
};

// How the basic gait analysis classifies its failures.
enum class AnalysisFailureType { invalidInput, unknownError };

template <>
struct EnumNames<AnalysisFailureType> {
  static constexpr std::string_view typeName = "AnalysisFailureType";
  static constexpr std::array<std::string_view, 2> names = {"invalidInput", "unknownError"};
};

struct DldjProcedureSettings {
  double boxHeightCm = 0;
  std::int64_t maximumGroundContactTimeMs = 0;

  // Writes an ordered_json, which keeps keys in the order they are inserted, while fromJson takes
  // a plain json, where the order of keys carries no meaning.
  nlohmann::ordered_json toJson() const;
  static Result<std::string, DldjProcedureSettings> fromJson(const nlohmann::json& json);

  bool operator==(const DldjProcedureSettings&) const = default;
};

// Counter-movement-jump metrics. W, N, Ns, N/s; symmetry indexes in %.
struct CmjAnalysisResult {
  // Metrics start at 0, so a default-constructed result cannot be told apart from one whose
  // computed values are zero.
  double jumpHeightCm = 0;
  double peakPowerW = 0;
  double peakPowerWPerKg = 0;
  double peakPowerLeftW = 0;
  double peakPowerRightW = 0;
  double peakPowerSymmetryIndex = 0;
  double peakForceN = 0;
  double peakForceNPerKg = 0;
  double peakForceLeftN = 0;
  double peakForceRightN = 0;
  double peakForceSymmetryIndex = 0;
  double propulsiveImpulseNs = 0;
  double propulsiveImpulseLeftNs = 0;
  double propulsiveImpulseRightNs = 0;
  double propulsiveImpulseSymmetryIndex = 0;
  double rateOfForceDevelopment = 0;
  double rateOfForceDevelopmentLeft = 0;
  double rateOfForceDevelopmentRight = 0;
  double rateOfForceDevelopmentSymmetryIndex = 0;
  double rsiMod = 0;
  std::int64_t timeToTakeOffMs = 0;
  std::int64_t propulsivePhaseDurationMs = 0;
  std::int64_t timeToPeakPowerMs = 0;

  // Stored documents are recognised by this text, so changing it makes existing ones fail as an
  // unknown "_key".
  static constexpr std::string_view kKey = "cmjAnalysisResult";

  nlohmann::ordered_json toJson() const;
  static Result<std::string, CmjAnalysisResult> fromJson(const nlohmann::json& json);
  // The multi-line report, "CMJ Analysis Result:" first.
  std::string toString() const;

  // Compares doubles exactly, with no tolerance: results that differ in the last bit are unequal,
  // and one holding a NaN is unequal even to itself.
  bool operator==(const CmjAnalysisResult&) const = default;
};

// Drop-jump metrics.
struct DldjAnalysisResult {
  double jumpHeightCm = 0;
  std::int64_t groundContactTimeMs = 0;
  double rsi = 0;
  double peakForceN = 0;
  double peakForceNPerKg = 0;
  double peakForceLeftN = 0;
  double peakForceRightN = 0;
  double peakForceSymmetryIndex = 0;
  double propulsiveImpulseNs = 0;
  double propulsiveImpulseLeftNs = 0;
  double propulsiveImpulseRightNs = 0;
  double propulsiveImpulseSymmetryIndex = 0;
  double peakPowerW = 0;
  double peakPowerWPerKg = 0;
  double peakPowerLeftW = 0;
  double peakPowerRightW = 0;
  double peakPowerSymmetryIndex = 0;
  std::int64_t brakingPhaseDurationMs = 0;
  std::int64_t propulsivePhaseDurationMs = 0;

  static constexpr std::string_view kKey = "dldjAnalysisResult";

  nlohmann::ordered_json toJson() const;
  static Result<std::string, DldjAnalysisResult> fromJson(const nlohmann::json& json);

  bool operator==(const DldjAnalysisResult&) const = default;
};

// Domain and reason together form the code. A default-constructed error has the code
// "counterMovementJump.notImplemented" and, without details, prints as
// "[counterMovementJump.notImplemented]".
struct AnalysisError {
  AnalysisDomain domain = AnalysisDomain::counterMovementJump;
  AnalysisErrorReason reason = AnalysisErrorReason::notImplemented;
  std::string details;  // "" when there are none

  static constexpr std::string_view kKey = "analysisError";

  // "counterMovementJump.peakNotFound"
  std::string code() const;
  // "[code]", then a blank and the details when there are any.
  std::string toString() const;

  nlohmann::ordered_json toJson() const;
  // A missing or null "details" reads as "".
  static Result<std::string, AnalysisError> fromJson(const nlohmann::json& json);

  bool operator==(const AnalysisError&) const = default;
};

// Metrics or error.
class JumpAnalysisOutcome {
 public:
  using Kind = std::variant<CmjAnalysisResult, DldjAnalysisResult, AnalysisError>;

  JumpAnalysisOutcome(Kind kind) : _kind(std::move(kind)) {}
  // The constructors per alternative are implicit on purpose of use such as "analysisOutcome =
  // AnalysisError{}" below: going through Kind alone would need two user-defined conversions,
  // which copy initialization does not allow.
  JumpAnalysisOutcome(CmjAnalysisResult result) : _kind(std::move(result)) {}
  JumpAnalysisOutcome(DldjAnalysisResult result) : _kind(std::move(result)) {}
  JumpAnalysisOutcome(AnalysisError error) : _kind(std::move(error)) {}

  const Kind& kind() const { return _kind; }
  template <class T>
  const T* as() const {
    // Null when another alternative is held. The pointer refers into this object, so it must not
    // outlive it or be kept across an assignment to it.
    return std::get_if<T>(&_kind);
  }

  // The kind's fields, then "_key".
  nlohmann::ordered_json toJson() const;
  // An unknown "_key" fails with "Unknown jump analysis outcome: " and the key.
  static Result<std::string, JumpAnalysisOutcome> fromJson(const nlohmann::json& json);

  bool operator==(const JumpAnalysisOutcome&) const = default;

 private:
  Kind _kind;
};

// The older counter-movement-jump procedure record; times in whole seconds.
struct CmjProcedureMetadata {
  std::int64_t numberOfTrials = 0;
  std::vector<std::string> previousTrialsFileNames;
  // Seconds here, but milliseconds in PerformanceProcedureMetadataV2: 3 in this field corresponds
  // to 3000 in timeToSignalMs.
  std::int64_t timeToSignalS = 0;
  std::int64_t timeFromSignalToEndS = 0;

  static constexpr std::string_view kKey = "cmj";

  nlohmann::ordered_json toJson() const;
  static Result<std::string, CmjProcedureMetadata> fromJson(const nlohmann::json& json);

  bool operator==(const CmjProcedureMetadata&) const = default;
};

// Unlike CmjProcedureMetadata, this record names its procedure type and carries the analysis
// version and outcome along with the trial's timing.
struct PerformanceProcedureMetadataV2 {
  PerformanceProcedureType procedureType = PerformanceProcedureType::counterMovementJump;
  std::int64_t trialIndex = 0;
  std::int64_t plannedTrialCount = 0;
  std::vector<std::string> previousTrialsFileNames;
  std::int64_t timeToSignalMs = 0;
  std::int64_t timeFromSignalToEndMs = 0;
  // The type does not tie this to procedureType, so test it before use. An empty value and
  // settings full of zeros compare unequal.
  std::optional<DldjProcedureSettings> dldjSettings;
  std::string analysisVersion;
  // JumpAnalysisOutcome has no default constructor, so without this initializer the record could
  // not be default-constructed. Until an analysis is stored it reads as a notImplemented error,
  // whose domain stays counterMovementJump whatever procedureType says.
  JumpAnalysisOutcome analysisOutcome = AnalysisError{};

  static constexpr std::string_view kKey = "performanceProcedureV2";

  nlohmann::ordered_json toJson() const;
  static Result<std::string, PerformanceProcedureMetadataV2> fromJson(const nlohmann::json& json);

  bool operator==(const PerformanceProcedureMetadataV2&) const = default;
};

class OmbrilexMeasurementPerformanceProcedureMetadata {
 public:
  using Kind = std::variant<CmjProcedureMetadata, PerformanceProcedureMetadataV2>;

  // Implicit, so either record can be passed where the wrapper is expected.
  OmbrilexMeasurementPerformanceProcedureMetadata(CmjProcedureMetadata metadata) : _kind(std::move(metadata)) {}
  OmbrilexMeasurementPerformanceProcedureMetadata(PerformanceProcedureMetadataV2 metadata)
      : _kind(std::move(metadata)) {}

  const Kind& kind() const { return _kind; }
  template <class T>
  const T* as() const {
    // Null when the other record is held, so code that handles both generations tries one type and
    // then the other.
    return std::get_if<T>(&_kind);
  }

  nlohmann::ordered_json toJson() const;
  // An unknown "_key" fails with "Unknown runtimeType: " and the key.
  static Result<std::string, OmbrilexMeasurementPerformanceProcedureMetadata> fromJson(const nlohmann::json& json);

  bool operator==(const OmbrilexMeasurementPerformanceProcedureMetadata&) const = default;

 private:
  Kind _kind;
};

}  // namespace quantorium
