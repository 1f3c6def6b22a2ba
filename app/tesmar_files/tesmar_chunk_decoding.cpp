#include "tesmar_files/tesmar_chunk_decoding.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <memory>

#include "schemas/tables/tesmar_measurement_chunk.h"
#include "tesmar_files/tesmar_container_format.h"

namespace quantorium {

Result<ChunkDecodeFailure, DecodedChunkFrames> decodeChunkFrames(std::span<const std::uint8_t> bytes, std::int64_t from,
                                                                 std::int64_t to) {
  auto chunk = zelvo_buffers::TesmarMeasurementChunk::fromBytes(bytes);
  if (chunk.isFailure()) {
    return Failure(ChunkDecodeFailure{std::nullopt, "Error deserializing chunk: " + chunk.failure().value_or("")});
  }
  const auto stored = chunk.value().frames();
  if (!stored) return Failure(ChunkDecodeFailure{std::nullopt, "Chunk without frames"});
  const auto count = static_cast<std::int64_t>(stored->size());
  from = std::clamp<std::int64_t>(from, 0, count);
  to = std::clamp<std::int64_t>(to, from, count);
  DecodedChunkFrames out;
  out.storedCount = count;
  out.frames.reserve(static_cast<std::size_t>(to - from));
  for (std::int64_t i = 0; i < count; ++i) {
    const auto frame = (*stored)[static_cast<std::uint32_t>(i)];
    const auto data = frame.data();
    if (!data) {
      return Failure(ChunkDecodeFailure{MeasurementIoMagicianFailure::unknownFailure,
                                        "Frame " + std::to_string(i) + " of a chunk has no values"});
    }
    if (i < from || i >= to) continue;
    auto values = std::make_shared<TesmarFrame::RawValues>(data->size());
    // Same bits: the unsigned stored values read as signed.
    data->copyTo(reinterpret_cast<std::uint16_t*>(values->data()));
    out.frames.emplace_back(DateTime::local(frame.timestamp()), std::shared_ptr<const TesmarFrame::RawValues>(std::move(values)),
                            frame.number());
  }
  return Success(std::move(out));
}

Result<ChunkDecodeFailure, std::vector<TesmarFrame>> decodeChunk(std::span<const std::uint8_t> bytes) {
  auto decoded = decodeChunkFrames(bytes, 0, std::numeric_limits<std::int64_t>::max());
  if (decoded.isFailure()) return Failure(*decoded.failure());
  return Success(std::move(decoded).value().frames);
}

ChunkReadOutcome readChunks(const std::filesystem::path& file, const std::vector<ChunkReadJob>& jobs,
                            const CancellationToken& token, std::vector<ByteBuffer> spare) {
  ChunkReadOutcome outcome;
  outcome.chunks.reserve(jobs.size());
  std::ifstream in(file, std::ios::binary);
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  if (!in || error) {
    outcome.failure = MeasurementIoMagicianFailure::fileOpenFailure;
    outcome.message = "Unexpected file system exception: cannot open " + file.string() +
                      (error ? ": " + error.message() : std::string());
    return outcome;
  }
  const auto fileLength = static_cast<std::int64_t>(size);
  constexpr std::int64_t separator = tesmar_format::kSeparatorLength;
  for (const auto& job : jobs) {
    if (token.isCancelled()) throw WorkCancelled();
    const auto& range = job.range;
    // The chunk and its separator must lie in the file (checked without overflow).
    if (range.start < 0 || range.end < range.start || range.end > fileLength - separator) {
      outcome.message = "Chunk " + range.toString() + " does not lie in the file of " + std::to_string(fileLength) +
                        " bytes";
      return outcome;
    }
    const auto length = range.end - range.start + separator;
    ChunkBytes bytes;
    bytes.length = static_cast<std::size_t>(length);
    if (!spare.empty()) {
      bytes.buffer = std::move(spare.back());
      spare.pop_back();
    }
    if (bytes.buffer.capacity < bytes.length) {
      // A little more, so the next chunk of about the same size fits.
      bytes.buffer.capacity = bytes.length + bytes.length / 8;
      bytes.buffer.data = std::shared_ptr<std::uint8_t[]>(new std::uint8_t[bytes.buffer.capacity]);
    }
    in.clear();
    in.seekg(range.start);
    in.read(reinterpret_cast<char*>(bytes.buffer.data.get()), static_cast<std::streamsize>(length));
    if (in.gcount() != static_cast<std::streamsize>(length)) {
      outcome.failure = MeasurementIoMagicianFailure::fileOpenFailure;
      outcome.message = "Unexpected file system exception: short read of chunk " + range.toString();
      return outcome;
    }
    outcome.chunks.push_back(std::move(bytes));
  }
  return outcome;
}

}  // namespace quantorium
