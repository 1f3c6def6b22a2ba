#include "tesmar_files/measurement_file_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <flatbuffers/flatbuffers.h>

#include "foundation/exception_text.h"
#include "core/atomic_file.h"
#include "foundation/failure_reason.h"
#include "foundation/named_loggers.h"
#include "foundation/stack_trace.h"
#include "foundation/worker.h"
#include "schemas/flatbuffers/tesmar_measurement_chunk_generated.h"
#include "schemas/tables/chunk_index.h"
#include "schemas/util.h"
#include "tesmar_files/direct_file_output.h"
#include "tesmar_files/measurement_writer_blocks.h"
#include "tesmar_files/recording_notes_file.h"
#include "tesmar_files/section_file.h"
#include "tesmar_files/tesmar_file_io.h"

namespace quantorium {

namespace zb = zelvo_buffers;
using Bytes = std::vector<std::uint8_t>;

namespace {

const Bytes& separatorBytes() {
  static const Bytes bytes(zb::zelvoBufferSeparator().begin(), zb::zelvoBufferSeparator().end());
  return bytes;
}

std::string textOfException(std::exception_ptr error) { return exceptionText(error); }

Result<std::string, Bytes> sensorHeaderBlockOf(const TesmarMeasurementSensorHeader& header, std::size_t index) {
  return checkedBufferBlock(measurement_blocks::createTesmarSensorHeader(header).toBytes(),
                            "The sensor header of device " + std::to_string(index));
}

Result<std::string> writeAll(std::ostream& out, std::span<const std::uint8_t> bytes, const std::string& what) {
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) return Failure("Cannot write " + what + ": " + std::strerror(errno));
  return Success<>::empty();
}

// Moves every byte of `bytes` at `at` through a positioned read or write, retrying short
// transfers and interruptions: the text of the failure, empty when all of them moved.
template <typename Byte, typename Transfer>
std::string transferFullyAt(std::span<Byte> bytes, off_t at, Transfer transfer, const char* whenNothingMoved) {
  while (!bytes.empty()) {
    const auto moved = transfer(bytes.data(), bytes.size(), at);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return moved < 0 ? std::strerror(errno) : whenNothingMoved;
    bytes = bytes.subspan(static_cast<std::size_t>(moved));
    at += moved;
  }
  return {};
}


// The container being assembled: gigabytes written once, front to back, then its headers.
struct ContainerOutput {
  DirectFileOutput file;
  std::ostream stream{&file};
};

// A chunk is built where it stays, in its device's section file, mapped into memory: it spans
// about a minute of a device's frames (hundreds of MiB for a 64 x 64 mat at 1000 Hz), so it is
// held neither on the heap nor in a file of its own that would be copied into the section and
// reach the disk twice. The room after the section's end is reserved before it is mapped, so a
// full disk fails the chunk instead of faulting a write into the mapping. Pages already built are
// let go of as the chunk grows; the kernel keeps them in the file. Should the builder need more
// room than was mapped, the chunk moves to the heap.
class SectionChunkAllocator : public flatbuffers::Allocator {
 public:
  SectionChunkAllocator() = default;
  ~SectionChunkAllocator() override {
    unmap();
    for (const auto& [data, size] : _heap) delete[] data;
    if (_fd >= 0) ::close(_fd);
  }
  SectionChunkAllocator(const SectionChunkAllocator&) = delete;
  SectionChunkAllocator& operator=(const SectionChunkAllocator&) = delete;

  // The next chunk begins at the section's end, whose bytes have all reached the file.
  void beginChunk(const std::filesystem::path& section) {
    if (_fd < 0) _fd = ::open(section.c_str(), O_RDWR | O_CLOEXEC);
    if (_fd < 0) throwSystemError("Cannot open " + section.string());
    _section = section;
    if (_end) {
      _base = *_end;
      return;
    }
    const auto end = ::lseek(_fd, 0, SEEK_END);
    if (end < 0) throwSystemError("Cannot find the end of " + section.string());
    _base = end;
  }

  // Cuts the file behind the last chunk placed. Chunks are placed without cutting what their room
  // left behind them: the next chunk's room takes it over, and a cut per chunk would wait for the
  // file system's journal each time.
  Result<std::string> settle() {
    if (_fd < 0 || !_end) return Success<>::empty();
    if (!cut(*_end)) return Failure("Cannot cut " + _section.string() + ": " + std::strerror(errno));
    return Success<>::empty();
  }

  void startAt(std::int64_t offset) { _end = static_cast<off_t>(offset); }
  std::optional<std::int64_t> end() const {
    if (!_end) return std::nullopt;
    return static_cast<std::int64_t>(*_end);
  }

  // Chunks are built in memory, in one buffer kept from chunk to chunk, and written to the file
  // when finished: for a file that goes to the disk at once, a mapping of the file costs a fault
  // per fresh page and the move of every chunk, and a chunk's room would reach past its place.
  void keepBuffer() { _keepBuffer = true; }

  std::uint8_t* allocate(std::size_t size) override {
    if (_keepBuffer && !_keptInUse) {
      if (_keptLength < size) {
        _kept.reset();
        _kept.reset(new std::uint8_t[size]);
        _keptLength = size;
      }
      _keptInUse = true;
      return _kept.get();
    }
    if (_keepBuffer || _mapped.data || _fd < 0) {
      _heap.emplace_back(new std::uint8_t[size], size);
      return _heap.back().first;
    }
    // The builder writes its tables aligned to the buffer's end, which lies where the file offset
    // _base + size maps to: the buffer starts behind a pad that puts its end on 8 bytes (its
    // sizes are multiples of 8). The chunk is moved to _base when placed.
    const auto pad = static_cast<std::size_t>((8 - (static_cast<std::uint64_t>(_base) + size) % 8) % 8);
    if (const int error = ::posix_fallocate(_fd, _base, static_cast<off_t>(pad + size)); error != 0) {
      errno = error;
      throwSystemError("Cannot reserve " + std::to_string(size) + " bytes for a chunk in " + _section.string());
    }
    const auto lead = static_cast<std::size_t>(_base) % pageLength();
    void* data = ::mmap(nullptr, lead + pad + size, PROT_READ | PROT_WRITE, MAP_SHARED, _fd, _base - static_cast<off_t>(lead));
    if (data == MAP_FAILED) throwSystemError("Cannot map a chunk of " + std::to_string(size) + " bytes");
    _mapped = {static_cast<std::uint8_t*>(data) + lead, pad + size, lead, static_cast<std::uint8_t*>(data) + lead + pad};
    return _mapped.buffer;
  }

  void deallocate(std::uint8_t* data, std::size_t) override {
    if (data == _kept.get()) {
      _keptInUse = false;
      return;
    }
    if (data == _mapped.buffer) {
      unmap();
      return;
    }
    const auto found = std::find_if(_heap.begin(), _heap.end(), [data](const auto& block) { return block.first == data; });
    if (found == _heap.end()) return;
    delete[] found->first;
    _heap.erase(found);
  }

