/*
 * Packs requests and replies into length-prefixed frames and takes them off a receive buffer
 * again. For reading, takeBody cuts one whole body from the buffer's front, a Reader walks through
 * its fields, and the caller's checks decide between a frame and a malformed one. A partial frame
 * stays in the buffer, so bytes may arrive in any split.
 */
#include "dde_wire.h"

namespace quantorium {

namespace {

void putU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

void putField(std::string& out, const std::string& field) {
  putU32(out, static_cast<std::uint32_t>(field.size()));
  out += field;
}

// The length excludes its own four bytes: a request with "ab" and an empty second field has a body
// of 1 + 4 + 2 + 4 = 11 bytes and travels as 15.
std::string framed(const std::string& body) {
  std::string out;
  putU32(out, static_cast<std::uint32_t>(body.size()));
  return out + body;
}

class Reader {
 public:
  explicit Reader(std::string_view body) : _body(body) {}
  std::optional<std::uint32_t> u32() {
    // _at moves only after a check like this one, so it stays within the body and the subtraction
    // cannot wrap.
    if (_body.size() - _at < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(_body[_at + i])) << (8 * i);
    _at += 4;
    return value;
  }
  std::optional<std::uint8_t> u8() {
    if (_at >= _body.size()) return std::nullopt;
    return static_cast<std::uint8_t>(_body[_at++]);
  }
  std::optional<std::string> field() {
    const auto size = u32();
    if (!size || _body.size() - _at < *size) return std::nullopt;
    std::string text(_body.substr(_at, *size));
    _at += *size;
    return text;
  }
  bool atEnd() const { return _at == _body.size(); }

 private:
  std::string_view _body;
  std::size_t _at = 0;
};

// The body of the first frame: nothing while incomplete; malformed when too long.
template <class Frame>
std::optional<std::string> takeBody(std::string& buffer, DdeFrameRead<Frame>& read) {
  if (buffer.size() < 4) return std::nullopt;
  Reader header(std::string_view(buffer).substr(0, 4));
  const std::uint32_t length = *header.u32();
  // Checked before waiting for the body, so an announced 65537 bytes is refused at once instead of
  // being collected; 65536 still passes.
  if (length > kDdeMaxFrame) {
    read.status = DdeFrameRead<Frame>::Status::malformed;
    return std::nullopt;
  }
  if (buffer.size() - 4 < length) return std::nullopt;
  std::string body = buffer.substr(4, length);
  // Whatever follows the frame moves to the front, ready for the next call.
  buffer.erase(0, 4 + static_cast<std::size_t>(length));
  return body;
}

}  // namespace

std::string encodeDdeRequest(const DdeRequest& request) {
  std::string body(1, static_cast<char>(request.transaction));
  putField(body, request.first);
  putField(body, request.second);
  return framed(body);
}

std::string encodeDdeReply(const DdeReply& reply) {
  std::string body;
  putU32(body, reply.result);
  body.push_back(reply.data ? 1 : 0);
  // Absent data still takes a zero-length field; the byte before it tells absent from empty.
  putField(body, reply.data.value_or(""));
  return framed(body);
}

DdeFrameRead<DdeRequest> takeDdeRequest(std::string& buffer) {
  DdeFrameRead<DdeRequest> read;
  const auto body = takeBody(buffer, read);
  if (!body) return read;
  Reader reader(*body);
  const auto transaction = reader.u8();
  auto first = reader.field();
  auto second = reader.field();
  // The range 1 to 4 mirrors DdeTransaction and makes the cast below valid; a new transaction has
  // to widen it.
  if (!transaction || *transaction < 1 || *transaction > 4 || !first || !second || !reader.atEnd()) {
    read.status = DdeFrameRead<DdeRequest>::Status::malformed;
    return read;
  }
  read.status = DdeFrameRead<DdeRequest>::Status::frame;
  read.frame = {static_cast<DdeTransaction>(*transaction), std::move(*first), std::move(*second)};
  return read;
}

DdeFrameRead<DdeReply> takeDdeReply(std::string& buffer) {
  DdeFrameRead<DdeReply> read;
  const auto body = takeBody(buffer, read);
  if (!body) return read;
  Reader reader(*body);
  const auto result = reader.u32();
  const auto hasData = reader.u8();
  auto data = reader.field();
  // The data field is read even when the flag is 0, because atEnd() counts its bytes.
  if (!result || !hasData || *hasData > 1 || !data || !reader.atEnd()) {
    read.status = DdeFrameRead<DdeReply>::Status::malformed;
    return read;
  }
  read.status = DdeFrameRead<DdeReply>::Status::frame;
  read.frame = {*result, *hasData ? std::optional<std::string>(std::move(*data)) : std::nullopt};
  return read;
}

}  // namespace quantorium
