/*
 * Pins the exact text handed to ffmpeg for a composite export: the number format, the filter
 * graph, the argument list and the timestamp expression of each camera. The specs are built in
 * memory from fake metadata, so no video is opened and no process is started. Strings are compared
 * literally because stream numbers, filter labels and argument positions have to agree with each
 * other.
 */
#include <gtest/gtest.h>

#include "export_fixtures.h"
#include "video_export/composite_command.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

// Makes one camera per entry of syncs, each backed by a fake 60 s video. The tracks are resolved
// from the same sources the request holds, so the two lists stay in the same order. The frame
// count follows from the 10 ms sample period: 12 s gives 1200 measurement frames.
TesmarCompositeVideoExportSpec specWith(std::vector<VideoSync> syncs, double stretch, std::chrono::microseconds duration) {
  TesmarCompositeVideoExportSpec spec;
  std::vector<TesmarExportVideoSource> sources;
  for (std::size_t i = 0; i < syncs.size(); ++i) {
    sources.push_back(testing::videoSource("/videos/cam" + std::to_string(i) + ".mp4", syncs[i]));
  }
  spec.request = testing::exportRequest("/data/walk.tesmar", sources);
  spec.request.playbackStretch = stretch;
  for (const auto& source : sources) {
    spec.tracks.push_back(TesmarCompositeVideoTrack::resolve(testing::fakeMetadata(source.file, 60s), source));
  }
  spec.layout = TesmarCompositeLayout::analysis(static_cast<int>(syncs.size()));
  spec.sampleRate = 10ms;
  spec.measurementFrames = duration / 10ms;
  spec.measurementDuration = duration;
  return spec;
}

