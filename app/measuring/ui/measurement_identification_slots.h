#pragma once
// Slot operations on a measurement identification that may be absent, and the identification the
// clinical database reports for its open visit. Identification texts are patient data: nothing
// here logs them.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/measurement_identification.h"
#include "foundation/result.h"
#include "settings/measurement_identification_cubit.h"

namespace quantorium {

using OptionalIdentification = std::optional<MeasurementIdentification>;

// The value (id) or the name of slot 0 ... 3; absent outside that range, for an absent slot and for
// an absent identification.
std::optional<std::string> valueAt(const OptionalIdentification& identification, int index);
std::optional<std::string> nameAt(const OptionalIdentification& identification, int index);

// Some slot value holds more than blanks.
bool hasAnyValue(const OptionalIdentification& identification);

// A copy (of the empty identification when absent) with slot `index` set to the trimmed value and
// name, or cleared when the value is absent or empty or the name is empty (tested before trimming,
// so a value of blanks sets a slot with an empty value). Another index changes nothing.
MeasurementIdentification copyAtIndex(const OptionalIdentification& identification, int index,
                                      const std::optional<std::string>& value, const std::string& name);

// (name, value) of each enabled slot with a value, in slot order; a field's own name (possibly
// empty) wins over the slot's names.
std::vector<std::pair<std::string, std::string>> identificationEntries(
    const std::vector<MeasurementIdentificationSlotSettings>& slots, const OptionalIdentification& identification);

// The visit id kept in slot 3 when that slot is named "visit id" (any letter case, blanks
// ignored) and its trimmed value is a decimal integer.
std::optional<std::int64_t> visitIdFromId4NamedVisitId(const OptionalIdentification& identification);

inline constexpr const char* kSubjectIdSlotName = "Subject ID";
inline constexpr const char* kSubjectNameSlotName = "Subject name";
inline constexpr const char* kVisitDateSlotName = "Visit date";
inline constexpr const char* kVisitIdSlotName = "Visit ID";

// The slots of the database's connection state ("patientId", "patientFirstName" and "patientName",
// "dateOfVisit", "visitId"); a missing key counts as empty (or 0). A value of the wrong type is a
// failure naming the key. "connected" is the caller's test.
Result<std::string, MeasurementIdentification> measurementIdentificationFromDdeState(const nlohmann::json& state);

}  // namespace quantorium
