#pragma once
// The raw recording a simulated TESMAR device leaves on its SD card, in the device format (file
// version 0.2): a fixed header, the nine texts, a full cell mask, 4096 cell values of 1000, the
// embedded configuration, then one packet per captured frame. The packets are appended as the
// frames are captured, so a recording is never held twice (frames and bytes) in memory; with a
// backing file, each full chunk of packets moves there on a worker, so memory holds about one
// chunk however long the recording runs.
//
// Thread contract: the owner's thread. The moves run on a worker of the recording's own, made with
// it (not while it records); at the recording's end its last moves finish there in the background.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/tesmar_frame.h"
#include "foundation/worker.h"
#include "hub/simulated_sd_card.h"

namespace quantorium {

// What the header says besides the packets.
struct SimulatedRawFileHeader {
  std::string recordingName;
  std::string deviceId;
  std::string deviceName;
  std::int64_t startTimeUs = 0;
  double rateHz = 100;  // written as both the header rate and the sampling rate
  Bytes configuration;  // the bytes of a .tesmarconfig file, or none
};

class SimulatedRawRecording {
 public:
  // Without a backing file the packets stay in memory.
  explicit SimulatedRawRecording(std::shared_ptr<SdCardBackingFile> backing = nullptr);
  ~SimulatedRawRecording();
  SimulatedRawRecording(const SimulatedRawRecording&) = delete;
  SimulatedRawRecording& operator=(const SimulatedRawRecording&) = delete;

  static constexpr std::size_t kMatrixSide = 64;
  static constexpr std::size_t kCellCount = kMatrixSide * kMatrixSide;
  static constexpr std::size_t kFixedHeaderBytes = 78;
  static constexpr std::size_t kPacketHeaderBytes = 22;

  // One packet: sync FA FF, L = 2 x values + 18, frame number, the frame's time in microseconds
  // since the epoch, the header values 24, 0, 0, then each value's low 16 bits.
  void append(const TesmarFrame& frame);

  std::uint64_t frameCount() const { return _frameCount; }
  std::uint64_t dataLength() const { return _dataLength; }
  // Last frame time minus first with two frames or more, else 0.
  std::int64_t durationUs() const;

  // The whole file: header and configuration, then the packets appended so far (shared, not
  // copied). Frames appended later go into new parts and leave this file as it is.
  SdCardFile file(const SimulatedRawFileHeader& header);

  // The header part alone (for a data length and duration).
  static Bytes headerBytes(const SimulatedRawFileHeader& header, std::uint64_t dataLength, std::int64_t durationUs);

 private:
  static constexpr std::size_t kChunkBytes = 4 << 20;

  // Makes the open chunk a part of its own, moved to the backing file if there is one.
  void seal();

  std::shared_ptr<SdCardBackingFile> _backing;
  std::unique_ptr<WorkerThread> _mover;  // with a backing file
  std::uint64_t _backingEnd = 0;  // where the next part goes in the backing file
  std::vector<std::shared_ptr<const SdCardPart>> _parts;  // never written again
  Bytes _open;  // the packets after the parts
  std::uint64_t _frameCount = 0;
  std::uint64_t _dataLength = 0;
  std::optional<std::int64_t> _firstTimeUs;
  std::int64_t _lastTimeUs = 0;
};

}  // namespace quantorium
