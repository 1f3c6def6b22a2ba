/*
 * Keeps the chosen language tag as the cubit's state and mirrors it as a JSON object in the store.
 * Construction reads the tag through fromJson; setLocale writes it back through toJson under the
 * same key.
 */
#include "texts/localization_cubit.h"

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace quantorium {
namespace {

std::string storageKey() { return persistedStateKey(LocalizationCubit::storagePrefix, LocalizationCubit::id); }

// A missing entry, an unusable value and an exception while reading all end in the initial locale,
// so a damaged store cannot stop the start.
std::string restoredLocale(const PersistedStateStore& store) {
  try {
    if (auto stored = store.read(storageKey())) {
      if (auto tag = LocalizationCubit::fromJson(*stored)) return *tag;
    }
  } catch (const std::exception& e) {
    zelvoLog()->warning(std::string("LocalizationCubit could not restore its state: ") + e.what());
  }
  return std::string(LocalizationCubit::initialLocale);
}

}  // namespace

// The base is initialised before _store, so the store is read before the pointer is moved. It must
// not be null.
LocalizationCubit::LocalizationCubit(std::shared_ptr<PersistedStateStore> store)
    : Cubit(restoredLocale(*store)), _store(std::move(store)) {}

void LocalizationCubit::setLocale(std::string tag) {
  emit(std::move(tag));
  // The tag was moved away above, hence the read from state().
  _store->write(storageKey(), toJson(state()));
}

nlohmann::json LocalizationCubit::toJson(const std::string& tag) { return nlohmann::json{{"locale", tag}}; }

std::optional<std::string> LocalizationCubit::fromJson(const nlohmann::json& stored) {
  if (!stored.is_object()) return std::nullopt;
  const auto found = stored.find("locale");
  if (found == stored.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

Locale localeOfTag(std::string_view tag) {
  const QStringList parts = QString::fromUtf8(tag.data(), qsizetype(tag.size())).split(u'-');
  if (parts.size() == 2) return Locale{parts[0].toStdString(), parts[1].toStdString(), ""};
  return Locale{parts[0].toStdString(), "", ""};
}

}  // namespace quantorium
