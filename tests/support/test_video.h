#pragma once
// A short real MP4 for the tests of the video player and the video pane: ffmpeg's test pattern
// (colour bars with a moving frame counter), written into a folder the test owns. The tests skip
// where ffmpeg or the GStreamer plug-ins an MP4 needs are missing.

#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quantorium::testing {

// The demuxer and the decoder a camera's MP4 needs, wherever the system keeps its plug-ins.
inline bool gstreamerCanPlayMp4() {
  std::vector<std::filesystem::path> dirs;
  if (const char* path = std::getenv("GST_PLUGIN_SYSTEM_PATH")) dirs.emplace_back(path);
  dirs.emplace_back("/usr/lib/x86_64-linux-gnu/gstreamer-1.0");
  dirs.emplace_back("/usr/lib/aarch64-linux-gnu/gstreamer-1.0");
  dirs.emplace_back("/usr/lib/gstreamer-1.0");
  for (const auto& dir : dirs) {
    std::error_code error;
    if (std::filesystem::exists(dir / "libgstisomp4.so", error) && std::filesystem::exists(dir / "libgstlibav.so", error)) {
      return true;
    }
  }
  return false;
}

// Why no test video can be played here, or nothing when one can.
inline std::optional<std::string> testVideoUnavailable() {
  if (QStandardPaths::findExecutable("ffmpeg").isEmpty()) return "ffmpeg is not installed";
  if (!gstreamerCanPlayMp4()) return "the GStreamer MP4 demuxer or libav decoders are not installed";
  return std::nullopt;
}

// Writes `seconds` of the pattern at 25 frames a second; the error text of ffmpeg when it fails.
inline std::optional<std::string> writeTestVideo(const std::filesystem::path& file, int seconds = 2,
                                                 const QString& size = "320x240") {
  QProcess process;
  process.start(QStandardPaths::findExecutable("ffmpeg"),
                {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                 QString("testsrc=duration=%1:size=%2:rate=25").arg(seconds).arg(size), "-pix_fmt", "yuv420p", "-y",
                 QString::fromStdString(file.string())});
  if (!process.waitForFinished(120'000)) return "ffmpeg did not finish";
  if (process.exitCode() != 0) return process.readAllStandardError().toStdString();
  return std::nullopt;
}

}  // namespace quantorium::testing
