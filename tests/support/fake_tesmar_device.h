#pragma once
// A device that only has an identity and a state: every operation is refused. For tests of the
// parts that keep, list and persist devices without talking to one.

#include <string>

#include "refusing_tesmar_device.h"

namespace quantorium::testing {

class FakeTesmarDevice : public RefusingTesmarDevice {
 public:
  FakeTesmarDevice(std::string id, std::string ip, int port, TesmarState state = TesmarState::stale)
      : RefusingTesmarDevice(std::move(id), state, std::move(ip), port) {}

  // Delivers a battery report as the device's battery stream would.
  void reportBattery(const Battery& battery) { _batteries.add(battery); }

  // What the test codec writes as the device's properties.
  std::string note;
};

}  // namespace quantorium::testing
