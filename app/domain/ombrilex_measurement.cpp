/*
 * Turns recorded force measurements and their headers into device properties, colours and sensor
 * headers, and converts frames, headers and reports to JSON and, for headers and reports, back.
 * The fallible conversions run inside bailOnFail, where ~ unwraps a Result and a failure ends the
 * whole conversion with that failure, so a half-filled object is not returned. A recorded sensor
 * header is resolved into a division, a colour profile and offline properties; the partial header
 * keeps the last two together with a future dropped-frame count and later builds a complete header
 * from them. The order of the area headers matters on this path, because it selects the division.
 */
#include "domain/ombrilex_measurement.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

#include "foundation/result_json.h"
#include "domain/json_reading.h"

namespace quantorium {

namespace jr = json_reading;

nlohmann::ordered_json Force::toJson() const {
  nlohmann::ordered_json json;
  // A NaN or infinite value is held as a number here, but nlohmann writes it as null when the JSON
  // is dumped.
  json["newton"] = newton;
  return json;
}

nlohmann::ordered_json InertialDataPoint::toJson() const {
  nlohmann::ordered_json json;
  json["type"] = _kind == Kind::acceleration ? "accelerationDataPoint" : "gyroscopeDataPoint";
  // The cast truncates towards zero, so the JSON loses the part below a millisecond: 2750 us is
  // written as 2, while toString() shows all 2750 us.
  json["time"] = std::chrono::duration_cast<std::chrono::milliseconds>(_time).count();
  json["x"] = _x;
  json["y"] = _y;
  json["z"] = _z;
  return json;
}

std::string InertialDataPoint::toString() const {
  // The std::string around the choice is needed: both branches are character pointers, and +
  // cannot join those to the literal that follows.
  return std::string(_kind == Kind::acceleration ? "AccelerationDataPoint" : "GyroscopeDataPoint") +
         "(time: " + std::to_string(_time.count()) + " us, x: " + formatDouble(_x) + ", y: " + formatDouble(_y) +
         ", z: " + formatDouble(_z) + ")";
}

// ---------------------------------------------------------------------------------------------

OmbrilexFrame OmbrilexFrame::withFrameNumber(std::int64_t frameNumber) const {
  auto copy = *this;
  copy._frameNumber = frameNumber;
  return copy;
}

bool OmbrilexFrame::isDrop() const {
  for (const auto& [area, force] : _forces) {
    // Exactly -1 in one area is enough to mark the frame; other negative values do not count here.
    // A frame without forces is not a drop.
    if (force.newton == -1.0) return true;
  }
  return false;
}

double OmbrilexFrame::totalForce() const {
  // The markers must not enter the sum: three areas at -1 would otherwise give a total of -3
  // instead of 0.
  if (isDrop()) return 0;
  double total = 0;
  for (const auto& [area, force] : _forces) total += force.newton;
  return total;
}

nlohmann::ordered_json OmbrilexFrame::toJson() const {
  auto forces = nlohmann::ordered_json::object();
  // The keys are area ids as text, so front is "0" and heel is "2". Reordering OmbrilexSensorArea
  // would therefore change the meaning of JSON already written.
  for (const auto& [area, force] : _forces) forces[std::to_string(idOf(area))] = force.toJson();
  nlohmann::ordered_json json;
  json["forces"] = std::move(forces);
  // The namespace has to be spelled out, because inside this class the name toJson finds the
  // member without arguments first.
  json["acceleration"] = quantorium::toJson(_acceleration);
  json["gyroscopeData"] = quantorium::toJson(_gyroscopeData);
  json["frameNumber"] = _frameNumber;
  return json;
}

bool OmbrilexFrame::equals(const MeasurementDataPoint& other) const {
  // The cast gives null for another kind of data point, which makes the result false. The frame
  // number is compared too, so a copy from withFrameNumber() with a different number is not equal
  // to its source.
  const auto* o = dynamic_cast<const OmbrilexFrame*>(&other);
  return o && _forces == o->_forces && _acceleration == o->_acceleration && _gyroscopeData == o->_gyroscopeData &&
         _frameNumber == o->_frameNumber;
}

bool isOmbrilexDroppedFrame(const OmbrilexFrame& frame) {
  // front() must not be called on an empty container, so a frame without forces is answered first
  // and counts as not dropped.
  if (frame.forces().empty()) return false;
  // A different test from isDrop(): only the first area is looked at, and any negative value
  // counts. With -0.5 in the first area and 3 in the second this gives true, while isDrop() gives
  // false.
  return frame.forces().front().second.newton < 0;  // false for NaN
}

// ---------------------------------------------------------------------------------------------

bool OmbrilexMeasurementSensorHeader::hasAccel() const {
  return imuOptions == OmbrilexImuOptions::accel || imuOptions == OmbrilexImuOptions::accelAndGyro;
}

bool OmbrilexMeasurementSensorHeader::hasGyro() const {
  return imuOptions == OmbrilexImuOptions::gyro || imuOptions == OmbrilexImuOptions::accelAndGyro;
}

namespace {
// Gives "[heel, front]" for the failure message of sensorDivision(), and "[]" without areas.
std::string areaListText(const std::vector<OmbrilexSensorArea>& areas) {
  std::string text = "[";
  for (std::size_t i = 0; i < areas.size(); ++i) {
    if (i > 0) text += ", ";
    text += nameOf(areas[i]);
  }
  return text + "]";
}

constexpr std::int64_t kLow32Bits = 0xFFFFFFFF;
constexpr std::int64_t kNoColorMarker = -1;
}  // namespace

Result<std::string, OmbrilexSensorDivision> OmbrilexMeasurementSensorHeader::sensorDivision() const {
  return bailOnFail([&]() -> Result<std::string, OmbrilexSensorDivision> {
    std::vector<OmbrilexSensorArea> areas;
    areas.reserve(areaHeaders.size());
    // The areas keep the order of the headers, since divisions differ by order alone. An id
    // outside 0 to 10 ends the lookup with the failure of the id conversion.
    for (const auto& header : areaHeaders) areas.push_back(~ombrilexSensorAreaFromId(header.id));
    // The index is cast to the enum, so the names array must have one entry per division in
    // declaration order; a division added without a name would never be tried.
    for (std::size_t i = 0; i < EnumNames<OmbrilexSensorDivision>::names.size(); ++i) {
      const auto division = static_cast<OmbrilexSensorDivision>(i);
      const auto divisionAreas = areasOf(division);
      // The form with both end iterators also compares the lengths, so [heel] does not match
      // [heel, front]. Ids 2, 0 give heelFront, while 0, 2 give frontHeel.
      if (std::equal(divisionAreas.begin(), divisionAreas.end(), areas.begin(), areas.end())) {
        return Success(division);
      }
    }
    return Failure("No element: no sensor division has the areas " + areaListText(areas) + " of sensor \"" +
                   sensorName + "\"");
  });
}

Result<std::string, OmbrilexDeviceColorProfile> OmbrilexMeasurementSensorHeader::colorProfile() const {
  return bailOnFail([&]() -> Result<std::string, OmbrilexDeviceColorProfile> {
    OmbrilexDeviceColorProfile profile;
    // A negative sensor colour is replaced by the default of the chirality, so the profile carries
    // a drawable colour even when none was recorded.
    profile.sensorColor = chiralityColorOrDefault(sensorColor, chirality);
    std::map<OmbrilexSensorArea, OmbrilexColor> recorded;  // the set colours, low 32 bits
    for (const auto& header : areaHeaders) {
      const auto area = ~ombrilexSensorAreaFromId(header.id);
      profile.areaColor[area] = areaColorOrDefault(header.color, chirality, area);
      // Defaults are kept out of this map, so that only colours from the header decide the scheme.
      // The mask makes a sign-extended 32-bit colour comparable: -37023 becomes 0xFFFF6F61, the
      // first area colour of the red scheme.
      if (header.color != kNoColorMarker) recorded[area] = header.color & kLow32Bits;
    }
    // Without recorded colours there is no scheme to look for, and imuColor stays unset. Returning
    // before sensorDivision() also means that such a header gets its profile even if its areas
    // form no known division.
    if (recorded.empty()) return Success(std::move(profile));

    // The IMU colours of the scheme the recorded area colours came from.
    const auto division = ~sensorDivision();
    // Every recorded area must agree with the scheme; areas without a recorded colour are not
    // compared, and the lowest matching id wins. For heelFront with heel 0xFFFF6F61 and front
    // 0xFFD32F2F, scheme 1 matches, and the IMU axes x, y, z take its three area colours. If no
    // scheme matches, the profile is still returned, without IMU colours.
    for (int id = 1; id <= 10; ++id) {
      const auto scheme = ombrilexDeviceColorSchemeWithId(id);
      if (!scheme) continue;
      const auto candidate = scheme->toColorProfile(division);
      const bool matches = std::all_of(recorded.begin(), recorded.end(), [&](const auto& entry) {
        // The lookup uses find and not [], as the candidate is const and a missing area has to
        // count as a mismatch.
        const auto it = candidate.areaColor.find(entry.first);
        return it != candidate.areaColor.end() && (it->second & kLow32Bits) == entry.second;
      });
      if (matches) {
        profile.imuColor = candidate.imuColor;
        break;
      }
    }
    return Success(std::move(profile));
  });
}

Result<std::string, OmbrilexDeviceOfflineProperties> ombrilexDeviceOfflinePropertiesFromSensorHeader(
    const OmbrilexMeasurementSensorHeader& header) {
  return bailOnFail([&]() -> Result<std::string, OmbrilexDeviceOfflineProperties> {
    const auto division = ~header.sensorDivision();
    std::map<OmbrilexSensorArea, std::int64_t> sizes;
    for (const auto& area : header.areaHeaders) {
      // Only known sizes are entered. If no area has one, the properties get no map at all instead
      // of an empty one, which keeps "unknown" distinct for equality and hashing.
      if (area.areaSizeMm2) sizes[~ombrilexSensorAreaFromId(area.id)] = *area.areaSizeMm2;
    }
    // The sensor type is not taken from the header: the result is trevanis for every recorded
    // sensor. The frame time widens from milliseconds to microseconds without loss.
    return Success(OmbrilexDeviceOfflineProperties(
        header.chirality, OmbrilexSensorType::trevanis, division, std::chrono::milliseconds(header.timePerFrameMs),
        imuOptionsFrom(header.hasAccel(), header.hasGyro()),
        sizes.empty() ? std::nullopt : std::optional(std::move(sizes)), header.sensorName));
  });
}

// ---------------------------------------------------------------------------------------------

namespace {
// The widest range of dates the system represents: 100,000,000 days either side of the epoch.
constexpr std::int64_t kMaxDateMs = 8'640'000'000'000'000;
}  // namespace

Result<std::string, DateTime> OmbrilexMeasurementMainHeader::measurementDateTime() const {
  // The check has to come before the multiplication by 1000 below. At the limit the product is
  // 8.64e18, which still fits into 64 bits (about 9.22e18); an unchecked value from a file could
  // overflow. Both limits themselves are accepted.
  if (startTimeMsSinceEpoch > kMaxDateMs || startTimeMsSinceEpoch < -kMaxDateMs) {
    return Failure("Start time out of range: " + std::to_string(startTimeMsSinceEpoch) + " ms since the epoch");
  }
  return Success(DateTime::local(startTimeMsSinceEpoch * 1000));
}

std::chrono::milliseconds OmbrilexMeasurementMainHeader::measurementLength() const {
  // Times come from files: a difference beyond 64 bits saturates instead of wrapping.
  std::int64_t length = 0;
  if (__builtin_sub_overflow(endTimeMsSinceEpoch, startTimeMsSinceEpoch, &length)) {
    // A subtraction can only overflow when the signs differ, so the sign of the end time tells the
    // direction. End 10 with the smallest possible start gives the maximum; end -2 with the
    // largest possible start gives the minimum. An end before the start is otherwise returned as a
    // negative length.
    length = endTimeMsSinceEpoch >= 0 ? std::numeric_limits<std::int64_t>::max()
                                      : std::numeric_limits<std::int64_t>::min();
  }
  return std::chrono::milliseconds(length);
}

nlohmann::ordered_json OmbrilexMeasurementMainHeader::toJson() const {
  nlohmann::ordered_json json;
  json["subjectName"] = subjectName;
  json["comment"] = comment;
  json["startTimeMsSinceEpoch"] = startTimeMsSinceEpoch;
  json["endTimeMsSinceEpoch"] = endTimeMsSinceEpoch;
  json["hasPressure"] = hasPressure;
  json["sensorsCount"] = sensorsCount;
  json["noteCount"] = noteCount;
  json["hasSmartphoneAcceleration"] = hasSmartphoneAcceleration;
  json["hasSmartphoneGyro"] = hasSmartphoneGyro;
  return json;
}

namespace {
Result<std::string, std::string> text(const nlohmann::json& json, const char* key, const std::string& what) {
  const auto* value = jr::find(json, key);
  // A missing key, a null and a value of another type all give the same failure, which names the
  // type being read and the key.
  if (!value || !value->is_string()) return Failure(what + " field \"" + key + "\" is not a text");
  return Success(value->get<std::string>());
}
}  // namespace

Result<std::string, OmbrilexMeasurementMainHeader> OmbrilexMeasurementMainHeader::fromJson(
    const nlohmann::json& json) {
  const std::string what = "OmbrilexMeasurementMainHeader";
  return bailOnFail([&]() -> Result<std::string, OmbrilexMeasurementMainHeader> {
    // Checked first, so that the field lookups below work on an object. The fields are then read
    // in order, and the first bad one determines the failure the caller sees.
    ~jr::requireObject(json, what);
    OmbrilexMeasurementMainHeader h;
    h.subjectName = ~text(json, "subjectName", what);
    h.comment = ~text(json, "comment", what);
    h.startTimeMsSinceEpoch = ~jr::whole(json, "startTimeMsSinceEpoch", what);
    h.endTimeMsSinceEpoch = ~jr::whole(json, "endTimeMsSinceEpoch", what);
    h.hasPressure = ~jr::boolean(json, "hasPressure", what);
    h.sensorsCount = ~jr::whole(json, "sensorsCount", what);
    h.noteCount = ~jr::whole(json, "noteCount", what);
    h.hasSmartphoneAcceleration = ~jr::boolean(json, "hasSmartphoneAcceleration", what);
    h.hasSmartphoneGyro = ~jr::boolean(json, "hasSmartphoneGyro", what);
    return Success(std::move(h));
  });
}

// ---------------------------------------------------------------------------------------------

OmbrilexMeasurement::OmbrilexMeasurement(OmbrilexMeasurementMainHeader mainHeader, SensorHeaders sensorHeaders,
                                         OmbrilexMeasurementAccelerationGyroHeader accelerationGyroHeader,
                                         OmbrilexMeasurementSynchronizationHeader synchronizationHeader,
                                         Option<ImuSamples> imuData, std::map<std::int64_t, std::string> notes,
                                         Data data, std::chrono::microseconds sampleRate)
    : _mainHeader(std::move(mainHeader)),
      _sensorHeaders(std::move(sensorHeaders)),
      _accelerationGyroHeader(accelerationGyroHeader),
      _synchronizationHeader(synchronizationHeader),
      _imuData(std::move(imuData)),
      _notes(std::move(notes)),
      _data(std::move(data)),
      _sampleRate(sampleRate) {}

// Copies the whole measurement and then replaces one member, as the other with... methods do.
// Nothing is recomputed: headers and sample rate stay as they were, so a caller whose new data
// changes the counts in them has to pass new headers as well.
OmbrilexMeasurement OmbrilexMeasurement::withData(Data data) const {
  auto copy = *this;
  copy._data = std::move(data);
  return copy;
}

OmbrilexMeasurement OmbrilexMeasurement::withMainHeader(OmbrilexMeasurementMainHeader mainHeader) const {
  auto copy = *this;
  copy._mainHeader = std::move(mainHeader);
  return copy;
}

// The noteCount in the main header keeps its value; when the number of notes changes,
// withMainHeader() has to bring the matching count.
OmbrilexMeasurement OmbrilexMeasurement::withNotes(std::map<std::int64_t, std::string> notes) const {
  auto copy = *this;
  copy._notes = std::move(notes);
  return copy;
}

// Changes only the rate of the measurement; the timePerFrameMs in each sensor header is a separate
// value and stays.
OmbrilexMeasurement OmbrilexMeasurement::withSampleRate(std::chrono::microseconds sampleRate) const {
  auto copy = *this;
  copy._sampleRate = sampleRate;
  return copy;
}

OmbrilexMeasurement OmbrilexMeasurement::withSensorHeaders(SensorHeaders sensorHeaders) const {
  auto copy = *this;
  copy._sensorHeaders = std::move(sensorHeaders);
  return copy;
}

bool OmbrilexMeasurement::equals(const Measurement& other) const {
  // Another kind of measurement gives null and so compares unequal. A member added to the class
  // must be added to this chain too, or differences in it go unnoticed.
  const auto* o = dynamic_cast<const OmbrilexMeasurement*>(&other);
  return o && _mainHeader == o->_mainHeader && _sensorHeaders == o->_sensorHeaders &&
         _accelerationGyroHeader == o->_accelerationGyroHeader && _synchronizationHeader == o->_synchronizationHeader &&
         _imuData == o->_imuData && _notes == o->_notes && _data == o->_data && _sampleRate == o->_sampleRate;
}

// ---------------------------------------------------------------------------------------------

PartialOmbrilexMeasurementSensorHeader::PartialOmbrilexMeasurementSensorHeader(
    OmbrilexDeviceOfflineProperties offlineProperties, AreaHeaderFor areaHeaderFor,
    std::shared_future<std::int64_t> droppedFrameCount, OmbrilexDeviceColorProfile colorProfile)
    : _offlineProperties(std::move(offlineProperties)),
      _areaHeaderFor(std::move(areaHeaderFor)),
      _droppedFrameCount(std::move(droppedFrameCount)),
      _colorProfile(std::move(colorProfile)) {}

Result<std::string, PartialOmbrilexMeasurementSensorHeader> PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(
    const OmbrilexMeasurementSensorHeader& header, std::shared_future<std::int64_t> droppedFrameCount) {
  return bailOnFail([&]() -> Result<std::string, PartialOmbrilexMeasurementSensorHeader> {
    // Properties and colours are resolved before anything is stored, so a header with an unknown
    // area id or division fails here and not later in toSensorHeader().
    auto properties = ~ombrilexDeviceOfflinePropertiesFromSensorHeader(header);
    auto profile = ~header.colorProfile();
    // The lambda owns a copy of the area headers, because the partial header may outlive the
    // header it came from. With duplicate ids the first one is found.
    AreaHeaderFor areaHeaderFor = [areas = header.areaHeaders](OmbrilexSensorArea area) {
      for (const auto& areaHeader : areas) {
        if (areaHeader.id == idOf(area)) return std::optional(areaHeader);
      }
      // The type is written out because both returns of the lambda must have the same type; a
      // plain std::nullopt would not compile.
      return std::optional<OmbrilexMeasurementAreaHeader>();
    };
    return Success(PartialOmbrilexMeasurementSensorHeader(std::move(properties), std::move(areaHeaderFor),
                                                          std::move(droppedFrameCount), std::move(profile)));
  });
}

Result<std::string, PartialOmbrilexMeasurementSensorHeader> PartialOmbrilexMeasurementSensorHeader::fromSensorHeader(
    const OmbrilexMeasurementSensorHeader& header, std::int64_t droppedFrameCount) {
  // Wraps a known count in a future that is already fulfilled, so both overloads share one path.
  // The shared state outlives the local promise, and get() returns at once.
  std::promise<std::int64_t> known;
  known.set_value(droppedFrameCount);
  return fromSensorHeader(header, known.get_future().share());
}

Result<std::string, OmbrilexMeasurementSensorHeader> PartialOmbrilexMeasurementSensorHeader::toSensorHeader(
    std::int64_t totalFramesCount, std::int64_t imuSampleCount) const {
  // name() returns by value; binding it to a const reference keeps the temporary alive until the
  // end of the method.
  const auto& name = _offlineProperties.name();
  // Calling get() on a future without shared state is undefined, so this has to be tested first.
  if (!_droppedFrameCount.valid()) return Failure("No dropped-frame count for sensor \"" + name + "\"");
  std::int64_t dropped = 0;
  try {
    // Blocks until the count is available. An error in the producer, or a promise destroyed
    // without a value, is rethrown here and becomes a Failure; exceptions not derived from
    // std::exception pass through.
    dropped = _droppedFrameCount.get();
  } catch (const std::exception& e) {
    return Failure("The dropped-frame count of sensor \"" + name + "\" could not be determined: " + e.what());
  }

  OmbrilexMeasurementSensorHeader header;
  header.sensorName = name;
  // Truncates to whole milliseconds: 16667 us is stored as 16, so a frame time that is not a whole
  // number of milliseconds does not survive the way through a header.
  header.timePerFrameMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(_offlineProperties.timePerFrame()).count();
  header.chirality = _offlineProperties.chirality();
  // A profile made by fromSensorHeader() already has defaults filled in, so a header recorded
  // without a sensor colour comes back with an explicit one.
  header.sensorColor = _colorProfile.sensorColor;
  header.totalFramesCount = totalFramesCount;
  header.droppedFrameCount = dropped;
  header.imuOptions = _offlineProperties.imuOptions();
  // Walking the division keeps its area order in the new header, which sensorDivision() needs to
  // recognise the same division again.
  for (const auto area : areasOf(_offlineProperties.sensorDivision())) {
    // An empty std::function would throw when called, so it is treated like a missing area header
    // and ends in the Failure below.
    auto areaHeader = _areaHeaderFor ? _areaHeaderFor(area) : std::nullopt;
    if (!areaHeader) {
      return Failure("No element: sensor \"" + name + "\" has no area header for " + textOf(area));
    }
    header.areaHeaders.push_back(std::move(*areaHeader));
  }
  header.accelerationGyroHeader = OmbrilexMeasurementAccelerationGyroHeader{imuSampleCount};
  return Success(std::move(header));
}

// ---------------------------------------------------------------------------------------------

nlohmann::ordered_json SensorMeasurementReport::toJson() const {
  nlohmann::ordered_json json;
  // An unknown count is written as null and the key is kept, which distinguishes it from a known
  // count of 0.
  json["amountOfDroppedFrames"] = amountOfDroppedFrames ? nlohmann::ordered_json(*amountOfDroppedFrames) : nullptr;
  json["totalAmountOfFrames"] = totalAmountOfFrames;
  return json;
}

Result<std::string, SensorMeasurementReport> SensorMeasurementReport::fromJson(const nlohmann::json& json) {
  const std::string what = "SensorMeasurementReport";
  return bailOnFail([&]() -> Result<std::string, SensorMeasurementReport> {
    ~jr::requireObject(json, what);
    SensorMeasurementReport report;
    report.amountOfDroppedFrames = ~jr::optionalWhole(json, "amountOfDroppedFrames", what);
    report.totalAmountOfFrames = ~jr::whole(json, "totalAmountOfFrames", what);
    return Success(report);
  });
}

nlohmann::ordered_json OmbrilexMeasurementReport::toJson() const {
  auto notesJson = nlohmann::ordered_json::object();
  // JSON keys are text, so each note time is written in decimal; noteTime() turns it back into a
  // number on reading.
  for (const auto& [time, note] : notes) notesJson[std::to_string(time)] = note;
  auto sensors = nlohmann::ordered_json::object();
  for (const auto& [name, report] : sensorNameToSensorReport) sensors[name] = report.toJson();
  nlohmann::ordered_json json;
  json["notes"] = std::move(notesJson);
  json["comment"] = comment;
  json["mainHeader"] = mainHeader.toJson();
  json["sensorNameToSensorReport"] = std::move(sensors);
  // Both branches must be an ordered_json for the choice to compile. The null written for an
  // absent part is read back as absent through presentObject().
  json["performanceProcedureMetadata"] =
      performanceProcedureMetadata ? performanceProcedureMetadata->toJson() : nlohmann::ordered_json(nullptr);
  json["measurementIdentification"] =
      measurementIdentification ? measurementIdentification->toJson() : nlohmann::ordered_json(nullptr);
  return json;
}

namespace {
Result<std::string, std::int64_t> noteTime(const std::string& key) {
  std::string_view digits = key;
  // from_chars accepts a minus sign but no plus sign, so a leading plus is removed first: "+250"
  // gives 250.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole key has to be consumed: "12x" stops early, " 12" does not start with a digit, and a
  // number beyond 64 bits sets the error. A lone "+" is empty by now and fails as well.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return Failure("OmbrilexMeasurementReport note time \"" + key + "\" is not an integer");
  }
  return Success(value);
}

// Treats a missing key and an explicit null alike. Other values are passed on whatever their type,
// and the fromJson that receives them has to judge them.
const nlohmann::json* presentObject(const nlohmann::json& json, const char* key) {
  const auto* value = jr::find(json, key);
  return value && !value->is_null() ? value : nullptr;
}
}  // namespace

