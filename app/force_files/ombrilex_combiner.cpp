/*
 * Joins measurements into one, either device by device or pass by pass, and cuts the result to a
 * range of frame numbers. The full combination takes headers and the device list from the first
 * measurement, merges the notes, and asks a callback for each device's frames, so frames can be
 * moved out of owned passes or copied from lists held elsewhere. The file cache derives unique
 * device keys, chunk ranges and headers from a parsed file structure. The deserializer cache
 * answers a request from cached chunks by stripping their frames, merging the devices, and handing
 * the frames over separately as one pass. Device maps are insertion-ordered lists searched
 * linearly, and their order carries through to the result.
 */
#include "force_files/ombrilex_combiner.h"

#include <algorithm>
#include <set>
#include <utility>

#include "foundation/failure_reason.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

// A replaced value stays at the position where its key first appeared, so the device order is set
// by first appearance and not by the last write.
template <class K, class V>
void putLaterWins(InsertionOrderedMap<K, V>& map, const K& key, V value) {
  for (auto& entry : map) {
    if (entry.first == key) {
      entry.second = std::move(value);
      return;
    }
  }
  map.emplace_back(key, std::move(value));
}

// The pointer refers into the map itself, so it holds only until the map is changed or destroyed.
// A missing key gives nullptr.
template <class K, class V>
const V* lookup(const InsertionOrderedMap<K, V>& map, const K& key) {
  for (const auto& entry : map) {
    if (entry.first == key) return &entry.second;
  }
  return nullptr;
}

// Treats the lists as one long sequence and copies `take` elements after the first `skip`. With
// two lists of 5, skip 7 and take 2, the first list is passed over and leaves skip at 2, so
// elements 2 and 3 of the second list are copied. A range running past the end gives a shorter
// result, not a failure.
template <class T>
std::vector<T> window(const std::vector<const std::vector<T>*>& lists, std::int64_t skip, std::int64_t take) {
  std::vector<T> out;
  if (take <= 0) return out;
  std::int64_t held = 0;
  for (const auto* list : lists) held += static_cast<std::int64_t>(list->size());
  // The clamp covers both ends: a skip beyond what is held would give a negative size, and a huge
  // `take` would reserve far more than can be filled.
  out.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(held - skip, 0, take)));
  for (const auto* list : lists) {
    const auto size = static_cast<std::int64_t>(list->size());
    if (skip >= size) {
      skip -= size;
      continue;
    }
    const auto from = list->begin() + skip;
    const auto count = std::min<std::int64_t>(size - skip, take - static_cast<std::int64_t>(out.size()));
    out.insert(out.end(), from, from + count);
    // The start offset applies to the first contributing list alone; the lists after it are read
    // from their beginning.
    skip = 0;
    if (static_cast<std::int64_t>(out.size()) == take) break;
  }
  return out;
}

// The same over held lists, moving out of those that may be moved from.
std::vector<OmbrilexFrame> window(const std::vector<OmbrilexHeldFrames>& lists, std::int64_t skip, std::int64_t take) {
  std::vector<OmbrilexFrame> out;
  if (take <= 0) return out;
  std::int64_t held = 0;
  for (const auto& list : lists) held += static_cast<std::int64_t>(list.frames->size());
  out.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(held - skip, 0, take)));
  for (const auto& list : lists) {
    const auto size = static_cast<std::int64_t>(list.frames->size());
    if (skip >= size) {
      skip -= size;
      continue;
    }
    const auto count = std::min<std::int64_t>(size - skip, take - static_cast<std::int64_t>(out.size()));
    // The length was measured on `frames`, so `movable` must point at a list at least as long.
    // Moved-from frames stay in that list as emptied elements; its size does not change, and a
    // second window over the same range would find them spent.
    if (list.movable) {
      const auto from = list.movable->begin() + skip;
      out.insert(out.end(), std::make_move_iterator(from), std::make_move_iterator(from + count));
    } else {
      const auto from = list.frames->begin() + skip;
      out.insert(out.end(), from, from + count);
    }
    skip = 0;
    if (static_cast<std::int64_t>(out.size()) == take) break;
  }
  return out;
}

