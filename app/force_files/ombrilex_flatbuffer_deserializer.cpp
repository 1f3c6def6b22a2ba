/*
 * Turns the chunks of a force file into measurements in three ways: pass by pass over the whole
 * file, as a synchronous window of frames, and as an asynchronous window backed by caches and
 * worker threads. Each way first builds an OmbrilexFileCache from the file's structure; its ranges
 * lead readDrevixAt to the bytes, ombrilexChunkFromDrevix decodes them and
 * ombrilexMeasurementFromChunks joins the devices. A pass is the nth chunk of each device that has
 * one, and both window readers hand their passes to OmbrilexCombiner. Jobs on the workers own
 * copies of their input, so the caches are touched only outside them.
 */
#include "force_files/ombrilex_flatbuffer_deserializer.h"

#include <algorithm>
#include <limits>
#include <tuple>
#include <utility>

#include "force_files/drevix_parts.h"
#include "force_files/pdo_reader.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "schemas/util.h"
#include "tesmar_files/tesmar_measurement_flatbuffer_deserializer.h"

namespace quantorium {

namespace zb = zelvo_buffers;

namespace {

// Signed, because it is added to and compared with the signed offsets of a ChunkRange.
constexpr auto kSeparatorLength = static_cast<std::int64_t>(zb::kZelvoBufferSeparatorLength);

template <class Table>
InertialDataPoint accelerationOf(const Table& table) {
  return AccelerationDataPoint(std::chrono::milliseconds(table.relativeTimestampMs()), table.x(), table.y(), table.z());
}

template <class Table>
InertialDataPoint gyroOf(const Table& table) {
  return GyroscopeDataPoint(std::chrono::milliseconds(table.relativeTimestampMs()), table.x(), table.y(), table.z());
}

// The decoded chunks of one pass, read and decoded in a worker.
struct PassJob {
  OmbrilexMeasurementFlatbufferDeserializer::DrevixKey key;
  ChunkRange range;
  // Has to be set for each job: ombrilexChunkFromDrevix refuses a period below 1 ms, so a job left
  // at 0 fails to decode.
  std::chrono::milliseconds period{0};
  // A copy owned by the job, so that the worker does not depend on the deserializer's cache, which
  // may change meanwhile.
  std::optional<zb::Drevix> cached;
};
struct PassOutcome {
  std::optional<zb::Drevix> drevix;  // read now (none when cached or unreadable)
  // Starts as a failure, so a job that runPass never reaches counts as failed and not as an empty
  // chunk.
  Result<MeasurementIoMagicianFailure, OmbrilexChunk> chunk = Failure();
};

// Answers each job at the same index of the result. A chunk that cannot be read or decoded fails
// alone and the later jobs still run, but a file that cannot be opened ends the pass.
std::vector<PassOutcome> runPass(const std::filesystem::path& file, const std::vector<PassJob>& jobs) {
  // Sized up front and never grown, so the pointer taken into an outcome below stays valid while
  // its chunk is decoded.
  std::vector<PassOutcome> outcomes(jobs.size());
  std::optional<std::ifstream> in;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    const auto& job = jobs[i];
    // Decoded where it lies: a chunk read now goes to the caller for its cache, not copied.
    const zb::Drevix* drevix = job.cached ? &*job.cached : nullptr;
    if (!drevix) {
      // Opened at the first job that has no cached drevix and reused for the rest of the pass; a
      // pass served wholly from the cache does not open the file.
      if (!in) {
        in.emplace(file, std::ios::binary);
        if (!*in) {
          measurementIoLog()->error("Unexpected file system exception: " + file.string() + " cannot be opened");
          outcomes[i].chunk = Failure(MeasurementIoMagicianFailure::fileOpenFailure);
          return outcomes;
        }
      }
      auto read = readDrevixAt(*in, job.range);
      if (read.isFailure()) {
        outcomes[i].chunk = Failure();
        continue;
      }
      outcomes[i].drevix = std::move(read).value();
      drevix = &*outcomes[i].drevix;
    }
    outcomes[i].chunk = ombrilexChunkFromDrevix(*drevix, job.period);
  }
  return outcomes;
}

std::chrono::milliseconds periodOf(const OmbrilexDeviceChunks& device) {
  return std::chrono::milliseconds(device.sensorHeader.timePerFrameMs);
}

// The headers of a window that holds no chunk.
Result<MeasurementIoMagicianFailure, OmbrilexMeasurement> measurementWithoutFrames(const OmbrilexFileCache& cache) {
  measurementIoLog()->trace("No measurements found");
  std::int64_t totalFrames = 0;
  // The longest device sets the total, while the period further down comes from the first device,
  // or is 0 when there is none.
  for (const auto& [_, device] : cache.devices()) totalFrames = std::max(totalFrames, device.sensorHeader.totalFramesCount);
  OmbrilexMeasurementMainHeader main;
  if (const auto table = cache.mainHeader()) {
    const auto period = cache.devices().empty() ? 0 : cache.devices().front().second.sensorHeader.timePerFrameMs;
    main = getOmbrilexMainHeader(*table, 0, totalFrames, false, false, static_cast<std::int64_t>(cache.devices().size()),
                                 period);
  }
  return Success(OmbrilexMeasurement(std::move(main), {}, OmbrilexMeasurementAccelerationGyroHeader{0},
                                     OmbrilexMeasurementSynchronizationHeader{0}, Option<OmbrilexMeasurement::ImuSamples>(),
                                     {}, {}, cache.framePeriod()));
}

// Negative bounds read as 0; an end before the start reads the headers without frames.
std::pair<std::int64_t, std::int64_t> clampedWindow(std::int64_t start, std::int64_t end) {
  start = std::max<std::int64_t>(start, 0);
  end = std::max<std::int64_t>(end, 0);
  if (end < start) {
    measurementIoLog()->warning("End frame " + std::to_string(end) + " smaller than start " + std::to_string(start));
    // An empty window, for which chunksOfWindow keeps nothing, so a call with 10 and 4 ends in
    // measurementWithoutFrames. A call with -5 and 10 becomes 0 and 10.
    return {0, 0};
  }
  return {start, end};
}

// Per device, the chunks that overlap [start, end), in index order; a chunk starting at `end` is not needed.
std::vector<std::vector<const ChunkRange*>> chunksOfWindow(const OmbrilexFileCache& cache, std::int64_t start,
                                                           std::int64_t end, std::size_t& passes) {
  const auto& devices = cache.devices();
  // One list per device, in the order of the cache's devices, so index k means the same device in
  // both. The pointers lead into the cache, which has to outlive the result.
  std::vector<std::vector<const ChunkRange*>> kept(devices.size());
  passes = 0;
  if (end - start < 1) return kept;
  for (std::size_t k = 0; k < devices.size(); ++k) {
    for (const auto& chunk : devices[k].second.chunks) {
      // lastFrameNumber is inclusive and `end` is not. With chunks 0-99, 100-199 and 200-299, the
      // window 100 to 200 keeps only 100-199, and the window 99 to 201 keeps all three.
      if (chunk.firstFrameNumber < end && chunk.lastFrameNumber >= start) kept[k].push_back(&chunk);
    }
    // The device with the most kept chunks sets the number of passes; the others have no chunk in
    // the later ones, so callers test the size of a device's list before they index it by pass.
    passes = std::max(passes, kept[k].size());
  }
  return kept;
}

// A decoded chunk must hold the frames its index entry names.
bool holdsItsFrames(const ChunkRange& range, const OmbrilexChunk& chunk, const OmbrilexDeviceOfflineProperties& device) {
  const auto frames = static_cast<std::int64_t>(chunk.frames.size());
  // Both ends count: an entry for 100 to 199 must hold 100 frames.
  if (frames == range.lastFrameNumber - range.firstFrameNumber + 1) return true;
  measurementIoLog()->warning("Chunk " + std::to_string(range.firstFrameNumber) + " - " + std::to_string(range.lastFrameNumber) +
                              " of " + device.name() + " holds " + std::to_string(frames) + " frames");
  return false;
}

}  // namespace

