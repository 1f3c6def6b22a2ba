/*
 * Converts the metadata of a jump procedure between the domain structs and their zelvo_buffers
 * tables, for writing and for reading. Both directions tell a legacy CMJ record from a V2 record
 * and take a separate path for each. On the V2 path the procedure type decides which settings and
 * which analysis outcome are allowed, and a mismatch is refused both ways. The helpers throw
 * MetadataError at the first fault, and the two functions at the end catch it: the writer returns
 * the message as a Failure, the reader logs it and yields no metadata. Nothing is kept between
 * calls.
 */
#include "force_files/performance_procedure_metadata_converter.h"

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <utility>
#include <variant>

#include "domain/enum_names.h"
#include "foundation/failure_reason.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace zb = zelvo_buffers;

namespace {

// A fault of the metadata itself; its message is what the caller sees.
struct MetadataError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string typeName(PerformanceProcedureType type) { return std::string(nameOf(type)); }

// Narrows a signed domain number to the buffer's unsigned type, or throws with the field's name.
// For uint16_t, 65535 passes, while 65536 gives "Invalid value: Not in inclusive range 0..65535:
// 65536 (trialIndex)". Without the check a negative duration would wrap to a huge positive one.
template <class T>
T checkedUnsigned(std::int64_t value, const char* name) {
  // The limit must itself fit in int64_t, so T has to be narrower than 64 bits: the maximum of
  // uint64_t would turn into -1 here and every value would be refused.
  constexpr auto high = static_cast<std::int64_t>(std::numeric_limits<T>::max());
  if (value < 0 || value > high) {
    throw MetadataError("Invalid value: Not in inclusive range 0.." + std::to_string(high) + ": " + std::to_string(value) +
                        " (" + name + ")");
  }
  return static_cast<T>(value);
}

// Used in both directions: the writer compares an error's domain with it, and the reader restores
// the domain from it, because the buffer holds only the reason and the details.
AnalysisDomain analysisDomainFor(PerformanceProcedureType type) {
  switch (type) {
    case PerformanceProcedureType::counterMovementJump: return AnalysisDomain::counterMovementJump;
    case PerformanceProcedureType::doubleLegDropJump: return AnalysisDomain::doubleLegDropJump;
    default: throw MetadataError("Unsupported jump procedure type: " + typeName(type) + ".");
  }
}

// The way back is the dldj test in performanceMetadataV2FromBuffer, which reads any other value as
// CMJ. A further procedure type therefore needs a change in both places, and in analysisDomainFor.
zb::JumpProcedureType procedureTypeToBuffer(PerformanceProcedureType type) {
  switch (type) {
    case PerformanceProcedureType::counterMovementJump: return zb::JumpProcedureType::cmj;
    case PerformanceProcedureType::doubleLegDropJump: return zb::JumpProcedureType::dldj;
    default: throw MetadataError("Unsupported jump procedure type: " + typeName(type) + ".");
  }
}

// Keeps the rule that DLDJ settings are present exactly when the type is doubleLegDropJump. The
// reader enforces the same rule, so metadata that broke it could be written but not read again.
void validateProcedureSettings(const PerformanceProcedureMetadataV2& m) {
  if (m.procedureType != PerformanceProcedureType::counterMovementJump &&
      m.procedureType != PerformanceProcedureType::doubleLegDropJump) {
    throw MetadataError("Unsupported jump procedure type: " + typeName(m.procedureType) + ".");
  }
  if (m.procedureType == PerformanceProcedureType::doubleLegDropJump && !m.dldjSettings) {
    throw MetadataError("DLDJ metadata must contain DLDJ settings.");
  }
  if (m.procedureType == PerformanceProcedureType::counterMovementJump && m.dldjSettings) {
    throw MetadataError("CMJ metadata must not contain DLDJ settings.");
  }
}

// All four arguments are doubles, so the compiler cannot notice a swapped pair. Callers must keep
// the order total, left, right, symmetry index.
zb::JumpBilateralMetricObjectBuilder bilateral(double total, double left, double right, double symmetryIndex) {
  return {.total = total, .left = left, .right = right, .symmetryIndex = symmetryIndex};
}

// Gathers the flat total, left, right and symmetry fields of each quantity into one bilateral
// metric; cmjResultFromBuffer spreads them out again, so a field added here must be added there
// too. Values are copied without scaling, which means rateOfForceDevelopment has to be in newtons
// per second already.
zb::CmjAnalysisResultObjectBuilder cmjResultToBuffer(const CmjAnalysisResult& r) {
  zb::CmjAnalysisResultObjectBuilder out{
      .jumpHeightCm = r.jumpHeightCm,
      .peakPowerW = bilateral(r.peakPowerW, r.peakPowerLeftW, r.peakPowerRightW, r.peakPowerSymmetryIndex),
      .peakPowerWPerKg = r.peakPowerWPerKg,
      .peakForceN = bilateral(r.peakForceN, r.peakForceLeftN, r.peakForceRightN, r.peakForceSymmetryIndex),
      .peakForceNPerKg = r.peakForceNPerKg,
      .propulsiveImpulseNs = bilateral(r.propulsiveImpulseNs, r.propulsiveImpulseLeftNs, r.propulsiveImpulseRightNs,
                                       r.propulsiveImpulseSymmetryIndex),
      .rateOfForceDevelopmentNPerS = bilateral(r.rateOfForceDevelopment, r.rateOfForceDevelopmentLeft,
                                               r.rateOfForceDevelopmentRight, r.rateOfForceDevelopmentSymmetryIndex),
      .rsiMod = r.rsiMod};
  // The durations are signed in the domain and unsigned in the buffer. A single one out of range,
  // such as -1, makes the conversion of the whole metadata fail.
  out.timeToTakeOffMs = checkedUnsigned<std::uint32_t>(r.timeToTakeOffMs, "timeToTakeOffMs");
  out.propulsivePhaseDurationMs = checkedUnsigned<std::uint32_t>(r.propulsivePhaseDurationMs, "propulsivePhaseDurationMs");
  out.timeToPeakPowerMs = checkedUnsigned<std::uint32_t>(r.timeToPeakPowerMs, "timeToPeakPowerMs");
  return out;
}

// Same scheme as cmjResultToBuffer, with ground contact and braking times and without a rate of
// force development. dldjResultFromBuffer is its inverse.
zb::DldjAnalysisResultObjectBuilder dldjResultToBuffer(const DldjAnalysisResult& r) {
  zb::DldjAnalysisResultObjectBuilder out{.jumpHeightCm = r.jumpHeightCm};
  out.groundContactTimeMs = checkedUnsigned<std::uint32_t>(r.groundContactTimeMs, "groundContactTimeMs");
  out.rsi = r.rsi;
  out.peakForceN = bilateral(r.peakForceN, r.peakForceLeftN, r.peakForceRightN, r.peakForceSymmetryIndex);
  out.peakForceNPerKg = r.peakForceNPerKg;
  out.propulsiveImpulseNs = bilateral(r.propulsiveImpulseNs, r.propulsiveImpulseLeftNs, r.propulsiveImpulseRightNs,
                                      r.propulsiveImpulseSymmetryIndex);
  out.peakPowerW = bilateral(r.peakPowerW, r.peakPowerLeftW, r.peakPowerRightW, r.peakPowerSymmetryIndex);
  out.peakPowerWPerKg = r.peakPowerWPerKg;
  out.brakingPhaseDurationMs = checkedUnsigned<std::uint32_t>(r.brakingPhaseDurationMs, "brakingPhaseDurationMs");
  out.propulsivePhaseDurationMs = checkedUnsigned<std::uint32_t>(r.propulsivePhaseDurationMs, "propulsivePhaseDurationMs");
  return out;
}

// Serves only the mismatch message of analysisOutcomeToBuffer, where an error outcome has already
// returned or thrown.
std::string outcomeTypeName(const JumpAnalysisOutcome& outcome) {
  if (outcome.as<CmjAnalysisResult>()) return "CmjAnalysisResult";
  if (outcome.as<DldjAnalysisResult>()) return "DldjAnalysisResult";
  return "AnalysisError";
}

// Returns the table together with its type id, so that the two fields written from them always
// agree. A result is taken only when it fits the procedure type: a CMJ result under
// doubleLegDropJump fails both result tests, is no error either, and ends at the last throw.
std::pair<zb::JumpAnalysisOutcomeTypeIdTableBuilder, zb::JumpAnalysisOutcomeTypeId> analysisOutcomeToBuffer(
    const JumpAnalysisOutcome& outcome, PerformanceProcedureType type) {
  if (const auto* cmj = outcome.as<CmjAnalysisResult>(); cmj && type == PerformanceProcedureType::counterMovementJump) {
    return {cmjResultToBuffer(*cmj), zb::JumpAnalysisOutcomeTypeId::CmjAnalysisResult};
  }
  if (const auto* dldj = outcome.as<DldjAnalysisResult>(); dldj && type == PerformanceProcedureType::doubleLegDropJump) {
    return {dldjResultToBuffer(*dldj), zb::JumpAnalysisOutcomeTypeId::DldjAnalysisResult};
  }
  if (const auto* error = outcome.as<AnalysisError>()) {
    // The domain is not stored, so a wrong one would be lost silently: a DLDJ error under a CMJ
    // procedure would come back as a CMJ error.
    if (error->domain != analysisDomainFor(type)) {
      throw MetadataError("Analysis error domain " + std::string(nameOf(error->domain)) + " does not match procedure type " +
                          typeName(type) + ".");
    }
    // The reason is stored by name, not by number, and errorReasonFromBuffer looks that name up
    // again. Renaming a reason makes metadata already stored with the old name undecodable.
    return {zb::JumpAnalysisErrorObjectBuilder{.reason = std::string(nameOf(error->reason)), .details = error->details},
            zb::JumpAnalysisOutcomeTypeId::JumpAnalysisError};
  }
  throw MetadataError("Analysis outcome " + outcomeTypeName(outcome) + " does not match procedure type " + typeName(type) + ".");
}

// Builds the V2 table, or throws at the first value that does not fit. The settings are validated
// first, so the outcome conversion after it only sees a supported procedure type.
zb::PerformanceProcedureMetadataV2ObjectBuilder performanceMetadataV2ToBuffer(const PerformanceProcedureMetadataV2& m) {
  validateProcedureSettings(m);
  auto [outcome, outcomeType] = analysisOutcomeToBuffer(m.analysisOutcome, m.procedureType);
  zb::PerformanceProcedureMetadataV2ObjectBuilder out{.procedureType = procedureTypeToBuffer(m.procedureType)};
  out.trialIndex = checkedUnsigned<std::uint16_t>(m.trialIndex, "trialIndex");
  out.plannedTrialCount = checkedUnsigned<std::uint16_t>(m.plannedTrialCount, "plannedTrialCount");
  out.timeToSignalMs = checkedUnsigned<std::uint32_t>(m.timeToSignalMs, "timeToSignalMs");
  out.timeFromSignalToEndMs = checkedUnsigned<std::uint32_t>(m.timeFromSignalToEndMs, "timeFromSignalToEndMs");
  // For a CMJ the field stays unset, which the reader relies on: it refuses CMJ metadata that
  // holds settings.
  if (m.dldjSettings) {
    out.dldjSettings = zb::DldjProcedureSettingsObjectBuilder{
        .boxHeightCm = m.dldjSettings->boxHeightCm,
        .maximumGroundContactTimeMs =
            checkedUnsigned<std::uint32_t>(m.dldjSettings->maximumGroundContactTimeMs, "maximumGroundContactTimeMs")};
  }
  out.previousTrialsFileNames = m.previousTrialsFileNames;
  out.analysisVersion = m.analysisVersion;
  // Id and table must be set as a pair; the reader treats a NONE id or an absent table as a
  // missing outcome.
  out.analysisOutcomeType = outcomeType;
  out.analysisOutcome = std::move(outcome);
  return out;
}

// ---- reading

template <class T>
T unwrap(Result<std::string, T> result) {
  // Turns a failed field access into the same exception as the other faults, so the reading code
  // can run straight through without testing each Result.
  if (result.isFailure()) throw MetadataError(failureReason(result, "a metadata value could not be read"));
  return std::move(result).value();
}

// Copies each name into a string of its own, so the list does not depend on the buffer's lifetime.
// The order is kept, and an empty vector gives an empty list.
std::vector<std::string> namesOf(const zb::StringVector& names) {
  std::vector<std::string> out;
  for (const auto name : names) out.emplace_back(name);
  return out;
}

// The four numbers of a bilateral metric as plain values. requiredMetric fills them by position,
// so the member order matters.
struct Metric {
  double total, left, right, symmetryIndex;
};

// An absent metric is an error and not a set of zeros, which could pass for a real measurement. It
// costs the whole metadata, not just this quantity.
Metric requiredMetric(const std::optional<zb::JumpBilateralMetric>& metric, const char* name) {
  if (!metric) throw MetadataError(std::string("Analysis result is missing ") + name + ".");
  return {metric->total(), metric->left(), metric->right(), metric->symmetryIndex()};
}

// Fetches the four required metrics before it builds the result, so a gap is reported by the
// buffer's field name, for example "Analysis result is missing peakForceN."
CmjAnalysisResult cmjResultFromBuffer(const zb::CmjAnalysisResult& t) {
  const auto power = requiredMetric(t.peakPowerW(), "peakPowerW");
  const auto force = requiredMetric(t.peakForceN(), "peakForceN");
  const auto impulse = requiredMetric(t.propulsiveImpulseNs(), "propulsiveImpulseNs");
  const auto rfd = requiredMetric(t.rateOfForceDevelopmentNPerS(), "rateOfForceDevelopmentNPerS");
  return {.jumpHeightCm = t.jumpHeightCm(),
          .peakPowerW = power.total,
          .peakPowerWPerKg = t.peakPowerWPerKg(),
          .peakPowerLeftW = power.left,
          .peakPowerRightW = power.right,
          .peakPowerSymmetryIndex = power.symmetryIndex,
          .peakForceN = force.total,
          .peakForceNPerKg = t.peakForceNPerKg(),
          .peakForceLeftN = force.left,
          .peakForceRightN = force.right,
          .peakForceSymmetryIndex = force.symmetryIndex,
          .propulsiveImpulseNs = impulse.total,
          .propulsiveImpulseLeftNs = impulse.left,
          .propulsiveImpulseRightNs = impulse.right,
          .propulsiveImpulseSymmetryIndex = impulse.symmetryIndex,
          .rateOfForceDevelopment = rfd.total,
          .rateOfForceDevelopmentLeft = rfd.left,
          .rateOfForceDevelopmentRight = rfd.right,
          .rateOfForceDevelopmentSymmetryIndex = rfd.symmetryIndex,
          .rsiMod = t.rsiMod(),
          .timeToTakeOffMs = t.timeToTakeOffMs(),
          .propulsivePhaseDurationMs = t.propulsivePhaseDurationMs(),
          .timeToPeakPowerMs = t.timeToPeakPowerMs()};
}

// Undoes dldjResultToBuffer. Three metrics are required here, and the plain numbers are taken as
// they are stored.
DldjAnalysisResult dldjResultFromBuffer(const zb::DldjAnalysisResult& t) {
  const auto force = requiredMetric(t.peakForceN(), "peakForceN");
  const auto impulse = requiredMetric(t.propulsiveImpulseNs(), "propulsiveImpulseNs");
  const auto power = requiredMetric(t.peakPowerW(), "peakPowerW");
  return {.jumpHeightCm = t.jumpHeightCm(),
          .groundContactTimeMs = t.groundContactTimeMs(),
          .rsi = t.rsi(),
          .peakForceN = force.total,
          .peakForceNPerKg = t.peakForceNPerKg(),
          .peakForceLeftN = force.left,
          .peakForceRightN = force.right,
          .peakForceSymmetryIndex = force.symmetryIndex,
          .propulsiveImpulseNs = impulse.total,
          .propulsiveImpulseLeftNs = impulse.left,
          .propulsiveImpulseRightNs = impulse.right,
          .propulsiveImpulseSymmetryIndex = impulse.symmetryIndex,
          .peakPowerW = power.total,
          .peakPowerWPerKg = t.peakPowerWPerKg(),
          .peakPowerLeftW = power.left,
          .peakPowerRightW = power.right,
          .peakPowerSymmetryIndex = power.symmetryIndex,
          .brakingPhaseDurationMs = t.brakingPhaseDurationMs(),
          .propulsivePhaseDurationMs = t.propulsivePhaseDurationMs()};
}

// Finds the reason by its exact, case-sensitive name and casts the index to the enum: a match at
// index 2 becomes the enumerator with value 2. This holds only while the names stand in the order
// of the enumerators and these count up from 0 without gaps.
AnalysisErrorReason errorReasonFromBuffer(std::optional<std::string_view> text) {
  if (!text) throw MetadataError("Analysis error is missing its reason.");
  const auto& names = EnumNames<AnalysisErrorReason>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == *text) return static_cast<AnalysisErrorReason>(i);
  }
  throw MetadataError("Unknown analysis error reason: " + std::string(*text) + ".");
}

