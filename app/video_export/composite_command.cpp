/*
 * Turns a specification into the arguments ffmpeg is started with, keeping no state between calls.
 * generateTesmarCompositeCommand puts the camera inputs in track order with the pipe last, and
 * generateFilterComplex addresses them by those positions, so the two must change together. The
 * graph takes the camera slots from the resolved layout and each camera's clock from
 * trackTimingExpression.
 */
#include "video_export/composite_command.h"

#include <cmath>
#include <cstdio>
#include <regex>

namespace quantorium {

namespace {

QString q(const std::string& text) { return QString::fromStdString(text); }

QString absolutePath(const std::filesystem::path& path) {
  return q(std::filesystem::absolute(path).lexically_normal().string());
}

// Slots are converted back from fractions, so 24 may arrive as 23.999; truncating would shift it
// by a pixel.
std::string pixelsText(double value) { return std::to_string(std::lround(value)); }

double seconds(std::chrono::microseconds duration) { return static_cast<double>(duration.count()) / 1'000'000.0; }

const QStringList kWhitelist = {"-protocol_whitelist", "file,pipe"};

}  // namespace

std::string formatDecimal(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.9f", value);
  static const std::regex trailing(R"(\.?0+$)");
  return std::regex_replace(std::string(buffer), trailing, "", std::regex_constants::format_first_only);
}

QStringList presetArguments(VideoExportPreset preset) {
  if (preset == VideoExportPreset::best) return {"-preset", "slow", "-tune", "animation", "-crf", "12"};
  return {"-preset", "veryfast", "-tune", "animation", "-crf", "23"};
}

std::string trackTimingExpression(const TesmarCompositeVideoTrack& track, double playbackStretch) {
  const auto map = track.synchronization();
  const auto& points = map.points();
  if (map.isValid() && points.size() >= 3) {
    const auto segment = [&](std::size_t j) {
      const double m = seconds(points[j].measurementDuration);
      const double v = seconds(points[j].videoDuration);
      const double c = map.scaleAt(points[j].measurementDuration);
      // Output time is stretch × (m + (video time − v) / c), and the offset is divided by TB
      // because setpts counts in time base units. With stretch 2, m = 10, v = 4 and c = 0.5 this
      // gives 4*PTS+(4)/TB, and video second 4 lands on 4 × 4 + 4 = 20 = 2 × 10.
      const double f = playbackStretch / c;
      return formatDecimal(f) + "*PTS+(" + formatDecimal(playbackStretch * m - v * f) + ")/TB";
    };
    const std::size_t k = points.size();
    std::string expression = segment(k - 2);
    // Wraps from the last segment outwards, so the earliest limit is tested first. Three points
    // give one if: below the second point's video time segment 0, else segment 1. Times outside
    // the points use the nearest segment.
    for (std::size_t j = k - 2; j-- > 0;) {
      expression = "if(lt(PTS*TB," + formatDecimal(seconds(points[j + 1].videoDuration)) + ")," + segment(j) + "," +
                   expression + ")";
    }
    // The quotes keep the commas inside if() from being read as filter separators.
    return "'" + expression + "'";
  }
  const double s = playbackStretch;
  const double a = track.measurementToVideoScale;
  const double b = seconds(track.videoIntercept);
  // The line video = a × measurement + b solved for output time: s = 1, a = 2 and b = 4 s give
  // 0.5*PTS-2/TB.
  const double o = -s * b / a;
  std::string expression = formatDecimal(s / a) + "*PTS";
  if (o == 0) return expression;
  if (o > 0 || std::isnan(o)) return expression + "+" + formatDecimal(std::fabs(o)) + "/TB";
  return expression + "-" + formatDecimal(std::fabs(o)) + "/TB";
}

std::string generateFilterComplex(const TesmarCompositeVideoExportSpec& spec) {
  const auto layout = spec.layout.resolve();
  const auto rate = VideoFrameRate::text();
  const auto n = spec.tracks.size();
  std::vector<std::string> chains;
  chains.push_back("color=c=0x101214:s=1920x1080:r=" + rate + ":d=" + formatDecimal(seconds(spec.outputDuration())) +
                   "[base]");
  for (std::size_t i = 0; i < n; ++i) {
    const auto& slot = layout.cameras[i];
    const auto w = pixelsText(slot.width());
    const auto h = pixelsText(slot.height());
    // Retiming comes before fps, which then repeats or drops frames to reach the output rate. A
    // 640 × 360 video in a 1196 × 640 slot becomes 1138 × 640 with bars of 29 pixels at both
    // sides.
    chains.push_back("[" + std::to_string(i) + ":v]setpts=" +
                     trackTimingExpression(spec.tracks[i], spec.request.playbackStretch) + ",scale=" + w + ":" + h +
                     ":force_original_aspect_ratio=decrease,pad=" + w + ":" + h +
                     ":(ow-iw)/2:(oh-ih)/2:color=0x08090A,fps=" + rate + ",setsar=1[cam" + std::to_string(i) + "]");
  }
  for (std::size_t i = 0; i < n; ++i) {
    const auto& slot = layout.cameras[i];
    const std::string previous = i == 0 ? "base" : "withCamera" + std::to_string(i - 1);
    // Each overlay draws on the result of the one before. After a camera has ended its input is
    // passed over, so the background shows in its slot.
    chains.push_back("[" + previous + "][cam" + std::to_string(i) + "]overlay=" + pixelsText(slot.left()) + ":" +
                     pixelsText(slot.top()) + ":eof_action=pass:repeatlast=0:shortest=0[withCamera" +
                     std::to_string(i) + "]");
  }
  chains.push_back("[" + std::to_string(n) + ":v]format=rgba,setsar=1[graphics]");
  // n − 1 needs at least one track; preparation refuses a request without videos.
  chains.push_back("[withCamera" + std::to_string(n - 1) +
                   "][graphics]overlay=0:0:eof_action=pass:repeatlast=0:shortest=0[outv]");
  std::string graph;
  for (const auto& chain : chains) graph += (graph.empty() ? "" : ";") + chain;
  return graph;
}

QStringList generateTesmarCompositeCommand(const std::filesystem::path& pipePath, const std::filesystem::path& outputPath,
                                           const TesmarCompositeVideoExportSpec& spec, VideoExportPreset preset) {
  QStringList arguments{"-y"};
  for (const auto& track : spec.tracks) arguments << kWhitelist << "-i" << absolutePath(track.metadata.path);
  arguments << kWhitelist << "-f" << "rawvideo" << "-pix_fmt" << "rgba" << "-s:v" << "1920x1080" << "-r"
            << q(VideoFrameRate::text()) << "-i" << absolutePath(pipePath);
  arguments << "-filter_complex" << q(generateFilterComplex(spec));
  arguments << "-map" << "[outv]";
  arguments << "-frames:v" << QString::number(spec.outputFrameCount());
  arguments << "-r" << q(VideoFrameRate::text()) << "-an" << "-pix_fmt" << "yuv420p" << "-c:v" << "libx264";
  arguments << presetArguments(preset);
  arguments << "-movflags" << "+faststart" << absolutePath(outputPath);
  return arguments;
}

}  // namespace quantorium
