/*
 * Turns the header bytes of a recording into an ObmMeasurementHeader, or into a failure text.
 * readFrom picks a table of field locations by the format code, reads the plain fields through
 * bounds-checked helpers and splits the paired sensor names. SensorPropertiesProtocol then works
 * in two stages: create reads raw codes in byte order, and toSensorProperties translates them and
 * rejects those it does not know. The dates are settled last, because the end time can depend on
 * the stop reason, frame interval and frame count.
 */
#include "force_format/obm_measurement_header.h"

#include <cstdio>
#include <stdexcept>

#include "foundation/formatting.h"
#include "foundation/named_loggers.h"
#include "foundation/text_form.h"
#include "force_format/byte_data_buffer.h"

namespace quantorium {

namespace {

// A field of the header: size bytes at offset.
struct Location {
  // The size comes first in the braces, so {4, 11} is four bytes starting at offset 11.
  std::size_t bytes;
  std::size_t offset;
};

// A field may end exactly at the end of the view: {8, 26} needs at least 34 bytes. readFrom turns
// the exception into a failure.
void requireInside(std::span<const std::uint8_t> view, Location at) {
  if (at.offset + at.bytes > view.size()) {
    throw std::out_of_range("RangeError: offset " + std::to_string(at.offset) + " + " + std::to_string(at.bytes) +
                            " bytes > length " + std::to_string(view.size()));
  }
}

std::int64_t readInt(std::span<const std::uint8_t> view, Location at) {
  requireInside(view, at);
  std::int64_t value = 0;
  // Little-endian and unsigned: the bytes E8 03 give 0xE8 + (3 << 8) = 1000. Each byte is widened
  // to 64 bits before the shift, so a four-byte field with its top bit set stays positive.
  for (std::size_t k = 0; k < at.bytes; ++k) value |= static_cast<std::int64_t>(view[at.offset + k]) << (8 * k);
  return value;
}

std::span<const std::uint8_t> readIntList(std::span<const std::uint8_t> view, Location at) {
  requireInside(view, at);
  return view.subspan(at.offset, at.bytes);
}

// The locations of one data format; the variable ones are read from the bytes themselves.
struct DataFormat {
  // The defaults are the layout of format 1, in which every offset is fixed: the sensor properties
  // start at 36 and the length of the paired names sits at 66, whatever byte 35 says.
  Location measurementNumber{2, 0};
  Location totalFramesCount{4, 11};
  Location samplingRate{2, 15};
  Location basicPacketSize{1, 17};
  Location startDate{8, 18};
  Location endDate{8, 26};
  Location stopReason{1, 34};
  Location sizeOfSensorProperties{1, 35};
  std::size_t sensorPropertiesOffset = 36;
  Location pairedSize{1, 66};
  std::size_t pairedTextOffset = 67;
  std::optional<Location> imuOptions;

