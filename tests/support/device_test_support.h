#pragma once
// Wi-Fi devices against the emulator: a test's own loopback connections on its process's port
// indexes, and a device built on them.

#include <memory>
#include <string>
#include <vector>

#include "link/device/global_device_connections.h"
#include "link/device/tesmar_wifi_device.h"
#include "link_test_support.h"
#include "test_port_index.h"

namespace quantorium::testing {

inline std::unique_ptr<GlobalDeviceConnections> loopbackConnections(Clock& clock = Clock::system()) {
  return std::make_unique<GlobalDeviceConnections>(
      std::make_shared<FixedNetworkInterfaceRepository>(FixedNetworkInterfaceRepository::loopbackOnly()),
      std::make_shared<MeasurementReceiving>(), clock, processPortIndex());
}

inline std::shared_ptr<TesmarWifiDevice> emulatedDevice(const EmulatorProcess& emulator,
                                                        GlobalDeviceConnections& connections,
                                                        const std::string& id = "EMU-0001") {
  return TesmarWifiDevice::available("127.0.0.1", "emulator", id, "127.0.0.1", "Emulator", emulator.tcpPort,
                                     TesmarWifiDevice::Links{&connections, nullptr});
}

namespace task_runner {
template <class T>
QCoro::Task<> storeInto(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(task));
}
}  // namespace task_runner

// await() for values that can only be moved (sockets).
template <class T>
T awaitMoved(QCoro::Task<T> task) {
  auto out = std::make_shared<std::optional<T>>();
  auto runner = task_runner::storeInto(std::move(task), out);
  if (!pumpUntil([&] { return out->has_value(); }, std::chrono::seconds(30))) {
    throw std::runtime_error("task did not complete within 30 s");
  }
  return std::move(**out);
}

// Every public state the device publishes while the recorder lives.
class StateRecorder {
 public:
  explicit StateRecorder(const TesmarWifiDevice& device)
      : _subscription(device.stateStream().listen([this](const TesmarState& s) { states.push_back(s); })) {}
  std::vector<TesmarState> states;

 private:
  Subscription _subscription;
};

}  // namespace quantorium::testing