// Mirrors analysisOutcomeToBuffer: a result must fit the procedure type, while an error is
// accepted for either type and takes its domain from it. Absent details become an empty string.
JumpAnalysisOutcome analysisOutcomeFromBuffer(const zb::JumpAnalysisOutcomeTypeIdTable& table, PerformanceProcedureType type) {
  if (const auto* cmj = std::get_if<zb::CmjAnalysisResult>(&table); cmj && type == PerformanceProcedureType::counterMovementJump) {
    return cmjResultFromBuffer(*cmj);
  }
  if (const auto* dldj = std::get_if<zb::DldjAnalysisResult>(&table); dldj && type == PerformanceProcedureType::doubleLegDropJump) {
    return dldjResultFromBuffer(*dldj);
  }
  if (const auto* error = std::get_if<zb::JumpAnalysisError>(&table)) {
    return AnalysisError{.domain = analysisDomainFor(type),
                         .reason = errorReasonFromBuffer(error->reason()),
                         .details = std::string(error->details().value_or(""))};
  }
  // Errors have returned above, so what is left here is a result of the wrong kind, named for the
  // message.
  const std::string stored = std::holds_alternative<zb::CmjAnalysisResult>(table) ? "CmjAnalysisResult" : "DldjAnalysisResult";
  throw MetadataError("Analysis outcome " + stored + " does not match procedure type " + typeName(type) + ".");
}