  // Lets go of the whole pages of [from, to) of the mapping; they stay in the file.
  void release(const std::uint8_t* from, const std::uint8_t* to) const {
    if (!_mapped.data || from < _mapped.data || to > _mapped.data + _mapped.size) return;
    const auto page = static_cast<std::uintptr_t>(pageLength());
    const auto begin = (reinterpret_cast<std::uintptr_t>(from) + page - 1) & ~(page - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(to) & ~(page - 1);
    if (begin < end) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
  }

  // Starts the disk's writing of the placed chunk's `length` bytes; the sync at the end then waits
  // only for what is still on its way.
  void writeBehind(std::int64_t length) const {
    if (_fd >= 0) ::sync_file_range(_fd, _base, static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
  }

  // Puts `bytes`, the last of a chunk still being built, at `offset` from the chunk's start and
  // hands them to the disk; `searched`: the bytes behind them, already written, that a separator
  // beginning in `bytes` may reach into. Throws when the bytes hold the separator or cannot be written.
  void writeAhead(std::span<const std::uint8_t> bytes, std::size_t searched, std::int64_t offset) {
    const auto separatorLength = zb::zelvoBufferSeparator().size();
    const std::span<const std::uint8_t> reach(bytes.data(), bytes.size() + std::min(searched, separatorLength - 1));
    if (const auto found = zb::findBufferSeparator(reach)) {
      throw std::runtime_error("the chunk holds the buffer separator at byte " +
                               std::to_string(offset + static_cast<std::int64_t>(*found)) + " and could not be read back; it is not written");
    }
    const auto at = _base + static_cast<off_t>(offset);
    if (const auto error = writeFully(bytes, at); !error.empty()) throw std::runtime_error("cannot write " + _section.string() + ": " + error);
    ::sync_file_range(_fd, at, static_cast<off_t>(bytes.size()), SYNC_FILE_RANGE_WRITE);
  }

  // Puts the finished chunk at the chunk's start, its separator behind it, where the next chunk
  // begins; refuses (cutting the section back to where the chunk began) a chunk whose bytes hold
  // the separator. The chunk's length.
  // `written`: the chunk's last bytes already in their place, searched (writeAhead).
  Result<std::string, std::int64_t> place(std::span<const std::uint8_t> chunk, const std::string& what,
                                          std::size_t written = 0) {
    const auto separatorLength = zb::zelvoBufferSeparator().size();
    const bool inPlace = _mapped.data && chunk.data() >= _mapped.data && chunk.data() + chunk.size() <= _mapped.data + _mapped.size;
    std::optional<std::size_t> separatorAt;
    if (inPlace) {
      // Copied towards the start through the kernel, slice by slice (each slice's source lies
      // ahead of where it goes), and searched for the separator on the way; the mapping is let go
      // of first, so its pages need not be faulted in again. Slices overlap by a separator's
      // length less one in the search.
      const auto from = _base + static_cast<off_t>(chunk.data() - _mapped.data);
      unmap();
      const auto overlap = separatorLength - 1;
      std::vector<std::uint8_t> slice(kSliceLength + overlap);
      std::size_t kept = 0;
      for (std::size_t at = 0; at < chunk.size() && !separatorAt; at += kSliceLength) {
        const auto length = std::min(chunk.size() - at, kSliceLength);
        const std::span<std::uint8_t> part(slice.data() + kept, length);
        if (const auto error = readFully(part, from + static_cast<off_t>(at)); !error.empty()) {
          cut(_base);
          return Failure(what + ": cannot read " + _section.string() + ": " + error);
        }
        if (const auto found = zb::findBufferSeparator(std::span<const std::uint8_t>(slice.data(), kept + length))) {
          separatorAt = at - kept + *found;
          break;
        }
        if (const auto error = writeFully(part, _base + static_cast<off_t>(at)); !error.empty()) {
          cut(_base);
          return Failure(what + ": cannot write " + _section.string() + ": " + error);
        }
        kept = std::min(overlap, kept + length);
        std::memmove(slice.data(), part.data() + length - kept, kept);
      }
    } else {
      // Up to where the written tail was searched from, and a separator's length less one into it.
      separatorAt = zb::findBufferSeparator(chunk.first(chunk.size() - written + std::min(written, separatorLength - 1)));
    }
    if (separatorAt) {
      cut(_base);
      return Failure(what + " holds the buffer separator at byte " + std::to_string(*separatorAt) +
                     " and could not be read back; it is not written");
    }
    const auto end = _base + static_cast<off_t>(chunk.size());
    if (!inPlace) {
      if (const auto error = writeFully(chunk.first(chunk.size() - written), _base); !error.empty()) {
        cut(_base);
        return Failure(what + ": cannot write " + _section.string() + ": " + error);
      }
    }
    if (const auto error = writeFully(separatorBytes(), end); !error.empty()) {
      cut(_base);
      return Failure(what + ": cannot write " + _section.string() + ": " + error);
    }
    _end = end + static_cast<off_t>(separatorLength);
    return Success(static_cast<std::int64_t>(chunk.size()));
  }

 private:
  struct Mapping {
    std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t lead = 0;  // from the page boundary the mapping begins at
    std::uint8_t* buffer = nullptr;  // handed to the builder: data and the pad that aligns its end
  };

  // A finished chunk is moved and searched in slices of this length.
  static constexpr std::size_t kSliceLength = 2 << 20;

  static std::size_t pageLength() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

  [[noreturn]] static void throwSystemError(const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
  }

  void unmap() {
    if (!_mapped.data) return;
    ::munmap(_mapped.data - _mapped.lead, _mapped.lead + _mapped.size);
    _mapped = {};
  }

  std::string writeFully(std::span<const std::uint8_t> bytes, off_t at) const { return writeFullyAt(_fd, bytes, at); }

  std::string readFully(std::span<std::uint8_t> bytes, off_t at) const {
    return transferFullyAt(
        bytes, at, [fd = _fd](std::uint8_t* data, std::size_t size, off_t where) { return ::pread(fd, data, size, where); },
        "the file ends early");
  }

  bool cut(off_t length) const { return ::ftruncate(_fd, length) == 0; }

  std::filesystem::path _section;
  int _fd = -1;
  off_t _base = 0;
  // Where the file's bytes end once the last chunk placed (what lies behind is left over room).
  std::optional<off_t> _end;
  Mapping _mapped;
  bool _keepBuffer = false;
  std::unique_ptr<std::uint8_t[]> _kept;
  std::size_t _keptLength = 0;
  bool _keptInUse = false;
  std::vector<std::pair<std::uint8_t*, std::size_t>> _heap;
};

// Builds one device's chunks frame batch by frame batch, the same table the chunk's object builder
// writes, releasing each frame once it is encoded; finish() refuses a chunk whose bytes hold the
// separator, and puts it and its separator at the end of the section. Used by one worker at a time.
// One frame's table in a chunk being built; cell values are stored as their 16-bit patterns.
flatbuffers::Offset<zb::raw::TesmarFrame> addFrameTable(flatbuffers::FlatBufferBuilder& builder, std::int64_t timestamp,
                                                        std::int64_t number, std::span<const std::int16_t> values) {
  const auto data = builder.CreateVector(reinterpret_cast<const std::uint16_t*>(values.data()), values.size());
  const auto start = builder.StartTable();
  builder.AddElement<std::int64_t>(zb::raw::TesmarFrame::VT_TIMESTAMP, timestamp);
  builder.AddElement<std::int64_t>(zb::raw::TesmarFrame::VT_NUMBER, number);
  builder.AddOffset(zb::raw::TesmarFrame::VT_DATA, data);
  return flatbuffers::Offset<zb::raw::TesmarFrame>(builder.EndTable(start));
}

void finishChunkTable(flatbuffers::FlatBufferBuilder& builder, const std::vector<flatbuffers::Offset<zb::raw::TesmarFrame>>& frames) {
  builder.Finish(zb::raw::CreateTesmarMeasurementChunk(builder, builder.CreateVector(frames)));
}

// The length of a chunk of `frames` frames of `values` cells each. Every field is written whatever
// its value, and the frames' tables share one vtable, so from the second frame on each frame adds
// the same bytes but for alignment padding, which repeats every two frames (a frame adds a
// multiple of four bytes, the 64-bit fields align to eight): small chunks are built, the rest follows.
std::int64_t chunkLengthOf(std::int64_t frames, std::size_t values) {
  const std::vector<std::int16_t> cells(values);
  const auto built = [&](std::int64_t count) {
    flatbuffers::FlatBufferBuilder builder;
    std::vector<flatbuffers::Offset<zb::raw::TesmarFrame>> offsets;
    for (std::int64_t n = 0; n < count; ++n) offsets.push_back(addFrameTable(builder, 1, n, cells));
    finishChunkTable(builder, offsets);
    return static_cast<std::int64_t>(builder.GetSize());
  };
  // The first frames' steps differ (the vtable, the root's alignment); from the fourth on they repeat.
  constexpr std::int64_t kBuiltUpTo = 9;
  if (frames <= kBuiltUpTo) return built(frames);
  const std::int64_t from = kBuiltUpTo - 1 - (frames - kBuiltUpTo + 1) % 2;  // 7 or 8, of the parity of frames
  const auto pair = built(from) - built(from - 2);
  return built(from) + (frames - from) / 2 * pair;
}

class ChunkEncoder {
 public:
  // `writeBehind`: each finished chunk is handed to the disk at once (a container that must be
  // synced at the end), not left in the cache (a section that is deleted once copied).
  ChunkEncoder(std::int64_t framesPerChunk, bool writeBehind)
      : _framesPerChunk(framesPerChunk), _roomFrames(framesPerChunk), _writeBehind(writeBehind) {
    if (writeBehind) _allocator.keepBuffer();
  }

  // Chunks that close once their frames span a few seconds (a live recording's) are built in one
  // buffer on the heap, kept from chunk to chunk and room for about `frames` frames, and written
  // once when finished: a mapping of the section's room would fault in every fresh page, leave the
  // chunk at the room's far end to be moved, and dirty pages the disk then writes for nothing.
  // A chunk that takes more frames grows its buffer.
  void buildOnHeap(std::int64_t frames) {
    _roomFrames = std::clamp<std::int64_t>(frames, 1, _framesPerChunk);
    _allocator.keepBuffer();
  }

  // Chunks go behind the last one placed: the first at the offset given to startAt, or else at the
  // end of `file`, whose bytes have all reached it.
  void add(const std::filesystem::path& file, std::vector<TesmarFrame>& frames) {
    for (auto& frame : frames) {
      const auto raw = frame.rawData();
      if (!_builder) {
        _allocator.beginChunk(file);
        // Room for a whole chunk of frames of this size, so the buffer is not moved while it grows.
        const auto perFrame = raw.size() * sizeof(std::uint16_t) + 64;
        const auto room = static_cast<std::size_t>(_roomFrames + 1) * perFrame + (std::size_t{1} << 20);
        _builder = std::make_unique<flatbuffers::FlatBufferBuilder>(room, &_allocator);
        _offsets.reserve(static_cast<std::size_t>(_framesPerChunk));
      }
      _offsets.push_back(addFrameTable(*_builder, frame.dateTime().microsecondsSinceEpoch(), frame.frameNumber(), raw));
      frame = TesmarFrame();
    }
    frames = {};
    if (!_builder) return;
    _allocator.release(_builder->GetCurrentBufferPointer() + kKeptBehindHead, bufferEnd());
    if (const auto length = plannedChunkLength(); length && _builder->GetSize() - _ahead >= _writeAheadBytes) {
      const auto size = _builder->GetSize();
      if (static_cast<std::int64_t>(size) > *length) throw std::runtime_error("the chunk takes more frames than planned");
      const std::span<const std::uint8_t> bytes(bufferEnd() - size, size - _ahead);
      _allocator.writeAhead(bytes, _ahead, *length - static_cast<std::int64_t>(size));
      _ahead = size;
    }
  }

  // The frames of every chunk to come, all of `values` cells: each chunk's length is then known
  // before its first frame, and a chunk being built goes to the disk as it grows. The builder
  // writes from the buffer's end towards its front, and never changes a byte it wrote, so the
  // bytes behind its head are the chunk's last bytes as they will stay.
  void planFrames(std::int64_t frames, std::size_t values, std::size_t writeAheadBytes) {
    _plannedFrames = frames;
    _plannedValues = values;
    _writeAheadBytes = std::max<std::size_t>(writeAheadBytes, 1);
  }

  // Cuts the file behind the last chunk; called once the device's last chunk is placed.
  Result<std::string> settle() { return _allocator.settle(); }
  // The first chunk goes to `offset` of the file, the others behind it.
  void startAt(std::int64_t offset) { _allocator.startAt(offset); }
  // Behind the last chunk's separator, once a chunk was placed.
  std::optional<std::int64_t> end() const { return _allocator.end(); }

  Result<std::string, std::int64_t> finish(const std::filesystem::path& file, const std::string& what) {
    if (!_builder) {
      _allocator.beginChunk(file);
      _builder = std::make_unique<flatbuffers::FlatBufferBuilder>(1024, &_allocator);
    }
    finishChunkTable(*_builder, _offsets);
    const auto planned = plannedChunkLength();
    const auto frames = static_cast<std::int64_t>(_offsets.size());
    _offsets.clear();
    const auto ahead = std::exchange(_ahead, 0);
    if (ahead > 0 && planned != static_cast<std::int64_t>(_builder->GetSize())) {
      _builder.reset();
      return Failure(what + " takes " + std::to_string(frames) + " frames, not as many as planned; its end was written in the wrong place");
    }
    auto placed = _allocator.place(std::span<const std::uint8_t>(_builder->GetBufferPointer(), _builder->GetSize()), what, ahead);
    if (placed.isSuccess() && _writeBehind) _allocator.writeBehind(placed.value() + tesmar_format::kSeparatorLength);
    _chunkedFrames += frames;
    // The next chunk begins at the new end of the file.
    _builder.reset();
    return placed;
  }

 private:
  // The pages just behind the head are written again soon (the next table's alignment).
  static constexpr std::size_t kKeptBehindHead = 64 * 1024;

  // The length the chunk being built will have, when the frames are planned.
  std::optional<std::int64_t> plannedChunkLength() const {
    if (!_plannedFrames || _plannedValues == 0) return std::nullopt;
    const auto frames = std::min(_framesPerChunk, *_plannedFrames - _chunkedFrames);
    if (frames <= 0) return std::nullopt;
    if (_lengthOf.first != frames) _lengthOf = {frames, chunkLengthOf(frames, _plannedValues)};
    return _lengthOf.second;
  }

  const std::uint8_t* bufferEnd() const { return _builder->GetCurrentBufferPointer() + _builder->GetSize(); }

  SectionChunkAllocator _allocator;
  std::int64_t _framesPerChunk;
  // The frames the buffer is first made for.
  std::int64_t _roomFrames;
  bool _writeBehind;
  std::unique_ptr<flatbuffers::FlatBufferBuilder> _builder;
  std::vector<flatbuffers::Offset<zb::raw::TesmarFrame>> _offsets;
  std::optional<std::int64_t> _plannedFrames;
  std::size_t _plannedValues = 0;
  std::size_t _writeAheadBytes = 0;
  std::int64_t _chunkedFrames = 0;
  // The chunk's last bytes already written ahead.
  std::size_t _ahead = 0;
  // The length of a chunk of so many frames, the last one asked for.
  mutable std::pair<std::int64_t, std::int64_t> _lengthOf{0, 0};
};

}  // namespace

// ---- input ------------------------------------------------------------------------------------

PipeTesmarMeasurementInputImpl::PipeTesmarMeasurementInputImpl(std::string measurementId, std::vector<TesmarDeviceInput> data,
                                                               MainHeaderSource mainHeader,
                                                               TesmarMeasurementAnalysisInfo analysisInformation,
                                                               Transformation visualTransformation, TesmarMetadata metadata,
                                                               Stream<TesmarNote> notes)
    : _measurementId(std::move(measurementId)),
      _data(std::move(data)),
      _mainHeader(std::move(mainHeader)),
      _analysisInformation(std::move(analysisInformation)),
      _visualTransformation(visualTransformation),
      _metadata(std::move(metadata)),
      _notes(std::move(notes)) {}

PipeTesmarMeasurementInputImpl::MainHeaderSource PipeTesmarMeasurementInputImpl::readyMainHeader(TesmarMeasurementMainHeader header) {
  return [header]() -> QCoro::Task<TesmarMeasurementMainHeader> { co_return header; };
}

std::string PipeTesmarMeasurementInputImpl::toString() const {
  std::string devices = "[";
  for (std::size_t i = 0; i < _data.size(); ++i) {
    if (i > 0) devices += ", ";
    devices += _data[i].header.offlineInformation().name();
  }
  devices += "]";
  const auto& t = _visualTransformation;
  return "PipeTesmarMeasurementInputImpl(data: " + devices + ", analysisInformation: " +
         std::to_string(_analysisInformation.analysisMasks.size()) + " masks, visualTransformation: Transformation(" +
         t.translation.toString() + ", " + std::to_string(t.roll) + ", " + std::to_string(t.pitch) + ", " +
         std::to_string(t.yaw) + "), metadata: " + std::to_string(_metadata.videoMetadata().size()) + " videos)";
}

// ---- copying sections -------------------------------------------------------------------------

Result<std::string, std::vector<zb::DeviceIndexObjectBuilder>> writeTmpFilesIntoCompoundFile(
    std::ostream& target, const std::vector<std::filesystem::path>& sections,
    std::optional<MagicNumberAndVersion> expectedSectionHeader) {
  std::vector<zb::DeviceIndexObjectBuilder> entries;
  std::vector<char> block(tesmar_format::kCopyBlockLength);
  std::int64_t offset = 0;
  const auto copyRange = [&](std::ifstream& in, std::int64_t from, std::int64_t to, const std::filesystem::path& section)
      -> Result<std::string> {
    in.clear();
    in.seekg(from);
    for (std::int64_t at = from; at < to;) {
      const auto length = std::min<std::int64_t>(to - at, static_cast<std::int64_t>(block.size()));
      in.read(block.data(), length);
      if (in.gcount() != length) return Failure("Failed to read " + section.string() + " at byte " + std::to_string(at));
      target.write(block.data(), length);
      if (!target) return Failure(std::string("Failed to write the container: ") + std::strerror(errno));
      at += length;
    }
    return Success<>::empty();
  };
  for (const auto& section : sections) {
    std::ifstream in(section, std::ios::binary);
    if (!in) return Failure("Cannot open " + section.string() + ": " + std::strerror(errno));
    std::int64_t position = 0;
    if (expectedSectionHeader) {
      if (expectedSectionHeader->read(in).isFailure()) {
        return Failure("Invalid file: " + section.string() + " does not begin with the section header");
      }
      position = tesmar_format::kHeaderLength;
    }
    in.clear();
    in.seekg(0, std::ios::end);
    const std::int64_t length = in.tellg();
    in.seekg(position);
    std::array<std::uint8_t, 8> offsetBytes{};
    in.read(reinterpret_cast<char*>(offsetBytes.data()), offsetBytes.size());
    const std::int64_t chunkAreaStart = position + tesmar_format::kSectionHeaderPartOffsetLength;
    const auto headerPart = tesmar_format::readUint64BigEndian(offsetBytes);
    if (in.gcount() != 8 || headerPart > static_cast<std::uint64_t>(length) ||
        static_cast<std::int64_t>(headerPart) < chunkAreaStart) {
      measurementIoLog()->error("Invalid tmp file");
      return Failure("Invalid file: " + section.string() + " has its header part at " + std::to_string(headerPart) +
                     " of " + std::to_string(length) + " bytes");
    }
    const auto h = static_cast<std::int64_t>(headerPart);
    auto copied = copyRange(in, h, length, section);
    if (copied.isSuccess()) copied = copyRange(in, chunkAreaStart, h, section);
    if (copied.isFailure()) return Failure(copied.failure().value_or("copy failed"));
    const std::int64_t end = offset + (length - h) + (h - chunkAreaStart);
    entries.push_back({.byteOffsetOfDeviceInfoStart = offset, .byteOffsetOfMeasurementEnd = end});
    auto separated = writeAll(target, separatorBytes(), "a device separator");
    if (separated.isFailure()) return Failure(separated.failure().value_or("write failed"));
    offset = end + tesmar_format::kSeparatorLength;
  }
  target.flush();
  if (!target) return Failure(std::string("Failed to flush the container: ") + std::strerror(errno));
  return Success(std::move(entries));
}

// ---- one device -------------------------------------------------------------------------------

// The container of a write whose devices all know their frames before the first (count, cells a
// frame): every header part, chunk and separator has its length then, so each device's chunks go
// straight to their place in the file, the devices side by side, handed to the disk while later
// frames are still encoded. Used on the writer's thread; its file work runs in the devices' workers.
struct MeasurementFlatbufferSerializer::PlacedContainer {
  // Absolute offsets of one device's block: its header part at start, its chunks behind it; end
  // lies behind the last chunk's separator, where the device separator goes.
  struct Place {
    std::int64_t start = 0;
    std::int64_t headerPartLength = 0;
    std::int64_t end = 0;
  };

