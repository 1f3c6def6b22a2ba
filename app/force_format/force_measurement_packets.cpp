/*
 * Turns the downloaded blocks of a recording into numbered frames of forces and optional IMU
 * samples. OmbrilexPacketPages waits for the blocks in order, picks out their data pages and hands
 * each to RawForceMeasurementPacketReader, which passes over blank, boundary and repeated pages
 * and cuts the rest into packets. A packet long enough for its forces and IMU samples is decoded
 * straight from its bytes; a shorter one goes through ForceMeasurementProtocol, and both ways must
 * give equal frames. Frame numbers follow from the packets decoded so far, so one reader must see
 * the pages of a recording in flash order.
 */
#include "force_format/force_measurement_packets.h"

#include <algorithm>
#include <array>

#include "foundation/named_loggers.h"
#include "force_format/byte_data_buffer.h"

namespace quantorium {

namespace {
constexpr std::size_t kPageBytes = 2048;

// value ÷ 250 for every byte, the same quotients the division gives, without its latency.
constexpr std::array<double, 256> kByteOver250 = [] {
  std::array<double, 256> quotients{};
  // A byte of 125 gives 0.5, and the bytes above 250 give slightly more than 1: 255 becomes 1.02.
  for (int v = 0; v < 256; ++v) quotients[static_cast<std::size_t>(v)] = v / 250.0;
  return quotients;
}();

// The frames of a packet without IMU samples whose values fill whole frames of `Areas` areas: the
// packet of nearly every recording. Unrolled for the area count and inlined whole, so the areas
// and the scale stay in registers; the arithmetic is that of toOmbrilexPacket.
template <std::size_t Areas>
[[gnu::always_inline]] inline void appendForceFrames(const std::uint8_t* values, std::size_t count, std::int64_t first,
                                                     double scale, const OmbrilexSensorArea* areaList,
                                                     std::vector<OmbrilexFrame>& frames) {
  std::array<OmbrilexSensorArea, Areas> areas;
  std::copy_n(areaList, Areas, areas.begin());
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint8_t* frameValues = values + k * Areas;
    // The frame is built in place by the callback. It leaves both IMU options untouched, so these
    // frames carry no acceleration and no gyroscope sample.
    frames.emplace_back(
        first + static_cast<std::int64_t>(k),
        [&](OmbrilexFrame::Forces& forces, Option<InertialDataPoint>&, Option<InertialDataPoint>&)
            __attribute__((always_inline)) {
              forces.appendEach(Areas, [&](std::size_t a) __attribute__((always_inline)) {
                return OmbrilexFrame::Forces::value_type(areas[a], Force{kByteOver250[frameValues[a]] * scale});
              });
            });
  }
}

// An empty span counts as all FF, so callers have to rule out missing bytes themselves.
bool allFF(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// Each triple takes six bytes in the order x, y, z. When the bytes run out, nextInt throws, and
// decodePackets turns that into a failure; a count of zero or less gives an empty list.
std::vector<ImuDataProtocol> triples(ByteDataBuffer& buffer, int count) {
  std::vector<ImuDataProtocol> out;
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
bool isStartOfMeasurement(std::span<const std::uint8_t> page) {
  return page.size() >= 4 && page[0] != 0xFF && page[1] != 0xFF && page[2] == 0x00 && page[3] == 0xFF;
}
// Both ends of a measurement carry the same four-byte pattern, so a page alone does not tell which
// of the two it is.
bool isEndOfMeasurement(std::span<const std::uint8_t> page) { return isStartOfMeasurement(page); }
bool isEndOfDataPackets(std::span<const std::uint8_t> packet) { return allFF(packet); }

ImuData imuDataFromPacket(OmbrilexImuOptions options, std::span<const std::uint8_t> bytes, int frames) {
  ByteDataBuffer buffer(bytes);
  ImuData data;
  switch (options) {
    case OmbrilexImuOptions::none: break;
    case OmbrilexImuOptions::gyro: data.gyroscopes = triples(buffer, frames); break;
    case OmbrilexImuOptions::accel: data.accelerations = triples(buffer, frames); break;
    // The two sensors alternate with the gyroscope first: two frames are stored as gyroscope 0,
    // acceleration 0, gyroscope 1, acceleration 1.
    case OmbrilexImuOptions::accelAndGyro: {
      auto all = triples(buffer, 2 * frames);
      // Both lists must exist before the loop dereferences them, and they are present even when
      // there are no frames.
      data.gyroscopes.emplace();
      data.accelerations.emplace();
      for (std::size_t i = 0; i < all.size(); ++i) (i % 2 == 0 ? *data.gyroscopes : *data.accelerations).push_back(all[i]);
      break;
    }
  }
  return data;
}

// A packet is one status byte, two bytes of scale, one byte per force value and then the IMU
// samples, if there are any. Bytes that do not reach past the forces throw.
ForceMeasurementProtocol ForceMeasurementProtocol::create(Option<OmbrilexImuOptions> imuOptions,
                                                          int measurementsPerPacket, int numberOfAreas,
                                                          std::span<const std::uint8_t> bytes) {
  // The sign is tested first because the cast wraps: -1 plus 3 would come out as 2 and let a short
  // packet through.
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
      // The number of IMU samples is rounded down, so 30 values over 3 areas announce 10 samples.
      // Without areas it is zero, which also avoids the division.
      const int frames = numberOfAreas > 0 ? measurementsPerPacket / numberOfAreas : 0;
      packet.imuData = imuDataFromPacket(imuOptions.value(), rest, frames);
    } else {
      // Missing IMU data is logged and not thrown: the packet keeps its forces and leaves imuData
      // empty.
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
  const double factor = forceScale * resolution;
  // Rounded up, so a last partial frame is kept: 7 values over 3 areas give 3 frames, the last
  // with a single force.
  const std::size_t frameCount = (forceValues.size() + n - 1) / n;
  std::vector<OmbrilexFrame::Forces> forces(frameCount);
  for (std::size_t f = 0; f < frameCount; ++f) {
    auto& frame = forces[f];
    frame.reserve(n);
    const std::size_t end = std::min(forceValues.size(), (f + 1) * n);
    // A value of 125 with a scale of 4 and a resolution of 0.5 gives 0.5 times 2, a force of 1.
    // Dividing before multiplying is part of the result, since another order could round
    // differently from decodeWholePacket.
    for (std::size_t i = f * n; i < end; ++i) frame.emplace_back(areas[i % n], Force{forceValues[i] / 250.0 * factor});
  }
  const auto* gyros = imuData && imuData->gyroscopes ? &*imuData->gyroscopes : nullptr;
  const auto* accels = imuData && imuData->accelerations ? &*imuData->accelerations : nullptr;
  // Samples are rounded down and frames up, so a partial last frame can end here: 7 values over 3
  // areas make 3 frames but announce only 2 samples. The check also keeps the indexing below
  // within the lists.
  if ((gyros && gyros->size() < forces.size()) || (accels && accels->size() < forces.size())) {
    throw std::out_of_range("RangeError: packet has " + std::to_string(forces.size()) + " frames but fewer IMU samples");
  }
  packet.frames.reserve(forces.size());
  for (std::size_t k = 0; k < forces.size(); ++k) {
    const std::int64_t number = s + static_cast<std::int64_t>(k);
    // Time is counted from frame 0 of the recording and not from the packet: at 10,000
    // microseconds per frame, frame 150 lies at 1.5 seconds.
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
  // The values are matched by position, so their order has to follow that of PacketReaderInput.
  return {header.samplingRate, p.resolution, p.sensorDivision, p.measurementsPerPackage, header.basicPacketSize,
          header.auxSensors, p.numberOfAreas};
}

// Works out once how long a packet must be for the direct decoding. The early returns come before
// _wholePacketBytes is computed, and decodePackets decodes directly only when that number is above
// zero.
RawForceMeasurementPacketReader::RawForceMeasurementPacketReader(PacketReaderInput input)
    : _input(std::move(input)) {
  _areas = areasOf(_input.sensorDivision);
  const std::size_t n = _areas.size();
  // Rounded down, this is the step between the start numbers of successive packets: 30 values over
  // 3 areas let packets start at frames 0, 10 and 20.
  _framesPerPacket = n == 0 ? 0 : _input.measurementsPerPacket / static_cast<int>(n);
  const int m = _input.measurementsPerPacket;
  if (n == 0 || m < 0) return;
  // toOmbrilexPacket starts a frame at every n-th value, so a last partial frame counts.
  _framesPerPacketWithForces = (static_cast<std::size_t>(m) + n - 1) / n;
  _imu = _input.auxSensors.isSome() ? _input.auxSensors.value() : OmbrilexImuOptions::none;
  std::size_t imuBytes = 0;
  if (_imu != OmbrilexImuOptions::none) {
    const int triples = _input.numberOfAreas > 0 ? m / _input.numberOfAreas : 0;
    // With fewer samples than frames toOmbrilexPacket throws, so such packets are left to that
    // path and fail there.
    if (triples < 0 || static_cast<std::size_t>(triples) < _framesPerPacketWithForces) return;
    // At least one byte: a packet that ends after its forces is logged as missing its IMU data.
    imuBytes = std::max<std::size_t>(1, (_imu == OmbrilexImuOptions::accelAndGyro ? 12 : 6) *
                                            static_cast<std::size_t>(triples));
  }
  // With 30 values and 10 samples of both sensors this is 3 + 30 + 120 = 153 bytes; without IMU it
  // is 33.
  _wholePacketBytes = 3 + static_cast<std::size_t>(m) + imuBytes;
}

bool RawForceMeasurementPacketReader::isInHistory(std::span<const std::uint8_t> page) const {
  for (std::size_t i = 0; i < _historySize; ++i) {
    // Pages are compared byte for byte and by length, so a page that differs in a single byte
    // counts as new.
    if (std::equal(_history[i].begin(), _history[i].end(), page.begin(), page.end())) return true;
  }
  return false;
}

void RawForceMeasurementPacketReader::remember(std::span<const std::uint8_t> page) {
  _history[_historyNext].assign(page.begin(), page.end());
  // The history is a ring: once kHistoryPages pages are held, the next one overwrites the oldest,
  // and a repeat of that page is no longer recognised.
  _historyNext = (_historyNext + 1) % kHistoryPages;
  _historySize = std::min(_historySize + 1, kHistoryPages);
}

// The caller must have checked that the packet holds at least _wholePacketBytes, because
// everything here is read by offset without a length test.
void RawForceMeasurementPacketReader::decodeWholePacket(std::span<const std::uint8_t> bytes, std::int64_t s,
                                                        std::vector<OmbrilexFrame>& frames) const {
  // The same arithmetic as create and toOmbrilexPacket, so the frames are equal bit for bit.
  const std::size_t n = _areas.size();
  const std::size_t m = static_cast<std::size_t>(_input.measurementsPerPacket);
  // Low byte first: 2C 01 gives 300.
  const int forceScale = bytes[1] | bytes[2] << 8;
  const double factor = forceScale * _input.resolution;
  const std::uint8_t* values = bytes.data() + 3;
  // The unrolled versions read full frames, so a packet with a partial last frame, or with another
  // number of areas, goes on to the general loop below.
  if (_imu == OmbrilexImuOptions::none && n > 0 && m % n == 0) {
    switch (n) {
      case 1: return appendForceFrames<1>(values, _framesPerPacketWithForces, s, factor, _areas.data(), frames);
      case 2: return appendForceFrames<2>(values, _framesPerPacketWithForces, s, factor, _areas.data(), frames);
      case 3: return appendForceFrames<3>(values, _framesPerPacketWithForces, s, factor, _areas.data(), frames);
      default: break;
    }
  }
  const std::uint8_t* imu = values + m;
  // Reads the k-th group of six bytes as three signed 16-bit numbers, low byte first; the cast to
  // 16 bits restores the sign, so FE FF becomes -2.
  const auto triple = [](const std::uint8_t* at, std::size_t k) {
    const std::uint8_t* b = at + 6 * k;
    return std::array<std::int16_t, 3>{static_cast<std::int16_t>(b[0] | b[1] << 8),
                                       static_cast<std::int16_t>(b[2] | b[3] << 8),
                                       static_cast<std::int16_t>(b[4] | b[5] << 8)};
  };
  const bool hasGyro = _imu == OmbrilexImuOptions::gyro || _imu == OmbrilexImuOptions::accelAndGyro;
  const bool hasAccel = _imu == OmbrilexImuOptions::accel || _imu == OmbrilexImuOptions::accelAndGyro;
  const bool interleaved = _imu == OmbrilexImuOptions::accelAndGyro;
  for (std::size_t k = 0; k < _framesPerPacketWithForces; ++k) {
    const std::int64_t number = s + static_cast<std::int64_t>(k);
    frames.emplace_back(number, [&](OmbrilexFrame::Forces& forces, Option<InertialDataPoint>& acceleration,
                                           Option<InertialDataPoint>& gyroscope) {
      // Locals, not the captures: the stores into the map could otherwise alias them.
      const std::uint8_t* frameValues = values + k * n;
      // Limits the last frame to the values that are left: with 7 values, 3 areas and k = 2 it is
      // 7 - 6 = 1.
      const std::size_t count = std::min(m, (k + 1) * n) - k * n;
      const OmbrilexSensorArea* areas = _areas.data();
      const double scale = factor;
      forces.appendEach(count, [&](std::size_t a) {
        return OmbrilexFrame::Forces::value_type(areas[a], Force{kByteOver250[frameValues[a]] * scale});
      });
      if (!hasAccel && !hasGyro) return;
      const std::chrono::microseconds time(_input.sampleRate.count() * number);
      if (hasAccel) {
        // With both sensors the acceleration lies six bytes behind the gyroscope sample of its
        // frame: for frame 1 the gyroscope starts at byte 12 and the acceleration at 18.
        const auto a = interleaved ? triple(imu + 6, 2 * k) : triple(imu, k);
        acceleration = Some<InertialDataPoint>(AccelerationDataPoint(time, a[0] / kAccelerationCountsPerG,
                                                                     a[1] / kAccelerationCountsPerG,
                                                                     a[2] / kAccelerationCountsPerG));
      }
      if (hasGyro) {
        const auto g = interleaved ? triple(imu, 2 * k) : triple(imu, k);
        gyroscope = Some<InertialDataPoint>(GyroscopeDataPoint(time, g[0] * kGyroscopeRadiansPerCount,
                                                               g[1] * kGyroscopeRadiansPerCount,
                                                               g[2] * kGyroscopeRadiansPerCount));
      }
    });
  }
}

Result<std::string, std::size_t> RawForceMeasurementPacketReader::packetsToDecode(std::span<const std::uint8_t> page) {
  // Blank and boundary pages leave before the history is touched, so their repeats are not counted
  // as duplicates. Zero packets is a success: the caller goes on to the next page.
  if (page.size() < 4 || isEmptyDataPacket(page) || isEndOfMeasurement(page) || isStartOfMeasurement(page)) {
    return Success(std::size_t{0});
  }
  // Has to come before the division below, and a negative size would turn into a huge one in the
  // cast.
  if (_input.basicPacketSize <= 0) return Failure("Packet size " + std::to_string(_input.basicPacketSize) + " in the header");
  // Bytes that do not fill a packet are ignored: a 2048-byte page with packets of 153 bytes holds
  // 13 packets and leaves 59 bytes over.
  const std::size_t c = page.size() / static_cast<std::size_t>(_input.basicPacketSize);
  if (isInHistory(page)) {
    // Counts the packets of the repeated page, not the page as one. Nothing is decoded and
    // _packetCounter stays, so the frame numbers go on without a gap.
    _duplicates += static_cast<std::int64_t>(c);
    trevanisFirmwareLog()->debug("Duplicate parcel (" + std::to_string(_duplicates) + ")");
    return Success(std::size_t{0});
  }
  remember(page);
  return Success(c);
}

// Calls decode once per packet with its first frame number and a function that appends the
// packet's frames to a vector. This lets one loop serve both callers, which differ only in where
// the frames go. Exceptions from decoding end here as a failure.
template <class Decode>
Result<std::string> RawForceMeasurementPacketReader::decodePackets(std::span<const std::uint8_t> page, std::size_t count,
                                                                   Decode&& decode) {
  const std::size_t size = static_cast<std::size_t>(_input.basicPacketSize);
  try {
    for (std::size_t i = 0; i < count; ++i) {
      const auto bytes = page.subspan(i * size, size);
      // The first packet of nothing but FF ends the page; it and those behind it do not advance
      // the packet counter.
      if (isEndOfDataPackets(bytes)) {
        trevanisFirmwareLog()->debug("End of data for this block/event");
        break;
      }
      const std::int64_t first = _packetCounter * _framesPerPacket;
      if (_wholePacketBytes > 0 && bytes.size() >= _wholePacketBytes) {
        decode(first, [&](std::vector<OmbrilexFrame>& frames) { decodeWholePacket(bytes, first, frames); });
      } else {
        // Reached by packets too short for the direct way, and by settings that have none. This
        // path throws for missing forces and logs missing IMU data.
        const auto protocol = ForceMeasurementProtocol::create(_input.auxSensors, _input.measurementsPerPacket,
                                                               _input.numberOfAreas, bytes);
        auto packet = protocol.toOmbrilexPacket(first, _input.sampleRate, _input.sensorDivision, _input.resolution);
        decode(first, [&](std::vector<OmbrilexFrame>& frames) {
          // An empty destination takes over the whole vector, which spares moving the frames one
          // by one.
          if (frames.empty()) {
            frames = std::move(packet.frames);
          } else {
            frames.insert(frames.end(), std::make_move_iterator(packet.frames.begin()),
                          std::make_move_iterator(packet.frames.end()));
          }
        });
      }
      // Advanced only after the packet has been decoded, so a packet that throws uses up no frame
      // numbers, while those before it in the page stay counted.
      ++_packetCounter;
    }
  } catch (const std::exception& error) {
    return Failure(std::string(error.what()));
  }
  return Success<>();
}

Result<std::string, std::vector<OmbrilexPacket>> RawForceMeasurementPacketReader::readDataPacketPage(
    std::span<const std::uint8_t> page) {
  std::vector<OmbrilexPacket> packets;
  auto count = packetsToDecode(page);
  if (count.isFailure()) return Failure(*count.failure());
  if (count.value() == 0) return Success(std::move(packets));
  packets.reserve(count.value());
  auto decoded = decodePackets(page, count.value(), [&](std::int64_t first, auto&& fill) {
    auto& packet = packets.emplace_back();
    packet.startFrameNumber = first;
    packet.frames.reserve(_framesPerPacketWithForces);
    fill(packet.frames);
  });
  // Packets already decoded from this page are dropped with the local list, so the caller gets a
  // whole page or a failure.
  if (decoded.isFailure()) return Failure(*decoded.failure());
  return Success(std::move(packets));
}

Result<std::string> RawForceMeasurementPacketReader::appendDataPacketFrames(std::span<const std::uint8_t> page,
                                                                            std::vector<OmbrilexFrame>& frames) {
  auto count = packetsToDecode(page);
  if (count.isFailure()) return Failure(*count.failure());
  const std::size_t before = frames.size();
  auto decoded = decodePackets(page, count.value(), [&](std::int64_t, auto&& fill) { fill(frames); });
  if (decoded.isFailure()) {
    // Takes back the frames of the page's earlier packets: a vector that came in with 100 frames
    // leaves with the same 100. Unlike resize, erase does not need a frame that can be built from
    // nothing.
    frames.erase(frames.begin() + static_cast<std::ptrdiff_t>(before), frames.end());
    return decoded;
  }
  return Success<>();
}

// Only the address of the list is kept, so the list has to outlive this object.
OmbrilexPacketPages::OmbrilexPacketPages(const ObmMeasurementHeader& header, const DownloadedBlocks& blocks)
    : _reader(PacketReaderInput::fromHeader(header)), _blocks(&blocks) {}

// The page returned is a view into the current block. It must be used up before the next call,
// which may let that block go.
Result<std::string, std::optional<std::span<const std::uint8_t>>> OmbrilexPacketPages::nextPage() {
  using Page = std::optional<std::span<const std::uint8_t>>;
  for (;;) {
    if (!_current) {
      auto block = _blocks->wait(_block);
      if (block.isFailure()) return Failure(*block.failure());
      if (!block.value()) return Success(Page());
      _current = block.value();
    }
    // Only full pages count: a block of 5000 bytes has two, and its last 904 bytes are not read.
    const std::size_t pages = _current->size() / kPageBytes;
    if (_page >= pages) {
      ++_block;
      _page = 0;
      _current = nullptr;
      // The index has already moved on, so this releases the block just finished and gives a
      // waiting download room. The pointer to it was cleared first, since its bytes are now gone.
      _blocks->letGoBefore(_block);
      continue;
    }
    // Moved on before the tests below, so that a skipped page is not looked at again.
    const std::size_t page = _page++;
    if (_block == 0 && page == 0) continue;
    if (page + 1 == pages) {
      // The last page of the last block is the header: whether this block is the last shows
      // only once the next one arrives or the download ends.
      auto after = _blocks->wait(_block + 1);
      if (after.isFailure()) return Failure(*after.failure());
      // No further block means this page is the closing header. It is skipped, and the next round
      // leaves the block and finds the end of the list.
      if (!after.value()) continue;
    }
    return Success(Page(std::span<const std::uint8_t>(*_current).subspan(page * kPageBytes, kPageBytes)));
  }
}

Result<std::string, std::optional<std::vector<OmbrilexPacket>>> OmbrilexPacketPages::next() {
  for (;;) {
    auto page = nextPage();
    if (page.isFailure()) return Failure(*page.failure());
    if (!page.value()) return Success(std::optional<std::vector<OmbrilexPacket>>());
    auto packets = _reader.readDataPacketPage(*page.value());
    if (packets.isFailure()) return Failure(*packets.failure());
    // Blank, boundary and repeated pages give no packets and are passed over here, so an empty
    // optional means the end of the recording and nothing else.
    if (!packets.value().empty()) return Success(std::optional(std::move(packets).value()));
  }
}

// Shares its position and reader with next(), so a page taken by one of them is not seen by the
// other. False means the end of the recording.
Result<std::string, bool> OmbrilexPacketPages::appendNextFrames(std::vector<OmbrilexFrame>& frames) {
  for (;;) {
    auto page = nextPage();
    if (page.isFailure()) return Failure(*page.failure());
    if (!page.value()) return Success(false);
    const std::size_t before = frames.size();
    auto appended = _reader.appendDataPacketFrames(*page.value(), frames);
    if (appended.isFailure()) return Failure(*appended.failure());
    // Growth is measured against the size before this page, because the caller's vector may
    // already hold frames from earlier calls.
    if (frames.size() > before) return Success(true);
  }
}

}  // namespace quantorium
