// A database program's transactions as the DDE server reads and answers them.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dde_bridge.h"
#include "dde_server_engine.h"
#include "dde_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quantorium;
  const std::string input(reinterpret_cast<const char*>(data), size);
  DdeServer texts;
  DatabaseConnectionState connection;
  DdeServerEngine engine(texts, connection, {});
  std::string buffer = input;
  // Topic of the last accepted connect; an execute that comes before one runs with an empty topic.
  std::string topic;
  for (;;) {
    auto taken = takeDdeRequest(buffer);
    // Each frame read is removed from the buffer, so the loop moves forward and ends at the first
    // bytes that give no whole request.
    if (taken.status != DdeFrameRead<DdeRequest>::Status::frame) break;
    const auto& request = taken.frame;
    // A frame read encodes to the bytes it was read from.
    std::string again = encodeDdeRequest(request);
    // The left side runs first and consumes the frame, so again must be empty by the time it is
    // tested.
    if (takeDdeRequest(again).frame != request || !again.empty()) __builtin_trap();
    switch (request.transaction) {
      case DdeTransaction::connect:
        if (engine.connect(request.first, request.second)) {
          topic = request.second;
          engine.conversationStarted();
        }
        break;
      case DdeTransaction::poke:
        // A poke must be acknowledged whatever its two texts are, even with no conversation open.
        if (engine.poke(request.first, request.second) != kDdeAcknowledged) __builtin_trap();
        break;
      case DdeTransaction::execute:
        (void)engine.execute(topic, request.second);
        break;
      case DdeTransaction::request:
        break;
    }
  }
  while (engine.conversations() > 0) engine.conversationEnded();
  if (engine.conversations() != 0) __builtin_trap();
  // The same input is read again as replies, from a fresh copy because the loop above used up
  // buffer.
  std::string replies = input;
  while (takeDdeReply(replies).status == DdeFrameRead<DdeReply>::Status::frame) {
  }
  return 0;
}