// The same, moving the frames out of lists the caller gives up.
template <class T>
std::vector<T> windowMoving(const std::vector<std::vector<T>*>& lists, std::int64_t skip, std::int64_t take) {
  std::vector<T> out;
  if (take <= 0) return out;
  for (auto* list : lists) {
    const auto size = static_cast<std::int64_t>(list->size());
    if (skip >= size) {
      skip -= size;
      continue;
    }
    const auto from = list->begin() + skip;
    const auto count = std::min<std::int64_t>(size - skip, take - static_cast<std::int64_t>(out.size()));
    // An estimate made at the first contributing list, assuming the others are about as long:
    // three lists of 100 reserve 300 for a take of 1000, but 250 for a take of 250. If later lists
    // are longer the vector simply grows.
    if (out.empty()) out.reserve(static_cast<std::size_t>(std::min<std::int64_t>(take, size * static_cast<std::int64_t>(lists.size()))));
    out.insert(out.end(), std::make_move_iterator(from), std::make_move_iterator(from + count));
    skip = 0;
    if (static_cast<std::int64_t>(out.size()) == take) break;
  }
  return out;
}

// A diagnostic that writes debug lines and changes nothing. It compares the areas in each device's
// first frame with those its sensor header declares.
void checkSensorHeadersForMissingAreas(const OmbrilexMeasurement& m) {
  const auto log = measurementIoLog();
  for (const auto& [device, frames] : m.data()) {
    // One device without frames ends the whole check, because the comparison below reads
    // `frames.front()`.
    if (frames.empty()) return;
  }
  const auto& headers = m.sensorHeaders();
  // Data and headers are paired by position, not by device, so both lists need the same order; the
  // shorter one bounds the loop.
  for (std::size_t i = 0; i < m.data().size() && i < headers.size(); ++i) {
    const auto& [device, frames] = m.data()[i];
    std::set<OmbrilexSensorArea> expected;
    for (const auto& [area, _] : frames.front().forces()) expected.insert(area);
    std::set<OmbrilexSensorArea> declared;
    for (const auto& area : headers[i].second.areaHeaders) {
      // The range test comes before the cast so that an unknown id never becomes an enum value.
      // Such an id is then missing from `declared` and can show up as a difference.
      if (area.id >= 0 && area.id <= 10) declared.insert(static_cast<OmbrilexSensorArea>(area.id));
    }
    const auto name = device.name();
    if (expected.size() != declared.size()) {
      log->debug("length of expected areas and areas (from measurement.data) in sensor headers of " + name + " differ");
    }
    // Also catches sets of equal size with different members, for example areas 1 and 2 against 1
    // and 3. Sets of different size log both lines.
    if (expected != declared) {
      log->debug("Expected areas and areas (from measurement.data) in sensor headers of " + name + " differ");
    }
    if (const auto& sizes = device.areaSizes(); sizes && sizes->size() != expected.size()) {
      log->debug("Amount of areas in offlineproprties in measurement.data and expected areas from measurement.data.values differ for " + name);
    }
    if (const auto& sizes = headers[i].first.areaSizes(); sizes && sizes->size() != expected.size()) {
      log->debug("Amount of areas in offlineproperties in sensor header and expected areas from measurement.data.values differ for " + name);
    }
  }
}

