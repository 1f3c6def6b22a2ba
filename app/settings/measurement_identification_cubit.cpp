/*
 * Turns the identification slots into JSON and back, and applies the user's edits to them. Reading
 * checks the slots one by one in slotFromJson, so the first unreadable one refuses the whole
 * stored state, while a list of the wrong length falls back to initial(). The three edit methods
 * go through changeSlot, which edits a copy of the state and emits it only if something really
 * changed. Slots are matched by their index field, not by their place in the list.
 */
#include "settings/measurement_identification_cubit.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

namespace quantorium {
namespace {

using Json = nlohmann::ordered_json;

// For blank text the first search ends at text.end(), the backward search then has nothing to look
// at, and the result is empty. The unsigned char parameter matters: std::isspace is undefined for
// negative values, which the bytes of non-ASCII UTF-8 letters are where char is signed.
std::string trimmed(const std::string& text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  const auto begin = std::find_if_not(text.begin(), text.end(), blank);
  const auto end = std::find_if_not(text.rbegin(), std::string::const_reverse_iterator(begin), blank).base();
  return std::string(begin, end);
}

// Refusals name the slot and the key, never a value.
Result<std::string, MeasurementIdentificationSlotSettings> slotFromJson(const Json& j, std::size_t position) {
  // The position in the list is used because the slot's own index may be the very key that is
  // unreadable.
  const std::string where = "slot " + std::to_string(position) + ": ";
  if (!j.is_object()) return Failure(where + "not an object");
  MeasurementIdentificationSlotSettings slot;
  const auto index = j.find("index");
  if (index == j.end() || !index->is_number_integer()) return Failure(where + "\"index\" is not an integer");
  // The JSON library keeps unsigned and signed integers apart, and is_number_integer() accepts
  // both. The unsigned case is compared unsigned: 18446744073709551615 read as int64 would become
  // -1 and pass. After this test the cast to int and the index + 1 of displayName() cannot
  // overflow.
  const bool fits = index->is_number_unsigned() ? index->get<std::uint64_t>() <= 1000 : index->get<std::int64_t>() >= -1000 &&
                                                                                         index->get<std::int64_t>() <= 1000;
  if (!fits) return Failure(where + "\"index\" is out of range");
  slot.index = static_cast<int>(index->get<std::int64_t>());
  // The three optional keys share one rule: missing or null keeps the struct's default, while a
  // value of the wrong type refuses the slot.
  const auto enabled = j.find("isEnabled");
  if (enabled != j.end() && !enabled->is_null()) {
    if (!enabled->is_boolean()) return Failure(where + "\"isEnabled\" is not a boolean");
    slot.isEnabled = enabled->get<bool>();
  }
  const auto name = j.find("customName");
  if (name != j.end() && !name->is_null()) {
    if (!name->is_string()) return Failure(where + "\"customName\" is not a text");
    slot.customName = name->get<std::string>();
  }
  const auto value = j.find("defaultValue");
  if (value != j.end() && !value->is_null()) {
    if (!value->is_string()) return Failure(where + "\"defaultValue\" is not a text");
    slot.defaultValue = value->get<std::string>();
  }
  return Success(std::move(slot));
}

}  // namespace

// The trimming only decides whether there is a name; the name itself is returned as stored, outer
// blanks included. Index 0 without a name gives "ID 1".
std::string MeasurementIdentificationSlotSettings::displayName() const {
  if (customName && !trimmed(*customName).empty()) return *customName;
  return "ID " + std::to_string(index + 1);
}

MeasurementIdentificationSettingsState MeasurementIdentificationSettingsState::initial() {
  MeasurementIdentificationSettingsState state;
  for (std::size_t i = 0; i < kSlotCount; ++i) state.slots.push_back({static_cast<int>(i), false, std::nullopt, ""});
  return state;
}

MeasurementIdentificationCubit::MeasurementIdentificationCubit(std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(MeasurementIdentificationSettingsState::initial(), kStoragePrefix, codec(), std::move(store)) {}

// The two functions must stay in step: a key written by the first has to be read under the same
// name by the second. An unset name is written as null, which slotFromJson reads back as unset.
PersistedStateCodec<MeasurementIdentificationSettingsState> MeasurementIdentificationCubit::codec() {
  return {
      [](const MeasurementIdentificationSettingsState& s) {
        Json slots = Json::array();
        for (const auto& slot : s.slots) {
          slots.push_back(Json{{"index", slot.index},
                               {"isEnabled", slot.isEnabled},
                               {"customName", slot.customName ? Json(*slot.customName) : Json(nullptr)},
                               {"defaultValue", slot.defaultValue}});
        }
        return Json{{"slots", std::move(slots)}};
      },
      [](const Json& j) -> Result<std::string, MeasurementIdentificationSettingsState> {
        if (!j.is_object()) return Failure(std::string("the stored identification slots are not an object"));
        MeasurementIdentificationSettingsState state;
        const auto slots = j.find("slots");
        if (slots != j.end() && !slots->is_null()) {
          if (!slots->is_array()) return Failure(std::string("\"slots\" is not a list"));
          for (std::size_t i = 0; i < slots->size(); ++i) {
            auto slot = slotFromJson((*slots)[i], i);
            if (slot.isFailure()) return Failure(slot.failure().value_or(std::string("unreadable slot")));
            state.slots.push_back(std::move(slot).value());
          }
        }
        // Missing or null "slots" arrives here as an empty list and so gives the initial slots.
        // The count is tested after the slots are read, so a list of three with one malformed slot
        // is a failure, not a reset.
        if (state.slots.size() != MeasurementIdentificationSettingsState::kSlotCount) {
          return Success(MeasurementIdentificationSettingsState::initial());
        }
        return Success(std::move(state));
      },
  };
}

// An edit that leaves the slot equal emits nothing. The settings page relies on this: its checkbox
// reports back even when showState sets it, and the exchange ends here.
template <class Change>
void MeasurementIdentificationCubit::changeSlot(int index, Change change) {
  auto next = state();
  bool found = false;
  for (auto& slot : next.slots) {
    if (slot.index != index) continue;
    change(slot);
    found = true;
  }
  if (found && !(next == state())) emit(std::move(next));
}

void MeasurementIdentificationCubit::toggleSlot(int index, bool enabled) {
  changeSlot(index, [&](auto& slot) { slot.isEnabled = enabled; });
}

void MeasurementIdentificationCubit::updateNamePlaceholder(int index, const std::string& name) {
  const auto kept = trimmed(name);
  // Blank input becomes nullopt rather than an empty string, so "no name" has one form in the
  // state and displayName() returns to the "ID" text.
  changeSlot(index, [&](auto& slot) { slot.customName = kept.empty() ? std::nullopt : std::optional<std::string>(kept); });
}

void MeasurementIdentificationCubit::updateDefaultValue(int index, const std::string& value) {
  changeSlot(index, [&](auto& slot) { slot.defaultValue = value; });
}

}  // namespace quantorium
