// Which loaded frame the chart page shows at a playback frame.

#include "chart_views/chart_frame_lookup.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <variant>

#include "core/app_config.h"
#include "pressure_charts/tesmar_chart_cubit.h"
#include "tesmar_files/measurement_file_turns.h"
#include "temp_dir.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"

namespace quantorium {
namespace {

std::vector<TesmarResultsForFrame> resultsNumbered(std::initializer_list<std::int64_t> numbers) {
  std::vector<TesmarResultsForFrame> results;
  for (const auto n : numbers) results.emplace_back(0, 0, Point3{}, 0, 0, 0, 0, n, AdjustedTesmarFrame());
  return results;
}

TEST(ChartFrameLookupTest, AFrameInAGapOfTheNumbersShowsTheFrameBeforeIt) {
  // Loaded frames 100 ... 102, and from a file whose device sent every fifth frame 0, 5, 10.
  const auto dense = resultsNumbered({100, 101, 102});
  const auto sparse = resultsNumbered({0, 5, 10});
  const auto none = resultsNumbered({});
  struct Case {
    const std::vector<TesmarResultsForFrame>* results;
    std::int64_t frame;
    std::optional<std::int64_t> shown;
  } cases[] = {
      {&dense, 100, 100}, {&dense, 102, 102}, {&dense, 99, std::nullopt}, {&dense, 103, std::nullopt},
      {&sparse, 0, 0},    {&sparse, 5, 5},    {&sparse, 7, 5},            {&sparse, 9, 5},
      {&sparse, 10, 10},  {&sparse, 11, std::nullopt},                    {&sparse, -1, std::nullopt},
      {&none, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto* shown = chartResultsShownAt(*c.results, c.frame);
    EXPECT_EQ(shown ? std::optional(shown->frameNumber()) : std::nullopt, c.shown) << "frame " << c.frame;
  }
}

// Ten seconds of a mat at 1000 Hz, one at 100 Hz and one at 400 Hz, recorded together.
class MixedRateReplayTest : public ::testing::TestWithParam<bool> {
 protected:
  struct Device {
    const char* id;
    std::chrono::microseconds period;
    std::int64_t frames;
  };
  static constexpr Device kDevices[] = {{"FAST", std::chrono::microseconds(1000), 10'000},
                                        {"SLOW", std::chrono::microseconds(10'000), 1000},
                                        {"MID", std::chrono::microseconds(2500), 4000}};

  void SetUp() override {
    path = dir / "mixed.tesmar";
    std::vector<testing::RecordedDevice> devices;
    for (const auto& d : kDevices) {
      // Every cell loaded in every frame, so a device's totals count its frames.
      devices.push_back({testing::calibratedGridConfiguration(d.id, 2, 2, "left"), d.frames,
                         [](std::int64_t f, int c) { return static_cast<std::int16_t>(20 + (f + c) % 100); }, 0,
                         std::nullopt, d.period});
    }
    const auto written = testing::await(testing::writeRecordedMeasurement(path, std::move(devices)));
    ASSERT_TRUE(written.isSuccess()) << written.toString();
  }
  void TearDown() override {
    if (cubit) {
      testing::pumpUntil([&] { return totalsDone(); }, std::chrono::seconds(30));
      cubit->close();
    }
    cubit.reset();
    testing::runTask(testing::rewritesOfFileEnded(turns, path));
    testing::drainEvents();
  }
  bool totalsDone() const {
    const auto* loaded = std::get_if<TesmarChartLoaded>(&cubit->state());
    return loaded && loaded->calculationProgress != CalculationProgress::inProgress;
  }
  const TesmarChartLoaded& open() {
    TesmarChartOptions o;
    o.file = path;
    o.maxDisplayDuration = std::chrono::milliseconds(500);
    // With a budget the whole measurement is prepared in memory and windows are cut from it.
    if (GetParam()) o.preparationMemoryBudgetBytes = 512LL * 1024 * 1024;
    o.storage = FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", (dir / "storage").string(), false}),
                                      dir.path());
    o.turns = turns;
    cubit = TesmarChartCubit::initialize(std::move(o));
    EXPECT_TRUE(testing::pumpUntil([&] { return cubit->state().index() != 0; }, std::chrono::seconds(30)));
    testing::runTask(cubit->opened());
    if (GetParam()) testing::runTask(cubit->prepareFullData());
    return std::get<TesmarChartLoaded>(cubit->state());
  }

  testing::TempDir dir;
  std::filesystem::path path;
  std::shared_ptr<TesmarChartCubit> cubit;
  std::shared_ptr<MeasurementFileTurns> turns = MeasurementFileTurns::create();
};

TEST_P(MixedRateReplayTest, TheReplayLastsTheRecordingAndEachDeviceShowsItsFrameOfTheMoment) {
  const auto& opened = open();
  // The fastest device's period is the playback frame, and the replay lasts the frames' 10 s.
  EXPECT_EQ(opened.sampleRate, std::chrono::microseconds(1000));
  EXPECT_EQ(opened.minimumMeasurementLengthInFrames, 10'000);
  // The statistics cover every device's frames, not only as many as the slowest one has.
  ASSERT_TRUE(testing::pumpUntil([&] { return totalsDone(); }, std::chrono::seconds(30)));
  const auto& done = std::get<TesmarChartLoaded>(cubit->state());
  ASSERT_TRUE(done.totalResult);
  for (std::size_t k = 0; k < 3; ++k) {
    const auto* total = done.totalResult->find(done.tesmarDeviceToResults[k].first);
    ASSERT_TRUE(total) << kDevices[k].id;
    EXPECT_EQ(total->cumulativeResult.countLoadedFrames(), kDevices[k].frames) << kDevices[k].id;
  }
  // The scrubs below may run while the totals are written back into the file.
  struct Position {
    std::int64_t frame;  // of the playback, 1 ms each
    std::int64_t shown[3];  // each device's own frame then
  } positions[] = {
      {0, {0, 0, 0}},           {1, {1, 0, 0}},          {9, {9, 0, 3}},
      {10, {10, 1, 4}},         {1000, {1000, 100, 400}}, {1234, {1234, 123, 493}},
      {4095, {4095, 409, 1638}}, {4096, {4096, 409, 1638}}, {5000, {5000, 500, 2000}},
      {9998, {9998, 999, 3999}}, {9999, {9999, 999, 3999}},
  };
  for (const auto& p : positions) {
    // A scrub there loads the window around it, as the chart page asks for it.
    const std::int64_t first = std::max<std::int64_t>(0, p.frame - 200);
    testing::runTask(cubit->loadFrameRange(first, std::min<std::int64_t>(9999, first + 400)));
    const auto& chart = std::get<TesmarChartLoaded>(cubit->state());
    for (std::size_t k = 0; k < 3; ++k) {
      const auto& [device, results] = chart.tesmarDeviceToResults[k];
      ASSERT_TRUE(results) << kDevices[k].id;
      const auto* shown = chartResultsShownAt(*results, p.frame, chart.lineFramesPerFrameOf(device));
      ASSERT_TRUE(shown) << kDevices[k].id << " at " << p.frame;
      EXPECT_EQ(shown->adjustedData().frameNumber(), p.shown[k]) << kDevices[k].id << " at " << p.frame;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ReadOrPrepared, MixedRateReplayTest, ::testing::Bool());

}  // namespace
}  // namespace quantorium
