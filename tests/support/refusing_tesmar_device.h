#pragma once
// A device whose every operation is refused, with an identity, a state and open streams: the base
// of test devices that script only the operations their test drives.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "domain/tesmar_device.h"

namespace quantorium::testing {

class RefusingTesmarDevice : public TesmarDevice {
 public:
  RefusingTesmarDevice(std::string id, TesmarState state, std::string ip = "127.0.0.9", int port = 4000)
      : deviceId(std::move(id)), deviceIp(std::move(ip)), devicePort(port), deviceState(state) {}

  std::string id() const override { return deviceId; }
  std::string ip() const override { return deviceIp; }
  int port() const override { return devicePort; }
  std::optional<std::string> hostname() const override { return std::nullopt; }
  int commandPort() const override { return devicePort; }
  TesmarState state() const override { return deviceState; }
  Stream<TesmarFrame> measurementStream() const override { return _frames.stream(); }
  Stream<Battery> batteryStream() const override { return _batteries.stream(); }
  Stream<ConnectionHealth> connectionHealthStream() const override { return _health.stream(); }

  QUANTORIUM_DEVICE_OPERATIONS_REFUSED

  std::string deviceId;
  std::string deviceIp;
  int devicePort;
  TesmarState deviceState;

 protected:
  static Failure<SensorControllerFailure> refused() { return Failure(SensorControllerFailure(std::string("refused by the test device"))); }
  StreamController<TesmarFrame> _frames;
  StreamController<Battery> _batteries;
  StreamController<ConnectionHealth> _health;
};

}  // namespace quantorium::testing
