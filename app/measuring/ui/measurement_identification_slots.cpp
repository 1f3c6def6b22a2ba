/*
 * Reads and changes single slots of an identification that may be absent, and builds one from the
 * database's JSON state. Reads by index go through slotAt(), which does the range and presence
 * checks, and writes go through copyAtIndex(), which returns a changed copy and leaves its
 * argument alone. The database import validates the texts and the visit id first and then fills
 * slots 0 to 3 through copyAtIndex(), so a failure never yields a partly filled identification.
 */
#include "measuring/ui/measurement_identification_slots.h"

#include <QString>

#include <nlohmann/json.hpp>

#include <limits>

namespace quantorium {

namespace {

std::string trimmed(const std::string& text) { return QString::fromStdString(text).trimmed().toStdString(); }

// The result points into the identification passed in, so it must not outlive that argument. Null
// covers an absent identification, an index out of range and an empty slot alike.
const MeasurementIdentification::Slot* slotAt(const OptionalIdentification& identification, int index) {
  if (!identification || index < 0 || index >= static_cast<int>(MeasurementIdentification::kSlotCount)) {
    return nullptr;
  }
  const auto& slot = identification->entries()[static_cast<std::size_t>(index)];
  return slot ? &slot : nullptr;
}

MeasurementIdentification::Slot fieldFrom(const std::optional<std::string>& value, const std::string& name) {
  // A name of blanks passes this test as well and is stored as an empty name.
  if (!value || value->empty() || name.empty()) return std::nullopt;
  return MeasurementIdentificationField{trimmed(*value), trimmed(name)};
}

// A decimal integer with an optional sign; anything else, or a value beyond 64 bits, is absent.
std::optional<std::int64_t> parseDecimal(const std::string& text) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  // Reached with nothing left for an empty text and for a lone sign, so "+" is absent rather than
  // 0.
  if (at == text.size()) return std::nullopt;
  std::uint64_t magnitude = 0;
  // The negative range reaches one further than the positive one, so the magnitude may be one
  // larger after a minus sign.
  const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                       : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the magnitude never exceeds the limit. For a positive number,
    // 922337203685477580 followed by 7 still fits, because (limit - 7) / 10 is exactly that
    // magnitude; followed by 8 the quotient is one smaller and the text is refused.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // The smallest 64-bit value has no positive counterpart to negate, so it is returned directly.
  if (negative) return magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

Result<std::string, std::string> textAt(const nlohmann::json& state, const char* key) {
  const auto found = state.find(key);
  // A missing key and a JSON null both succeed with an empty text; a number or boolean fails, even
  // if it could be printed.
  if (found == state.end() || found->is_null()) return Success(std::string());
  if (!found->is_string()) return Failure(std::string("\"") + key + "\" is not a text");
  return Success(trimmed(found->get<std::string>()));
}

}  // namespace

std::optional<std::string> valueAt(const OptionalIdentification& identification, int index) {
  const auto* slot = slotAt(identification, index);
  // A slot stored with an empty id yields a present, empty text, so callers that want a real value
  // must test for emptiness too.
  return slot ? std::optional((*slot)->id) : std::nullopt;
}

std::optional<std::string> nameAt(const OptionalIdentification& identification, int index) {
  const auto* slot = slotAt(identification, index);
  return slot ? std::optional((*slot)->name) : std::nullopt;
}

bool hasAnyValue(const OptionalIdentification& identification) {
  if (!identification) return false;
  for (const auto& slot : identification->entries()) {
    if (slot && !trimmed(slot->id).empty()) return true;
  }
  return false;
}

MeasurementIdentification copyAtIndex(const OptionalIdentification& identification, int index,
                                      const std::optional<std::string>& value, const std::string& name) {
  const MeasurementIdentification start = identification.value_or(MeasurementIdentification());
  if (index < 0 || index >= static_cast<int>(MeasurementIdentification::kSlotCount)) return start;
  return start.withSlot(static_cast<std::size_t>(index), fieldFrom(value, name));
}

std::vector<std::pair<std::string, std::string>> identificationEntries(
    const std::vector<MeasurementIdentificationSlotSettings>& slots, const OptionalIdentification& identification) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const auto& slot : slots) {
    if (!slot.isEnabled) continue;
    const auto value = valueAt(identification, slot.index);
    if (!value || value->empty()) continue;
    entries.emplace_back(nameAt(identification, slot.index).value_or(slot.displayName()), *value);
  }
  return entries;
}

std::optional<std::int64_t> visitIdFromId4NamedVisitId(const OptionalIdentification& identification) {
  // Index 3 is the slot measurementIdentificationFromDdeState() fills with the visit id, and its
  // name "Visit ID" passes the comparison below.
  const auto* slot = slotAt(identification, 3);
  if (!slot) return std::nullopt;
  QString name = QString::fromStdString((*slot)->name).trimmed().toLower();
  // Inner blanks go too, so "Visit ID", "visitid" and " VISIT  id " all match, while "Visit-ID"
  // does not.
  name.removeIf([](QChar c) { return c.isSpace(); });
  if (name != QLatin1String("visitid")) return std::nullopt;
  const std::string value = trimmed((*slot)->id);
  if (value.empty()) return std::nullopt;
  return parseDecimal(value);
}

Result<std::string, MeasurementIdentification> measurementIdentificationFromDdeState(const nlohmann::json& state) {
  if (!state.is_object()) return Failure(std::string("the database connection state is not a map"));
  auto patientId = textAt(state, "patientId");
  auto firstName = textAt(state, "patientFirstName");
  auto familyName = textAt(state, "patientName");
  auto dateOfVisit = textAt(state, "dateOfVisit");
  // All four texts are checked before value() is used on them. With several wrong types, the first
  // in this order is the one reported.
  for (const auto* text : {&patientId, &firstName, &familyName, &dateOfVisit}) {
    if (text->isFailure()) return Failure(*text->failure());
  }
  std::int64_t visitId = 0;
  if (const auto found = state.find("visitId"); found != state.end() && !found->is_null()) {
    // A number written as 12.0 is a floating-point value in JSON terms and is refused, as is the
    // text "12".
    if (!found->is_number_integer()) return Failure(std::string("\"visitId\" is not an integer"));
    visitId = found->get<std::int64_t>();
  }

  MeasurementIdentification identification;
  if (!patientId.value().empty()) identification = copyAtIndex(identification, 0, patientId.value(), kSubjectIdSlotName);
  // Trimming the joined text handles a missing part: "Ann" with no family name gives "Ann", and
  // two empty names give an empty text, which leaves slot 1 unset.
  const std::string fullName = trimmed(firstName.value() + " " + familyName.value());
  if (!fullName.empty()) identification = copyAtIndex(identification, 1, fullName, kSubjectNameSlotName);
  if (!dateOfVisit.value().empty()) identification = copyAtIndex(identification, 2, dateOfVisit.value(), kVisitDateSlotName);
  // Zero stands for a missing visit id, so zero and negative numbers leave slot 3 unset.
  if (visitId >= 1) identification = copyAtIndex(identification, 3, std::to_string(visitId), kVisitIdSlotName);
  return Success(std::move(identification));
}

}  // namespace quantorium
