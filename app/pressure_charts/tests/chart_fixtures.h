#pragma once
// Measurement files for the chart tests, written through the real writer: each device a mat of
// square 10 x 10 mm cells calibrated 1 kPa per count (so a frame's raw values are its pressures)
// and a value pattern per frame and cell.

#include <gtest/gtest.h>

#include <test_support.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/tesmar_configuration.h"
#include "tesmar_measurement_fixtures.h"

namespace quantorium::testing {

// levels: every cell's calibration (by default 1 kPa per count).
inline TesmarConfiguration chartConfiguration(const std::string& tesmarId, int cells, double cutOffkPa = 0,
                                              const std::vector<TesmarAdjustmentLevel>& levels = {{1000.0, 1000}}) {
  std::vector<TesmarSensorCell> list;
  std::vector<std::vector<bool>> mask(1, std::vector<bool>(static_cast<std::size_t>(cells), true));
  std::vector<AdjustmentCell> calibration;
  for (int i = 0; i < cells; ++i) {
    calibration.emplace_back(i, levels, 0);
    const double x = 10.0 * i;
    list.emplace_back("0", i + 1, std::vector<Point3>{{x, 0, 0}, {x + 10, 0, 0}, {x + 10, 10, 0}, {x, 10, 0}}, i,
                      TesmarSensorCellStatus::ok);
  }
  TesmarSensorGeometry geometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::custom2d, "CHART-" + tesmarId, "1.0"),
                                "none", ElectricalInformation({1, cells}, TesmarScanningMask(mask)), std::move(list));
  return TesmarConfiguration(TesmarHardwareIdentifiers("system", tesmarId, "hw", "fw", "plug", "plug hw", "plug fw"),
                             TesmarSettings{0, 0, 0}, CellGroupPalettes{}, AdjustmentTable(std::move(calibration)), std::move(geometry),
                             cutOffkPa, 0);
}

using ValuePattern = std::function<std::int16_t(std::int64_t frame, int cell)>;

struct ChartDevice {
  TesmarConfiguration configuration;
  std::int64_t frames = 0;
  ValuePattern value = [](std::int64_t frame, int cell) { return static_cast<std::int16_t>((frame * 3 + cell * 5) % 200); };
  std::optional<CumulativeResult> storedTotals;
  std::optional<std::chrono::microseconds> samplePeriod;  // the measurement's when not given
  int cells() const { return static_cast<int>(configuration.sensorGeometry().allCells().size()); }
};

// Writes the devices into `path` through the measurement writer; fails the test when it fails.
inline void writeChartMeasurement(const std::filesystem::path& path, const std::vector<ChartDevice>& devices,
                                  std::chrono::microseconds samplePeriod = std::chrono::microseconds(10'000)) {
  std::vector<RecordedDevice> recorded;
  for (const auto& device : devices) {
    recorded.push_back({device.configuration, device.frames, device.value, 0, device.storedTotals, device.samplePeriod});
  }
  const auto result = await(writeRecordedMeasurement(path, std::move(recorded), samplePeriod));
  ASSERT_TRUE(result.isSuccess()) << result.toString();
}

}  // namespace quantorium::testing
