#pragma once
// The facts of a video file the composite export needs: duration, frame rate, displayed size,
// orientation, frame count and whether it has sound. ffprobe reads the streams; libavformat reads
// the rotation (the display matrix), so a phone's portrait clip is laid out upright.
// The probe loads FFmpeg's libraries on its worker; without them it fails naming the one missing.
//
// Thread contract: gatherVideoMetadata runs on the caller's event loop and never blocks it (the
// probe is a child process, the rotation and the file check run on a worker). The parsing
// functions are pure.

#include <QCoro/QCoroTask>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "foundation/result.h"
#include "video_export/video_export_failure.h"

namespace quantorium {

struct FfmpegFunctions;

enum class VideoMetadataOrientation { landscape, portrait };

struct VideoMetadata {
  std::string path;
  double aspectRatio = 0;  // width / height as displayed, after rotation
  std::chrono::microseconds duration{0};
  double frameRate = 30;
  std::string frameRateExpression = "30";  // "30000/1001", or "30" for the fallback
  std::int64_t amountOfFrames = 0;
  int width = 0;  // as displayed, after rotation
  int height = 0;
  VideoMetadataOrientation orientation = VideoMetadataOrientation::landscape;
  bool hasAudio = false;

  std::string toString() const;
  bool operator==(const VideoMetadata&) const = default;
};

// ffprobe's arguments before the path: the streams' entries the parser reads, as JSON.
QStringList videoProbeArguments(const std::filesystem::path& path);

// Probes the file: ffprobe's JSON and the rotation (3 s at most; 0 when it is not known).
QCoro::Task<Result<VideoExportFailure, VideoMetadata>> gatherVideoMetadata(std::filesystem::path path);

// The metadata in ffprobe's JSON output, or nothing (logged) when it cannot be used.
std::optional<VideoMetadata> parseVideoMetadataJsonOutput(const std::string& output, const std::string& path,
                                                          int rotationDegrees);

// The first usable of the average and the raw frame rate, else 30 fps ("30").
std::pair<double, std::string> inferFps(const std::optional<std::string>& averageFrameRate,
                                        const std::optional<std::string>& rawFrameRate);
// "num/den" with a positive, finite quotient; "0/0" and anything else give nothing.
std::optional<std::pair<double, std::string>> parseFrameRate(const std::optional<std::string>& text);
// The displayed aspect ratio from the encoded size: height / width for a quarter turn.
double inferAspectRatio(int width, int height, int rotationDegrees);
// 90 or 270 after reducing the rotation into 0 .. 359.
bool isQuarterTurnRotation(int rotationDegrees);

// The rotation in degrees that the file's display matrix asks for (clockwise), or nothing when
// the file has none or cannot be opened. Blocks on the file: call it on a worker.
std::optional<int> readVideoRotation(const FfmpegFunctions& av, const std::filesystem::path& path);

}  // namespace quantorium