  std::filesystem::path file;
  std::int64_t reserve = 0;
  std::vector<Place> places;
  // Set once the file holds its header and reserve.
  bool begun = false;
  // ready[k] completes for device k once the places are known (or could not be).
  std::vector<Completer<bool>> ready;
  // The devices written, by device.
  std::vector<std::optional<zb::DeviceIndexObjectBuilder>> entries;

  std::int64_t deviceAreaStart() const { return tesmar_format::deviceAreaStart(reserve); }
  // Where the metadata goes.
  std::int64_t devicesEnd() const {
    return places.empty() ? deviceAreaStart() : places.back().end + tesmar_format::kSeparatorLength;
  }
};

struct MeasurementFlatbufferSerializer::Run {
  std::shared_ptr<PlacedContainer> placed;
  std::vector<std::shared_ptr<DevicePipe>> devices;
  std::vector<Completer<WriteResult>> waiters;
  bool fellBehind = false;
  std::function<void()> onFellBehind;
  // The cell bytes all devices together have taken and not yet encoded.
  std::shared_ptr<std::int64_t> queuedBytes = std::make_shared<std::int64_t>(0);
  // Woken whenever a device's queue shrinks.
  std::vector<Completer<bool>> drainWaiters;

  void wakeDrainWaiters() {
    for (auto& waiter : std::exchange(drainWaiters, {})) waiter.complete(true);
  }
};

class MeasurementFlatbufferSerializer::DevicePipe : public std::enable_shared_from_this<DevicePipe> {
 public:
  DevicePipe(std::size_t index, PartialTesmarMeasurementSensorHeader header, std::filesystem::path section,
             std::int64_t framesPerChunk, StreamController<int>* progress,
             std::function<std::optional<CumulativeResult>()> finalCumulativeResult,
             std::optional<std::int64_t> queueLimitBytes, std::shared_ptr<std::int64_t> writeQueuedBytes,
             std::function<void()> onBehind, std::function<void()> onDrained,
             std::shared_ptr<PlacedContainer> placed = nullptr, std::optional<KnownFrames> known = std::nullopt,
             std::size_t writeAheadBytes = 0, std::function<void()> beforeEachBatch = {})
      : _index(index),
        _header(std::move(header)),
        _finalCumulativeResult(std::move(finalCumulativeResult)),
        _section(std::make_shared<WriteTmpFile>(std::move(section), tesmar_format::kSectionHeader)),
        _encoder(std::make_shared<ChunkEncoder>(framesPerChunk, placed != nullptr)),
        _chunkFile(placed ? placed->file : _section->file()),
        _placed(std::move(placed)),
        _known(known),
        _writeAheadBytes(writeAheadBytes),
        _framesPerChunk(framesPerChunk),
        _progress(progress),
        _queueLimitBytes(queueLimitBytes),
        _writeQueuedBytes(std::move(writeQueuedBytes)),
        _beforeEachBatch(std::move(beforeEachBatch)),
        _onBehind(std::move(onBehind)),
        _onDrained(std::move(onDrained)) {
    _batch.reserve(kFramesPerBatch);
  }

