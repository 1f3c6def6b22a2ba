/*
 * Turns received datagrams into frames by two routes. The packet route goes through PacketHeader
 * and DataPacket and copies the cells several times; the live route builds a TesmarFrame directly,
 * optionally on memory recycled by RawValuePool. Both read the header at the same offsets and both
 * need the length check first, since the later steps index without checking.
 */
#include "link/protocol/measurement_datagram.h"

#include <bit>
#include <cstring>

#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

bool headerIsValid(ByteView bytes) {
  if (bytes.empty()) {
    firmwareLogger()->warning("Received measurement packet is empty");
    return false;
  }
  if (bytes.size() < kMinimumDatagramLength) {
    firmwareLogger()->warning("Not enough data to parse packet header, " + bytesToText(bytes));
    return false;
  }
  if (bytes[0] != 0xFA || bytes[1] != 0xFF) {
    firmwareLogger()->warning("Received packet is out of sync, " + bytesToText(bytes));
    return false;
  }
  return true;
}

}  // namespace

PacketHeader readPacketHeaderFields(ByteView bytes) {
  const ByteReader r(bytes);
  PacketHeader header;
  header.syncWord = r.u16(0);
  header.dataLength = r.u16(2);
  header.frameNumber = r.u32(4);
  header.dateTime = DateTime::local(r.i64(8));
  header.auxWord1 = r.u16(16);
  header.auxWord2 = r.u16(18);
  header.auxWord3 = r.u16(20);
  return header;
}

Option<PacketHeader> packetHeaderParser(ByteView bytes) {
  if (!headerIsValid(bytes)) return None<PacketHeader>();
  return Some(readPacketHeaderFields(bytes));
}

DataPacket getDataPacket(const PacketHeader& header, ByteView cellBytes) {
  TesmarActiveCellFrame frame;
  // Integer division drops an odd last byte: 23 bytes give 11 cells. Each cell is low byte first,
  // so 34 12 becomes 0x1234.
  const std::size_t count = cellBytes.size() / 2;
  frame.values.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    frame.values[i] = static_cast<std::uint16_t>(cellBytes[2 * i] | (cellBytes[2 * i + 1] << 8));
  }
  return DataPacket(header, {std::move(frame)});
}

std::optional<DataPacket> dataPacketFromBytes(ByteView datagram) {
  auto header = packetHeaderParser(datagram);
  if (header.isNone()) return std::nullopt;
  // The header check has ensured 44 bytes, so cutting off the first 22 stays within the datagram.
  return getDataPacket(header.value(), datagram.subspan(kPacketHeaderLength));
}

Result<TesmarFrameParseFailure, std::vector<TesmarFrame>> parseTesmarFrameFromBytes(ByteView datagram) {
  auto packet = dataPacketFromBytes(datagram);
  if (!packet) return Failure(TesmarFrameParseFailure{});
  std::vector<TesmarFrame> frames;
  frames.reserve(packet->cellFrames().size());
  for (const auto& cells : packet->cellFrames()) {
    TesmarFrame::RawValues raw(cells.values.size());
    // Reinterprets the same 16 bits as signed: 0xFFFF becomes -1.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::int16_t>(cells.values[i]);
    frames.emplace_back(packet->header().dateTime, std::move(raw), packet->header().frameNumber);
  }
  return Success(std::move(frames));
}

namespace {
template <class T>
struct PoolAllocator {
  using value_type = T;
  // The reference count block stores a copy of this allocator, and with it a share of the pool, so
  // the pool outlives its lists.
  std::shared_ptr<RawValuePool> pool;

  explicit PoolAllocator(std::shared_ptr<RawValuePool> p) : pool(std::move(p)) {}
  // Needed because allocate_shared rebinds the allocator to its own block type; the copy must lead
  // to the same pool.
  template <class U>
  PoolAllocator(const PoolAllocator<U>& other) : pool(other.pool) {}

