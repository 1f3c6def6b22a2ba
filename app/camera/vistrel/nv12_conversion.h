#pragma once
// BGRA frames in the hardware H.264 encoder's input form, NV12: the integer BT.601 limited-range
// conversion, each chroma pair from the rounded mean colour of its 2 x 2 block.
//
// Thread contract: a free function.

#include <cstdint>

namespace quantorium::vistrel {

// From width x height BGRA pixels (lines packed) into width x height luma bytes followed by the
// interleaved Cb, Cr plane (height / 2 lines of width bytes). False, with nothing written, for an
// odd or empty size.
bool convertBgraToNv12(const std::uint8_t* bgra, int width, int height, std::uint8_t* nv12);

}  // namespace quantorium::vistrel
