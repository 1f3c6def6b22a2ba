/*
 * Reads little-endian integers one after another from its own copy of the bytes, with both public
 * reads going through one routine that checks the width and the bytes left before it moves the
 * position.
 */
#include "force_format/byte_data_buffer.h"

namespace quantorium {

ByteDataBuffer::ByteDataBuffer(std::span<const int> values) {
  _bytes.reserve(values.size());
  for (int v : values) _bytes.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

ByteDataBuffer::ByteDataBuffer(std::initializer_list<int> values)
    : ByteDataBuffer(std::span<const int>(values.begin(), values.size())) {}

ByteDataBuffer::ByteDataBuffer(std::span<const std::uint8_t> bytes) : _bytes(bytes.begin(), bytes.end()) {}

void ByteDataBuffer::validateNextIntParameter(int count) const {
  // Compared in wide signed arithmetic so a negative count cannot wrap around.
  if (static_cast<long long>(_position) + count > static_cast<long long>(_bytes.size())) {
    throw ByteDataBufferError("byteOffset (" + std::to_string(_position) + ") + numberOfBytes (" +
                              std::to_string(count) + ") > length (" + std::to_string(_bytes.size()) + ")");
  }
  // Zero and negative counts can pass the length check above, so they are caught here.
  if (count < 1) throw ByteDataBufferError("Can not get 0 or less bytes from ByteData");
  if (count > 8) throw ByteDataBufferError("Maximum number of bytes is 8 (64bit)");
}

std::int64_t ByteDataBuffer::nextIntOf(int count, bool isSigned) {
  validateNextIntParameter(count);
  std::uint64_t value = 0;
  // The cast comes before the shift because a byte promotes to int, which cannot be shifted by 32
  // bits or more.
  for (int k = 0; k < count; ++k) value |= static_cast<std::uint64_t>(_bytes[_position + k]) << (8 * k);
  _position += static_cast<std::size_t>(count);
  if (isSigned && count < 8) {
    const std::uint64_t signBit = std::uint64_t{1} << (8 * count - 1);
    // Sets every bit above the sign bit: the bytes FE FF give 0xFFFE, bit 15 is set, and the
    // result is -2.
    if (value & signBit) value |= ~((signBit << 1) - 1);
  }
  return static_cast<std::int64_t>(value);
}

std::int64_t ByteDataBuffer::nextUInt(int count) { return nextIntOf(count, false); }

std::int64_t ByteDataBuffer::nextInt() { return nextIntOf(2, true); }

}  // namespace quantorium
