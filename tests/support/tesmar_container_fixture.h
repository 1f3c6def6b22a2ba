/*
 * Two ways lead to a container: ContainerFixture::bytes() joins hand-filled blocks in memory, and
 * writeRecording() feeds generated frames through the real writer into a file. layoutOf() turns
 * the bytes of a container into segments, whose offsets and lengths tell the damaging helpers
 * where to cut or flip. Those helpers take the bytes by value and return a changed copy, so one
 * container can serve several cases, but a layout taken before bytes were removed no longer fits
 * the result.
 */
#pragma once
// Containers for the reader tests: assembled block by block in the container layout (for shapes
// the writer never produces: no devices, no configuration, ids missing), located again by splitting
// at the separators (independent of the reader's scan), and damaged copies of them.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "schemas/tables/chunk_index.h"
#include "schemas/tables/device_index.h"
#include "schemas/tables/tesmar_measurement.h"
#include "schemas/tables/tesmar_measurement_chunk.h"
#include "schemas/tables/transformation.h"
#include "schemas/util.h"
#include "tesmar_files/measurement_file_writer.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_files/tesmar_container_format.h"
#include "tesmar_files_test_support.h"
#include "test_support.h"

namespace quantorium::testing {

namespace zb = zelvo_buffers;

// count frames numbered from first, each with `cells` values first, first + 1, ...
inline std::vector<zb::TesmarFrameObjectBuilder> fixtureFrames(std::int64_t first, std::int64_t count, int cells = 3) {
  // For example, fixtureFrames(5, 2) gives frames 5 and 6 with the values 5, 6, 7 and 6, 7, 8,
  // stamped 10 ms apart. Values wrap at 65536.
  std::vector<zb::TesmarFrameObjectBuilder> frames;
  for (std::int64_t n = first; n < first + count; ++n) {
    std::vector<std::uint16_t> data;
    for (int c = 0; c < cells; ++c) data.push_back(static_cast<std::uint16_t>(n + c));
    frames.push_back({.timestamp = 1'700'000'000'000'000 + n * 10'000, .number = n, .data = std::move(data)});
  }
  return frames;
}

// One device of a ContainerFixture. Its frame count and true index entries are worked out from
// chunks, whereas sampleRateUs goes into the header as it stands and does not change the frames'
// timestamps.
struct FixtureDevice {
  std::optional<TesmarConfiguration> configuration = sampleConfiguration();  // none: the header stores none
  std::int64_t sampleRateUs = 10'000;
  std::optional<std::vector<std::uint16_t>> zeroMatrix;
  std::optional<zb::CumulativeResultObjectBuilder> cumulativeResult;
  std::vector<std::vector<zb::TesmarFrameObjectBuilder>> chunks;
  // Written into the chunk index instead of the true entries.
  std::optional<std::vector<zb::MeasurementChunkIndexObjectBuilder>> indexEntries;
  bool withoutIndexList = false;  // the chunk index stores no list at all
};

// The parts of a container, with defaults; a test changes the ones it needs and calls bytes().
// Metadata set to none leaves its block out.
struct ContainerFixture {
  zb::TesmarMeasurementMainHeaderObjectBuilder mainHeader{.measurementStartTimeMsSinceEpoch = 1'700'000'000'000,
                                                          .measurementEndTimeMsSinceEpoch = 1'700'000'090'500,
                                                          .measurementLengthMs = 90'500,
                                                          .comment = "fixture",
                                                          .id = "fixture-id"};
  zb::AnalysisInformationObjectBuilder analysis;
  zb::TransformationObjectBuilder transformation{.roll = 0.0};
  std::vector<FixtureDevice> devices;
  std::optional<zb::TesmarMetadataObjectBuilder> metadata = zb::TesmarMetadataObjectBuilder{};
  ConfigVersionNumber version = tesmar_format::kContainerHeader.version();

