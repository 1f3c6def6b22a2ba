#pragma once
// Small .tesmar measurements written through the real writer for the tests of the rooms that read
// them: each device a grid of square cells calibrated 1 kPa per count, so a frame's raw values
// are its pressures, and a value pattern per frame and cell.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/tesmar_configuration.h"
#include "foundation/stream.h"
#include "tesmar_files/measurement_file_turns.h"
#include "tesmar_files/measurement_file_writer.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium::testing {

// rows x columns cells of cellMm, scanning-order number r * columns + c, 1 kPa per count.
inline TesmarConfiguration calibratedGridConfiguration(const std::string& tesmarId, int rows, int columns,
                                                       std::string side = "", double cellMm = 10) {
  std::vector<TesmarSensorCell> cells;
  std::vector<AdjustmentCell> calibration;
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < columns; ++c) {
      const int n = r * columns + c;
      const double x = c * cellMm, y = r * cellMm;
      cells.emplace_back("0", n + 1, std::vector<Point3>{{x, y, 0}, {x + cellMm, y, 0}, {x + cellMm, y + cellMm, 0}, {x, y + cellMm, 0}},
                         n, TesmarSensorCellStatus::ok);
      calibration.emplace_back(n, std::vector<TesmarAdjustmentLevel>{{1000.0, 1000}}, 0);
    }
  }
  std::vector<std::vector<bool>> scanned(static_cast<std::size_t>(rows), std::vector<bool>(static_cast<std::size_t>(columns), true));
  TesmarSensorGeometry geometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::custom2d, "GRID-" + tesmarId, "1.0"),
                                std::move(side), ElectricalInformation({rows, columns}, TesmarScanningMask(scanned)), std::move(cells));
  return TesmarConfiguration(TesmarHardwareIdentifiers("system", tesmarId, "hw", "fw", "plug", "plug hw", "plug fw"),
                             TesmarSettings{0, 0, 0}, CellGroupPalettes{}, AdjustmentTable(std::move(calibration)), std::move(geometry),
                             0, 0);
}

using CellValuePattern = std::function<std::int16_t(std::int64_t frame, int cell)>;

struct RecordedDevice {
  TesmarConfiguration configuration;
  std::int64_t frames = 0;
  CellValuePattern value;
  // The device's first frame number (a late start).
  std::int64_t firstFrame = 0;
  // Totals the file's header carries from the start.
  std::optional<CumulativeResult> storedTotals;
  // The device's own period where it differs from the measurement's.
  std::optional<std::chrono::microseconds> samplePeriod;
  // How much later than the measurement's start its first frame was taken.
  std::chrono::microseconds startsLater{0};
};

// Writes the devices into `path` through the measurement writer; the frames are all fed before
// the writer is awaited.
inline QCoro::Task<Result<MeasurementIoMagicianFailure, std::filesystem::path>> writeRecordedMeasurement(
    std::filesystem::path path, std::vector<RecordedDevice> devices,
    std::chrono::microseconds samplePeriod = std::chrono::microseconds(10'000), TesmarMetadata metadata = TesmarMetadata(),
    std::string measurementId = "mask-fixture") {
  std::vector<std::unique_ptr<StreamController<TesmarFrame>>> streams;
  std::vector<TesmarDeviceInput> data;
  for (const auto& device : devices) {
    streams.push_back(std::make_unique<StreamController<TesmarFrame>>());
    data.push_back({PartialTesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(device.configuration),
                                                         device.samplePeriod.value_or(samplePeriod), {},
                                                         device.storedTotals),
                    streams.back()->stream()});
  }
  StreamController<TesmarNote> notes;
  auto input = std::make_shared<PipeTesmarMeasurementInputImpl>(
      std::move(measurementId), std::move(data),
      PipeTesmarMeasurementInputImpl::readyMainHeader(TesmarMeasurementMainHeader(
          DateTime::local(1'700'000'000'000'000), DateTime::local(1'700'000'060'000'000), 60'000, "", {})),
      TesmarMeasurementAnalysisInfo{}, Transformation::identity(), std::move(metadata), notes.stream());
  auto magician = TesmarIoMagician::createNoCache();
  auto written = magician->pipeMeasurementIntoFile(input, path);
  for (std::size_t k = 0; k < devices.size(); ++k) {
    const auto& device = devices[k];
    const int cells = static_cast<int>(device.configuration.sensorGeometry().allCells().size());
    for (std::int64_t n = device.firstFrame; n < device.firstFrame + device.frames; ++n) {
      TesmarFrame::RawValues values(static_cast<std::size_t>(cells));
      for (int c = 0; c < cells; ++c) values[static_cast<std::size_t>(c)] = device.value(n, c);
      const auto period = device.samplePeriod.value_or(samplePeriod);
      streams[k]->add(TesmarFrame(DateTime::local(1'700'000'000'000'000 + device.startsLater.count() + n * period.count()),
                                  std::move(values), n));
    }
    streams[k]->close();
  }
  notes.close();
  co_return co_await std::move(written);
}

// Ends once the rewrites of the file that run or wait for their turn among `turns` have ended (a
// page's totals are written back after the page has gone), so a test's folder does not go while
// one still writes beside the file.
inline QCoro::Task<> rewritesOfFileEnded(std::shared_ptr<MeasurementFileTurns> turns, std::filesystem::path file) {
  (void)co_await turns->inTurnOf<bool>(std::move(file), []() -> QCoro::Task<bool> { co_return true; });
}

}  // namespace quantorium::testing
