#pragma once
// A recorded pressure measurement in memory: main header, one sensor header and frame list per
// device, analysis masks and transformations, and the metadata with linked videos, identification
// and mask. Values only; reading and writing files happens elsewhere.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "domain/date_time.h"
#include "domain/device_status.h"
#include "domain/insertion_ordered_map.h"
#include "domain/measurement_identification.h"
#include "domain/point3.h"
#include "domain/results_frame.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_frame.h"
#include "domain/tesmar_mask.h"

namespace quantorium {

// The base of every recorded measurement (pressure and force).
class Measurement {
 public:
  virtual ~Measurement() = default;
  virtual bool equals(const Measurement& other) const = 0;

 protected:
  Measurement() = default;
  Measurement(const Measurement&) = default;
  Measurement& operator=(const Measurement&) = default;
};

struct TesmarNote {
  std::int64_t relativeTimestampMs = 0;  // after the start of the measurement
  std::string note;

  bool operator==(const TesmarNote&) const = default;
};

class TesmarMeasurementMainHeader {
 public:
  TesmarMeasurementMainHeader(DateTime startTime, DateTime endTime, std::int64_t measurementLengthMs,
                              std::optional<std::string> comment, std::vector<TesmarNote> notes);

  // Both times 0 ms since the epoch (local), length 0, comment "", no notes.
  static TesmarMeasurementMainHeader empty();
  // The header of a recording that has just stopped: length (end - start) in whole ms, comment "".
  static TesmarMeasurementMainHeader atRecordingStop(DateTime startTime, DateTime endTime);
  // Rebuilt from the archive index: length from the two times, no notes.
  static TesmarMeasurementMainHeader fromIndexedTimes(DateTime startTime, DateTime endTime,
                                                      std::optional<std::string> comment);

  const DateTime& startTime() const { return _startTime; }
  const DateTime& endTime() const { return _endTime; }
  std::int64_t measurementLengthMs() const { return _measurementLengthMs; }
  // Absent when a file or the index stores none.
  const std::optional<std::string>& comment() const { return _comment; }
  const std::vector<TesmarNote>& notes() const { return _notes; }

  TesmarMeasurementMainHeader withComment(std::optional<std::string> comment) const;

  bool operator==(const TesmarMeasurementMainHeader&) const = default;

 private:
  DateTime _startTime;
  DateTime _endTime;
  std::int64_t _measurementLengthMs;
  std::optional<std::string> _comment;
  std::vector<TesmarNote> _notes;
};

// Per-cell zero readings in scanning order.
struct TesmarMeasurementZeroMatrix {
  std::vector<int> values;

  bool operator==(const TesmarMeasurementZeroMatrix&) const = default;
};

class TesmarMeasurementSensorHeader {
 public:
  TesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation offlineInformation,
                                TesmarMeasurementZeroMatrix zeroMatrix, std::chrono::microseconds samplePeriod,
                                std::int64_t frameCount, std::optional<CumulativeResult> cumulativeResult);

  const TesmarOfflineDeviceInformation& offlineInformation() const { return _offlineInformation; }
  const TesmarMeasurementZeroMatrix& zeroMatrix() const { return _zeroMatrix; }
  std::chrono::microseconds samplePeriod() const { return _samplePeriod; }
  std::int64_t frameCount() const { return _frameCount; }
  const std::optional<CumulativeResult>& cumulativeResult() const { return _cumulativeResult; }

  TesmarMeasurementSensorHeader withOfflineInformation(TesmarOfflineDeviceInformation offlineInformation) const;
  TesmarMeasurementSensorHeader withCumulativeResult(CumulativeResult cumulativeResult) const;

  friend bool operator==(const TesmarMeasurementSensorHeader& a, const TesmarMeasurementSensorHeader& b) {
    return a._offlineInformation == b._offlineInformation && a._zeroMatrix == b._zeroMatrix &&
           a._samplePeriod == b._samplePeriod && a._frameCount == b._frameCount &&
           a._cumulativeResult == b._cumulativeResult;
  }

