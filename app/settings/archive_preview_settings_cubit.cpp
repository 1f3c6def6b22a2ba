/*
 * Holds the archive preview settings, converts them to and from JSON for the store, and changes
 * them one field at a time by copying the state and emitting the copy. Reading is lenient field by
 * field, and the range rule is applied both to stored values and to new ones.
 */
#include "settings/archive_preview_settings_cubit.h"

#include <nlohmann/json.hpp>

namespace quantorium {

ArchivePreviewSettingsCubit::ArchivePreviewSettingsCubit(std::shared_ptr<PersistedStateStore> store)
    : PersistedCubit(ArchivePreviewSettings{}, kStoragePrefix, codec(), std::move(store)) {}

PersistedStateCodec<ArchivePreviewSettings> ArchivePreviewSettingsCubit::codec() {
  return {
      [](const ArchivePreviewSettings& s) {
        return nlohmann::ordered_json{{"showAll", s.showAll}, {"initialSeconds", s.initialSeconds}};
      },
      [](const nlohmann::ordered_json& j) -> Result<std::string, ArchivePreviewSettings> {
        if (!j.is_object()) return Failure(std::string("the stored archive preview settings are not an object"));
        ArchivePreviewSettings s;
        const auto showAll = j.find("showAll");
        // The order of the tests matters: the value is read only once it is known to exist and to
        // be a boolean, as get would throw on another type.
        s.showAll = showAll != j.end() && showAll->is_boolean() && showAll->get<bool>();
        const auto seconds = j.find("initialSeconds");
        // A fraction such as 600.5 or a text such as "600" is not an integer and leaves the
        // default.
        if (seconds != j.end() && seconds->is_number_integer()) {
          // An unsigned value beyond int64 is out of range anyway.
          const bool fits = !seconds->is_number_unsigned() ||
                            seconds->get<std::uint64_t>() <= static_cast<std::uint64_t>(ArchivePreviewSettings::kMaxSeconds);
          if (fits && ArchivePreviewSettings::validSeconds(seconds->get<std::int64_t>())) {
            s.initialSeconds = seconds->get<std::int64_t>();
          }
        }
        return Success(s);
      },
  };
}

void ArchivePreviewSettingsCubit::setShowAll(bool showAll) {
  auto next = state();
  next.showAll = showAll;
  emit(next);
}

void ArchivePreviewSettingsCubit::setInitialSeconds(std::int64_t seconds) {
  if (!ArchivePreviewSettings::validSeconds(seconds)) return;
  auto next = state();
  next.initialSeconds = seconds;
  emit(next);
}

}  // namespace quantorium