// The passes cut to [start, end); framesOf(device, skip, take) gives a device's window of frames.
template <class FramesOf>
std::optional<OmbrilexMeasurement> combineFull(std::int64_t start, std::int64_t end,
                                               const std::map<std::string, std::int64_t>& firstFrameNumbers,
                                               std::vector<OmbrilexMeasurement>& measurements,
                                               const std::optional<TimestampNotes>& timestampNotes, FramesOf framesOf) {
  if (measurements.empty()) return std::nullopt;
  const auto& first = measurements.front();
  // An end at or before the start gives zero, so the devices remain in the result with empty frame
  // lists.
  const auto take = std::max<std::int64_t>(0, end - start);

  Option<OmbrilexMeasurement::ImuSamples> imu = None<>();
  // Samples are joined only when every pass has them; a single pass without them leaves the result
  // without any. The list of passes is not empty here, so the test cannot succeed by default.
  if (std::all_of(measurements.begin(), measurements.end(), [](const auto& m) { return m.imuData().isSome(); })) {
    std::vector<const OmbrilexMeasurement::ImuSamples*> lists;
    for (const auto& m : measurements) lists.push_back(&m.imuData().value());
    // The phone's samples are counted like the frames of the first device.
    std::int64_t held = 0;
    if (!first.data().empty()) {
      if (const auto found = firstFrameNumbers.find(first.data().front().first.name()); found != firstFrameNumbers.end()) held = found->second;
    }
    imu = Some(window(lists, std::max<std::int64_t>(0, start - held), take));
  }

  // `sampleRate()` is used as the duration of one frame. At 10 ms per frame, frames 100 to 200
  // cover the notes from 1000 ms up to, but not including, 2000 ms.
  const auto period = first.sampleRate();
  const auto fromMs = std::chrono::duration_cast<std::chrono::milliseconds>(period * start).count();
  const auto toMs = std::chrono::duration_cast<std::chrono::milliseconds>(period * end).count();
  std::map<std::int64_t, std::string> notes;
  // These notes are taken whatever their time, and entries without text are dropped. They go in
  // first, so a pass's own note at the same time replaces them.
  if (timestampNotes) {
    for (const auto& [time, text] : *timestampNotes) {
      if (text) notes[time] = *text;
    }
  }
  for (const auto& m : measurements) {
    for (const auto& [time, text] : m.notes()) {
      if (time >= fromMs && time < toMs) notes[time] = text;
    }
  }

  // The devices are copied out before the first call to `framesOf`, since that call may take the
  // data out of the measurements and leave `first.data()` without its entries.
  std::vector<OmbrilexDeviceOfflineProperties> devices;
  for (const auto& [device, _] : first.data()) devices.push_back(device);
  OmbrilexMeasurement::Data data;
  for (const auto& device : devices) {
    const auto held = firstFrameNumbers.find(device.name());
    // Turns an absolute frame number into an offset in the held frames: with start 1000 and a
    // first held frame 900, 100 frames are skipped. A device whose name is not listed is taken to
    // start at 0.
    const auto skip = std::max<std::int64_t>(0, start - (held == firstFrameNumbers.end() ? 0 : held->second));
    data.emplace_back(device, framesOf(device, skip, take));
  }

  std::int64_t imuTotal = 0;
  for (const auto& m : measurements) imuTotal += m.accelerationGyroHeader().totalFramesCount;
  auto main = first.mainHeader();
  // Counted after merging, so notes sharing a time count once.
  main.noteCount = static_cast<std::int64_t>(notes.size());
  OmbrilexMeasurement result(main, first.sensorHeaders(), OmbrilexMeasurementAccelerationGyroHeader{imuTotal},
                             first.synchronizationHeader(), std::move(imu), std::move(notes), std::move(data), period);
  checkSensorHeadersForMissingAreas(result);
  return result;
}

}  // namespace

