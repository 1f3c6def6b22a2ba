/*
 * Rewrites a measurement file part by part and builds the repair of a file on the same path. A
 * transformation first sends the source's first raw chunk through the caller's function as a
 * probe, derives a schema from the result and opens the writer with one entry per sensor header.
 * It then pulls parts, sends them through the same function, checks them against the schema and
 * appends their frames, while notes and dropped-frame counts gather until the end. The two streams
 * are closures that keep their reader in shared state, so copies of one closure advance together.
 * The order is fixed: probe, schema, writer, parts, dropped counts, finish.
 */
#include "force_files/ombrilex_file_transformer.h"

#include <algorithm>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "force_files/load_file_writer.h"
#include "force_files/ombrilex_flatbuffer_deserializer.h"
#include "force_files/ombrilex_measurement_report_factory.h"
#include "foundation/named_loggers.h"
#include "schemas/encryption.h"

namespace quantorium {

namespace {

using Areas = std::set<OmbrilexSensorArea>;
using Checked = Result<std::string>;

Checked refused(std::string reason) { return Failure(std::move(reason)); }

// What every part must agree with for one device.
struct SensorSchema {
  std::string sensorName;
  std::int64_t timePerFrameMs = 0;
  Chirality chirality = Chirality::none;
  OmbrilexImuOptions imuOptions = OmbrilexImuOptions::none;
  std::vector<OmbrilexSensorArea> areas;  // the first frame's order, else the header's
  // The same areas without their order: header and division comparisons use it, and a size below
  // that of the list reveals a duplicate.
  Areas areaSet;
};

// An id that names no known area is reported with the same text as a mismatch between header and
// frame. Repeated ids collapse in the returned set.
Result<std::string, Areas> headerAreas(const OmbrilexMeasurementSensorHeader& header) {
  Areas areas;
  for (const auto& area : header.areaHeaders) {
    auto known = ombrilexSensorAreaFromId(area.id);
    if (known.isFailure()) return Failure(std::string("A transformed sensor header and frame must contain the same areas"));
    areas.insert(known.value());
  }
  return Success(std::move(areas));
}

// The frame may be null, for a device without frames in the first chunk; the header's areas then
// stand in for it.
Result<std::string, SensorSchema> sensorSchemaFrom(const OmbrilexMeasurementSensorHeader& header, const OmbrilexFrame* frame) {
  auto fromHeader = headerAreas(header);
  if (fromHeader.isFailure()) return Failure(*fromHeader.failure());
  SensorSchema schema{header.sensorName, header.timePerFrameMs, header.chirality, header.imuOptions, {}, {}};
  if (frame) {
    for (const auto& [area, _] : frame->forces()) schema.areas.push_back(area);
  } else {
    // The value() cannot fail here: headerAreas has already resolved each of these ids and
    // returned early otherwise.
    for (const auto& area : header.areaHeaders) schema.areas.push_back(ombrilexSensorAreaFromId(area.id).value());
  }
  schema.areaSet = Areas(schema.areas.begin(), schema.areas.end());
  // Areas A, B, A give a list of 3 against a set of 2 and are refused. validateFrame relies on
  // this uniqueness when it compares sizes.
  if (schema.areas.empty() || schema.areaSet.size() != schema.areas.size()) {
    return Failure(std::string("A transformed sensor must contain unique force areas"));
  }
  if (schema.areaSet != fromHeader.value()) {
    return Failure(std::string("A transformed sensor header and frame must contain the same areas"));
  }
  return Success(std::move(schema));
}

template <class Map>
std::vector<OmbrilexDeviceOfflineProperties> keysOf(const Map& map) {
  std::vector<OmbrilexDeviceOfflineProperties> keys;
  for (const auto& [key, _] : map) keys.push_back(key);
  return keys;
}

// Equality without regard to order. Both directions are needed: {X} lies within {X, Y}, but {X, Y}
// does not lie within {X}.
bool sameDevices(const std::vector<OmbrilexDeviceOfflineProperties>& a, const std::vector<OmbrilexDeviceOfflineProperties>& b) {
  auto within = [](const auto& from, const auto& in) {
    return std::all_of(from.begin(), from.end(), [&](const auto& d) { return std::find(in.begin(), in.end(), d) != in.end(); });
  };
  return within(a, b) && within(b, a);
}

// What every part of a transformed measurement must agree with: the first chunk's devices, frame
// period and, per device, its sensor header and force areas.
class TransformSchema {
 public:
  static Result<std::string, TransformSchema> from(const OmbrilexMeasurement& m) {
    const auto devices = keysOf(m.data());
    if (devices.empty() || !sameDevices(devices, keysOf(m.sensorHeaders()))) {
      return Failure(std::string("A transformed measurement must contain matching device data and sensor headers"));
    }
    TransformSchema schema;
    for (const auto& [device, header] : m.sensorHeaders()) {
      const auto frames = std::find_if(m.data().begin(), m.data().end(), [&](const auto& e) { return e.first == device; });
      // A device whose frame list is empty gives null, which makes sensorSchemaFrom fall back to
      // the header.
      const OmbrilexFrame* first = frames != m.data().end() && !frames->second.empty() ? &frames->second.front() : nullptr;
      auto sensor = sensorSchemaFrom(header, first);
      if (sensor.isFailure()) return Failure(*sensor.failure());
      schema._sensors.emplace_back(device, std::move(sensor).value());
    }
    schema._framePeriod = m.sampleRate();
    // The first chunk is held to its own schema too. This catches what building the schema does
    // not look at: a device that disagrees with its header or division, frames after the first
    // with other areas, and IMU data that does not fit the options.
    if (auto valid = schema.validate(m); valid.isFailure()) return Failure(*valid.failure());
    return Success(std::move(schema));
  }

