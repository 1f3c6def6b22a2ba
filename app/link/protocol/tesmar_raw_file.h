#pragma once
// The raw recording a TESMAR device writes on its SD card: a header (identity, times, status, a
// copy of the device configuration) followed by the recorded frames as measurement packets laid
// end to end. The header is read whole; the packet area is read block by block on demand, so a
// recording is never loaded into memory at once.
//
//   fixed part (76 bytes, 78 from version 0.2) | 9 zero-terminated texts | cell mask | cell values
//   | [paired devices text] | [0.3: internal info, software info] | trailer
//   ... at configurationOffset: configuration | packets to the end of the file
//
// Thread contract: a reader belongs to the thread that made it.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "domain/enum_names.h"
#include "domain/tesmar_firmware_file.h"
#include "domain/tesmar_frame.h"
#include "domain/version_number.h"
#include "link/protocol/wire_bytes.h"

namespace quantorium {

// Where the packets of a raw recording begin: right after the embedded configuration.
inline std::uint64_t packetOffsetOf(const TesmarFirmwareFileHeader& header) {
  return std::uint64_t(header.configurationOffset) + header.configurationLength;
}

// A packet's frame without its cell values: what a first reading over a recording needs.
struct RawPacketStamp {
  std::int64_t timeUs = 0;
  std::uint32_t frameNumber = 0;
  std::size_t valueCount = 0;
};

// Cuts a stream of byte blocks into measurement packets, also packets that straddle blocks, and
// turns each into one frame. Keeps the unfinished bytes of a block for the next.
class RawPacketSplitter {
 public:
  // Appends the frames of the packets completed by this block. A broken packet header or an odd
  // payload is a failure, after which the splitter must not be used again.
  Result<std::string> push(ByteView block, std::vector<TesmarFrame>& out);
  // The same, each packet's stamp only: no cell value is copied.
  Result<std::string> push(ByteView block, std::vector<RawPacketStamp>& out);
  // At the end of the bytes: a packet cut short by the end is a failure; fewer bytes than a packet
  // header are stray bytes and are dropped.
  Result<std::string> finish();

  std::size_t pendingBytes() const { return _pending.size(); }

 private:
  template <class Out>
  Result<std::string> pushInto(ByteView block, std::vector<Out>& out);
  Result<std::string> emit(ByteView packet, std::vector<TesmarFrame>& out);
  Result<std::string> emit(ByteView packet, std::vector<RawPacketStamp>& out);

  Bytes _pending;
  std::uint64_t _packetsSeen = 0;
};

// The frames of a raw recording from a byte offset to the end of the file, one block at a time.
class TesmarRawFrameReader {
 public:
  static constexpr std::size_t kDefaultBlockSize = 64 * 1024;

  static Result<std::string, std::unique_ptr<TesmarRawFrameReader>> open(const std::filesystem::path& path,
                                                                         std::uint64_t offset,
                                                                         std::size_t blockSize = kDefaultBlockSize);
  ~TesmarRawFrameReader();
  TesmarRawFrameReader(const TesmarRawFrameReader&) = delete;
  TesmarRawFrameReader& operator=(const TesmarRawFrameReader&) = delete;

  // Replaces out with the frames of the next block (possibly none); false once the file has ended
  // cleanly. A failure ends the reading; the frames delivered before it stand.
  Result<std::string, bool> next(std::vector<TesmarFrame>& out);
  // The stamps of the next block's frames, as next() would give the frames.
  Result<std::string, bool> next(std::vector<RawPacketStamp>& out);

  // Every remaining frame; on a failure, the frames before it are in out.
  Result<std::string> readAll(std::vector<TesmarFrame>& out);

 private:
  TesmarRawFrameReader(std::FILE* file, std::filesystem::path path, std::size_t blockSize);
  template <class Out>
  Result<std::string, bool> nextInto(std::vector<Out>& out);

  std::FILE* _file;
  std::filesystem::path _path;
  Bytes _block;
  RawPacketSplitter _splitter;
  bool _ended = false;
};

// A parsed raw recording with its frames read block by block.
struct TesmarRawRecording {
  TesmarFirmwareFileHeader header;
  std::unique_ptr<TesmarRawFrameReader> frames;

  // The domain's form of the recording, whose frame source hands out one frame at a time.
  TesmarFirmwareFile toFirmwareFile() &&;
};

struct ParseTesmarFile {
  // Failures are logged with their reason on the firmware logger.
  static Result<std::string, TesmarFirmwareFileHeader> headerFromFile(const std::filesystem::path& path);
  static Result<std::string, TesmarRawRecording> fromFile(const std::filesystem::path& path,
                                                          std::size_t blockSize = TesmarRawFrameReader::kDefaultBlockSize);
  static Result<std::string, std::unique_ptr<TesmarRawFrameReader>> framesFromFile(
      const std::filesystem::path& path, std::uint64_t offset,
      std::size_t blockSize = TesmarRawFrameReader::kDefaultBlockSize);
};

}  // namespace quantorium