  // The pipe ends on the caller's thread, often the UI's: the encoder's mapped room is released and
  // the worker's thread ends on the worker, without the caller waiting for either.
  ~DevicePipe() {
    if (!_worker) return;
    _worker->post([encoder = std::move(_encoder)]() mutable { encoder.reset(); });
    _worker->finishInBackground();
  }
  DevicePipe(const DevicePipe&) = delete;
  DevicePipe& operator=(const DevicePipe&) = delete;

  const std::filesystem::path& sectionPath() const { return _section->file(); }

  // A chunk in a section closes once its frames span this much (frames in place follow their plan).
  void setLongestChunkSpan(std::optional<std::chrono::microseconds> span) {
    if (_placed) return;
    _longestChunkSpanUs = span ? std::optional(span->count()) : std::nullopt;
    // A tenth more than the span holds at the declared rate: most devices send at it or below.
    const auto periodUs = _header.samplePeriod().count();
    if (span && periodUs > 0) _encoder->buildOnHeap(span->count() / periodUs + span->count() / periodUs / 10 + 1);
  }

  void start(const Stream<TesmarFrame>& frames) {
    _subscription = frames.listen([this](const TesmarFrame& frame) { onFrame(frame); }, [this] { requestStop(); });
    _task.emplace(run());
  }

  // The stop signal: no frame is taken after it; the last chunk is written and the section finished.
  void requestStop() {
    if (_finishing) return;
    _finishing = true;
    _subscription.reset();
    wake();
  }

  QCoro::Task<Result<std::string, std::filesystem::path>> result() { co_return co_await std::move(*_task); }

  // True once the device's stream ended without a single frame; its section is gone then.
  bool silent() const { return _silent; }
  std::string name() const { return _header.offlineInformation().name(); }
  std::int64_t queuedBytes() const { return _queuedBytes + _batchBytes; }
  // Hands the frames of the open batch to the encoder now. Its frames move on only with more
  // frames, so whoever waits for the queue to shrink below them would wait for ever.
  void handOverOpenBatch() {
    if (!_finishing && !_batch.empty()) queueBatch(false);
  }

  // A section may hold gigabytes: it is deleted in a worker. A device written into the container
  // has none; the container goes as a whole.
  QCoro::Task<> disposeSection() {
    if (_placed) co_return;
    co_await runInWorker("tesmar section", [section = _section](const CancellationToken&) {
      section->dispose();
      return true;
    });
  }

 private:
  // Frames handed to the encoding worker at a time.
  static constexpr std::size_t kFramesPerBatch = 250;

  struct PendingBatch {
    std::vector<TesmarFrame> frames;
    std::int64_t bytes;
    // Set on the batch that completes a chunk: the chunk's first and last frame.
    std::optional<std::pair<std::int64_t, std::int64_t>> chunk;
  };

  void onFrame(const TesmarFrame& frame) {
    if (_finishing) return;
    ++_received;
    const auto timeUs = frame.dateTime().microsecondsSinceEpoch();
    if (_inChunk == 0) _chunkFirstUs = timeUs;
    ++_inChunk;
    const auto bytes = static_cast<std::int64_t>(frame.rawData().size() * sizeof(std::int16_t));
    _batchBytes += bytes;
    *_writeQueuedBytes += bytes;
    _batch.push_back(frame);
    // A clock that jumps either way closes the chunk too.
    const bool spanned = _longestChunkSpanUs && (timeUs - _chunkFirstUs >= *_longestChunkSpanUs ||
                                                 _chunkFirstUs - timeUs >= *_longestChunkSpanUs);
    if (_inChunk == _framesPerChunk || spanned) {
      queueBatch(true);
    } else if (_batch.size() == kFramesPerBatch) {
      queueBatch(false);
    }
    // Kept: the frame is queued. Past the limit, which counts every device's waiting frames
    // together, the recording stops, so memory stays bounded however many devices record.
    if (_queueLimitBytes && *_writeQueuedBytes > *_queueLimitBytes && _onBehind) std::exchange(_onBehind, nullptr)();
  }

  void queueBatch(bool endsChunk) {
    PendingBatch batch{std::exchange(_batch, {}), std::exchange(_batchBytes, 0), std::nullopt};
    if (endsChunk) {
      ++_chunkCount;
      tryAddProgress(_chunkCount);
      batch.chunk = std::pair{_chunked, _chunked + _inChunk - 1};
      _chunked += std::exchange(_inChunk, 0);
    }
    _queuedBytes += batch.bytes;
    _queue.push_back(std::move(batch));
    if (!_finishing) _batch.reserve(kFramesPerBatch);
    wake();
  }

  void tryAddProgress(int count) {
    if (!_progress || _progress->isClosed()) return;
    try {
      _progress->add(count);
    } catch (const std::exception& e) {
      measurementIoLog()->warning(std::string("ProgressController failed: ") + e.what());
    }
  }

  void wake() {
    if (_wake) std::exchange(_wake, std::nullopt)->complete(true);
  }

  Result<std::string, Bytes> sensorHeaderBlock(std::int64_t frameCount, bool final = false) const {
    return sensorHeaderBlockOf(sensorHeader(frameCount, final), _index);
  }

