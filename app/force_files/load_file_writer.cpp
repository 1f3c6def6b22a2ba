/*
 * Writes .load files through LoadFileStreamWriter, which keeps one Section per device and cuts its
 * frames into encoded chunks in a temporary file. finish closes the sections, joins them behind an
 * area reserved for the device index, fills in that index, appends the metadata and only then
 * moves the result to its target. Phone samples must be added before the frames whose chunks
 * should hold them, because a chunk takes its samples when it is cut. writeLoadFile drives the
 * same writer from gathered input, while appendOmbrilexMetadata adds a metadata block to a copy of
 * an existing file and commits that.
 */
#include "force_files/load_file_writer.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <utility>

#include "core/atomic_file.h"
#include "force_files/drevix_parts.h"
#include "force_files/performance_procedure_metadata_converter.h"
#include "foundation/failure_reason.h"
#include "foundation/named_loggers.h"
#include "schemas/tables/chunk_index.h"
#include "schemas/tables/device_index.h"
#include "schemas/tables/load_file_metadata.h"
#include "schemas/util.h"
#include "tesmar_files/measurement_file_writer.h"
#include "tesmar_files/section_file.h"
#include "tesmar_files/tesmar_file_io.h"

namespace quantorium {

namespace zb = zelvo_buffers;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Built once, on first use, and shared by the sections, the joined file and the appended metadata.
const Bytes& separatorBytes() {
  static const Bytes bytes(zb::zelvoBufferSeparator().begin(), zb::zelvoBufferSeparator().end());
  return bytes;
}

// "0x" and lowercase hexadecimal digits; a negative value keeps its sign before the digits.
std::string hexColor(std::int64_t color) {
  char digits[32];
  const auto bits = static_cast<unsigned long long>(color);
  // Negating in unsigned arithmetic also works for the smallest 64-bit value, which has no
  // positive counterpart. 255 gives "0xff" and -255 gives "0x-ff".
  const auto magnitude = color < 0 ? 0ull - bits : bits;
  std::snprintf(digits, sizeof digits, "%llx", magnitude);
  return std::string(color < 0 ? "0x-" : "0x") + digits;
}

// The counterpart of chiralityOf, so left, right and none survive a write and a read.
zb::SensorLocation sensorLocationOf(Chirality chirality) {
  switch (chirality) {
    case Chirality::left: return zb::SensorLocation::left;
    case Chirality::right: return zb::SensorLocation::right;
    default: return zb::SensorLocation::none;
  }
}

// An end of 0 or equal to the start counts as not known and is computed from the frames: start
// 1000 with 300 frames of 10 ms gives 4000. The length is taken from the same end, so it agrees
// with what getOmbrilexMainHeader expects when it reads the block.
zb::MainHeaderObjectBuilder mainHeaderBuilder(std::int64_t frameCount, const OmbrilexMeasurementMainHeader& header,
                                              std::int64_t periodMs) {
  auto end = header.endTimeMsSinceEpoch;
  if (end - header.startTimeMsSinceEpoch == 0 || end == 0) end = header.startTimeMsSinceEpoch + frameCount * periodMs;
  return {.subjectName = header.subjectName,
          .comment = header.comment,
          .measurementStartTimeMsSinceEpoch = header.startTimeMsSinceEpoch,
          .measurementEndTimeMsSinceEpoch = end,
          .hasPressure = header.hasPressure,
          .thresholdStepRecognitionN = 0.0f,
          .minCycleStepRecognitionMs = 0,
          .maxCycleStepRecognitionMs = 0,
          .cadenceStepsPerMin = 0u,
          .bodyWeightNewton = 0.0f,
          .bodyWeightLowerLimitNewton = 0,
          .bodyWeightUpperLimitNewton = 0,
          .measurementLengthMs = end - header.startTimeMsSinceEpoch};
}

// Fails on the first area id that has no counterpart in the schema, so no header with a part of
// the areas is built.
Result<std::string, zb::SensorHeaderObjectBuilder> sensorHeaderBuilder(std::int64_t frameCount,
                                                                      const OmbrilexMeasurementSensorHeader& header) {
  std::vector<zb::AreaHeaderObjectBuilder> areas;
  for (const auto& area : header.areaHeaders) {
    auto id = flatbufferAreaFromId(area.id);
    if (id.isFailure()) return Failure(*id.failure());
    areas.push_back({.area = id.value(),
                     .areaColor = hexColor(area.color),
                     .areaSizeMm2 = area.areaSizeMm2 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(*area.areaSizeMm2))
                                                     : std::nullopt,
                     .name = area.name});
  }
  // Colors below 1 count as not set and are replaced by the default for the sensor's side.
  const auto color = header.sensorColor < 1 ? defaultOmbrilexSensorColor(header.chirality) : header.sensorColor;
  zb::SensorHeaderObjectBuilder out{.sensorName = header.sensorName,
                                    .areaHeader = std::move(areas),
                                    .timePerFrameMs = static_cast<std::uint8_t>(header.timePerFrameMs),
                                    .sensorLocation = sensorLocationOf(header.chirality),
                                    .sensorColor = hexColor(color),
                                    .frameCount = static_cast<std::uint32_t>(frameCount)};
  // The field is always written, so a count that is not known reads back as 0.
  out.droppedFrameCount = zb::NullableInt32ObjectBuilder{.value = static_cast<std::int32_t>(header.droppedFrameCount.value_or(0))};
  return Success(std::move(out));
}

}  // namespace

