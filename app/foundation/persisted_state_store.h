#pragma once
// The key-value store in which state holders keep their state as JSON across restarts. The
// application opens its encrypted store at start-up and the root tree hands it to every holder it
// makes; tests make an in-memory one. Values keep their key order (D12: stored forms list their keys in
// field order). Implementations answer from memory: read and write never wait for a disk.
//
// A state holder's key is its storage prefix followed by its identifier ("filePicker",
// "localization_cubitlocalization").

#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace quantorium {

class PersistedStateStore {
 public:
  virtual ~PersistedStateStore() = default;
  virtual std::optional<nlohmann::ordered_json> read(const std::string& key) const = 0;
  virtual void write(const std::string& key, const nlohmann::ordered_json& value) = 0;
  virtual void remove(const std::string& key) = 0;
  // Blocks until the last change of `key` is on disk, or `within` has passed: nothing then, or why
  // it is not. A store that keeps its values in memory only answers at once. Never on the UI thread.
  virtual std::optional<std::string> waitUntilStored(const std::string& /*key*/, std::chrono::milliseconds /*within*/) {
    return std::nullopt;
  }
};

class InMemoryPersistedStateStore final : public PersistedStateStore {
 public:
  std::optional<nlohmann::ordered_json> read(const std::string& key) const override;
  void write(const std::string& key, const nlohmann::ordered_json& value) override;
  void remove(const std::string& key) override;

  // The stored JSON text of a key, as written.
  std::optional<std::string> storedText(const std::string& key) const;

 private:
  std::map<std::string, std::string> _entries;
};

std::string persistedStateKey(std::string_view storagePrefix, std::string_view id = {});

}  // namespace quantorium
