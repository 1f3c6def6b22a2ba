/*
 * Reads a legacy force file from memory in one forward pass. A running offset starts after the
 * 1024-byte main header and moves over the sensor headers, two counts, the force records of all
 * sensors, the motion records of the sensors that have them, the phone records and the notes. The
 * parser takes no block's position from the file, so a block is found only if the sizes and counts
 * before it were applied exactly. A LegacyStop thrown on the way carries an offset, which the span
 * entry point turns into a failure; the path entry point loads the file and logs.
 */
#include "force_files/legacy_load_file.h"

#include <QString>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "force_files/drevix_conversion.h"
#include "force_files/format_detection.h"
#include "foundation/named_loggers.h"

namespace quantorium {

namespace {

constexpr std::int64_t kSensorRecordFixed = 80;
constexpr std::int64_t kAreaRecord = 44;
// 4 bytes of time, 1 of text length and 128 UTF-16 units: 4 + 1 + 256 = 261.
constexpr std::int64_t kNoteRecord = 261;
constexpr std::int64_t kNoteTextUnits = 128;

// Thrown to leave the parse from any depth; the offset ends up in LoadfileReadFailure.
struct LegacyStop {
  std::int64_t offset;
};

// Bounds-checked reads: a read past the end stops the parse at the read's own start.
class LegacyBytes {
 public:
  explicit LegacyBytes(std::span<const std::uint8_t> bytes) : _bytes(bytes) {}

  void need(std::int64_t at, std::int64_t length) const {
    // Compares length with the bytes left instead of adding it to at, so no sum can overflow. With
    // 1000 bytes, a 4-byte read at 998 has 2 left and stops with offset 998.
    if (at < 0 || length < 0 || at > size() || length > size() - at) throw LegacyStop{at};
  }
  std::int64_t size() const { return static_cast<std::int64_t>(_bytes.size()); }
  std::uint8_t u8(std::int64_t at) const {
    need(at, 1);
    return _bytes[static_cast<std::size_t>(at)];
  }
  bool flag(std::int64_t at) const { return u8(at) == 1; }
  std::int32_t i32(std::int64_t at) const {
    need(at, 4);
    std::uint32_t value = 0;
    // Little-endian: the bytes 10 27 00 00 fold from the top one down to 0x2710, which is 10000.
    for (int i = 3; i >= 0; --i) value = (value << 8) | _bytes[static_cast<std::size_t>(at + i)];
    return static_cast<std::int32_t>(value);
  }
  double f32(std::int64_t at) const {
    const auto bits = static_cast<std::uint32_t>(i32(at));
    float value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  // UTF-16LE units without the trailing zero units, trimmed; a field of zero units is empty.
  std::string utf16(std::int64_t at, std::int64_t units) const {
    need(at, 2 * units);
    std::u16string text;
    for (std::int64_t i = 0; i < units; ++i) {
      const auto low = _bytes[static_cast<std::size_t>(at + 2 * i)];
      const auto high = _bytes[static_cast<std::size_t>(at + 2 * i + 1)];
      text.push_back(static_cast<char16_t>(low | (high << 8)));
    }
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).trimmed().toStdString();
  }
  // One character per byte, without the trailing zero bytes, trimmed.
  std::string single(std::int64_t at, std::int64_t width) const {
    need(at, width);
    QByteArray raw(reinterpret_cast<const char*>(_bytes.data() + at), static_cast<qsizetype>(width));
    while (!raw.isEmpty() && raw.back() == '\0') raw.chop(1);
    return QString::fromLatin1(raw).trimmed().toStdString();
  }