// One device's section, written into its own temporary file chunk by chunk: only the frames of
// the chunk being filled are held.
class LoadFileStreamWriter::Section {
 public:
  // The period arrives in microseconds and is kept in whole milliseconds, 10000 us as 10. The
  // chunk size is at least 1: with 0, add would call cut on an empty buffer, and cut reads the
  // buffer's last frame.
  Section(std::size_t index, LoadDeviceInput device, std::filesystem::path file)
      : _index(index), _device(std::move(device)), _file(std::move(file), std::nullopt),
        _periodMs(_device.sensorHeader.offlineProperties().timePerFrame().count() / 1000),
        _chunkSize(std::max<std::int64_t>(_device.framesPerChunk, 1)) {}

  Result<std::string> open() { return _file.openWrite({}); }

  // Kept in time order, so that each chunk takes those up to its last frame's time.
  void addSamples(std::vector<InertialDataPoint> samples) {
    // Compares by time only. Both kinds of samples share this one list and are separated when a
    // chunk is cut.
    const auto earlier = [](const auto& a, const auto& b) { return a.time() < b.time(); };
    const auto before = static_cast<std::ptrdiff_t>(_samples.size());
    _samples.insert(_samples.end(), std::make_move_iterator(samples.begin()), std::make_move_iterator(samples.end()));
    // Samples mostly arrive in order: those need no sort.
    const auto from = _samples.begin() + std::max<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(_nextSample), before - 1);
    // `from` is the last sample that was there before, so the seam is checked too: 10, 20 followed
    // by 15, 30 fails at the pair 20, 15. Everything before it is already in order from earlier
    // calls.
    if (std::is_sorted(from, _samples.end(), earlier)) return;
    // The stable sort keeps samples of equal time in the order they arrived.
    std::stable_sort(_samples.begin() + static_cast<std::ptrdiff_t>(_nextSample), _samples.end(), earlier);
  }

  // With a chunk size of 100, frames 0 to 99 only fill the buffer; frame 100 triggers the cut and
  // becomes the first frame of the next chunk.
  Result<std::string> add(OmbrilexFrame frame, const LoadWriteOptions& options) {
    // A full chunk is cut once a frame follows it: the last chunk takes every sample that remains.
    if (static_cast<std::int64_t>(_buffer.size()) == _chunkSize) {
      if (auto written = cut(false, options); written.isFailure()) return written;
    }
    // Counted after the cut, which relies on _frameCount covering exactly the frames up to the end
    // of the buffer.
    ++_frameCount;
    if (_buffer.empty()) _buffer.reserve(static_cast<std::size_t>(_chunkSize));
    _buffer.push_back(std::move(frame));
    return Success<>::empty();
  }

  // Call once, after the last frame. The last cut has to come first, because it completes
  // _frameCount, _imuCount and _chunks, from which the header blocks are built. A device without
  // frames is a failure, which makes the whole file fail.
  Result<std::string> finish(const OmbrilexMeasurementMainHeader& mainHeader, const LoadWriteOptions& options) {
    if (_frameCount == 0) {
      measurementIoLog()->warning("No frames found for device " + std::to_string(_index));
      return Failure("No frames found for device " + std::to_string(_index));
    }
    if (!_buffer.empty()) {
      if (auto written = cut(true, options); written.isFailure()) return written;
    }
    auto sensorHeader = _device.sensorHeader.toSensorHeader(_frameCount, _imuCount);
    if (sensorHeader.isFailure()) return Failure(*sensorHeader.failure());
    auto sensor = sensorHeaderBuilder(_frameCount, sensorHeader.value());
    if (sensor.isFailure()) return Failure(*sensor.failure());
    auto main = checkedBufferBlock(mainHeaderBuilder(_frameCount, mainHeader, _periodMs).toBytes(), "The main header");
    if (main.isFailure()) return Failure(*main.failure());
    auto sensorBlock = checkedBufferBlock(sensor.value().toBytes(), "The sensor header of device " + std::to_string(_index));
    if (sensorBlock.isFailure()) return Failure(*sensorBlock.failure());
    auto chunkIndex = checkedBufferBlock(zb::MeasurementChunkIndicesHeaderObjectBuilder{.measurementChunkIndices = _chunks}.toBytes(),
                                         "The chunk index of device " + std::to_string(_index));
    if (chunkIndex.isFailure()) return Failure(*chunkIndex.failure());
    // The order readLoadFileStructure walks: main header, sensor header and chunk index, each with
    // its separator, then one more separator before the chunks.
    auto done = _file.done({std::move(main).value(), separatorBytes(), std::move(sensorBlock).value(), separatorBytes(),
                            std::move(chunkIndex).value(), separatorBytes(), separatorBytes()});
    // Closed whether or not done succeeded; the result is returned afterwards.
    _file.close();
    return done;
  }

  void close() { _file.close(); }
  const std::filesystem::path& file() const { return _file.file(); }

 private:
  // Encodes the buffered frames and their samples as one chunk, adds it to the file and enters it
  // in the chunk index. The buffer must not be empty.
  Result<std::string> cut(bool last, const LoadWriteOptions& options) {
    // The index numbers frames by counting them: with 250 frames added and 50 in the buffer, the
    // chunk covers 200 to 249.
    const auto first = _frameCount - static_cast<std::int64_t>(_buffer.size());
    std::int64_t dropped = 0;
    auto body = bodyFromFrames(_buffer, _periodMs, _device.sensorHeader.offlineProperties().name(), &dropped);
    if (body.isFailure()) return Failure(*body.failure());
    if (dropped > 0) {
      measurementIoLog()->debug("Dropped " + std::to_string(dropped) + " IMU samples of a chunk of device " + std::to_string(_index));
    }
    // The chunk takes the samples up to the end of its last frame; the last chunk takes the rest.
    const auto until = std::chrono::milliseconds((_buffer.back().frameNumber() + 1) * _periodMs);
    std::vector<InertialDataPoint> accelerations, gyroscopes;
    // With a last frame number of 99 and a period of 10 ms the limit is 1000 ms, so a sample at
    // 990 goes in and one at 1000 waits for the next chunk.
    for (; _nextSample < _samples.size() && (last || _samples[_nextSample].time() < until); ++_nextSample) {
      const auto& sample = _samples[_nextSample];
      (sample.kind() == InertialDataPoint::Kind::acceleration ? accelerations : gyroscopes).push_back(sample);
    }
    // Samples already written are let go, so a long recording does not gather them.
    _samples.erase(_samples.begin(), _samples.begin() + static_cast<std::ptrdiff_t>(_nextSample));
    // The erased samples were those before _nextSample, so the first unwritten one is now at index
    // 0.
    _nextSample = 0;
    // An acceleration and a gyroscope sample count together as one IMU frame, so the longer list
    // decides: 120 and 118 samples add 120.
    _imuCount += static_cast<std::int64_t>(std::max(accelerations.size(), gyroscopes.size()));
    auto bytes = drevixToUint8List(drevixFrom({std::move(body).value()}, accelerations, gyroscopes), options.encryption,
                                   options.compressionLevel);
    if (auto added = _file.add(bytes); added.isFailure()) return added;
    if (auto added = _file.add(separatorBytes()); added.isFailure()) return added;
    // The length of the encoded bytes, after encryption and compression, because the index has to
    // describe what lies in the file.
    const auto length = static_cast<std::int64_t>(bytes.size());
    // The byte range leaves out the separator behind the chunk, while _offset steps over it.
    // Chunks of 500 and 300 bytes with a separator of L bytes get 0 to 500 and 500 + L to 800 + L.
    _chunks.push_back({.firstFrame = first, .lastFrame = _frameCount - 1, .byteOffsetStart = _offset,
                       .byteOffsetEnd = _offset + length});
    _offset += length + static_cast<std::int64_t>(zb::kZelvoBufferSeparatorLength);
    _buffer.clear();
    // Called after the chunk has been added, on the thread that adds the frames, with the number
    // of chunks so far: 1 after the first.
    if (options.progress) options.progress(_index, static_cast<std::int64_t>(_chunks.size()));
    return Success<>::empty();
  }

  std::size_t _index;
  LoadDeviceInput _device;
  WriteTmpFile _file;
  std::int64_t _periodMs;
  std::int64_t _chunkSize;
  // Phone samples not yet written, sorted by time.
  std::vector<InertialDataPoint> _samples;
  // Index of the first sample that no chunk has taken.
  std::size_t _nextSample = 0;
  // The frames of the chunk being filled, at most _chunkSize of them.
  std::vector<OmbrilexFrame> _buffer;
  std::vector<zb::MeasurementChunkIndexObjectBuilder> _chunks;
  // Frames added so far, including those still in _buffer.
  std::int64_t _frameCount = 0;
  std::int64_t _imuCount = 0;
  // Where the next chunk starts, counted from the first chunk's first byte.
  std::int64_t _offset = 0;
};

