#pragma once
// Measurement datagrams: one UDP datagram per frame while a device measures.
//
//   FA FF | u16 dataLength | u32 frameNumber | u64 device time (us) | 3 x u16 aux | n x i16 cells
//
// The header check rejects short and out-of-sync datagrams; the cells are every byte after the
// 22-byte header (a dangling odd byte is ignored).

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/result.h"
#include "domain/tesmar_frame.h"
#include "link/protocol/wire_bytes.h"

namespace quantorium {

inline constexpr std::size_t kPacketHeaderLength = 22;
// The header and at least 11 cell values.
inline constexpr std::size_t kMinimumDatagramLength = 44;

// The failure of parseTesmarFrameFromBytes; it carries nothing.
struct TesmarFrameParseFailure {
  bool operator==(const TesmarFrameParseFailure&) const = default;
  std::string toString() const { return "TesmarFrameParseFailure"; }
};

// None (with a warning on the firmware logger) for an empty, short or out-of-sync datagram.
Option<PacketHeader> packetHeaderParser(ByteView bytes);

// The header fields of the first kPacketHeaderLength bytes, unchecked: the caller has checked the
// length (and the sync bytes, where it cares).
PacketHeader readPacketHeaderFields(ByteView bytes);
// One cell frame of the values after the header.
DataPacket getDataPacket(const PacketHeader& header, ByteView cellBytes);
std::optional<DataPacket> dataPacketFromBytes(ByteView datagram);
Result<TesmarFrameParseFailure, std::vector<TesmarFrame>> parseTesmarFrameFromBytes(ByteView datagram);

// The live path: the frame of a datagram with a single allocation for its values, or nothing when
// the header check fails.
std::optional<TesmarFrame> tesmarFrameFromDatagram(ByteView datagram);

// Value lists of one size, recycled: a frame's list goes back to the pool when its last copy is
// destroyed, on whatever thread. A receive thread that takes its lists from here neither waits
// for the allocator's locks, which the threads that destroy frames hold as well, nor touches
// fresh memory. Thread-safe; every list keeps its pool alive.
class RawValuePool : public std::enable_shared_from_this<RawValuePool> {
 public:
  // keep: at most this many unused lists are held.
  static std::shared_ptr<RawValuePool> create(std::size_t keep);
  ~RawValuePool();
  RawValuePool(const RawValuePool&) = delete;
  RawValuePool& operator=(const RawValuePool&) = delete;

  // Room for count values, left uninitialised.
  std::shared_ptr<std::int16_t[]> take(std::size_t count);
  std::size_t unused() const;

  // The blocks of the lists (the list and its reference count in one).
  void* allocate(std::size_t bytes);
  void deallocate(void* block, std::size_t bytes);

 private:
  explicit RawValuePool(std::size_t keep) : _keep(keep) {}

  const std::size_t _keep;
  mutable std::mutex _mutex;
  std::size_t _blockBytes = 0;
  std::vector<void*> _unused;
};

// The header check of tesmarFrameFromDatagram without its log lines, for threads that do not log.
bool isMeasurementDatagram(ByteView datagram);
// The frame of a datagram that passed isMeasurementDatagram, with a single allocation, or a list
// from the pool when one is given.
TesmarFrame frameOfMeasurementDatagram(ByteView datagram, RawValuePool* pool = nullptr);
// The same frame when the datagram was received in two pieces: its header (kPacketHeaderLength
// bytes, past isMeasurementDatagram's check) and its `count` cells, read straight into `cells` in
// the wire's byte order, which this turns into the host's. Saves the receive thread a copy.
TesmarFrame frameOfReceivedCells(ByteView header, std::shared_ptr<std::int16_t[]> cells, std::size_t count);

}  // namespace quantorium
