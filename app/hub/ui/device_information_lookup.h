#pragma once
// What the device views read of the device information (which configuration a device uses), kept
// behind a small interface because the configuration room is built after this one. The root tree
// passes a FollowedDeviceInformation over its device information holder.
//
//   auto lookup = std::make_shared<FollowedDeviceInformation<DeviceInformationState>>(holder,
//       [](const DeviceInformationState& state, const std::string& id) { return entryFrom(state, id); });
//
// Thread contract: the UI event loop.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "foundation/state_holder.h"

namespace quantorium {

struct DeviceInformationEntry {
  // The entry carries a configuration (one restored from the last run carries only its file).
  bool hasConfiguration = false;
  std::filesystem::path configurationFile;  // empty when none is known
  bool operator==(const DeviceInformationEntry&) const = default;
};

class DeviceInformationLookup {
 public:
  virtual ~DeviceInformationLookup() = default;
  virtual std::optional<DeviceInformationEntry> entryOf(const std::string& deviceId) const = 0;
  // Calls `changed` after every change of any entry.
  virtual Subscription onChange(std::function<void()> changed) const = 0;
};

template <class State>
class FollowedDeviceInformation final : public DeviceInformationLookup {
 public:
  using EntryOf = std::function<std::optional<DeviceInformationEntry>(const State&, const std::string& deviceId)>;
  FollowedDeviceInformation(std::shared_ptr<StateHolder<State>> holder, EntryOf entryOf)
      : _holder(std::move(holder)), _entryOf(std::move(entryOf)) {}

  std::optional<DeviceInformationEntry> entryOf(const std::string& deviceId) const override {
    return _entryOf(_holder->state(), deviceId);
  }
  Subscription onChange(std::function<void()> changed) const override {
    return _holder->stream().listen([changed = std::move(changed)](const State&) { changed(); });
  }

 private:
  std::shared_ptr<StateHolder<State>> _holder;
  EntryOf _entryOf;
};

// Entries set by hand (tests, and a tree without device information).
class FixedDeviceInformation final : public DeviceInformationLookup {
 public:
  void set(const std::string& deviceId, DeviceInformationEntry entry);
  void remove(const std::string& deviceId);

  std::optional<DeviceInformationEntry> entryOf(const std::string& deviceId) const override;
  Subscription onChange(std::function<void()> changed) const override;

 private:
  std::map<std::string, DeviceInformationEntry> _entries;
  StreamController<int> _changes;
};

// The configuration file's base name without its extension; "" without a file.
std::string configurationDisplayName(const std::filesystem::path& file);

}  // namespace quantorium