Result<std::string, OmbrilexMeasurementReport> OmbrilexMeasurementReport::fromJson(const nlohmann::json& json) {
  const std::string what = "OmbrilexMeasurementReport";
  return bailOnFail([&]() -> Result<std::string, OmbrilexMeasurementReport> {
    ~jr::requireObject(json, what);
    OmbrilexMeasurementReport report;
    const auto* notes = jr::find(json, "notes");
    if (!notes || !notes->is_object()) return Failure(what + " field \"notes\" is not an object");
    for (const auto& [key, note] : notes->items()) {
      if (!note.is_string()) return Failure(what + " note \"" + key + "\" is not a text");
      // Different keys can give the same time, such as "5" and "+5"; the note visited later then
      // replaces the earlier one.
      report.notes[~noteTime(key)] = note.get<std::string>();
    }
    report.comment = ~text(json, "comment", what);
    const auto* mainHeader = jr::find(json, "mainHeader");
    // Unlike the two optional parts below, the main header is required; a null is handed on to its
    // fromJson and not taken as absent.
    if (!mainHeader) return Failure(what + " field \"mainHeader\" is missing");
    report.mainHeader = ~OmbrilexMeasurementMainHeader::fromJson(*mainHeader);
    const auto* sensors = jr::find(json, "sensorNameToSensorReport");
    if (!sensors || !sensors->is_object()) return Failure(what + " field \"sensorNameToSensorReport\" is not an object");
    for (const auto& [name, sensor] : sensors->items()) {
      report.sensorNameToSensorReport[name] = ~SensorMeasurementReport::fromJson(sensor);
    }
    // Only absence is tolerated: a part that is present but malformed makes the whole report fail.
    if (const auto* procedure = presentObject(json, "performanceProcedureMetadata")) {
      report.performanceProcedureMetadata = ~OmbrilexMeasurementPerformanceProcedureMetadata::fromJson(*procedure);
    }
    if (const auto* identification = presentObject(json, "measurementIdentification")) {
      report.measurementIdentification = ~MeasurementIdentification::fromJson(*identification);
    }
    return Success(std::move(report));
  });
}

}  // namespace quantorium