TEST(CompositeCommandTest, FormatDecimalKeepsOnlySignificantDigits) {
  // At most nine decimals are written and trailing zeros dropped, so 1e-9 is the smallest power of
  // ten that survives and 1e-10 becomes a plain 0, never exponent notation.
  const std::vector<std::pair<double, std::string>> cases = {
      {2.5, "2.5"}, {3, "3"}, {100, "100"}, {1.05, "1.05"}, {0, "0"}, {-1.5, "-1.5"}, {0.000000001, "0.000000001"},
      {1.0 / 3, "0.333333333"}, {1e-10, "0"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(formatDecimal(value), text) << value;
}

TEST(CompositeCommandTest, OneTrackGivesTheFiveChainGraphAndTheFullArgumentList) {
  const auto spec = specWith({VideoSync()}, 1, 12s);
  EXPECT_EQ(spec.outputFrameCount(), 360);
  EXPECT_EQ(generateFilterComplex(spec),
            "color=c=0x101214:s=1920x1080:r=30/1:d=12[base];"
            "[0:v]setpts=1*PTS,scale=1196:640:force_original_aspect_ratio=decrease,pad=1196:640:(ow-iw)/2:(oh-ih)/2:"
            "color=0x08090A,fps=30/1,setsar=1[cam0];"
            "[base][cam0]overlay=24:24:eof_action=pass:repeatlast=0:shortest=0[withCamera0];"
            "[1:v]format=rgba,setsar=1[graphics];"
            "[withCamera0][graphics]overlay=0:0:eof_action=pass:repeatlast=0:shortest=0[outv]");
  // The order of the inputs fixes their stream numbers: the camera file comes first and is [0:v]
  // in the graph, the raw graphics frames follow as [1:v].
  const auto arguments = generateTesmarCompositeCommand("/tmp/p/frames.rgba", "/out/walk.mp4", spec, VideoExportPreset::best);
  const QStringList expected = {"-y",
                                "-protocol_whitelist", "file,pipe", "-i", "/videos/cam0.mp4",
                                "-protocol_whitelist", "file,pipe",
                                "-f", "rawvideo", "-pix_fmt", "rgba", "-s:v", "1920x1080", "-r", "30/1",
                                "-i", "/tmp/p/frames.rgba",
                                "-filter_complex", QString::fromStdString(generateFilterComplex(spec)),
                                "-map", "[outv]", "-frames:v", "360",
                                "-r", "30/1", "-an", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                                "-preset", "slow", "-tune", "animation", "-crf", "12",
                                "-movflags", "+faststart", "/out/walk.mp4"};
  EXPECT_EQ(arguments, expected);
  EXPECT_EQ(presetArguments(VideoExportPreset::fastest),
            (QStringList{"-preset", "veryfast", "-tune", "animation", "-crf", "23"}));
  // A value outside the enum falls back to the fastest preset.
  EXPECT_EQ(presetArguments(static_cast<VideoExportPreset>(5)), presetArguments(VideoExportPreset::fastest));
}

TEST(CompositeCommandTest, RelativePathsBecomeAbsoluteSoNoNameIsReadAsAProtocol) {
  auto spec = specWith({VideoSync()}, 1, 1s);
  // ffmpeg would take "concat:" or "pipe:" at the start of a name for a protocol. Once the path is
  // absolute it begins with the directory, so the colon is just part of the file name.
  spec.tracks[0].metadata.path = "concat:a.mp4|b.mp4";
  const auto arguments = generateTesmarCompositeCommand("pipe:0", "out.mp4", spec, VideoExportPreset::fastest);
  const auto cwd = QString::fromStdString(std::filesystem::current_path().string());
  EXPECT_EQ(arguments[4], cwd + "/concat:a.mp4|b.mp4");
  // Index 16 is the graphics file: the camera path at 4 is followed by the second whitelist pair,
  // four raw format pairs and "-i".
  EXPECT_EQ(arguments[16], cwd + "/pipe:0");
  EXPECT_EQ(arguments.last(), cwd + "/out.mp4");
  // The whitelist is an input option that covers just the next "-i", so there has to be one for
  // each input.
  EXPECT_EQ(arguments.count("-protocol_whitelist"), arguments.count("-i"));
}

TEST(CompositeCommandTest, TimingExpressions) {
  // The expression turns a video time into an output time: stretch * (PTS - intercept) / scale.
  // With stretch 2, scale 1 and intercept -1.5 s that is 2*PTS+3/TB; a zero offset is left out of
  // this linear form.
  const auto linear = [](VideoSync sync, double stretch) {
    const auto spec = specWith({std::move(sync)}, stretch, 10s);
    return trackTimingExpression(spec.tracks[0], stretch);
  };
  // The video started 1.5 s after the measurement: intercept −1.5 s.
  EXPECT_EQ(linear(VideoSync({{1500ms, 0ms}}), 2), "2*PTS+3/TB");
  // The video started 2 s before it: intercept +2 s.
  EXPECT_EQ(linear(VideoSync({{0ms, 2s}}), 1), "1*PTS-2/TB");
  // Two points use the linear form though the map is valid: video runs at half speed.
  EXPECT_EQ(linear(VideoSync({{0ms, 0ms}, {10s, 5s}}), 1), "2*PTS");
  // Three points whose video times fall: the linear form of the first two.
  EXPECT_EQ(linear(VideoSync({{0ms, 1s}, {10s, 11s}, {20s, 5s}}), 1), "1*PTS-1/TB");

  // The branch changes at the video time of the middle point, 11 s. Up to there measurement =
  // video - 1, doubled to 2*PTS-2; after it measurement = 2 * video - 12, doubled to 4*PTS-24.
  // Both give 20 s at the switch, so the picture does not jump. The quotes keep the commas from
  // ending the filter.
  const auto piecewise = linear(VideoSync({{0s, 1s}, {10s, 11s}, {20s, 16s}}), 2);
  EXPECT_EQ(piecewise, "'if(lt(PTS*TB,11),2*PTS+(-2)/TB,4*PTS+(-24)/TB)'");
  // The middle segment covers 20 s of video in 10 s of measurement, hence the factor 0.5 and the
  // offset 10 - 0.5 * 10 = 5. The last one starts at (20 s, 30 s), which gives the offset -10.
  const auto four = linear(VideoSync({{0s, 0s}, {10s, 10s}, {20s, 30s}, {30s, 40s}}), 1);
  EXPECT_EQ(four, "'if(lt(PTS*TB,10),1*PTS+(0)/TB,if(lt(PTS*TB,30),0.5*PTS+(5)/TB,1*PTS+(-10)/TB))'");
}

TEST(CompositeCommandTest, FourTracksNumberTheirInputsAndSlots) {
  const auto spec = specWith({VideoSync(), VideoSync(), VideoSync(), VideoSync()}, 1, 2s);
  // The graphics stream takes the number after the last camera, here 4, and is laid over the
  // result of the last camera overlay.
  const auto graph = generateFilterComplex(spec);
  for (const char* part : {"[0:v]setpts=1*PTS,scale=590:312", "[3:v]setpts=1*PTS,scale=590:312",
                           "[base][cam0]overlay=24:24:", "[withCamera0][cam1]overlay=630:24:",
                           "[withCamera1][cam2]overlay=24:352:", "[withCamera2][cam3]overlay=630:352:",
                           "[4:v]format=rgba,setsar=1[graphics]", "[withCamera3][graphics]overlay=0:0:"}) {
    EXPECT_NE(graph.find(part), std::string::npos) << part;
  }
}

}  // namespace
}  // namespace quantorium
