// Mask results of recorded measurements, read from real files written by the real writer.

#include <gtest/gtest.h>

#include "core/app_config.h"
#include "mask_fixtures.h"
#include "mask_results/archive_mask_results.h"
#include "mask_results/live_mask_results_panel.h"
#include "mask_results/mask_chart_viewport.h"
#include "mask_results/mask_frame_accumulator.h"
#include "mask_results/mask_step_reports.h"
#include "tesmar_measurement_fixtures.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::calibratedGridConfiguration;
using testing::partOn;
using testing::RecordedDevice;

void write(const std::filesystem::path& path, std::vector<RecordedDevice> devices,
           std::chrono::microseconds period = std::chrono::microseconds(10'000)) {
  const auto written = testing::await(testing::writeRecordedMeasurement(path, std::move(devices), period));
  ASSERT_TRUE(written.isSuccess()) << written.toString();
}

// Cell c of frame n reads n % 50 + c kPa.
std::int16_t pattern(std::int64_t frame, int cell) { return static_cast<std::int16_t>(frame % 50 + cell); }

class ArchiveMaskResultsTest : public ::testing::Test {
 protected:
  FileStorageRepository storage() const {
    return FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", dir.path().string(), false}), dir.path());
  }

  // A mask drawn on other devices of the same layouts: Heel on both mats, Toe on the left one.
  TesmarMask mask() const {
    const auto left = calibratedGridConfiguration("OLD-L", 2, 2, "left");
    const auto right = calibratedGridConfiguration("OLD-R", 2, 2, "right");
    return TesmarMask("mask", DateTime::local(0),
                      {TesmarArea({partOn(left, {0, 1}), partOn(right, {3})}, "heel", "Heel"), TesmarArea({partOn(left, {2})}, "toe", "Toe")});
  }

  std::filesystem::path record(std::int64_t frames, std::int64_t rightStartsAt = 0,
                               std::chrono::microseconds period = 10ms) {
    const auto path = dir / ("m" + std::to_string(++_files) + ".tesmar");
    write(
        path,
        {RecordedDevice{calibratedGridConfiguration("L", 2, 2, "left"), frames, pattern},
         RecordedDevice{calibratedGridConfiguration("R", 2, 2, "right"), frames - rightStartsAt, pattern, rightStartsAt}},
        period);
    return path;
  }

  std::vector<MaskResultSeries> read(const std::filesystem::path& path, ArchiveMaskResultsOptions options,
                                     std::optional<TesmarPressureHysteresisFilter> filter = std::nullopt) {
    return testing::runTask(readArchiveMaskResults(path, mask(), filter, std::move(options)));
  }

  template <class F>
  static std::optional<ChartLoadMessage> loadFailureOf(F&& run) {
    try {
      run();
    } catch (const ChartLoadFailure& failure) {
      return failure.text().message();
    }
    return std::nullopt;
  }

  testing::TempDir dir;
  int _files = 0;
};

TEST_F(ArchiveMaskResultsTest, SeriesPerAreaDeviceAndPair) {
  // The right mat starts one frame late: the heel has samples only where both have the frame.
  const auto path = record(30, 1);
  ArchiveMaskResultsOptions options;
  options.includeDeviceSamples = true;
  options.includeDeviceTotals = true;
  const auto series = read(path, options);
  ASSERT_EQ(series.size(), 4u);
  EXPECT_EQ(series[0].channel().id(), "heel");
  EXPECT_EQ(series[1].channel().id(), "toe");
  EXPECT_EQ(series[2].channel().id(), "device:L");
  EXPECT_EQ(series[3].channel().id(), "device:R");

  const auto& heel = series[0];
  ASSERT_EQ(heel.samples.size(), 29u);
  EXPECT_EQ(heel.samples.front().frame, 1);
  // Frame 7: left cells 0 and 1 read 7 and 8 kPa, right cell 3 reads 10 kPa; 100 mm² each.
  const auto at7 = heel.samples.at(6);
  EXPECT_EQ(at7.frame, 7);
  EXPECT_DOUBLE_EQ(at7.seconds, 0.07);
  EXPECT_DOUBLE_EQ(at7.values[0], (7 + 8 + 10) * 100 / 1000.0);
  EXPECT_DOUBLE_EQ(at7.values[1], 10);
  EXPECT_EQ(heel.statistics.count, 29);
  ASSERT_EQ(heel.deviceSamples.size(), 2u);
  EXPECT_EQ(heel.deviceSamples[0].second.size(), 30u) << "the left mat's own values from frame 0";
  EXPECT_EQ(heel.deviceSamples[1].second.size(), 29u);
  EXPECT_TRUE(series[1].deviceSamples.empty()) << "one device";
  EXPECT_TRUE(series[2].deviceSamples.empty()) << "a device total";
  EXPECT_EQ(series[2].samples.size(), 30u);
  EXPECT_DOUBLE_EQ(series[2].samples.at(0).values[0], (0 + 1 + 2 + 3) * 100 / 1000.0);
}

TEST_F(ArchiveMaskResultsTest, DevicesOfDifferentRatesStandOnTheReplaysTimeLine) {
  // A device without a side at 1000 Hz (2 s) and the mats at 33.3 Hz (67 frames, 2.01 s).
  const auto path = dir / "rates.tesmar";
  const auto constant = [](std::int16_t kPa) { return [kPa](std::int64_t, int) { return kPa; }; };
  write(path,
        {RecordedDevice{calibratedGridConfiguration("EMU", 2, 2), 2000, constant(10), 0, std::nullopt, 1ms},
         RecordedDevice{calibratedGridConfiguration("L", 2, 2, "left"), 67, constant(20), 0, std::nullopt, 30ms},
         RecordedDevice{calibratedGridConfiguration("R", 2, 2, "right"), 67, constant(20), 0, std::nullopt, 30ms}},
        1ms);
  ArchiveMaskResultsOptions options;
  options.includeDeviceSamples = true;
  options.includeDeviceTotals = true;
  const auto series = read(path, options);
  ASSERT_EQ(series.size(), 5u);
  struct Expected {
    std::size_t at;
    const char* id;
    std::size_t samples;
    double lastSeconds;
    std::optional<double> forceN;  // none for the area, whatever cells the fitted mask gives it
  };
  // The line is the replay's: 1 ms frames for as long as every device has frames (2 s). A mat's
  // frame k stands from 30 k ms; its impulse is its force over its own 1.98 s (trapezoids). The
  // area the fitted mask lays over the 1000 Hz device and a mat has a sample every millisecond.
  for (const Expected e : {Expected{0, "heel", 2000, 1.999, std::nullopt}, Expected{2, "device:EMU", 2000, 1.999, 4},
                           Expected{3, "device:L", 67, 1.98, 8}, Expected{4, "device:R", 67, 1.98, 8}}) {
    SCOPED_TRACE(e.id);
    const auto& one = series[e.at];
    ASSERT_EQ(one.channel().id(), e.id);
    ASSERT_EQ(one.samples.size(), e.samples);
    EXPECT_NEAR(one.samples.back().seconds, e.lastSeconds, 1e-9);
    EXPECT_EQ(one.statistics.gaps, 0);
    const double force = e.forceN.value_or(one.samples.front().values[kMaskMetricForce]);
    EXPECT_GT(force, 0);
    EXPECT_NEAR(one.statistics.mean[kMaskMetricForce], force, 1e-9);
    EXPECT_NEAR(one.statistics.integral[kMaskMetricForce], force * e.lastSeconds, 1e-9);
  }
  // At a replay frame between two of a mat's frames, the mat's frame of the moment.
  const auto& left = series[3];
  const auto current = maskSampleAtFrame(left.samples, 1000, left.statistics.frameStep);
  ASSERT_TRUE(current);
  EXPECT_EQ(current->frame, 990);
  EXPECT_FALSE(maskSampleAtFrame(left.samples, 1000)) << "a sample of one frame stands for that frame only";
}

TEST_F(ArchiveMaskResultsTest, AnAreaOverDevicesOfRatesThatAreNoMultiplesTakesEachOnesFrameOfTheMoment) {
  // A 1000 Hz device beside the mats sets the line to 1 ms; the left mat runs at 50 Hz, the right
  // one at 33 Hz, so their frames seldom begin on the same line frame. 5 s are read in three chunks.
  const auto path = dir / "fifty-and-thirty-three.tesmar";
  write(path,
        {RecordedDevice{calibratedGridConfiguration("EMU", 3, 3), 5000, pattern, 0, std::nullopt, 1ms},
         RecordedDevice{calibratedGridConfiguration("L", 2, 2, "left"), 250, pattern, 0, std::nullopt, 20ms},
         RecordedDevice{calibratedGridConfiguration("R", 2, 2, "right"), 165, pattern, 0, std::nullopt, 30303us}},
        1ms);
  const auto series = read(path, {});
  const auto& heel = series.at(0);
  ASSERT_EQ(heel.channel().id(), "heel");
  // Every millisecond where either mat begins a frame, each with the frame it shows then: the
  // left's cells 0 and 1 and the right's cell 3, 100 mm² each. A moment's time is that of the
  // frame begun last.
  struct Moment {
    std::int64_t ms;
    double seconds;
    double forceN;
  };
  std::vector<Moment> expected;
  for (std::int64_t ms = 0; ms < 4999; ++ms) {
    const std::int64_t left = ms / 20, right = ms * 1000 / 30303;
    const bool begins = ms % 20 == 0 || (ms - 1) * 1000 / 30303 != right;
    if (!begins) continue;
    const double seconds = ms % 20 == 0 ? static_cast<double>(ms) / 1000 : static_cast<double>(right) * 0.030303;
    expected.push_back({ms, seconds, (pattern(left, 0) + pattern(left, 1) + pattern(right, 3)) * 100 / 1000.0});
  }
  ASSERT_EQ(heel.samples.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(expected[k].ms);
    EXPECT_EQ(heel.samples.at(k).frame, expected[k].ms);
    EXPECT_NEAR(heel.samples.at(k).seconds, expected[k].seconds, 1e-9);
    EXPECT_DOUBLE_EQ(heel.samples.at(k).values[kMaskMetricForce], expected[k].forceN);
  }
  EXPECT_EQ(heel.statistics.gaps, 0);

  // A step of the right mat, timed by its own period, finds its frames' samples in the area.
  TesmarStep step;
  step.stepNumber = 1;
  for (std::int64_t f = 10; f <= 20; ++f) step.frames.emplace_back(0, 0, Point3{}, 0, 0, 0, 0, f, AdjustedTesmarFrame());
  const MaskStepsByDevice steps{{TesmarOfflineDeviceInformation(calibratedGridConfiguration("R", 2, 2, "right")), {step}}};
  const auto reports = calculateMaskStepReports({heel}, steps, {{"R", 30303us}});
  ASSERT_TRUE(reports.isSuccess());
  ASSERT_EQ(reports.value().size(), 1u);
  ASSERT_EQ(reports.value()[0].steps().size(), 1u);
  EXPECT_TRUE(reports.value()[0].steps()[0].complete());
  EXPECT_EQ(reports.value()[0].steps()[0].statistics.gaps, 0);
}

TEST_F(ArchiveMaskResultsTest, ThePreviewComesAfterItsFramesAndTheChunksFollow) {
  const auto path = record(5000);
  const struct {
    const char* name;
    std::optional<std::chrono::microseconds> preview;
    bool filtered;
    std::optional<std::size_t> previewSamples;
    std::vector<double> chunkStarts;
  } cases[] = {
      {"10 s at 10 ms", 10s, false, 1000, {0, 1000, 3000}},
      {"with a filter: whole chunks", 10s, true, 2000, {0, 2000, 4000}},
      {"longer than the measurement", 600s, false, std::nullopt, {0, 2000, 4000}},
      {"no preview", std::nullopt, false, std::nullopt, {0, 2000, 4000}},
  };
  for (const auto& c : cases) {
    std::vector<double> starts;
    std::optional<std::size_t> previewSamples;
    std::size_t previewLevels = 0;
    ArchiveMaskResultsOptions options;
    options.previewDuration = c.preview;
    options.onPreviewReady = [&](const std::vector<MaskResultSeries>& series) {
      previewSamples = series[1].samples.size();
      previewLevels = series[1].chartLevels.size();
    };
    options.report = [&](double fraction, const ChartLoadText& text) {
      if (text.message() == ChartLoadMessage::calculatingMasks) starts.push_back(std::round(fraction / 0.9 * 5000));
    };
    const auto series = read(path, options, c.filtered ? std::optional(TesmarPressureHysteresisFilter{}) : std::nullopt);
    EXPECT_EQ(previewSamples, c.previewSamples) << c.name;
    EXPECT_EQ(starts, c.chunkStarts) << c.name;
    EXPECT_EQ(series[1].samples.size(), 5000u) << c.name;
    EXPECT_FALSE(series[1].chartLevels.empty()) << c.name;
    if (c.previewSamples == 2000u) EXPECT_EQ(previewLevels, 0u) << "2000 samples need no level";
  }
  EXPECT_EQ(maskPreviewFrames(5000, 10ms, 5ms, false), 1) << "shorter than a frame";
  EXPECT_EQ(maskPreviewFrames(5000, 10ms, 10s, true), 2000);
  EXPECT_EQ(maskPreviewFrames(1500, 10ms, 10s, true), 1500);
  // Our writer refuses a period of 0, so the reading's own check is held here, where it divides.
  EXPECT_THROW(maskPreviewFrames(5000, 0us, 10s, false), std::runtime_error);
  EXPECT_EQ(maskPreviewFrames(5000, 0us, std::nullopt, false), 5000);
}

TEST_F(ArchiveMaskResultsTest, ReadingsThatFail) {
  const auto path = record(100);
  // 100 frames x 2 lists x 224 B fit only from 256 MiB + 44,800 B on.
  ArchiveMaskResultsOptions tight;
  tight.memory = std::make_shared<FixedMemoryProbe>(256 * kMebibyte + 44'799);
  EXPECT_EQ(loadFailureOf([&] { read(path, tight); }), ChartLoadMessage::maskMemory);
  ArchiveMaskResultsOptions enough;
  enough.memory = std::make_shared<FixedMemoryProbe>(256 * kMebibyte + 44'800);
  EXPECT_EQ(read(path, enough)[0].samples.size(), 100u);
  ArchiveMaskResultsOptions unknown;
  unknown.memory = std::make_shared<FixedMemoryProbe>(std::nullopt);
  EXPECT_EQ(read(path, unknown)[0].samples.size(), 100u) << "unknown memory: no check";

  // Another layout: the mask cannot be bound.
  const auto other = dir / "other.tesmar";
  write(other, {RecordedDevice{calibratedGridConfiguration("L", 3, 3, "left"), 10, pattern}});
  EXPECT_EQ(loadFailureOf([&] { read(other, {}); }), ChartLoadMessage::maskGeometry);

  EXPECT_THROW(read(dir / "missing.tesmar", {}), std::runtime_error);
  // Cancelled between chunks.
  ArchiveMaskResultsOptions cancelled;
  cancelled.checkCancelled = [] { throw ChartLoadCancelled(); };
  EXPECT_THROW(read(path, cancelled), ChartLoadCancelled);
}

TEST_F(ArchiveMaskResultsTest, InAWorkerWithPreviewAndCancel) {
  const auto path = record(5000);
  std::optional<std::size_t> previewSamples;
  std::vector<double> fractions;
  auto task = ChartReadTask::create(storage());
  const auto series = testing::runTask(readArchiveMaskResultsInWorker(
      task, {path, mask(), std::nullopt, 10s}, [&](std::optional<double> fraction, const ChartLoadText&) { fractions.push_back(fraction.value_or(-1)); },
      [&](std::vector<MaskResultSeries> preview) { previewSamples = preview[0].samples.size(); }));
  ASSERT_EQ(series.size(), 4u) << "areas and device totals";
  EXPECT_EQ(series[0].deviceSamples.size(), 2u) << "per-device samples";
  EXPECT_EQ(series[0].samples.size(), 5000u);
  EXPECT_EQ(previewSamples, 1000u);
  EXPECT_FALSE(fractions.empty());
  EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));

  auto cancelled = ChartReadTask::create(storage());
  auto running = readArchiveMaskResultsInWorker(cancelled, {path, mask(), std::nullopt, std::nullopt}, {}, {});
  cancelled->cancel();
  EXPECT_THROW(testing::runTask(std::move(running)), ChartLoadCancelled);
}

TEST(MaskFrameAccumulator, JoinsDevicesByFrameNumber) {
  const auto left = calibratedGridConfiguration("L", 1, 2);
  const auto right = calibratedGridConfiguration("R", 1, 2);
  std::vector<MaskResultSeries> series;
  series.emplace_back(MaskResultChannel(TesmarArea({partOn(left, {0}), partOn(right, {1})}, "pair")), true);
  MaskFrameAccumulator accumulator(series);
  const auto frame = [](std::int64_t n, double value) {
    return AdjustedTesmarFrame(TesmarFrame(DateTime::local(0), TesmarFrame::RawValues(2), n), {value, value});
  };
  accumulator.add("L", frame(10, 1), 0.1);
  accumulator.add("R", frame(11, 2), 0.11);
  EXPECT_EQ(series[0].samples.size(), 0u) << "no common frame yet";
  EXPECT_EQ(series[0].deviceSamples[0].second.size(), 1u);
  EXPECT_EQ(series[0].deviceSamples[1].second.size(), 1u);
  accumulator.add("L", frame(11, 3), 0.11);
  ASSERT_EQ(series[0].samples.size(), 1u);
  EXPECT_EQ(series[0].samples.at(0).frame, 11);
  EXPECT_DOUBLE_EQ(series[0].samples.at(0).values[0], (3 + 2) * 100 / 1000.0);
  accumulator.add("R", frame(10, 9), 0.1);
  EXPECT_EQ(series[0].samples.size(), 1u) << "a frame below one appended makes no sample";
  // A frame number delivered again (a repeated datagram) adds nothing, per device or joined.
  accumulator.add("L", frame(11, 7), 0.11);
  accumulator.add("R", frame(11, 7), 0.11);
  EXPECT_EQ(series[0].samples.size(), 1u);
  EXPECT_EQ(series[0].deviceSamples[0].second.size(), 2u);
  EXPECT_EQ(series[0].deviceSamples[1].second.size(), 1u);
  for (std::int64_t n = 100; n < 5000; ++n) accumulator.add("L", frame(n, 1), 0);
  EXPECT_EQ(accumulator.pendingFrameNumbers(), MaskFrameAccumulator::kMaxPendingFrameNumbers);
}

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

TEST(MaskArchiveChartSettings, ChangesAndFramesOfTimes) {
  const MaskArchiveChartSettings settings{TesmarChartToolbarState(), std::chrono::microseconds(10'000), 500};
  EXPECT_FALSE(settings.changedFrom(settings));
  auto longer = settings;
  longer.minimumMeasurementLengthInFrames = 501;
  EXPECT_TRUE(longer.changedFrom(settings));
  auto faster = settings;
  faster.sampleRate = std::chrono::microseconds(5'000);
  EXPECT_TRUE(faster.changedFrom(settings));
  const struct {
    double seconds;
    std::int64_t frame;
  } cases[] = {{0.0, 0}, {0.014, 1}, {0.016, 2}, {-3.0, 0}, {99.0, 499}, {double(NAN), 0}};
  for (const auto& c : cases) EXPECT_EQ(settings.frameAtSeconds(c.seconds), c.frame) << c.seconds;
  EXPECT_EQ((MaskArchiveChartSettings{TesmarChartToolbarState(), std::chrono::microseconds(0), 500}.frameAtSeconds(1)), 0)
      << "no period: no division";
}

}  // namespace
}  // namespace quantorium
