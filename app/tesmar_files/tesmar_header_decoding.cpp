/*
 * Turns the tables stored in a container into the program's own measurement types, one stateless
 * function per table. The function for all sensor headers goes through the scanned structure and
 * decodes each device with the single-header function, which in turn uses those for the zero
 * matrix and the cumulative result. A missing part that the result cannot do without gives a
 * failure with a text, while other missing parts become empty values or defaults.
 */
#include "tesmar_files/tesmar_header_decoding.h"

#include <cmath>
#include <cstdlib>
#include <utility>

#include "foundation/named_loggers.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_files/mask_file.h"

namespace quantorium {

using zelvo_buffers::AnalysisInformation;
using zelvo_buffers::DoubleVector3;
using zelvo_buffers::ZeroMatrix;

namespace {

// The writer's mark for "no maximum yet".
constexpr double kNoMaximumYet = -1e23;

// The range is checked before the multiplication by 1000, so that a damaged value is refused and
// not multiplied first. 1 500 ms is passed on as 1 500 000. `field` names the value in the failure
// text.
Result<std::string, DateTime> localTimeOfMs(std::int64_t ms, std::string_view field) {
  if (ms > kMaximumDateTimeMs || ms < -kMaximumDateTimeMs) {
    return Failure(std::string(field) + " of " + std::to_string(ms) + " ms lies beyond the range of a date-time");
  }
  return Success(DateTime::local(ms * 1000));
}

// A vector that is not stored counts as the origin, so callers need no case of their own for it.
Point3 pointOf(const std::optional<DoubleVector3>& vector) {
  if (!vector) return Point3::origin();
  return Point3{vector->x(), vector->y(), vector->z()};
}

std::string textOf(std::optional<std::string_view> text) { return text ? std::string(*text) : std::string(); }

}  // namespace

Result<std::string, TesmarMeasurementMainHeader> TesmarHeaderDecoding::mainHeaderFrom(
    const zelvo_buffers::TesmarMeasurementMainHeader& table) {
  // Inside bailOnFail, `~` gives the value of a result or ends the lambda with its failure, so a
  // bad start time is reported before the end time is looked at.
  return bailOnFail([&]() -> Result<std::string, quantorium::TesmarMeasurementMainHeader> {
    const auto start = ~localTimeOfMs(table.measurementStartTimeMsSinceEpoch(), "The measurement start");
    const auto end = ~localTimeOfMs(table.measurementEndTimeMsSinceEpoch(), "The measurement end");
    std::optional<std::string> comment;
    // An absent comment stays distinct from a stored empty one: the first leaves the optional
    // without a value, the second gives an empty string.
    if (const auto stored = table.comment()) comment = std::string(*stored);
    std::vector<TesmarNote> notes;
    if (const auto stored = table.notes()) {
      notes.reserve(stored->size());
      // A note stored without text is kept with an empty one, so its timestamp is not lost.
      for (const auto note : *stored) notes.push_back({std::int64_t{note.relativeTimestampMs()}, textOf(note.note())});
    }
    return Success(quantorium::TesmarMeasurementMainHeader(start, end, table.measurementLengthMs(), std::move(comment),
                                                           std::move(notes)));
  });
}

Result<std::string, TesmarMeasurementAnalysisInfo> TesmarHeaderDecoding::analysisInformationFrom(
    const AnalysisInformation& table) {
  TesmarMeasurementAnalysisInfo info;
  if (const auto masks = table.analysisMasks()) {
    for (const auto mask : *masks) {
      const auto devices = mask.devicesWithCells();
      // Only a missing list is a failure. A list that is there but has no entries passes and gives
      // a mask without devices.
      if (!devices) return Failure(std::string("An analysis mask lists no devices"));
      TesmarMeasurementAnalysisMask decoded;
      for (const auto device : *devices) {
        const auto deviceId = device.deviceId();
        const auto cells = device.maskedCells();
        // One device without an id or a cell list fails the whole analysis information; no partly
        // decoded mask is handed out.
        if (!deviceId) return Failure(std::string("A device of an analysis mask has no id"));
        if (!cells) return Failure(std::string("A device of an analysis mask lists no cells"));
        IncludedDeviceWithCells included{std::string(*deviceId), {}};
        for (const auto cell : *cells) included.cells.insert({static_cast<int>(cell.cellId()), cell.factor()});
        decoded.devicesWithCells.push_back(std::move(included));
      }
      info.analysisMasks.push_back(std::move(decoded));
    }
  }
  if (const auto groups = table.analysisGroupTransformations()) {
    for (const auto group : *groups) {
      const auto groupId = group.groupId();
      if (!groupId) return Failure(std::string("A group transformation has no group id"));
      TesmarGroupTransformation value{pointOf(group.vector()), group.angle()};
      // A group id occurs once in the result. When it is stored again, the later value replaces
      // the earlier one in its old position: A, B, A gives A with the third entry's value, then B.
      bool replaced = false;
      for (auto& [key, existing] : info.groupTransformations) {
        if (key == *groupId) {
          existing = value;
          replaced = true;
        }
      }
      if (!replaced) info.groupTransformations.emplace_back(std::string(*groupId), value);
    }
  }
  return Success(std::move(info));
}

// Cannot fail: the angles are taken as stored, and a missing translation reads as the origin.
Transformation TesmarHeaderDecoding::visualTransformationFrom(const zelvo_buffers::Transformation& table) {
  quantorium::Transformation transformation;
  transformation.translation = pointOf(table.translation());
  transformation.roll = table.roll();
  transformation.pitch = table.pitch();
  transformation.yaw = table.yaw();
  return transformation;
}

Result<std::string, TesmarMetadata> TesmarHeaderDecoding::metadataFrom(
    const std::optional<zelvo_buffers::TesmarMetadata>& table) {
  // A container without a metadata table is valid and gives default metadata, not a failure.
  if (!table) return Success(quantorium::TesmarMetadata());
  std::vector<quantorium::VideoSyncMetadata> videos;
  if (const auto stored = table->videoSyncMetadata()) {
    videos.reserve(stored->size());
    for (const auto video : *stored) {
      const auto filename = video.filename();
      // The file name is the one field a linked video must have. Missing sync points only leave
      // its synchronisation without points.
      if (!filename) return Failure(std::string("A linked video has no file name"));
      std::vector<quantorium::SyncPoint> points;
      if (const auto syncPoints = video.syncPoints()) {
        for (const auto point : *syncPoints) {
          points.push_back({std::chrono::microseconds(point.measurementDurationUs()),
                            std::chrono::microseconds(point.videoDurationUs())});
        }
      }
      videos.push_back({std::string(*filename), video.filesizeBytes(), video.createdAtMsSinceEpoch(),
                        video.modifiedAtMsSinceEpoch(), VideoSync(std::move(points))});
    }
  }
  std::optional<MeasurementIdentification> identification;
  if (const auto stored = table->measurementIdentification()) {
    // A slot counts only with both its id and its name; if either is missing, the slot is empty.
    // The four slots keep their positions, so an empty one does not shift those after it.
    const auto field = [](std::optional<std::string_view> id,
                          std::optional<std::string_view> name) -> MeasurementIdentification::Slot {
      if (!id || !name) return std::nullopt;
      return MeasurementIdentificationField{std::string(*id), std::string(*name)};
    };
    identification = MeasurementIdentification(field(stored->id0(), stored->name0()), field(stored->id1(), stored->name1()),
                                                field(stored->id2(), stored->name2()), field(stored->id3(), stored->name3()));
  }
  std::shared_ptr<const quantorium::TesmarMask> mask;
  if (const auto stored = table->mask()) {
    // An unreadable mask does not fail the metadata: it is logged, the mask stays null, and the
    // videos and the identification are still returned.
    auto decoded = TesmarMaskDeserializer(TesmarConfigurationDeserializer()).deserializeTesmarMaskFromObjectBody(*stored);
    if (decoded.isSuccess()) {
      mask = std::make_shared<const quantorium::TesmarMask>(std::move(decoded).value());
    } else {
      measurementIoLog()->error("Failed to deserialize TesmarMask");
    }
  }
  return Success(quantorium::TesmarMetadata(std::move(videos), std::move(identification), std::move(mask)));
}

// A missing table and a table without values both give a matrix with no values, which callers
// cannot tell apart.
TesmarMeasurementZeroMatrix TesmarHeaderDecoding::zeroMatrixFrom(const std::optional<ZeroMatrix>& table) {
  TesmarMeasurementZeroMatrix matrix;
  if (!table) return matrix;
  if (const auto values = table->dataAdc()) matrix.values.assign(values->begin(), values->end());
  return matrix;
}

std::optional<CumulativeResult> TesmarHeaderDecoding::cumulativeResultFromBuffer(
    const std::optional<zelvo_buffers::CumulativeResult>& table) {
  if (!table) return std::nullopt;
  // Reads an absent list as an empty vector with the same element type as the stored one, which
  // differs between the pressure lists and the frame counts.
  const auto list = [](const auto& stored) {
    using Value = typename std::remove_cvref_t<decltype(*stored)>::value_type;
    return stored ? stored->toVector() : std::vector<Value>{};
  };
  // A maximum that is not there yet reads as 0 at no frame.
  const auto maximum = [](double value, std::int64_t frame) -> std::pair<double, std::int64_t> {
    // The exact comparison works because the mark is stored as a constant and never calculated
    // with. NaN needs its own test, as it equals nothing, itself included. A maximum of 12.5 at
    // frame 40 passes unchanged, while -1e23 gives 0.0 and frame -1 whatever frame was stored.
    if (value == kNoMaximumYet || std::isnan(value)) return {0.0, -1};
    return {value, frame};
  };
  const auto [force, frameOfForce] = maximum(table->maximumForceN(), table->frameOfMaxForce());
  const auto [pressure, frameOfPressure] = maximum(table->maximumPressureKpa(), table->frameOfMaxPressure());
  const auto [area, frameOfArea] = maximum(table->maximumAreaCm2(), table->frameOfMaxArea());
  // The arguments go by position: the three maxima come first, then their three frames in the same
  // order of force, pressure and area. Many share a type, so a swap would compile unnoticed.
  return quantorium::CumulativeResult(list(table->maximumPressurePerCellKpa()), list(table->sumOfPressuresPerCellKpa()),
                                      list(table->loadedFrameCountPerCell()), table->loadedFrameCount(),
                                      table->sumOfForcesN(), table->sumOfPeakPressuresKpa(), force, pressure, area,
                                      frameOfForce, frameOfPressure, frameOfArea);
}

Result<std::string, TesmarMeasurementSensorHeader> TesmarHeaderDecoding::sensorHeaderFrom(const zelvo_buffers::TesmarSensorHeader& table) {
  const auto configurationTable = table.configuration();
  if (!configurationTable) return Failure("Sensor header configuration is null");
  auto configuration = TesmarConfigurationDeserializer().getConfigFrom(*configurationTable);
  // The text starts in mid-sentence because sensorHeadersFrom puts the device in front of it,
  // giving "Sensor header configuration of device 2 cannot be read: ...".
  if (configuration.isFailure()) return Failure("cannot be read: " + configuration.failure().value_or(""));
  // The field called sampleRateUs is taken as a duration in microseconds, the time between
  // samples, not as a frequency.
  return Success(TesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(std::move(configuration).value()),
                                               zeroMatrixFrom(table.zeroMatrix()), std::chrono::microseconds(table.sampleRateUs()),
                                               std::int64_t{table.frameCount()}, cumulativeResultFromBuffer(table.cumulativeResult())));
}