 private:
  TesmarOfflineDeviceInformation _offlineInformation;
  TesmarMeasurementZeroMatrix _zeroMatrix;
  std::chrono::microseconds _samplePeriod;
  std::int64_t _frameCount;
  std::optional<CumulativeResult> _cumulativeResult;
};

// The header of a device that is still being recorded; the frame count comes when it ends.
class PartialTesmarMeasurementSensorHeader {
 public:
  PartialTesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation offlineInformation,
                                       std::chrono::microseconds samplePeriod, TesmarMeasurementZeroMatrix zeroMatrix,
                                       std::optional<CumulativeResult> cumulativeResult = std::nullopt);

  const TesmarOfflineDeviceInformation& offlineInformation() const { return _offlineInformation; }
  std::chrono::microseconds samplePeriod() const { return _samplePeriod; }
  const TesmarMeasurementZeroMatrix& zeroMatrix() const { return _zeroMatrix; }
  const std::optional<CumulativeResult>& cumulativeResult() const { return _cumulativeResult; }

  TesmarMeasurementSensorHeader toSensorHeader(std::int64_t frameCount,
                                               std::optional<CumulativeResult> cumulativeResult) const;

  // The totals do not take part.
  friend bool operator==(const PartialTesmarMeasurementSensorHeader& a, const PartialTesmarMeasurementSensorHeader& b) {
    return a._offlineInformation == b._offlineInformation && a._samplePeriod == b._samplePeriod &&
           a._zeroMatrix == b._zeroMatrix;
  }

 private:
  TesmarOfflineDeviceInformation _offlineInformation;
  std::chrono::microseconds _samplePeriod;
  TesmarMeasurementZeroMatrix _zeroMatrix;
  std::optional<CumulativeResult> _cumulativeResult;
};

// A masked cell of an analysis mask and its weight.
struct MeasurementFrameMaskCell {
  int cellId = 0;
  double factor = 0;

  auto operator<=>(const MeasurementFrameMaskCell&) const = default;
};

struct IncludedDeviceWithCells {
  std::string deviceId;
  std::set<MeasurementFrameMaskCell> cells;

  bool operator==(const IncludedDeviceWithCells&) const = default;
};

struct TesmarGroupTransformation {
  Point3 vector;
  double angle = 0;

  bool operator==(const TesmarGroupTransformation&) const = default;
};

struct TesmarMeasurementAnalysisMask {
  std::vector<IncludedDeviceWithCells> devicesWithCells;

  bool operator==(const TesmarMeasurementAnalysisMask&) const = default;
};

struct TesmarMeasurementAnalysisInfo {
  std::vector<TesmarMeasurementAnalysisMask> analysisMasks;
  InsertionOrderedMap<std::string, TesmarGroupTransformation> groupTransformations;  // by cell group id

  static TesmarMeasurementAnalysisInfo empty() { return {}; }

  bool operator==(const TesmarMeasurementAnalysisInfo&) const = default;
};

// Durations since the start of the measurement and of the video.
struct SyncPoint {
  std::chrono::microseconds measurementDuration{0};
  std::chrono::microseconds videoDuration{0};

  // {"measurementDuration": µs, "videoDuration": µs}
  nlohmann::ordered_json toJson() const;

  bool operator==(const SyncPoint&) const = default;
};

// Piecewise-linear mapping from measurement time to video time.
class VideoSync {
 public:
  VideoSync() = default;
  explicit VideoSync(std::vector<SyncPoint> syncPoints) : _syncPoints(std::move(syncPoints)) {}
  // [offset] or [offset, scale].
  static VideoSync fromOffset(SyncPoint offset, std::optional<SyncPoint> scale = std::nullopt);

  const std::vector<SyncPoint>& syncPoints() const { return _syncPoints; }