// Needs at least one measurement. The devices and all fields but the frames come from the first
// one, and the frames are appended in the order of the list, so the caller passes the measurements
// in time order.
OmbrilexMeasurement OmbrilexCombiner::combineMeasurementsOfSameDevice(const std::vector<OmbrilexMeasurement>& measurements) {
  const auto& first = measurements.front();
  if (measurements.size() == 1) return first;
  std::size_t total = 0;
  for (const auto& m : measurements) {
    for (const auto& [_, frames] : m.data()) total += frames.size();
  }
  OmbrilexMeasurement::Data data;
  for (const auto& [device, _] : first.data()) {
    std::vector<OmbrilexFrame> frames(total, OmbrilexFrame({}, None<>(), None<>(), 0));
    std::size_t next = 0;
    for (const auto& m : measurements) {
      if (const auto* own = lookup(m.data(), device)) {
        std::copy(own->begin(), own->end(), frames.begin() + static_cast<std::ptrdiff_t>(next));
        next += own->size();
      }
    }
    data.emplace_back(device, std::move(frames));
  }
  return OmbrilexMeasurement(first.mainHeader(), first.sensorHeaders(), first.accelerationGyroHeader(),
                             first.synchronizationHeader(), first.imuData(), first.notes(), std::move(data), first.sampleRate());
}

// Needs at least one measurement. For a device or a note time that occurs twice the later
// measurement wins, while the IMU samples, synchronization header and frame period are those of
// the first.
OmbrilexMeasurement OmbrilexCombiner::combineDifferentDevices(std::vector<OmbrilexMeasurement> measurements) {
  const auto& first = measurements.front();
  OmbrilexMeasurement::Data data;
  OmbrilexMeasurement::SensorHeaders headers;
  std::map<std::int64_t, std::string> notes;
  std::int64_t noteCount = 0;
  for (auto& m : measurements) {
    // The frames are taken, not copied: the measurements are this call's own.
    for (auto& [device, frames] : m.takeData()) putLaterWins(data, device, std::move(frames));
    for (const auto& [device, header] : m.sensorHeaders()) putLaterWins(headers, device, header);
    for (const auto& [time, text] : m.notes()) notes[time] = text;
    noteCount += static_cast<std::int64_t>(m.notes().size());
  }
  auto main = first.mainHeader();
  // This counts measurements, not distinct devices, so it fits callers that pass one measurement
  // per device.
  main.sensorsCount = static_cast<std::int64_t>(measurements.size());
  main.noteCount = noteCount;
  // Built at once: each with* step would copy every frame again.
  return OmbrilexMeasurement(std::move(main), std::move(headers), first.accelerationGyroHeader(), first.synchronizationHeader(),
                             first.imuData(), std::move(notes), std::move(data), first.sampleRate());
}

// Keeps each device as a key with an empty list, because the full combination reads its device
// list from the data. Copying the measurement and clearing it would copy the frames first.
OmbrilexMeasurement OmbrilexCombiner::withoutFrames(const OmbrilexMeasurement& measurement) {
  OmbrilexMeasurement::Data devices;
  devices.reserve(measurement.data().size());
  for (const auto& [device, _] : measurement.data()) devices.emplace_back(device, std::vector<OmbrilexFrame>{});
  return OmbrilexMeasurement(measurement.mainHeader(), measurement.sensorHeaders(), measurement.accelerationGyroHeader(),
                             measurement.synchronizationHeader(), measurement.imuData(), measurement.notes(),
                             std::move(devices), measurement.sampleRate());
}

std::optional<OmbrilexMeasurement> OmbrilexCombiner::combineFullMeasurements(
    std::int64_t start, std::int64_t end, const std::map<std::string, std::int64_t>& firstFrameNumbers,
    std::vector<OmbrilexMeasurement> measurements, const std::optional<TimestampNotes>& timestampNotes) {
  // The passes are ours: their frames move into the window, taken once the devices are known.
  std::vector<OmbrilexMeasurement::Data> passes;
  return combineFull(start, end, firstFrameNumbers, measurements, timestampNotes,
                     [&](const OmbrilexDeviceOfflineProperties& device, std::int64_t skip, std::int64_t take) {
                       // Runs on the first device alone; later devices search the same taken
                       // passes. `passes` does not grow afterwards, so the pointers collected
                       // below stay valid.
                       if (passes.empty()) {
                         passes.reserve(measurements.size());
                         for (auto& m : measurements) passes.push_back(m.takeData());
                       }
                       std::vector<std::vector<OmbrilexFrame>*> lists;
                       for (auto& pass : passes) {
                         // A pass that lacks the device adds nothing, and the frames of the next
                         // pass follow directly.
                         auto found = std::find_if(pass.begin(), pass.end(), [&](const auto& entry) { return entry.first == device; });
                         if (found != pass.end()) lists.push_back(&found->second);
                       }
                       return windowMoving(lists, skip, take);
                     });
}