  T* allocate(std::size_t n) { return static_cast<T*>(pool->allocate(n * sizeof(T))); }
  void deallocate(T* block, std::size_t n) { pool->deallocate(block, n * sizeof(T)); }
  template <class U>
  bool operator==(const PoolAllocator<U>& other) const {
    return pool == other.pool;
  }
};
}  // namespace

std::shared_ptr<RawValuePool> RawValuePool::create(std::size_t keep) {
  // The constructor is private, which rules out make_shared. take() calls shared_from_this(), so a
  // pool must be owned by a shared_ptr from the start.
  return std::shared_ptr<RawValuePool>(new RawValuePool(keep));
}

RawValuePool::~RawValuePool() {
  for (void* block : _unused) ::operator delete(block);
}

std::shared_ptr<std::int16_t[]> RawValuePool::take(std::size_t count) {
  return std::allocate_shared_for_overwrite<std::int16_t[]>(PoolAllocator<std::int16_t>(shared_from_this()), count);
}

std::size_t RawValuePool::unused() const {
  const std::lock_guard lock(_mutex);
  return _unused.size();
}

void* RawValuePool::allocate(std::size_t bytes) {
  {
    const std::lock_guard lock(_mutex);
    // Also true for the first request, as _blockBytes starts at 0. Lists of the old size still in
    // use are freed on return, because deallocate() compares sizes.
    if (bytes != _blockBytes) {
      // Another size (a new mat): the lists of the old one are of no more use.
      for (void* block : _unused) ::operator delete(block);
      _unused.clear();
      _blockBytes = bytes;
    } else if (!_unused.empty()) {
      void* block = _unused.back();
      _unused.pop_back();
      return block;
    }
  }
  // Reached with the mutex released, so other threads do not wait on the heap call.
  return ::operator new(bytes);
}

void RawValuePool::deallocate(void* block, std::size_t bytes) {
  {
    const std::lock_guard lock(_mutex);
    if (bytes == _blockBytes && _unused.size() < _keep) {
      // Reserving once for _keep entries means later push_back calls never grow the vector under
      // the lock.
      if (_unused.capacity() == 0) _unused.reserve(_keep);
      _unused.push_back(block);
      return;
    }
  }
  ::operator delete(block);
}

bool isMeasurementDatagram(ByteView datagram) {
  return datagram.size() >= kMinimumDatagramLength && datagram[0] == 0xFA && datagram[1] == 0xFF;
}

TesmarFrame frameOfMeasurementDatagram(ByteView datagram, RawValuePool* pool) {
  // The subtraction is unsigned and would wrap below 22 bytes, hence the precondition. The
  // shortest accepted datagram gives (44 - 22) / 2 = 11 cells.
  const std::size_t count = (datagram.size() - kPacketHeaderLength) / 2;
  auto raw = pool ? pool->take(count) : TesmarFrame::newRawValues(count);
  // Copies the cells in wire order; frameOfReceivedCells does any byte swapping, so none may
  // happen here.
  std::memcpy(raw.get(), datagram.data() + kPacketHeaderLength, count * sizeof(std::int16_t));
  return frameOfReceivedCells(datagram.first(kPacketHeaderLength), std::move(raw), count);
}

TesmarFrame frameOfReceivedCells(ByteView header, std::shared_ptr<std::int16_t[]> cells, std::size_t count) {
  const ByteReader r(header);
  // Does nothing on a little-endian host. Elsewhere it converts in place, which works because both
  // bytes of a cell are read before that cell is written.
  if constexpr (std::endian::native != std::endian::little) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(cells.get());
    for (std::size_t i = 0; i < count; ++i) {
      cells[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
  }
  return TesmarFrame(DateTime::local(r.i64(8)), TesmarFrame::SharedRawValues(std::move(cells)), count, r.u32(4));
}

std::optional<TesmarFrame> tesmarFrameFromDatagram(ByteView datagram) {
  if (!headerIsValid(datagram)) return std::nullopt;
  return frameOfMeasurementDatagram(datagram);
}

}  // namespace quantorium
