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

#include "core/foundation/result.h"
#include "domain/enum_names.h"
#include "domain/tesmar_frame.h"
#include "domain/version_number.h"
#include "link/wire_bytes.h"

namespace quantorium {

// How a recording ended; the number is what the file stores.
enum class MeasurementStatus { noErrors = 0, genericError = 1, incomplete = 2 };

template <>
struct EnumNames<MeasurementStatus> {
  static constexpr std::string_view typeName = "MeasurementStatus";
  static constexpr std::array<std::string_view, 3> names = {"noErrors", "genericError", "incomplete"};
};

// The member with the given stored number, or a failure "Invalid value: N".
Result<std::string, MeasurementStatus> measurementStatusFromValue(int value);

struct TesmarFirmwareFileHeader {
  TesmarVersionNumber fileVersion;
  std::uint32_t configurationOffset = 0;
  TesmarVersionNumber secondaryVersion;
  std::uint32_t configurationLength = 0;
  std::uint64_t dataLength = 0;
  std::int64_t startTime = 0;  // microseconds since the epoch, UTC
  std::chrono::microseconds duration{0};
  MeasurementStatus measurementStatus = MeasurementStatus::noErrors;
  std::uint32_t headerValue1 = 0;
  std::uint8_t trailerLength = 0;
  std::uint16_t headerValue2 = 0;
  std::uint8_t matrixDimension1 = 0;
  std::uint8_t matrixDimension2 = 0;
  std::uint16_t cellValueCount = 0;
  std::uint8_t headerValue3 = 0;
  std::uint16_t headerValue4 = 0;
  double headerReal1 = 0;
  double headerReal2 = 0;
  std::uint16_t headerValue5 = 0;
  double headerRateHz = 0;
  double sampleRateHz = 0;
  std::uint16_t headerValue6 = 0;
  std::uint16_t headerValue7 = 0;
  std::uint16_t headerValue8 = 0;

  // One character per byte, no decoding.
  std::string sensorSystemId;
  std::string tesmarId;
  std::string deviceName;
  std::string tesmarHardwareVersion;
  std::string tesmarFirmwareVersion;
  std::string plugText;
  std::string plugId;
  std::string plugHardwareVersion;
  std::string plugFirmwareVersion;

  Bytes cellMask;
  std::vector<std::uint16_t> cellValues;
  Bytes trailer;
  Bytes configuration;

  // Absent before file version 0.2.
  std::optional<std::uint16_t> pairedDeviceCount;

  // Where the packets begin.
  std::uint64_t packetOffset() const { return std::uint64_t(configurationOffset) + configurationLength; }

  // Every field except the configuration bytes.
  bool operator==(const TesmarFirmwareFileHeader& other) const;
};

// Cuts a stream of byte blocks into measurement packets, also packets that straddle blocks, and
// turns each into one frame. Keeps the unfinished bytes of a block for the next.
class RawPacketSplitter {
 public:
  // Appends the frames of the packets completed by this block. A broken packet header or an odd
  // payload is a failure, after which the splitter must not be used again.
  Result<std::string> push(ByteView block, std::vector<TesmarFrame>& out);
  // At the end of the bytes: a packet cut short by the end is a failure; fewer bytes than a packet
  // header are stray bytes and are dropped.
  Result<std::string> finish();

  std::size_t pendingBytes() const { return _pending.size(); }

 private:
  Result<std::string> emit(ByteView packet, std::vector<TesmarFrame>& out);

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

  // Every remaining frame; on a failure, the frames before it are in out.
  Result<std::string> readAll(std::vector<TesmarFrame>& out);

 private:
  TesmarRawFrameReader(std::FILE* file, std::filesystem::path path, std::size_t blockSize);

  std::FILE* _file;
  std::filesystem::path _path;
  Bytes _block;
  RawPacketSplitter _splitter;
  bool _ended = false;
};

struct TesmarFirmwareFile {
  TesmarFirmwareFileHeader header;
  std::unique_ptr<TesmarRawFrameReader> frames;
};

struct ParseTesmarFile {
  // Failures are logged with their reason on the firmware logger.
  static Result<std::string, TesmarFirmwareFileHeader> headerFromFile(const std::filesystem::path& path);
  static Result<std::string, TesmarFirmwareFile> fromFile(const std::filesystem::path& path,
                                                          std::size_t blockSize = TesmarRawFrameReader::kDefaultBlockSize);
  static Result<std::string, std::unique_ptr<TesmarRawFrameReader>> framesFromFile(
      const std::filesystem::path& path, std::uint64_t offset,
      std::size_t blockSize = TesmarRawFrameReader::kDefaultBlockSize);
};

}  // namespace quantorium
