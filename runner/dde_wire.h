#pragma once
// The byte form of the DDE conversations on this system: a stream socket per conversation, each
// transaction one frame, each answered by one reply frame. Little-endian:
//
//   request:  u32 body length | u8 transaction | u32 n1 | n1 bytes | u32 n2 | n2 bytes
//             connect: service, topic   poke: item, data   execute: -, command   request: item, -
//   reply:    u32 body length | u32 result | u8 has data | u32 n | n bytes
//
// Closing the socket ends the conversation (the disconnect). A body above kDdeMaxFrame, or one
// whose fields do not fill it exactly, is malformed and ends the conversation. Pure logic.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace quantorium {

inline constexpr std::size_t kDdeMaxFrame = 64 * 1024;

enum class DdeTransaction : std::uint8_t { connect = 1, poke = 2, execute = 3, request = 4 };

struct DdeRequest {
  DdeTransaction transaction = DdeTransaction::connect;
  std::string first;
  std::string second;
  bool operator==(const DdeRequest&) const = default;
};

struct DdeReply {
  std::uint32_t result = 0;
  std::optional<std::string> data;
  bool operator==(const DdeReply&) const = default;
};

std::string encodeDdeRequest(const DdeRequest& request);
std::string encodeDdeReply(const DdeReply& reply);

// One frame taken off the front of `buffer`: `incomplete` leaves the buffer as it is.
template <class Frame>
struct DdeFrameRead {
  enum class Status { frame, incomplete, malformed } status = Status::incomplete;
  Frame frame;
};
DdeFrameRead<DdeRequest> takeDdeRequest(std::string& buffer);
DdeFrameRead<DdeReply> takeDdeReply(std::string& buffer);

}  // namespace quantorium
