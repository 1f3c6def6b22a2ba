#pragma once
// Force-device flash fixtures written from the byte layout alone.
//
// Header (little-endian): 0 u16 number, 2 0x00, 3 0xFF, 4 format (1 or 2), 11 u32 frames,
// 15 u16 rate in 0.1 Hz, 17 u8 packet size, 18 start date, 26 end date, 34 u8 stop reason;
// format 1: 35 u8 properties size n, 36 properties, 66 u8 paired size m, 67 paired text;
// format 2: 35 u8 IMU code, 56 u8 n, 57 properties, 57+n u8 m, 58+n paired text.
// Date: year-2000, month, day, hour, minute, second, then the milliseconds as two bytes.
// Properties: areas, values per packet, u16 min scan period, location, division, type, resolution
// code, L, dz low, dz high, dz strength, cTime, correction, linearization, [u16 colour scheme,
// u16 geometry when L > 16], zero bytes up to L, u16 × areas calibration, u24 × areas zero values.
// Packet: status, u16 force scale, force bytes, IMU triples (s16 x, y, z; gyro first when both).
// Flash image file: "ZQFLASH1", then per page: die (u8), page address in the die (u16), 2048 bytes.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace forcefixtures {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kPageBytes = 2048;
constexpr int kPagesPerBlock = 64;
constexpr int kBlocksPerDie = 1024;

struct DateFields {
  int year = 2026;
  int month = 12;
  int day = 18;
  int hour = 10;
  int minute = 30;
  int second = 0;
  int millisecond = 0;
  // The milliseconds stored low byte first (devices write either order).
  bool millisecondsLowByteFirst = false;
};

struct PropertiesFixture {
  int numberOfAreas = 3;
  int measurementsPerPackage = 30;
  int minScanPeriod = 10;
  int sensorLocation = 1;
  int sensorDivision = 1;
  int sensorType = 1;
  int resolutionCode = 140;
  int locationOfCalibAndZeroData = 19;
  std::array<int, 6> dz{0, 0, 0, 0, 0, 0};  // dz low, high, strength, cTime, correction, linearization
  int colorScheme = 2;
  int geometryCode = 7;
  std::vector<int> zeroBytes;  // filled up to L
  std::vector<int> calibrationValues;
  std::vector<int> zeroValues;
};

Bytes propertiesBlock(const PropertiesFixture& properties);

struct HeaderFixture {
  int format = 2;
  int measurementNumber = 1;
  std::uint32_t totalFrames = 100;
  int rateTenthsOfHertz = 1000;
  int packetSize = 36;
  DateFields start;
  DateFields end;
  int stopReason = 0;
  int imuCode = 0;
  PropertiesFixture properties;
  // Replaces the encoded properties when not empty.
  Bytes propertiesBytes;
  std::string pairedSensors;
};

// The header, padded with 0xFF to 200 bytes.
Bytes headerBytes(const HeaderFixture& header);

struct Triple {
  int x = 0;
  int y = 0;
  int z = 0;
};

struct PacketFixture {
  int status = 0;
  int forceScale = 1;
  std::vector<int> forces;
  std::vector<Triple> gyroscope;
  std::vector<Triple> acceleration;
};

// One packet of packetSize bytes (zero-padded); gyro and accel triples alternate when both are given.
Bytes packetBytes(const PacketFixture& packet, int packetSize);
// Packets from the page's start, the rest of the page 0xFF.
Bytes dataPage(const std::vector<PacketFixture>& packets, int packetSize);
Bytes filledPage(std::uint8_t value);

// Where a recording lies: first and last block (global block numbers count across dies).
struct Placement {
  int startDie = 0;
  int startBlock = 0;
  int endDie = 0;
  int endBlock = 0;
};

class FlashImage {
 public:
  void setPage(int die, int block, int page, const Bytes& bytes);
  const std::map<std::pair<int, std::uint32_t>, Bytes>& pages() const { return _pages; }
  // Six name bytes at die 0, block 2, page 0.
  void setName(const std::string& name);
  // The start marker page, the data pages, empty pages up to the block's end and the header on the
  // last page of the last block, from (startDie, startBlock) on, passing from die 0 to die 1.
  Placement addRecording(int startDie, int startBlock, const HeaderFixture& header, const std::vector<Bytes>& dataPages);
  void writeTo(const std::filesystem::path& path) const;
  // Blocks 0 .. lastGlobalBlock as the flash holds them (0xFF where nothing was written).
  Bytes rawBlocks(int lastGlobalBlock) const;

 private:
  std::map<std::pair<int, std::uint32_t>, Bytes> _pages;
};

}  // namespace forcefixtures
