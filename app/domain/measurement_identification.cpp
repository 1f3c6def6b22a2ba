/*
 * Converts identification entries to JSON and back, and makes changed copies of a set of slots.
 * Writing and reading share one key table, which ties a slot's index to its key. Reading hands
 * present slots to the field parser and stops at the first failure.
 */
#include "domain/measurement_identification.h"

#include <nlohmann/json.hpp>

namespace quantorium {

namespace {

constexpr std::array<const char*, MeasurementIdentification::kSlotCount> kSlotKeys = {"field0", "field1", "field2",
                                                                                      "field3"};

}  // namespace

nlohmann::json MeasurementIdentificationField::toJson() const { return {{"id", id}, {"name", name}}; }

Result<std::string, MeasurementIdentificationField> MeasurementIdentificationField::fromJson(
    const nlohmann::json& json) {
  if (!json.is_object()) return Failure(std::string("MeasurementIdentificationField is not a JSON object"));
  MeasurementIdentificationField field;
  // Checks "id" before "name", so when both are bad the message names "id". An empty text passes.
  for (auto [key, out] : {std::pair{"id", &field.id}, {"name", &field.name}}) {
    auto it = json.find(key);
    if (it == json.end() || !it->is_string()) {
      return Failure("MeasurementIdentificationField \"" + std::string(key) + "\" is not a text");
    }
    *out = it->get<std::string>();
  }
  return Success(field);
}

MeasurementIdentification MeasurementIdentification::withSlot(std::size_t index, Slot field) const {
  MeasurementIdentification copy = *this;
  // at() throws std::out_of_range for an index of 4 or more; the original object stays unchanged
  // either way.
  copy._slots.at(index) = std::move(field);
  return copy;
}

nlohmann::ordered_json MeasurementIdentification::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    // Both branches are wrapped because the conditional operator needs one common type.
    json[kSlotKeys[i]] = _slots[i] ? nlohmann::ordered_json(_slots[i]->toJson()) : nlohmann::ordered_json(nullptr);
  }
  return json;
}

Result<std::string, MeasurementIdentification> MeasurementIdentification::fromJson(const nlohmann::json& json) {
  if (!json.is_object()) return Failure(std::string("MeasurementIdentification is not a JSON object"));
  MeasurementIdentification identification;
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    auto it = json.find(kSlotKeys[i]);
    if (it == json.end() || it->is_null()) continue;
    auto field = MeasurementIdentificationField::fromJson(*it);
    // The prefix locates the failure, as in: field2: MeasurementIdentificationField "id" is not a
    // text.
    if (field.isFailure()) return Failure(std::string(kSlotKeys[i]) + ": " + *field.failure());
    identification._slots[i] = field.value();
  }
  return Success(identification);
}

}  // namespace quantorium
