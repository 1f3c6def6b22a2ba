/*
 * Builds the inputs of an export in layers: a clip or measurement goes to disk, a video source
 * wraps a clip's path, and a request joins one measurement with its sources. The helpers that
 * start ffmpeg or ffprobe block the calling thread and look the program up at each call. Where
 * ffmpeg can fail, the answer is an optional error text and an empty optional means success. The
 * measurement writer reports through a gtest expectation instead. Metadata can also be made up
 * with no file behind it.
 */
#pragma once
// Shared pieces of the video export tests: short lavfi clips made by ffmpeg, a small two-mat
// measurement written by the real writer, and an export request over them.

#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <filesystem>
#include <optional>
#include <string>

#include "camera/video_synchronization_map.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"
#include "video_export/composite_export_spec.h"

namespace quantorium::testing {

inline bool haveFfmpeg() {
  return !QStandardPaths::findExecutable("ffmpeg").isEmpty() && !QStandardPaths::findExecutable("ffprobe").isEmpty();
}

// With -y an existing file is overwritten without a question, and at log level error the text on
// stderr can serve directly as the returned reason.
inline std::optional<std::string> runFfmpeg(const QStringList& arguments) {
  QProcess process;
  process.start(QStandardPaths::findExecutable("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} << arguments);
  // The wait also answers false when the program could not be started, so this text covers that
  // case as well as the 60 s limit.
  if (!process.waitForFinished(60'000)) return "ffmpeg did not finish";
  if (process.exitCode() != 0) return process.readAllStandardError().toStdString();
  return std::nullopt;
}

// A test-pattern clip; a rotation is written into the display matrix by a second, copying pass.
inline std::optional<std::string> writeLavfiClip(const std::filesystem::path& file, const QString& rate,
                                                 double seconds = 1, int rotation = 0, const QString& size = "160x120") {
  // ffmpeg cannot copy a file onto itself, so a rotated cam.mp4 is first encoded as plain-cam.mp4
  // in the same folder, where it remains.
  const auto encoded = rotation == 0 ? file : file.parent_path() / ("plain-" + file.filename().string());
  // The rate is passed on as text, so a fraction works as well as "25"; 2 s at that rate gives
  // testsrc=duration=2:size=160x120:rate=25.
  if (auto error = runFfmpeg({"-f", "lavfi", "-i", QString("testsrc=duration=%1:size=%2:rate=%3").arg(seconds).arg(size, rate),
                              "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast",
                              QString::fromStdString(encoded.string())})) {
    return error;
  }
  if (rotation == 0) return std::nullopt;
  return runFfmpeg({"-i", QString::fromStdString(encoded.string()), "-c", "copy", "-metadata:s:v:0",
                    QString("rotate=%1").arg(rotation), QString::fromStdString(file.string())});
}

// Runs ffprobe and answers its JSON output.
inline std::string probeJson(const std::filesystem::path& file, const QStringList& entries) {
  QProcess process;
  process.start(QStandardPaths::findExecutable("ffprobe"),
                QStringList{"-v", "error"} << entries << QStringList{"-of", "json", QString::fromStdString(file.string())});
  process.waitForFinished(60'000);
  return process.readAllStandardOutput().toStdString();
}

// Values run from 10 to 159, so no cell is ever zero: frame 1 of cell 1 gives 10 + 20 = 30. The
// pattern repeats every 50 frames.
inline std::int16_t exportWave(std::int64_t frame, int cell) {
  return static_cast<std::int16_t>(10 + (frame * 3 + cell * 17) % 150);
}

// Two 2 × 2 mats (left, right) of `frames` frames at `period`.
inline std::filesystem::path writeExportMeasurement(const std::filesystem::path& file, std::int64_t frames,
                                                    std::chrono::microseconds period = std::chrono::microseconds(10'000),
                                                    std::int64_t rightFrames = -1) {
  // A negative rightFrames means both mats are equally long. The right wave runs 40 frames ahead,
  // so at frame 0 cell 0 reads 10 on the left and 130 on the right.
  const auto written = await(writeRecordedMeasurement(
      file,
      {RecordedDevice{calibratedGridConfiguration("LEFT", 2, 2, "left"), frames, exportWave},
       RecordedDevice{calibratedGridConfiguration("RIGHT", 2, 2, "right"), rightFrames < 0 ? frames : rightFrames,
                      [](std::int64_t f, int c) { return exportWave(f + 40, c); }}},
      period));
  EXPECT_TRUE(written.isSuccess()) << written.toString();
  return file;
}

inline TesmarExportVideoSource videoSource(const std::filesystem::path& file, VideoSync sync = {}, double fps = 25) {
  return {file, std::move(sync), file.stem().string(), inferVideoPlaybackProfile(fps)};
}

inline TesmarCompositeVideoExportRequest exportRequest(const std::filesystem::path& measurement,
                                                       std::vector<TesmarExportVideoSource> videos) {
  TesmarCompositeVideoExportRequest request;
  request.displayFile = measurement;
  request.videos = std::move(videos);
  request.fractionDigitsForce = 1;
  request.fractionDigitsPressure = 0;
  return request;
}

// The file is not opened, so its path need not exist. The rate is given as number and as text, and
// the two must agree.
inline VideoMetadata fakeMetadata(const std::filesystem::path& file, std::chrono::microseconds duration) {
  VideoMetadata metadata;
  metadata.path = file.string();
  metadata.duration = duration;
  metadata.frameRate = 25;
  metadata.frameRateExpression = "25/1";
  metadata.width = 160;
  metadata.height = 120;
  metadata.aspectRatio = 160.0 / 120;
  return metadata;
}

}  // namespace quantorium::testing
