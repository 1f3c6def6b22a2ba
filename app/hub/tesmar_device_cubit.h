#pragma once
// The state of one Wi-Fi device for the views that show it (device tile, details page, device
// strip): what the device's TesmarState makes of it, a new state after every change of a connected
// device's cached properties, and the user's actions on it. An action that fails carries its
// failure into the state, so the page can say what went wrong; the failure stays until the next
// action or the next change of the device.
//
//   auto made = TesmarDeviceCubit::create(device);       // fails for a powered-off device
//   auto cubit = made.value();
//   auto renaming = cubit->setDeviceName("Left mat");     // the state follows
//
// A short-lived holder: the view that made it closes it. A device whose state or kind changes gets
// a new holder. Actions may be left running: they keep the holder alive until they end.
//
// Thread contract: the UI event loop.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/state_holder.h"
#include "link/device/connected_tesmar_device.h"

namespace quantorium {

enum class TesmarDeviceStateKind { available, connecting, connected, stale };

template <>
struct EnumNames<TesmarDeviceStateKind> {
  static constexpr std::string_view typeName = "TesmarDeviceStateKind";
  static constexpr std::array<std::string_view, 4> names = {"available", "connecting", "connected", "stale"};
};

// What failed: the action ("setDeviceName", "zero", ...) and the device's failure in words.
struct TesmarDeviceActionFailure {
  std::string action;
  std::string message;
  bool operator==(const TesmarDeviceActionFailure&) const = default;
};

class TesmarDeviceState {
 public:
  static TesmarDeviceState available(std::shared_ptr<TesmarDevice> device);
  // Also a connected device that is not yet wrapped as a ConnectedTesmarDevice.
  static TesmarDeviceState connecting(std::shared_ptr<TesmarDevice> device);
  static TesmarDeviceState connected(std::shared_ptr<ConnectedTesmarDevice> device);
  static TesmarDeviceState stale(std::shared_ptr<TesmarDevice> device);

  TesmarDeviceStateKind kind() const { return _kind; }
  const std::shared_ptr<TesmarDevice>& device() const { return _device; }
  // The wrapper of a connected state; null otherwise.
  const std::shared_ptr<ConnectedTesmarDevice>& connectedDevice() const { return _connected; }
  // Of the inner device for a connected state.
  std::string id() const;
  std::string ip() const;
  const std::optional<TesmarDeviceActionFailure>& failure() const { return _failure; }

  TesmarDeviceState withFailure(std::optional<TesmarDeviceActionFailure> failure) const;

  // Available and connecting states are equal when their devices' ids are; every connected and
  // stale state is a state of its own, so listeners see each change of the properties.
  friend bool operator==(const TesmarDeviceState& a, const TesmarDeviceState& b);
  std::string toString() const;

 private:
  TesmarDeviceState(TesmarDeviceStateKind kind, std::shared_ptr<TesmarDevice> device,
                    std::shared_ptr<ConnectedTesmarDevice> connected);

  TesmarDeviceStateKind _kind;
  std::shared_ptr<TesmarDevice> _device;
  std::shared_ptr<ConnectedTesmarDevice> _connected;
  std::uint64_t _instance;
  std::optional<TesmarDeviceActionFailure> _failure;
};

class TesmarDeviceCubit : public Cubit<TesmarDeviceState>, public std::enable_shared_from_this<TesmarDeviceCubit> {
 public:
  static constexpr int kZeroAveragingCount = 50;

  // Fails with "Tesmar device <id> is powered off, cannot create state." for a powered-off device.
  static Result<std::string, std::shared_ptr<TesmarDeviceCubit>> create(std::shared_ptr<TesmarDevice> device);
  ~TesmarDeviceCubit() override;

  DeviceTask<std::string> getDeviceName();
  DeviceTask<DateTime> getDateTime();
  DeviceTask<> setDateTime(DateTime dateTime);
  DeviceTask<> setDeviceName(std::string name);
  DeviceTask<> setMask(std::vector<bool> mask);
  DeviceTask<> saveOnSdCard();
  DeviceTask<> zero();
  DeviceTask<> restart();
  DeviceTask<> powerOff();
  DeviceTask<> disconnect();
  // Does nothing while a connect runs or the device is connecting or connected; the device's
  // exception, if any, passes to the caller.
  DeviceTask<> connect();

  void close() override;

 private:
  explicit TesmarDeviceCubit(std::shared_ptr<TesmarDevice> device, TesmarDeviceState initial);
  static std::optional<TesmarDeviceState> stateFrom(const std::shared_ptr<TesmarDevice>& device);
  void clearFailure();
  template <class T>
  DeviceTask<T> recorded(std::string action, DeviceTask<T> operation);

  std::shared_ptr<TesmarDevice> _device;
  std::shared_ptr<ConnectedTesmarDevice> _connected;
  Subscription _changes;
  bool _connecting = false;
};

}  // namespace quantorium
