/*
 * Encodes recording headers, packets and pages as little-endian bytes and arranges them in a
 * sparse map of flash pages. propertiesBlock feeds headerBytes and packetBytes feeds dataPage;
 * FlashImage::addRecording then sets the data pages between a start marker and the header. Every
 * stored page passes through setPage, which brings it to exactly kPageBytes, and both outputs rely
 * on that size. writeTo emits just the stored pages with their addresses, while rawBlocks fills
 * the gaps with 0xFF.
 */
#include "force_fixtures/force_fixtures.h"

#include <fstream>
#include <stdexcept>

namespace forcefixtures {

namespace {

// Keeps the low eight bits, so negative values come out in two's complement: put16 of -2 writes FE
// FF.
void put8(Bytes& out, int value) { out.push_back(static_cast<std::uint8_t>(value & 0xFF)); }
void put16(Bytes& out, int value) {
  put8(out, value);
  put8(out, value >> 8);
}
void put24(Bytes& out, int value) {
  put16(out, value);
  put8(out, value >> 16);
}
void put32(Bytes& out, std::uint32_t value) {
  put16(out, static_cast<int>(value & 0xFFFF));
  put16(out, static_cast<int>(value >> 16));
}

void putDate(Bytes& out, const DateFields& date) {
  put8(out, date.year - 2000);
  put8(out, date.month);
  put8(out, date.day);
  put8(out, date.hour);
  put8(out, date.minute);
  put8(out, date.second);
  // 500 ms is 0x01F4, written F4 01 when the low byte goes first and 01 F4 otherwise.
  if (date.millisecondsLowByteFirst) {
    put8(out, date.millisecond);
    put8(out, date.millisecond >> 8);
  } else {
    put8(out, date.millisecond >> 8);
    put8(out, date.millisecond);
  }
}

// Grows out with 0xFF when needed but never shrinks it, and overwrites what is already there, so
// the later of two overlapping placements wins.
void placeAt(Bytes& out, std::size_t offset, const Bytes& bytes) {
  if (out.size() < offset + bytes.size()) out.resize(offset + bytes.size(), 0xFF);
  std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

Bytes propertiesBlock(const PropertiesFixture& p) {
  Bytes out;
  put8(out, p.numberOfAreas);
  put8(out, p.measurementsPerPackage);
  put16(out, p.minScanPeriod);
  put8(out, p.sensorLocation);
  put8(out, p.sensorDivision);
  put8(out, p.sensorType);
  put8(out, p.resolutionCode);
  put8(out, p.locationOfCalibAndZeroData);
  for (int v : p.dz) put8(out, v);
  if (p.locationOfCalibAndZeroData > 16) {
    put16(out, p.colorScheme);
    put16(out, p.geometryCode);
  }
  std::size_t zero = 0;
  // 15 bytes are written by now, or 19 with the colour and geometry words. A location of 16
  // therefore takes one fill byte, 19 takes none and 24 takes five.
  while (static_cast<int>(out.size()) < p.locationOfCalibAndZeroData) {
    put8(out, zero < p.zeroBytes.size() ? p.zeroBytes[zero] : 0);
    ++zero;
  }
  for (int a = 0; a < p.numberOfAreas; ++a) {
    // Areas without a given value get distinct defaults (1000, 1001, ...), so swapped areas show
    // up in a decoded result.
    put16(out, a < static_cast<int>(p.calibrationValues.size()) ? p.calibrationValues[static_cast<std::size_t>(a)] : 1000 + a);
  }
  for (int a = 0; a < p.numberOfAreas; ++a) {
    put24(out, a < static_cast<int>(p.zeroValues.size()) ? p.zeroValues[static_cast<std::size_t>(a)] : 70000 + a);
  }
  return out;
}

Bytes headerBytes(const HeaderFixture& h) {
  Bytes out(200, 0xFF);
  Bytes head;
  put16(head, h.measurementNumber);
  put8(head, 0x00);
  put8(head, 0xFF);
  put8(head, h.format);
  // Six zero bytes bring the head from offset 5 to 11, where the frame count belongs.
  for (int i = 0; i < 6; ++i) put8(head, 0);
  put32(head, h.totalFrames);
  put16(head, h.rateTenthsOfHertz);
  put8(head, h.packetSize);
  putDate(head, h.start);
  putDate(head, h.end);
  put8(head, h.stopReason);
  placeAt(out, 0, head);
  const Bytes properties = h.propertiesBytes.empty() ? propertiesBlock(h.properties) : h.propertiesBytes;
  const Bytes paired(h.pairedSensors.begin(), h.pairedSensors.end());
  const int n = static_cast<int>(properties.size());
  // The paired size has a fixed place here, which leaves the properties 30 bytes (36 to 65);
  // anything longer is overwritten from 66 on.
  if (h.format == 1) {
    placeAt(out, 35, {static_cast<std::uint8_t>(n)});
    placeAt(out, 36, properties);
    placeAt(out, 66, {static_cast<std::uint8_t>(paired.size())});
    placeAt(out, 67, paired);
  } else {
    placeAt(out, 35, {static_cast<std::uint8_t>(h.imuCode)});
    placeAt(out, 56, {static_cast<std::uint8_t>(n)});
    placeAt(out, 57, properties);
    // Here the paired text moves with the properties: with n = 34 its size is at 91 and its text
    // starts at 92.
    placeAt(out, 57 + static_cast<std::size_t>(n), {static_cast<std::uint8_t>(paired.size())});
    placeAt(out, 58 + static_cast<std::size_t>(n), paired);
  }
  if (out.size() > 200) out.resize(200);
  return out;
}

Bytes packetBytes(const PacketFixture& packet, int packetSize) {
  Bytes out;
  put8(out, packet.status);
  put16(out, packet.forceScale);
  for (int f : packet.forces) put8(out, f);
  auto putTriple = [&](const Triple& t) {
    put16(out, t.x);
    put16(out, t.y);
    put16(out, t.z);
  };
  // Sets of unequal length alternate until the shorter runs out: two gyro triples and one
  // acceleration triple give G0 A0 G1.
  if (!packet.gyroscope.empty() && !packet.acceleration.empty()) {
    for (std::size_t k = 0; k < std::max(packet.gyroscope.size(), packet.acceleration.size()); ++k) {
      if (k < packet.gyroscope.size()) putTriple(packet.gyroscope[k]);
      if (k < packet.acceleration.size()) putTriple(packet.acceleration[k]);
    }
  } else {
    for (const auto& t : packet.gyroscope) putTriple(t);
    for (const auto& t : packet.acceleration) putTriple(t);
  }
  if (out.size() > static_cast<std::size_t>(packetSize)) throw std::invalid_argument("packet longer than its size");
  out.resize(static_cast<std::size_t>(packetSize), 0x00);
  return out;
}

Bytes filledPage(std::uint8_t value) { return Bytes(kPageBytes, value); }

Bytes dataPage(const std::vector<PacketFixture>& packets, int packetSize) {
  Bytes page = filledPage(0xFF);
  std::size_t at = 0;
  for (const auto& packet : packets) {
    const auto bytes = packetBytes(packet, packetSize);
    // With 36-byte packets 56 fit (2016 bytes) and the 57th throws; packets never straddle two
    // pages.
    if (at + bytes.size() > kPageBytes) throw std::invalid_argument("more packets than a page holds");
    placeAt(page, at, bytes);
    at += bytes.size();
  }
  return page;
}

void FlashImage::setPage(int die, int block, int page, const Bytes& bytes) {
  Bytes full = filledPage(0xFF);
  placeAt(full, 0, bytes);
  // placeAt may have grown the page, so longer input is cut here.
  full.resize(kPageBytes);
  // The key holds the page address within the die: block 2, page 0 is 128. A second write replaces
  // the whole page.
  _pages[{die, static_cast<std::uint32_t>(block * kPagesPerBlock + page)}] = full;
}

void FlashImage::setName(const std::string& name) {
  Bytes bytes(name.begin(), name.end());
  bytes.resize(6, 0xFF);
  setPage(0, 2, 0, bytes);
}

Placement FlashImage::addRecording(int startDie, int startBlock, const HeaderFixture& header,
                                   const std::vector<Bytes>& dataPages) {
  const std::size_t pages = dataPages.size() + 2;
  // Rounds up to whole blocks, counting marker and header: 62 data pages fill one block, 63 need
  // two.
  const int blocks = static_cast<int>((pages + kPagesPerBlock - 1) / kPagesPerBlock);
  const int first = startDie * kBlocksPerDie + startBlock;
  auto place = [&](int globalBlock, int page, const Bytes& bytes) {
    setPage(globalBlock / kBlocksPerDie, globalBlock % kBlocksPerDie, page, bytes);
  };
  Bytes marker = filledPage(0xFF);
  marker[0] = static_cast<std::uint8_t>(header.measurementNumber & 0xFF);
  // The marker carries 15 bits of the number, while the header carries 16.
  marker[1] = static_cast<std::uint8_t>((header.measurementNumber >> 8) & 0x7F);
  marker[2] = 0x00;
  marker[3] = 0xFF;
  place(first, 0, marker);
  for (std::size_t i = 0; i < dataPages.size(); ++i) {
    // Page 0 of the first block is the marker's, so data page 63 lands on page 0 of the second
    // block.
    const std::size_t at = i + 1;
    place(first + static_cast<int>(at / kPagesPerBlock), static_cast<int>(at % kPagesPerBlock), dataPages[i]);
  }
  const int last = first + blocks - 1;
  place(last, kPagesPerBlock - 1, headerBytes(header));
  return {startDie, startBlock, last / kBlocksPerDie, last % kBlocksPerDie};
}

void FlashImage::writeTo(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write("ZQFLASH1", 8);
  for (const auto& [key, bytes] : _pages) {
    const std::uint8_t head[3] = {static_cast<std::uint8_t>(key.first), static_cast<std::uint8_t>(key.second & 0xFF),
                                  static_cast<std::uint8_t>(key.second >> 8)};
    out.write(reinterpret_cast<const char*>(head), 3);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // One check covers a failed open as well as failed writes, since the stream keeps its error
  // state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

Bytes FlashImage::rawBlocks(int lastGlobalBlock) const {
  Bytes out;
  out.reserve(static_cast<std::size_t>(lastGlobalBlock + 1) * kPagesPerBlock * kPageBytes);
  for (int g = 0; g <= lastGlobalBlock; ++g) {
    for (int p = 0; p < kPagesPerBlock; ++p) {
      auto found = _pages.find({g / kBlocksPerDie, static_cast<std::uint32_t>((g % kBlocksPerDie) * kPagesPerBlock + p)});
      if (found == _pages.end()) {
        out.insert(out.end(), kPageBytes, 0xFF);
      } else {
        out.insert(out.end(), found->second.begin(), found->second.end());
      }
    }
  }
  return out;
}

}  // namespace forcefixtures
