#pragma once
// A Cubit whose state survives restarts. At construction it reads the JSON stored under its key
// and turns it into its state with the codec's reader; when nothing is stored, or the reading
// fails (logged once, at warning), the initial state stays. The state is then written back, and so
// is every later state.
//
//   class DisplaySettingsCubit : public PersistedCubit<DisplaySettingsState> {
//    public:
//     DisplaySettingsCubit(DisplaySettingsState seed, std::shared_ptr<PersistedStateStore> store)
//         : PersistedCubit(std::move(seed), "displaySettings", codec(), std::move(store)) {}
//   };
//
// The codec works on nlohmann::ordered_json, so a holder that converts JSON includes
// <nlohmann/json.hpp> in its .cpp and defines its constructor there.

#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <utility>

#include "foundation/named_loggers.h"
#include "foundation/persisted_state_store.h"
#include "foundation/result.h"
#include "foundation/state_holder.h"

namespace quantorium {

template <class State>
struct PersistedStateCodec {
  std::function<nlohmann::ordered_json(const State&)> toJson;
  // A Failure's message says why the stored form was not taken.
  std::function<Result<std::string, State>(const nlohmann::ordered_json&)> fromJson;
};

// Hands the JSON stored under the key to the reader, which returns why it refused it or nothing
// when it took it; a refusal (or a throwing reader) is logged once, at warning. False when nothing
// was taken.
bool restorePersistedJson(const PersistedStateStore& store, const std::string& key,
                          const std::function<std::optional<std::string>(const nlohmann::ordered_json&)>& reader);

// Reads a stored state through the codec; nothing when no value is stored or it does not read.
// Holders that are not Cubits (a Bloc, a repository) restore through this too.
template <class State>
Option<State> restorePersistedState(const PersistedStateStore& store, const std::string& key,
                                    const PersistedStateCodec<State>& codec) {
  std::optional<State> restored;
  restorePersistedJson(store, key, [&](const auto& json) -> std::optional<std::string> {
    auto decoded = codec.fromJson(json);
    if (decoded.isFailure()) return decoded.failure().value_or(std::string("unknown reason"));
    restored.emplace(std::move(decoded).value());
    return std::nullopt;
  });
  if (!restored) return None<State>();
  return Some(std::move(*restored));
}

template <class State>
class PersistedCubit : public Cubit<State> {
 public:
  PersistedCubit(State initial, std::string key, PersistedStateCodec<State> codec,
                 std::shared_ptr<PersistedStateStore> store)
      : Cubit<State>(std::move(initial)), _key(std::move(key)), _codec(std::move(codec)), _store(std::move(store)) {
    auto restored = restorePersistedState(*_store, _key, _codec);
    if (restored.isSome()) Cubit<State>::emit(restored.value());
    persist();
  }

  const std::string& storageKey() const { return _key; }

 protected:
  // Emits like a Cubit and writes the state when it changed.
  void emit(State next) {
    if (this->isClosed()) return;
    const bool changed = !(next == this->state());
    Cubit<State>::emit(std::move(next));
    if (changed) persist();
  }

  // Removes the stored form; the current state stays until the next emission.
  void clearStoredState() { _store->remove(_key); }

 private:
  void persist() { _store->write(_key, _codec.toJson(this->state())); }

  std::string _key;
  PersistedStateCodec<State> _codec;
  std::shared_ptr<PersistedStateStore> _store;
};

}  // namespace quantorium
