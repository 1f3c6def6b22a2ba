/*
 * Keeps each value as its dumped JSON text and parses it anew on every read, so a caller gets a
 * separate copy whose changes reach the store only through write.
 */
#include "foundation/persisted_state_store.h"

#include <nlohmann/json.hpp>

namespace quantorium {

std::optional<nlohmann::ordered_json> InMemoryPersistedStateStore::read(const std::string& key) const {
  const auto found = _entries.find(key);
  if (found == _entries.end()) return std::nullopt;
  // A stored JSON null comes back as a null value; nullopt means the key is absent.
  return nlohmann::ordered_json::parse(found->second);
}

void InMemoryPersistedStateStore::write(const std::string& key, const nlohmann::ordered_json& value) {
  _entries[key] = value.dump();
}

void InMemoryPersistedStateStore::remove(const std::string& key) { _entries.erase(key); }

std::optional<std::string> InMemoryPersistedStateStore::storedText(const std::string& key) const {
  const auto found = _entries.find(key);
  if (found == _entries.end()) return std::nullopt;
  return found->second;
}

std::string persistedStateKey(std::string_view storagePrefix, std::string_view id) {
  // Nothing separates the parts; an empty id leaves the prefix alone as the key.
  return std::string(storagePrefix) + std::string(id);
}

}  // namespace quantorium