namespace {

// Also serves appendOmbrilexMetadata, whose input carries nothing but a comment and notes; the
// procedure and identification are then left out of the block.
Result<std::string, Bytes> metadataBlock(const LoadWriteInput& input) {
  auto procedure = performanceMetadataToBuffer(input.procedureMetadata);
  if (procedure.isFailure()) return Failure(*procedure.failure());
  zb::LoadFileMetadataObjectBuilder block{.timestampNotes = std::vector<zb::TimeStampNoteObjectBuilder>{},
                                          .comment = input.mainHeader.comment};
  // The notes come out of a map keyed by time, so they are stored in ascending order.
  for (const auto& [time, text] : input.notes) {
    block.timestampNotes->push_back({.relativeTimestampMs = static_cast<std::uint32_t>(time), .note = text});
  }
  // Type and value are set together or not at all, since the type tells how the value is to be
  // read.
  if (procedure.value()) {
    block.performanceProcedureMetadataType = procedure.value()->type;
    block.performanceProcedureMetadata = procedure.value()->value;
  }
  if (const auto& identification = input.measurementIdentification) {
    zb::LoadMeasurementIdentificationObjectBuilder ids;
    const auto& slots = identification->entries();
    // Row i holds the id and name fields of slot i, so an identification may have at most four
    // slots. An empty slot is skipped without moving the later ones: a value in slot 2 goes to id2
    // even when slot 1 is empty.
    std::optional<std::string>* fields[4][2] = {{&ids.id0, &ids.name0}, {&ids.id1, &ids.name1}, {&ids.id2, &ids.name2}, {&ids.id3, &ids.name3}};
    for (std::size_t i = 0; i < slots.size(); ++i) {
      if (!slots[i]) continue;
      *fields[i][0] = slots[i]->id;
      *fields[i][1] = slots[i]->name;
    }
    block.measurementIdentification = ids;
  }
  return checkedBufferBlock(block.toBytes(), "The metadata");
}

// Tests the stream after each write. Bytes still buffered can fail later, so callers check the
// stream again after close().
Result<std::string> writeAll(std::ostream& out, std::span<const std::uint8_t> bytes) {
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) return Failure(std::string("Could not write the force file"));
  return Success<>::empty();
}

}  // namespace