 private:
  std::span<const std::uint8_t> _bytes;
};

std::optional<OmbrilexSensorArea> areaNamed(const std::string& name) {
  const auto& names = EnumNames<OmbrilexSensorArea>::names;
  // The position in names is taken as the enum value, so the table must follow the enum's order.
  // The match is exact, which is why the caller lowers the case first.
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<OmbrilexSensorArea>(i);
  }
  return std::nullopt;
}

OmbrilexMeasurementAreaHeader areaHeaderAt(const LegacyBytes& bytes, std::int64_t at) {
  bytes.need(at, kAreaRecord);
  // A complete record with an unusable name, colour or size is reported at its end; one cut short
  // is reported at its start.
  const std::int64_t end = at + kAreaRecord;
  const auto name = QString::fromStdString(bytes.utf16(at, 16)).toLower().toStdString();
  const auto area = areaNamed(name);
  if (!area) throw LegacyStop{end};
  const auto color = colorFromStringOrNull(bytes.single(at + 32, 8));
  if (!color) throw LegacyStop{end};
  const double size = bytes.f32(at + 40);
  // Beyond 64-bit mm² no size is meant.
  if (!std::isfinite(size) || std::fabs(size) > 9.0e16) throw LegacyStop{end};
  OmbrilexMeasurementAreaHeader header;
  header.id = idOf(*area);
  header.name = name;
  header.color = *color;
  // A stored 12.5 becomes 1250. With the 9.0e16 bound above, the product stays within 9.0e18 and
  // fits 64 bits. A size of zero leaves the field as constructed.
  if (size != 0) header.areaSizeMm2 = static_cast<std::int64_t>(std::trunc(size * 100));
  return header;
}

// Reads the record at at and moves at past it: 4 bytes of time plus 12 for each kind present, so
// 4, 16 or 28. With both flags off the list is empty, but the time is still passed over.
std::vector<InertialDataPoint> imuRecordAt(const LegacyBytes& bytes, std::int64_t& at, bool acceleration, bool gyroscope) {
  const std::int64_t length = 4 + (acceleration ? 12 : 0) + (gyroscope ? 12 : 0);
  bytes.need(at, length);
  const auto time = std::chrono::milliseconds(bytes.i32(at));
  std::vector<InertialDataPoint> points;
  std::int64_t field = at + 4;
  if (acceleration) {
    points.push_back(AccelerationDataPoint(time, bytes.f32(field), bytes.f32(field + 4), bytes.f32(field + 8)));
    field += 12;
  }
  if (gyroscope) points.push_back(GyroscopeDataPoint(time, bytes.f32(field), bytes.f32(field + 4), bytes.f32(field + 8)));
  at += length;
  return points;
}

OmbrilexMeasurement parse(const LegacyBytes& bytes, std::span<const std::uint8_t> raw) {
  const auto main = ombrilexMeasurementMainHeaderFromLoadfile(raw);
  if (main.isFailure()) throw LegacyStop{*main.failure()};
  const auto& mainHeader = main.value();
  std::int64_t at = static_cast<std::int64_t>(kLegacyMainHeaderLength);
  // The sample rate comes from the first sensor: a file without one has none.
  if (mainHeader.sensorsCount == 0) throw LegacyStop{at};

  OmbrilexMeasurement::SensorHeaders sensors;
  for (std::int64_t s = 0; s < mainHeader.sensorsCount; ++s) {
    const std::int64_t start = at;
    bytes.need(start, kSensorRecordFixed);
    OmbrilexMeasurementSensorHeader header;
    header.sensorName = bytes.utf16(start, 16);
    const auto areas = bytes.u8(start + 32);
    header.timePerFrameMs = bytes.u8(start + 34);
    const auto side = bytes.u8(start + 35);
    header.chirality = side == 1 ? Chirality::left : side == 2 ? Chirality::right : Chirality::none;
    // Unlike an area's colour, an unreadable sensor colour does not stop the parse; it becomes -1.
    header.sensorColor = colorFromStringOrNull(bytes.single(start + 36, 8)).value_or(-1);
    header.totalFramesCount = bytes.i32(start + 44);
    const bool acceleration = bytes.flag(start + 48);
    const bool gyroscope = bytes.flag(start + 49);
    header.imuOptions = imuOptionsFrom(acceleration, gyroscope);
    at = start + kSensorRecordFixed;
    // at moves with each area, so what follows the list has no fixed place: two areas put it at
    // start + 80 + 88.
    for (int a = 0; a < areas; ++a, at += kAreaRecord) header.areaHeaders.push_back(areaHeaderAt(bytes, at));
    if (acceleration || gyroscope) {
      header.accelerationGyroHeader = OmbrilexMeasurementAccelerationGyroHeader{bytes.i32(at)};
      at += 4;
    }
    const auto properties = ombrilexDeviceOfflinePropertiesFromSensorHeader(header);
    if (properties.isFailure()) throw LegacyStop{at};
    auto known = std::find_if(sensors.begin(), sensors.end(), [&](const auto& entry) { return entry.first == properties.value(); });
    if (known != sensors.end()) {
      known->second = std::move(header);
    } else {
      sensors.emplace_back(properties.value(), std::move(header));
    }
  }
  const std::int64_t phoneRecords = bytes.i32(at);
  at += 4;
  const std::int64_t synchronization = bytes.i32(at);
  at += 4;

  ForceSamplesPerSensor forces;
  for (const auto& [device, header] : sensors) {
    std::vector<OmbrilexSensorArea> areas;
    // The cast undoes idOf from areaHeaderAt, so it relies on the id being the enum's own value.
    for (const auto& area : header.areaHeaders) areas.push_back(static_cast<OmbrilexSensorArea>(area.id));
    // Time first, then one float32 per area in header order: three areas make 16 bytes.
    const std::int64_t length = 4 + 4 * static_cast<std::int64_t>(areas.size());
    ForceSamples samples;
    for (std::int64_t r = 0; r < header.totalFramesCount; ++r, at += length) {
      bytes.need(at, length);
      OmbrilexFrame::Forces values;
      for (std::size_t a = 0; a < areas.size(); ++a) {
        values.emplace_back(areas[a], Force{bytes.f32(at + 4 + 4 * static_cast<std::int64_t>(a))});
      }
      // Of several records with the same time, the last one stays.
      samples.insert_or_assign(bytes.i32(at), std::move(values));
    }
    forces.emplace_back(device, std::move(samples));
  }

  ImuSamplesPerSensor sensorImu;
  for (const auto& [device, header] : sensors) {
    // Such a sensor has no motion block, so at must stay where it is.
    if (header.imuOptions == OmbrilexImuOptions::none) continue;
    ImuSamples samples;
    for (std::int64_t r = 0; r < header.totalFramesCount; ++r) {
      // Read before the call that moves at; as an argument of that same call it could be evaluated
      // after the move.
      const auto time = bytes.i32(at);
      samples.insert_or_assign(time, imuRecordAt(bytes, at, header.hasAccel(), header.hasGyro()));
    }
    sensorImu.emplace_back(device, std::move(samples));
  }
  ImuSamples phone;
  // A negative count reads nothing.
  for (std::int64_t r = 0; r < phoneRecords; ++r) {
    const auto time = bytes.i32(at);
    phone.insert_or_assign(time, imuRecordAt(bytes, at, mainHeader.hasSmartphoneAcceleration, mainHeader.hasSmartphoneGyro));
  }
  auto frames = ombrilexFramesFromForceAndImuData(forces, sensorImu);
  if (frames.isFailure()) throw LegacyStop{at};  // a time per frame under 1 ms: the records cannot be placed

  std::map<std::int64_t, std::string> notes;
  // Each record takes 261 bytes whatever its text length. A length byte of 200 is cut to 128
  // units, which end exactly where the record does.
  for (std::int64_t n = 0; n < mainHeader.noteCount; ++n, at += kNoteRecord) {
    bytes.need(at, kNoteRecord);
    // The length may claim more than the record's text area holds; the text stays inside it.
    const std::int64_t units = std::min<std::int64_t>(bytes.u8(at + 4), kNoteTextUnits);
    notes.insert_or_assign(bytes.i32(at), bytes.utf16(at + 5, units));
  }

  // Taken before sensors is moved into the result. front() exists because a sensor count of zero
  // stopped the parse earlier.
  const auto sampleRate = std::chrono::milliseconds(sensors.front().second.timePerFrameMs);
  return OmbrilexMeasurement(mainHeader, std::move(sensors), {phoneRecords}, {synchronization},
                             ombrilexMeasurementImuDataFromLegacyLoadfileImuData(phone), std::move(notes),
                             std::move(frames).value(), sampleRate);
}

}  // namespace

Result<LoadfileReadFailure, OmbrilexMeasurement> ombrilexMeasurementFromLoadLegacyfile(std::span<const std::uint8_t> bytes) {
  try {
    // Both arguments view the same bytes: the main header parser takes the plain span, the rest
    // goes through the bounds checks.
    return Success(parse(LegacyBytes(bytes), bytes));
  } catch (const LegacyStop& stop) {
    return Failure(LoadfileReadFailure{stop.offset});
  }
}

Result<LoadfileReadFailure, OmbrilexMeasurement> parseLoadLegacy(const std::filesystem::path& file) {
  auto log = measurementIoLog();
  log->trace("Reading load legacy file..");
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.is_open() || (!in.eof() && in.fail())) {
    log->error("Legacy force file " + file.string() + " cannot be read");
    // Carries no LoadfileReadFailure, unlike a failed parse, which brings its offset.
    return Failure();
  }
  log->trace("Parsing to load legacy object (intermittent step)..");
  auto measurement = ombrilexMeasurementFromLoadLegacyfile(bytes);
  if (measurement.isFailure()) {
    log->error("Failure while parsing loadfile at offset " + std::to_string(measurement.failure()->offset) + ".");
  }
  return measurement;
}

}  // namespace quantorium
