#pragma once
// Some frames of a measurement chunk without the rest of it. A chunk spans about a minute of a
// device's frames, so a short range is read without touching the other frames' bytes: the buffer
// may be a sparse copy of the chunk whose bytes are brought in by `fetch` just before they are
// looked at. What is looked at is verified as the whole-buffer verifier would: the root table, the
// frames' offsets vector and each frame table of the range with its values' extent. Frames outside
// the range are neither fetched nor verified.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "schemas/table_support.h"
#include "schemas/tables/tesmar_frame.h"

namespace quantorium::zelvo_buffers {

// Makes bytes [offset, offset + length) of the buffer hold the chunk's bytes; false when they
// cannot be had (the slice then fails). The range always lies in the buffer. An empty function:
// the buffer holds every byte already.
using FetchChunkBytes = std::function<bool(std::size_t offset, std::size_t length)>;

struct ChunkFrameSlice {
  // The length of the frames vector; none when the chunk has no frames vector.
  std::optional<std::uint32_t> storedCount;
  // Frames from .. to, clamped to the vector; the values of each are fetched too.
  std::vector<TesmarFrame> frames;
};

// The frames from .. to (exclusive) of the chunk in the first `size` bytes of `buffer` (8-byte
// aligned), fetching what is read. A buffer the verifier refuses fails with the same text as
// TesmarMeasurementChunk::fromBytes; a fetch that fails, with "cannot be read".
Result<std::string, ChunkFrameSlice> chunkFrameSlice(BufferRef buffer, std::size_t size, std::int64_t from, std::int64_t to,
                                                     const FetchChunkBytes& fetch);

}  // namespace quantorium::zelvo_buffers