// Builds groups of one or two samples: acceleration first and then gyro when both lists have
// entries, otherwise single samples from the list that has them. A missing or empty list counts as
// absent, so the other one is still used alone.
OmbrilexMeasurement::ImuSamples smartphoneImuFrom(const std::optional<zb::SmartphoneData>& data) {
  OmbrilexMeasurement::ImuSamples groups;
  if (!data) return groups;
  const auto accel = data->accelerationDataBody();
  const auto gyro = data->gyroDataBody();
  const bool hasAccel = accel && !accel->empty();
  const bool hasGyro = gyro && !gyro->empty();
  if (hasAccel && hasGyro) {
    // Pairs by index; a pair whose samples disagree in time, or an index the gyro list lacks, is left out.
    for (std::uint32_t k = 0; k < accel->size() && k < gyro->size(); ++k) {
      const auto a = (*accel)[k];
      const auto g = (*gyro)[k];
      if (a.relativeTimestampMs() != g.relativeTimestampMs()) continue;
      groups.push_back({accelerationOf(a), gyroOf(g)});
    }
  } else if (hasAccel) {
    for (const auto a : *accel) groups.push_back({accelerationOf(a)});
  } else if (hasGyro) {
    for (const auto g : *gyro) groups.push_back({gyroOf(g)});
  }
  return groups;
}

// Decodes the first body of a drevix into frames, together with its notes and phone samples. It
// checks the lengths before it builds frames, and the first entry that does not fit fails the
// whole chunk, so a caller never gets part of one.
Result<MeasurementIoMagicianFailure, OmbrilexChunk> ombrilexChunkFromDrevix(const zb::Drevix& drevix,
                                                                            std::chrono::milliseconds framePeriod) {
  const auto log = measurementIoLog();
  OmbrilexChunk chunk;
  if (const auto notes = drevix.timestampNotes()) {
    for (const auto note : *notes) {
      // Keyed by time: of two notes at the same millisecond the later one stays. A note without
      // text is skipped.
      if (const auto text = note.note()) chunk.notes[note.relativeTimestampMs()] = std::string(*text);
    }
  }
  chunk.smartphoneImu = smartphoneImuFrom(drevix.smartphoneData());
  const auto bodies = drevix.body();
  // The order of these tests matters: the first body may be looked at only once the list is known
  // to exist and to have an entry. The dereferences below rely on this check.
  if (!bodies || bodies->empty() || !(*bodies)[0].forceDataBody() || !(*bodies)[0].areaOrder()) {
    log->error("drevix.body is " + (bodies ? std::to_string(bodies->size()) + " bodies" : std::string("null")));
    return Failure(MeasurementIoMagicianFailure::drevixBodyIsNull);
  }
  const auto body = (*bodies)[0];
  const auto forces = *body.forceDataBody();
  const auto areaOrder = *body.areaOrder();
  const auto accel = body.accelerationDataBody();
  const auto gyro = body.gyroDataBody();
  const auto n = forces.size();
  // An absent or empty list means that the chunk has no such samples and is accepted. A list with
  // entries must have one per force entry, because frames and samples are matched by index alone.
  if (accel && !accel->empty() && accel->size() != n) {
    log->error("forceDataBodies and accelerationDataBody are not the same length");
    return Failure(MeasurementIoMagicianFailure::forcesAndImuHaveDifferentLengths);
  }
  if (gyro && !gyro->empty() && gyro->size() != n) {
    log->error("forceDataBodies and gyroDataBody are not the same length");
    return Failure(MeasurementIoMagicianFailure::forcesAndImuHaveDifferentLengths);
  }
  const auto periodMs = framePeriod.count();
  // The period divides each timestamp below, so 0 has to be stopped here.
  if (periodMs < 1) {
    log->error("sampleRateInMs is " + std::to_string(periodMs));
    return Failure();
  }
  // The areas once per chunk: every frame of a body shares its area order.
  std::vector<OmbrilexSensorArea> areas;
  areas.reserve(areaOrder.size());
  // Resolved in the order of the ids, because position i of every force list below belongs to
  // areas[i]. One unknown id fails the chunk, since leaving it out would shift the areas after it.
  for (const auto value : areaOrder) {
    if (value.isFailure()) {
      log->error("Invalid sensor area id");
      return Failure();
    }
    auto area = ombrilexSensorAreaFromId(static_cast<std::int64_t>(value.value()));
    if (area.isFailure()) {
      log->error("Invalid sensor area id");
      return Failure();
    }
    areas.push_back(area.value());
  }
  chunk.frames.reserve(n);
  for (std::uint32_t k = 0; k < n; ++k) {
    const auto force = forces[k];
    const auto values = force.force();
    if (!values) {
      log->error("forceDataBody.force is null");
      return Failure();
    }
    // More values than areas would read past the end of `areas`. Fewer are accepted: with 16 areas
    // and 14 values, the last two areas are simply missing from the frame.
    if (values->size() > areas.size()) {
      log->error("A force list of " + std::to_string(values->size()) + " values has " + std::to_string(areas.size()) +
                 " areas");
      return Failure();
    }
    OmbrilexFrame::Forces map;
    map.reserve(values->size());
    for (std::uint32_t i = 0; i < values->size(); ++i) {
      const Force value{static_cast<double>((*values)[i])};
      // An area that occurs twice keeps its first position and takes the later value: the order A,
      // B, A with the values 1, 2, 3 gives A = 3, B = 2.
      auto existing = std::find_if(map.begin(), map.end(), [&](const auto& e) { return e.first == areas[i]; });
      if (existing != map.end()) {
        existing->second = value;
      } else {
        map.emplace_back(areas[i], value);
      }
    }
    Option<InertialDataPoint> acceleration;
    // The size test also covers a list that is present but empty, which passed the length check
    // above; such frames get no acceleration.
    if (accel && accel->size() > k) acceleration = Some(accelerationOf((*accel)[k]));
    Option<InertialDataPoint> gyroscope;
    if (gyro && gyro->size() > k) gyroscope = Some(gyroOf((*gyro)[k]));
    // The last argument is the frame number, taken from the timestamp by whole division and not
    // from k. At a period of 10 ms, 1230 ms and 1239 ms both give 123, and a chunk from the middle
    // of a file keeps its place.
    chunk.frames.emplace_back(std::move(map), std::move(acceleration), std::move(gyroscope),
                              static_cast<std::int64_t>(force.relativeTimestampMs()) / periodMs);
  }
  return Success(std::move(chunk));
}