  TesmarMeasurementSensorHeader sensorHeader(std::int64_t frameCount, bool final) const {
    auto cumulative = final && _finalCumulativeResult ? _finalCumulativeResult() : _header.cumulativeResult();
    return _header.toSensorHeader(frameCount, std::move(cumulative));
  }

  // Encodes the batch in the device's worker; the batch that completes a chunk also appends it.
  QCoro::Task<Result<std::string>> encodeBatch(PendingBatch batch) {
    auto self = shared_from_this();
    const auto what = "Chunk " + std::to_string(_chunkIndices.size()) + " of device " + std::to_string(_index);
    Result<std::string, std::int64_t> written = Failure(what + " was not written");
    try {
      written = co_await runOnWorker(*_worker, [file = _chunkFile, encoder = _encoder, frames = std::move(batch.frames),
                                                endsChunk = batch.chunk.has_value(), what,
                                                before = _beforeEachBatch]() mutable -> Result<std::string, std::int64_t> {
        if (before) before();
        encoder->add(file, frames);
        if (!endsChunk) return Success(std::int64_t{0});
        return encoder->finish(file, what);
      });
    } catch (...) {
      written = Failure(what + ": " + textOfException(std::current_exception()));
    }
    _queuedBytes -= batch.bytes;
    *_writeQueuedBytes -= batch.bytes;
    if (_onDrained) _onDrained();
    if (written.isFailure()) {
      const auto reason = written.failure().value_or(what);
      measurementIoLog()->warning("Failure when writing frame buffer: " + reason);
      _failed = true;
      requestStop();
      co_return Failure(reason);
    }
    if (batch.chunk) {
      _chunkIndices.push_back({.firstFrame = batch.chunk->first,
                               .lastFrame = batch.chunk->second,
                               .byteOffsetStart = _byteOffset,
                               .byteOffsetEnd = _byteOffset + written.value()});
      _byteOffset += written.value() + tesmar_format::kSeparatorLength;
    }
    co_return Success<>::empty();
  }

  QCoro::Task<Result<std::string, std::filesystem::path>> run() {
    auto self = shared_from_this();
    std::string error;
    try {
      co_return co_await runSteps();
    } catch (...) {
      error = textOfException(std::current_exception());
      measurementIoLog()->warning("Exception: " + error);
      measurementIoLog()->warning("Stacktrace: " + StackTrace::current().toString());
    }
    _subscription.reset();
    co_return co_await fail("Device " + std::to_string(_index) + ": " + error);
  }

  // Failures are kept in _failure.
  QCoro::Task<> drainQueue() {
    while (!_queue.empty()) {
      auto batch = std::move(_queue.front());
      _queue.pop_front();
      if (_failed) {
        _queuedBytes -= batch.bytes;
        *_writeQueuedBytes -= batch.bytes;
        if (_onDrained) _onDrained();
        continue;
      }
      const auto encoded = co_await encodeBatch(std::move(batch));
      if (encoded.isFailure()) _failure = encoded.failure();
    }
  }

  // The header part as it will be written: the sensor header, the chunk index and their separators.
  Result<std::string, std::vector<Bytes>> headerPart(std::int64_t frameCount, bool final,
                                                     const std::vector<zb::MeasurementChunkIndexObjectBuilder>& chunks) const {
    return deviceHeaderPart(sensorHeader(frameCount, final), chunks, _index);
  }

  static std::int64_t lengthOf(const std::vector<Bytes>& blocks) {
    std::int64_t length = 0;
    for (const auto& block : blocks) length += static_cast<std::int64_t>(block.size());
    return length;
  }

  // The lengths of this device's header part and of its whole block (header part, chunks and
  // their separators), from its known frames: every field is written whatever its value, so only
  // the counts, the cells of a frame and the totals' cells set them.
 public:
  Result<std::string, std::pair<std::int64_t, std::int64_t>> plannedLengths() const {
    if (!_known || _known->count <= 0 || _known->valuesPerFrame == 0) return Failure("Device " + std::to_string(_index) + " has no known frames");
    const auto chunkCount = (_known->count + _framesPerChunk - 1) / _framesPerChunk;
    const std::vector<zb::MeasurementChunkIndexObjectBuilder> placeholders(
        static_cast<std::size_t>(chunkCount), {.firstFrame = 1, .lastFrame = 1, .byteOffsetStart = 1, .byteOffsetEnd = 1});
    const auto provisional = headerPart(_known->count, false, placeholders);
    if (provisional.isFailure()) return Failure(provisional.failure().value_or("header part"));
    const auto headerPartLength = lengthOf(provisional.value());
    const auto lastChunkFrames = _known->count - (chunkCount - 1) * _framesPerChunk;
    const auto chunks = (chunkCount - 1) * (chunkLengthOf(_framesPerChunk, _known->valuesPerFrame) + tesmar_format::kSeparatorLength) +
                        chunkLengthOf(lastChunkFrames, _known->valuesPerFrame) + tesmar_format::kSeparatorLength;
    return Success(std::pair{headerPartLength, headerPartLength + chunks});
  }

 private:
  // Waits until the places are known; the chunks then follow this device's header part.
  QCoro::Task<Result<std::string>> beginInContainer() {
    auto self = shared_from_this();
    co_await _placed->ready[_index].future();
    if (!_placed->begun) co_return Failure("The container was not begun");
    const auto& place = _placed->places[_index];
    _encoder->startAt(place.start + place.headerPartLength);
    _encoder->planFrames(_known->count, _known->valuesPerFrame, _writeAheadBytes);
    co_return Success<>::empty();
  }

  // Writes the header part into its room and the device separator behind the chunks, once the
  // device filled its place exactly.
  QCoro::Task<Result<std::string>> finishInContainer(std::vector<Bytes> blocks) {
    auto self = shared_from_this();
    const auto place = _placed->places[_index];
    const auto end = _encoder->end();
    if (_chunked != _known->count || lengthOf(blocks) != place.headerPartLength || end != place.end) {
      co_return Failure("Device " + std::to_string(_index) + " sent " + std::to_string(_chunked) + " frames of " +
                        std::to_string(_known->count) + " announced; its header part takes " + std::to_string(lengthOf(blocks)) +
                        " bytes of " + std::to_string(place.headerPartLength) + ", its chunks end at " +
                        std::to_string(end.value_or(-1)) + " of " + std::to_string(place.end));
    }
    const auto written = co_await runOnWorker(*_worker, [file = _placed->file, blocks = std::move(blocks), place]() -> Result<std::string> {
      const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return Failure("Cannot open " + file.string() + ": " + std::strerror(errno));
      std::string failure;
      auto at = static_cast<off_t>(place.start);
      for (const auto& block : blocks) {
        if (failure.empty()) failure = writeFullyAt(fd, block, at);
        at += static_cast<off_t>(block.size());
      }
      if (failure.empty()) failure = writeFullyAt(fd, separatorBytes(), static_cast<off_t>(place.end));
      ::close(fd);
      if (!failure.empty()) return Failure("Cannot write the header part of " + file.string() + ": " + failure);
      return Success<>::empty();
    });
    if (written.isFailure()) co_return written;
    const auto areaStart = _placed->deviceAreaStart();
    _placed->entries[_index] = zb::DeviceIndexObjectBuilder{.byteOffsetOfDeviceInfoStart = place.start - areaStart,
                                                            .byteOffsetOfMeasurementEnd = place.end - areaStart};
    co_return Success<>::empty();
  }

  QCoro::Task<Result<std::string, std::filesystem::path>> runSteps() {
    const auto provisional = sensorHeaderBlock(0);
    if (provisional.isFailure()) _failure = provisional.failure();
    const auto opened = _placed ? co_await beginInContainer()
                                 : co_await runInWorker("tesmar section", [section = _section, bytes = provisional.isSuccess() ? provisional.value() : Bytes{}](
                                                                              const CancellationToken&) { return section->openWrite(bytes); });
    if (opened.isFailure() && !_failure) _failure = opened.failure();
    if (_failure) {
      _failed = true;
      requestStop();
    }
    // Batches are encoded one after another, in order; the final step follows the last of them.
    for (;;) {
      co_await drainQueue();
      if (_finishing) break;
      _wake.emplace();
      auto woken = _wake->future();
      co_await std::move(woken);
    }

    if (_failed) co_return co_await fail(_failure.value_or("Device " + std::to_string(_index) + " failed"));
    if (_received == 0) {
      _silent = true;
      co_return co_await fail("No frames found for device " + std::to_string(_index) + " (" + name() + ")");
    }
    if (_inChunk > 0) {
      queueBatch(true);
      co_await drainQueue();
      if (_failed) co_return co_await fail(_failure.value_or("last chunk"));
    }

    auto blocks = headerPart(_chunked, true, _chunkIndices);
    if (blocks.isFailure()) co_return co_await fail(blocks.failure().value_or("header part"));
    if (_placed) {
      const auto placed = co_await finishInContainer(std::move(blocks).value());
      if (placed.isFailure()) co_return co_await fail(placed.failure().value_or("device"));
      co_return Success(_placed->file);
    }
    const auto settled = co_await runOnWorker(*_worker, [encoder = _encoder] { return encoder->settle(); });
    if (settled.isFailure()) co_return co_await fail(settled.failure().value_or("cut"));
    const auto done = co_await runInWorker("tesmar section", [section = _section, headerPart = std::move(blocks).value()](
                                                                 const CancellationToken&) { return section->done(headerPart); });
    if (done.isFailure()) {
      measurementIoLog()->error("Failed to finish the section of device " + std::to_string(_index) + ": " +
                                failureReason(done, "the section could not be finished"));
      co_return co_await fail(done.failure().value_or("section"));
    }
    co_return Success(_section->file());
  }