// Example: a period of 10 ms gives 100 frames per second. Two devices give a spread of 200, r lies
// between 0 and 199, and the size between 5801 and 6199 frames. A period of zero or above one
// second has no whole rate and fails.
Result<std::string, std::int64_t> framesPerChunk(std::int64_t deviceCount, std::mt19937_64& random,
                                                 std::chrono::microseconds timePerFrame) {
  const std::int64_t rate = timePerFrame.count() > 0 ? 1'000'000 / timePerFrame.count() : 0;
  if (rate <= 0) return Failure("No whole frame rate for a frame period of " + std::to_string(timePerFrame.count()) + " us");
  // Up to N seconds either way, but never a minute or more: the size stays at least one second.
  const auto spread = std::clamp<std::int64_t>(deviceCount, 1, 59) * rate;
  // Two draws per call in a fixed order, r and then the sign; swapping them would change the sizes
  // a given seed produces.
  const auto r = std::uniform_int_distribution<std::int64_t>(0, spread - 1)(random);
  const auto sign = std::uniform_int_distribution<int>(0, 1)(random) == 0 ? 1 : -1;
  return Success(rate * 60 + sign * r);
}

// The accepted range matches the eleven names of drevixAreaName; the check is needed because the
// cast itself accepts other numbers.
Result<std::string, zb::Area> flatbufferAreaFromId(std::int64_t id) {
  if (id < 0 || id > 10) return Failure("Area conversion for " + std::to_string(id) + " is not implemented");
  return Success(static_cast<zb::Area>(id));
}