// Joins the decoded chunks of one pass, one per device, into one measurement. The cache supplies
// the headers, and the chunks are taken by value because their frames are moved out. It is also
// called with a single device, to make the piece that goes into the frame cache.
OmbrilexMeasurement ombrilexMeasurementFromChunks(const OmbrilexFileCache& cache,
                                                  InsertionOrderedMap<OmbrilexDeviceOfflineProperties, OmbrilexChunk> chunks) {
  OmbrilexMeasurement::SensorHeaders headers;
  OmbrilexMeasurement::Data data;
  OmbrilexMeasurement::ImuSamples imu;
  std::map<std::int64_t, std::string> notes;
  const auto& devices = cache.devices();
  const auto chunkCount = static_cast<std::int64_t>(chunks.size());
  for (auto& [device, chunk] : chunks) {
    auto options = OmbrilexImuOptions::none;
    if (!chunk.frames.empty()) {
      // The first frame speaks for the whole chunk. ombrilexChunkFromDrevix gives a sample either
      // to every frame or to none, so looking at one is enough; a chunk without frames gets the
      // option none.
      const auto& first = chunk.frames.front();
      const bool a = first.acceleration().isSome();
      const bool g = first.gyroscopeData().isSome();
      options = a && g ? OmbrilexImuOptions::accelAndGyro
                : a    ? OmbrilexImuOptions::accel
                : g    ? OmbrilexImuOptions::gyro
                       : OmbrilexImuOptions::none;
    }
    // The properties and the sensor header get the same options, so the two cannot disagree. The
    // header is looked up with the device as it was passed in, not with these changed properties.
    auto properties = device.withImuOptions(options);
    const auto entry = std::find_if(devices.begin(), devices.end(), [&](const auto& e) { return e.first == device; });
    auto header = entry != devices.end() ? entry->second.sensorHeader : OmbrilexMeasurementSensorHeader{};
    headers.emplace_back(properties, header.withImuOptions(options));
    data.emplace_back(std::move(properties), std::move(chunk.frames));
    imu.insert(imu.end(), chunk.smartphoneImu.begin(), chunk.smartphoneImu.end());
    // Notes of all devices share one map, so at equal times the text of the later device stays.
    for (const auto& [time, text] : chunk.notes) notes[time] = text;
  }
  bool phoneAccel = false;
  bool phoneGyro = false;
  for (const auto& group : imu) {
    for (const auto& sample : group) {
      (sample.kind() == InertialDataPoint::Kind::acceleration ? phoneAccel : phoneGyro) = true;
    }
  }
  const auto& firstHeader = headers.empty() ? OmbrilexMeasurementSensorHeader{} : headers.front().second;
  const auto table = cache.mainHeader();
  OmbrilexMeasurementMainHeader main;
  if (table) {
    // The total and the period are those of the first device in the pass, and chunkCount is the
    // number of devices joined here. Without a header table in the cache, `main` keeps its default
    // values.
    main = getOmbrilexMainHeader(*table, static_cast<std::int64_t>(notes.size()), firstHeader.totalFramesCount, phoneAccel,
                                 phoneGyro, chunkCount, firstHeader.timePerFrameMs);
  }
  // Counted before the list is moved into the option below; afterwards the size would no longer be
  // that of the samples.
  const auto groups = static_cast<std::int64_t>(imu.size());
  Option<OmbrilexMeasurement::ImuSamples> imuOption;
  if (!imu.empty()) imuOption = Some(std::move(imu));
  return OmbrilexMeasurement(std::move(main), std::move(headers), OmbrilexMeasurementAccelerationGyroHeader{groups},
                             OmbrilexMeasurementSynchronizationHeader{0}, std::move(imuOption), std::move(notes),
                             std::move(data), cache.framePeriod());
}

