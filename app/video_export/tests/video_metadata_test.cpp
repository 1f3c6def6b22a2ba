/*
 * Checks how ffprobe's JSON becomes video metadata, first on written JSON and then on short clips
 * generated with ffmpeg and read through the real tools. The parse tests need no installed
 * programs and cover odd rates, ratios and rotations; the probe tests skip themselves when ffmpeg
 * or ffprobe is absent. Rotation reaches the parser as a separate argument, and a test of its own
 * reads it from the file through the FFmpeg libraries.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "export_fixtures.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "media_libraries/ffmpeg_libraries.h"
#include "temp_dir.h"
#include "video_export/video_metadata.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::await;

// videoMembers is pasted right after the codec type, so it has to start with a comma. extraStreams
// also starts with one and lands behind the video stream.
std::string streamJson(const std::string& videoMembers, const std::string& extraStreams = "") {
  return R"({"streams":[{"codec_type":"video")" + videoMembers + "}" + extraStreams + "]}";
}

struct ParseCase {
  const char* name;
  std::string json;
  int rotation;
  double fps;
  std::string expression;
  std::int64_t frames;
  double aspect;
  int width, height;
  VideoMetadataOrientation orientation;
  bool audio;
};

TEST(VideoMetadataParseTest, ReadsRateFramesAspectAndOrientationFromTheFirstVideoStream) {
  const std::string size = R"(,"width":1920,"height":1080)";
  // The numbers follow from the JSON. Without nb_frames the count is duration times rate, rounded:
  // 10 × 30000/1001 is 299.7, so 300. A quarter turn swaps the sides and inverts the ratio, 16:9
  // to 9:16. A ratio of 0:1, 0:0 or 1:0 is unusable, so width over height after the turn replaces
  // it. In the last case the second video stream, 1 by 1, must not win over the first.
  const std::vector<ParseCase> cases = {
      {"average 0/0 falls back to the raw rate",
       streamJson(size + R"(,"r_frame_rate":"25/1","avg_frame_rate":"0/0","duration":"2.0","nb_frames":"50","display_aspect_ratio":"16:9")"),
       0, 25, "25/1", 50, 16.0 / 9, 1920, 1080, VideoMetadataOrientation::landscape, false},
      {"both rates 0/0 give 30",
       streamJson(size + R"(,"r_frame_rate":"0/0","avg_frame_rate":"0/0","duration":"1.0","nb_frames":"30")"), 0, 30, "30",
       30, 16.0 / 9, 1920, 1080, VideoMetadataOrientation::landscape, false},
      {"no frame count: estimated from duration and rate",
       streamJson(size + R"(,"r_frame_rate":"30000/1001","avg_frame_rate":"30000/1001","duration":"10.0")"), 0,
       30000.0 / 1001, "30000/1001", 300, 16.0 / 9, 1920, 1080, VideoMetadataOrientation::landscape, false},
      {"16:9 turned a quarter is portrait with the sides swapped",
       streamJson(size + R"(,"r_frame_rate":"30/1","duration":"1.0","nb_frames":"30","display_aspect_ratio":"16:9")"), 90,
       30, "30/1", 30, 9.0 / 16, 1080, 1920, VideoMetadataOrientation::portrait, false},
      {"0:1 at -90 degrees: the ratio comes from the size",
       streamJson(size + R"(,"r_frame_rate":"30/1","duration":"1.0","display_aspect_ratio":"0:1")"), -90, 30, "30/1", 30,
       1080.0 / 1920, 1080, 1920, VideoMetadataOrientation::portrait, false},
      {"0:0 is not kept as NaN",
       streamJson(size + R"(,"r_frame_rate":"30/1","duration":"1.0","display_aspect_ratio":"0:0")"), 0, 30, "30/1", 30,
       1920.0 / 1080, 1920, 1080, VideoMetadataOrientation::landscape, false},
      {"0:0 turned a quarter is not NaN either",
       streamJson(size + R"(,"r_frame_rate":"30/1","duration":"1.0","display_aspect_ratio":"0:0")"), 270, 30, "30/1", 30,
       1080.0 / 1920, 1080, 1920, VideoMetadataOrientation::portrait, false},
      {"1:0 (infinite) is replaced too",
       streamJson(size + R"(,"r_frame_rate":"30/1","duration":"1.0","display_aspect_ratio":"1:0")"), 0, 30, "30/1", 30,
       1920.0 / 1080, 1920, 1080, VideoMetadataOrientation::landscape, false},
      {"450 degrees is a quarter turn",
       streamJson(size + R"(,"r_frame_rate":"30/1","duration":"1.0")"), 450, 30, "30/1", 30, 1080.0 / 1920, 1080, 1920,
       VideoMetadataOrientation::portrait, false},
      {"audio listed after the video",
       streamJson(size + R"(,"r_frame_rate":"30/1","duration":"1.0")", R"(,{"codec_type":"audio"},{"codec_type":"video","width":1,"height":1,"r_frame_rate":"1/1","duration":"9"})"),
       0, 30, "30/1", 30, 1920.0 / 1080, 1920, 1080, VideoMetadataOrientation::landscape, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto metadata = parseVideoMetadataJsonOutput(c.json, "/videos/a.mp4", c.rotation);
    ASSERT_TRUE(metadata);
    EXPECT_DOUBLE_EQ(metadata->frameRate, c.fps);
    EXPECT_EQ(metadata->frameRateExpression, c.expression);
    EXPECT_EQ(metadata->amountOfFrames, c.frames);
    EXPECT_NEAR(metadata->aspectRatio, c.aspect, 1e-12);
    EXPECT_TRUE(std::isfinite(metadata->aspectRatio));
    EXPECT_EQ(metadata->width, c.width);
    EXPECT_EQ(metadata->height, c.height);
    EXPECT_EQ(metadata->orientation, c.orientation);
    EXPECT_EQ(metadata->hasAudio, c.audio);
    EXPECT_EQ(metadata->path, "/videos/a.mp4");
  }
}

TEST(VideoMetadataParseTest, UnusableOutputGivesNothingAndSaysWhy) {
  testing::LogCapture logs(vizLog());
  // A field that is absent and one that is present but unusable give different reasons: no
  // duration is a missing field, while "N/A" or a width written as text is a parsing error. The
  // bare 7 in the list of streams is passed over without an error. [1,2] is valid JSON but not an
  // object, so it ends like broken text.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"streams":[]})", "No streams found in JSON output"},
      {R"({"programs":[]})", "No streams found in JSON output"},
      {R"({"streams":[{"codec_type":"audio"}, 7]})", "No video stream found in JSON output"},
      {streamJson(R"(,"width":10,"height":10,"r_frame_rate":"30/1")"), "Missing required fields in JSON stream data"},
      {streamJson(R"(,"width":10,"r_frame_rate":"30/1","duration":"1")"), "Missing required fields in JSON stream data"},
      {streamJson(R"(,"width":10,"height":10,"r_frame_rate":"30/1","duration":"N/A")"), "Error parsing JSON output"},
      {streamJson(R"(,"width":"10","height":10,"r_frame_rate":"30/1","duration":"1")"), "Error parsing JSON output"},
      {"not json", "Error parsing JSON output"},
      {"[1,2]", "Error parsing JSON output"},
  };
  for (const auto& [json, reason] : cases) {
    SCOPED_TRACE(json);
    EXPECT_FALSE(parseVideoMetadataJsonOutput(json, "x.mp4", 0));
    EXPECT_TRUE(logs.contains(reason));
  }
}

TEST(VideoMetadataParseTest, FrameRateTexts) {
  EXPECT_FALSE(parseFrameRate(std::nullopt));
  // Only two positive numbers around a single slash are accepted. A plain 30 is refused too, and
  // 0/1 is refused although it can be divided, because a rate of zero is of no use.
  for (const char* bad : {"0/0", "30", "30/0", "0/1", "-30/1", "a/b", "1/2/3", "/1"}) {
    EXPECT_FALSE(parseFrameRate(std::string(bad))) << bad;
  }
  EXPECT_EQ(parseFrameRate(std::string("60000/1001"))->second, "60000/1001");
  // Both sides may have decimals: 12.5 / 0.5 is 25. The text is returned next to the number, so
  // 60000/1001 stays exact.
  EXPECT_DOUBLE_EQ(parseFrameRate(std::string("12.5/0.5"))->first, 25);
  // With the first rate absent the second one is taken, together with its text.
  EXPECT_EQ(inferFps(std::nullopt, std::string("24/1")), (std::pair<double, std::string>{24, "24/1"}));
}

class VideoProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests below can count on both
    // programs.
    if (!testing::haveFfmpeg()) GTEST_SKIP() << "ffmpeg or ffprobe is not installed";
  }
  testing::TempDir dir;
};

TEST_F(VideoProbeTest, RealClipsThroughFfprobe) {
  struct Clip {
    const char* name;
    QString rate;
    int rotation;
    double fps;
    std::string expression;
    std::int64_t frames;
    int width, height;
  };
  // The clips last one second, so the frame count is about the rate. They are written as 160 by
  // 120, and a turn of 90 or -90 must come back as 120 by 160.
  const std::vector<Clip> clips = {
      {"plain.mp4", "25", 0, 25, "25/1", 25, 160, 120},
      {"ntsc.mp4", "30000/1001", 0, 30000.0 / 1001, "30000/1001", 30, 160, 120},
      {"left.mp4", "25", 90, 25, "25/1", 25, 120, 160},
      {"right.mp4", "25", -90, 25, "25/1", 25, 120, 160},
      {"counted.ts", "25", 0, 25, "25/1", 25, 160, 120},  // MPEG-TS lists no frame count
  };
  for (const auto& clip : clips) {
    SCOPED_TRACE(clip.name);
    const auto file = dir.path() / clip.name;
    // No value means the clip was written; otherwise the returned value is printed by the failed
    // check.
    ASSERT_EQ(testing::writeLavfiClip(file, clip.rate, 1, clip.rotation), std::nullopt);
    const auto metadata = await(gatherVideoMetadata(file));
    ASSERT_TRUE(metadata.isSuccess()) << metadata.failure()->message;
    const auto& m = metadata.value();
    EXPECT_NEAR(m.frameRate, clip.fps, 1e-9);
    EXPECT_EQ(m.frameRateExpression, clip.expression);
    // One frame of difference is allowed, since the count may be estimated from a duration that is
    // not exactly one second.
    EXPECT_NEAR(static_cast<double>(m.amountOfFrames), static_cast<double>(clip.frames), 1.0);
    EXPECT_EQ(m.width, clip.width);
    EXPECT_EQ(m.height, clip.height);
    EXPECT_NEAR(m.aspectRatio, static_cast<double>(clip.width) / clip.height, 1e-9);
    // The duration is counted in microseconds: 1e6 is one second, with a tenth of a second allowed
    // either way.
    EXPECT_NEAR(static_cast<double>(m.duration.count()), 1e6, 1e5);
    EXPECT_FALSE(m.hasAudio);
  }
}

TEST_F(VideoProbeTest, RotationComesFromTheDisplayMatrix) {
  const FfmpegLibraries libraries;
  const auto loaded = libraries.functions();
  ASSERT_TRUE(loaded.isSuccess()) << loaded.toString();
  const auto& av = *loaded.value();
  const auto file = dir.path() / "turned.mp4";
  ASSERT_EQ(testing::writeLavfiClip(file, "25", 1, 90), std::nullopt);
  const auto rotation = readVideoRotation(av, file);
  ASSERT_TRUE(rotation);
  // Asks for a quarter turn instead of the number 90, so the check does not depend on the sign of
  // the angle read back.
  EXPECT_TRUE(isQuarterTurnRotation(*rotation));
  const auto plain = dir.path() / "plain.mp4";
  ASSERT_EQ(testing::writeLavfiClip(plain, "25"), std::nullopt);
  // A file without rotation gives 0, while a file that cannot be opened gives no value, so the two
  // can be told apart.
  EXPECT_EQ(readVideoRotation(av, plain), 0);
  EXPECT_EQ(readVideoRotation(av, dir.path() / "missing.mp4"), std::nullopt);
}

TEST_F(VideoProbeTest, FailuresCarryTheirText) {
  const auto missing = await(gatherVideoMetadata(dir.path() / "missing.mp4"));
  ASSERT_TRUE(missing.isFailure());
  EXPECT_EQ(missing.failure()->message, "Video file does not exist");

  const auto text = dir.path() / "notes.mp4";
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // probe starts. The file exists and has the right ending, so only its content can make the read
  // fail.
  std::ofstream(text) << "not a video";
  const auto unreadable = await(gatherVideoMetadata(text));
  ASSERT_TRUE(unreadable.isFailure());
  EXPECT_EQ(unreadable.failure()->message, "Could not gather metadata");
}

TEST_F(VideoProbeTest, ANameThatLooksLikeAUrlIsReadAsALocalFile) {
  // FFmpeg takes the part before a colon at the start of a name as a protocol, so the relative
  // path http:/clip.mp4 could be mistaken for a web address.
  const auto folder = dir.path() / "http:";
  std::filesystem::create_directories(folder);
  const auto file = folder / "clip.mp4";
  ASSERT_EQ(testing::writeLavfiClip(file, "25"), std::nullopt);
  const auto before = std::filesystem::current_path();
  // Only a relative path begins with http:, so the test has to work from inside the folder. The
  // working directory belongs to the whole process and is put back before the check, so later
  // tests are not affected.
  std::filesystem::current_path(dir.path());
  const auto metadata = await(gatherVideoMetadata(std::filesystem::path("http:") / "clip.mp4"));
  std::filesystem::current_path(before);
  EXPECT_TRUE(metadata.isSuccess());
}

}  // namespace
}  // namespace quantorium