// Turns the frames of one chunk into the schema's body. The first frame fixes the area order, and
// the forces of the others are rearranged to it, because the body stores that order once and each
// force list without area names. An empty list of frames gives a body with empty lists.
Result<std::string, zb::BodyObjectBuilder> bodyFromFrames(const std::vector<OmbrilexFrame>& frames, std::int64_t periodMs,
                                                         const std::string& deviceName, std::int64_t* droppedImu) {
  zb::BodyObjectBuilder body{.sensorName = deviceName,
                             .areaOrder = std::vector<zb::Area>{},
                             .forceDataBody = std::vector<zb::ForceDataBodyObjectBuilder>{},
                             .accelerationDataBody = std::vector<zb::AccelerationDataBodyObjectBuilder>{},
                             .gyroDataBody = std::vector<zb::GyroDataBodyObjectBuilder>{}};
  if (frames.empty()) return Success(std::move(body));
  std::vector<OmbrilexSensorArea> order;
  for (const auto& [area, force] : frames.front().forces()) {
    order.push_back(area);
    body.areaOrder->push_back(static_cast<zb::Area>(static_cast<int>(area)));
  }
  // IMU values are written for the whole chunk or not at all, separately for acceleration and
  // gyroscope. If 99 of 100 frames carry an acceleration, none is written and 99 are counted as
  // dropped.
  const bool allAccel = std::all_of(frames.begin(), frames.end(), [](const auto& f) { return f.acceleration().isSome(); });
  const bool allGyro = std::all_of(frames.begin(), frames.end(), [](const auto& f) { return f.gyroscopeData().isSome(); });
  body.forceDataBody->reserve(frames.size());
  if (allAccel) body.accelerationDataBody->reserve(frames.size());
  if (allGyro) body.gyroDataBody->reserve(frames.size());
  std::int64_t dropped = 0;
  for (const auto& frame : frames) {
    // Time comes from the frame's own number, not from its place in the chunk: frame 250 at 10 ms
    // gets 2500.
    const auto time = static_cast<std::uint32_t>(frame.frameNumber() * periodMs);
    std::vector<float> forces;
    forces.reserve(order.size());
    for (const auto area : order) {
      const auto& all = frame.forces();
      const auto force = std::find_if(all.begin(), all.end(), [&](const auto& entry) { return entry.first == area; });
      // Without a value for this area the later forces would slide into the wrong places of the
      // list, so the whole chunk fails.
      if (force == all.end()) return Failure("A frame lacks the area " + std::string(nameOf(area)) + " of the chunk's first frame");
      forces.push_back(static_cast<float>(force->second.newton));
    }
    body.forceDataBody->push_back({.relativeTimestampMs = time, .force = std::move(forces)});
    if (const auto& a = frame.acceleration(); a.isSome()) {
      if (allAccel) body.accelerationDataBody->push_back({.relativeTimestampMs = time, .x = float(a.value().x()), .y = float(a.value().y()), .z = float(a.value().z())});
      else ++dropped;
    }
    if (const auto& g = frame.gyroscopeData(); g.isSome()) {
      if (allGyro) body.gyroDataBody->push_back({.relativeTimestampMs = time, .x = float(g.value().x()), .y = float(g.value().y()), .z = float(g.value().z())});
      else ++dropped;
    }
  }
  // The count is optional; a caller that does not need it passes null.
  if (droppedImu) *droppedImu = dropped;
  return Success(std::move(body));
}

