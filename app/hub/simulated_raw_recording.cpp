#include "hub/simulated_raw_recording.h"

#include <algorithm>

#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

void appendText(Bytes& out, const std::string& text) {
  // A zero byte would end the text early for every reader: keep what comes before it.
  const auto end = std::find(text.begin(), text.end(), '\0');
  out.insert(out.end(), text.begin(), end);
  out.push_back(0);
}

}  // namespace

SimulatedRawRecording::SimulatedRawRecording(std::shared_ptr<SdCardBackingFile> backing)
    : _backing(std::move(backing)), _mover(_backing ? std::make_unique<WorkerThread>("simulated sd card") : nullptr) {}

// The last moves finish on the worker by themselves: a new capture or the device's end, on the
// owner's thread, does not wait for 4 MiB writes. They hold their part and the file, not this.
SimulatedRawRecording::~SimulatedRawRecording() {
  if (_mover) _mover->finishInBackground();
}

void SimulatedRawRecording::seal() {
  if (_open.empty()) return;
  auto part = std::make_shared<SdCardPart>(std::exchange(_open, {}));
  if (_mover) {
    _mover->post([part, backing = _backing, offset = _backingEnd] {
      // The part stays in memory and the recording stays whole.
      if (const auto failure = part->moveTo(backing, offset)) {
        tesmarCommunicationLog()->warning("A simulated SD card keeps its recording in memory: " + *failure);
      }
    });
    _backingEnd += part->size();
  }
  _parts.push_back(std::move(part));
}

void SimulatedRawRecording::append(const TesmarFrame& frame) {
  const auto values = frame.rawData();
  const std::size_t packetBytes = kPacketHeaderBytes + 2 * values.size();
  if (_open.size() + packetBytes > _open.capacity()) {
    seal();
    _open.reserve(std::max(kChunkBytes, packetBytes));
  }
  Bytes& out = _open;
  const std::int64_t timeUs = frame.dateTime().microsecondsSinceEpoch();
  out.push_back(0xFA);
  out.push_back(0xFF);
  appendU16(out, static_cast<std::uint16_t>(2 * values.size() + 18));
  appendU32(out, static_cast<std::uint32_t>(frame.frameNumber()));
  appendU64(out, static_cast<std::uint64_t>(timeUs));
  appendU16(out, 24);
  appendU16(out, 0);
  appendU16(out, 0);
  for (const std::int16_t value : values) appendU16(out, static_cast<std::uint16_t>(value));

  ++_frameCount;
  _dataLength += packetBytes;
  if (!_firstTimeUs) _firstTimeUs = timeUs;
  _lastTimeUs = timeUs;
}

std::int64_t SimulatedRawRecording::durationUs() const {
  return _frameCount >= 2 && _firstTimeUs ? _lastTimeUs - *_firstTimeUs : 0;
}

Bytes SimulatedRawRecording::headerBytes(const SimulatedRawFileHeader& header, std::uint64_t dataLength,
                                         std::int64_t durationUs) {
  Bytes texts;
  for (const std::string& text : {header.recordingName, header.deviceId, header.deviceName, std::string("1.0.0"),
                                  std::string("1.0.0"), std::string("Simulated plug"), "SIM-PLUG-" + header.deviceId,
                                  std::string("1.0.0"), std::string("1.0.0")}) {
    appendText(texts, text);
  }
  const std::size_t maskBytes = kCellCount / 8;
  const std::size_t configurationOffset = kFixedHeaderBytes + texts.size() + maskBytes + 2 * kCellCount;

  Bytes out;
  out.reserve(configurationOffset + header.configuration.size());
  appendU8(out, 0);  // file version 0.2
  appendU8(out, 2);
  appendU32(out, static_cast<std::uint32_t>(configurationOffset));
  appendU8(out, 1);  // secondary version 1.0
  appendU8(out, 0);
  appendU32(out, static_cast<std::uint32_t>(header.configuration.size()));
  appendU64(out, dataLength);
  appendU64(out, static_cast<std::uint64_t>(header.startTimeUs));
  appendU64(out, static_cast<std::uint64_t>(durationUs));
  appendU16(out, 0);     // measurement status
  appendU32(out, 0);     // header value 1
  appendU8(out, 0);      // trailer length
  appendU16(out, 8192);  // header value 2
  appendU8(out, kMatrixSide);
  appendU8(out, kMatrixSide);
  appendU16(out, kCellCount);
  appendU8(out, 0);   // header value 3
  appendU16(out, 0);  // header value 4
  appendF32(out, 1.0f);
  appendF32(out, 0.0f);
  appendU16(out, 1);  // header value 5
  appendF32(out, static_cast<float>(header.rateHz));
  appendF32(out, static_cast<float>(header.rateHz));
  appendU16(out, 0);   // header value 6
  appendU16(out, 20);  // header value 7
  appendU16(out, 0);   // header value 8
  appendU16(out, 0);   // paired device count
  out.insert(out.end(), texts.begin(), texts.end());
  out.insert(out.end(), maskBytes, 0xFF);
  for (std::size_t i = 0; i < kCellCount; ++i) appendU16(out, 1000);
  out.insert(out.end(), header.configuration.begin(), header.configuration.end());
  return out;
}

SdCardFile SimulatedRawRecording::file(const SimulatedRawFileHeader& header) {
  seal();
  std::vector<std::shared_ptr<const SdCardPart>> parts;
  parts.reserve(_parts.size() + 1);
  parts.push_back(std::make_shared<const SdCardPart>(headerBytes(header, _dataLength, durationUs())));
  parts.insert(parts.end(), _parts.begin(), _parts.end());
  return SdCardFile(std::move(parts));
}

}  // namespace quantorium