  QCoro::Task<Result<std::string, std::filesystem::path>> fail(std::string reason) {
    co_await disposeSection();
    co_return Failure(std::move(reason));
  }

  std::size_t _index;
  PartialTesmarMeasurementSensorHeader _header;
  std::function<std::optional<CumulativeResult>()> _finalCumulativeResult;
  std::shared_ptr<WriteTmpFile> _section;
  // Used by the device's worker only, one batch after another.
  std::shared_ptr<ChunkEncoder> _encoder;
  // The file the chunks are appended to: the section, or the container written in order.
  std::filesystem::path _chunkFile;
  // Set when the chunks go straight into the container.
  std::shared_ptr<PlacedContainer> _placed;
  std::optional<KnownFrames> _known;
  std::size_t _writeAheadBytes;
  std::unique_ptr<WorkerThread> _worker = std::make_unique<WorkerThread>("tesmar chunk");
  std::int64_t _framesPerChunk;
  StreamController<int>* _progress;
  std::optional<std::int64_t> _queueLimitBytes;
  std::shared_ptr<std::int64_t> _writeQueuedBytes;
  std::function<void()> _beforeEachBatch;
  std::function<void()> _onBehind;
  std::function<void()> _onDrained;

  std::optional<Subscription> _subscription;
  std::optional<QCoro::Task<Result<std::string, std::filesystem::path>>> _task;
  std::optional<Completer<bool>> _wake;

  std::vector<TesmarFrame> _batch;
  std::int64_t _batchBytes = 0;
  std::deque<PendingBatch> _queue;
  // The cell bytes of the frames taken and not yet encoded.
  std::int64_t _queuedBytes = 0;
  std::int64_t _received = 0;
  std::int64_t _inChunk = 0;
  std::int64_t _chunkFirstUs = 0;  // the time of the open chunk's first frame
  std::optional<std::int64_t> _longestChunkSpanUs;
  std::int64_t _chunked = 0;
  int _chunkCount = 0;
  std::int64_t _byteOffset = 0;
  std::vector<zb::MeasurementChunkIndexObjectBuilder> _chunkIndices;
  bool _finishing = false;
  bool _failed = false;
  bool _silent = false;
  std::optional<std::string> _failure;
};

// ---- the writer -------------------------------------------------------------------------------

std::shared_ptr<MeasurementFlatbufferSerializer> MeasurementFlatbufferSerializer::create(Clock& clock,
                                                                                         MeasurementWriterSettings settings) {
  return std::shared_ptr<MeasurementFlatbufferSerializer>(new MeasurementFlatbufferSerializer(clock, settings));
}

MeasurementFlatbufferSerializer::MeasurementFlatbufferSerializer(Clock& clock, MeasurementWriterSettings settings)
    : _clock(clock), _settings(settings), _seeds(settings.seed.value_or(std::random_device{}())) {}

QCoro::Task<MeasurementFlatbufferSerializer::WriteResult> MeasurementFlatbufferSerializer::pipeMeasurementIntoFile(
    std::filesystem::path target, std::shared_ptr<const PipeTesmarMeasurementInput> input,
    StreamController<int>* progressController) {
  return startRun(std::move(target), std::move(input), progressController, false);
}

QCoro::Task<MeasurementFlatbufferSerializer::WriteResult> MeasurementFlatbufferSerializer::pipeKnownMeasurementIntoFile(
    std::filesystem::path target, std::shared_ptr<const PipeTesmarMeasurementInput> input) {
  return startRun(std::move(target), std::move(input), nullptr, true);
}

QCoro::Task<MeasurementFlatbufferSerializer::WriteResult> MeasurementFlatbufferSerializer::startRun(
    std::filesystem::path target, std::shared_ptr<const PipeTesmarMeasurementInput> input,
    StreamController<int>* progressController, bool placed) {
  if (_run) {
    measurementIoLog()->warning("Measurement already running for " + target.string());
    co_return Failure();
  }
  auto self = shared_from_this();
  _run = std::make_shared<Run>();
  _run->onFellBehind = _onFellBehind;
  _silentDevices.clear();
  const auto result = co_await write(std::move(target), std::move(input), progressController, placed);
  completeResult(result);
  co_return result;
}

QCoro::Task<MeasurementFlatbufferSerializer::WriteResult> MeasurementFlatbufferSerializer::finishAllMeasurements() {
  if (!_run) co_return Failure();
  auto self = shared_from_this();
  auto run = _run;
  Completer<WriteResult> waiter;
  run->waiters.push_back(waiter);
  for (const auto& device : std::vector(run->devices)) device->requestStop();
  co_return co_await waiter.future();
}

std::int64_t MeasurementFlatbufferSerializer::queuedBytes() const {
  std::int64_t largest = 0;
  if (_run) {
    for (const auto& device : _run->devices) largest = std::max(largest, device->queuedBytes());
  }
  return largest;
}

QCoro::Task<> MeasurementFlatbufferSerializer::untilQueuedAtMost(std::int64_t bytes) {
  auto self = shared_from_this();
  while (_run && queuedBytes() > bytes) {
    auto run = _run;
    for (const auto& device : run->devices) {
      if (device->queuedBytes() > bytes) device->handOverOpenBatch();
    }
    Completer<bool> drained;
    run->drainWaiters.push_back(drained);
    co_await drained.future();
  }
}

std::int64_t MeasurementFlatbufferSerializer::totalQueuedBytes() const { return _run ? *_run->queuedBytes : 0; }

bool MeasurementFlatbufferSerializer::fellBehind() const { return _run ? _run->fellBehind : _lastFellBehind; }

void MeasurementFlatbufferSerializer::stopBehindDisk(Run& run) {
  if (std::exchange(run.fellBehind, true)) return;
  measurementIoLog()->error("The disk cannot keep up with the recording: it is stopped, and every frame received is written");
  for (const auto& device : std::vector(run.devices)) device->requestStop();
  if (run.onFellBehind) run.onFellBehind();
}

void MeasurementFlatbufferSerializer::completeResult(const WriteResult& result) {
  auto run = std::exchange(_run, nullptr);
  if (!run) return;
  run->wakeDrainWaiters();
  _lastFellBehind = run->fellBehind;
  for (auto& waiter : run->waiters) waiter.complete(result);
}

QCoro::Task<MeasurementFlatbufferSerializer::WriteResult> MeasurementFlatbufferSerializer::write(
    std::filesystem::path target, std::shared_ptr<const PipeTesmarMeasurementInput> input,
    StreamController<int>* progressController, bool placed) {
  auto run = _run;
  std::error_code existsError;
  const bool existed = std::filesystem::exists(target, existsError);
  auto notes = std::make_shared<TmpNoteFile>(tesmar_format::notesPathFor(target));

  const auto abort = [run, notes, existed, target]() -> QCoro::Task<WriteResult> {
    notes->tryDelete();
    // Sections of devices that did finish are of no use without the others.
    for (const auto& device : std::vector(run->devices)) co_await device->disposeSection();
    if (run->placed) {
      co_await runInWorker("tesmar container", [file = run->placed->file](const CancellationToken&) {
        tryDelete(file);
        return true;
      });
    }
    if (existed) measurementIoLog()->debug("File " + target.string() + " already existed, not deleting it");
    co_return Failure();
  };

  std::optional<std::string> exception;
  try {
    notes->openWrite();
    notes->addStream(input->notes());

    const auto& data = input->data();
    std::vector<std::int64_t> framesPerChunk;
    for (const auto& device : data) {
      std::mt19937_64 random(_seeds());
      const auto count = tesmar_format::framesPerChunk(data.size(), random, device.header.samplePeriod());
      if (count.isFailure()) {
        measurementIoLog()->warning("Failure: " + count.failure().value_or("frames per chunk"));
        co_return co_await abort();
      }
      framesPerChunk.push_back(count.value());
    }
    if (placed) {
      run->placed = std::make_shared<PlacedContainer>();
      run->placed->file = temporaryPathBeside(target);
      run->placed->ready.resize(data.size());
      run->placed->entries.resize(data.size());
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
      run->devices.push_back(std::make_shared<DevicePipe>(i, data[i].header, tesmar_format::sectionPathFor(target),
                                                          framesPerChunk[i], progressController,
                                                          data[i].finalCumulativeResult, input->backlogLimitBytes(), run->queuedBytes,
                                                          [weak = std::weak_ptr(run)] {
                                                            if (const auto behind = weak.lock()) stopBehindDisk(*behind);
                                                          },
                                                          [weak = std::weak_ptr(run)] {
                                                            if (const auto drained = weak.lock()) drained->wakeDrainWaiters();
                                                          },
                                                          run->placed, data[i].knownFrames, _settings.chunkWriteAheadBytes,
                                                          _settings.beforeEachBatch));
    }
    for (const auto& device : run->devices) device->setLongestChunkSpan(input->longestChunkSpan());
    // Listening before the first wait, so no frame sent from now on is missed.
    for (std::size_t i = 0; i < data.size(); ++i) run->devices[i]->start(data[i].frames);
    if (run->placed) {
      const auto begun = co_await beginPlaced(target, *input);
      if (begun.isFailure()) {
        measurementIoLog()->warning("Failure: " + begun.failure().value_or("container"));
        for (const auto& device : std::vector(run->devices)) device->requestStop();
      }
      for (auto& ready : run->placed->ready) ready.complete(true);
    }

    // A device that sent nothing is left out; the others' frames are kept.
    std::vector<std::filesystem::path> sections;
    std::vector<std::string> failures;
    std::vector<std::string> silent;
    for (const auto& device : std::vector(run->devices)) {
      const auto result = co_await device->result();
      if (result.isSuccess()) {
        sections.push_back(result.value());
      } else if (device->silent()) {
        silent.push_back(device->name());
      } else {
        failures.push_back(failureReason(result, "a device's section could not be written"));
      }
    }
    for (const auto& name : silent) {
      measurementIoLog()->warning("No frames found for device " + name + ": the file holds the other devices");
    }
    _silentDevices = std::move(silent);
    if (data.empty()) failures.push_back("The measurement has no devices");
    if (!data.empty() && sections.empty() && failures.empty()) failures.push_back("No device sent a frame");
    if (!failures.empty()) {
      for (const auto& failure : failures) measurementIoLog()->warning("Failure: " + failure);
      co_return co_await abort();
    }

    if (!co_await notes->waitUntilDone(_clock, _settings.noteFileTimeout)) {
      measurementIoLog()->warning("Note file did not finish in time");
      // Writes what has arrived so far; later notes are not recorded.
      notes->done();
      (void)co_await notes->waitUntilDone(_clock, _settings.noteFileTimeout);
    }

    const auto storedNotes = co_await notes->read();
    if (storedNotes.isFailure()) {
      measurementIoLog()->error("Failed to write " + target.string() + ": Cannot read the notes: " +
                                failureReason(storedNotes, "the notes file could not be read"));
      co_return co_await abort();
    }
    std::vector<TesmarNote> tesmarNotes;
    for (const auto& note : storedNotes.value()) tesmarNotes.push_back({note.timeInMs, note.note});
    const auto assembled = run->placed ? co_await finishPlaced(target, *input, std::move(tesmarNotes))
                                        : co_await assemble(target, *input, sections, std::move(tesmarNotes));
    if (assembled.isFailure()) {
      measurementIoLog()->error("Failed to write " + target.string() + ": " + 
          failureReason(assembled, "the file could not be assembled"));
      co_return co_await abort();
    }
    if (run->placed) {
      notes->tryDelete();
      co_return Success(target);
    }
    // Copied into the container; a section may hold gigabytes.
    co_await runInWorker("tesmar sections", [sections](const CancellationToken&) {
      for (const auto& section : sections) tryDelete(section);
      return true;
    });
    notes->tryDelete();
    co_return Success(target);
  } catch (...) {
    exception = textOfException(std::current_exception());
  }
  measurementIoLog()->warning("Exception: " + *exception + "\nStacktrace: " + StackTrace::current().toString());
  co_return co_await abort();
}

QCoro::Task<Result<std::string>> MeasurementFlatbufferSerializer::assembleSections(
    std::filesystem::path target, std::shared_ptr<const PipeTesmarMeasurementInput> input,
    std::vector<std::filesystem::path> sections, std::vector<TesmarNote> notes) {
  auto self = shared_from_this();
  co_return co_await assemble(target, *input, sections, std::move(notes));
}

namespace {

// The blocks of the reserve that are known before the devices are written.
struct ReserveBlocks {
  Bytes main;
  Bytes analysis;
  Bytes transformation;

