#pragma once
// A real recording for the chart page: 2 or 4 devices of 4 x 4 cells with a stepped palette and a
// pressure cut-off, written by the measurement writer; every cell of a device holds the same
// pressure in a frame, so a picture shows one palette colour per frame.

#include <filesystem>
#include <memory>

#include "chart_views/tesmar_chart_page.h"
#include "core/app_config.h"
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

class ChartPageRecording {
 public:
  static constexpr std::int64_t kFrames = 3000;
  static constexpr double kCutOff = 3;

  explicit ChartPageRecording(int devices = 2) {
    AppConfig::setCurrent(AppConfig::appConfigDefaults());
    path = dir / "page.tesmar";
    std::vector<RecordedDevice> recorded;
    const char* sides[] = {"left", "right", "left", "right"};
    for (int d = 0; d < devices; ++d) {
      auto configuration = calibratedGridConfiguration("DEV" + std::to_string(d + 1), 4, 4, sides[d % 4])
                               .withCellGroupToColorPalette({{"0", chartPagePalette()}})
                               .withPressureCutOffkPa(kCutOff);
      recorded.push_back(RecordedDevice{std::move(configuration), kFrames, chartPageValue});
    }
    const auto written = await(writeRecordedMeasurement(path, std::move(recorded)));
    if (!written.isSuccess()) throw std::runtime_error("recording not written: " + written.toString());
  }
  ~ChartPageRecording() { AppConfig::setCurrent(std::nullopt); }

  TesmarUiData uiData(std::vector<PlaybackVideo> videos = {}) const {
    TesmarUiData data;
    data.file = path;
    data.videoControllers = std::move(videos);
    data.storage =
        FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", (dir / "storage").string(), false}), dir.path());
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
};

}  // namespace quantorium::testing