  // Checks one part against the schema. A part may lack some of the schema's devices but may not
  // bring new ones, and the devices with data must be the devices with sensor headers.
  Checked validate(const OmbrilexMeasurement& m) const {
    // A part with neither data nor sensor headers passes before the frame period is compared, so
    // it can still bring notes or inertial samples.
    if (m.data().empty() && m.sensorHeaders().empty()) return Success<>::empty();
    const auto devices = keysOf(m.data());
    if (devices.empty() || !sameDevices(devices, keysOf(m.sensorHeaders()))) {
      return refused("The transformed measurement data and sensor headers do not match");
    }
    for (const auto& device : devices) {
      if (!sensorOf(device)) return refused("The transformed measurement contains an unknown device");
    }
    if (m.sampleRate() != _framePeriod) return refused("The transformed measurement sample rate changed between chunks");
    for (const auto& [device, frames] : m.data()) {
      // Dereferencing relies on the loop above, which has refused any device the schema does not
      // know; likewise the header search below finds an entry because sameDevices held.
      const auto& sensor = *sensorOf(device);
      const auto header = std::find_if(m.sensorHeaders().begin(), m.sensorHeaders().end(), [&](const auto& e) { return e.first == device; });
      if (auto valid = validateHeader(header->second, device, sensor); valid.isFailure()) return valid;
      for (const auto& frame : frames) {
        if (auto valid = validateFrame(frame, sensor); valid.isFailure()) return valid;
      }
    }
    return Success<>::empty();
  }

  const InsertionOrderedMap<OmbrilexDeviceOfflineProperties, SensorSchema>& sensors() const { return _sensors; }

 private:
  // Null for a device that was not in the first chunk. The pointer refers into _sensors, so it
  // holds only while the schema is alive and unchanged.
  const SensorSchema* sensorOf(const OmbrilexDeviceOfflineProperties& device) const {
    for (const auto& [known, sensor] : _sensors) {
      if (known == device) return &sensor;
    }
    return nullptr;
  }

  // Each device is held to its own frame period: a file may mix rates.
  static Checked validateHeader(const OmbrilexMeasurementSensorHeader& header, const OmbrilexDeviceOfflineProperties& device,
                                const SensorSchema& sensor) {
    auto areas = headerAreas(header);
    // The isFailure() test must stand before value() in this chain: the short circuit keeps a
    // failed area lookup from being read.
    if (header.sensorName != sensor.sensorName || header.timePerFrameMs != sensor.timePerFrameMs ||
        header.chirality != sensor.chirality || header.imuOptions != sensor.imuOptions || areas.isFailure() ||
        areas.value() != sensor.areaSet) {
      return refused("The transformed sensor header changed between chunks");
    }
    // The header counts milliseconds and is scaled by 1000 to compare with the device's count: a
    // header with 5 ms matches a device count of 5000.
    if (device.name() != header.sensorName || device.chirality() != header.chirality ||
        device.imuOptions() != header.imuOptions || header.timePerFrameMs * 1000 != device.timePerFrame().count()) {
      return refused("The transformed device does not match its sensor header");
    }
    // The division is a property of the device, so its areas are compared separately from those of
    // the header.
    const auto division = areasOf(device.sensorDivision());
    if (Areas(division.begin(), division.end()) != sensor.areaSet) {
      return refused("The transformed device division does not match its force areas");
    }
    return Success<>::empty();
  }

