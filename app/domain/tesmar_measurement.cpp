/*
 * Builds the headers of a measurement, writes its video links, identification and mask as JSON,
 * and regroups the results of a chunk by device. Main headers made from two times get their length
 * from lengthMs, while the public constructor stores the length it is given. During recording a
 * partial sensor header holds what is known at the start, and toSensorHeader completes it once the
 * frame count is available. The with... methods return a changed copy and leave the source as it
 * was.
 */
#include "domain/tesmar_measurement.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace quantorium {

TesmarMeasurementMainHeader::TesmarMeasurementMainHeader(DateTime startTime, DateTime endTime,
                                                         std::int64_t measurementLengthMs,
                                                         std::optional<std::string> comment,
                                                         std::vector<TesmarNote> notes)
    : _startTime(startTime),
      _endTime(endTime),
      _measurementLengthMs(measurementLengthMs),
      _comment(std::move(comment)),
      _notes(std::move(notes)) {}

// The comment is present but empty, which equality tells apart from an absent one.
TesmarMeasurementMainHeader TesmarMeasurementMainHeader::empty() {
  return TesmarMeasurementMainHeader(DateTime::local(0), DateTime::local(0), 0, std::string(), {});
}

namespace {
// Whole milliseconds between the two times, the fraction cut off towards zero. Times read from
// files may lie anywhere: a difference beyond 64 bits saturates instead of wrapping.
std::int64_t lengthMs(const DateTime& start, const DateTime& end) {
  std::int64_t micros = 0;
  // The builtin reports overflow and leaves the wrapped difference in micros, which the branch
  // then replaces.
  if (__builtin_sub_overflow(end.microsecondsSinceEpoch(), start.microsecondsSinceEpoch(), &micros)) {
    // A difference can overflow only when the two times have opposite signs, so the sign of the
    // end time gives the direction. With end 0 and start at the 64-bit minimum the true difference
    // is 2^63, one above the maximum, and the maximum is taken.
    micros = end.microsecondsSinceEpoch() >= 0 ? std::numeric_limits<std::int64_t>::max()
                                               : std::numeric_limits<std::int64_t>::min();
  }
  // Division drops the fraction on both sides of zero: 1999 µs gives 1 ms and -1999 µs gives -1
  // ms. An end before the start thus yields a negative or zero length. Saturation happens in
  // microseconds, so the longest length is 9223372036854775 ms.
  return micros / 1000;
}
}  // namespace

TesmarMeasurementMainHeader TesmarMeasurementMainHeader::atRecordingStop(DateTime startTime, DateTime endTime) {
  return TesmarMeasurementMainHeader(startTime, endTime, lengthMs(startTime, endTime), std::string(), {});
}

// The comment is passed on as it is, so an absent one stays absent, unlike atRecordingStop, which
// sets an empty one.
TesmarMeasurementMainHeader TesmarMeasurementMainHeader::fromIndexedTimes(DateTime startTime, DateTime endTime,
                                                                          std::optional<std::string> comment) {
  return TesmarMeasurementMainHeader(startTime, endTime, lengthMs(startTime, endTime), std::move(comment), {});
}

TesmarMeasurementMainHeader TesmarMeasurementMainHeader::withComment(std::optional<std::string> comment) const {
  auto copy = *this;
  copy._comment = std::move(comment);
  return copy;
}

// ---------------------------------------------------------------------------------------------

TesmarMeasurementSensorHeader::TesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation offlineInformation,
                                                             TesmarMeasurementZeroMatrix zeroMatrix,
                                                             std::chrono::microseconds samplePeriod,
                                                             std::int64_t frameCount,
                                                             std::optional<CumulativeResult> cumulativeResult)
    : _offlineInformation(std::move(offlineInformation)),
      _zeroMatrix(std::move(zeroMatrix)),
      _samplePeriod(samplePeriod),
      _frameCount(frameCount),
      _cumulativeResult(std::move(cumulativeResult)) {}

TesmarMeasurementSensorHeader TesmarMeasurementSensorHeader::withOfflineInformation(
    TesmarOfflineDeviceInformation offlineInformation) const {
  auto copy = *this;
  copy._offlineInformation = std::move(offlineInformation);
  return copy;
}

// Totals take part in header equality, so a copy with different totals no longer equals its
// source, and measurements holding the two compare unequal as well. This method can set totals but
// not remove them.
TesmarMeasurementSensorHeader TesmarMeasurementSensorHeader::withCumulativeResult(
    CumulativeResult cumulativeResult) const {
  auto copy = *this;
  copy._cumulativeResult = std::move(cumulativeResult);
  return copy;
}

PartialTesmarMeasurementSensorHeader::PartialTesmarMeasurementSensorHeader(
    TesmarOfflineDeviceInformation offlineInformation, std::chrono::microseconds samplePeriod,
    TesmarMeasurementZeroMatrix zeroMatrix, std::optional<CumulativeResult> cumulativeResult)
    : _offlineInformation(std::move(offlineInformation)),
      _samplePeriod(samplePeriod),
      _zeroMatrix(std::move(zeroMatrix)),
      _cumulativeResult(std::move(cumulativeResult)) {}

