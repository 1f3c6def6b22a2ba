#pragma once
// A real recording for the chart page: 2 or 4 devices of 4 x 4 cells (or side x side) with a stepped palette and a
// pressure cut-off, written by the measurement writer; every cell of a device holds the same
// pressure in a frame, so a picture shows one palette colour per frame. The shear form's devices
// are shear mats of 2 x 2 sensors (16 channel cells) whose vectors turn once in the recording.

#include <filesystem>
#include <memory>

#include "chart_views/tesmar_chart_page.h"
#include "core/app_config.h"
#include "mask_fixtures.h"
#include "shear_fixtures.h"
#include "temp_dir.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"

namespace quantorium::testing {

// Blue below 50 kPa, green to 100, yellow to 150, red from 150; nothing at 0 kPa.
inline TesmarColorPalette chartPagePalette() {
  return TesmarColorPalette({{5, 0xFF1E3A8A}, {50, 0xFF10B981}, {100, 0xFFFACC15}, {150, 0xFFEF4444}});
}

// Frame n of device d: 20 kPa for n < 1000, 80 kPa to 1999, then 180 kPa (all cells alike).
inline std::int16_t chartPageValue(std::int64_t frame, int) { return frame < 1000 ? 20 : frame < 2000 ? 80 : 180; }

// Channel `cell` (role cell % 4: xp, xn, yp, yn) of a shear mat at frame n: every sensor's vector
// points along +x (xp 120, xn 20) before frame 1000 and along +y (yp 120, yn 20) from then on.
inline std::int16_t shearPageValue(std::int64_t frame, int cell) {
  const int role = cell % 4;
  if (frame < 1000) return role == 0 ? 120 : role == 1 ? 20 : 50;
  return role == 2 ? 120 : role == 3 ? 20 : 50;
}

class ChartPageRecording {
 public:
  static constexpr std::int64_t kFrames = 3000;
  static constexpr double kCutOff = 3;

  enum class Mats { pressure, shear };

  // A device's frames and period where they differ from kFrames at 10 ms (a device lost early, a
  // slower one).
  struct Shape {
    std::int64_t frames = kFrames;
    std::chrono::microseconds period{10'000};
  };

  // `masked`: the file carries a mask of two areas per pressure mat ("toes" its first row of
  // cells, "heel" the others). `shapes`: one per device, in place of `devices` alike.
  explicit ChartPageRecording(int devices = 2, int side = 4, Mats mats = Mats::pressure, bool masked = false,
                              std::vector<Shape> shapes = {}) {
    path = dir / "page.tesmar";
    std::vector<RecordedDevice> recorded;
    const char* sides[] = {"left", "right", "left", "right"};
    if (!shapes.empty()) devices = static_cast<int>(shapes.size());
    shapes.resize(static_cast<std::size_t>(devices));
    for (int d = 0; d < devices; ++d) {
      auto configuration = calibratedGridConfiguration("DEV" + std::to_string(d + 1), side, side, sides[d % 4])
                               .withCellGroupToColorPalette({{"0", chartPagePalette()}})
                               .withPressureCutOffkPa(kCutOff);
      if (mats == Mats::shear) {
        recorded.push_back(
            RecordedDevice{configuration.withSensorGeometry(shearGrid(2, 2)), kFrames, shearPageValue});
        continue;
      }
      const auto& shape = shapes[static_cast<std::size_t>(d)];
      recorded.push_back(RecordedDevice{std::move(configuration), shape.frames, chartPageValue, 0, std::nullopt, shape.period});
    }
    TesmarMetadata metadata;
    if (masked) {
      std::vector<TesmarAreaForDevice> toes;
      std::vector<TesmarAreaForDevice> heel;
      for (const auto& device : recorded) {
        std::vector<int> first;
        std::vector<int> rest;
        for (int c = 0; c < side * side; ++c) (c < side ? first : rest).push_back(c);
        toes.push_back(partOn(device.configuration, first));
        heel.push_back(partOn(device.configuration, rest));
      }
      metadata = metadata.withMask(maskOf({TesmarArea(toes, "toes", "Toes", 0xFFE53935), TesmarArea(heel, "heel", "Heel", 0xFF1E88E5)}));
    }
    const auto written = await(writeRecordedMeasurement(path, std::move(recorded), std::chrono::microseconds(10'000), metadata));
    if (!written.isSuccess()) throw std::runtime_error("recording not written: " + written.toString());
  }
  // Pages built on the recording must be gone by now, so no write-back of it starts later.
  ~ChartPageRecording() {
    runTask(rewritesOfFileEnded(turns, path));
  }

  TesmarUiData uiData(std::vector<PlaybackVideo> videos = {}) const {
    TesmarUiData data;
    data.file = path;
    data.videoControllers = std::move(videos);
    data.storage =
        FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", (dir / "storage").string(), false}), dir.path());
    data.store = store;
    data.turns = turns;
    return data;
  }

  static TesmarUiSettings uiSettings() {
    TesmarUiSettings settings;
    settings.fractionDigitsPressure = 1;
    settings.showAllOnOpen = true;
    settings.deviceNameForLegend = configStyleDeviceNameForLegend;
    return settings;
  }

  TempDir dir;
  std::filesystem::path path;
  // The toolbar choices of every page built on the recording.
  std::shared_ptr<PersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  // The turns the pages' write-backs of totals take.
  std::shared_ptr<MeasurementFileTurns> turns = MeasurementFileTurns::create();
};

}  // namespace quantorium::testing
