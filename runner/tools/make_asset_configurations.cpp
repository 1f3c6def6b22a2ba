// Writes the configurations of assets/configs/: one for each simulated mat and one for the device
// emulator's default matrix, each naming its device exactly as that device reports itself, so the
// import accepts it for that device. A developer tool, run by hand (tools/make_assets.sh) when
// the configurations are to be made again:
//   make_asset_configurations <assets folder>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "core/atomic_file.h"
#include "hub/simulated_tesmar_device.h"
#include "hub/simulated_tesmar_repository.h"
#include "tesmar_files/sensor_configuration_file.h"

using namespace quantorium;

namespace {

// What the simulated mats report on connect (SimulatedTesmarRepository::wrapDevice).
constexpr const char* kSimulatedVersion = "1.0.0.0";
constexpr double kSimulatedCellMm = 7.5;  // a 480 mm square mat

// What the emulator reports on connect without options (tools/tesmar_emulator).
constexpr const char* kEmulatorId = "EMU-0001";
constexpr const char* kEmulatorName = "Emulator";
constexpr const char* kEmulatorPlugId = "PLUG-42";
constexpr const char* kEmulatorHardwareVersion = "2.0.0.0";
constexpr const char* kEmulatorFirmwareVersion = "3.1.0.0";
constexpr int kEmulatorSide = 16;
constexpr double kEmulatorCellMm = 5.08;
// The emulator's ramp reads -1000 .. 3095 counts; 5 counts per kPa spreads it over the palette.
constexpr double kEmulatorCountsPerKpa = 5;

constexpr double kTopCalibratedKpa = 600;
constexpr double kCalibrationStepsKpa[] = {0, 50, 100, 200, 300, 400, 500, kTopCalibratedKpa};
constexpr double kCutOffKpa = 5;
// From the cut-off up, every band a colour that stands out on the dark pictures, so a standing
// foot's 20 to 60 kPa show as well as the peaks.
const TesmarColorPalette kPalette({{kCutOffKpa, 0xFF3949AB},
                                   {20, 0xFF1E88E5},
                                   {40, 0xFF00ACC1},
                                   {70, 0xFF43A047},
                                   {110, 0xFFFDD835},
                                   {170, 0xFFFB8C00},
                                   {250, 0xFFE53935},
                                   {350, 0xFFD81B60}});
constexpr double kResolutionKpa = 1;

struct Mat {
  std::string file;
  TesmarHardwareIdentifiers identifiers;
  std::string chirality;
  std::string sku;
  int side = 0;
  double cellMm = 0;
  double zeroCounts = 0;
  double countsPerKpa = 0;
};

TesmarConfiguration configurationOf(const Mat& mat) {
  std::vector<TesmarSensorCell> cells;
  std::vector<AdjustmentCell> calibration;
  for (int r = 0; r < mat.side; ++r) {
    for (int c = 0; c < mat.side; ++c) {
      const int n = r * mat.side + c;
      const double x = c * mat.cellMm;
      const double y = r * mat.cellMm;
      cells.emplace_back("0", n,
                         std::vector<Point3>{{x, y, 0}, {x + mat.cellMm, y, 0}, {x + mat.cellMm, y + mat.cellMm, 0},
                                             {x, y + mat.cellMm, 0}},
                         n, TesmarSensorCellStatus::ok);
      std::vector<TesmarAdjustmentLevel> levels;
      for (double kPa : kCalibrationStepsKpa) {
        levels.push_back({kPa, static_cast<int>(mat.zeroCounts + kPa * mat.countsPerKpa + 0.5)});
      }
      calibration.emplace_back(n, levels, static_cast<int>(mat.zeroCounts));
    }
  }
  const auto side = static_cast<std::size_t>(mat.side);
  TesmarSensorGeometry geometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, mat.sku, "1.0"), mat.chirality,
                                ElectricalInformation({mat.side, mat.side},
                                                      TesmarScanningMask(std::vector<std::vector<bool>>(side, std::vector<bool>(side, true)))),
                                std::move(cells));
  return TesmarConfiguration(mat.identifiers, TesmarSettings{0, 0, 0}, {{"0", kPalette}},
                             AdjustmentTable(std::move(calibration)), std::move(geometry), kCutOffKpa, kResolutionKpa);
}

Mat simulatedMat(std::string_view id, const char* name, const char* chirality) {
  const SimulatedTesmarProfile profile;
  const std::string deviceId(id);
  return {.file = std::string("simulated_") + chirality + "_mat.tesmarconfig",
          .identifiers = TesmarHardwareIdentifiers(name, deviceId, kSimulatedVersion, kSimulatedVersion,
                                                   "SIM-PLUG-" + deviceId, kSimulatedVersion, kSimulatedVersion),
          .chirality = chirality,
          .sku = std::string("SIM-MAT-64x64-") + (std::string_view(chirality) == "left" ? "L" : "R"),
          .side = SimulatedTesmarDevice::kSide,
          .cellMm = kSimulatedCellMm,
          .zeroCounts = profile.baseAdc,
          .countsPerKpa = profile.adcPerKpa};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_asset_configurations <assets folder>\n";
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::path(argv[1]) / "configs";
  std::filesystem::create_directories(folder);
  const std::vector<Mat> mats = {
      simulatedMat(SimulatedTesmarRepository::kLeftId, "SIM-TESMAR-L", "left"),
      simulatedMat(SimulatedTesmarRepository::kRightId, "SIM-TESMAR-R", "right"),
      {.file = "tesmar_emulator.tesmarconfig",
       .identifiers = TesmarHardwareIdentifiers(kEmulatorName, kEmulatorId, kEmulatorHardwareVersion,
                                                kEmulatorFirmwareVersion, kEmulatorPlugId, "", ""),
       .chirality = "",
       .sku = "EMU-16x16",
       .side = kEmulatorSide,
       .cellMm = kEmulatorCellMm,
       .zeroCounts = 0,
       .countsPerKpa = kEmulatorCountsPerKpa},
  };
  for (const auto& mat : mats) {
    const auto bytes = TesmarConfigurationFileMagician::configurationFileBytes(configurationOf(mat));
    const auto file = folder / mat.file;
    const auto written =
        writeFileAtomically(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (written.isFailure()) {
      std::cerr << written.failure().value_or("cannot write " + file.string()) << "\n";
      return 1;
    }
    std::cout << file.string() << " " << bytes.size() << " bytes\n";
  }
  return 0;
}
