#pragma once
// The data pages of a recording: fixed-size packets of force values with optional IMU samples,
// decoded into numbered force frames. One reader serves one recording and keeps its frame counter,
// duplicate counter and the last five accepted pages across pages and blocks.
//
// Packet (size P = basicPacketSize, M = measurementsPerPacket, F = M ÷ areas):
//   0 status byte (unused), 1 u16 force scale, 3 M force bytes (frame i ÷ n, area i mod n),
//   3+M IMU: gyro or accel F triples; accelAndGyro 2F triples, gyro first (x, y, z as s16 LE).
// A page holds ⌊2048 ÷ P⌋ packets; a packet of all 0xFF ends the page's data.

#include <chrono>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "domain/ombrilex_measurement.h"
#include "foundation/result.h"
#include "force_format/downloaded_blocks.h"
#include "force_format/obm_measurement_header.h"

namespace quantorium {

struct OmbrilexPacket {
  std::int64_t startFrameNumber = 0;
  std::vector<OmbrilexFrame> frames;

  bool operator==(const OmbrilexPacket&) const = default;
};

class ForceMeasurementProtocolException : public std::runtime_error {
 public:
  ForceMeasurementProtocolException() : std::runtime_error("ForceMeasurementProtocolException") {}
};

inline constexpr double kGyroscopeRadiansPerCount = 0.0010652644360316954;
inline constexpr double kAccelerationCountsPerG = 2048.0;

struct ForceMeasurementProtocol {
  int statusByte = 0;
  int forceScale = 0;
  std::vector<int> forceValues;
  std::optional<ImuData> imuData;

  // Throws ForceMeasurementProtocolException for fewer than M + 3 bytes, ByteDataBufferError when
  // the IMU triples run past the packet.
  static ForceMeasurementProtocol create(Option<OmbrilexImuOptions> imuOptions, int measurementsPerPacket,
                                         int numberOfAreas, std::span<const std::uint8_t> bytes);
  // Throws std::out_of_range when the packet has more frames than IMU triples.
  OmbrilexPacket toOmbrilexPacket(std::int64_t firstFrameNumber, std::chrono::microseconds interval,
                                  OmbrilexSensorDivision division, double resolution) const;
};

ImuData imuDataFromPacket(OmbrilexImuOptions options, std::span<const std::uint8_t> bytes, int frames);

struct PacketReaderInput {
  std::chrono::microseconds sampleRate{0};
  double resolution = 0;
  OmbrilexSensorDivision sensorDivision = OmbrilexSensorDivision::area1;
  int measurementsPerPacket = 0;
  int basicPacketSize = 0;
  Option<OmbrilexImuOptions> auxSensors;
  int numberOfAreas = 0;

  static PacketReaderInput fromHeader(const ObmMeasurementHeader& header);
};

bool isEmptyDataPacket(std::span<const std::uint8_t> page);
bool isStartOfMeasurement(std::span<const std::uint8_t> page);
bool isEndOfMeasurement(std::span<const std::uint8_t> page);
bool isEndOfDataPackets(std::span<const std::uint8_t> packet);

class RawForceMeasurementPacketReader {
 public:
  explicit RawForceMeasurementPacketReader(PacketReaderInput input);

  // The packets of one page, possibly none; a failure names the broken packet.
  Result<std::string, std::vector<OmbrilexPacket>> readDataPacketPage(std::span<const std::uint8_t> page);
  // The same page's frames, in the same order, appended to `frames`: without a list per packet,
  // and into storage a caller keeps from page to page. On a failure `frames` is as it was.
  Result<std::string> appendDataPacketFrames(std::span<const std::uint8_t> page, std::vector<OmbrilexFrame>& frames);

  int framesPerPacket() const { return _framesPerPacket; }
  std::int64_t duplicateCount() const { return _duplicates; }

 private:
  static constexpr std::size_t kHistoryPages = 5;

  bool isInHistory(std::span<const std::uint8_t> page) const;
  void remember(std::span<const std::uint8_t> page);
  // The number of packets of a page to decode: none for an empty, marker or repeated page.
  Result<std::string, std::size_t> packetsToDecode(std::span<const std::uint8_t> page);
  // Decodes the page's first `count` packets up to the end of its data; decode(first frame
  // number, fill) is called per packet, and fill(frames) appends the packet's frames.
  template <class Decode>
  Result<std::string> decodePackets(std::span<const std::uint8_t> page, std::size_t count, Decode&& decode);
  // A packet whose bytes hold every force value and IMU triple, decoded straight into its frames.
  void decodeWholePacket(std::span<const std::uint8_t> bytes, std::int64_t firstFrameNumber,
                         std::vector<OmbrilexFrame>& frames) const;

  PacketReaderInput _input;
  int _framesPerPacket;
  std::int64_t _packetCounter = 0;
  std::int64_t _duplicates = 0;
  // The last accepted pages; once full, the oldest is overwritten (their order does not matter).
  std::array<std::vector<std::uint8_t>, kHistoryPages> _history;
  std::size_t _historySize = 0;
  std::size_t _historyNext = 0;
  // What the direct decoding needs, fixed for the recording. Packets shorter than
  // _wholePacketBytes, or every packet when it is 0, go through create and toOmbrilexPacket, which
  // report their faults.
  std::span<const OmbrilexSensorArea> _areas;
  std::size_t _framesPerPacketWithForces = 0;
  OmbrilexImuOptions _imu = OmbrilexImuOptions::none;
  std::size_t _wholePacketBytes = 0;
};

// The pages of one recording's blocks, read lazily, also while later blocks still download (each
// call waits for the block it needs): the first page of the first block and the last page of the
// last block (start marker and header) are skipped. next() gives the packets of the next page that
// has any, nothing after the last page, or the failure that ends the recording, which is also the
// download's failure once it reaches a block that never came. The blocks must outlive the pages;
// each block read through is let go.
class OmbrilexPacketPages {
 public:
  OmbrilexPacketPages(const ObmMeasurementHeader& header, const DownloadedBlocks& blocks);

  Result<std::string, std::optional<std::vector<OmbrilexPacket>>> next();
  // The frames of the next page that has any, appended to `frames`: true, false after the last
  // page (nothing appended), or the failure.
  Result<std::string, bool> appendNextFrames(std::vector<OmbrilexFrame>& frames);

 private:
  // The next page to decode, nothing after the last one, or the download's failure.
  Result<std::string, std::optional<std::span<const std::uint8_t>>> nextPage();

  RawForceMeasurementPacketReader _reader;
  const DownloadedBlocks* _blocks;
  const DownloadedBlocks::Block* _current = nullptr;
  std::size_t _block = 0;
  std::size_t _page = 0;
};

}  // namespace quantorium