  // Device blocks are built first, since the device index that precedes them in the file needs
  // their sizes. The order in the file is file header, main header, analysis, transformation,
  // device index, zero fill, device blocks, metadata; each except the file header is followed by a
  // separator.
  Bytes bytes() const {
    const auto& separator = zb::zelvoBufferSeparator();
    const auto append = [&](Bytes& out, const Bytes& block, bool withSeparator = true) {
      out.insert(out.end(), block.begin(), block.end());
      if (withSeparator) out.insert(out.end(), separator.begin(), separator.end());
    };
    std::vector<Bytes> deviceBlocks;
    std::vector<zb::DeviceIndexObjectBuilder> deviceIndices;
    std::int64_t areaOffset = 0;
    for (const auto& device : devices) {
      zb::TesmarSensorHeaderObjectBuilder header{.sampleRateUs = device.sampleRateUs,
                                                 .frameCount = 0,
                                                 .cumulativeResult = device.cumulativeResult};
      if (device.configuration) header.configuration = TesmarConfigurationFileMagician::serializeConfiguration(*device.configuration);
      if (device.zeroMatrix) header.zeroMatrix = zb::ZeroMatrixObjectBuilder{.dataAdc = *device.zeroMatrix};
      std::vector<zb::MeasurementChunkIndexObjectBuilder> entries;
      Bytes chunkArea;
      std::int64_t firstFrame = 0;
      for (const auto& frames : device.chunks) {
        const auto chunk = zb::TesmarMeasurementChunkObjectBuilder{.frames = frames}.toBytes();
        const auto offset = static_cast<std::int64_t>(chunkArea.size());
        const auto count = static_cast<std::int64_t>(frames.size());
        // Offsets count from the start of this device's chunk area and leave out the chunk's
        // separator; frames count by position, not by frame number. Chunks of 3 and 2 frames get
        // the entries 0 to 2 and 3 to 4.
        entries.push_back({.firstFrame = firstFrame, .lastFrame = firstFrame + count - 1, .byteOffsetStart = offset,
                           .byteOffsetEnd = offset + static_cast<std::int64_t>(chunk.size())});
        firstFrame += count;
        append(chunkArea, chunk);
      }
      header.frameCount = static_cast<std::uint32_t>(firstFrame);
      Bytes block;
      append(block, header.toBytes());
      zb::MeasurementChunkIndicesHeaderObjectBuilder index;
      if (!device.withoutIndexList) index.measurementChunkIndices = device.indexEntries.value_or(entries);
      append(block, index.toBytes());
      // The last block inside already brought its separator. The one added after the whole device
      // block follows directly, which layoutOf sees as an empty segment.
      append(block, chunkArea, false);
      // Offsets count from the first device block, and the 22 below covers the separator after
      // each. A first block of 1000 bytes spans 0 to 1000, and the second starts at 1022.
      deviceIndices.push_back({.byteOffsetOfDeviceInfoStart = areaOffset,
                               .byteOffsetOfMeasurementEnd = areaOffset + static_cast<std::int64_t>(block.size())});
      areaOffset += static_cast<std::int64_t>(block.size()) + 22;
      deviceBlocks.push_back(std::move(block));
    }
    const auto main = mainHeader.toBytes();
    const auto analysisBytes = analysis.toBytes();
    const auto transformationBytes = transformation.toBytes();
    const auto indices = zb::DeviceIndicesHeaderObjectBuilder{.deviceIndices = deviceIndices}.toBytes();
    const auto n = static_cast<std::int64_t>(devices.size());
    const auto reserve = tesmar_format::reserveLength(n, static_cast<std::int64_t>(main.size()),
                                                      static_cast<std::int64_t>(analysisBytes.size()),
                                                      static_cast<std::int64_t>(transformationBytes.size()));
    // Fills the room up to reserve, counting the four separators after the blocks before it: with
    // a reserve of 1000 and blocks of 600 bytes together, 1000 - 600 - 88 leaves 312 zeros.
    const auto zeroFill = reserve - static_cast<std::int64_t>(main.size() + analysisBytes.size() +
                                                              transformationBytes.size() + indices.size()) - 4 * 22;
    if (!devices.empty()) EXPECT_GE(zeroFill, 0) << "device index block larger than its room";
    const auto header = MagicNumberAndVersion(tesmar_format::kContainerHeader.magicNumber(), version).toBytes();
    Bytes out(header.begin(), header.end());
    append(out, main);
    append(out, analysisBytes);
    append(out, transformationBytes);
    append(out, indices);
    // A negative fill must not reach the cast, where it would become a huge size.
    append(out, Bytes(static_cast<std::size_t>(std::max<std::int64_t>(zeroFill, 0)), 0));
    for (const auto& block : deviceBlocks) append(out, block);
    if (metadata) append(out, metadata->toBytes());
    return out;
  }
};

// A block between two separators.
struct Segment {
  std::size_t offset = 0;
  std::size_t length = 0;
};

// Where the blocks of a container lie, found by splitting it at its separators.
struct ContainerLayout {
  Segment mainHeader, analysis, transformation, deviceIndices;
  struct Device {
    Segment sensorHeader, chunkIndex;
    std::vector<Segment> chunks;
  };
  std::vector<Device> devices;
  std::optional<Segment> metadata;
};

inline std::vector<Segment> segmentsOf(const Bytes& bytes) {
  std::vector<Segment> segments;
  // Skips the file header, which has no separator after it. Bytes behind the last separator form
  // no segment, and two adjacent separators give one of length 0.
  std::size_t from = 8;
  while (auto at = zb::findBufferSeparator(bytes, from)) {
    segments.push_back({from, *at - from});
    from = *at + zb::kZelvoBufferSeparatorLength;
  }
  return segments;
}

// Takes the leading segments by position, then walks the devices with the counts stored in the
// device and chunk indexes. Those counts must match the blocks present: a chunk index with too few
// or too many entries shifts everything after its device.
inline ContainerLayout layoutOf(const Bytes& bytes) {
  const auto segments = segmentsOf(bytes);
  ContainerLayout layout;
  EXPECT_GE(segments.size(), 5u);
  // EXPECT only reports, so the function has to leave here before it reads segments that do not
  // exist.
  if (segments.size() < 5) return layout;
  layout.mainHeader = segments[0];
  layout.analysis = segments[1];
  layout.transformation = segments[2];
  layout.deviceIndices = segments[3];
  const auto span = [&](const Segment& s) { return std::span<const std::uint8_t>(bytes.data() + s.offset, s.length); };
  const auto indices = zb::DeviceIndicesHeader::fromBytes(span(layout.deviceIndices));
  EXPECT_TRUE(indices.isSuccess());
  std::size_t next = 5;  // segment 4 is the zero fill
  for (std::uint32_t k = 0; k < indices.value().deviceIndices()->size() && next + 1 < segments.size(); ++k) {
    ContainerLayout::Device device{segments[next], segments[next + 1], {}};
    const auto index = zb::MeasurementChunkIndicesHeader::fromBytes(span(device.chunkIndex));
    const auto chunkCount = index.isSuccess() && index.value().measurementChunkIndices()
                                ? index.value().measurementChunkIndices()->size()
                                : 0u;
    for (std::uint32_t c = 0; c < chunkCount && next + 2 + c < segments.size(); ++c) device.chunks.push_back(segments[next + 2 + c]);
    // With two chunks the first device takes segments 5 to 8, 9 is the empty one and the next
    // device starts at 10.
    next += 2 + chunkCount + 1;  // and the empty segment of the device separator
    layout.devices.push_back(std::move(device));
  }
  // Without devices this is segment 5; when nothing is left, metadata stays empty.
  if (next < segments.size()) layout.metadata = segments[next];
  return layout;
}

// Replaces a device's chunk index entries in place; the new block must have the old one's length.
inline Bytes withChunkIndex(Bytes bytes, std::size_t device,
                            const std::function<void(std::vector<zb::MeasurementChunkIndexObjectBuilder>&)>& change) {
  const auto layout = layoutOf(bytes);
  const auto& segment = layout.devices.at(device).chunkIndex;
  auto index = zb::MeasurementChunkIndicesHeader::fromBytes(std::span<const std::uint8_t>(bytes.data() + segment.offset, segment.length));
  std::vector<zb::MeasurementChunkIndexObjectBuilder> entries;
  // The device must store an index list, since the loop dereferences it; a container built with
  // withoutIndexList does not fit here.
  const auto stored = index.value().measurementChunkIndices();
  for (const auto entry : *stored) {
    entries.push_back({.firstFrame = entry.firstFrame(), .lastFrame = entry.lastFrame(),
                       .byteOffsetStart = entry.byteOffsetStart(), .byteOffsetEnd = entry.byteOffsetEnd()});
  }
  change(entries);
  const auto block = zb::MeasurementChunkIndicesHeaderObjectBuilder{.measurementChunkIndices = entries}.toBytes();
  // The block is written over the old one, so the separators and the offsets stored elsewhere stay
  // right only at equal length.
  EXPECT_EQ(block.size(), segment.length);
  std::copy(block.begin(), block.end(), bytes.begin() + static_cast<std::ptrdiff_t>(segment.offset));
  return bytes;
}

// Later bytes move up while the stored offsets keep their old values. offset + count must not
// exceed the size.
inline Bytes withoutBytes(Bytes bytes, std::size_t offset, std::size_t count) {
  bytes.erase(bytes.begin() + static_cast<std::ptrdiff_t>(offset), bytes.begin() + static_cast<std::ptrdiff_t>(offset + count));
  return bytes;
}

// A length above the size would add zeros instead of cutting.
inline Bytes truncatedTo(Bytes bytes, std::size_t length) {
  bytes.resize(length);
  return bytes;
}

// Flipping all bits changes each byte of the range for certain (0x12 becomes 0xED) and keeps the
// length, so offsets hold. A range past the end is cut off there.
inline Bytes withFlippedBytes(Bytes bytes, std::size_t offset, std::size_t count) {
  for (std::size_t i = offset; i < offset + count && i < bytes.size(); ++i) bytes[i] ^= 0xFF;
  return bytes;
}

// ---------------------------------------------------------------------------------------------
// Containers written by the writer.

// Frame n of a recorded device: its own number offset + n, `cells` values derived from both.
inline TesmarFrame recordedFrame(std::int64_t offset, std::int64_t n, int cells) {
  TesmarFrame::RawValues values;
  // The remainder keeps the values within the int16 range. With offset 100, n 2 and 3 cells they
  // are 114, 115 and 116, and the frame number is 102.
  for (int c = 0; c < cells; ++c) values.push_back(static_cast<std::int16_t>((offset + n * 7 + c) % 30000));
  return TesmarFrame(DateTime::local(1'700'000'000'000'000 + n * 10'000), std::move(values), offset + n);
}

struct ContainerDevice {
  TesmarConfiguration configuration;
  // Handed over with the sensor header; recordedFrame spaces the timestamps 10 ms apart whatever
  // the period is.
  std::chrono::microseconds samplePeriod{1'000'000};  // 1 Hz: about 60 frames per chunk
  std::int64_t frames = 0;
  std::int64_t numberOffset = 0;
  int cells = 3;
  std::optional<CumulativeResult> cumulativeResult;
};

struct Recording {
  std::string id = "recording-1";
  std::vector<ContainerDevice> devices;
  TesmarMeasurementMainHeader mainHeader{DateTime::local(1'700'000'000'000'000), DateTime::local(1'700'000'090'500'000),
                                         90'500, "a comment", {}};
  std::vector<TesmarNote> notes;
  TesmarMetadata metadata;
};

// Writes the recording through the writer (chunk sizes drawn from a fixed seed); fails the test
// when the writer fails.
inline void writeRecording(const std::filesystem::path& target, const Recording& recording, std::uint64_t seed = 7) {
  // One controller per device, in the order of recording.devices, which the loop that adds the
  // frames relies on.
  std::vector<std::unique_ptr<StreamController<TesmarFrame>>> streams;
  std::vector<TesmarDeviceInput> data;
  for (const auto& device : recording.devices) {
    streams.push_back(std::make_unique<StreamController<TesmarFrame>>());
    data.push_back({PartialTesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(device.configuration),
                                                         device.samplePeriod, {}, device.cumulativeResult),
                    streams.back()->stream()});
  }
  StreamController<TesmarNote> notes;
  auto input = std::make_shared<PipeTesmarMeasurementInputImpl>(
      recording.id, std::move(data), PipeTesmarMeasurementInputImpl::readyMainHeader(recording.mainHeader),
      TesmarMeasurementAnalysisInfo{}, Transformation::identity(), recording.metadata, notes.stream());
  auto writer = MeasurementFlatbufferSerializer::create(Clock::system(), {.seed = seed});
  auto written = writer->pipeMeasurementIntoFile(target, input);
  // Each stream is closed, also one without frames, before runTask waits for the result; an open
  // stream would not tell the writer that its data has ended.
  for (std::size_t k = 0; k < recording.devices.size(); ++k) {
    const auto& device = recording.devices[k];
    for (std::int64_t n = 0; n < device.frames; ++n) streams[k]->add(recordedFrame(device.numberOffset, n, device.cells));
    streams[k]->close();
  }
  for (const auto& note : recording.notes) notes.add(note);
  notes.close();
  const auto result = runTask(std::move(written));
  // ASSERT needs a function returning void and leaves only this one; the calling test goes on
  // unless it checks for a fatal failure.
  ASSERT_TRUE(result.isSuccess()) << result.toString();
}

}  // namespace quantorium::testing