  static Checked validateFrame(const OmbrilexFrame& frame, const SensorSchema& sensor) {
    const auto& forces = frame.forces();
    // Equal size plus the presence of each schema area means exactly the schema's areas, in any
    // order. With schema {A, B}, a frame [A, A] has the right size but lacks B, and [A, B, C]
    // fails on size. A frame without forces fails as well, since a schema has at least one area.
    const bool allAreas = forces.size() == sensor.areas.size() &&
                          std::all_of(sensor.areas.begin(), sensor.areas.end(), [&](OmbrilexSensorArea area) {
                            return std::any_of(forces.begin(), forces.end(), [&](const auto& e) { return e.first == area; });
                          });
    if (!allAreas) return refused("The transformed frame " + std::to_string(frame.frameNumber()) + " has invalid force areas");
    const auto options = sensor.imuOptions;
    // IMU data must be present exactly when the options name it: with accel alone, a frame without
    // acceleration is refused, and so is one that also has gyroscope data.
    const bool accel = options == OmbrilexImuOptions::accel || options == OmbrilexImuOptions::accelAndGyro;
    const bool gyro = options == OmbrilexImuOptions::gyro || options == OmbrilexImuOptions::accelAndGyro;
    if (frame.acceleration().isSome() != accel || frame.gyroscopeData().isSome() != gyro) {
      return refused("The transformed frame " + std::to_string(frame.frameNumber()) + " does not match its sensor IMU options");
    }
    return Success<>::empty();
  }

