#pragma once
// Reading and decoding the chunks of a container: each chunk is one positioned read of its bytes
// and the separator behind it, checked against the file before it is made, then verified and
// turned into frames as stored (no zero matrix or other correction).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "domain/tesmar_frame.h"
#include "foundation/result.h"
#include "foundation/worker.h"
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

struct ChunkReadJob {
  ChunkRange range;
};

struct ChunkReadOutcome {
  std::vector<std::vector<TesmarFrame>> chunks;  // of the jobs in order, up to the first failure
  std::optional<MeasurementIoMagicianFailure> failure;  // of the job behind the last one read
  std::string message;  // what failed, empty when every job was read
};

// Reads the jobs in order from the file, stopping at the first failure: a file that cannot be
// opened gives fileOpenFailure, a chunk whose bytes do not lie in the file a failure without kind.
// Checks the token before every chunk (WorkCancelled).
ChunkReadOutcome readChunks(const std::filesystem::path& file, const std::vector<ChunkReadJob>& jobs,
                            const CancellationToken& token);

}  // namespace quantorium
