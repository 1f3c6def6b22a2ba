#include "tesmar_files/tesmar_chunk_decoding.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "schemas/chunk_frame_slice.h"
#include "tesmar_files/tesmar_container_format.h"

namespace quantorium {

namespace {

// Why the chunk and its separator do not lie in a file of this length, empty when they do
// (checked without overflow). A chunk index is outside input.
std::string chunkOutsideFile(const ChunkRange& range, std::int64_t fileLength) {
  if (range.start >= 0 && range.end >= range.start && range.end <= fileLength - tesmar_format::kSeparatorLength) return {};
  return "Chunk " + range.toString() + " does not lie in the file of " + std::to_string(fileLength) + " bytes";
}

// The checks every decoding makes on a verified slice.
Result<ChunkDecodeFailure, ChunkFrameViews> checkedFrameViews(Result<std::string, zelvo_buffers::ChunkFrameSlice> slice,
                                                   std::int64_t from) {
  if (slice.isFailure()) {
    return Failure(ChunkDecodeFailure{std::nullopt, "Error deserializing chunk: " + slice.failure().value_or("")});
  }
  auto& value = slice.value();
  if (!value.storedCount) return Failure(ChunkDecodeFailure{std::nullopt, "Chunk without frames"});
  ChunkFrameViews views;
  views.storedCount = *value.storedCount;
  from = std::clamp<std::int64_t>(from, 0, views.storedCount);
  for (std::size_t i = 0; i < value.frames.size(); ++i) {
    if (!value.frames[i].data()) {
      return Failure(ChunkDecodeFailure{MeasurementIoMagicianFailure::unknownFailure,
                                        "Frame " + std::to_string(from + static_cast<std::int64_t>(i)) +
                                            " of a chunk has no values"});
    }
  }
  views.frames = std::move(value.frames);
  return Success(std::move(views));
}

}  // namespace

// Anonymous pages: those never written are not resident, and read as zeros.
struct ChunkMemory {
  std::uint8_t* data = nullptr;
  std::size_t capacity = 0;

  explicit ChunkMemory(std::size_t size) : capacity(std::max<std::size_t>(size, 1)) {
    void* mapped = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped != MAP_FAILED) data = static_cast<std::uint8_t*>(mapped);
  }
  ~ChunkMemory() {
    if (data) ::munmap(data, capacity);
  }
  ChunkMemory(const ChunkMemory&) = delete;
  ChunkMemory& operator=(const ChunkMemory&) = delete;
};

namespace {

// A chunk's extent in memory whose pages are filled from the file block by block as they are
// needed; pages never filled are not resident in fresh memory. Spare memory still holds bytes of
// an earlier chunk where nothing was fetched, which is never read: the slice looks only at what it
// fetched. Reusing it spares faulting in and unmapping pages chunk after chunk.
class SparseChunk {
 public:
  SparseChunk(int fd, std::int64_t fileOffset, std::size_t size, std::shared_ptr<ChunkMemory> spare)
      : _fd(fd), _fileOffset(fileOffset), _size(size) {
    // A little more, so the next chunk of about the same size fits.
    _memory = spare && spare->capacity >= size ? std::move(spare) : std::make_shared<ChunkMemory>(size + size / 8);
    if (!_memory->data) return;
    _data = _memory->data;
    _present.assign((size + kChunkFetchBlockBytes - 1) / kChunkFetchBlockBytes, false);
  }

  const std::shared_ptr<ChunkMemory>& memory() const { return _memory; }
  bool mapped() const { return _data != nullptr; }
  // Without an owner: the views go with the memory (ChunkFrameViews), and a per-frame count of
  // owners shared between the reading and the decoding thread would cost more than the copy.
  zelvo_buffers::BufferRef buffer() const { return {_data, nullptr}; }
  const std::string& error() const { return _error; }

  // Reads the missing blocks of [at, at + length) in runs.
  bool fetch(std::size_t at, std::size_t length) {
    const std::size_t last = (at + length - 1) / kChunkFetchBlockBytes;
    for (std::size_t block = at / kChunkFetchBlockBytes; block <= last;) {
      if (_present[block]) {
        ++block;
        continue;
      }
      std::size_t end = block;
      while (end <= last && !_present[end]) ++end;
      const std::size_t from = block * kChunkFetchBlockBytes;
      const std::size_t to = std::min(end * kChunkFetchBlockBytes, _size);
      if (!readFully(from, to - from)) return false;
      std::fill(_present.begin() + static_cast<std::ptrdiff_t>(block), _present.begin() + static_cast<std::ptrdiff_t>(end), true);
      block = end;
    }
    return true;
  }

 private:
  bool readFully(std::size_t at, std::size_t length) {
    while (length > 0) {
      const auto read = ::pread(_fd, _data + at, length, static_cast<off_t>(_fileOffset + static_cast<std::int64_t>(at)));
      if (read < 0 && errno == EINTR) continue;
      if (read <= 0) {
        _error = read < 0 ? std::strerror(errno) : "the file ends early";
        return false;
      }
      at += static_cast<std::size_t>(read);
      length -= static_cast<std::size_t>(read);
    }
    return true;
  }

  int _fd;
  std::int64_t _fileOffset;
  std::size_t _size;
  std::shared_ptr<ChunkMemory> _memory;
  std::uint8_t* _data = nullptr;
  std::vector<bool> _present;
  std::string _error;
};

}  // namespace

