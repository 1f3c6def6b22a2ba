/*
 * Copies measurement values field by field into builders and encodes nothing itself. The functions
 * keep no state and return by value, so they can be called in any order and the domain objects
 * stay untouched. The sensor header takes its totals from another function here, while the
 * configuration and the mask come from their own serializers. Optional parts that are absent leave
 * their builder field as it started, and lists keep the order of their source.
 */
#include "tesmar_files/measurement_writer_blocks.h"

#include "foundation/named_loggers.h"
#include "tesmar_files/mask_file.h"
#include "tesmar_files/sensor_configuration_file.h"

namespace quantorium::measurement_blocks {

namespace zb = zelvo_buffers;

// The id and the notes are passed in beside the header: notes are gathered apart from it, and this
// table is where they enter the container.
zb::TesmarMeasurementMainHeaderObjectBuilder createTesmarMainHeader(const TesmarMeasurementMainHeader& header,
                                                                   const std::string& measurementId,
                                                                   const std::vector<TesmarNote>& notes) {
  // Designated initializers must follow the declaration order of the builder, so a field moved in
  // the schema table has to move here too.
  zb::TesmarMeasurementMainHeaderObjectBuilder built{
      .measurementStartTimeMsSinceEpoch = header.startTime().millisecondsSinceEpoch(),
      .measurementEndTimeMsSinceEpoch = header.endTime().millisecondsSinceEpoch(),
      .measurementLengthMs = header.measurementLengthMs(),
      .comment = header.comment(),
      .id = measurementId};
  if (!notes.empty()) {
    std::vector<zb::TimeStampTesmarNoteObjectBuilder> stored;
    stored.reserve(notes.size());
    for (const auto& note : notes) {
      // The cast wraps a negative time instead of refusing it: -1 is stored as 4294967295, and a
      // reader that casts back to signed 32 bits, as TmpNoteFile::parse does, gets -1 again.
      stored.push_back({.relativeTimestampMs = static_cast<std::uint32_t>(note.relativeTimestampMs), .note = note.note});
    }
    built.notes = std::move(stored);
  }
  return built;
}

// Rebuilds the nesting of masks, devices and cells from the inside out: each inner vector is
// filled completely before it is moved into its parent.
zb::AnalysisInformationObjectBuilder createAnalysisInformation(const TesmarMeasurementAnalysisInfo& info) {
  std::vector<zb::AnalysisMaskObjectBuilder> masks;
  masks.reserve(info.analysisMasks.size());
  for (const auto& mask : info.analysisMasks) {
    std::vector<zb::AnalysisMaskDeviceWithCellsObjectBuilder> devices;
    for (const auto& device : mask.devicesWithCells) {
      std::vector<zb::MaskedCellObjectBuilder> cells;
      // Cell ids have to fit in 16 bits; 65535 is the highest that survives, 65536 would be stored
      // as 0.
      for (const auto& cell : device.cells) cells.push_back({.cellId = static_cast<std::uint16_t>(cell.cellId), .factor = cell.factor});
      devices.push_back({.deviceId = device.deviceId, .maskedCells = std::move(cells)});
    }
    masks.push_back({.devicesWithCells = std::move(devices)});
  }
  std::vector<zb::AnalysisGroupTransformationObjectBuilder> groups;
  // The group id is the key of the source entry and becomes a plain field, so each entry yields
  // one self-contained element.
  for (const auto& [groupId, transformation] : info.groupTransformations) {
    groups.push_back({.groupId = groupId,
                      .vector = zb::DoubleVector3ObjectBuilder{.x = transformation.vector.x,
                                                               .y = transformation.vector.y,
                                                               .z = transformation.vector.z},
                      .angle = transformation.angle});
  }
  return {.analysisMasks = std::move(masks), .analysisGroupTransformations = std::move(groups)};
}

zb::TransformationObjectBuilder createVisualTransformation(const Transformation& transformation) {
  return {.translation = zb::DoubleVector3ObjectBuilder{.x = transformation.translation.x,
                                                        .y = transformation.translation.y,
                                                        .z = transformation.translation.z},
          .roll = transformation.roll,
          .pitch = transformation.pitch,
          .yaw = transformation.yaw};
}

zb::CumulativeResultObjectBuilder cumulativeResultObjBuilderFromDomain(const CumulativeResult& result) {
  return {.maximumPressurePerCellKpa = result.maximumPressureInCellskPa(),
          .sumOfPressuresPerCellKpa = result.sumOfPressuresInCellskPa(),
          .loadedFrameCountPerCell = result.counterCellLoadings(),
          .loadedFrameCount = result.countLoadedFrames(),
          .sumOfForcesN = result.sumOfForcesN(),
          .sumOfPeakPressuresKpa = result.sumOfPeakPressureskPa(),
          .maximumForceN = result.maximumForceN(),
          .maximumPressureKpa = result.maximumPressurekPa(),
          .maximumAreaCm2 = result.maximumAreaSqMm(),
          .frameOfMaxForce = result.frameOfMaxForce(),
          .frameOfMaxPressure = result.frameOfMaxPressure(),
          .frameOfMaxArea = result.frameOfMaxArea()};
}

// Has no way to report a failure: an unusable sample period is replaced and logged, and the write
// goes on.
zb::TesmarSensorHeaderObjectBuilder createTesmarSensorHeader(const TesmarMeasurementSensorHeader& header) {
  std::vector<std::uint16_t> zeros;
  zeros.reserve(header.zeroMatrix().values.size());
  for (const auto value : header.zeroMatrix().values) zeros.push_back(static_cast<std::uint16_t>(value));
  std::int64_t periodUs = header.samplePeriod().count();
  // Catches zero and negative periods alike: 0 and -5 both become 1000, while 1 passes unchanged.
  if (periodUs < 1) {
    measurementIoLog()->warning("Sample rate is zero");
    periodUs = 1000;
  }
  zb::TesmarSensorHeaderObjectBuilder built{
      .zeroMatrix = zb::ZeroMatrixObjectBuilder{.dataAdc = std::move(zeros)},
      .sampleRateUs = periodUs,
      .configuration = TesmarConfigurationFileMagician::serializeConfiguration(header.offlineInformation().configuration()),
      .frameCount = static_cast<std::uint32_t>(header.frameCount())};
  // Only totals the header already carries are seen here; TesmarDeviceInput::finalCumulativeResult
  // is not asked.
  if (header.cumulativeResult()) built.cumulativeResult = cumulativeResultObjBuilderFromDomain(*header.cumulativeResult());
  return built;
}

zb::TesmarMetadataObjectBuilder createTesmarMetadata(const TesmarMetadata& metadata) {
  std::vector<zb::VideoSyncMetadataObjectBuilder> videos;
  videos.reserve(metadata.videoMetadata().size());
  for (const auto& video : metadata.videoMetadata()) {
    std::vector<zb::SyncPointObjectBuilder> points;
    for (const auto& point : video.videoSync.syncPoints()) {
      // count() hands over the ticks without converting them, so the Us fields are right only
      // while the domain durations count microseconds.
      points.push_back({.measurementDurationUs = point.measurementDuration.count(), .videoDurationUs = point.videoDuration.count()});
    }
    videos.push_back({.filename = video.filename,
                      .filesizeBytes = video.filesizeInBytes,
                      .createdAtMsSinceEpoch = video.createdAtMsSinceEpoch,
                      .modifiedAtMsSinceEpoch = video.modifiedAtMsSinceEpoch,
                      .syncPoints = std::move(points)});
  }
  zb::TesmarMetadataObjectBuilder built{.videoSyncMetadata = std::move(videos)};
  if (const auto& identification = metadata.measurementIdentification()) {
    zb::TesmarMeasurementIdentificationObjectBuilder ids;
    // Lets the loop reach the numbered fields by index. The pointers lead into ids, so ids must
    // stay where it is until the loop is over; it is moved into the result only afterwards.
    const std::array<std::pair<std::optional<std::string>*, std::optional<std::string>*>, 4> slots{
        {{&ids.id0, &ids.name0}, {&ids.id1, &ids.name1}, {&ids.id2, &ids.name2}, {&ids.id3, &ids.name3}}};
    for (std::size_t i = 0; i < slots.size(); ++i) {
      // An empty entry leaves its slot unset and the later ones do not move up: with entries 0 and
      // 2 filled, id0, name0, id2 and name2 are set and id1 stays empty.
      if (const auto& field = identification->entries()[i]) {
        *slots[i].first = field->id;
        *slots[i].second = field->name;
      }
    }
    built.measurementIdentification = std::move(ids);
  }
  if (metadata.mask()) built.mask = TesmarMaskSerializer::createTesmarMaskBody(*metadata.mask());
  return built;
}

}  // namespace quantorium::measurement_blocks