LoadFileStreamWriter::LoadFileStreamWriter(std::filesystem::path target, LoadWriteOptions options)
    : _target(std::move(target)), _options(std::move(options)) {}

// Runs after success as well as after failure: the sections' content has by then been copied into
// the joined file or is no longer wanted. Each section is closed before its files are deleted,
// since some platforms refuse to delete an open file.
LoadFileStreamWriter::~LoadFileStreamWriter() {
  for (auto& section : _sections) {
    section->close();
    tryDelete(section->file());
    tryDelete(section->file().string() + "_header");
  }
}

// The only way to a usable writer. If a section cannot be opened, the early return destroys the
// writer, whose destructor removes the temporary files made so far.
Result<std::string, std::unique_ptr<LoadFileStreamWriter>> LoadFileStreamWriter::open(const std::filesystem::path& target,
                                                                                      std::vector<LoadDeviceInput> devices,
                                                                                      LoadWriteOptions options) {
  if (devices.empty()) return Failure(std::string("No device to write"));
  std::unique_ptr<LoadFileStreamWriter> writer(new LoadFileStreamWriter(target, std::move(options)));
  // An error here is not reported by itself; a directory that is really missing shows when the
  // first section file is opened.
  std::error_code ignored;
  std::filesystem::create_directories(target.parent_path(), ignored);
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // Added to the list before it is opened, so the destructor also cleans up after a failed open.
    // The random part keeps writers to the same target from sharing a section file.
    writer->_sections.push_back(std::make_unique<Section>(i, std::move(devices[i]), target.string() + "_" + randomHex()));
    if (auto opened = writer->_sections.back()->open(); opened.isFailure()) return Failure(*opened.failure());
  }
  return Success(std::move(writer));
}

std::size_t LoadFileStreamWriter::deviceCount() const { return _sections.size(); }

// Copies each frame. On a failure the frames before the failing one have already been added.
Result<std::string> LoadFileStreamWriter::addFrames(std::size_t device, const std::vector<OmbrilexFrame>& frames) {
  if (device >= _sections.size()) return Failure("No device " + std::to_string(device));
  for (const auto& frame : frames) {
    if (auto added = _sections[device]->add(frame, _options); added.isFailure()) return added;
  }
  return Success<>::empty();
}

// The same for frames the caller gives up: they are moved into the section's buffer instead of
// copied.
Result<std::string> LoadFileStreamWriter::addFrames(std::size_t device, std::vector<OmbrilexFrame>&& frames) {
  if (device >= _sections.size()) return Failure("No device " + std::to_string(device));
  for (auto& frame : frames) {
    if (auto added = _sections[device]->add(std::move(frame), _options); added.isFailure()) return added;
  }
  return Success<>::empty();
}

