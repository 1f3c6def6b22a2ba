#pragma once
// A sequential reader of little-endian integers over a copy of some bytes: the field reader of the
// force devices' flash formats. A read past the end, or of a width outside 1 to 8 bytes, throws
// ByteDataBufferError and leaves the position where it was, so the buffer stays usable.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace quantorium {

class ByteDataBufferError : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

class ByteDataBuffer {
 public:
  // Each value keeps its low 8 bits (300 is stored as 44).
  explicit ByteDataBuffer(std::span<const int> values);
  explicit ByteDataBuffer(std::initializer_list<int> values);
  explicit ByteDataBuffer(std::span<const std::uint8_t> bytes);

  // The next count bytes (1 to 8) as an unsigned little-endian number; 8 bytes fill all 64 bits.
  std::int64_t nextUInt(int count);
  // The next two bytes as a signed 16-bit little-endian number.
  std::int64_t nextInt();

  std::size_t position() const { return _position; }
  std::size_t length() const { return _bytes.size(); }
  std::size_t remaining() const { return _bytes.size() - _position; }

  bool operator==(const ByteDataBuffer&) const = default;

 private:
  void validateNextIntParameter(int count) const;
  std::int64_t nextIntOf(int count, bool isSigned);

  std::vector<std::uint8_t> _bytes;
  std::size_t _position = 0;
};

}  // namespace quantorium