// The measurements supply headers, notes, IMU samples and the device list, while the frames come
// from `frames` alone. Within it the order of passes, and of lists inside a pass, is the order of
// the result.
std::optional<OmbrilexMeasurement> OmbrilexCombiner::combineFullMeasurements(
    std::int64_t start, std::int64_t end, const std::map<std::string, std::int64_t>& firstFrameNumbers,
    std::vector<OmbrilexMeasurement> measurements, const OmbrilexPassFrames& frames,
    const std::optional<TimestampNotes>& timestampNotes) {
  if (measurements.empty()) return std::nullopt;
  return combineFull(start, end, firstFrameNumbers, measurements, timestampNotes,
                     [&](const OmbrilexDeviceOfflineProperties& device, std::int64_t skip, std::int64_t take) {
                       std::vector<OmbrilexHeldFrames> lists;
                       for (const auto& pass : frames) {
                         if (const auto* own = lookup(pass, device)) lists.insert(lists.end(), own->begin(), own->end());
                       }
                       return window(lists, skip, take);
                     });
}

Result<std::string, OmbrilexFileCache> OmbrilexFileCache::fromStructure(OmbrilexFileStructure structure) {
  OmbrilexFileCache cache;
  if (!structure.devices.empty()) {
    // The first device's period stands for the file; without devices the cache keeps its default.
    cache._framePeriod = std::chrono::milliseconds(structure.devices.front().sensorHeader.timePerFrameMs());
  }
  for (const auto& device : structure.devices) {
    auto header = sensorHeaderFromDeviceStructure(device);
    auto properties = ombrilexDeviceOfflinePropertiesFromSensorHeader(header);
    if (properties.isFailure()) return Failure(
        failureReason(properties, "the device properties could not be derived from its header"));
    // Devices are keyed by their properties: a section equal to an earlier one gets a name of its
    // own rather than replacing it, so no section's frames are lost.
    const auto base = header.sensorName;
    // Three equal sections named "Left" become "Left", "Left (2)" and "Left (3)". Each name is
    // built from `base`, so suffixes do not pile up. The loop ends because the name is part of the
    // derived properties, which must be derived again after each change.
    for (int n = 2; lookup(cache._devices, properties.value()); ++n) {
      header.sensorName = base + " (" + std::to_string(n) + ")";
      properties = ombrilexDeviceOfflinePropertiesFromSensorHeader(header);
      if (properties.isFailure()) return Failure(
          failureReason(properties, "the device properties could not be derived from its header"));
    }
    cache._devices.emplace_back(properties.value(), OmbrilexDeviceChunks{device.chunkRanges, std::move(header)});
  }
  // Moved last, since the loop above reads the devices through references into the structure.
  cache._structure = std::move(structure);
  return Success(std::move(cache));
}

InsertionOrderedMap<OmbrilexDeviceOfflineProperties, std::vector<ChunkRange>> OmbrilexFileCache::ranges() const {
  InsertionOrderedMap<OmbrilexDeviceOfflineProperties, std::vector<ChunkRange>> out;
  for (const auto& [device, entry] : _devices) out.emplace_back(device, entry.chunks);
  return out;
}