// Phone samples belong to the first device's section. front() is valid because open refuses an
// empty device list.
void LoadFileStreamWriter::addInertialData(std::vector<InertialDataPoint> samples) {
  if (!samples.empty()) _sections.front()->addSamples(std::move(samples));
}

Result<std::string, std::filesystem::path> LoadFileStreamWriter::finish(
    const LoadFileMetadataInput& metadataInput, const std::function<std::optional<std::filesystem::path>(int)>& otherTarget) {
  const auto log = measurementIoLog();
  // The main header is known only now, and each section gets its own copy with the end time worked
  // out from its own frame count if needed.
  for (auto& section : _sections) {
    if (auto written = section->finish(metadataInput.mainHeader, _options); written.isFailure()) {
      log->warning("Failure: " + failureReason(written, "a load file section could not be finished"));
      return Failure(failureReason(written, "a load file section could not be finished"));
    }
  }
  LoadWriteInput input;
  input.mainHeader = metadataInput.mainHeader;
  input.notes = metadataInput.notes;
  input.measurementIdentification = metadataInput.measurementIdentification;
  input.procedureMetadata = metadataInput.procedureMetadata;
  // Built before the joined file is created, so a failure here leaves nothing to delete but the
  // sections.
  auto metadata = metadataBlock(input);
  if (metadata.isFailure()) return Failure(*metadata.failure());
  std::vector<std::filesystem::path> sections;
  for (const auto& section : _sections) sections.push_back(section->file());

  // The joined file grows under a temporary name, so the target is not touched until the content
  // is complete.
  const auto combined = temporaryPathBeside(_target);
  // Each failure inside returns to the one place below that deletes the temporary file; by then
  // the stream, a local of this lambda, is closed.
  auto result = [&]() -> Result<std::string, std::filesystem::path> {
    std::ofstream out(combined, std::ios::binary | std::ios::trunc);
    if (!out) return Failure("Could not create " + combined.string());
    const auto n = sections.size();
    // Room for the device index, which is known only after the sections are joined: 64 bytes per
    // device plus one separator, so 128 plus a separator for two devices. The separator written
    // next marks the end of the area.
    if (auto w = writeAll(out, Bytes(64 * n + zb::kZelvoBufferSeparatorLength, 0)); w.isFailure()) return Failure(*w.failure());
    if (auto w = writeAll(out, separatorBytes()); w.isFailure()) return Failure(*w.failure());
    auto indices = writeTmpFilesIntoCompoundFile(out, sections, std::nullopt);
    if (indices.isFailure()) return Failure(failureReason(indices,
                                                          "the sections could not be joined into the load file"));
    auto deviceIndex = checkedBufferBlock(zb::DeviceIndicesHeaderObjectBuilder{.deviceIndices = indices.value()}.toBytes(),
                                          "The device index");
    if (deviceIndex.isFailure()) return Failure(*deviceIndex.failure());
    // A longer index would push its separator past the reserved area and over the bytes that
    // follow.
    if (deviceIndex.value().size() > 64 * n) return Failure(std::string("The device index outgrows its reserved area"));
    // Overwrites the start of the reserved area. For two devices an index of 90 bytes leaves 38
    // reserved bytes before the second separator, which the reader steps over.
    out.seekp(0);
    if (auto w = writeAll(out, deviceIndex.value()); w.isFailure()) return Failure(*w.failure());
    if (auto w = writeAll(out, separatorBytes()); w.isFailure()) return Failure(*w.failure());
    // Back to the end, or the metadata would overwrite the area just filled.
    out.seekp(0, std::ios::end);
    if (auto w = writeAll(out, metadata.value()); w.isFailure()) return Failure(*w.failure());
    if (auto w = writeAll(out, separatorBytes()); w.isFailure()) return Failure(*w.failure());
    // close writes out what is still buffered, so only the check after it shows that the whole
    // content was accepted.
    out.close();
    if (!out) return Failure("Could not write " + combined.string());
    // A plain rename when no flush is asked for; with flushToDisk the replacement goes through
    // commitTemporaryFile.
    if (_options.replaceExisting && !_options.flushToDisk) {
      std::error_code moved;
      std::filesystem::rename(combined, _target, moved);
      if (moved) return Failure("Cannot move " + combined.string() + " to " + _target.string() + ": " + moved.message());
      return Success(_target);
    }
    if (_options.replaceExisting) {
      if (auto committed = commitTemporaryFile(combined, _target); committed.isFailure()) return Failure(*committed.failure());
      return Success(_target);
    }
    // An existing file is not to be replaced here, so the name may have to change. Number 1 is the
    // target itself, later numbers ask otherTarget, and without that function there is no second
    // name.
    return commitTemporaryFileToFreeName(combined, [this, &otherTarget](int n) -> std::optional<std::filesystem::path> {
      if (n == 1) return _target;
      return otherTarget ? otherTarget(n) : std::nullopt;
    });
  }();
  if (result.isFailure()) {
    tryDelete(combined);
    log->warning("Failure: " + failureReason(result, "the load file could not be written"));
    return Failure(failureReason(result, "the load file could not be written"));
  }
  return result;
}