// The totals come from the argument alone: those held by the partial header are no fallback, and
// std::nullopt gives a header without totals. The other fields are copied, so the partial header
// stays usable. Zero matrix and sample period stand in a different order in the two constructors.
TesmarMeasurementSensorHeader PartialTesmarMeasurementSensorHeader::toSensorHeader(
    std::int64_t frameCount, std::optional<CumulativeResult> cumulativeResult) const {
  return TesmarMeasurementSensorHeader(_offlineInformation, _zeroMatrix, _samplePeriod, frameCount,
                                       std::move(cumulativeResult));
}

// ---------------------------------------------------------------------------------------------

nlohmann::ordered_json SyncPoint::toJson() const {
  // The counts are plain integers in microseconds: 1.5 s is written as 1500000.
  nlohmann::ordered_json json;
  json["measurementDuration"] = measurementDuration.count();
  json["videoDuration"] = videoDuration.count();
  return json;
}

// The offset comes first and the scale, if given, second; the points are stored in that order
// without sorting.
VideoSync VideoSync::fromOffset(SyncPoint offset, std::optional<SyncPoint> scale) {
  std::vector<SyncPoint> points{offset};
  if (scale) points.push_back(*scale);
  return VideoSync(std::move(points));
}

nlohmann::ordered_json VideoSync::toJson() const {
  // Created as an array up front so that a sync without points gives an empty list instead of
  // null.
  auto points = nlohmann::ordered_json::array();
  for (const auto& point : _syncPoints) points.push_back(point.toJson());
  nlohmann::ordered_json json;
  json["syncPoints"] = std::move(points);
  return json;
}

nlohmann::ordered_json VideoSyncMetadata::toJson() const {
  nlohmann::ordered_json json;
  json["filename"] = filename;
  json["filesizeInBytes"] = filesizeInBytes;
  json["createdAtMsSinceEpoch"] = createdAtMsSinceEpoch;
  json["modifiedAtMsSinceEpoch"] = modifiedAtMsSinceEpoch;
  // The sync is an object of its own, so the points end up one level deeper, under videoSync and
  // then syncPoints.
  json["videoSync"] = videoSync.toJson();
  return json;
}

TesmarMetadata::TesmarMetadata(std::vector<VideoSyncMetadata> videoMetadata,
                               std::optional<MeasurementIdentification> measurementIdentification,
                               std::shared_ptr<const TesmarMask> mask)
    : _videoMetadata(std::move(videoMetadata)),
      _identification(std::move(measurementIdentification)),
      _mask(std::move(mask)) {}

// The copy points at the same mask object, which keeps the mask part of the comparison equal.
TesmarMetadata TesmarMetadata::withVideoMetadata(std::vector<VideoSyncMetadata> videoMetadata) const {
  auto copy = *this;
  copy._videoMetadata = std::move(videoMetadata);
  return copy;
}

TesmarMetadata TesmarMetadata::withMeasurementIdentification(
    std::optional<MeasurementIdentification> identification) const {
  auto copy = *this;
  copy._identification = std::move(identification);
  return copy;
}

// Passing a different mask object makes the copy unequal to its source, even if both masks have
// the same uuid and areas.
TesmarMetadata TesmarMetadata::withMask(std::shared_ptr<const TesmarMask> mask) const {
  auto copy = *this;
  copy._mask = std::move(mask);
  return copy;
}

nlohmann::ordered_json TesmarMetadata::toJson() const {
  auto videos = nlohmann::ordered_json::array();
  for (const auto& video : _videoMetadata) videos.push_back(video.toJson());
  nlohmann::ordered_json json;
  json["videoMetadata"] = std::move(videos);
  // Both branches must have one type, hence the null wrapped as JSON; the key is written even when
  // there is no identification.
  json["measurementIdentification"] = _identification ? _identification->toJson() : nlohmann::ordered_json(nullptr);
  json["mask"] = _mask ? _mask->toJson() : nlohmann::ordered_json(nullptr);
  return json;
}

// ---------------------------------------------------------------------------------------------

InsertionOrderedMap<TesmarOfflineDeviceInformation, std::vector<TesmarResultsForFrame>>
TesmarFrameChunkResult::results() const {
  // Takes only the first half of each pair, the results; the raw frames in the second half are
  // left out. The lists are copied on each call, so a caller that needs them repeatedly should
  // keep the returned map.
  InsertionOrderedMap<TesmarOfflineDeviceInformation, std::vector<TesmarResultsForFrame>> out;
  out.reserve(deviceResults.size());
  for (const auto& [header, results] : deviceResults) out.emplace_back(header.offlineInformation(), results.first);
  return out;
}

}  // namespace quantorium
