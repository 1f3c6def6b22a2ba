#pragma once
// The small values that the device interface passes: the public device state, what a connect
// answers, SD-card listings and space, the device's configuration-file name, and the record of one
// clock synchronisation.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "domain/device_status.h"
#include "domain/enum_names.h"

namespace quantorium {

// The public state of a Wi-Fi device; a measuring device shows connected.
enum class TesmarState { available, connecting, connected, stale, poweredOff };

template <>
struct EnumNames<TesmarState> {
  static constexpr std::string_view typeName = "TesmarState";
  static constexpr std::array<std::string_view, 5> names = {"available", "connecting", "connected", "stale",
                                                            "poweredOff"};
};

enum class ConnectCommandSuccess { connected, alreadyConnected };

template <>
struct EnumNames<ConnectCommandSuccess> {
  static constexpr std::string_view typeName = "ConnectCommandSuccess";
  static constexpr std::array<std::string_view, 2> names = {"connected", "alreadyConnected"};
};

// The value given to setWifiTxPower; the device takes its normal and measurement powers.
using SetTesmarWifiPower = TesmarWifiPower;

// The listing of one SD-card folder.
struct TesmarDirectory {
  std::vector<std::string> folders;
  std::vector<std::string> files;
  bool operator==(const TesmarDirectory&) const = default;
  // "(folders: [a, b], files: [c])"
  std::string toString() const;
};

// Total and used space of the SD card, in the device's units.
struct SdCardSpace {
  std::int64_t totalSpace = 0;
  std::int64_t usedSpace = 0;
  bool operator==(const SdCardSpace&) const = default;
};

struct ConfigFileNameResponse {
  bool isSaved = false;
  std::string name;
  bool operator==(const ConfigFileNameResponse&) const = default;
  std::string toString() const;
};

// One clock synchronisation: index i of each list belongs to exchange i, all in microseconds.
struct TimeSync {
  std::vector<std::int64_t> sendTimes;
  std::vector<std::int64_t> deviceTimes;
  std::vector<std::int64_t> recvTimes;
  std::vector<std::int64_t> roundTripDelays;
  // Positive when the device clock is ahead.
  std::vector<std::int64_t> offsets;

  bool operator==(const TimeSync&) const = default;
  nlohmann::ordered_json toJson() const;
  static Result<std::string, TimeSync> fromJson(const nlohmann::json& json);
};

// Cancels the long file transfers of a device: each transfer registers a callback that stops its
// request. Copies share the same callbacks.
class TransferCancellationToken {
 public:
  TransferCancellationToken() : _shared(std::make_shared<Shared>()) {}
  void onCancel(std::function<void()> callback) { _shared->callbacks.push_back(std::move(callback)); }
  // Calls the callbacks in the order of registration; registering from inside one is an error.
  void cancel();
  bool isCancelled() const { return _shared->cancelled; }

 private:
  struct Shared {
    std::vector<std::function<void()>> callbacks;
    bool cancelled = false;
  };
  std::shared_ptr<Shared> _shared;
};

}  // namespace quantorium