  static DataFormat one() { return {}; }
  // Format 2 has the IMU options at 35 and the size n of the sensor properties at 56. What follows
  // the properties shifts with n: for n = 30 the paired length is at 87 and the text at 88. Throws
  // when the view is too short to hold byte 56.
  static DataFormat two(std::span<const std::uint8_t> view) {
    DataFormat format;
    format.imuOptions = Location{1, 35};
    format.sizeOfSensorProperties = {1, 56};
    format.sensorPropertiesOffset = 57;
    const auto n = static_cast<std::size_t>(readInt(view, format.sizeOfSensorProperties));
    format.pairedSize = {1, 57 + n};
    format.pairedTextOffset = 58 + n;
    return format;
  }
};

// Hours are not padded and the fraction is microseconds: 10000 µs gives 0:00:00.010000. The sign
// is taken off first, as / and % on a negative count could put a minus into several parts.
std::string durationText(std::chrono::microseconds d) {
  const auto us = d.count();
  const auto negative = us < 0;
  const auto abs = negative ? -us : us;
  char text[64];
  std::snprintf(text, sizeof text, "%s%lld:%02lld:%02lld.%06lld", negative ? "-" : "",
                static_cast<long long>(abs / 3'600'000'000LL), static_cast<long long>(abs / 60'000'000LL % 60),
                static_cast<long long>(abs / 1'000'000LL % 60), static_cast<long long>(abs % 1'000'000LL));
  return text;
}

std::string listText(const std::vector<int>& values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "]";
}

int signedByte(std::uint8_t b) { return static_cast<std::int8_t>(b); }

}  // namespace

std::string byteListText(std::span<const std::uint8_t> values) {
  std::string text = "[";
  for (std::size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + std::to_string(values[i]);
  return text + "]";
}

std::string latin1ToUtf8(std::span<const std::uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    // Bytes below 0x80 are the same in both encodings; others become two bytes, such as E9 to C3
    // A9. Both are 0x80 or above, so the later split at ';' cannot cut a character.
    if (b < 0x80) {
      text += static_cast<char>(b);
    } else {
      text += static_cast<char>(0xC0 | (b >> 6));
      text += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return text;
}

StopReason stopReasonFromInt(int code) {
  switch (code) {
    case 0: return StopReason::bleDevice;
    case 1: return StopReason::flashFull;
    case 2: return StopReason::batteryEmpty;
    case 32: return StopReason::releaseSpi;
    default: break;
  }
  // An unfamiliar code does not fail the header. It becomes unknown, for which startEndTimeFrom
  // calculates the end time, as for every reason other than bleDevice.
  trevanisFirmwareLog()->error("Invalid StopReason: " + std::to_string(code) + ", returning " +
                               toString(StopReason::unknown));
  return StopReason::unknown;
}

// The codes combine as bits: 2 for gyro, 4 for accel, 6 for both. An unknown code throws, unlike
// an unknown stop reason, because the options decide how many IMU bytes a packet holds.
OmbrilexImuOptions ombrilexImuOptionsFromInt(int code) {
  switch (code) {
    case 0: return OmbrilexImuOptions::none;
    case 2: return OmbrilexImuOptions::gyro;
    case 4: return OmbrilexImuOptions::accel;
    case 6: return OmbrilexImuOptions::accelAndGyro;
    default: break;
  }
  throw std::invalid_argument("Invalid value for OmbrilexImuOptions: " + std::to_string(code));
}

DateTime dateFromBuffer(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 8) throw std::out_of_range("RangeError: a date needs 8 bytes, got " + std::to_string(bytes.size()));
  // The order of the two millisecond bytes is chosen by range. Big-endian is kept when it gives at
  // most 999: 01 F4 is 500. F4 01 would be 62465, so it is read the other way round, again as 500.
  const int bigEndian = bytes[6] << 8 | bytes[7];
  const int millisecond = bigEndian <= 999 ? bigEndian : (bytes[7] << 8 | bytes[6]);
  // The date parts are signed bytes, so the year can run from 1872 to 2127: 24 gives 2024 and 0xFF
  // gives 1999.
  const auto time = localDateTime(2000 + signedByte(bytes[0]), signedByte(bytes[1]), signedByte(bytes[2]),
                                  signedByte(bytes[3]), signedByte(bytes[4]), signedByte(bytes[5]), millisecond);
  return DateTime::local(toMicrosecondsSinceEpoch(time));
}

std::pair<DateTime, DateTime> startEndTimeFrom(std::span<const std::uint8_t> startBytes,
                                               std::span<const std::uint8_t> endBytes, StopReason reason,
                                               std::chrono::microseconds interval, std::int64_t frames) {
  const auto start = dateFromBuffer(startBytes);
  const auto storedEnd = dateFromBuffer(endBytes);
  // The stored end counts only for bleDevice. Otherwise the end is start + interval × frames:
  // 10000 µs × 6000 frames puts it 60 seconds after the start. An interval of zero makes the end
  // equal the start.
  if (reason == StopReason::bleDevice) return {start, storedEnd};
  const auto end = DateTime::local(start.microsecondsSinceEpoch() + interval.count() * frames);
  trevanisFirmwareLog()->debug("Unexpected stopReason: " + toString(reason) +
                               ", using calculated endDateTime: " + end.toString() +
                               ", based on samplingRate: " + durationText(interval) +
                               " and totalFramesCount: " + std::to_string(frames) +
                               ", startDateTime: " + start.toString() + ", ");
  return {start, end};
}

// ---------------------------------------------------------------------------------------------

SensorPropertiesProtocol SensorPropertiesProtocol::create(std::span<const std::uint8_t> bytes) {
  // The fields up to linearizationStatus take 15 bytes, so they fit once this check has passed.
  // What follows has a length given by the data itself and is not covered by it.
  if (bytes.size() < 17) {
    trevanisFirmwareLog()->error("Byte list " + byteListText(bytes) + " too small for conversion to sensor properties");
    throw SensorPropertiesProtocolException();
  }
  ByteDataBuffer buffer(bytes);
  auto u8 = [&] { return static_cast<int>(buffer.nextUInt(1)); };
  SensorPropertiesProtocol p;
  // Each read moves the buffer's position on, so these assignments must stay in the order of the
  // bytes.
  p.numberOfAreas = u8();
  p.measurementsPerPackage = u8();
  p.minScanPeriod = static_cast<int>(buffer.nextUInt(2));
  p.sensorLocation = u8();
  p.sensorDivision = u8();
  p.sensorType = u8();
  p.resolution = u8();
  p.locationOfCalibAndZeroData = u8();
  p.dzLowThreshold = u8();
  p.dzHighThreshold = u8();
  p.dzStrength = u8();
  p.cTime = u8();
  p.calibrationCorrection = u8();
  p.linearizationStatus = u8();
  // The position is 15 here. Reading the colour scheme and geometry code moves it to 19; without
  // them both fields keep their defaults and the bytes from 15 on are taken as zero bytes or
  // calibration data.
  if (p.locationOfCalibAndZeroData > 16) {
    p.colorScheme = static_cast<int>(buffer.nextUInt(2));
    p.geometryCode = static_cast<int>(buffer.nextUInt(2));
  } else {
    trevanisFirmwareLog()->error("The bytes provided (" + byteListText(bytes) +
                                 ") are using a firmware version < 445 these to not support color scheme and "
                                 "geometry code properly. Setting both to 0 as a workaround. ");
  }
  // The zero bytes fill the gap up to the calibration data: location 24 and position 19 leave 5.
  // The difference is signed, so a location before the position skips the loop, where an unsigned
  // one would wrap to a huge count.
  const long long zeroCount = static_cast<long long>(p.locationOfCalibAndZeroData) - static_cast<long long>(buffer.position());
  for (long long i = 0; i < zeroCount; ++i) p.zeroBytes.push_back(u8());
  for (int i = 0; i < p.numberOfAreas; ++i) p.calibrationValues.push_back(static_cast<int>(buffer.nextUInt(2)));
  for (int i = 0; i < p.numberOfAreas; ++i) p.zeroValues.push_back(static_cast<int>(buffer.nextUInt(3)));
  return p;
}

// Code 0 is a success holding no chirality, which callers must keep apart from the failure for an
// unknown code.
Result<SensorPropertyFailure, Option<Chirality>> chiralityFromBit8(int location) {
  switch (location) {
    case 0: return Success(Option<Chirality>(None<>()));
    case 1: return Success(Option<Chirality>(Some(Chirality::left)));
    case 2: return Success(Option<Chirality>(Some(Chirality::right)));
    default: break;
  }
  trevanisFirmwareLog()->warning("Chirality unknown: " + std::to_string(location));
  return Failure(SensorPropertyFailure::chirality);
}

// The number of areas chooses the table, so code 1 is central, heelFront or heelMidFront for one,
// two or three areas. A division code the table lacks gives the plain area order, such as area12;
// only a number of areas other than 1 to 3 fails.
Result<SensorPropertyFailure, OmbrilexSensorDivision> sensorDivisionFromBit8(int division, int numberOfAreas) {
  using D = OmbrilexSensorDivision;
  switch (numberOfAreas) {
    case 1: return Success(division == 1 ? D::central : D::area1);
    case 2:
      switch (division) {
        case 1: return Success(D::heelFront);
        case 2: return Success(D::frontHeel);
        case 11: return Success(D::posteriorAnterior);
        case 12: return Success(D::anteriorPosterior);
        default: return Success(D::area12);
      }
    case 3:
      switch (division) {
        case 1: return Success(D::heelMidFront);
        case 2: return Success(D::frontMidHeel);
        case 4: return Success(D::heelMedialLateral);
        case 5: return Success(D::lateralMedialHeel);
        case 11: return Success(D::posteriorCentralAnterior);
        case 12: return Success(D::anteriorCentralPosterior);
        case 14: return Success(D::posteriorMedialLateral);
        case 15: return Success(D::lateralMedialPosterior);
        default: return Success(D::area123);
      }
    default: break;
  }
  trevanisFirmwareLog()->warning("Sensor division unknown: " + std::to_string(division));
  return Failure(SensorPropertyFailure::sensorDivision);
}

namespace {
std::optional<OmbrilexSensorType> sensorTypeOf(int code) {
  switch (code) {
    case 1:
    case 2: return OmbrilexSensorType::insole;
    case 11: return OmbrilexSensorType::trevanis;
    case 12: return OmbrilexSensorType::dorsalPad;
    case 31: return OmbrilexSensorType::brenmat;
    case 71: return OmbrilexSensorType::wefton;
    case 72: return OmbrilexSensorType::pellum;
    case 222: return OmbrilexSensorType::marvost;
    default: return std::nullopt;
  }
}

// The codes are looked up, not calculated: 0 and 150 both give 5.0. There is no fallback, so an
// unlisted code fails the whole header.
std::optional<double> resolutionOf(int code) {
  switch (code) {
    case 0: return 5.0;
    case 119: return 0.001;
    case 120: return 0.002;
    case 123: return 0.005;
    case 127: return 0.01;
    case 129: return 0.02;
    case 131: return 0.05;
    case 132: return 0.1;
    case 135: return 0.5;
    case 140: return 1.0;
    case 145: return 2.5;
    case 150: return 5.0;
    case 155: return 10.0;
    case 160: return 20.0;
    case 163: return 30.0;
    default: return std::nullopt;
  }
}
}  // namespace

Result<SensorPropertyFailure, SensorProperties> SensorPropertiesProtocol::toSensorProperties() const {
  // The ~ takes the value out of a success and leaves the lambda on a failure. The first bad field
  // in the order chirality, division, type, resolution is therefore the one reported.
  return bailOnFail([&]() -> Result<SensorPropertyFailure, SensorProperties> {
    auto chirality = ~chiralityFromBit8(sensorLocation);
    auto division = ~sensorDivisionFromBit8(sensorDivision, numberOfAreas);
    const auto type = sensorTypeOf(sensorType);
    if (!type) return Failure(SensorPropertyFailure::sensorType);
    const auto factor = resolutionOf(resolution);
    if (!factor) return Failure(SensorPropertyFailure::invalidResolution);
    return Success(SensorProperties{numberOfAreas, measurementsPerPackage, chirality, division, *type, *factor});
  });
}

std::string SensorPropertiesProtocol::toString() const {
  return "SensorProperties(numberOfAreas: " + std::to_string(numberOfAreas) +
         ", measurementsPerPackage: " + std::to_string(measurementsPerPackage) +
         ", minScanPeriod: " + std::to_string(minScanPeriod) + ", sensorLocation: " + std::to_string(sensorLocation) +
         ", sensorDivision: " + std::to_string(sensorDivision) + ", sensorType: " + std::to_string(sensorType) +
         ", resolution: " + std::to_string(resolution) +
         ", locationOfCalibAndZeroData: " + std::to_string(locationOfCalibAndZeroData) +
         ", dzLowThreshold: " + std::to_string(dzLowThreshold) + ", dzHighThreshold: " + std::to_string(dzHighThreshold) +
         ", dzStrength: " + std::to_string(dzStrength) + ", cTime: " + std::to_string(cTime) +
         ", calibrationCorrection: " + std::to_string(calibrationCorrection) +
         ", linearizationStatus: " + std::to_string(linearizationStatus) + ", colorScheme: " + std::to_string(colorScheme) +
         ", geometryCode: " + std::to_string(geometryCode) + ", zeroBytes: " + listText(zeroBytes) +
         ", calibrationValues: " + listText(calibrationValues) + ", zeroValues: " + listText(zeroValues) + ")";
}

// The enums need quantorium:: in front, because inside this class the member toString() hides the
// free functions of that name.
std::string SensorProperties::toString() const {
  return "SensorProperties(numberOfAreas: " + std::to_string(numberOfAreas) +
         ", measurementsPerPackage: " + std::to_string(measurementsPerPackage) + ", chirality: " + chirality.toString() +
         ", sensorDivision: " + quantorium::toString(sensorDivision) + ", sensorType: " + quantorium::toString(sensorType) +
         ", resolution: " + formatDouble(resolution) + ")";
}

// ---------------------------------------------------------------------------------------------

Result<std::string, ObmMeasurementHeader> ObmMeasurementHeader::readFrom(std::span<const std::uint8_t> bytes) {
  try {
    const auto formatCode = readInt(bytes, {1, 4});
    DataFormat format;
    if (formatCode == 1) {
      format = DataFormat::one();
    } else if (formatCode == 2) {
      format = DataFormat::two(bytes);
    } else {
      return Failure("Unknown data format: " + std::to_string(formatCode));
    }
    ObmMeasurementHeader header;
    header.measurementNumber = static_cast<int>(readInt(bytes, format.measurementNumber));
    header.totalFramesCount = readInt(bytes, format.totalFramesCount);
    const auto rate = readInt(bytes, format.samplingRate);
    header.basicPacketSize = static_cast<int>(readInt(bytes, format.basicPacketSize));
    const auto startBytes = readIntList(bytes, format.startDate);
    const auto endBytes = readIntList(bytes, format.endDate);
    header.stopReason = stopReasonFromInt(static_cast<int>(readInt(bytes, format.stopReason)));
    header.sizeOfSensorPropertiesInByte = static_cast<int>(readInt(bytes, format.sizeOfSensorProperties));
    const auto pairedSize = static_cast<int>(readInt(bytes, format.pairedSize));
    header.sizeOfPairedSensor = pairedSize;
    header.sizeOfPairedSensorsInBytesIncludingSeperator = pairedSize;
    const auto pairedText = latin1ToUtf8(readIntList(bytes, {static_cast<std::size_t>(pairedSize), format.pairedTextOffset}));
    std::size_t from = 0;
    // Splits at ';', dropping empty pieces and repeats: "B;A;;B" gives B, A. After the last piece,
    // from becomes the text's size + 1, which ends the loop, also for an empty text.
    while (from <= pairedText.size()) {
      auto to = pairedText.find(';', from);
      if (to == std::string::npos) to = pairedText.size();
      auto name = pairedText.substr(from, to - from);
      bool seen = false;
      for (const auto& known : header.pairedSensorsData) seen = seen || known == name;
      if (!name.empty() && name != ";" && !seen) header.pairedSensorsData.push_back(std::move(name));
      from = to + 1;
    }
    // subspan past the end would be undefined behaviour, so the offset is checked first. The span
    // runs on to the end of the header, and create takes what it needs by its own counts.
    if (format.sensorPropertiesOffset > bytes.size()) throw std::out_of_range("RangeError: no sensor properties");
    const auto protocol = SensorPropertiesProtocol::create(bytes.subspan(format.sensorPropertiesOffset));
    auto properties = protocol.toSensorProperties();
    if (properties.isFailure()) return Failure(properties.toString());
    header.sensorProperties = properties.value();
    if (format.imuOptions) {
      header.auxSensors = Some(ombrilexImuOptionsFromInt(static_cast<int>(readInt(bytes, *format.imuOptions))));
    }
    // The stored rate is in tenths of a hertz: 1000 gives 100 Hz and 10000 µs. Both divisions
    // round down, so 605 gives 60 Hz and 16666 µs. A rate below 10 gives 0 Hz, and the interval
    // becomes 0 instead of dividing by zero.
    const auto hertz = rate / 10;
    header.samplingRate = std::chrono::microseconds(hertz == 0 ? 0 : 1'000'000 / hertz);
    std::tie(header.startDateTime, header.endDateTime) =
        startEndTimeFrom(startBytes, endBytes, header.stopReason, header.samplingRate, header.totalFramesCount);
    return Success(std::move(header));
  } catch (const SensorPropertiesProtocolException& error) {
    return Failure(std::string(error.what()));
  } catch (const std::exception& error) {
    return Failure(std::string(error.what()));
  }
}

std::string ObmMeasurementHeader::toString() const {
  std::string paired = "[";
  for (std::size_t i = 0; i < pairedSensorsData.size(); ++i) paired += (i ? ", " : "") + pairedSensorsData[i];
  paired += "]";
  return "ObmMeasurementHeader{measurementNumber: " + std::to_string(measurementNumber) +
         ", totalFramesCount: " + std::to_string(totalFramesCount) + ", samplingRate: " + durationText(samplingRate) +
         ", basicPacketSize: " + std::to_string(basicPacketSize) + ", startDateTime: " + startDateTime.toString() +
         ", endDateTime: " + endDateTime.toString() + ", stopReason: " + quantorium::toString(stopReason) +
         ", sizeOfSensorPropertiesInByte: " + std::to_string(sizeOfSensorPropertiesInByte) +
         ", sensorProperties: " + sensorProperties.toString() + ", sizeOfPairedSensor: " + std::to_string(sizeOfPairedSensor) +
         ", sizeOfPairedSensorsInBytesIncludingSeperator: " + std::to_string(sizeOfPairedSensorsInBytesIncludingSeperator) +
         ", pairedSensorsData: " + paired + ", auxSensors: " + auxSensors.toString() + "}";
}

}  // namespace quantorium
