#pragma once
// What a composite export works from: the request the export flow hands over, the checks that turn
// it into an immutable specification (tracks, layout, frame timing, per-device maxima), the fixed
// 1920 × 1080 screen layout for one to four cameras and the per-video track that maps measurement
// time to video time.
//
//   auto spec = co_await prepareTesmarCompositeVideoExportSpec(onProgress, magician, request);
//
// Thread contract: preparation runs on the caller's event loop (the front end's thread); the
// specification is immutable and may be copied to any thread.

#include <QCoro/QCoroTask>
#include <QRectF>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/video_synchronization_map.h"
#include "domain/insertion_ordered_map.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_measurement.h"
#include "foundation/result.h"
#include "pressure_charts/tesmar_totals.h"
#include "video_export/video_export_failure.h"
#include "video_export/video_metadata.h"

namespace quantorium {

class TesmarIoMagician;

using DeviceLegendName = std::function<std::string(const TesmarOfflineDeviceInformation&)>;

inline constexpr int kCompositeWidth = 1920;
inline constexpr int kCompositeHeight = 1080;
inline constexpr int kCompositeFps = 30;
inline constexpr std::chrono::microseconds kCompositeForceWindow = std::chrono::seconds(10);

// The output frame rate 30/1.
struct VideoFrameRate {
  static constexpr int numerator = kCompositeFps;
  static constexpr int denominator = 1;
  static std::string text() { return "30/1"; }
  // round(i × 1 000 000 / 30) µs
  static std::chrono::microseconds timestampForFrame(std::int64_t frame);
};

struct TesmarExportVideoSource {
  std::filesystem::path file;
  VideoSync videoSync;  // empty when none is stored
  std::string label;
  VideoPlaybackProfile playbackProfile;
};

struct TesmarCompositeVideoExportRequest {
  std::filesystem::path displayFile;
  std::vector<TesmarExportVideoSource> videos;  // in slot order
  double playbackStretch = 1;                   // output time = measurement time × stretch
  VideoExportPreset preset = VideoExportPreset::best;
  std::chrono::microseconds forceWindow = kCompositeForceWindow;
  int fractionDigitsForce = 2;
  int fractionDigitsPressure = 1;
  bool smoothedPressureColors = false;
  bool swapLeftRightColors = false;
  std::optional<TesmarPressureHysteresisFilter> pressureHysteresisFilter;
  DeviceLegendName deviceLegendName;  // the device's TESMAR id when not given
};

// Rectangles as fractions of the output's width and height.
struct ResolvedTesmarCompositeLayout {
  QRectF pressurePanel;
  QRectF forceHistoryPanel;
  QRectF peakPressureHistoryPanel;
  std::vector<QRectF> cameras;
};

class TesmarCompositeLayout {
 public:
  // One to four camera slots; any other count throws std::invalid_argument naming "cameraCount".
  static TesmarCompositeLayout analysis(int cameraCount);
  // In pixels of the 1920 × 1080 output.
  ResolvedTesmarCompositeLayout resolve() const;

  const ResolvedTesmarCompositeLayout& fractions() const { return _fractions; }

 private:
  ResolvedTesmarCompositeLayout _fractions;
};

struct TesmarCompositeVideoTrack {
  TesmarExportVideoSource source;
  VideoMetadata metadata;
  std::string label;  // the trimmed source label, else the video file's base name
  double measurementToVideoScale = 1;
  std::chrono::microseconds videoIntercept{0};
  bool hasStoredSync = false;
  bool usedScaleFallback = false;
  double detectedPlaybackStretch = 1;

  static TesmarCompositeVideoTrack resolve(VideoMetadata metadata, TesmarExportVideoSource source);

  VideoSynchronizationMap synchronization() const { return VideoSynchronizationMap(source.videoSync); }
  std::chrono::microseconds sourcePositionForMeasurement(std::chrono::microseconds t) const;
  bool hasVideoAt(std::chrono::microseconds t) const;
};

struct TesmarCompositeVideoExportSpec {
  TesmarCompositeVideoExportRequest request;
  std::vector<TesmarCompositeVideoTrack> tracks;
  TesmarCompositeLayout layout;
  // Frames of the replay's time line: with devices of different rates those of the fastest device's
  // period, for as long as every device has frames; with one rate the devices' own.
  ChartTimeline timeline;
  std::int64_t measurementFrames = 0;
  std::chrono::microseconds sampleRate{0};  // the time between two frames of the line
  std::chrono::microseconds measurementDuration{0};
  InsertionOrderedMap<TesmarOfflineDeviceInformation, double> maximumForceByDevice;
  InsertionOrderedMap<TesmarOfflineDeviceInformation, double> maximumPeakPressureByDevice;

  std::chrono::microseconds outputDuration() const;
  std::int64_t outputFrameCount() const;
  double maximumForceN() const;
  double maximumPeakPressureKPa() const;
  std::chrono::microseconds measurementTimeForOutputFrame(std::int64_t frame) const;
};

using PreparationProgress = std::function<void(double fraction)>;

// Checks the request in order and builds the specification; every failure is a value with the
// user's text, nothing throws.
QCoro::Task<Result<VideoExportFailure, TesmarCompositeVideoExportSpec>> prepareTesmarCompositeVideoExportSpec(
    PreparationProgress onProgress, std::shared_ptr<TesmarIoMagician> magician, TesmarCompositeVideoExportRequest request);

// The probe preparation uses; tests replace it.
using VideoMetadataReader = std::function<QCoro::Task<Result<VideoExportFailure, VideoMetadata>>(std::filesystem::path)>;
QCoro::Task<Result<VideoExportFailure, TesmarCompositeVideoExportSpec>> prepareTesmarCompositeVideoExportSpec(
    PreparationProgress onProgress, std::shared_ptr<TesmarIoMagician> magician, TesmarCompositeVideoExportRequest request,
    VideoMetadataReader readMetadata);

// The frames every device of the file has (the smallest last frame number + 1), or the failure
// text when the file has no device, no sample period or a device without frames.
Result<std::string, std::int64_t> exportedMeasurementFrames(const RawTesmarMeasurementInformation& information);

// The file's name without its folder.
std::string baseNameOf(const std::filesystem::path& file);

}  // namespace quantorium