  std::int64_t reserveLength(std::int64_t deviceCount) const {
    return tesmar_format::reserveLength(deviceCount, static_cast<std::int64_t>(main.size()),
                                        static_cast<std::int64_t>(analysis.size()),
                                        static_cast<std::int64_t>(transformation.size()));
  }
};

Result<std::string, ReserveBlocks> reserveBlocksOf(const TesmarMeasurementMainHeader& mainHeader, const std::string& measurementId,
                                                   const TesmarMeasurementAnalysisInfo& analysisInformation,
                                                   const Transformation& visualTransformation,
                                                   const std::vector<TesmarNote>& notes) {
  auto main = checkedBufferBlock(measurement_blocks::createTesmarMainHeader(mainHeader, measurementId, notes).toBytes(),
                                 "The main header");
  auto analysis = checkedBufferBlock(measurement_blocks::createAnalysisInformation(analysisInformation).toBytes(),
                                     "The analysis information");
  auto transformation = checkedBufferBlock(measurement_blocks::createVisualTransformation(visualTransformation).toBytes(),
                                           "The visual transformation");
  for (const auto* block : {&main, &analysis, &transformation}) {
    if (block->isFailure()) return Failure(block->failure().value_or("block"));
  }
  return Success(ReserveBlocks{std::move(main).value(), std::move(analysis).value(), std::move(transformation).value()});
}

Result<std::string, ReserveBlocks> reserveBlocksOf(const TesmarMeasurementMainHeader& mainHeader,
                                                   const PipeTesmarMeasurementInput& input,
                                                   const std::vector<TesmarNote>& notes) {
  return reserveBlocksOf(mainHeader, input.measurementId(), input.analysisInformation(), input.visualTransformation(), notes);
}

// What is written over the reserve once the devices are in place: its blocks, the device index
// and their separators.
Result<std::string, std::vector<Bytes>> filledReserve(ReserveBlocks blocks, std::vector<zb::DeviceIndexObjectBuilder> entries) {
  const auto deviceCount = static_cast<std::int64_t>(entries.size());
  auto deviceIndex = checkedBufferBlock(zb::DeviceIndicesHeaderObjectBuilder{.deviceIndices = std::move(entries)}.toBytes(), "The device index");
  if (deviceIndex.isFailure()) return Failure(deviceIndex.failure().value_or("device index"));
  if (static_cast<std::int64_t>(deviceIndex.value().size()) > tesmar_format::kDeviceIndexRoomPerDevice * deviceCount) {
    return Failure("The device index of " + std::to_string(deviceIndex.value().size()) + " bytes exceeds its room of " +
                   std::to_string(tesmar_format::kDeviceIndexRoomPerDevice * deviceCount) + " bytes");
  }
  return Success(std::vector<Bytes>{std::move(blocks.main), separatorBytes(), std::move(blocks.analysis), separatorBytes(),
                                    std::move(blocks.transformation), separatorBytes(), std::move(deviceIndex).value(),
                                    separatorBytes()});
}

}  // namespace

Result<std::string, ContainerReserve> containerReserve(const TesmarMeasurementMainHeader& mainHeader, const std::string& measurementId,
                                                      const TesmarMeasurementAnalysisInfo& analysisInformation,
                                                      const Transformation& visualTransformation, const std::vector<TesmarNote>& notes,
                                                      std::vector<zb::DeviceIndexObjectBuilder> entries) {
  auto blocks = reserveBlocksOf(mainHeader, measurementId, analysisInformation, visualTransformation, notes);
  if (blocks.isFailure()) return Failure(blocks.failure().value_or("block"));
  const auto length = blocks.value().reserveLength(static_cast<std::int64_t>(entries.size()));
  auto filled = filledReserve(std::move(blocks).value(), std::move(entries));
  if (filled.isFailure()) return Failure(filled.failure().value_or("device index"));
  return Success(ContainerReserve{std::move(filled).value(), length});
}

Result<std::string, std::vector<Bytes>> deviceHeaderPart(const TesmarMeasurementSensorHeader& header,
                                                         std::vector<zb::MeasurementChunkIndexObjectBuilder> chunks, std::size_t index) {
  auto sensorHeader = sensorHeaderBlockOf(header, index);
  auto chunkIndex = checkedBufferBlock(zb::MeasurementChunkIndicesHeaderObjectBuilder{.measurementChunkIndices = std::move(chunks)}.toBytes(),
                                       "The chunk index of device " + std::to_string(index));
  if (sensorHeader.isFailure()) return Failure(sensorHeader.failure().value_or("sensor header"));
  if (chunkIndex.isFailure()) return Failure(chunkIndex.failure().value_or("chunk index"));
  return Success(std::vector<Bytes>{std::move(sensorHeader).value(), separatorBytes(), std::move(chunkIndex).value(), separatorBytes()});
}

Result<std::string, Bytes> metadataBlock(const TesmarMetadata& metadata) {
  return checkedBufferBlock(measurement_blocks::createTesmarMetadata(metadata).toBytes(), "The metadata");
}

bool MeasurementFlatbufferSerializer::chunksFitToBePlaced(std::size_t deviceCount, std::chrono::microseconds samplePeriod,
                                                          std::size_t valuesPerFrame) {
  const std::int64_t hz = samplePeriod.count() > 0 ? 1'000'000 / samplePeriod.count() : 0;
  // The most frames a chunk is drawn to hold, each with its table.
  const auto frames = 60 * hz + static_cast<std::int64_t>(deviceCount) * hz + 1;
  const auto room = frames * static_cast<std::int64_t>(valuesPerFrame * sizeof(std::uint16_t) + 64) + (std::int64_t{1} << 20);
  return hz > 0 && room <= kPlacedChunkBytes;
}

QCoro::Task<Result<std::string>> MeasurementFlatbufferSerializer::beginPlaced(const std::filesystem::path& target,
                                                                              const PipeTesmarMeasurementInput& input) {
  auto self = shared_from_this();
  auto container = _run->placed;
  const auto& data = input.data();
  for (const auto& device : data) {
    if (!device.knownFrames || !chunksFitToBePlaced(data.size(), device.header.samplePeriod(), device.knownFrames->valuesPerFrame)) {
      co_return Failure("A device of the write has no known frames, or chunks too large to be placed");
    }
  }
  const auto mainHeader = co_await input.mainHeader();
  const auto blocks = reserveBlocksOf(mainHeader, input, {});
  if (blocks.isFailure()) co_return Failure(blocks.failure().value_or("block"));
  container->reserve = blocks.value().reserveLength(static_cast<std::int64_t>(data.size()));
  auto start = container->deviceAreaStart();
  for (const auto& device : _run->devices) {
    const auto lengths = device->plannedLengths();
    if (lengths.isFailure()) co_return Failure(lengths.failure().value_or("lengths"));
    const auto [headerPart, block] = lengths.value();
    container->places.push_back({.start = start, .headerPartLength = headerPart, .end = start + block});
    start += block + tesmar_format::kSeparatorLength;
  }
  // The header, the reserve as zeros and its separator.
  auto begun = co_await runInWorker("tesmar container", [target, file = container->file, reserve = container->reserve](
                                                            const CancellationToken&) -> Result<std::string> {
    std::error_code error;
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), error);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return Failure("Cannot create " + file.string() + ": " + std::strerror(errno));
    const auto header = tesmar_format::kContainerHeader.toBytes();
    auto failure = writeFullyAt(fd, header, 0);
    if (failure.empty()) failure = writeFullyAt(fd, separatorBytes(), static_cast<off_t>(header.size()) + static_cast<off_t>(reserve));
    ::close(fd);
    if (!failure.empty()) {
      tryDelete(file);
      return Failure("Cannot write the start of " + file.string() + ": " + failure);
    }
    return Success<>::empty();
  });
  if (begun.isFailure()) co_return begun;
  container->begun = true;
  co_return Success<>::empty();
}

