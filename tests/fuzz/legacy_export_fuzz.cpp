// The legacy exports (.mat, .sol, the in-shoe and mat texts) of a measurement whose device
// configuration comes from outside: any cell size, resolution, cut-off, calibration, labels and
// sample period must give the files or a failure value.
//
// Input, little-endian:
//   byte: bit 0 the first device is the right insole (else the left), bit 1 a second device on
//         the other side, bit 2 the steps-only insole export, bit 3 a divider is given
//   byte rows - 1 (mod 8), byte columns - 1 (mod 8)
//   float64: cell size (mm), pressure resolution (kPa), pressure cut-off (kPa)
//   float64 + int16: a calibration level (kPa at a reading), twice; int16: the reading at 0 kPa
//   int32: added to every cell's label (labels are 1, 2, ... before)
//   int64: sample period (microseconds)
//   int32: the divider
//   byte: frames (mod 16), then per frame an int32 time step (microseconds) and one int16 raw value
//         per cell

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "legacy_export/entry/legacy_export_entry_points.h"
#include "legacy_export/legacy_ascii.h"
#include "legacy_export/legacy_conversion.h"

using namespace quantorium;

namespace {

class Input {
 public:
  Input(const std::uint8_t* data, std::size_t size) : _data(data), _size(size) {}
  template <class T>
  T take() {
    T value{};
    std::uint8_t bytes[sizeof(T)] = {};
    for (std::size_t i = 0; i < sizeof(T) && _at < _size; ++i) bytes[i] = _data[_at++];
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

 private:
  const std::uint8_t* _data;
  std::size_t _size;
  std::size_t _at = 0;
};

struct Numbers {
  int rows = 1;
  int columns = 1;
  double cellMm = 10;
  double resolution = 0;
  double cutOff = 0;
  TesmarAdjustmentLevel first;
  TesmarAdjustmentLevel second;
  std::int16_t zeroReading = 0;
  std::int32_t labelOffset = 0;
};

TesmarConfiguration deviceOf(const std::string& id, const std::string& side, const Numbers& n) {
  std::vector<TesmarSensorCell> cells;
  std::vector<AdjustmentCell> calibration;
  for (int r = 0; r < n.rows; ++r) {
    for (int c = 0; c < n.columns; ++c) {
      const int k = r * n.columns + c;
      const double x = c * n.cellMm, y = r * n.cellMm;
      std::int64_t label = std::int64_t(k) + 1 + n.labelOffset;
      label = std::clamp<std::int64_t>(label, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
      cells.emplace_back("0", static_cast<int>(label),
                         std::vector<Point3>{{x, y, 0}, {x + n.cellMm, y, 0}, {x + n.cellMm, y + n.cellMm, 0}, {x, y + n.cellMm, 0}},
                         k, TesmarSensorCellStatus::ok);
      calibration.emplace_back(k, std::vector<TesmarAdjustmentLevel>{n.first, n.second}, n.zeroReading);
    }
  }
  std::vector<std::vector<bool>> scanned(static_cast<std::size_t>(n.rows), std::vector<bool>(static_cast<std::size_t>(n.columns), true));
  TesmarSensorGeometry geometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::custom2d, "GRID-" + id, "1.0"), side,
                                ElectricalInformation({n.rows, n.columns}, TesmarScanningMask(scanned)), std::move(cells));
  return TesmarConfiguration(TesmarHardwareIdentifiers("system", id, "hw", "fw", "plug", "plug hw", "plug fw"), TesmarSettings{0, 0, 0},
                             CellGroupPalettes{{"0", TesmarColorPalette({{5, 0xFF0000FFu}, {50, 0xFF00FF00u}, {200, 0xFFFF0000u}})}},
                             AdjustmentTable(std::move(calibration)), std::move(geometry), n.cutOff, n.resolution);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::quietConsole();
  fuzz::coreApplication();
  Input in(data, size);
  const auto flags = in.take<std::uint8_t>();
  Numbers n;
  n.rows = 1 + in.take<std::uint8_t>() % 8;
  n.columns = 1 + in.take<std::uint8_t>() % 8;
  n.cellMm = in.take<double>();
  n.resolution = in.take<double>();
  n.cutOff = in.take<double>();
  n.first.appliedkPa = in.take<double>();
  n.first.measuredAdc = in.take<std::int16_t>();
  n.second.appliedkPa = in.take<double>();
  n.second.measuredAdc = in.take<std::int16_t>();
  n.zeroReading = in.take<std::int16_t>();
  n.labelOffset = in.take<std::int32_t>();
  const auto period = std::chrono::microseconds(in.take<std::int64_t>());
  const int divider = in.take<std::int32_t>();
  const int frameCount = in.take<std::uint8_t>() % 16;

  const bool right = (flags & 1) != 0;
  std::vector<TesmarConfiguration> devices{deviceOf("A", right ? "right" : "left", n)};
  if (flags & 2) devices.push_back(deviceOf("B", right ? "left" : "right", n));
  const auto cells = static_cast<std::size_t>(n.rows * n.columns);
  std::vector<std::vector<TesmarFrame>> frames(devices.size());
  std::int64_t time = 1'700'000'000'000'000;
  for (int f = 0; f < frameCount; ++f) {
    time += in.take<std::int32_t>();
    for (auto& list : frames) {
      TesmarFrame::RawValues values(cells);
      for (auto& value : values) value = in.take<std::int16_t>();
      list.emplace_back(DateTime::local(time), std::move(values), f);
    }
  }
  TesmarMeasurement::SensorData sensors;
  StepFrames steps;
  for (std::size_t d = 0; d < devices.size(); ++d) {
    const auto count = static_cast<std::int64_t>(frames[d].size());
    for (std::int64_t f = 0; f < count; f += 2) steps[devices[d].hardwareIdentifiers().tesmarId()].insert(f);
    sensors.emplace_back(TesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(devices[d]), {}, period, count, std::nullopt),
                         std::move(frames[d]));
  }
  const TesmarMeasurement measurement(
      "fuzz", TesmarMeasurementMainHeader(DateTime::local(1'700'000'000'000'000), DateTime::local(1'700'000'060'000'000), 60'000, "", {}),
      TesmarMeasurementAnalysisInfo{}, Transformation::identity(), std::move(sensors), TesmarMetadata());

  const auto folder = fuzz::inputFile(nullptr, 0, "placeholder").parent_path();
  const std::optional<int> given = (flags & 8) ? std::optional<int>(divider) : std::nullopt;
  (void)validateLegacyPressureRange(measurement, false, given);
  (void)legacySolPressureDivider(measurement, "A", {given, true}, "B", Chirality::left);
  (void)convertMeasurementToMat(measurement, folder / "run.mat", given, {});
  (void)convertMeasurementToSol(measurement, {folder / "run.sol", given.value_or(4), 1, "A", "B", (flags & 4) != 0, Chirality::left},
                                steps, {});
  for (const auto type : {AsciiType::pressureValues, AsciiType::copForce}) {
    AsciiExportRequest request;
    request.source = "fuzz.tesmar";
    request.target = folder / "run.asc";
    request.type = type;
    (void)writeMeasurementAsciiHulva(measurement, request, nullptr);
  }
  AsciiExportRequest mat;
  mat.source = "fuzz.tesmar";
  mat.target = folder / "run.txt";
  (void)writeMeasurementAsciiOstriq(measurement, mat);
  return 0;
}