  InsertionOrderedMap<OmbrilexDeviceOfflineProperties, SensorSchema> _sensors;
  // The first chunk's overall sample rate, one value for the measurement; the frame time of a
  // single device is kept in its SensorSchema.
  std::chrono::microseconds _framePeriod{0};
};

// A file that cannot be opened and one whose structure cannot be read both give none. The callers
// here use the result only for metadata and go on without it.
std::optional<OmbrilexFileStructure> structureOf(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  auto structure = readLoadFileStructure(in, file.string());
  if (structure.isFailure()) return std::nullopt;
  return std::move(structure).value();
}

}  // namespace

OmbrilexMeasurementParts measurementStreamFromFile(const std::filesystem::path& file) {
  // Held by shared pointer because std::function copies its closure; copies of the stream continue
  // at the same position.
  struct State {
    std::filesystem::path file;
    std::optional<OmbrilexWindowReader> reader;
    std::int64_t start = 0;
    bool ended = false;
  };
  auto state = std::make_shared<State>();
  state->file = file;
  return [state]() -> Result<std::string, std::optional<OmbrilexMeasurement>> {
    // Reached after the last part and also after a failure, so a failure is reported once and
    // later pulls give none. A caller that ignores the failure would take the stream for a
    // complete one.
    if (state->ended) return Success(std::optional<OmbrilexMeasurement>());
    if (!state->reader) {
      auto opened = OmbrilexWindowReader::open(state->file);
      if (opened.isFailure()) {
        state->ended = true;
        return Failure(std::string("Failed to get measurement"));
      }
      state->reader.emplace(std::move(opened).value());
    }
    // Consecutive windows share their boundary: 0 to 20000, then 20000 to 40000.
    const auto start = state->start;
    const auto end = start + kOmbrilexFramesPerPart;
    measurementIoLog()->debug("partial measurement by frame number for " + state->file.string() + " startFrameNumber: " +
                              std::to_string(start) + ", endFrameNumber: " + std::to_string(end));
    auto part = state->reader->read(start, end);
    if (part.isFailure()) {
      state->ended = true;
      return Failure(std::string("Failed to get measurement"));
    }
    const auto& data = part.value().data();
    // One device with a full window keeps the stream going for all: lists of 20000 and 12000
    // frames lead to another pull. A device with 45000 frames ends on the third part, which has
    // 5000. With exactly 40000 the second part is still full, so a third, empty one follows.
    // all_of is true for no devices, which ends the stream as well.
    state->ended = std::all_of(data.begin(), data.end(), [](const auto& e) {
      return static_cast<std::int64_t>(e.second.size()) < kOmbrilexFramesPerPart;
    });
    state->start = end;
    return Success(std::optional<OmbrilexMeasurement>(std::move(part).value()));
  };
}

OmbrilexMeasurementParts rawDataStream(const std::filesystem::path& file) {
  // The outer pointer is shared between copies of the closure; the optional inside stays empty
  // until the first pull opens the file.
  auto reader = std::make_shared<std::optional<OmbrilexRawPassReader>>();
  auto failed = std::make_shared<bool>(false);
  return [file, reader, failed]() -> Result<std::string, std::optional<OmbrilexMeasurement>> {
    // Only a failed open sets this flag. It is reported once, and later pulls give none instead of
    // trying to open the file again.
    if (*failed) return Success(std::optional<OmbrilexMeasurement>());
    if (!*reader) {
      auto opened = OmbrilexRawPassReader::open(file);
      if (opened.isFailure()) {
        *failed = true;
        const auto kind = opened.failure();
        return Failure("The chunks of " + file.string() + " cannot be read: " + (kind ? std::string(nameOf(*kind)) : "Failure"));
      }
      reader->emplace(std::move(opened).value());
    }
    // Once the file is open, what next() returns is passed on as a success, so this stream reports
    // no failure after the first pull.
    return Success((*reader)->next());
  };
}

// Returns early through fail() at each step that does not succeed, leaving the writer unfinished;
// finish() is reached only after the last part has been validated and added.
OmbrilexTransformResult transformOmbrilexFile(const std::filesystem::path& destination, const std::filesystem::path& source,
                                              const OmbrilexMainHeaderFunction& mainHeader,
                                              const OmbrilexMeasurementFunction& measurement,
                                              OmbrilexMeasurementParts parts, const CancellationToken& token) {
  const auto log = measurementIoLog();
  auto fail = [&](const std::string& reason) -> OmbrilexTransformResult {
    log->warning("Failed to transform file " + reason, {.stackTrace = StackTrace::current()});
    return Failure(reason);
  };
  // A step that failed without saying why is named by the step.
  const auto reasonOf = [](const auto& failed, std::string_view step) {
    const auto reason = failed.failure();
    return reason ? std::string(*reason) : std::string(step);
  };
  std::error_code error;
  // Written beside and renamed, the source would survive; refusing keeps a faulty transformation
  // from replacing the user's only copy.
  if (std::filesystem::equivalent(source, destination, error)) return fail("the destination is the source");

  std::optional<MeasurementIdentification> identification;
  std::optional<OmbrilexMeasurementPerformanceProcedureMetadata> procedure;
  // Identification and procedure come straight from the source's metadata block; the caller's
  // functions have no say in them.
  if (const auto structure = structureOf(source); structure && structure->metadata) {
    identification = OmbrilexMeasurementReportFactory::measurementIdentificationFrom(structure->metadata);
    procedure = OmbrilexMeasurementReportFactory::performanceMetadataFrom(structure->metadata);
  } else {
    log->error("Failed to read existing metadata for " + source.string() + ": " +
               (structure ? std::string(nameOf(MeasurementIoMagicianFailure::noMeasurementReport)) : std::string("Failure")));
  }

  // The first raw chunk gives the schema and the devices.
  auto raw = rawDataStream(source);
  auto firstChunk = raw();
  if (firstChunk.isFailure()) return fail(*firstChunk.failure());
  if (!firstChunk.value()) return fail("the source has no readable chunk");
  // The probe fixes what the writer is opened with, so the function must already apply here the
  // changes to devices, sensor headers and sample rate that it will apply to the parts. The same
  // frames normally come again as a part, so a function that counts must not count the probe.
  auto probed = measurement(std::move(*std::move(firstChunk).value()), true);
  if (probed.isFailure()) return fail(reasonOf(probed, "the first part cannot be transformed"));
  auto first = std::move(probed).value();
  auto schema = TransformSchema::from(first);
  if (schema.isFailure()) return fail(*schema.failure());
  (void)first.takeData();  // the parts bring the frames again

  const auto settings = zelvo_buffers::deploymentBufferEncryptionSettings();
  if (settings.isFailure()) return fail(settings.failure().value_or("no buffer encryption key"));
  // A reference into first, which must stay alive with its headers unchanged until the end. A
  // device's position in it is also its index in the promises, the dropped counts and the writer.
  const auto& headers = first.sensorHeaders();
  // The sensor headers are handed to the writer before any frame is read, while the number of
  // dropped frames is known only after the last part; a future in each header bridges the gap.
  std::vector<std::promise<std::int64_t>> droppedCounts(headers.size());
  std::vector<std::int64_t> dropped(headers.size(), 0);
  // Every count is given, also when the transformation fails, so no header waits for one.
  struct DroppedCountsHandOver {
    // Refers to the two vectors declared before it. They are destroyed after this object, so the
    // destructor can still use them.
    std::vector<std::promise<std::int64_t>>& promises;
    std::vector<std::int64_t>& counts;
    bool done = false;
    void complete() {
      // Needed because complete() runs explicitly on success and again from the destructor; a
      // second set_value on a promise would throw.
      if (done) return;
      done = true;
      for (std::size_t i = 0; i < promises.size(); ++i) promises[i].set_value(counts[i]);
    }
    ~DroppedCountsHandOver() { complete(); }
  } droppedCountsHandOver{droppedCounts, dropped};
  std::vector<LoadDeviceInput> devices;
  std::mt19937_64 random(std::random_device{}());
  for (std::size_t i = 0; i < headers.size(); ++i) {
    // get_future may be called only once per promise; share() makes a future that can be copied
    // along with the header.
    auto partial = PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(headers[i].second, droppedCounts[i].get_future().share());
    if (partial.isFailure()) return fail(reasonOf(partial, "a sensor header cannot be written in parts"));
    // The size is worked out per device from the device count, the random generator and that
    // device's own frame time, so chunk sizes may differ between devices.
    auto size = framesPerChunk(static_cast<std::int64_t>(headers.size()), random, partial.value().offlineProperties().timePerFrame());
    if (size.isFailure()) return fail(reasonOf(size, "no chunk size fits the frame time"));
    devices.push_back({std::move(partial).value(), {}, size.value()});
  }
  auto opened = LoadFileStreamWriter::open(destination, std::move(devices), LoadWriteOptions{.encryption = settings.value()});
  if (opened.isFailure()) return fail(reasonOf(opened, "the destination cannot be opened"));
  auto& writer = *opened.value();
  // Called once, with the header of the probed chunk. Main headers of the later parts are not
  // read, so a change the measurement function makes only there has no effect.
  const auto header = mainHeader(first.mainHeader());

  // The window stream opens the source anew and starts at frame 0, independent of the raw stream
  // that was used for the probe.
  if (!parts) parts = measurementStreamFromFile(source);
  std::map<std::int64_t, std::string> notes;
  while (true) {
    // Looked at only between parts, so a pull or transformation already running finishes first.
    if (token.isCancelled()) return fail("cancelled");
    auto next = parts();
    if (next.isFailure()) return fail(*next.failure());
    auto nextPart = std::move(next).value();
    if (!nextPart) break;
    auto transformed = measurement(std::move(*nextPart), false);
    if (transformed.isFailure()) return fail(reasonOf(transformed, "the measurement function refused a part"));
    auto part = std::move(transformed).value();
    // Must come before anything of the part is used: notes, samples and frames are added only from
    // a part that has passed.
    if (auto valid = schema.value().validate(part); valid.isFailure()) return fail(*valid.failure());
    // A later part replaces a note with the same time. Window parts each carry all of the metadata
    // notes, and keying by time keeps these repeats from piling up.
    for (const auto& [time, text] : part.notes()) notes[time] = text;
    if (part.imuData().isSome()) {
      std::vector<InertialDataPoint> samples;
      for (const auto& group : part.imuData().value()) samples.insert(samples.end(), group.begin(), group.end());
      writer.addInertialData(std::move(samples));
    }
    for (auto& [device, frames] : part.takeData()) {
      // validate() has already refused devices outside the schema, whose devices are those of
      // headers; the search is needed for the position.
      const auto known = std::find_if(headers.begin(), headers.end(), [&](const auto& e) { return e.first == device; });
      if (known == headers.end()) return fail("Controller not found for device " + device.name());
      // Expected when devices differ in length: beside a device with 50000 frames, one with 12000
      // has none left after the first window.
      if (frames.empty()) {
        log->warning("No frames found for device " + device.name());
        continue;
      }
      const auto index = static_cast<std::size_t>(known - headers.begin());
      // Must run before addFrames, which takes the frames by move. The count is of the transformed
      // frames, not of the source's.
      dropped[index] += std::count_if(frames.begin(), frames.end(), [](const OmbrilexFrame& frame) {
        return !frame.forces().empty() && isOmbrilexDroppedFrame(frame);
      });
      if (auto added = writer.addFrames(index, std::move(frames)); added.isFailure()) return fail(*added.failure());
    }
  }
  // Must come before finish(): the sensor headers hold futures for these counts, and waiting on
  // one there would block the very thread that has to set it. The counts are final, since no more
  // parts follow.
  droppedCountsHandOver.complete();
  auto written = writer.finish({header, std::move(notes), identification, procedure});
  if (written.isFailure()) return fail(reasonOf(written, "the destination cannot be finished"));
  return Success(destination);
}

// Runs transformOmbrilexFile over the raw chunks with a function that renumbers frames and puts
// the metadata notes back. An unreadable structure or a missing metadata block costs only the
// notes and comment taken from it.
Result<MeasurementIoMagicianFailure> repairOmbrilexFile(const std::filesystem::path& source,
                                                         const std::filesystem::path& destination,
                                                         const CancellationToken& token) {
  // The metadata block's notes and comment; the chunks bring their own notes.
  std::map<std::int64_t, std::string> fileNotes;
  std::optional<std::string> comment;
  if (const auto structure = structureOf(source); structure && structure->metadata) {
    if (const auto list = structure->metadata->timestampNotes()) {
      for (const auto note : *list) {
        // A note stored without text is left out, since the writer's note map holds only texts.
        if (const auto text = note.note()) fileNotes[note.relativeTimestampMs()] = std::string(*text);
      }
    }
    if (const auto text = structure->metadata->comment()) comment = std::string(*text);
  }
  // Each device is numbered by its own count: the devices' chunk sizes differ.
  auto counts = std::make_shared<std::vector<std::pair<OmbrilexDeviceOfflineProperties, std::int64_t>>>();
  bool notesGiven = false;
  auto renumber = [&, counts](OmbrilexMeasurement part, bool probe) -> Result<std::string, OmbrilexMeasurement> {
    // The probed chunk comes again as the first part. Counting it here would number the frames of
    // a 100-frame chunk from 100 instead of 0, and would spend the one-time handover of the notes.
    if (probe) return Success(std::move(part));
    auto data = part.takeData();
    for (auto& [device, frames] : data) {
      auto count = std::find_if(counts->begin(), counts->end(), [&](const auto& e) { return e.first == device; });
      if (count == counts->end()) {
        counts->emplace_back(device, 0);
        // emplace_back may reallocate and invalidate iterators, so the position is taken anew.
        count = counts->end() - 1;
      }
      // Chunks of 100 and 80 frames of one device become 0 to 99 and 100 to 179, whatever numbers
      // they had before.
      for (auto& frame : frames) frame = frame.withFrameNumber(count->second++);
    }
    // Once is enough, because the transformation gathers the notes of all parts. At equal times a
    // metadata note replaces a chunk note of this first part, while a chunk note in a later part
    // replaces the metadata note.
    if (!notesGiven) {
      notesGiven = true;
      auto notes = part.notes();
      for (const auto& [time, text] : fileNotes) notes[time] = text;
      part = part.withNotes(std::move(notes));
    }
    // Puts back the frames that takeData moved out above; without it the part would go on without
    // its renumbered frames.
    return Success(part.withData(std::move(data)));
  };
  // The writer counts the frames for the end time.
  auto endAtStart = [&](OmbrilexMeasurementMainHeader header) {
    header.endTimeMsSinceEpoch = header.startTimeMsSinceEpoch;
    // Without a comment in the metadata block, the one already in the main header stays.
    if (comment) header.comment = *comment;
    return header;
  };
  // This raw stream is separate from the one the transformation opens for its probe, so it begins
  // with the first chunk again.
  auto written = transformOmbrilexFile(destination, source, endAtStart, renumber, rawDataStream(source), token);
  // The file kinds have none for a refused transformation; its reason is in the log above.
  if (written.isFailure()) return Failure();
  return Success<>::empty();
}

}  // namespace quantorium