Result<MeasurementIoMagicianFailure, std::vector<TesmarMeasurementSensorHeader>> TesmarHeaderDecoding::sensorHeadersFrom(
    const TesmarFileStructure& structure) {
  std::vector<TesmarMeasurementSensorHeader> headers;
  headers.reserve(structure.devices.size());
  // A bad device does not stop the loop, so one read logs the trouble with each unreadable device
  // before the whole call fails.
  bool skipped = false;
  for (std::size_t k = 0; k < structure.devices.size(); ++k) {
    auto header = sensorHeaderFrom(structure.devices[k].sensorHeader);
    if (header.isFailure()) {
      const auto reason = header.failure().value_or("");
      // Tells a missing configuration from one that is there but unreadable; for the missing one
      // the log also describes the device's entry in the structure.
      if (!structure.devices[k].sensorHeader.configuration()) {
        measurementIoLog()->error(reason);
        measurementIoLog()->error("Offline info is null, device: " + structure.devices[k].toString());
      } else {
        measurementIoLog()->error("Sensor header configuration of device " + std::to_string(k) + " " + reason);
      }
      skipped = true;
      continue;
    }
    headers.push_back(std::move(header).value());
  }
  // Headers are returned only if none was skipped, so index k of the result matches index k of
  // structure.devices, which callers depend on.
  if (skipped) return Failure(MeasurementIoMagicianFailure::unreadableConfigFile);
  return Success(std::move(headers));
}

// Empty only when no id is stored. A stored id of zero length still counts as one, and
// readSourceHeaders then takes no checksum.
std::optional<std::string> TesmarHeaderDecoding::storedIdOf(const zelvo_buffers::TesmarMeasurementMainHeader& table) {
  if (const auto id = table.id()) return std::string(*id);
  return std::nullopt;
}

}  // namespace quantorium