  // {"syncPoints": [...]}
  nlohmann::ordered_json toJson() const;

  bool operator==(const VideoSync&) const = default;

 private:
  std::vector<SyncPoint> _syncPoints;
};

struct VideoSyncMetadata {
  std::string filename;
  std::int64_t filesizeInBytes = 0;
  std::int64_t createdAtMsSinceEpoch = 0;
  std::int64_t modifiedAtMsSinceEpoch = 0;
  VideoSync videoSync;

  nlohmann::ordered_json toJson() const;

  bool operator==(const VideoSyncMetadata&) const = default;
};

// The mask is held by shared pointer: a mask is the same only as itself, so copies of the metadata
// must keep pointing at one mask object to stay equal.
class TesmarMetadata {
 public:
  TesmarMetadata() = default;
  TesmarMetadata(std::vector<VideoSyncMetadata> videoMetadata,
                 std::optional<MeasurementIdentification> measurementIdentification,
                 std::shared_ptr<const TesmarMask> mask);

  const std::vector<VideoSyncMetadata>& videoMetadata() const { return _videoMetadata; }
  const std::optional<MeasurementIdentification>& measurementIdentification() const { return _identification; }
  // Null when none is saved with the measurement.
  const std::shared_ptr<const TesmarMask>& mask() const { return _mask; }

  TesmarMetadata withVideoMetadata(std::vector<VideoSyncMetadata> videoMetadata) const;
  // std::nullopt / nullptr remove the entry.
  TesmarMetadata withMeasurementIdentification(std::optional<MeasurementIdentification> identification) const;
  TesmarMetadata withMask(std::shared_ptr<const TesmarMask> mask) const;

  // {"videoMetadata": [...], "measurementIdentification": ... or null, "mask": ... or null}
  nlohmann::ordered_json toJson() const;

  friend bool operator==(const TesmarMetadata& a, const TesmarMetadata& b) {
    const bool sameMask = a._mask == b._mask || (a._mask && b._mask && *a._mask == *b._mask);
    return a._videoMetadata == b._videoMetadata && a._identification == b._identification && sameMask;
  }

 private:
  std::vector<VideoSyncMetadata> _videoMetadata;
  std::optional<MeasurementIdentification> _identification;
  std::shared_ptr<const TesmarMask> _mask;
};

template <class T = TesmarFrame>
class TesmarMeasurementOf final : public Measurement {
 public:
  using SensorData = InsertionOrderedMap<TesmarMeasurementSensorHeader, std::vector<T>>;

  TesmarMeasurementOf(std::string id, TesmarMeasurementMainHeader mainHeader,
                      TesmarMeasurementAnalysisInfo analysisInformation, Transformation visualTransformation,
                      SensorData sensorData, TesmarMetadata metadata)
      : _id(std::move(id)),
        _mainHeader(std::move(mainHeader)),
        _analysisInformation(std::move(analysisInformation)),
        _visualTransformation(visualTransformation),
        _sensorData(std::move(sensorData)),
        _metadata(std::move(metadata)) {}

  static TesmarMeasurementOf empty() {
    return TesmarMeasurementOf("", TesmarMeasurementMainHeader::empty(), TesmarMeasurementAnalysisInfo::empty(),
                               Transformation::identity(), {}, TesmarMetadata());
  }

  // A UUID v4 for recordings; files without one use the MD5 digest of the file.
  const std::string& id() const { return _id; }
  const TesmarMeasurementMainHeader& mainHeader() const { return _mainHeader; }
  const TesmarMeasurementAnalysisInfo& analysisInformation() const { return _analysisInformation; }
  const Transformation& visualTransformation() const { return _visualTransformation; }
  const SensorData& sensorData() const { return _sensorData; }
  const TesmarMetadata& metadata() const { return _metadata; }

