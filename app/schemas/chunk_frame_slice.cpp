#include "schemas/chunk_frame_slice.h"

#include <flatbuffers/flatbuffers.h>

#include <algorithm>

#include "schemas/flatbuffers/tesmar_measurement_chunk_generated.h"

namespace quantorium::zelvo_buffers {

namespace {

namespace fb = flatbuffers;

// The verifier's least buffer: a root offset and a table with its vtable.
constexpr std::size_t kSmallestChunk = sizeof(fb::uoffset_t) + sizeof(fb::soffset_t) + 2 * sizeof(fb::voffset_t);

// Fetches the bytes the verifier is about to read. Positions come from bytes not yet verified,
// so every read here is bounds-checked, and a part outside the buffer is not fetched: the
// verifier then refuses it.
class ChunkByteFetcher {
 public:
  ChunkByteFetcher(const std::uint8_t* data, std::size_t size, const FetchChunkBytes& fetch)
      : _data(data), _size(size), _fetch(fetch) {}

  bool failed() const { return _failed; }

  // Without a fetch every byte is there already, and nothing need be looked at ahead.
  bool fetches() const { return static_cast<bool>(_fetch); }

  void fetch(std::size_t at, std::size_t length) {
    if (!_fetch || _failed || at >= _size || length == 0) return;
    if (!_fetch(at, std::min(length, _size - at))) _failed = true;
  }

  template <class T>
  std::optional<T> scalar(std::size_t at) {
    if (at > _size || _size - at < sizeof(T)) return std::nullopt;
    fetch(at, sizeof(T));
    if (_failed) return std::nullopt;
    return detail::loadScalar<T>(_data + at);
  }

  // The table's vtable and its fields up to `lastField` (none wider than 8 bytes).
  void table(std::size_t table, fb::voffset_t lastField) {
    if (!fetches()) return;
    const auto vtable = vtableOf(table);
    if (!vtable) return;
    const auto vsize = scalar<fb::voffset_t>(*vtable);
    if (!vsize) return;
    fetch(*vtable, *vsize);
    std::size_t reach = 0;
    for (fb::voffset_t field = 4; field <= lastField && field < *vsize; field += 2) {
      if (const auto offset = scalar<fb::voffset_t>(*vtable + field)) reach = std::max<std::size_t>(reach, *offset + 8u);
    }
    fetch(table, reach);
  }

  // Where the table's offset field points, with the length in front of it fetched.
  void target(std::size_t table, fb::voffset_t field) {
    if (!fetches()) return;
    const auto vtable = vtableOf(table);
    if (!vtable) return;
    const auto vsize = scalar<fb::voffset_t>(*vtable);
    if (!vsize || field >= *vsize) return;
    const auto offset = scalar<fb::voffset_t>(*vtable + field);
    if (!offset || *offset == 0) return;
    const auto relative = scalar<fb::uoffset_t>(table + *offset);
    if (relative) (void)scalar<fb::uoffset_t>(table + *offset + *relative);
  }

 private:
  std::optional<std::size_t> vtableOf(std::size_t table) {
    const auto soffset = scalar<fb::soffset_t>(table);
    if (!soffset) return std::nullopt;
    // Unsigned, as the verifier subtracts.
    return table - static_cast<std::size_t>(*soffset);
  }

  const std::uint8_t* _data;
  std::size_t _size;
  const FetchChunkBytes& _fetch;
  bool _failed = false;
};

}  // namespace

Result<std::string, ChunkFrameSlice> chunkFrameSlice(BufferRef buffer, std::size_t size, std::int64_t from, std::int64_t to,
                                                     const FetchChunkBytes& fetch) {
  const std::string what = "Invalid TesmarMeasurementChunk buffer of " + std::to_string(size) + " bytes: ";
  if (size < sizeof(fb::uoffset_t)) return Failure(what + "too short for a root offset");
  if (size >= FLATBUFFERS_MAX_BUFFER_SIZE) return Failure(what + "too long");
  const std::uint8_t* data = buffer.data;
  ChunkByteFetcher bytes(data, size, fetch);
  const auto refused = [&]() -> Result<std::string, ChunkFrameSlice> {
    return Failure(what + (bytes.failed() ? "cannot be read" : "its tables are malformed or lie outside it"));
  };

  fb::Verifier::Options options;
  // Every table takes at least four bytes, so a valid buffer never has more tables than this.
  options.max_tables = static_cast<fb::uoffset_t>(std::max<std::size_t>(options.max_tables, size / 4));
  fb::Verifier verifier(data, size, options);
  if (size < kSmallestChunk) return refused();
  (void)bytes.scalar<fb::uoffset_t>(0);
  const auto root = verifier.VerifyOffset(0);
  if (root == 0) return refused();
  bytes.table(root, raw::TesmarMeasurementChunk::VT_FRAMES);
  bytes.target(root, raw::TesmarMeasurementChunk::VT_FRAMES);
  const auto* chunk = reinterpret_cast<const fb::Table*>(data + root);
  if (bytes.failed() || !chunk->VerifyTableStart(verifier) ||
      !chunk->VerifyOffset(verifier, raw::TesmarMeasurementChunk::VT_FRAMES)) {
    return refused();
  }
  const auto* frames = chunk->GetPointer<const fb::Vector<fb::uoffset_t>*>(raw::TesmarMeasurementChunk::VT_FRAMES);
  if (!verifier.VerifyVector(frames)) return refused();
  ChunkFrameSlice slice;
  if (!frames) return Success(std::move(slice));
  const auto count = static_cast<std::int64_t>(frames->size());
  slice.storedCount = frames->size();
  from = std::clamp<std::int64_t>(from, 0, count);
  to = std::clamp<std::int64_t>(to, from, count);
  const auto slots = static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(frames->Data()) - data);
  bytes.fetch(slots + static_cast<std::size_t>(from) * 4, static_cast<std::size_t>(to - from) * 4);
  slice.frames.reserve(static_cast<std::size_t>(to - from));
  for (std::int64_t i = from; i < to; ++i) {
    const std::size_t slot = slots + static_cast<std::size_t>(i) * 4;
    // As the verifier of the whole vector: the element's table, not the offset to it, is checked.
    const std::size_t table = slot + detail::loadScalar<fb::uoffset_t>(data + slot);
    if (bytes.failed() || table > size - sizeof(fb::soffset_t)) return refused();
    bytes.table(table, raw::TesmarFrame::VT_DATA);
    bytes.target(table, raw::TesmarFrame::VT_DATA);
    const auto* frame = reinterpret_cast<const raw::TesmarFrame*>(data + table);
    if (bytes.failed() || !frame->Verify(verifier)) return refused();
    if (const auto* values = frame->data()) {
      bytes.fetch(static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(values->Data()) - data),
                  std::size_t{values->size()} * sizeof(std::uint16_t));
    }
    slice.frames.push_back(TesmarFrameReader::createObject(buffer, static_cast<std::uint32_t>(table)));
  }
  verifier.EndTable();
  if (bytes.failed()) return refused();
  return Success(std::move(slice));
}

}  // namespace quantorium::zelvo_buffers
