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
#include "usb_force/trevanis_pro_firmware/obm_measurement_header.h"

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

  int framesPerPacket() const { return _framesPerPacket; }
  std::int64_t duplicateCount() const { return _duplicates; }

 private:
  static constexpr std::size_t kHistoryPages = 5;

  bool isInHistory(std::span<const std::uint8_t> page) const;
  void remember(std::span<const std::uint8_t> page);
  // A packet whose bytes hold every force value and IMU triple, decoded straight into its frames.
  void decodeWholePacket(std::span<const std::uint8_t> bytes, std::int64_t firstFrameNumber, OmbrilexPacket& packet) const;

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

// The pages of one recording's blocks, read lazily: the first page of the first block and the last
// page of the last block (start marker and header) are skipped. next() gives the packets of the next
// page that has any, nothing after the last page, or the failure that ends the recording.
class OmbrilexPacketPages {
 public:
  OmbrilexPacketPages(const ObmMeasurementHeader& header, const std::vector<std::vector<std::uint8_t>>& blocks);

  Result<std::string, std::optional<std::vector<OmbrilexPacket>>> next();

 private:
  RawForceMeasurementPacketReader _reader;
  const std::vector<std::vector<std::uint8_t>>* _blocks;
  std::size_t _block = 0;
  std::size_t _page = 0;
};

}  // namespace quantorium