  // Each device's frames keyed by its offline information, in recording order.
  InsertionOrderedMap<TesmarOfflineDeviceInformation, std::vector<T>> data() const {
    InsertionOrderedMap<TesmarOfflineDeviceInformation, std::vector<T>> out;
    out.reserve(_sensorData.size());
    for (const auto& [header, frames] : _sensorData) out.emplace_back(header.offlineInformation(), frames);
    return out;
  }

  // id, analysis information and visual transformation always stay.
  TesmarMeasurementOf withMainHeader(TesmarMeasurementMainHeader mainHeader) const {
    auto copy = *this;
    copy._mainHeader = std::move(mainHeader);
    return copy;
  }
  TesmarMeasurementOf withMetadata(TesmarMetadata metadata) const {
    auto copy = *this;
    copy._metadata = std::move(metadata);
    return copy;
  }
  TesmarMeasurementOf withSensorData(SensorData sensorData) const {
    auto copy = *this;
    copy._sensorData = std::move(sensorData);
    return copy;
  }

  // Over id, main header and the device headers; frames do not take part.
  bool equals(const Measurement& other) const override {
    const auto* o = dynamic_cast<const TesmarMeasurementOf*>(&other);
    if (!o || _id != o->_id || !(_mainHeader == o->_mainHeader) || _sensorData.size() != o->_sensorData.size()) {
      return false;
    }
    for (std::size_t i = 0; i < _sensorData.size(); ++i) {
      if (!(_sensorData[i].first == o->_sensorData[i].first)) return false;
    }
    return true;
  }
  friend bool operator==(const TesmarMeasurementOf& a, const TesmarMeasurementOf& b) { return a.equals(b); }

  std::size_t hash() const {
    std::size_t h = std::hash<std::string>()(_id);
    h = h * 31 + static_cast<std::size_t>(_mainHeader.measurementLengthMs());
    for (const auto& entry : _sensorData) {
      h = h * 31 + entry.first.offlineInformation().hash();
      h = h * 31 + static_cast<std::size_t>(entry.first.frameCount());
    }
    return h;
  }

 private:
  std::string _id;
  TesmarMeasurementMainHeader _mainHeader;
  TesmarMeasurementAnalysisInfo _analysisInformation;
  Transformation _visualTransformation;
  SensorData _sensorData;
  TesmarMetadata _metadata;
};

using TesmarMeasurement = TesmarMeasurementOf<TesmarFrame>;

// A measurement file read without its frames.
struct RawTesmarMeasurementInformation {
  TesmarMeasurementMainHeader mainHeader = TesmarMeasurementMainHeader::empty();
  // -1 for a device without chunks.
  InsertionOrderedMap<TesmarMeasurementSensorHeader, std::int64_t> deviceToLastFrameNumber;
  std::chrono::microseconds samplePeriod{0};  // of the file's first device
  std::string id;
  TesmarMetadata metadata;

  bool operator==(const RawTesmarMeasurementInformation&) const = default;
};

// What the recorder hands the measurement writer with each device's stream.
struct TesmarMeasurementInformation {
  double sampleRateHz = 0;

  bool operator==(const TesmarMeasurementInformation&) const = default;
};

// The results of one chunk of frames read from a file, with the chunk's maxima.
struct ProcessedResults {
  double maxForceN = 0;
  double maxAreaCm2 = 0;  // the results frames' areaSqMm / 100
  double maxPressurekPa = 0;

  bool operator==(const ProcessedResults&) const = default;
};

struct TesmarFrameChunkResult {
  using DeviceResults = std::pair<std::vector<TesmarResultsForFrame>, std::vector<TesmarFrame>>;

  InsertionOrderedMap<TesmarMeasurementSensorHeader, DeviceResults> deviceResults;
  ProcessedResults processedResults;

  // Each device's results frames keyed by its offline information, in the order of deviceResults.
  InsertionOrderedMap<TesmarOfflineDeviceInformation, std::vector<TesmarResultsForFrame>> results() const;
};

}  // namespace quantorium
