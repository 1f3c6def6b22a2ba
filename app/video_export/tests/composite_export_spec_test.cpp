/*
 * Checks how an export request becomes a composite spec: panel geometry, the mapping from
 * measurement time to video time, output frame timing, scale tops, and the preparation that ties
 * them together. The first tests work on values built in memory. The fixture tests run the whole
 * preparation on a measurement file in a temporary directory, with a fake metadata reader in place
 * of real video probing. They also pin the order of the steps: request checks, then the
 * measurement, then the videos.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/app_config.h"
#include "export_fixtures.h"
#include "temp_dir.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "video_export/composite_export_spec.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using std::chrono::microseconds;
using testing::await;

TEST(CompositeLayoutTest, SlotsForOneToFourCamerasAndFixedPanels) {
  // The slots share an area of 1196 x 640 at (24, 24) with gaps of 16: two columns are 590 + 16 +
  // 590 = 1196 wide and two rows 312 + 16 + 312 = 640 high. With three cameras the fourth slot
  // stays empty and the third is not widened.
  const std::vector<std::vector<QRectF>> expected = {
      {QRectF(24, 24, 1196, 640)},
      {QRectF(24, 24, 590, 640), QRectF(630, 24, 590, 640)},
      {QRectF(24, 24, 590, 312), QRectF(630, 24, 590, 312), QRectF(24, 352, 590, 312)},
      {QRectF(24, 24, 590, 312), QRectF(630, 24, 590, 312), QRectF(24, 352, 590, 312), QRectF(630, 352, 590, 312)},
  };
  for (int count = 1; count <= 4; ++count) {
    SCOPED_TRACE(count);
    const auto layout = TesmarCompositeLayout::analysis(count).resolve();
    ASSERT_EQ(layout.cameras.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
      const auto& got = layout.cameras[static_cast<std::size_t>(i)];
      // The table starts at one camera, so its row index is the count less one.
      const auto& want = expected[static_cast<std::size_t>(count - 1)][static_cast<std::size_t>(i)];
      EXPECT_NEAR(got.left(), want.left(), 1e-9);
      EXPECT_NEAR(got.top(), want.top(), 1e-9);
      EXPECT_NEAR(got.width(), want.width(), 1e-9);
      EXPECT_NEAR(got.height(), want.height(), 1e-9);
    }
    // The other panels do not move with the camera count. The pressure panel starts one gap after
    // the camera area, 24 + 1196 + 16 = 1236, and ends at the right margin, 1920 - 24 = 1896. The
    // history panels follow below it by the same rule: 24 + 640 + 16 = 680, and 860 + 16 = 876.
    EXPECT_NEAR(layout.pressurePanel.left(), 1236, 1e-9);
    EXPECT_NEAR(layout.pressurePanel.right(), 1896, 1e-9);
    EXPECT_NEAR(layout.forceHistoryPanel.top(), 680, 1e-9);
    EXPECT_NEAR(layout.forceHistoryPanel.bottom(), 860, 1e-9);
    EXPECT_NEAR(layout.peakPressureHistoryPanel.top(), 876, 1e-9);
    EXPECT_NEAR(layout.peakPressureHistoryPanel.bottom(), 1056, 1e-9);
  }
  for (int bad : {0, 5, -1}) {
    try {
      TesmarCompositeLayout::analysis(bad);
      // Reached only when the call did not throw, so a missing exception fails the test too.
      ADD_FAILURE() << bad;
    } catch (const std::invalid_argument& error) {
      EXPECT_STREQ(error.what(), "cameraCount: Expected between one and four cameras");
    }
  }
}

// The mapping is video = scale * measurement + intercept, fitted to the first two points as
// stored. For "half speed" the scale is (4 - 3) / (4 - 2) = 0.5 and the intercept 3 - 0.5 * 2 = 2
// s. If the pair gives no positive scale, the first point alone is used with scale 1. A second
// point of (0, 0) counts as not set, so it does not raise the fallback flag.
TEST(CompositeTrackTest, ScaleAndInterceptFromTheFirstTwoStoredPoints) {
  struct Case {
    const char* name;
    std::vector<SyncPoint> points;
    double scale;
    microseconds intercept;
    bool stored, fallback;
  };
  const std::vector<Case> cases = {
      {"no points", {}, 1, 0us, false, false},
      {"one point", {{2s, 3s}}, 1, 1s, true, false},
      {"second is the zero point", {{2s, 3s}, {0s, 0s}}, 1, 1s, true, false},
      {"same measurement time", {{2s, 3s}, {2s, 5s}}, 1, 1s, true, true},
      {"measurement time falls", {{2s, 3s}, {1s, 5s}}, 1, 1s, true, true},
      {"video time falls", {{0s, 3s}, {2s, 1s}}, 1, 3s, true, true},
      {"half speed", {{2s, 3s}, {4s, 4s}}, 0.5, 2s, true, false},
      {"stored out of order: not sorted", {{4s, 4s}, {2s, 3s}}, 1, 0s, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Resolving keeps the stored order: (4 s, 4 s) before (2 s, 3 s) steps backwards in
    // measurement time, so it falls back to scale 1 and intercept 4 - 4 = 0, although the sorted
    // pair would be valid.
    const auto track = TesmarCompositeVideoTrack::resolve(testing::fakeMetadata("/v/a.mp4", 10s),
                                                          testing::videoSource("/v/a.mp4", VideoSync(c.points)));
    EXPECT_DOUBLE_EQ(track.measurementToVideoScale, c.scale);
    EXPECT_EQ(track.videoIntercept, c.intercept);
    EXPECT_EQ(track.hasStoredSync, c.stored);
    EXPECT_EQ(track.usedScaleFallback, c.fallback);
  }
}

TEST(CompositeTrackTest, VideoPositionLabelAndStretch) {
  auto source = testing::videoSource("/v/side cam.mp4", VideoSync({{1s, 0s}}), 60);
  // A label of blanks counts as empty and is replaced by the file name.
  source.label = "   ";
  const auto track = TesmarCompositeVideoTrack::resolve(testing::fakeMetadata(source.file, 5s), source);
  EXPECT_EQ(track.label, "side cam.mp4");
  // The rate 60 passed above is divided by the 30 fps of the output.
  EXPECT_DOUBLE_EQ(track.detectedPlaybackStretch, 2);
  // The intercept is -1 s, so the 5 s video covers the measurement from 1 s up to 6 s. The start
  // is included and the end is not, since no picture is left at exactly 6 s.
  EXPECT_FALSE(track.hasVideoAt(999ms));
  EXPECT_TRUE(track.hasVideoAt(1s));
  EXPECT_TRUE(track.hasVideoAt(5999ms));
  EXPECT_FALSE(track.hasVideoAt(6s));

  // Three points map through the map itself.
  const auto mapped = TesmarCompositeVideoTrack::resolve(
      testing::fakeMetadata(source.file, 60s), testing::videoSource(source.file, VideoSync({{0s, 0s}, {10s, 10s}, {20s, 30s}})));
  // 15 s lies halfway between the points at 10 s and 20 s, so the video position is halfway
  // between 10 s and 30 s. The line through the first two points would give 15 s instead.
  EXPECT_EQ(mapped.sourcePositionForMeasurement(15s), 20s);
  // Without sync points the position passes through unchanged, to the microsecond.
  EXPECT_EQ(TesmarCompositeVideoTrack::resolve(testing::fakeMetadata(source.file, 5s), testing::videoSource(source.file))
                .sourcePositionForMeasurement(1234us),
            1234us);
}

TEST(CompositeSpecTest, OutputTimingAndScaleTops) {
  TesmarCompositeVideoExportSpec spec;
  spec.request.playbackStretch = 2;
  spec.measurementFrames = 100;
  spec.sampleRate = 10ms;
  spec.measurementDuration = 1s;
  // The stretch lengthens the output: 1 s of measurement at stretch 2 plays for 2 s, which is 60
  // frames at 30 fps.
  EXPECT_EQ(spec.outputDuration(), 2s);
  EXPECT_EQ(spec.outputFrameCount(), 60);
  EXPECT_EQ(spec.measurementTimeForOutputFrame(0), 0us);
  // Frame 30 is shown at 1 s of output, and dividing by the stretch gives 500 ms of measurement.
  // Frame 1 falls on 16666.67 us and is rounded to the nearest microsecond.
  EXPECT_EQ(spec.measurementTimeForOutputFrame(30), 500ms);
  EXPECT_EQ(spec.measurementTimeForOutputFrame(1), microseconds(16667));
  // A frame past the end is held at the last microsecond before the measurement's end, so the
  // position stays inside the recorded range.
  EXPECT_EQ(spec.measurementTimeForOutputFrame(10'000), 999'999us);

  spec.request.playbackStretch = 1;
  spec.measurementDuration = 100ms;
  // 100 ms is exactly three frames; the rounding up must not turn this into four.
  EXPECT_EQ(spec.outputFrameCount(), 3);
  // 3.3 frames of 30 fps: the part of a frame is shown too, the count rounds up.
  for (const auto& [duration, frames] : {std::pair{110ms, 4}, std::pair{134ms, 5}, std::pair{1ms, 1}}) {
    spec.measurementDuration = duration;
    EXPECT_EQ(spec.outputFrameCount(), frames) << duration.count() << " ms";
  }
  // An empty measurement still yields one frame, and its position stays at 0 instead of going one
  // microsecond below it.
  spec.measurementDuration = 0us;
  EXPECT_EQ(spec.outputFrameCount(), 1);
  EXPECT_EQ(spec.measurementTimeForOutputFrame(5), 0us);

  const auto device = TesmarOfflineDeviceInformation(testing::calibratedGridConfiguration("A", 1, 1));
  // The top of the scale is the largest device maximum plus five per cent, 200 * 1.05 = 210, but
  // at least 1. The lower bound keeps the axis from having no height when there is no device or no
  // load.
  EXPECT_DOUBLE_EQ(spec.maximumForceN(), 1.0);
  spec.maximumForceByDevice = {{device, 0.0}};
  EXPECT_DOUBLE_EQ(spec.maximumForceN(), 1.0);
  spec.maximumForceByDevice = {{device, 200.0}};
  EXPECT_DOUBLE_EQ(spec.maximumForceN(), 210.0);
  spec.maximumPeakPressureByDevice = {{device, 0.5}};
  EXPECT_DOUBLE_EQ(spec.maximumPeakPressureKPa(), 1.0);
}

// Runs the preparation against a fake reader that records each file it is asked for and reports a
// 10 s video, or returns probeFailure while that is set. A test can thus see whether, and how
// often, videos were probed.
class CompositePreparationTest : public ::testing::Test {
 protected:
  Result<VideoExportFailure, TesmarCompositeVideoExportSpec> prepare(TesmarCompositeVideoExportRequest request,
                                                                     std::vector<double>* progress = nullptr) {
    // Waits for the coroutine to end, so the progress vector and the fixture outlive the callbacks
    // that write to them.
    return await(prepareTesmarCompositeVideoExportSpec(
        [progress](double fraction) {
          if (progress) progress->push_back(fraction);
        },
        TesmarIoMagician::create(), std::move(request), reader));
  }

  testing::TempDir dir;
  // Built from dir, which therefore has to be declared first. The file does not exist until a test
  // writes it.
  std::filesystem::path measurement = dir.path() / "walk.tesmar";
  std::vector<std::filesystem::path> probed;
  std::optional<VideoExportFailure> probeFailure;
  VideoMetadataReader reader = [this](std::filesystem::path file) -> QCoro::Task<Result<VideoExportFailure, VideoMetadata>> {
    probed.push_back(file);
    if (probeFailure) co_return Failure(*probeFailure);
    co_return Success(testing::fakeMetadata(file, 10s));
  };
};

TEST_F(CompositePreparationTest, RequestsAreCheckedInOrderBeforeTheFileIsRead) {
  const auto video = testing::videoSource(dir.path() / "cam.mp4");
  struct Case {
    const char* name;
    std::function<void(TesmarCompositeVideoExportRequest&)> change;
    std::string message;
  };
  // No measurement is written here, so a request that passed the checks would fail with the
  // message of the last case. Getting its own message proves that each check runs before the file
  // is opened. NaN has its own case because a plain test for "zero or less" is false for it.
  const std::vector<Case> cases = {
      {"no video", [](auto& r) { r.videos.clear(); }, "Select between one and four videos for export"},
      {"five videos", [&](auto& r) { r.videos.assign(5, video); }, "Select between one and four videos for export"},
      {"stretch 0", [](auto& r) { r.playbackStretch = 0; }, "Playback speed must be greater than zero"},
      {"negative stretch", [](auto& r) { r.playbackStretch = -2; }, "Playback speed must be greater than zero"},
      {"NaN stretch", [](auto& r) { r.playbackStretch = std::nan(""); }, "Playback speed must be greater than zero"},
      {"infinite stretch", [](auto& r) { r.playbackStretch = std::numeric_limits<double>::infinity(); },
       "Playback speed must be greater than zero"},
      {"21 force decimals", [](auto& r) { r.fractionDigitsForce = 21; }, "Display precision must be between 0 and 20"},
      {"negative pressure decimals", [](auto& r) { r.fractionDigitsPressure = -1; },
       "Display precision must be between 0 and 20"},
      {"no such measurement", [](auto&) {}, "Could not read TESMAR measurement walk.tesmar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto request = testing::exportRequest(measurement, {video});
    c.change(request);
    const auto result = prepare(request);
    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.failure()->message, c.message);
  }
  // Covers the last case as well: a measurement that cannot be read ends the preparation before
  // any video is probed.
  EXPECT_TRUE(probed.empty());
}

TEST_F(CompositePreparationTest, BuildsTracksTimingAndComputedMaxima) {
  // 200 frames of 10 ms make 2 s, which gives 60 output frames at stretch 1.
  testing::writeExportMeasurement(measurement, 200, 10ms);
  auto request = testing::exportRequest(measurement, {testing::videoSource(dir.path() / "a.mp4"),
                                                      testing::videoSource(dir.path() / "b.mp4", VideoSync({{1s, 0s}}))});
  // 0 and 20 are the two ends of the accepted precision range.
  request.fractionDigitsForce = 0;
  request.fractionDigitsPressure = 20;
  std::vector<double> progress;
  const auto result = prepare(request, &progress);
  ASSERT_TRUE(result.isSuccess()) << result.failure()->message;
  const auto& spec = result.value();
  EXPECT_EQ(spec.measurementFrames, 200);
  EXPECT_EQ(spec.sampleRate, 10ms);
  EXPECT_EQ(spec.measurementDuration, 2s);
  EXPECT_EQ(spec.outputFrameCount(), 60);
  ASSERT_EQ(spec.tracks.size(), 2u);
  // The second video's point pairs 1 s of measurement with its start, so the intercept is 0 - 1 =
  // -1 s.
  EXPECT_EQ(spec.tracks[1].videoIntercept, -1s);
  EXPECT_EQ(spec.layout.fractions().cameras.size(), 2u);
  ASSERT_EQ(spec.maximumForceByDevice.size(), 2u);
  for (const auto& [device, force] : spec.maximumForceByDevice) EXPECT_GT(force, 0);
  ASSERT_FALSE(progress.empty());
  // Progress has to end at exactly 1 and stay between 0 and 1.
  EXPECT_DOUBLE_EQ(progress.back(), 1.0);
  for (double p : progress) EXPECT_TRUE(p >= 0 && p <= 1);
  EXPECT_EQ(probed.size(), 2u);
}

TEST_F(CompositePreparationTest, StoredTotalsAreTakenWithoutReadingFrames) {
  // A cumulative result stored with the device already holds its totals, here the force 321.5,
  // which must come back unchanged instead of being computed from the 50 recorded frames.
  const auto stored = CumulativeResult(std::vector<double>(4, 0), std::vector<double>(4, 0), std::vector<std::int64_t>(4, 0), 0,
                                       0, 0, 321.5, -4, 0, 0, 0, 0);
  const auto written = await(testing::writeRecordedMeasurement(
      measurement, {testing::RecordedDevice{testing::calibratedGridConfiguration("LEFT", 2, 2, "left"), 50,
                                            testing::exportWave, 0, stored}}));
  ASSERT_TRUE(written.isSuccess());
  std::vector<double> progress;
  const auto result = prepare(testing::exportRequest(measurement, {testing::videoSource(dir.path() / "a.mp4")}), &progress);
  ASSERT_TRUE(result.isSuccess()) << result.failure()->message;
  // A single report of 1.0 shows that no frames were walked, as reading them would report steps in
  // between.
  EXPECT_EQ(progress, std::vector<double>{1.0});
  ASSERT_EQ(result.value().maximumForceByDevice.size(), 1u);
  EXPECT_DOUBLE_EQ(result.value().maximumForceByDevice[0].second, 321.5);
  EXPECT_DOUBLE_EQ(result.value().maximumPeakPressureByDevice[0].second, 0);
}

TEST(CompositeFramesTest, EveryDeviceMustHaveFrames) {
  // Makes a header that differs only in the device id, so each device in the list below is
  // distinct.
  const auto header = [](const std::string& id) {
    return TesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(testing::calibratedGridConfiguration(id, 1, 1)), {},
                                         10ms, 0, std::nullopt);
  };
  RawTesmarMeasurementInformation info;
  info.samplePeriod = 10ms;
  EXPECT_EQ(exportedMeasurementFrames(info).failure(), "TESMAR measurement contains no frames");
  // The numbers are last indices counted from 0, so A has 100 frames and B has 50. The export uses
  // the 50 that both devices have.
  info.deviceToLastFrameNumber = {{header("A"), 99}, {header("B"), 49}};
  EXPECT_EQ(exportedMeasurementFrames(info).value(), 50);
  // A last index of -1 means no frames at all. One such device fails the whole export, even though
  // the others have data.
  info.deviceToLastFrameNumber.emplace_back(header("C"), -1);
  EXPECT_EQ(exportedMeasurementFrames(info).failure(), "TESMAR measurement contains no frames");
  // Device C is removed again so that the zero sample period is the only reason left for the
  // failure.
  info.deviceToLastFrameNumber.pop_back();
  info.samplePeriod = 0us;
  EXPECT_TRUE(exportedMeasurementFrames(info).isFailure());
}

TEST_F(CompositePreparationTest, AnUnreadableVideoEndsPreparationWithItsReason) {
  testing::writeExportMeasurement(measurement, 100, 10ms);
  // The reader's own reason is kept and prefixed with the file name alone, without its directory.
  probeFailure = videoExportFailure("Could not parse metadata");
  auto video = prepare(testing::exportRequest(measurement, {testing::videoSource(dir.path() / "side.mp4")}));
  ASSERT_TRUE(video.isFailure());
  EXPECT_EQ(video.failure()->message, "Could not read video side.mp4: Could not parse metadata");
  // A default-made failure has no text of its own, so the message ends with a fixed phrase instead
  // of a bare colon.
  probeFailure = VideoExportFailure{};
  video = prepare(testing::exportRequest(measurement, {testing::videoSource(dir.path() / "side.mp4")}));
  EXPECT_EQ(video.failure()->message, "Could not read video side.mp4: unknown video error");
}

}  // namespace
}  // namespace quantorium
