/*
 * Turns the records of jump tests into ordered JSON and back, and formats some of them as text.
 * Purely numeric records are driven by tables of key and member pointer, one table serving both
 * writeFields and readFields; the other records spell their members out. The two types that hold
 * one of several kinds write that kind's own JSON and pick the reader by its discriminator.
 * Failures travel up as texts: inside bailOnFail, ~ yields a value or ends the read, so a bad
 * nested record fails the whole one.
 */
#include "domain/jump_analysis.h"

#include <nlohmann/json.hpp>

#include "foundation/formatting.h"
#include "domain/json_reading.h"

namespace quantorium {

namespace jr = json_reading;

namespace {

// Each record's kKey is stored under this name and discriminatorOf looks for it, so changing it
// makes JSON stored earlier unreadable to the readers that choose by kind.
constexpr const char* kDiscriminator = "_key";

// One numeric field of a metrics record: doubles take any JSON number, integers any JSON number
// cut towards zero.
template <class T>
struct NumericField {
  const char* key;
  // The alternative follows from the type declared in the struct, so changing a member from int64
  // to double there also changes how it is read, with no edit in the table.
  std::variant<double T::*, std::int64_t T::*> member;
};

// Rows come out in table order, which ordered_json keeps. An int64 member stays an integer in the
// JSON, so it reads back without passing through a double.
template <class T, std::size_t N>
void writeFields(const T& value, const std::array<NumericField<T>, N>& fields, nlohmann::ordered_json& json) {
  for (const auto& field : fields) {
    std::visit([&](auto member) { json[field.key] = value.*member; }, field.member);
  }
}

// Members of json that have no row are ignored, the discriminator included, so a record's own
// fromJson does not check which kind it was given. The first row that is missing, null or not a
// number ends the read, and no partly filled record is returned.
template <class T, std::size_t N>
Result<std::string, T> readFields(const nlohmann::json& json, const std::array<NumericField<T>, N>& fields,
                                  const std::string& what) {
  return bailOnFail([&]() -> Result<std::string, T> {
    // Comes first so that a list or a number is reported as not being an object, and not as
    // lacking its first field.
    ~jr::requireObject(json, what);
    T value;
    for (const auto& field : fields) {
      if (std::holds_alternative<double T::*>(field.member)) {
        value.*std::get<double T::*>(field.member) = ~jr::number(json, field.key, what);
      } else {
        value.*std::get<std::int64_t T::*>(field.member) = ~jr::whole<std::int64_t>(json, field.key, what);
      }
    }
    return Success(std::move(value));
  });
}

using C = CmjAnalysisResult;
// A struct member without a row is neither written nor read, so a new metric needs a row here. The
// size must grow with it: a row too many does not compile, but a size larger than the number of
// rows does, and leaves a last entry with a null key. The keys are the stored form, so renaming
// one makes earlier JSON fail on that field.
const std::array<NumericField<C>, 23> kCmjFields = {{
    {"jumpHeightCm", &C::jumpHeightCm},
    {"peakPowerW", &C::peakPowerW},
    {"peakPowerWPerKg", &C::peakPowerWPerKg},
    {"peakPowerLeftW", &C::peakPowerLeftW},
    {"peakPowerRightW", &C::peakPowerRightW},
    {"peakPowerSymmetryIndex", &C::peakPowerSymmetryIndex},
    {"peakForceN", &C::peakForceN},
    {"peakForceNPerKg", &C::peakForceNPerKg},
    {"peakForceLeftN", &C::peakForceLeftN},
    {"peakForceRightN", &C::peakForceRightN},
    {"peakForceSymmetryIndex", &C::peakForceSymmetryIndex},
    {"propulsiveImpulseNs", &C::propulsiveImpulseNs},
    {"propulsiveImpulseLeftNs", &C::propulsiveImpulseLeftNs},
    {"propulsiveImpulseRightNs", &C::propulsiveImpulseRightNs},
    {"propulsiveImpulseSymmetryIndex", &C::propulsiveImpulseSymmetryIndex},
    {"rateOfForceDevelopment", &C::rateOfForceDevelopment},
    {"rateOfForceDevelopmentLeft", &C::rateOfForceDevelopmentLeft},
    {"rateOfForceDevelopmentRight", &C::rateOfForceDevelopmentRight},
    {"rateOfForceDevelopmentSymmetryIndex", &C::rateOfForceDevelopmentSymmetryIndex},
    {"rsiMod", &C::rsiMod},
    {"timeToTakeOffMs", &C::timeToTakeOffMs},
    {"propulsivePhaseDurationMs", &C::propulsivePhaseDurationMs},
    {"timeToPeakPowerMs", &C::timeToPeakPowerMs},
}};

using L = DldjAnalysisResult;
// The order differs from kCmjFields, with force and impulse ahead of power. It shapes only the
// output and which failure is met first, since reading finds each value by its key.
const std::array<NumericField<L>, 19> kDldjFields = {{
    {"jumpHeightCm", &L::jumpHeightCm},
    {"groundContactTimeMs", &L::groundContactTimeMs},
    {"rsi", &L::rsi},
    {"peakForceN", &L::peakForceN},
    {"peakForceNPerKg", &L::peakForceNPerKg},
    {"peakForceLeftN", &L::peakForceLeftN},
    {"peakForceRightN", &L::peakForceRightN},
    {"peakForceSymmetryIndex", &L::peakForceSymmetryIndex},
    {"propulsiveImpulseNs", &L::propulsiveImpulseNs},
    {"propulsiveImpulseLeftNs", &L::propulsiveImpulseLeftNs},
    {"propulsiveImpulseRightNs", &L::propulsiveImpulseRightNs},
    {"propulsiveImpulseSymmetryIndex", &L::propulsiveImpulseSymmetryIndex},
    {"peakPowerW", &L::peakPowerW},
    {"peakPowerWPerKg", &L::peakPowerWPerKg},
    {"peakPowerLeftW", &L::peakPowerLeftW},
    {"peakPowerRightW", &L::peakPowerRightW},
    {"peakPowerSymmetryIndex", &L::peakPowerSymmetryIndex},
    {"brakingPhaseDurationMs", &L::brakingPhaseDurationMs},
    {"propulsivePhaseDurationMs", &L::propulsivePhaseDurationMs},
}};

using S = DldjProcedureSettings;
// These settings carry no discriminator: PerformanceProcedureMetadataV2 keeps them under a key of
// their own, which already tells what they are.
const std::array<NumericField<S>, 2> kDldjSettingsFields = {{
    {"boxHeightCm", &S::boxHeightCm},
    {"maximumGroundContactTimeMs", &S::maximumGroundContactTimeMs},
}};

// The discriminator's text; "null" when it is missing or not a text, so the message names it.
std::string discriminatorOf(const nlohmann::json& json) {
  if (!json.is_object()) return "null";
  const auto* key = jr::find(json, kDiscriminator);
  if (!key) return "null";
  // A discriminator of another type is shown in its JSON form: the number 5 gives "5" and null
  // gives "null". The callers then report it as unknown.
  return key->is_string() ? key->get<std::string>() : key->dump();
}

// The member is required, but an empty list is accepted and gives an empty vector.
Result<std::string, std::vector<std::string>> textList(const nlohmann::json& json, const char* key,
                                                       const std::string& what) {
  const auto* list = jr::find(json, key);
  if (!list || !list->is_array()) return Failure(what + " field \"" + std::string(key) + "\" is not a list");
  std::vector<std::string> texts;
  for (const auto& entry : *list) {
    // One entry of another type, null included, fails the whole list; the texts gathered so far
    // are dropped.
    if (!entry.is_string()) return Failure(what + " field \"" + std::string(key) + "\" holds a value that is not a text");
    texts.push_back(entry.get<std::string>());
  }
  return Success(std::move(texts));
}

}  // namespace

// ---------------------------------------------------------------------------------------------

nlohmann::ordered_json DldjProcedureSettings::toJson() const {
  nlohmann::ordered_json json;
  writeFields(*this, kDldjSettingsFields, json);
  return json;
}

Result<std::string, DldjProcedureSettings> DldjProcedureSettings::fromJson(const nlohmann::json& json) {
  return readFields(json, kDldjSettingsFields, "DldjProcedureSettings");
}

nlohmann::ordered_json CmjAnalysisResult::toJson() const {
  nlohmann::ordered_json json;
  writeFields(*this, kCmjFields, json);
  // Written after the table's rows, so it stands last. JumpAnalysisOutcome::fromJson cannot
  // recognise the record without it.
  json[kDiscriminator] = kKey;
  return json;
}

Result<std::string, CmjAnalysisResult> CmjAnalysisResult::fromJson(const nlohmann::json& json) {
  return readFields(json, kCmjFields, "CmjAnalysisResult");
}

std::string CmjAnalysisResult::toString() const {
  const auto f = [](double v) { return formatFixed(v, 2); };
  const auto i = [](std::int64_t v) { return std::to_string(v); };
  // Neighbouring literals join before any + is applied, which is why the lines end without one.
  // The jump height goes through formatDouble, while the other doubles go through f. The last line
  // has no line break, so a caller adds its own.
  return "CMJ Analysis Result:\n"
         "Jump Height: " + formatDouble(jumpHeightCm) + " cm\n"
         "Peak Power: " + f(peakPowerW) + " W (" + f(peakPowerWPerKg) + " W/kg)\n"
         "Peak Power Left: " + f(peakPowerLeftW) + " W\n"
         "Peak Power Right: " + f(peakPowerRightW) + " W\n"
         "Peak Power Symmetry Index: " + f(peakPowerSymmetryIndex) + " %\n"
         "Peak Force: " + f(peakForceN) + " N (" + f(peakForceNPerKg) + " N/kg)\n"
         "Peak Force Left: " + f(peakForceLeftN) + " N\n"
         "Peak Force Right: " + f(peakForceRightN) + " N\n"
         "Peak Force Symmetry Index: " + f(peakForceSymmetryIndex) + " %\n"
         "Propulsive Impulse: " + f(propulsiveImpulseNs) + " Ns\n"
         "Propulsive Impulse Left: " + f(propulsiveImpulseLeftNs) + " Ns\n"
         "Propulsive Impulse Right: " + f(propulsiveImpulseRightNs) + " Ns\n"
         "Propulsive Impulse Symmetry Index: " + f(propulsiveImpulseSymmetryIndex) + " %\n"
         "Rate of Force Development: " + f(rateOfForceDevelopment) + " N/s\n"
         "Rate of Force Development Left: " + f(rateOfForceDevelopmentLeft) + " N/s\n"
         "Rate of Force Development Right: " + f(rateOfForceDevelopmentRight) + " N/s\n"
         "Rate of Force Development Symmetry Index: " + f(rateOfForceDevelopmentSymmetryIndex) + " %\n"
         "RSI Mod: " + f(rsiMod) + "\n"
         "Time to Take Off: " + i(timeToTakeOffMs) + " ms\n"
         "Propulsive Phase Duration: " + i(propulsivePhaseDurationMs) + " ms\n"
         "Time to Peak Power: " + i(timeToPeakPowerMs) + " ms";
}

nlohmann::ordered_json DldjAnalysisResult::toJson() const {
  nlohmann::ordered_json json;
  writeFields(*this, kDldjFields, json);
  // The same table serves fromJson, which skips this member because it has no row.
  json[kDiscriminator] = kKey;
  return json;
}

Result<std::string, DldjAnalysisResult> DldjAnalysisResult::fromJson(const nlohmann::json& json) {
  return readFields(json, kDldjFields, "DldjAnalysisResult");
}

// The two bare member names joined by a dot; a value outside the declared members shows as
// "invalid" in its place.
std::string AnalysisError::code() const { return std::string(nameOf(domain)) + "." + std::string(nameOf(reason)); }

std::string AnalysisError::toString() const {
  // Empty details also drop the space, so the text ends at the bracket.
  return "[" + code() + "]" + (details.empty() ? std::string() : " " + details);
}

nlohmann::ordered_json AnalysisError::toJson() const {
  nlohmann::ordered_json json;
  // The bare names are what jr::member looks up when reading, so renaming a member in its
  // EnumNames makes earlier JSON fail.
  json["domain"] = nameOf(domain);
  json["reason"] = nameOf(reason);
  json["details"] = details;
  json[kDiscriminator] = kKey;
  return json;
}

Result<std::string, AnalysisError> AnalysisError::fromJson(const nlohmann::json& json) {
  const std::string what = "AnalysisError";
  return bailOnFail([&]() -> Result<std::string, AnalysisError> {
    ~jr::requireObject(json, what);
    AnalysisError error;
    error.domain = ~jr::member<AnalysisDomain>(json, "domain", what);
    error.reason = ~jr::member<AnalysisErrorReason>(json, "reason", what);
    const auto* details = jr::find(json, "details");
    // Missing or null details are accepted and leave the member as constructed; a value of another
    // type is refused. toJson writes the text even when it is empty.
    if (details && !details->is_null()) {
      if (!details->is_string()) return Failure(what + " field \"details\" is not a text");
      error.details = details->get<std::string>();
    }
    return Success(std::move(error));
  });
}

nlohmann::ordered_json JumpAnalysisOutcome::toJson() const {
  // No wrapper is added: the JSON is that of the kind held, and the discriminator the kind writes
  // is all that tells the kinds apart later.
  return std::visit([](const auto& kind) { return kind.toJson(); }, _kind);
}

Result<std::string, JumpAnalysisOutcome> JumpAnalysisOutcome::fromJson(const nlohmann::json& json) {
  const auto key = discriminatorOf(json);
  // Wraps the value of a kind's Result in the outcome type, or passes its failure text on
  // unchanged, so the message still names the record that failed.
  const auto as = [](const auto& result) -> Result<std::string, JumpAnalysisOutcome> {
    if (result.isFailure()) return Failure(*result.failure());
    return Success(JumpAnalysisOutcome(result.value()));
  };
  // The first match decides, so the kinds need distinct kKey texts. A new kind needs a line here
  // as well as a place in the variant, or it can be written but not read back.
  if (key == CmjAnalysisResult::kKey) return as(CmjAnalysisResult::fromJson(json));
  if (key == DldjAnalysisResult::kKey) return as(DldjAnalysisResult::fromJson(json));
  if (key == AnalysisError::kKey) return as(AnalysisError::fromJson(json));
  // JSON that is not an object arrives here too, with "null" as its key.
  return Failure("Unknown jump analysis outcome: " + key);
}

// ---------------------------------------------------------------------------------------------

nlohmann::ordered_json CmjProcedureMetadata::toJson() const {
  nlohmann::ordered_json json;
  json["numberOfTrials"] = numberOfTrials;
  json["previousTrialsFileNames"] = previousTrialsFileNames;
  json["timeToSignalS"] = timeToSignalS;
  json["timeFromSignalToEndS"] = timeFromSignalToEndS;
  json[kDiscriminator] = kKey;
  return json;
}

Result<std::string, CmjProcedureMetadata> CmjProcedureMetadata::fromJson(const nlohmann::json& json) {
  const std::string what = "CmjProcedureMetadata";
  return bailOnFail([&]() -> Result<std::string, CmjProcedureMetadata> {
    ~jr::requireObject(json, what);
    CmjProcedureMetadata m;
    // whole cuts fractions, so 2.9 is read as 2. These reads are all required: a missing or null
    // member fails the record, and the first failure in this order is the one reported.
    m.numberOfTrials = ~jr::whole(json, "numberOfTrials", what);
    m.previousTrialsFileNames = ~textList(json, "previousTrialsFileNames", what);
    m.timeToSignalS = ~jr::whole(json, "timeToSignalS", what);
    m.timeFromSignalToEndS = ~jr::whole(json, "timeFromSignalToEndS", what);
    return Success(std::move(m));
  });
}

nlohmann::ordered_json PerformanceProcedureMetadataV2::toJson() const {
  nlohmann::ordered_json json;
  json["procedureType"] = nameOf(procedureType);
  json["trialIndex"] = trialIndex;
  json["plannedTrialCount"] = plannedTrialCount;
  json["previousTrialsFileNames"] = previousTrialsFileNames;
  json["timeToSignalMs"] = timeToSignalMs;
  json["timeFromSignalToEndMs"] = timeFromSignalToEndMs;
  // Absent settings are written as an explicit null, so the key is present in every record. Both
  // branches must have one type, hence the ordered_json built around nullptr.
  json["dldjSettings"] = dldjSettings ? dldjSettings->toJson() : nlohmann::ordered_json(nullptr);
  json["analysisVersion"] = analysisVersion;
  // The outcome's discriminator lies inside this nested object, so it does not clash with the
  // record's own, written below.
  json["analysisOutcome"] = analysisOutcome.toJson();
  json[kDiscriminator] = kKey;
  return json;
}

Result<std::string, PerformanceProcedureMetadataV2> PerformanceProcedureMetadataV2::fromJson(
    const nlohmann::json& json) {
  const std::string what = "PerformanceProcedureMetadataV2";
  return bailOnFail([&]() -> Result<std::string, PerformanceProcedureMetadataV2> {
    ~jr::requireObject(json, what);
    PerformanceProcedureMetadataV2 m;
    m.procedureType = ~jr::member<PerformanceProcedureType>(json, "procedureType", what);
    m.trialIndex = ~jr::whole(json, "trialIndex", what);
    m.plannedTrialCount = ~jr::whole(json, "plannedTrialCount", what);
    m.previousTrialsFileNames = ~textList(json, "previousTrialsFileNames", what);
    m.timeToSignalMs = ~jr::whole(json, "timeToSignalMs", what);
    m.timeFromSignalToEndMs = ~jr::whole(json, "timeFromSignalToEndMs", what);
    const auto* settings = jr::find(json, "dldjSettings");
    // Missing and null both leave the settings empty. When present they must read without failure,
    // whatever procedureType says.
    if (settings && !settings->is_null()) m.dldjSettings = ~DldjProcedureSettings::fromJson(*settings);
    const auto* version = jr::find(json, "analysisVersion");
    if (!version || !version->is_string()) return Failure(what + " field \"analysisVersion\" is not a text");
    m.analysisVersion = version->get<std::string>();
    const auto* outcome = jr::find(json, "analysisOutcome");
    // Only a missing outcome stops here, before the pointer is dereferenced. A null one goes on to
    // JumpAnalysisOutcome::fromJson and fails there as "Unknown jump analysis outcome: null".
    if (!outcome) return Failure(what + " field \"analysisOutcome\" is missing");
    m.analysisOutcome = ~JumpAnalysisOutcome::fromJson(*outcome);
    return Success(std::move(m));
  });
}

nlohmann::ordered_json OmbrilexMeasurementPerformanceProcedureMetadata::toJson() const {
  // Works as in JumpAnalysisOutcome: the record held writes itself, discriminator included.
  return std::visit([](const auto& kind) { return kind.toJson(); }, _kind);
}

Result<std::string, OmbrilexMeasurementPerformanceProcedureMetadata>
OmbrilexMeasurementPerformanceProcedureMetadata::fromJson(const nlohmann::json& json) {
  using Out = Result<std::string, OmbrilexMeasurementPerformanceProcedureMetadata>;
  // Only the outer discriminator is looked at here; that of a nested outcome is handled while the
  // V2 record is being read.
  const auto key = discriminatorOf(json);
  const auto as = [](const auto& result) -> Out {
    if (result.isFailure()) return Failure(*result.failure());
    return Success(OmbrilexMeasurementPerformanceProcedureMetadata(result.value()));
  };
  // Each record is read by its own reader and stays the kind it was stored as; nothing is
  // converted from one to the other.
  if (key == CmjProcedureMetadata::kKey) return as(CmjProcedureMetadata::fromJson(json));
  if (key == PerformanceProcedureMetadataV2::kKey) return as(PerformanceProcedureMetadataV2::fromJson(json));
  return Failure("Unknown runtimeType: " + key);
}

}  // namespace quantorium
