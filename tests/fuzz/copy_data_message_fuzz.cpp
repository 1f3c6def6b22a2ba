// Window messages on the copy-data socket, as the running instance reads and handles them: a run
// of datagrams (each u16 length | bytes) into one server's texts, visit and event queue.
#include <cstddef>
#include <cstdint>
#include <string>

#include "copy_data.h"
#include "dde_bridge.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quantorium;
  fuzz::quietConsole();
  DdeServer texts;
  DatabaseConnectionState connection;
  DdeEventQueue queue;
  const CopyDataLinks links{&texts, &connection, {}, [&](const std::string& name, EncodableMap fields) {
                              fields.set("event", name);
                              (void)queue.push(std::move(fields));
                            }};
  std::size_t at = 0;
  while (at + 2 <= size) {
    const std::size_t length = data[at] | static_cast<std::size_t>(data[at + 1]) << 8;
    at += 2;
    const std::string datagram(reinterpret_cast<const char*>(data + at), std::min(length, size - at));
    at += datagram.size();
    const auto message = readCopyDataMessage(datagram);
    if (!message) continue;
    // The name and the value are the datagram's bytes after the length, nothing more or less.
    if (message->name.size() > 255 || 4 + message->name.size() + message->value.size() != datagram.size()) {
      __builtin_trap();
    }
    const auto result = handleCopyData(links, message->name, message->value);
    if (result > 1 || (result == 0) != message->name.empty()) __builtin_trap();
    if (queue.size() > kDdeEventQueueLimit) __builtin_trap();
  }
  // A visit counts only as a number that is not 0.
  if (connection.read().connected && connection.read().visitId == 0) __builtin_trap();
  return 0;
}
