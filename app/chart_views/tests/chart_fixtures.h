#pragma once
// A real 2-device recording (left and right mat of 2 × 2 cells, 3000 frames of 10 ms) written by
// the measurement writer, opened through the chart state holder.

#include <gtest/gtest.h>

#include <memory>

#include "core/app_config.h"
#include "pressure_charts/tesmar_chart_cubit.h"
#include "temp_dir.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"

namespace quantorium::testing {

// Cell c of frame n: a slow wave per device, so force and pressure differ from frame to frame.
inline std::int16_t chartWave(std::int64_t frame, int cell) {
  return static_cast<std::int16_t>(20 + (frame * 7 + cell * 11) % 180);
}

class RecordedChartFixture {
 public:
  static constexpr std::int64_t kFrames = 3000;

  RecordedChartFixture() {
    path = dir / "recording.tesmar";
    const auto written = await(writeRecordedMeasurement(
        path, {RecordedDevice{calibratedGridConfiguration("LEFT", 2, 2, "left"), kFrames, chartWave},
               RecordedDevice{calibratedGridConfiguration("RIGHT", 2, 2, "right"), kFrames,
                              [](std::int64_t f, int c) { return chartWave(f + 500, c); }}}));
    EXPECT_TRUE(written.isSuccess()) << written.toString();
  }
  ~RecordedChartFixture() {
    // Once the totals are calculated they are written back into the file; let that end before
    // the file goes.
    if (cubit) {
      pumpUntil([&] {
        const auto* loaded = std::get_if<TesmarChartLoaded>(&cubit->state());
        return !loaded || loaded->calculationProgress != CalculationProgress::inProgress;
      }, std::chrono::seconds(30));
      cubit->close();
    }
    cubit.reset();
    runTask(rewritesOfFileEnded(turns, path));
    drainEvents();
  }

  // Opens the recording; the first window covers it whole unless told otherwise.
  std::shared_ptr<const TesmarChartLoaded> open(bool showAll = true,
                                                std::optional<std::chrono::microseconds> firstWindow = std::nullopt) {
    TesmarChartOptions o;
    o.file = path;
    o.showAllOnOpen = showAll;
    o.maxDisplayDuration = firstWindow;
    o.storage = FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", (dir / "storage").string(), false}), dir.path());
    o.turns = turns;
    cubit = TesmarChartCubit::initialize(std::move(o));
    EXPECT_TRUE(pumpUntil([&] { return cubit->state().index() != 0; }, std::chrono::seconds(30)));
    runTask(cubit->opened());  // a long first window is shown from its first frames before it is whole
    const auto* loaded = std::get_if<TesmarChartLoaded>(&cubit->state());
    if (!loaded) throw std::runtime_error("not loaded: " + toString(cubit->state()));
    return std::make_shared<const TesmarChartLoaded>(*loaded);
  }

  TempDir dir;
  std::filesystem::path path;
  std::shared_ptr<TesmarChartCubit> cubit;
  std::shared_ptr<MeasurementFileTurns> turns = MeasurementFileTurns::create();
};

}  // namespace quantorium::testing