// Checks the required parts in turn and throws at the first one missing, so no partly filled
// metadata gets out. The type is settled before the settings and the outcome, since both are
// judged against it.
PerformanceProcedureMetadataV2 performanceMetadataV2FromBuffer(const zb::PerformanceProcedureMetadataV2& t) {
  const auto names = t.previousTrialsFileNames();
  if (!names) throw MetadataError("V2 procedure metadata is missing previousTrialsFileNames.");
  const auto version = t.analysisVersion();
  if (!version) throw MetadataError("V2 procedure metadata is missing analysisVersion.");
  const auto type = unwrap(t.procedureType()) == zb::JumpProcedureType::dldj ? PerformanceProcedureType::doubleLegDropJump
                                                                               : PerformanceProcedureType::counterMovementJump;
  std::optional<DldjProcedureSettings> settings;
  if (const auto stored = t.dldjSettings()) {
    settings = DldjProcedureSettings{.boxHeightCm = stored->boxHeightCm(),
                                     .maximumGroundContactTimeMs = stored->maximumGroundContactTimeMs()};
  }
  // Settings and type must agree in both directions, as in validateProcedureSettings; neither one
  // is corrected to suit the other.
  if (type == PerformanceProcedureType::counterMovementJump && settings) {
    throw MetadataError("CMJ metadata contains DLDJ settings.");
  }
  if (type == PerformanceProcedureType::doubleLegDropJump && !settings) {
    throw MetadataError("DLDJ metadata is missing DLDJ settings.");
  }
  const auto outcomeType = unwrap(t.analysisOutcomeType());
  const auto outcome = unwrap(t.analysisOutcome());
  // Three separate gaps count as a missing outcome: no type id, the id NONE, or no table. The test
  // must come before *outcome is read below.
  if (!outcomeType || *outcomeType == zb::JumpAnalysisOutcomeTypeId::NONE || !outcome) {
    throw MetadataError("V2 procedure metadata is missing analysisOutcome.");
  }
  return {.procedureType = type,
          .trialIndex = t.trialIndex(),
          .plannedTrialCount = t.plannedTrialCount(),
          .previousTrialsFileNames = namesOf(*names),
          .timeToSignalMs = t.timeToSignalMs(),
          .timeFromSignalToEndMs = t.timeFromSignalToEndMs(),
          .dldjSettings = settings,
          .analysisVersion = std::string(*version),
          .analysisOutcome = analysisOutcomeFromBuffer(*outcome, type)};
}

