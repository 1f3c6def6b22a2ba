#pragma once
// Up to four identification entries of a measurement (subject, visit...), each the entered value
// with the name of the slot it was entered in.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <optional>
#include <string>

#include "foundation/result.h"

namespace quantorium {

struct MeasurementIdentificationField {
  std::string id;    // the entered value
  std::string name;  // the slot's name, e.g. "Subject name"

  // {"id": ..., "name": ...}
  nlohmann::json toJson() const;
  static Result<std::string, MeasurementIdentificationField> fromJson(const nlohmann::json& json);

  bool operator==(const MeasurementIdentificationField&) const = default;
};

class MeasurementIdentification {
 public:
  using Slot = std::optional<MeasurementIdentificationField>;
  static constexpr std::size_t kSlotCount = 4;

  MeasurementIdentification() = default;
  MeasurementIdentification(Slot field0, Slot field1, Slot field2, Slot field3)
      : _slots{std::move(field0), std::move(field1), std::move(field2), std::move(field3)} {}

  const Slot& field0() const { return _slots[0]; }
  const Slot& field1() const { return _slots[1]; }
  const Slot& field2() const { return _slots[2]; }
  const Slot& field3() const { return _slots[3]; }
  const std::array<Slot, kSlotCount>& entries() const { return _slots; }

  // Copies with one slot replaced; std::nullopt clears it.
  MeasurementIdentification withField0(Slot field) const { return withSlot(0, std::move(field)); }
  MeasurementIdentification withField1(Slot field) const { return withSlot(1, std::move(field)); }
  MeasurementIdentification withField2(Slot field) const { return withSlot(2, std::move(field)); }
  MeasurementIdentification withField3(Slot field) const { return withSlot(3, std::move(field)); }
  MeasurementIdentification withSlot(std::size_t index, Slot field) const;

  // {"field0": ..., "field3": ...}, an absent slot as null.
  nlohmann::ordered_json toJson() const;
  // A missing or null key is an absent slot; any other value must be a field object.
  static Result<std::string, MeasurementIdentification> fromJson(const nlohmann::json& json);

  bool operator==(const MeasurementIdentification&) const = default;

 private:
  std::array<Slot, kSlotCount> _slots;
};

}  // namespace quantorium