QCoro::Task<Result<std::string>> MeasurementFlatbufferSerializer::finishPlaced(const std::filesystem::path& target,
                                                                                const PipeTesmarMeasurementInput& input,
                                                                                std::vector<TesmarNote> notes) {
  auto self = shared_from_this();
  auto container = _run->placed;
  const auto mainHeader = co_await input.mainHeader();
  auto blocks = reserveBlocksOf(mainHeader, input, notes);
  if (blocks.isFailure()) co_return Failure(blocks.failure().value_or("block"));
  // A device left out or a longer main header would move every device.
  std::vector<zb::DeviceIndexObjectBuilder> entries;
  for (const auto& entry : container->entries) {
    if (!entry) co_return Failure("A device of " + container->file.string() + " left its place empty");
    entries.push_back(*entry);
  }
  if (blocks.value().reserveLength(static_cast<std::int64_t>(entries.size())) != container->reserve) {
    co_return Failure("The reserve of " + container->file.string() + " no longer fits its headers");
  }
  auto metadata = metadataBlock(input.metadata());
  if (metadata.isFailure()) co_return Failure(metadata.failure().value_or("metadata"));
  auto reserve = filledReserve(std::move(blocks).value(), std::move(entries));
  if (reserve.isFailure()) co_return Failure(reserve.failure().value_or("reserve"));
  co_return co_await runInWorker("tesmar container", [target, file = container->file, metadata = std::move(metadata).value(),
                                                      reserve = std::move(reserve).value(),
                                                      end = static_cast<off_t>(container->devicesEnd())](const CancellationToken&) -> Result<std::string> {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return Failure("Cannot open " + file.string() + ": " + std::strerror(errno));
    std::string failure = writeFullyAt(fd, metadata, end);
    if (failure.empty()) failure = writeFullyAt(fd, separatorBytes(), end + static_cast<off_t>(metadata.size()));
    auto at = static_cast<off_t>(MagicNumberAndVersion::length());
    for (const auto& block : reserve) {
      if (failure.empty()) failure = writeFullyAt(fd, block, at);
      at += static_cast<off_t>(block.size());
    }
    if (::close(fd) != 0 && failure.empty()) failure = std::strerror(errno);
    if (!failure.empty()) return Failure("Cannot finish " + file.string() + ": " + failure);
    return commitTemporaryFile(file, target);
  });
}

QCoro::Task<Result<std::string>> MeasurementFlatbufferSerializer::assemble(const std::filesystem::path& target,
                                                                           const PipeTesmarMeasurementInput& input,
                                                                           const std::vector<std::filesystem::path>& sections,
                                                                           std::vector<TesmarNote> tesmarNotes) {
  auto self = shared_from_this();
  const auto mainHeader = co_await input.mainHeader();
  auto blocks = reserveBlocksOf(mainHeader, input, tesmarNotes);
  if (blocks.isFailure()) co_return Failure(blocks.failure().value_or("block"));
  const auto reserve = blocks.value().reserveLength(static_cast<std::int64_t>(sections.size()));
  const auto temporary = temporaryPathBeside(target);
  auto out = std::make_shared<ContainerOutput>();

  // The reserve as zeros, then every device behind it.
  auto copied = co_await runInWorker(
      "tesmar assemble", [out, temporary, target, reserve, sections](const CancellationToken&)
                             -> Result<std::string, std::vector<zb::DeviceIndexObjectBuilder>> {
        std::error_code error;
        if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), error);
        if (auto opened = out->file.open(temporary); opened.isFailure()) return Failure(opened.failure().value_or("open"));
        const auto header = tesmar_format::kContainerHeader.toBytes();
        auto written = writeAll(out->stream, header, "the container header");
        if (written.isSuccess()) written = writeAll(out->stream, Bytes(static_cast<std::size_t>(reserve), 0), "the reserve");
        if (written.isSuccess()) written = writeAll(out->stream, separatorBytes(), "the reserve separator");
        if (written.isFailure()) return Failure(written.failure().value_or("write failed"));
        return writeTmpFilesIntoCompoundFile(out->stream, sections, tesmar_format::kSectionHeader);
      });
  const auto discard = [&out, &temporary] {
    (void)out->file.close();
    tryDelete(temporary);
  };
  if (copied.isFailure()) {
    discard();
    co_return Failure(copied.failure().value_or("copy failed"));
  }

  // The metadata as it is now; a live recording may have added videos while the devices were copied.
  auto metadata = metadataBlock(input.metadata());
  auto filled = filledReserve(std::move(blocks).value(), copied.value());
  if (metadata.isFailure() || filled.isFailure()) {
    discard();
    co_return Failure(metadata.isFailure() ? metadata.failure().value_or("metadata") : filled.failure().value_or("device index"));
  }
  auto reserveBlocks = std::move(filled).value();
  const auto finished = co_await runInWorker(
      "tesmar assemble", [out, temporary, target, metadata = std::move(metadata).value(),
                          reserveBlocks = std::move(reserveBlocks)](const CancellationToken&) -> Result<std::string> {
        auto written = writeAll(out->stream, metadata, "the metadata");
        if (written.isSuccess()) written = writeAll(out->stream, separatorBytes(), "the metadata separator");
        out->stream.seekp(static_cast<std::streamoff>(MagicNumberAndVersion::length()));
        if (written.isSuccess() && !out->stream) written = Failure("Cannot go back to the reserve of " + temporary.string());
        for (const auto& block : reserveBlocks) {
          if (written.isSuccess()) written = writeAll(out->stream, block, "the reserve");
        }
        auto closed = out->file.close();
        if (written.isSuccess() && closed.isFailure()) written = std::move(closed);
        if (written.isFailure()) return written;
        return commitTemporaryFile(temporary, target);
      });
  if (finished.isFailure()) {
    discard();
    co_return Failure(failureReason(finished, "the measurement file could not be finished"));
  }
  co_return Success<>::empty();
}

std::string writeFullyAt(int fd, std::span<const std::uint8_t> bytes, off_t at) {
  return transferFullyAt(
      bytes, at, [fd](const std::uint8_t* data, std::size_t size, off_t where) { return ::pwrite(fd, data, size, where); },
      "nothing written");
}

Result<std::string, std::vector<std::uint8_t>> checkedBufferBlock(std::vector<std::uint8_t> bytes, const std::string& what) {
  if (const auto at = zb::findBufferSeparator(bytes)) {
    return Failure(what + " holds the buffer separator at byte " + std::to_string(*at) +
                   " and could not be read back; it is not written");
  }
  return Success(std::move(bytes));
}

}  // namespace quantorium