DecodedChunkFrames decodeFrameViews(const ChunkFrameViews& views) {
  DecodedChunkFrames out;
  out.storedCount = views.storedCount;
  out.frames.reserve(views.frames.size());
  for (const auto& frame : views.frames) {
    const auto data = frame.data();
    auto values = std::make_shared<TesmarFrame::RawValues>(data->size());
    // Same bits: the unsigned stored values read as signed.
    data->copyTo(reinterpret_cast<std::uint16_t*>(values->data()));
    out.frames.emplace_back(DateTime::local(frame.timestamp()), std::shared_ptr<const TesmarFrame::RawValues>(std::move(values)),
                            frame.number());
  }
  return out;
}

Result<ChunkDecodeFailure, DecodedChunkFrames> decodeChunkFrames(std::span<const std::uint8_t> bytes, std::int64_t from,
                                                                 std::int64_t to) {
  zelvo_buffers::BufferRef buffer{bytes.data(), nullptr};
  if (reinterpret_cast<std::uintptr_t>(bytes.data()) % alignof(std::uint64_t) != 0) {
    // The tables are laid out for aligned reads; bytes cut out of a file at any position are copied once.
    auto copy = std::make_shared<std::vector<std::uint64_t>>((bytes.size() + 7) / 8);
    if (!bytes.empty()) std::memcpy(copy->data(), bytes.data(), bytes.size());
    buffer = {reinterpret_cast<const std::uint8_t*>(copy->data()), copy};
  }
  // The views are decoded before the copy goes.
  auto views = checkedFrameViews(zelvo_buffers::chunkFrameSlice({buffer.data, nullptr}, bytes.size(), from, to, {}), from);
  if (views.isFailure()) return Failure(*views.failure());
  return Success(decodeFrameViews(views.value()));
}

Result<ChunkDecodeFailure, std::vector<TesmarFrame>> decodeChunk(std::span<const std::uint8_t> bytes) {
  auto decoded = decodeChunkFrames(bytes, 0, std::numeric_limits<std::int64_t>::max());
  if (decoded.isFailure()) return Failure(*decoded.failure());
  return Success(std::move(decoded).value().frames);
}

ChunkFramesOutcome readChunkFrames(const std::filesystem::path& file, const std::vector<ChunkFramesJob>& jobs,
                                   const CancellationToken& token, std::vector<std::shared_ptr<ChunkMemory>> spare) {
  const auto handle = TesmarFileHandle::open(file);
  if (handle.isFailure()) {
    ChunkFramesOutcome outcome;
    outcome.failure = MeasurementIoMagicianFailure::fileOpenFailure;
    outcome.message = "Unexpected file system exception: " + handle.failure().value_or("");
    return outcome;
  }
  return readChunkFrames(*handle.value(), jobs, token, std::move(spare));
}

ChunkFramesOutcome readChunkFrames(const TesmarFileHandle& file, const std::vector<ChunkFramesJob>& jobs,
                                   const CancellationToken& token, std::vector<std::shared_ptr<ChunkMemory>> spare) {
  ChunkFramesOutcome outcome;
  outcome.chunks.reserve(jobs.size());
  const int fd = file.descriptor();
  struct stat status {};
  struct stat named {};
  // A file removed since it was opened is gone for its readers too, though the version opened
  // could still be read; one renamed over it is read in the version opened.
  if (::stat(file.path().c_str(), &named) != 0 || ::fstat(fd, &status) != 0) {
    outcome.failure = MeasurementIoMagicianFailure::fileOpenFailure;
    outcome.message = "Unexpected file system exception: cannot open " + file.path().string() + ": " + std::strerror(errno);
    return outcome;
  }
  const auto fileLength = static_cast<std::int64_t>(status.st_size);
  for (const auto& job : jobs) {
    if (token.isCancelled()) throw WorkCancelled();
    const auto& range = job.range;
    if (auto outside = chunkOutsideFile(range, fileLength); !outside.empty()) {
      outcome.message = std::move(outside);
      return outcome;
    }
    // The chunk's bytes and its separator, as the whole-block verification sees them.
    const auto size = static_cast<std::size_t>(range.end - range.start + tesmar_format::kSeparatorLength);
    // A job for every frame the index promises reads the chunk in one go: the frames' tables and
    // values fill nearly all of it.
    const bool whole = job.from <= 0 && job.to >= range.frameCount();
    std::shared_ptr<ChunkMemory> reused;
    if (!spare.empty()) {
      reused = std::move(spare.back());
      spare.pop_back();
    }
    SparseChunk chunk(fd, range.start, size, std::move(reused));
    if (!chunk.mapped()) {
      outcome.failure = MeasurementIoMagicianFailure::unknownFailure;
      outcome.message = "Cannot reserve memory for chunk " + range.toString() + ": " + std::strerror(errno);
      return outcome;
    }
    zelvo_buffers::FetchChunkBytes fetch;
    if (!whole) fetch = [&chunk](std::size_t at, std::size_t length) { return chunk.fetch(at, length); };
    std::optional<Result<ChunkDecodeFailure, ChunkFrameViews>> views;
    if (!whole || chunk.fetch(0, size)) {
      views = checkedFrameViews(zelvo_buffers::chunkFrameSlice(chunk.buffer(), size, job.from, job.to, fetch), job.from);
    }
    if (!chunk.error().empty()) {
      outcome.failure = MeasurementIoMagicianFailure::fileOpenFailure;
      outcome.message = "Unexpected file system exception: cannot read chunk " + range.toString() + ": " + chunk.error();
      return outcome;
    }
    if (views->isFailure()) {
      outcome.failure = views->failure()->kind;
      outcome.message = views->failure()->message;
      return outcome;
    }
    outcome.chunks.push_back(std::move(*views).value());
    outcome.chunks.back().memory = chunk.memory();
  }
  return outcome;
}

}  // namespace quantorium
