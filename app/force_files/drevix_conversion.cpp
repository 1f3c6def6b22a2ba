/*
 * Turns a decoded drevix into a measurement in memory, and opens measurement files by their
 * format. ombrilexMeasurementFromDrevix reads the main header, the sensor headers, the frames, the
 * phone samples and the notes in turn and returns the first failure. The sensor headers have to
 * come before the frames, because their keys, area lists and sample counts steer the frame step.
 * That step collects samples per sensor in maps ordered by time, and
 * ombrilexFramesFromForceAndImuData lays them on a grid of frame periods. parseDrevix puts file
 * reading and decoding in front of this, and parseFile runs it in a worker.
 */
#include "force_files/drevix_conversion.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "force_files/legacy_load_file.h"
#include "force_files/load_file_structure.h"
#include "force_files/ombrilex_io_magician.h"
#include "foundation/named_loggers.h"
#include "foundation/worker.h"
#include "schemas/encryption.h"

namespace quantorium {

namespace zb = zelvo_buffers;

namespace {

using Conversion = Failure<ConversionFailure>;

Conversion nullValue(const char* part) { return Failure<ConversionFailure>(ConversionFailure(UnexpectedNullValue{part})); }
Conversion unknown() { return Failure<ConversionFailure>(ConversionFailure(UnknownConversionFailure{})); }

// A missing list counts as length 0, so the callers treat "no list" and "empty list" alike: no
// samples of that kind.
template <class List>
std::int64_t lengthOf(const std::optional<List>& list) {
  return list ? static_cast<std::int64_t>(list->size()) : 0;
}

// Serves sensor and phone samples alike, since both offer x, y and z. The flag alone decides the
// kind of point.
template <class Sample>
InertialDataPoint pointOf(bool acceleration, std::int64_t timeMs, const Sample& sample) {
  // Tables hold whole milliseconds and points hold microseconds: 250 ms becomes 250000.
  // accelObjectBuilder and gyroObjectBuilder divide by 1000 on the way back.
  const std::chrono::microseconds time(timeMs * 1000);
  if (acceleration) return AccelerationDataPoint(time, sample.x(), sample.y(), sample.z());
  return GyroscopeDataPoint(time, sample.x(), sample.y(), sample.z());
}

// Acceleration entry i and gyroscope entry i share one time: the acceleration entry's when it has one.
template <class Accelerations, class Gyroscopes>
Result<ConversionFailure, ImuSamples> drevixImuDataToLoadfileImuData(const std::optional<Accelerations>& accelerations,
                                                                     std::int64_t expected,
                                                                     const std::optional<Gyroscopes>& gyroscopes) {
  const auto accel = lengthOf(accelerations);
  const auto gyro = lengthOf(gyroscopes);
  // An empty list passes whatever is expected, so a source with one kind of sample still converts.
  // With 100 expected, 100 and 0 pass while 100 and 99 fail. After this check two non-empty lists
  // have equal length, which lets the loop pair them by index.
  if ((accel > 0 && accel != expected) || (gyro > 0 && gyro != expected)) {
    return Failure<ConversionFailure>(ConversionFailure(SmartphoneGyroAccelerationLengthMismatch{gyro, accel, expected}));
  }
  ImuSamples samples;
  for (std::int64_t i = 0; i < std::max(accel, gyro); ++i) {
    const auto index = static_cast<std::uint32_t>(i);
    // The gyroscope time is read only when there is no acceleration entry at this index, which
    // after the check above means the whole acceleration list is empty.
    const std::int64_t t = i < accel ? (*accelerations)[index].relativeTimestampMs() : (*gyroscopes)[index].relativeTimestampMs();
    std::vector<InertialDataPoint> list;
    if (i < accel) list.push_back(pointOf(true, t, (*accelerations)[index]));
    if (i < gyro) list.push_back(pointOf(false, t, (*gyroscopes)[index]));
    // Assignment keeps one entry per time: if two indices carry the same time, the later one
    // replaces the earlier. Appending instead would break the rule of at most one sample of each
    // kind per time.
    samples[t] = std::move(list);
  }
  return Success(std::move(samples));
}

// Only a missing table or text is refused; an empty subject name or comment passes.
Result<ConversionFailure, OmbrilexMeasurementMainHeader> mainHeaderFromDrevix(const zb::Drevix& drevix) {
  const auto table = drevix.mainHeader();
  if (!table) return nullValue("Main Header");
  const auto subject = table->subjectName();
  const auto comment = table->comment();
  if (!subject || !comment) return nullValue("Main Header");
  OmbrilexMeasurementMainHeader header;
  header.subjectName = std::string(*subject);
  header.comment = std::string(*comment);
  header.startTimeMsSinceEpoch = table->measurementStartTimeMsSinceEpoch();
  header.endTimeMsSinceEpoch = table->measurementEndTimeMsSinceEpoch();
  header.hasPressure = table->hasPressure();
  // The counts and the two phone flags below are taken from the lists themselves. A missing list
  // gives 0, and a missing phone table gives false instead of a failure at this step.
  header.sensorsCount = lengthOf(drevix.sensorHeader());
  header.noteCount = lengthOf(drevix.timestampNotes());
  const auto phone = drevix.smartphoneData();
  header.hasSmartphoneAcceleration = phone && lengthOf(phone->accelerationDataBody()) > 0;
  header.hasSmartphoneGyro = phone && lengthOf(phone->gyroDataBody()) > 0;
  return Success(std::move(header));
}

// The first body with the name wins. A body without a name matches nothing, since an empty
// optional never equals a text.
std::optional<zb::Body> bodyOf(const zb::TableVector<zb::Body, zb::BodyReader>& bodies, std::string_view name) {
  for (const auto body : bodies) {
    if (body.sensorName() == name) return body;
  }
  return std::nullopt;
}

// On success the result holds at least one header: an empty table list is refused, and each table
// either adds an entry, replaces one or ends the conversion. ombrilexMeasurementFromDrevix relies
// on this when it takes the front entry.
Result<ConversionFailure, OmbrilexMeasurement::SensorHeaders> sensorHeadersFromDrevix(const zb::Drevix& drevix) {
  const auto tables = drevix.sensorHeader();
  const auto bodies = drevix.body();
  // Without a sensor there is no frame period.
  if (!tables || tables->empty() || !bodies) return nullValue("Sensor Header");
  OmbrilexMeasurement::SensorHeaders headers;
  for (const auto table : *tables) {
    const auto name = table.sensorName();
    const auto color = table.sensorColor();
    const auto areas = table.areaHeader();
    if (!name || !color || !areas) return nullValue("Sensor Header");
    OmbrilexMeasurementSensorHeader header;
    header.sensorName = std::string(*name);
    header.timePerFrameMs = table.timePerFrameMs();
    const auto location = table.sensorLocation();
    if (location.isFailure()) return unknown();
    header.chirality = chiralityOf(location.value());
    const auto sensorColor = colorFromStringOrNull(std::string(*color));
    if (!sensorColor) return unknown();
    header.sensorColor = *sensorColor;
    header.totalFramesCount = table.frameCount();
    // The IMU options come from the recorded samples, not from the table's flags.
    bool accel = false, gyro = false;
    // Looks through all bodies of this name, so samples in any one of them switch the option on.
    for (const auto body : *bodies) {
      if (body.sensorName() != *name) continue;
      accel = accel || lengthOf(body.accelerationDataBody()) > 0;
      gyro = gyro || lengthOf(body.gyroDataBody()) > 0;
    }
    header.imuOptions = accel && gyro ? OmbrilexImuOptions::accelAndGyro
                        : accel       ? OmbrilexImuOptions::accel
                        : gyro        ? OmbrilexImuOptions::gyro
                                      : OmbrilexImuOptions::none;
    // The areas must stay in table order. framesFromDrevix matches value i of a force sample to
    // areaHeaders[i], so sorting or skipping areas here would assign forces to the wrong area.
    for (const auto area : *areas) {
      const auto id = area.area();
      if (id.isFailure()) return unknown();
      const auto areaColor = area.areaColor();
      // A missing area color falls back to FFFFFF, but one that is present and cannot be parsed
      // refuses the file. The sensor color above has no fallback.
      const auto parsed = colorFromStringOrNull(std::string(areaColor.value_or("FFFFFF")));
      if (!parsed) return unknown();
      header.areaHeaders.push_back({static_cast<std::int64_t>(id.value()), drevixAreaName(id.value()), *parsed,
                                    static_cast<std::int64_t>(area.areaSizeMm2())});
    }
    for (const auto body : *bodies) {
      if (body.sensorName() != *name) continue;
      if (lengthOf(body.forceDataBody()) == 0 && lengthOf(body.gyroDataBody()) == 0) continue;
      const auto count = std::max(lengthOf(body.gyroDataBody()), lengthOf(body.accelerationDataBody()));
      // This count becomes the expected length in framesFromDrevix. With 500 gyroscope and 499
      // acceleration samples it is 500, and the conversion later ends with a length mismatch.
      // Without a header the expected length is 0.
      if (count > 0) header.accelerationGyroHeader = OmbrilexMeasurementAccelerationGyroHeader{count};
      break;
    }
    // The key is derived from the filled header, so this has to come after its fields are set and
    // before the header is moved into the list.
    const auto key = ombrilexDeviceOfflinePropertiesFromSensorHeader(header);
    if (key.isFailure()) return unknown();
    auto same = std::find_if(headers.begin(), headers.end(), [&](const auto& entry) { return entry.first == key.value(); });
    if (same != headers.end()) {
      // When two tables yield the same key, the later header takes over the earlier one's place.
      // The sensors therefore keep the order in which their keys first appeared.
      same->second = std::move(header);
    } else {
      headers.emplace_back(key.value(), std::move(header));
    }
  }
  return Success(std::move(headers));
}

// Finds the entry by a linear search and appends an empty one if there is none. The reference
// points into the map, so do not hold it across another insertion into the same map.
template <class Map>
typename Map::value_type::second_type& entryOf(Map& map, const OmbrilexDeviceOfflineProperties& key) {
  auto found = std::find_if(map.begin(), map.end(), [&](const auto& entry) { return entry.first == key; });
  if (found != map.end()) return found->second;
  map.emplace_back(key, typename Map::value_type::second_type{});
  return map.back().second;
}

Result<ConversionFailure, OmbrilexMeasurement::Data> framesFromDrevix(const zb::Drevix& drevix,
                                                                       const OmbrilexMeasurement::SensorHeaders& headers) {
  ForceSamplesPerSensor forces;
  ImuSamplesPerSensor imu;
  const auto bodies = drevix.body();
  if (!bodies) return nullValue("Force Data");
  for (const auto& [key, header] : headers) {
    // Both entries are made even if the body turns out to have no samples. The frame builder then
    // still sees the sensor and logs that it has none. The two references point into different
    // maps, so the second call leaves the first one intact.
    auto& force = entryOf(forces, key);
    auto& samples = entryOf(imu, key);
    const auto body = bodyOf(*bodies, key.name());
    if (!body) return unknown();
    if (const auto list = body->forceDataBody()) {
      for (const auto sample : *list) {
        const auto values = sample.force();
        if (!values) return nullValue("Force Data");
        // Values beyond the known areas are ignored, but too few are refused, since the loop below
        // reads one value per area header. With 16 areas, 17 values pass and 15 fail.
        if (values->size() < header.areaHeaders.size()) return unknown();
        OmbrilexFrame::Forces map;
        for (std::size_t i = 0; i < header.areaHeaders.size(); ++i) {
          const auto area = ombrilexSensorAreaFromId(header.areaHeaders[i].id);
          if (area.isFailure()) return unknown();
          map.emplace_back(area.value(), Force{(*values)[static_cast<std::uint32_t>(i)]});
        }
        // A later force sample with the same time replaces the earlier one.
        force[sample.relativeTimestampMs()] = std::move(map);
      }
    }
    const auto expected = header.accelerationGyroHeader ? header.accelerationGyroHeader->totalFramesCount : 0;
    auto converted = drevixImuDataToLoadfileImuData(body->accelerationDataBody(), expected, body->gyroDataBody());
    if (converted.isFailure()) return Failure(*converted.failure());
    for (auto& [time, list] : converted.value()) samples[time] = std::move(list);
  }
  auto frames = ombrilexFramesFromForceAndImuData(forces, imu);
  if (frames.isFailure()) {
    // The builder's reason is a text, which ConversionFailure cannot carry, so it is logged here
    // before it is reduced to the unknown failure.
    measurementIoLog()->warning("Failed to build frames: " + frames.failure().value_or(""));
    return unknown();
  }
  return Success(std::move(frames).value());
}

// The longer list sets the expected length, as there is no header count to compare with. 300 and 0
// samples pass, 300 and 299 do not. A missing phone table is refused here, while joinedDrevix sets
// one in each drevix it builds, if need be with empty lists.
Result<ConversionFailure, ImuSamples> smartphoneSensorDataFromDrevix(const zb::Drevix& drevix) {
  const auto phone = drevix.smartphoneData();
  if (!phone) return nullValue("Sensor Header");
  const auto accelerations = phone->accelerationDataBody();
  const auto gyroscopes = phone->gyroDataBody();
  return drevixImuDataToLoadfileImuData(accelerations, std::max(lengthOf(accelerations), lengthOf(gyroscopes)), gyroscopes);
}

// A missing list means no notes and is no failure. The map orders the notes by time, and of two
// notes at the same time the later in the list stays.
Result<ConversionFailure, std::map<std::int64_t, std::string>> notesFromDrevix(const zb::Drevix& drevix) {
  std::map<std::int64_t, std::string> notes;
  const auto list = drevix.timestampNotes();
  if (!list) return Success(std::move(notes));
  for (const auto note : *list) {
    const auto text = note.note();
    // A note without text is not a note of the measurement: the file is refused.
    if (!text) return unknown();
    notes[note.relativeTimestampMs()] = std::string(*text);
  }
  return Success(std::move(notes));
}

}  // namespace

// Two alternatives are tested and the last line covers the rest. A new alternative in
// ConversionFailure would get the unknown text until it has a branch of its own.
std::string conversionFailureText(const ConversionFailure& failure) {
  if (const auto* value = std::get_if<UnexpectedNullValue>(&failure)) return "Unexpected null value (in " + value->part + ").";
  if (const auto* value = std::get_if<SmartphoneGyroAccelerationLengthMismatch>(&failure)) {
    return "IMU data length mismatch. Expected: " + std::to_string(value->expectedCount) + ", got " +
           std::to_string(value->gyroscopeCount) + " (Gyro) and " + std::to_string(value->accelerationCount) + " (Accel).";
  }
  return "Unknown conversion failure.";
}

void logConversionFailure(const ConversionFailure& failure) { measurementIoLog()->error(conversionFailureText(failure)); }

Result<std::string, OmbrilexMeasurement::Data> ombrilexFramesFromForceAndImuData(const ForceSamplesPerSensor& forces,
                                                                                const ImuSamplesPerSensor& imu) {
  std::vector<OmbrilexDeviceOfflineProperties> sensors;
  for (const auto& [sensor, _] : forces) sensors.push_back(sensor);
  // Sensors with force entries come first, in their order, then those known only from the IMU map.
  // This is also the order of the result.
  for (const auto& [sensor, _] : imu) {
    if (std::find(sensors.begin(), sensors.end(), sensor) == sensors.end()) sensors.push_back(sensor);
  }
  static const ForceSamples noForces;
  static const ImuSamples noImu;
  OmbrilexMeasurement::Data data;
  for (const auto& sensor : sensors) {
    // Integer division drops the fraction: 16667 gives a step of 16, and 999 gives 0. The check
    // that follows also keeps the modulo further down from dividing by zero.
    const std::int64_t step = sensor.timePerFrame().count() / 1000;
    if (step <= 0) return Failure("The frame period of " + sensor.name() + " is under 1 ms");
    const auto f = std::find_if(forces.begin(), forces.end(), [&](const auto& e) { return e.first == sensor; });
    const auto m = std::find_if(imu.begin(), imu.end(), [&](const auto& e) { return e.first == sensor; });
    const auto& force = f == forces.end() ? noForces : f->second;
    const auto& samples = m == imu.end() ? noImu : m->second;
    if (force.empty() && samples.empty()) {
      measurementIoLog()->warning("No samples for sensor " + sensor.name());
      continue;
    }
    std::int64_t start = 0;
    if (force.empty()) {
      start = samples.begin()->first;
    } else if (samples.empty()) {
      start = force.begin()->first;
    } else {
      // The maps are ordered by time, so each first entry is the earliest sample of its kind.
      start = std::min(force.begin()->first, samples.begin()->first);
    }
    // The second modulo keeps the offset from going negative when the start is. With step 10, a
    // start of 23 gives offset 3 and a first window at 20; a start of -3 gives offset 7 and a
    // first window at -10.
    const std::int64_t offset = ((start % step) + step) % step;
    const auto count = static_cast<std::int64_t>(std::max(force.size(), samples.size()));
    std::vector<OmbrilexFrame> frames;
    for (std::int64_t k = 0; k < count; ++k) {
      const std::int64_t w = start - offset + k * step;
      const OmbrilexFrame::Forces* found = nullptr;
      // Windows are half open: with step 10, a sample at 30 belongs to the window at 30 and not to
      // the one at 20. Empty force samples are passed over, so a later non-empty one in the same
      // window can still be used.
      for (auto it = force.lower_bound(w); it != force.end() && it->first < w + step; ++it) {
        if (!it->second.empty()) {
          found = &it->second;
          break;
        }
      }
      Option<InertialDataPoint> acceleration = None<>();
      Option<InertialDataPoint> gyroscope = None<>();
      for (auto it = samples.lower_bound(w); it != samples.end() && it->first < w + step; ++it) {
        for (const auto& point : it->second) {
          const bool isAcceleration = point.kind() == InertialDataPoint::Kind::acceleration;
          // Samples are visited in ascending time, so keeping the first of each kind keeps the
          // earliest. The two kinds may come from different times within the window.
          if (isAcceleration && !acceleration.isSome()) acceleration = Some(point);
          if (!isAcceleration && !gyroscope.isSome()) gyroscope = Some(point);
        }
      }
      if (!found && !acceleration.isSome() && !gyroscope.isSome()) continue;
      // w is a multiple of step, so the division is exact: window 20 with step 10 is frame 2.
      // Skipped windows leave a gap in the numbers instead of shifting the frames after them.
      frames.emplace_back(found ? *found : OmbrilexFrame::Forces{}, std::move(acceleration), std::move(gyroscope), w / step);
    }
    data.emplace_back(sensor, std::move(frames));
  }
  return Success(std::move(data));
}

Option<OmbrilexMeasurement::ImuSamples> ombrilexMeasurementImuDataFromLegacyLoadfileImuData(const ImuSamples& samples) {
  if (samples.empty()) return None<>();
  OmbrilexMeasurement::ImuSamples lists;
  lists.reserve(samples.size());
  // The time keys are dropped here; each point still carries the time it was built with.
  for (const auto& [_, list] : samples) lists.push_back(list);
  return Some(std::move(lists));
}

Result<ConversionFailure, OmbrilexMeasurement> ombrilexMeasurementFromDrevix(const zb::Drevix& drevix) {
  auto main = mainHeaderFromDrevix(drevix);
  if (main.isFailure()) return Failure(*main.failure());
  auto headers = sensorHeadersFromDrevix(drevix);
  if (headers.isFailure()) return Failure(*headers.failure());
  auto frames = framesFromDrevix(drevix, headers.value());
  if (frames.isFailure()) return Failure(*frames.failure());
  const auto phone = drevix.smartphoneData();
  const OmbrilexMeasurementAccelerationGyroHeader imuHeader{
      phone ? std::max(lengthOf(phone->gyroDataBody()), lengthOf(phone->accelerationDataBody())) : 0};
  const auto testing = drevix.testing();
  const OmbrilexMeasurementSynchronizationHeader synchronization{testing ? testing->synchronizationHeader() : 0};
  auto samples = smartphoneSensorDataFromDrevix(drevix);
  if (samples.isFailure()) return Failure(*samples.failure());
  auto notes = notesFromDrevix(drevix);
  if (notes.isFailure()) return Failure(*notes.failure());
  // front() is valid because sensorHeadersFromDrevix never succeeds with an empty list. The rate
  // has to be read before the next statement moves the headers away.
  const auto sampleRate = headers.value().front().first.timePerFrame();
  return Success(OmbrilexMeasurement(std::move(main).value(), std::move(headers).value(), imuHeader, synchronization,
                                     ombrilexMeasurementImuDataFromLegacyLoadfileImuData(samples.value()),
                                     std::move(notes).value(), std::move(frames).value(), sampleRate));
}

// Runs on the calling thread and holds the whole file in memory, which is why parseFile hands it
// to a worker.
Result<DrevixReadFailure, OmbrilexMeasurement> parseDrevix(const std::filesystem::path& file) {
  const auto log = measurementIoLog();
  log->trace("Reading drevix..");
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened has the fail bit set without the end-of-file bit, and ends
  // here.
  if (!in.eof() && in.fail()) {
    log->error("Failure while parsing drevix.");
    return Failure(DrevixReadFailure{});
  }
  log->trace("Parsing to drevix object..");
  const auto settings = zb::deploymentBufferEncryptionSettings();
  if (settings.isFailure()) {
    log->error("Failure while parsing drevix.");
    return Failure(DrevixReadFailure{});
  }
  auto drevix = drevixFromUint8List(bytes, settings.value());
  if (drevix.isFailure()) {
    log->error("Failure while parsing drevix.");
    return Failure(DrevixReadFailure{});
  }
  log->trace("Converting drevix object to loadfile object (intermittent step)..");
  auto measurement = ombrilexMeasurementFromDrevix(drevix.value());
  if (measurement.isFailure()) {
    log->error("Failure while Converting drevix to loadfile:");
    if (measurement.hasFailureValue()) logConversionFailure(*measurement.failure());
    // An empty failure marks a conversion fault, already logged above. parseFile tells it from a
    // decoding fault by hasFailureValue, so adding a value here would change the text it reports.
    return Failure();
  }
  return Success(std::move(measurement).value());
}

// The path is taken by value and copied again into the worker's lambda, because the coroutine can
// be suspended after the caller's own argument is gone.
QCoro::Task<Result<std::string, OmbrilexMeasurement>> parseFile(std::filesystem::path file, FileFormat format) {
  switch (format) {
    case FileFormat::drevix: {
      auto parsed = co_await runInWorker("parse drevix", [file](const CancellationToken&) { return parseDrevix(file); });
      if (parsed.isFailure()) co_return Failure(std::string(parsed.hasFailureValue() ? "DrevixReadFailure" : "conversion failed"));
      co_return Success(std::move(parsed).value());
    }
    case FileFormat::load: {
      auto read = co_await OmbrilexIoMagician::create()->readMeasurementFromFile(file);
      // A failure may come without a value, so it is tested before it is dereferenced; the same
      // holds for the legacy branch below.
      if (read.isFailure()) co_return Failure(read.hasFailureValue() ? toString(*read.failure()) : std::string("read failed"));
      co_return Success(std::move(read).value());
    }
    case FileFormat::loadLegacy: {
      auto parsed = co_await runInWorker("parse legacy force file", [file](const CancellationToken&) { return parseLoadLegacy(file); });
      if (parsed.isFailure()) {
        co_return Failure(parsed.hasFailureValue()
                              ? "LoadfileReadFailure at offset " + std::to_string(parsed.failure()->offset)
                              : std::string("the file cannot be read"));
      }
      co_return Success(std::move(parsed).value());
    }
    // These formats leave the switch and reach the common refusal at the end.
    case FileFormat::tesmar:
    case FileFormat::txt: break;
  }
  co_return Failure(std::string("not a force measurement"));
}

}  // namespace quantorium
