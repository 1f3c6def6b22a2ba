/*
 * Turns bytes into decimal text, and reads and writes floats through the 32-bit integer with the
 * same bit pattern, so they share its byte order.
 */
#include "link/protocol/wire_bytes.h"

#include <bit>

namespace quantorium {

std::string bytesToText(ByteView bytes) {
  std::string text = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(bytes[i]);
  }
  return text + "]";
}

float ByteReader::f32(std::size_t offset) const { return std::bit_cast<float>(u32(offset)); }

void appendF32(Bytes& out, float v) { appendU32(out, std::bit_cast<std::uint32_t>(v)); }

}  // namespace quantorium