// Feeds gathered input through the stream writer. An early return destroys the writer and with it
// the temporary section files.
Result<std::string, std::filesystem::path> writeLoadFile(const std::filesystem::path& target, const LoadWriteInput& input,
                                                         const LoadWriteOptions& options) {
  std::vector<LoadDeviceInput> devices;
  // The packets stay behind: the sections receive their frames one by one below, so copying them
  // here would only hold them twice.
  for (const auto& device : input.devices) devices.push_back({device.sensorHeader, {}, device.framesPerChunk});
  auto opened = LoadFileStreamWriter::open(target, std::move(devices), options);
  if (opened.isFailure()) return Failure(failureReason(opened, "the load file could not be opened for writing"));
  auto& writer = *opened.value();
  // The phone's samples first: the first device's chunks take theirs as they are cut.
  writer.addInertialData(input.inertialData);
  // Devices are written one after the other, which is possible because each has a section file of
  // its own.
  for (std::size_t i = 0; i < input.devices.size(); ++i) {
    for (const auto& packet : input.devices[i].packets) {
      if (auto added = writer.addFrames(i, packet.frames); added.isFailure()) {
        measurementIoLog()->warning("Failure: " + failureReason(added, "frames could not be added to the load file"));
        return Failure(failureReason(added, "frames could not be added to the load file"));
      }
    }
  }
  return writer.finish({input.mainHeader, input.notes, input.measurementIdentification, input.procedureMetadata});
}

// Works on a copy, so the file keeps its old content until commitTemporaryFile replaces it. The
// new block goes to the very end; in a file that already has metadata, readLoadFileStructure still
// takes the first block.
Result<std::string> appendOmbrilexMetadata(const std::filesystem::path& file, const std::map<std::int64_t, std::string>& notes,
                                           const std::string& comment) {
  LoadWriteInput input;
  input.mainHeader.comment = comment;
  input.notes = notes;
  auto block = metadataBlock(input);
  if (block.isFailure()) return Failure(*block.failure());
  const auto copy = temporaryPathBeside(file);
  auto result = [&]() -> Result<std::string> {
    std::error_code error;
    if (!std::filesystem::copy_file(file, copy, std::filesystem::copy_options::overwrite_existing, error)) {
      return Failure("Could not copy " + file.string() + ": " + error.message());
    }
    // Append mode puts both writes behind the copied bytes, in the block and separator order the
    // reader expects.
    std::ofstream out(copy, std::ios::binary | std::ios::app);
    if (!out) return Failure("Could not open " + copy.string());
    if (auto w = writeAll(out, block.value()); w.isFailure()) return w;
    if (auto w = writeAll(out, separatorBytes()); w.isFailure()) return w;
    out.close();
    if (!out) return Failure("Could not write " + copy.string());
    return commitTemporaryFile(copy, file);
  }();
  // After a failure the copy is removed; after success it has already taken the file's place.
  if (result.isFailure()) tryDelete(copy);
  return result;
}

}  // namespace quantorium
