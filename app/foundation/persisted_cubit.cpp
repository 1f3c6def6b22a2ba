/*
 * Reads a stored JSON value through a reader function and turns a missing value, a refusal or an
 * exception into false.
 */
#include "foundation/persisted_cubit.h"

#include <nlohmann/json.hpp>

#include <exception>

namespace quantorium {

bool restorePersistedJson(const PersistedStateStore& store, const std::string& key,
                          const std::function<std::optional<std::string>(const nlohmann::ordered_json&)>& reader) {
  const auto stored = store.read(key);
  if (!stored) return false;
  std::optional<std::string> refusal;
  try {
    refusal = reader(*stored);
  } catch (const std::exception& error) {
    // Treated like a refusal, so a stored value of the wrong shape does not stop construction.
    refusal = error.what();
  }
  if (!refusal) return true;
  zelvoLog()->warning("The stored state \"" + key + "\" could not be read; the initial state is used: " + *refusal);
  return false;
}

}  // namespace quantorium
