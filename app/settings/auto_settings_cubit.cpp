/*
 * Holds the three switches for automatic actions and converts them to and from JSON. The public
 * setters all go through one private helper that takes the field to change. Reading is all or
 * nothing: a single bad switch refuses the whole object.
 */
#include "settings/auto_settings_cubit.h"

#include <nlohmann/json.hpp>

namespace quantorium {

AutoSettingsCubit::AutoSettingsCubit(std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(AutoSettingsState{}, kStoragePrefix, codec(), std::move(store)) {}

PersistedStateCodec<AutoSettingsState> AutoSettingsCubit::codec() {
  return {
      [](const AutoSettingsState& s) {
        return nlohmann::ordered_json{{"autoUploadNewMeasurements", s.isAutoUploadNewMeasurementsEnabled},
                                      {"autoCreateAscii", s.isAutoCreateAsciiEnabled},
                                      {"autoUploadAscii", s.isAutoUploadAsciiEnabled}};
      },
      [](const nlohmann::ordered_json& j) -> Result<std::string, AutoSettingsState> {
        if (!j.is_object()) return Failure(std::string("the stored automatic actions are not an object"));
        AutoSettingsState s;
        // Pairs each JSON key with its member, so one loop can check and fill all three. The keys
        // must match those written by the encoder above; a new switch has to be added in both
        // places.
        const std::pair<const char*, bool AutoSettingsState::*> fields[] = {
            {"autoUploadNewMeasurements", &AutoSettingsState::isAutoUploadNewMeasurementsEnabled},
            {"autoCreateAscii", &AutoSettingsState::isAutoCreateAsciiEnabled},
            {"autoUploadAscii", &AutoSettingsState::isAutoUploadAsciiEnabled},
        };
        for (const auto& [key, field] : fields) {
          const auto value = j.find(key);
          // The first missing or wrong switch ends the reading and is named in the message. The
          // values already put into s are dropped with it.
          if (value == j.end() || !value->is_boolean()) return Failure(std::string("\"") + key + "\" is not a boolean");
          s.*field = value->get<bool>();
        }
        return Success(s);
      },
  };
}

// Changes a copy and emits it, so listeners get a complete state in which the other two switches
// are as before.
void AutoSettingsCubit::set(bool AutoSettingsState::*field, bool value) {
  auto next = state();
  next.*field = value;
  emit(next);
}

void AutoSettingsCubit::setAutoUploadNewMeasurements(bool enabled) {
  set(&AutoSettingsState::isAutoUploadNewMeasurementsEnabled, enabled);
}
void AutoSettingsCubit::setAutoCreateAscii(bool enabled) { set(&AutoSettingsState::isAutoCreateAsciiEnabled, enabled); }
void AutoSettingsCubit::setAutoUploadAscii(bool enabled) { set(&AutoSettingsState::isAutoUploadAsciiEnabled, enabled); }

}  // namespace quantorium