// The legacy record counts its times in whole seconds and holds neither settings nor an analysis.
// It stays a CmjProcedureMetadata and is not raised to V2, so the caller can still tell the two
// apart. An empty list of names is accepted, an absent one throws.
CmjProcedureMetadata legacyCmjMetadataFromBuffer(const zb::CmjProcedureMetadata& t) {
  const auto names = t.previousTrialsFileNames();
  if (!names) throw MetadataError("Legacy CMJ metadata is missing previousTrialsFileNames.");
  return {.numberOfTrials = t.numberOfTrials(),
          .previousTrialsFileNames = namesOf(*names),
          .timeToSignalS = t.timeToSignalS(),
          .timeFromSignalToEndS = t.timeFromSignalToEndS()};
}

}  // namespace

Result<std::string, std::optional<ProcedureMetadataBuffer>> performanceMetadataToBuffer(
    const std::optional<OmbrilexMeasurementPerformanceProcedureMetadata>& metadata) {
  using Out = std::optional<ProcedureMetadataBuffer>;
  // No metadata is a success with an empty optional, which keeps it distinct from metadata that
  // could not be converted.
  if (!metadata) return Success(Out());
  if (const auto* legacy = metadata->as<CmjProcedureMetadata>()) {
    return Success(Out(ProcedureMetadataBuffer{
        zb::CmjProcedureMetadataObjectBuilder{.numberOfTrials = static_cast<std::uint8_t>(legacy->numberOfTrials),
                                              .previousTrialsFileNames = legacy->previousTrialsFileNames,
                                              .timeToSignalS = static_cast<std::uint8_t>(legacy->timeToSignalS),
                                              .timeFromSignalToEndS = static_cast<std::uint8_t>(legacy->timeFromSignalToEndS)},
        zb::PerformanceProcedureMetadataTypeId::CmjProcedureMetadata}));
  }
  // Only MetadataError becomes a Failure with its message; any other exception passes on to the
  // caller.
  try {
    return Success(Out(ProcedureMetadataBuffer{performanceMetadataV2ToBuffer(*metadata->as<PerformanceProcedureMetadataV2>()),
                                               zb::PerformanceProcedureMetadataTypeId::PerformanceProcedureMetadataV2}));
  } catch (const MetadataError& error) {
    return Failure(std::string(error.what()));
  }
}

// An empty result means either that nothing was stored or that it could not be decoded; only the
// second leaves a warning in the log. Broken metadata therefore does not stop the caller from
// using the rest of what it reads.
std::optional<OmbrilexMeasurementPerformanceProcedureMetadata> performanceMetadataFromBuffer(
    const std::optional<zb::PerformanceProcedureMetadataTypeIdTable>& table) {
  if (!table) return std::nullopt;
  try {
    if (const auto* legacy = std::get_if<zb::CmjProcedureMetadata>(&*table)) return legacyCmjMetadataFromBuffer(*legacy);
    // std::get throws std::bad_variant_access when the table holds another alternative. The
    // handler below takes std::exception, not just MetadataError, so that case also ends as a
    // warning and no metadata.
    return performanceMetadataV2FromBuffer(std::get<zb::PerformanceProcedureMetadataV2>(*table));
  } catch (const std::exception& error) {
    measurementIoLog()->warning(std::string("Could not decode performance procedure metadata: ") + error.what());
    return std::nullopt;
  }
}

}  // namespace quantorium