// Reads one chunk from an open stream. It sets the position itself, so calls on the same stream
// may come in any order.
Result<DrevixReadFailure, zb::Drevix> readDrevixAt(std::istream& file, const ChunkRange& range) {
  // The read covers the separator that follows range.end as well. A range from 100 to 400 thus
  // reads 300 bytes plus the separator, and a length no longer than the separator means that the
  // range is empty or runs backwards.
  const auto length = range.end + kSeparatorLength - range.start;
  // The index comes from the file: a range that runs backwards or past any sane part is refused
  // before anything is allocated.
  if (range.start < 0 || length <= kSeparatorLength ||
      length > static_cast<std::int64_t>(kMaxInflatedDrevixPartBytes)) {
    measurementIoLog()->error("A chunk range " + std::to_string(range.start) + ".." + std::to_string(range.end) +
                              " cannot be read");
    return Failure(DrevixReadFailure{});
  }
  // A stream that failed on an earlier chunk would refuse to seek or read; clearing its state lets
  // the next chunk of the same stream be tried.
  file.clear();
  file.seekg(0, std::ios::end);
  const std::int64_t size = file.tellg();
  // Written as a subtraction so that a huge start from the index is never added to anything. With
  // a size of 1000 and a length of 300, the last start allowed is 700.
  if (size < 0 || range.start > size - length) {
    measurementIoLog()->error("A chunk at " + std::to_string(range.start) + " runs past the end of the file");
    return Failure(DrevixReadFailure{});
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  file.seekg(range.start);
  file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
  // The size was only a snapshot: a file cut short since then delivers fewer bytes, and the rest
  // of the buffer would be zeros taken for data.
  if (file.gcount() != length) {
    measurementIoLog()->error("A chunk at " + std::to_string(range.start) + " runs past the end of the file");
    return Failure(DrevixReadFailure{});
  }
  const auto settings = zb::deploymentBufferEncryptionSettings();
  if (settings.isFailure()) {
    measurementIoLog()->error(settings.failure().value_or("No buffer encryption key"));
    return Failure(DrevixReadFailure{});
  }
  return drevixFromUint8List(bytes, settings.value());
}

// ---------------------------------------------------------------------------------------------

Result<MeasurementIoMagicianFailure, OmbrilexRawPassReader> OmbrilexRawPassReader::open(const std::filesystem::path& file) {
  auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
  if (!*stream) {
    measurementIoLog()->warning("File at " + file.string() + " cannot be opened");
    return Failure(MeasurementIoMagicianFailure::fileOpenFailure);
  }
  auto structure = readLoadFileStructure(*stream, file.string());
  if (structure.isFailure()) return PassOnFailure{structure.failure()};
  auto cache = OmbrilexFileCache::fromStructure(std::move(structure).value());
  if (cache.isFailure()) {
    measurementIoLog()->error("No file cache for " + file.string() + ": " + cache.failure().value_or(""));
    return Failure();
  }
  OmbrilexRawPassReader reader;
  reader._path = file.string();
  reader._file = std::move(stream);
  reader._cache = std::make_shared<const OmbrilexFileCache>(std::move(cache).value());
  // The device with the most chunks sets the count: with 5 and 3 chunks there are 5 passes, and
  // the last two hold the first device only.
  for (const auto& [_, device] : reader._cache->devices()) reader._passes = std::max(reader._passes, device.chunks.size());
  return Success(std::move(reader));
}

// Delivers the next pass that has at least one readable device, and nothing once the file is
// through. Passes go by chunk index, not by frame number. A chunk that fails costs only that
// device's part of the pass, where the window readers would give up the whole read.
std::optional<OmbrilexMeasurement> OmbrilexRawPassReader::next() {
  while (_next < _passes) {
    // Counted up before the read, so a pass in which every chunk fails is left behind and the loop
    // cannot stay on it.
    const auto pass = _next++;
    InsertionOrderedMap<OmbrilexDeviceOfflineProperties, OmbrilexChunk> chunks;
    for (const auto& [device, entry] : _cache->devices()) {
      if (entry.chunks.size() <= pass) continue;
      auto drevix = readDrevixAt(*_file, entry.chunks[pass]);
      // A failed read becomes a failed chunk, so that the one test below handles unreadable,
      // undecodable and empty chunks alike.
      auto chunk = drevix.isFailure() ? Result<MeasurementIoMagicianFailure, OmbrilexChunk>(Failure())
                                      : ombrilexChunkFromDrevix(drevix.value(), periodOf(entry));
      if (chunk.isFailure() || chunk.value().frames.empty()) {
        measurementIoLog()->error("Failed to read chunk for " + device.name());
        continue;
      }
      chunks.emplace_back(device, std::move(chunk).value());
    }
    if (!chunks.empty()) return ombrilexMeasurementFromChunks(*_cache, std::move(chunks));
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------------------------

Result<MeasurementIoMagicianFailure, OmbrilexWindowReader> OmbrilexWindowReader::open(const std::filesystem::path& file) {
  auto structure = readLoadFileStructure(file);
  if (structure.isFailure()) return PassOnFailure{structure.failure()};
  auto cache = OmbrilexFileCache::fromStructure(std::move(structure).value());
  if (cache.isFailure()) {
    measurementIoLog()->error("Unexpected exception " + cache.failure().value_or("") + ", " + file.string());
    return Failure(MeasurementIoMagicianFailure::unknownFailure);
  }
  OmbrilexWindowReader reader;
  reader._file = file;
  reader._cache = std::make_shared<const OmbrilexFileCache>(std::move(cache).value());
  std::vector<std::vector<ChunkRange>> ranges;
  for (const auto& [_, device] : reader._cache->devices()) ranges.push_back(device.chunks);
  // Checked here because read() relies on ranges that fit together; a reader for a file that fails
  // the check is never handed out.
  if (auto valid = OmbrilexMeasurementFlatbufferDeserializer::validateRanges(ranges); valid.isFailure()) {
    return PassOnFailure{valid.failure()};
  }
  return Success(std::move(reader));
}

// Reads and decodes on the calling thread and keeps nothing between calls: the same window read
// twice goes to the disk twice. Any chunk that fails or has the wrong number of frames fails the
// whole window.
Result<MeasurementIoMagicianFailure, OmbrilexMeasurement> OmbrilexWindowReader::read(std::int64_t start, std::int64_t end) const {
  std::tie(start, end) = clampedWindow(start, end);
  const auto& devices = _cache->devices();
  std::size_t passes = 0;
  const auto kept = chunksOfWindow(*_cache, start, end, passes);
  if (passes == 0) return measurementWithoutFrames(*_cache);
  std::vector<OmbrilexMeasurement> measurements;
  measurements.reserve(passes);
  for (std::size_t pass = 0; pass < passes; ++pass) {
    std::vector<PassJob> jobs;
    std::vector<std::size_t> jobDevice;
    for (std::size_t k = 0; k < devices.size(); ++k) {
      if (kept[k].size() <= pass) continue;
      const auto& range = *kept[k][pass];
      // No cached drevix is passed, so runPass reads every chunk from the file.
      jobs.push_back({{devices[k].first, range.end, range.start}, range, periodOf(devices[k].second), std::nullopt});
      // Devices without a chunk in this pass get no job, so job indices and device indices drift
      // apart. If devices 0 and 2 have one, jobDevice is {0, 2} and outcome 1 belongs to device 2.
      jobDevice.push_back(k);
    }
    auto outcomes = runPass(_file, jobs);
    InsertionOrderedMap<OmbrilexDeviceOfflineProperties, OmbrilexChunk> chunks;
    for (std::size_t j = 0; j < jobs.size(); ++j) {
      auto& chunk = outcomes[j].chunk;
      if (chunk.isFailure()) return PassOnFailure{chunk.failure()};
      if (!holdsItsFrames(jobs[j].range, chunk.value(), devices[jobDevice[j]].first)) {
        return Failure(MeasurementIoMagicianFailure::chunkSizeAndFrameCountDesync);
      }
      chunks.emplace_back(devices[jobDevice[j]].first, std::move(chunk).value());
    }
    measurements.push_back(ombrilexMeasurementFromChunks(*_cache, std::move(chunks)));
  }
  std::map<std::string, std::int64_t> firstFrames;
  for (std::size_t k = 0; k < devices.size(); ++k) {
    // The frame at which the device's first kept chunk begins, which may lie before the window:
    // for a chunk 100-199 and a start of 150 it is 100.
    if (!kept[k].empty()) firstFrames[devices[k].first.name()] = kept[k].front()->firstFrameNumber;
  }
  auto combined = OmbrilexCombiner::combineFullMeasurements(start, end, firstFrames, std::move(measurements),
                                                           _cache->timestampNotes());
  if (!combined) return Failure(MeasurementIoMagicianFailure::noMeasurementsFound);
  return Success(std::move(*combined));
}

// The coroutines call shared_from_this(), which works only on an object that a shared_ptr already
// owns, so instances are made here.
std::shared_ptr<OmbrilexMeasurementFlatbufferDeserializer> OmbrilexMeasurementFlatbufferDeserializer::create(
    std::filesystem::path file, std::int64_t drevixCacheSize) {
  return std::shared_ptr<OmbrilexMeasurementFlatbufferDeserializer>(
      new OmbrilexMeasurementFlatbufferDeserializer(std::move(file), drevixCacheSize));
}

// `_readFile` is copied from the member, since the parameter has been moved from by then. Members
// are built in the order of their declaration, so `_file` must be declared first. For a path that
// is not a pdo path the two stay equal.
OmbrilexMeasurementFlatbufferDeserializer::OmbrilexMeasurementFlatbufferDeserializer(std::filesystem::path file,
                                                                                     std::int64_t drevixCacheSize)
    : _file(std::move(file)), _readFile(_file), _drevixCacheSize(drevixCacheSize) {}

// Both file kinds number their chunks alike: one check serves them.
Result<MeasurementIoMagicianFailure> OmbrilexMeasurementFlatbufferDeserializer::validateRanges(
    const std::vector<std::vector<ChunkRange>>& deviceRanges) {
  return TesmarMeasurementFlatbufferDeserializer::validateRanges(deviceRanges);
}

// The starts come in the order in which the entries were added, not sorted by position.
std::vector<std::int64_t> OmbrilexMeasurementFlatbufferDeserializer::drevixCacheStarts() const {
  std::vector<std::int64_t> starts;
  for (const auto& [key, _] : _drevixCache) starts.push_back(key.start);
  return starts;
}

// Creates workers on demand up to the lane asked for. Each is held by pointer, so a reference
// returned earlier stays valid when the list grows.
WorkerThread& OmbrilexMeasurementFlatbufferDeserializer::worker(std::size_t lane) {
  while (_workers.size() <= lane) _workers.push_back(std::make_unique<WorkerThread>("load chunks"));
  return *_workers[lane];
}

// The pointer leads into the cache's own storage and is valid only until the cache next changes;
// partial() therefore copies the drevix into the job at once.
const zb::Drevix* OmbrilexMeasurementFlatbufferDeserializer::cachedDrevix(const DrevixKey& key) const {
  for (const auto& [cached, drevix] : _drevixCache) {
    if (cached == key) return &drevix;
  }
  return nullptr;
}

void OmbrilexMeasurementFlatbufferDeserializer::addToDrevixCache(const DrevixKey& key, zb::Drevix drevix) {
  // Also guards the loop below: with a limit of 0 the loop would run on an empty cache and ask for
  // its back().
  if (_drevixCacheSize <= 0) return;
  if (cachedDrevix(key)) return;
  while (static_cast<std::int64_t>(_drevixCache.size()) >= _drevixCacheSize) {
    // Drops from the end that the reading moves away from. With starts 100, 200, 300 and a limit
    // of 3, a new 400 drops 100, and a new 50 drops 300, which keeps the neighbours of a backward
    // read. A start in between, such as 150, drops the front.
    if (key.start < _drevixCache.back().first.start && !(key.start > _drevixCache.front().first.start)) {
      _drevixCache.pop_back();
    } else {
      _drevixCache.erase(_drevixCache.begin());
    }
  }
  _drevixCache.emplace_back(key, std::move(drevix));
}

// Returns the structure in use and reads it only when none is held. For a pdo path the file is
// resolved first on every call, so a changed file is noticed before any cached structure is
// returned.
QCoro::Task<Result<MeasurementIoMagicianFailure, std::shared_ptr<const OmbrilexFileCache>>>
OmbrilexMeasurementFlatbufferDeserializer::ensureFileCache(bool validate) {
  // Holds the object alive while the coroutine is suspended, even if the caller lets go of it; the
  // other coroutines here do the same.
  auto self = shared_from_this();
  if (isPdoPath(_file)) {
    if (!_pdoView) _pdoView = PdoLoadFile::create(_file);
    auto resolved = co_await _pdoView->resolve();
    if (resolved.isFailure()) co_return PassOnFailure{resolved.failure()};
    if (resolved.value() != _readFile) {
      // A new version of the file: nothing read from the earlier one stays.
      _readFile = resolved.value();
      // These entries are found by byte offsets and frame numbers, which may stand for other
      // content in the new file.
      _fileCache.reset();
      _drevixCache.clear();
      _frameCache = OmbrilexDeserializerCache{kFramesCachedPerDevice};
    }
  }
  if (_fileCache) co_return Success(_fileCache);
  auto structure = co_await runOnWorker(worker(0), [file = _readFile] { return readLoadFileStructure(file); });
  if (structure.isFailure()) co_return PassOnFailure{structure.failure()};
  // Only logged here; an empty device list is still passed on to fromStructure.
  if (structure.value().devices.empty()) measurementIoLog()->error("No devices found in file cache");
  auto cache = OmbrilexFileCache::fromStructure(std::move(structure).value());
  if (cache.isFailure()) {
    measurementIoLog()->error("Unexpected exception " + cache.failure().value_or("") + ", " + _file.string());
    co_return Failure(MeasurementIoMagicianFailure::unknownFailure);
  }
  _fileCache = std::make_shared<const OmbrilexFileCache>(std::move(cache).value());
  // Checked once, when the structure is first read; the cache stays even when the check fails.
  if (validate) {
    std::vector<std::vector<ChunkRange>> ranges;
    for (const auto& [_, device] : _fileCache->devices()) ranges.push_back(device.chunks);
    if (auto valid = validateRanges(ranges); valid.isFailure()) co_return PassOnFailure{valid.failure()};
  }
  co_return Success(_fileCache);
}

QCoro::Task<Result<MeasurementIoMagicianFailure, OmbrilexFileStructure>>
OmbrilexMeasurementFlatbufferDeserializer::getLoadFileStructure(bool ignoreCache) {
  auto self = shared_from_this();
  // Makes ensureFileCache read the structure again. A read already under way holds its own
  // shared_ptr to the old one and is not disturbed.
  if (ignoreCache) _fileCache.reset();
  auto cache = co_await ensureFileCache(false);
  if (cache.isFailure()) co_return PassOnFailure{cache.failure()};
  co_return Success(cache.value()->fileStructure());
}

QCoro::Task<Result<MeasurementIoMagicianFailure, RawMeasurementInformation>>
OmbrilexMeasurementFlatbufferDeserializer::rawInfo() {
  auto self = shared_from_this();
  auto cache = co_await ensureFileCache(false);
  if (cache.isFailure()) co_return Failure();
  RawMeasurementInformation info;
  // The highest last frame number among the devices, so a shorter device does not limit it.
  for (const auto& [_, last] : cache.value()->deviceToLastFrameNumber()) info.maxFrameNumber = std::max(info.maxFrameNumber, last);
  info.framePeriod = cache.value()->framePeriod();
  co_return Success(info);
}

OmbrilexMeasurementFlatbufferDeserializer::MeasurementResult OmbrilexMeasurementFlatbufferDeserializer::emptyMeasurement(
    const OmbrilexFileCache& cache) const {
  return measurementWithoutFrames(cache);
}

// The public way to a window: answers from the frame cache if it can and otherwise leaves the work
// to partial(). Exceptions from there are turned into a failure, so the caller gets a result in
// either case.
QCoro::Task<OmbrilexMeasurementFlatbufferDeserializer::MeasurementResult>
OmbrilexMeasurementFlatbufferDeserializer::partialMeasurementByFrameNumber(std::int64_t start, std::int64_t end,
                                                                           Progress progress) {
  auto self = shared_from_this();
  measurementIoLog()->trace("Partial read from " + std::to_string(start) + " - " + std::to_string(end));
  // Has to come before the clamping, which turns a reversed window into 0 and 0 and so hides that
  // it was reversed. Such a call reports no progress.
  if (end < start) progress = {};
  std::tie(start, end) = clampedWindow(start, end);
  // The lookup needs the last frame numbers and notes of the structure, so the first call on a new
  // object skips it. A hit returns before any progress is reported.
  if (_fileCache) {
    if (auto hit = _frameCache.getMeasurementOrNull(start, end, _fileCache->deviceToLastFrameNumber(),
                                                    _fileCache->timestampNotes())) {
      co_return Success(std::move(*hit));
    }
  }
  if (progress) progress(0.0);
  MeasurementResult result = Failure();
  try {
    result = co_await partial(start, end, progress);
  } catch (const std::exception& error) {
    measurementIoLog()->error(std::string("Unexpected exception ") + error.what() + ", " + _file.string(),
                              {.stackTrace = StackTrace::current()});
    co_return Failure(MeasurementIoMagicianFailure::unknownFailure);
  }
  // A broken header is passed on without this log entry; other failures are logged and returned
  // unchanged.
  if (result.isFailure() && result.failure() != MeasurementIoMagicianFailure::headerIsBroken) {
    measurementIoLog()->error("Partial measurement by frame number error: " +
                              (result.failure() ? std::string(nameOf(*result.failure())) : std::string("Failure")));
  }
  co_return result;
}

// Runs in four steps: choose the chunks and look them up in the caches, read the rest on the
// workers, build one measurement per pass, and combine the passes into the window. Both caches are
// read before the workers start and written after all of them are done.
QCoro::Task<OmbrilexMeasurementFlatbufferDeserializer::MeasurementResult>
OmbrilexMeasurementFlatbufferDeserializer::partial(std::int64_t start, std::int64_t end, const Progress& progress) {
  auto self = shared_from_this();
  auto built = co_await ensureFileCache(true);
  if (built.isFailure()) co_return PassOnFailure{built.failure()};
  // A copy of the shared_ptr: `devices` and the pointers in `kept` lead into this structure and
  // must survive a reset of `_fileCache` while this coroutine waits.
  const auto cache = built.value();
  const auto& devices = cache->devices();

  std::size_t passes = 0;
  const auto kept = chunksOfWindow(*cache, start, end, passes);
  if (passes == 0) co_return emptyMeasurement(*cache);

  // Chunks held in the frame cache are taken from memory. The rest are read and decoded on the
  // reader's workers, one job per read on each: the devices are shared out among them, and each
  // reports a pass once its part of it is done.
  std::vector<std::vector<OmbrilexCachedChunk>> fromCache(passes, std::vector<OmbrilexCachedChunk>(devices.size()));
  // Both tables are indexed [pass][device]. For a kept chunk exactly one of them has an entry,
  // either the cached piece or a job; for a device without a chunk in that pass both stay empty.
  std::vector<std::vector<std::optional<PassJob>>> jobs(passes, std::vector<std::optional<PassJob>>(devices.size()));
  std::vector<double> progressAfter(passes, 0.0);
  std::size_t gathered = 0;
  for (std::size_t pass = 0; pass < passes; ++pass) {
    for (std::size_t k = 0; k < devices.size(); ++k) {
      const auto& [device, entry] = devices[k];
      if (kept[k].size() <= pass) {
        measurementIoLog()->debug("Done reading chunks for " + device.name());
        continue;
      }
      // Counts chunks from the frame cache as well, so progress measures how much of the window is
      // ready and not how much was read.
      ++gathered;
      const auto& range = *kept[k][pass];
      if (const auto* cached = _frameCache.exactly(device, {range.firstFrameNumber, range.lastFrameNumber})) {
        fromCache[pass][k] = *cached;
        continue;
      }
      DrevixKey key{device, range.end, range.start};
      const auto* drevix = cachedDrevix(key);
      if (drevix) {
        ++_drevixCacheHits;
        measurementIoLog()->trace("drevix cache hit");
      } else {
        measurementIoLog()->trace("drevix cache miss");
      }
      // The drevix is copied, because the cache may drop its entry while the worker still decodes.
      // Such a job needs no file access, only decoding.
      jobs[pass][k] = PassJob{std::move(key), range, periodOf(entry), drevix ? std::optional<zb::Drevix>(*drevix) : std::nullopt};
    }
    const double share = static_cast<double>(gathered) / static_cast<double>(std::max<std::size_t>(devices.size(), 1));
    // With 2 devices that both have a chunk in each of 4 passes, the first pass brings gathered to
    // 2, the share to 1 and the progress to 25.
    progressAfter[pass] = std::min(100.0, share / static_cast<double>(passes) * 100.0);
  }
  // No more lanes than devices, since a device is never split between lanes, and at least one.
  const std::size_t laneCount = std::clamp<std::size_t>(devices.size(), 1, kWorkers);
  // A pass's progress is told once every lane is done with it, passes in order.
  std::optional<MessageReceiver<std::size_t>> progressReceiver;
  std::optional<MessageReceiver<std::size_t>::Sender> progressSender;
  if (progress) {
    // Held by pointer so that the callback, which captures by value, can count on from one call to
    // the next.
    auto lanesDone = std::make_shared<std::vector<std::size_t>>(passes, 0);
    auto told = std::make_shared<std::size_t>(0);
    // With 2 lanes, if lane 0 finishes passes 0 and 1 first, the counts are 1 and 1 and nothing is
    // told. When lane 1 finishes pass 0 its count becomes 2 and its progress goes out; pass 1
    // follows once lane 1 is through with that too.
    progressReceiver.emplace([progress, progressAfter, lanesDone, told, laneCount](std::size_t pass) {
      ++(*lanesDone)[pass];
      while (*told < lanesDone->size() && (*lanesDone)[*told] == laneCount) progress(progressAfter[(*told)++]);
    });
    progressSender = progressReceiver->sender();
  }
  using LaneOutcomes = std::vector<std::vector<std::optional<PassOutcome>>>;  // [pass][device]
  std::vector<QCoro::Task<LaneOutcomes>> lanes;
  for (std::size_t lane = 0; lane < laneCount; ++lane) {
    std::vector<std::vector<std::optional<PassJob>>> own(passes, std::vector<std::optional<PassJob>>(devices.size()));
    for (std::size_t pass = 0; pass < passes; ++pass) {
      // Every laneCount-th device from `lane` on: with 5 devices and 2 lanes, lane 0 has 0, 2 and
      // 4 and lane 1 has 1 and 3. The collecting loop below must use the same stride.
      for (std::size_t k = lane; k < devices.size(); k += laneCount) own[pass][k] = std::move(jobs[pass][k]);
    }
    // The job captures its input by value and not `this`, so it shares no caches with the
    // coroutine. It is mutable because it moves the jobs out of its own table.
    lanes.push_back(runOnWorker(worker(lane), [file = _readFile, own = std::move(own), progressSender]() mutable {
      LaneOutcomes done(own.size());
      for (std::size_t pass = 0; pass < own.size(); ++pass) {
        done[pass].resize(own[pass].size());
        std::vector<PassJob> passJobs;
        std::vector<std::size_t> of;
        for (std::size_t k = 0; k < own[pass].size(); ++k) {
          if (!own[pass][k]) continue;
          passJobs.push_back(std::move(*own[pass][k]));
          // Remembers the device of each packed job, since runPass answers by job index and the
          // result table goes by device.
          of.push_back(k);
        }
        auto outcomes = passJobs.empty() ? std::vector<PassOutcome>{} : runPass(file, passJobs);
        for (std::size_t j = 0; j < of.size(); ++j) done[pass][of[j]] = std::move(outcomes[j]);
        // Sent even when this lane had nothing to do in the pass: the receiver waits for laneCount
        // reports, and a missing one would hold back this pass and all later ones.
        if (progressSender) progressSender->send(pass);
      }
      return done;
    }));
  }
  LaneOutcomes passOutcomes(passes, std::vector<std::optional<PassOutcome>>(devices.size()));
  // All lanes have been handed their work before the first one is awaited, so waiting for them in
  // order does not make them run one after another.
  for (std::size_t lane = 0; lane < laneCount; ++lane) {
    auto done = co_await std::move(lanes[lane]);
    for (std::size_t pass = 0; pass < passes; ++pass) {
      for (std::size_t k = lane; k < devices.size(); k += laneCount) passOutcomes[pass][k] = std::move(done[pass][k]);
    }
  }

  // The passes' headers and notes; their frames stay in the shared chunks until the window copies them.
  std::vector<OmbrilexMeasurement> passMeasurements;
  passMeasurements.reserve(passes);
  OmbrilexPassFrames passFrames;
  passFrames.reserve(passes);
  std::vector<OmbrilexCachedChunk> heldChunks;  // from the cache, kept alive here even when it drops them
  std::vector<std::shared_ptr<OmbrilexMeasurement>> decoded;  // decoded now, shared with the cache
  for (std::size_t pass = 0; pass < passes; ++pass) {
    std::vector<OmbrilexCachedChunk> pieces;
    for (std::size_t k = 0; k < devices.size(); ++k) {
      if (kept[k].size() <= pass) continue;
      const auto& [device, entry] = devices[k];
      if (fromCache[pass][k]) {
        pieces.push_back(std::move(fromCache[pass][k]));
        continue;
      }
      // Always filled at this point: a kept chunk that did not come from the frame cache had a
      // job, and runPass gives every job an outcome.
      auto& outcome = *passOutcomes[pass][k];
      const auto& range = *kept[k][pass];
      const DrevixKey key{device, range.end, range.start};
      // Set only when the chunk was read from the file now. It is stored before the decoding
      // result is looked at, so a drevix that was read but could not be decoded is kept too.
      if (outcome.drevix) {
        ++_chunkReads;
        addToDrevixCache(key, std::move(*outcome.drevix));
      }
      if (outcome.chunk.isFailure()) co_return PassOnFailure{outcome.chunk.failure()};
      if (!holdsItsFrames(range, outcome.chunk.value(), device)) {
        co_return Failure(MeasurementIoMagicianFailure::chunkSizeAndFrameCountDesync);
      }
      InsertionOrderedMap<OmbrilexDeviceOfflineProperties, OmbrilexChunk> one;
      one.emplace_back(device, std::move(outcome.chunk).value());
      // Decoded once: the cache and this read share the chunk.
      auto measurement = std::make_shared<OmbrilexMeasurement>(ombrilexMeasurementFromChunks(*cache, std::move(one)));
      _frameCache.addToCache(range.firstFrameNumber, range.lastFrameNumber, device, measurement);
      pieces.push_back(measurement);
      decoded.push_back(std::move(measurement));
    }
    std::vector<OmbrilexMeasurement> heads;
    heads.reserve(pieces.size());
    auto& frames = passFrames.emplace_back();
    // passFrames takes addresses of the frame lists inside the pieces, so every piece must live
    // until the window is combined. `decoded` and `heldChunks` see to that, as `pieces` itself
    // ends with the pass.
    for (const auto& piece : pieces) {
      heads.push_back(OmbrilexCombiner::withoutFrames(*piece));
      for (const auto& [device, list] : piece->data()) {
        auto found = std::find_if(frames.begin(), frames.end(), [&](const auto& entry) { return entry.first == device; });
        if (found != frames.end()) {
          found->second = {{&list, nullptr}};  // a later device wins, as in the combined pass
        } else {
          frames.emplace_back(device, std::vector<OmbrilexHeldFrames>{{&list, nullptr}});
        }
      }
    }
    for (auto& piece : pieces) {
      const bool decodedNow = std::any_of(decoded.begin(), decoded.end(), [&](const auto& d) { return d == piece; });
      // Moving the shared_ptr leaves the measurement where it is, so the addresses stay good.
      // Chunks decoded now are left out, because a further owner here would keep their use count
      // above 1 and prevent the move further down.
      if (!decodedNow) heldChunks.push_back(std::move(piece));
    }
    passMeasurements.push_back(OmbrilexCombiner::combineDifferentDevices(std::move(heads)));
  }
  // The frames of chunks decoded now that the cache has already dropped again are this read's
  // alone: they move into the window instead of being copied.
  std::vector<OmbrilexMeasurement::Data> taken;
  for (auto& chunk : decoded) {
    // A count of 1 means that only `decoded` holds the chunk, so nobody else can see its frames
    // disappear. While the cache still shares it, the frames have to be copied.
    if (chunk.use_count() != 1) continue;
    // `taken` now owns the lists and has to live until the combiner has run. Its own growth only
    // moves the outer vectors, so the addresses of the lists do not change.
    auto& data = taken.emplace_back(chunk->takeData());  // the lists keep their places
    // Finds the entries that point at this list and marks them as movable; entries left at nullptr
    // are only to be copied from.
    for (auto& [device, list] : data) {
      for (auto& pass : passFrames) {
        for (auto& [_, lists] : pass) {
          for (auto& held : lists) {
            if (held.frames == &list) held.movable = &list;
          }
        }
      }
    }
  }

  std::map<std::string, std::int64_t> firstFrames;
  for (std::size_t k = 0; k < devices.size(); ++k) {
    if (!kept[k].empty()) firstFrames[devices[k].first.name()] = kept[k].front()->firstFrameNumber;
  }
  // The raw pointers in passFrames are used here for the last time, while `heldChunks`, `decoded`
  // and `taken` are all still in scope.
  auto combined = OmbrilexCombiner::combineFullMeasurements(start, end, firstFrames, std::move(passMeasurements), passFrames,
                                                           cache->timestampNotes());
  if (!combined) co_return Failure(MeasurementIoMagicianFailure::noMeasurementsFound);
  co_return Success(std::move(*combined));
}

}  // namespace quantorium
