#pragma once
// A command dispatcher on a running emulator.

#include <gtest/gtest.h>

#include <memory>

#include "foundation/clock.h"
#include "link/transport/command_dispatcher.h"
#include "emulator_process.h"
#include "test_support.h"

namespace quantorium {
template <class F, class T>
void PrintTo(const Result<F, T>& result, std::ostream* out) {
  *out << result.toString();
}
}  // namespace quantorium

namespace quantorium::testing {

// A dispatcher connected to a running emulator.
inline std::shared_ptr<CommandDispatcher> dispatcherFor(const EmulatorProcess& emulator, Clock& clock = Clock::system()) {
  auto tcp = connectTo(emulator.tcpPort);
  auto udp = boundUdpSocket();
  if (!tcp || !udp) return nullptr;
  auto dispatcher = CommandDispatcher::create("127.0.0.1", std::move(tcp), std::move(udp), clock);
  dispatcher->setDeviceInterfacePort(emulator.udpPort);
  return dispatcher;
}

}  // namespace quantorium::testing
