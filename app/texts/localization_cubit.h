#pragma once
// The user's language choice: a language tag ("en", "zh-Hant"), persisted at every change and
// restored at the next start.

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/state_holder.h"
#include "texts/locale.h"
#include "foundation/persisted_state_store.h"

namespace quantorium {

class LocalizationCubit : public Cubit<std::string> {
 public:
  static constexpr std::string_view storagePrefix = "localization_cubit";
  static constexpr std::string_view id = "localization";
  static constexpr std::string_view initialLocale = "en";

  // Starts from the stored choice, or "en" when none is stored.
  explicit LocalizationCubit(std::shared_ptr<PersistedStateStore> store);

  // Replaces the choice and persists it at once.
  void setLocale(std::string tag);

  static nlohmann::json toJson(const std::string& tag);
  // The text under "locale"; nothing when it is absent, null or not a text.
  static std::optional<std::string> fromJson(const nlohmann::json& stored);

 private:
  std::shared_ptr<PersistedStateStore> _store;
};

// The application's locale for a chosen tag: two parts split at "-" are language and script
// ("zh-Hant"); otherwise the first part is the language and the rest is ignored.
Locale localeOfTag(std::string_view tag);

}  // namespace quantorium
