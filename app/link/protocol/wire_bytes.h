#pragma once
// Little-endian reading and writing of the TESMAR wire formats. Reads are bounds-checked: a reply
// that is shorter than its layout throws ReplyDecodeError instead of reading past its end.

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quantorium {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// A reply or datagram that does not fit the layout its decoder expects.
class ReplyDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "[250, 255, 2, 0]": bytes as a list of decimal numbers, the form the logs use.
std::string bytesToText(ByteView bytes);

// Reads fixed-size little-endian fields at given offsets of a payload.
class ByteReader {
 public:
  explicit ByteReader(ByteView bytes) : _bytes(bytes) {}

  std::size_t size() const { return _bytes.size(); }
  std::uint8_t u8(std::size_t offset) const {
    require(offset, 1);
    return _bytes[offset];
  }
  std::uint16_t u16(std::size_t offset) const {
    require(offset, 2);
    return static_cast<std::uint16_t>(_bytes[offset] | (_bytes[offset + 1] << 8));
  }
  std::uint32_t u32(std::size_t offset) const {
    require(offset, 4);
    return static_cast<std::uint32_t>(u16(offset)) | (static_cast<std::uint32_t>(u16(offset + 2)) << 16);
  }
  std::uint64_t u64(std::size_t offset) const {
    require(offset, 8);
    return static_cast<std::uint64_t>(u32(offset)) | (static_cast<std::uint64_t>(u32(offset + 4)) << 32);
  }
  std::int64_t i64(std::size_t offset) const { return static_cast<std::int64_t>(u64(offset)); }
  float f32(std::size_t offset) const;

 private:
  void require(std::size_t offset, std::size_t count) const {
    if (offset > _bytes.size() || _bytes.size() - offset < count) {
      throw ReplyDecodeError("Payload too short: " + std::to_string(count) + " bytes needed at offset " +
                             std::to_string(offset) + ", payload has " + std::to_string(_bytes.size()));
    }
  }

  ByteView _bytes;
};

inline void appendU8(Bytes& out, std::uint8_t v) { out.push_back(v); }
inline void appendU16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v & 0xFF));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void appendU32(Bytes& out, std::uint32_t v) {
  appendU16(out, static_cast<std::uint16_t>(v & 0xFFFF));
  appendU16(out, static_cast<std::uint16_t>(v >> 16));
}
inline void appendU64(Bytes& out, std::uint64_t v) {
  appendU32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFFu));
  appendU32(out, static_cast<std::uint32_t>(v >> 32));
}
void appendF32(Bytes& out, float v);

}  // namespace quantorium
