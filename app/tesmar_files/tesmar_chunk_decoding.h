#pragma once
// Reading and decoding the chunks of a container: a chunk's extent (its bytes and the separator
// behind it) is checked against the file before anything is read; then either the whole extent is
// read in one go, or only the blocks of it that the frames asked for need (readChunkFrames), and
// what is read is verified and turned into frames as stored (no zero matrix or other correction).
// Reading belongs in a worker; decoding runs where the frames are used, so their many small
// allocations come from that thread's heap rather than from a fresh worker's, which grows page by
// page.

#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "domain/tesmar_frame.h"
#include "foundation/result.h"
#include "foundation/worker.h"
#include "schemas/tables/tesmar_frame.h"
#include "tesmar_files/measurement_file_failure.h"
#include "tesmar_files/tesmar_file_structure.h"

namespace quantorium {

// Why a chunk gave no frames; a cause without a kind is a Failure without one for the caller.
struct ChunkDecodeFailure {
  std::optional<MeasurementIoMagicianFailure> kind;
  std::string message;

  std::string toString() const { return message; }
};

// The frames of one chunk block (the chunk's bytes, optionally followed by its separator).
// Values are the stored 16 bits read as signed. Not a valid table, or no frames list: no kind; a
// frame without values: unknownFailure.
Result<ChunkDecodeFailure, std::vector<TesmarFrame>> decodeChunk(std::span<const std::uint8_t> bytes);

// The frames at positions from .. to (exclusive, clamped to the chunk) of a chunk block, checked
// like decodeChunk (every frame of the range must have values), and how many frames the chunk
// holds. Only the frames of the range are verified and copied, so a short range of a long chunk
// costs the memory of that range.
struct DecodedChunkFrames {
  std::vector<TesmarFrame> frames;
  std::int64_t storedCount = 0;
};
Result<ChunkDecodeFailure, DecodedChunkFrames> decodeChunkFrames(std::span<const std::uint8_t> bytes, std::int64_t from,
                                                                 std::int64_t to);

// Memory a chunk was read into. Handed back to the next read once no view of it is left, so the
// next chunk is read into pages that are there already.
struct ChunkMemory;

// Frames of a chunk that were verified but not yet decoded: views into the bytes read for them,
// valid while `memory` is kept.
struct ChunkFrameViews {
  std::vector<zelvo_buffers::TesmarFrame> frames;
  std::int64_t storedCount = 0;
  std::shared_ptr<ChunkMemory> memory;
};
DecodedChunkFrames decodeFrameViews(const ChunkFrameViews& views);

// Bytes of the chunks read at most in one go; longer ranges are read group by group.
inline constexpr std::int64_t kChunkReadGroupBytes = 32 << 20;

// The frames from .. to (exclusive, clamped to the chunk) of one chunk.
struct ChunkFramesJob {
  ChunkRange range;
  std::int64_t from = 0;
  std::int64_t to = std::numeric_limits<std::int64_t>::max();
};

struct ChunkFramesOutcome {
  std::vector<ChunkFrameViews> chunks;  // of the jobs in order, up to the first failure
  std::optional<MeasurementIoMagicianFailure> failure;  // of the job behind the last one read
  std::string message;  // what failed, empty when every job was read
};

// Reads the frames of the jobs in order: only the bytes of each chunk that the verification and
// the values of those frames need (in blocks of kChunkFetchBlockBytes). Stops at the first
// failure: a file that cannot be opened or read gives fileOpenFailure, a chunk whose bytes and
// separator do not lie in the file a failure without kind (before anything of it is read), and
// then the failures of decodeChunkFrames. Checks the token before every chunk (WorkCancelled).
// Chunks are read into the spare memory first.
inline constexpr std::size_t kChunkFetchBlockBytes = 64 << 10;
ChunkFramesOutcome readChunkFrames(const std::filesystem::path& file, const std::vector<ChunkFramesJob>& jobs,
                                   const CancellationToken& token, std::vector<std::shared_ptr<ChunkMemory>> spare = {});
// The same from the version of the file the handle holds, the one its structure was scanned in;
// a file no longer at the handle's path gives fileOpenFailure.
ChunkFramesOutcome readChunkFrames(const TesmarFileHandle& file, const std::vector<ChunkFramesJob>& jobs,
                                   const CancellationToken& token, std::vector<std::shared_ptr<ChunkMemory>> spare = {});

}  // namespace quantorium
