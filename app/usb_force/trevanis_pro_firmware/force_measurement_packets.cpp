/*
 * Decodes a recording's pages into numbered force frames with optional IMU samples.
 * OmbrilexPacketPages walks the blocks and passes data pages to its reader, which drops empty,
 * marker and repeated pages, cuts the rest into packets, parses them with
 * ForceMeasurementProtocol::create and converts them with toOmbrilexPacket. The reader's packet
 * counter supplies the frame numbers, so pages must arrive in recording order. Standard exceptions
 * thrown while decoding a packet become a Failure with their text.
 */
#include "usb_force/trevanis_pro_firmware/force_measurement_packets.h"

#include <algorithm>

#include "foundation/named_loggers.h"
#include "usb_force/byte_data_buffer.h"

namespace quantorium {

namespace {
constexpr std::size_t kPageBytes = 2048;
constexpr std::size_t kHistoryPages = 5;

// An empty span counts as all 0xFF, which is why isEmptyDataPacket checks the size first.
bool allFF(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

std::vector<ImuDataProtocol> triples(ByteDataBuffer& buffer, int count) {
  std::vector<ImuDataProtocol> out;
  // A negative count would turn into a huge size in the cast; here it reserves nothing, and the
  // loop does not run.
  out.reserve(static_cast<std::size_t>(std::max(0, count)));
  for (int i = 0; i < count; ++i) {
    ImuDataProtocol t;
    t.x = static_cast<std::int16_t>(buffer.nextInt());
    t.y = static_cast<std::int16_t>(buffer.nextInt());
    t.z = static_cast<std::int16_t>(buffer.nextInt());
    out.push_back(t);
  }
  return out;
}
}  // namespace

bool isEmptyDataPacket(std::span<const std::uint8_t> page) { return page.size() >= 4 && allFF(page.first(4)); }
// The bytes 01 02 00 FF match, while FF FF FF FF fails at its first byte, so a page cannot be both
// a marker and empty.
bool isStartOfMeasurement(std::span<const std::uint8_t> page) {
  return page.size() >= 4 && page[0] != 0xFF && page[1] != 0xFF && page[2] == 0x00 && page[3] == 0xFF;
}
bool isEndOfMeasurement(std::span<const std::uint8_t> page) { return isStartOfMeasurement(page); }
bool isEndOfDataPackets(std::span<const std::uint8_t> packet) { return allFF(packet); }

ImuData imuDataFromPacket(OmbrilexImuOptions options, std::span<const std::uint8_t> bytes, int frames) {
  ByteDataBuffer buffer(bytes);
  ImuData data;
  switch (options) {
    case OmbrilexImuOptions::none: break;
    case OmbrilexImuOptions::gyro: data.gyroscopes = triples(buffer, frames); break;
    case OmbrilexImuOptions::accel: data.accelerations = triples(buffer, frames); break;
    case OmbrilexImuOptions::accelAndGyro: {
      // Samples alternate, gyroscope first: triples 0, 2, 4 go to the gyroscope and 1, 3, 5 to the
      // accelerometer, hence two triples per frame.
      auto all = triples(buffer, 2 * frames);
      data.gyroscopes.emplace();
      data.accelerations.emplace();
      for (std::size_t i = 0; i < all.size(); ++i) (i % 2 == 0 ? *data.gyroscopes : *data.accelerations).push_back(all[i]);
      break;
    }
  }
  return data;
}

ForceMeasurementProtocol ForceMeasurementProtocol::create(Option<OmbrilexImuOptions> imuOptions,
                                                          int measurementsPerPacket, int numberOfAreas,
                                                          std::span<const std::uint8_t> bytes) {
  // The sign is tested first because -1 cast to size_t and increased by 3 wraps to 2, a length
  // that a short packet would pass.
  if (measurementsPerPacket < 0 || bytes.size() < static_cast<std::size_t>(measurementsPerPacket) + 3) {
    throw ForceMeasurementProtocolException();
  }
  ByteDataBuffer buffer(bytes);
  ForceMeasurementProtocol packet;
  packet.statusByte = static_cast<int>(buffer.nextUInt(1));
  packet.forceScale = static_cast<int>(buffer.nextUInt(2));
  packet.forceValues.reserve(static_cast<std::size_t>(measurementsPerPacket));
  for (int i = 0; i < measurementsPerPacket; ++i) packet.forceValues.push_back(bytes[3 + static_cast<std::size_t>(i)]);
  if (imuOptions.isSome() && imuOptions.value() != OmbrilexImuOptions::none) {
    const auto rest = bytes.subspan(3 + static_cast<std::size_t>(measurementsPerPacket));
    if (!rest.empty()) {
      // Triples are counted per frame, not per force value: 40 values over 4 areas give 10 frames.
      // With zero areas the result is 0 instead of a division by zero.
      const int frames = numberOfAreas > 0 ? measurementsPerPacket / numberOfAreas : 0;
      packet.imuData = imuDataFromPacket(imuOptions.value(), rest, frames);
    } else {
      trevanisFirmwareLog()->error("No IMU data found in packet, although header says there should be");
    }
  }
  return packet;
}

OmbrilexPacket ForceMeasurementProtocol::toOmbrilexPacket(std::int64_t s, std::chrono::microseconds interval,
                                                          OmbrilexSensorDivision division, double resolution) const {
  const auto areas = areasOf(division);
  const std::size_t n = areas.size();
  OmbrilexPacket packet{s, {}};
  if (n == 0) return packet;
  // Force bytes count in 250ths of the packet's scale: with forceScale 500 and resolution 0.1 the
  // factor is 50, so byte 125 becomes 25.
  const double factor = forceScale * resolution;
  // Rounds up so that leftover values still get a frame: 10 values over 4 areas make 3 frames, the
  // last with two forces.
  const std::size_t frameCount = (forceValues.size() + n - 1) / n;
  std::vector<OmbrilexFrame::Forces> forces(frameCount);
  for (std::size_t f = 0; f < frameCount; ++f) {
    auto& frame = forces[f];
    frame.reserve(n);
    const std::size_t end = std::min(forceValues.size(), (f + 1) * n);
    for (std::size_t i = f * n; i < end; ++i) frame.emplace_back(areas[i % n], Force{forceValues[i] / 250.0 * factor});
  }
  const auto* gyros = imuData && imuData->gyroscopes ? &*imuData->gyroscopes : nullptr;
  const auto* accels = imuData && imuData->accelerations ? &*imuData->accelerations : nullptr;
  // Checked before the frames are built, because the loop below indexes the samples without a
  // bounds check. Surplus samples are ignored.
  if ((gyros && gyros->size() < forces.size()) || (accels && accels->size() < forces.size())) {
    throw std::out_of_range("RangeError: packet has " + std::to_string(forces.size()) + " frames but fewer IMU samples");
  }
  packet.frames.reserve(forces.size());
  for (std::size_t k = 0; k < forces.size(); ++k) {
    const std::int64_t number = s + static_cast<std::int64_t>(k);
    // Time follows from the frame number alone, so frame 12 at an interval of 1000 µs lies at
    // 12000 µs.
    const std::chrono::microseconds time(interval.count() * number);
    Option<InertialDataPoint> acceleration;
    Option<InertialDataPoint> gyroscope;
    if (accels) {
      const auto& a = (*accels)[k];
      acceleration = Some<InertialDataPoint>(AccelerationDataPoint(time, a.x / kAccelerationCountsPerG,
                                                                   a.y / kAccelerationCountsPerG,
                                                                   a.z / kAccelerationCountsPerG));
    }
    if (gyros) {
      const auto& g = (*gyros)[k];
      gyroscope = Some<InertialDataPoint>(GyroscopeDataPoint(time, g.x * kGyroscopeRadiansPerCount,
                                                             g.y * kGyroscopeRadiansPerCount,
                                                             g.z * kGyroscopeRadiansPerCount));
    }
    packet.frames.emplace_back(std::move(forces[k]), std::move(acceleration), std::move(gyroscope), number);
  }
  return packet;
}

PacketReaderInput PacketReaderInput::fromHeader(const ObmMeasurementHeader& header) {
  const auto& p = header.sensorProperties;
  return {header.samplingRate, p.resolution, p.sensorDivision, p.measurementsPerPackage, header.basicPacketSize,
          header.auxSensors, p.numberOfAreas};
}

RawForceMeasurementPacketReader::RawForceMeasurementPacketReader(PacketReaderInput input)
    : _input(std::move(input)) {
  const auto areas = lengthOf(_input.sensorDivision);
  _framesPerPacket = areas == 0 ? 0 : _input.measurementsPerPacket / static_cast<int>(areas);
}

Result<std::string, std::vector<OmbrilexPacket>> RawForceMeasurementPacketReader::readDataPacketPage(
    std::span<const std::uint8_t> page) {
  std::vector<OmbrilexPacket> packets;
  if (page.size() < 4 || isEmptyDataPacket(page) || isEndOfMeasurement(page) || isStartOfMeasurement(page)) {
    return Success(std::move(packets));
  }
  // Zero would divide by zero below, and a negative size would turn huge in the cast.
  if (_input.basicPacketSize <= 0) return Failure("Packet size " + std::to_string(_input.basicPacketSize) + " in the header");
  const std::size_t size = static_cast<std::size_t>(_input.basicPacketSize);
  // Bytes after the last whole packet are not decoded: 2048 ÷ 100 gives 20 packets and leaves 48
  // bytes.
  const std::size_t c = page.size() / size;
  for (const auto& earlier : _history) {
    if (std::equal(earlier.begin(), earlier.end(), page.begin(), page.end())) {
      // Duplicates are counted in packet slots, not pages, so a repeated page with room for 20
      // packets adds 20 even if part of it was unused. The frame numbering does not move.
      _duplicates += static_cast<std::int64_t>(c);
      trevanisFirmwareLog()->debug("Duplicate parcel (" + std::to_string(_duplicates) + ")");
      return Success(std::move(packets));
    }
  }
  if (_history.size() >= kHistoryPages) _history.pop_front();
  _history.emplace_back(page.begin(), page.end());
  try {
    for (std::size_t i = 0; i < c; ++i) {
      const auto bytes = page.subspan(i * size, size);
      if (isEndOfDataPackets(bytes)) {
        trevanisFirmwareLog()->debug("End of data for this block/event");
        break;
      }
      const auto protocol =
          ForceMeasurementProtocol::create(_input.auxSensors, _input.measurementsPerPacket, _input.numberOfAreas, bytes);
      // With 10 frames per packet, the fourth packet has counter 3 and starts at frame 30. The
      // counter moves only after a successful decode and carries over to the next page.
      packets.push_back(protocol.toOmbrilexPacket(_packetCounter * _framesPerPacket, _input.sampleRate,
                                                  _input.sensorDivision, _input.resolution));
      ++_packetCounter;
    }
  } catch (const std::exception& error) {
    // Packets already decoded from this page are not returned with the failure.
    return Failure(std::string(error.what()));
  }
  return Success(std::move(packets));
}

// Only the address of the blocks is kept, so they must outlive this object.
OmbrilexPacketPages::OmbrilexPacketPages(const ObmMeasurementHeader& header,
                                         const std::vector<std::vector<std::uint8_t>>& blocks)
    : _reader(PacketReaderInput::fromHeader(header)), _blocks(&blocks) {}

Result<std::string, std::optional<std::vector<OmbrilexPacket>>> OmbrilexPacketPages::next() {
  const auto& blocks = *_blocks;
  while (_block < blocks.size()) {
    const auto& block = blocks[_block];
    // Only whole pages count: a block of 5000 bytes has two, and its last 904 bytes are not read.
    const std::size_t pages = block.size() / kPageBytes;
    if (_page >= pages) {
      ++_block;
      _page = 0;
      continue;
    }
    // The position moves on before the page is judged, so a skipped or empty page is not met
    // again.
    const std::size_t page = _page++;
    const bool opening = _block == 0 && page == 0;
    // With two blocks of two pages each, only the second page of the first block and the first
    // page of the second reach the reader.
    const bool header = _block + 1 == blocks.size() && page + 1 == pages;
    if (opening || header) continue;
    auto packets = _reader.readDataPacketPage(std::span(block).subspan(page * kPageBytes, kPageBytes));
    if (packets.isFailure()) return Failure(*packets.failure());
    if (!packets.value().empty()) return Success(std::optional(std::move(packets).value()));
  }
  return Success(std::optional<std::vector<OmbrilexPacket>>());
}

}  // namespace quantorium