// Takes the highest last frame number, so the chunks may be in any order: ends at 599 and 1199
// give 1199. A device without chunks gives -1.
InsertionOrderedMap<OmbrilexDeviceOfflineProperties, std::int64_t> OmbrilexFileCache::deviceToLastFrameNumber() const {
  InsertionOrderedMap<OmbrilexDeviceOfflineProperties, std::int64_t> out;
  for (const auto& [device, entry] : _devices) {
    std::int64_t last = -1;
    for (const auto& chunk : entry.chunks) last = std::max(last, chunk.lastFrameNumber);
    out.emplace_back(device, last);
  }
  return out;
}

// Follows the same device order as the other accessors, and a section renamed to keep its key
// unique carries the new name in its header too.
OmbrilexMeasurement::SensorHeaders OmbrilexFileCache::sensorHeaders() const {
  OmbrilexMeasurement::SensorHeaders out;
  for (const auto& [device, entry] : _devices) out.emplace_back(device, entry.sensorHeader);
  return out;
}

std::vector<OmbrilexDeviceOfflineProperties> OmbrilexFileCache::ombrilexDevices() const {
  std::vector<OmbrilexDeviceOfflineProperties> out;
  for (const auto& [device, _] : _devices) out.push_back(device);
  return out;
}

std::optional<zelvo_buffers::MainHeader> OmbrilexFileCache::mainHeader() const {
  if (_structure.devices.empty()) return std::nullopt;
  return _structure.devices.front().mainHeader;
}

// A file without a metadata block and a block without a note list both give nullopt, whereas an
// empty list gives an empty result. A note without text is kept with an empty optional, and the
// text is copied into strings of its own.
std::optional<TimestampNotes> OmbrilexFileCache::timestampNotes() const {
  if (!_structure.metadata) return std::nullopt;
  const auto list = _structure.metadata->timestampNotes();
  if (!list) return std::nullopt;
  TimestampNotes notes;
  for (const auto note : *list) {
    notes.emplace_back(note.relativeTimestampMs(), note.note() ? std::optional<std::string>(std::string(*note.note())) : std::nullopt);
  }
  return notes;
}

std::optional<OmbrilexMeasurement> OmbrilexDeserializerCache::getMeasurementOrNull(
    std::int64_t start, std::int64_t end,
    const InsertionOrderedMap<OmbrilexDeviceOfflineProperties, std::int64_t>& lastFrameNumbers,
    const std::optional<TimestampNotes>& timestampNotes) const {
  const auto hit = getFromCacheOrNull(start, end, lastFrameNumbers);
  if (!hit) return std::nullopt;
  std::map<std::string, std::int64_t> first;
  // Keyed by name because the full combination looks up its offsets that way; without these
  // numbers the cached frames would be counted from 0.
  for (const auto& [device, cached] : *hit) first[device.name()] = cached.firstFrameNumber;
  // One pass: every other field is the first cached chunk's, the frames those of all, in order.
  std::vector<OmbrilexMeasurement> devices;
  OmbrilexPassFrames frames(1);
  for (const auto& [device, cached] : *hit) {
    const auto& chunks = cached.measurements;
    // Reads the front chunk unchecked, so a hit must hold at least one chunk per device.
    devices.push_back(OmbrilexCombiner::withoutFrames(*chunks.front()));
    for (const auto& [own, _] : chunks.front()->data()) {
      std::vector<OmbrilexHeldFrames> lists;
      for (const auto& chunk : chunks) {
        // The null `movable` makes the window copy the frames, so the cached chunks stay whole for
        // later requests. Only pointers are gathered here, and the frames outside the requested
        // range are never copied.
        if (const auto* list = lookup(chunk->data(), own)) lists.push_back({list, nullptr});
      }
      // Uses the same later-wins rule as the merge of the devices below, so a device found twice
      // gets its frames and its header from the same entry.
      putLaterWins(frames.front(), own, std::move(lists));
    }
  }
  return OmbrilexCombiner::combineFullMeasurements(start, end, first, {OmbrilexCombiner::combineDifferentDevices(std::move(devices))},
                                                   frames, timestampNotes);
}

}  // namespace quantorium
