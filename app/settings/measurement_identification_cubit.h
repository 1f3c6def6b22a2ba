#pragma once
// The four identification slots a measurement can carry: whether each is asked for, its name and
// the value it is pre-filled with. Stored under "measurement_identification_cubit"; a stored list
// of another length than four gives the initial slots.
//
// Default values may be patient data: they never reach a log (a refused stored state is reported
// by key and field only).
//
// Thread contract: the UI thread.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/persisted_cubit.h"

namespace quantorium {

struct MeasurementIdentificationSlotSettings {
  int index = 0;
  bool isEnabled = false;
  std::optional<std::string> customName;
  std::string defaultValue;

  // The custom name when it holds a non-blank character, else "ID <index + 1>".
  std::string displayName() const;

  bool operator==(const MeasurementIdentificationSlotSettings&) const = default;
};

struct MeasurementIdentificationSettingsState {
  static constexpr std::size_t kSlotCount = 4;

  std::vector<MeasurementIdentificationSlotSettings> slots;

  // Four disabled slots 0 to 3 without names or values.
  static MeasurementIdentificationSettingsState initial();

  bool operator==(const MeasurementIdentificationSettingsState&) const = default;
};

class MeasurementIdentificationCubit : public PersistedCubit<MeasurementIdentificationSettingsState> {
 public:
  static constexpr const char* kStoragePrefix = "measurement_identification_cubit";

  explicit MeasurementIdentificationCubit(std::shared_ptr<PersistedStateStore> store);

  static PersistedStateCodec<MeasurementIdentificationSettingsState> codec();

  // Each changes the slot with that index; an index no slot has changes nothing.
  void toggleSlot(int index, bool enabled);
  // Trimmed; blanks only clear the name.
  void updateNamePlaceholder(int index, const std::string& name);
  // Kept as typed, blanks included.
  void updateDefaultValue(int index, const std::string& value);

 private:
  template <class Change>
  void changeSlot(int index, Change change);
};

}  // namespace quantorium
