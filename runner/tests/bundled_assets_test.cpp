// What ships: the configurations are listed, read back, and fit the device each names as that
// device reports itself (id, matrix, side), and their calibration turns that device's readings
// into plausible pressures; the sample measurements are recorded over them with a person's values.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <map>
#include <span>

#include "analysis/tesmar_adjuster.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "hub/devices_order_cubit.h"
#include "hub/simulated_debug_settings.h"
#include "hub/simulated_tesmar_repository.h"
#include "link/protocol/commands.h"
#include "link_test_support.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "core/sample_data.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "temp_dir.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "test_support.h"

namespace quantorium {
namespace {

constexpr const char* kLeftAsset = "assets/configs/simulated_left_mat.tesmarconfig";
constexpr const char* kRightAsset = "assets/configs/simulated_right_mat.tesmarconfig";
constexpr const char* kEmulatorAsset = "assets/configs/tesmar_emulator.tesmarconfig";

TesmarConfiguration bundledConfiguration(const std::string& name) {
  const auto bytes = QtResourceAssets().load(name);
  if (!bytes) throw std::runtime_error(name + " is not bundled");
  const auto read = TesmarConfigurationDeserializer().deserializeConfigurationRaw(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes->data()), bytes->size()));
  if (read.isFailure()) throw std::runtime_error(name + " does not read: " + read.toString());
  return read.value();
}

double highestCalibratedKpa(const TesmarConfiguration& configuration) {
  double highest = 0;
  for (const auto& cell : configuration.adjustmentTable().adjustmentCells())
    for (const auto& level : cell.levels()) highest = std::max(highest, level.appliedkPa);
  return highest;
}

// Every cell a frame value of its own, every frame value a cell, and a calibration per cell.
void expectCoversTheWholeMatrix(const TesmarConfiguration& configuration, int rows, int columns) {
  const auto& geometry = configuration.sensorGeometry();
  EXPECT_EQ(geometry.electricalInformation().dimensions(), (MatrixDimensions{rows, columns}));
  EXPECT_EQ(geometry.electricalInformation().activeCellMask().maskedCellCount(), rows * columns);
  std::vector<int> orders;
  for (const auto& cell : geometry.activeCells()) {
    orders.push_back(cell.scanningOrderNumber());
    EXPECT_NE(configuration.adjustmentTable().getCellById(cell.scanningOrderNumber()), nullptr);
    EXPECT_GT(cell.areaSqMm(), 0);
  }
  std::sort(orders.begin(), orders.end());
  ASSERT_EQ(orders.size(), static_cast<std::size_t>(rows * columns));
  for (int i = 0; i < rows * columns; ++i) ASSERT_EQ(orders[static_cast<std::size_t>(i)], i);
  ASSERT_EQ(configuration.cellGroupToColorPalette().size(), 1u);
  EXPECT_FALSE(configuration.cellGroupToColorPalette().at("0").levels().empty());
  // Within the whole kPa the pages show.
  EXPECT_NEAR(highestCalibratedKpa(configuration), 600, 1);
}

TEST(BundledConfigurationsTest, TheThreeShippedConfigurationsAreListedAtStartUp) {
  std::vector<std::string> names;
  for (const auto& configuration : bundledConfigFiles(QtResourceAssets())) names.push_back(configuration.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{kLeftAsset, kRightAsset, kEmulatorAsset}));
}

TEST(BundledConfigurationsTest, EachSimulatedMatHasItsOwnConfigurationThatTurnsItsReadingsIntoPressures) {
  VirtualClock clock;
  auto settings = std::make_shared<SimulatedDebugSettings>(std::make_shared<InMemoryPersistedStateStore>());
  settings->setSimulatedDevicesEnabled(true);
  SimulatedPressureHardwareRegistry registry([] { return ManometerNoise{0, 0}; }, clock);
  SimulatedTesmarRepository mats(settings, {.registry = &registry, .clock = &clock});
  std::vector<std::shared_ptr<ConnectedTesmarDevice>> offered;
  auto listening = mats.devicesStream().listen([&](const SimulatedDeviceList& list) { offered = list; });
  testing::drainEvents();
  ASSERT_EQ(offered.size(), 2u);

  const std::map<std::string, std::pair<std::string, Chirality>> expected = {
      {std::string(SimulatedTesmarRepository::kLeftId), {kLeftAsset, Chirality::left}},
      {std::string(SimulatedTesmarRepository::kRightId), {kRightAsset, Chirality::right}}};
  for (const auto& device : offered) {
    SCOPED_TRACE(device->id());
    const auto& [asset, side] = expected.at(device->id());
    const auto configuration = bundledConfiguration(asset);
    const auto& properties = device->properties();
    EXPECT_EQ(configuration.hardwareIdentifiers().tesmarId(), properties.uniqueId);
    EXPECT_EQ(configuration.hardwareIdentifiers().sensorSystemId(), properties.name);
    EXPECT_EQ(configuration.hardwareIdentifiers().plugId(), properties.plugId.value_or(""));
    EXPECT_EQ(chiralityFromConfiguration(configuration), side);
    expectCoversTheWholeMatrix(configuration, properties.matrixSpec.rows, properties.matrixSpec.columns);

    // The sine source presses the whole mat alike up to the configuration's top pressure: every
    // calibrated cell of a frame lies near the frame's mean (an uncalibrated one would read its
    // raw counts, in the thousands).
    auto simulated = mats.devices()[device->id() == SimulatedTesmarRepository::kLeftId ? 0 : 1];
    ASSERT_TRUE(testing::runTask(simulated->connect()).isSuccess());
    auto started = testing::runTask(simulated->startMeasurement(std::nullopt));
    ASSERT_TRUE(started.isSuccess());
    std::vector<TesmarFrame> frames;
    auto receiving = started.value().listen([&](const TesmarFrame& frame) { frames.push_back(frame); });
    for (int i = 0; i < 40; ++i) {
      clock.advance(std::chrono::milliseconds(50));
      testing::drainEvents();
    }
    ASSERT_FALSE(frames.empty());
    TesmarAdjuster adjuster;
    double highest = 0;
    for (const auto& frame : frames) {
      ASSERT_EQ(frame.rawData().size(), configuration.sensorGeometry().allCells().size());
      const auto adjusted = adjuster.adjustSingleFrame(frame, configuration);
      const auto& kPa = adjusted.pressures();
      double sum = 0;
      for (double p : kPa) sum += p;
      const double mean = sum / static_cast<double>(kPa.size());
      const auto [low, high] = std::minmax_element(kPa.begin(), kPa.end());
      if (mean > 50) {
        EXPECT_GT(*low, 0.8 * mean);
        EXPECT_LT(*high, 1.2 * mean);
      }
      highest = std::max(highest, *high);
    }
    EXPECT_GT(highest, 100);
    EXPECT_LE(highest, 700);
    (void)testing::runTask(simulated->stopMeasurement());
  }
  // The archive's rows and the chart's legend name a mat by its geometry, so the two mats' differ
  // as their device names do.
  const auto geometryOf = [](const char* asset) {
    return bundledConfiguration(asset).sensorGeometry().identifiers().sensorGeometrySku();
  };
  EXPECT_EQ(geometryOf(kLeftAsset), "SIM-MAT-64x64-L");
  EXPECT_EQ(geometryOf(kRightAsset), "SIM-MAT-64x64-R");
}

TEST(BundledConfigurationsTest, TheEmulatorsConfigurationFitsItsDefaultMatrix) {
  testing::EmulatorProcess emulator;
  ASSERT_TRUE(emulator.ready);
  auto dispatcher = testing::dispatcherFor(emulator);
  ASSERT_TRUE(dispatcher);
  const auto id = testing::await(dispatcher->sendCommand(GetDeviceIdCommand()));
  const auto name = testing::await(dispatcher->sendCommand(GetDeviceNameCommand()));
  const auto plug = testing::await(dispatcher->sendCommand(GetPlugIdCommand()));
  const auto mask = testing::await(dispatcher->sendCommand(GetMatrixMaskCommand()));
  ASSERT_TRUE(id.isSuccess() && name.isSuccess() && plug.isSuccess() && mask.isSuccess());

  const auto configuration = bundledConfiguration(kEmulatorAsset);
  EXPECT_EQ(configuration.hardwareIdentifiers().tesmarId(), id.value());
  EXPECT_EQ(configuration.hardwareIdentifiers().sensorSystemId(), name.value());
  EXPECT_EQ(configuration.hardwareIdentifiers().plugId(), plug.value());
  EXPECT_EQ(configuration.sensorGeometry().electricalInformation().activeCellMask().flattened().size(), mask.value().size());
  expectCoversTheWholeMatrix(configuration, 16, 16);
  // Its ramp of -1000 .. 3095 counts: nothing below zero, about 600 kPa at the top.
  const auto& cell = *configuration.adjustmentTable().getCellById(0);
  EXPECT_EQ(cell.adjustedResult(-1000), 0);
  EXPECT_NEAR(cell.adjustedResult(3095), 619, 1);  // within the whole kPa the pages show
}

// Each sample device is a shipped mat with its own id and configuration, one value per cell, and
// the numbers of a person of 75 kg standing and walking: hundreds of N, peaks of a few hundred kPa.
TEST(BundledSamplesTest, TheSamplesAreAPersonOnTheShippedMats) {
  const std::map<std::string, std::set<std::string>> expectedIds = {
      {"assets/sample data/simulated_both_mats.tesmar",
       {std::string(SimulatedTesmarRepository::kLeftId), std::string(SimulatedTesmarRepository::kRightId)}},
      {"assets/sample data/simulated_left_mat.tesmar", {std::string(SimulatedTesmarRepository::kLeftId)}}};
  const std::map<std::string, TesmarConfiguration> shipped = {
      {std::string(SimulatedTesmarRepository::kLeftId), bundledConfiguration(kLeftAsset)},
      {std::string(SimulatedTesmarRepository::kRightId), bundledConfiguration(kRightAsset)}};
  const auto groups = sampleAssetGroups(QtResourceAssets().manifest());
  ASSERT_EQ(std::set<std::string>(groups.pressure.begin(), groups.pressure.end()).size(), expectedIds.size());
  testing::TempDir folder;
  TesmarAdjuster adjuster;
  for (const auto& [name, ids] : expectedIds) {
    SCOPED_TRACE(name);
    const auto bytes = QtResourceAssets().load(name);
    ASSERT_TRUE(bytes);
    const auto file = folder / std::filesystem::path(name).filename().string();
    std::ofstream(file, std::ios::binary) << *bytes;
    const auto measurement = testing::runTask(TesmarIoMagician::createNoCache()->readMeasurementFromFile(file));
    ASSERT_TRUE(measurement.isSuccess()) << measurement.toString();
    std::set<std::string> found;
    for (const auto& [header, frames] : measurement.value().sensorData()) {
      const auto& configuration = header.offlineInformation().configuration();
      const auto& id = configuration.hardwareIdentifiers().tesmarId();
      SCOPED_TRACE(id);
      found.insert(id);
      ASSERT_TRUE(shipped.contains(id));
      EXPECT_EQ(configuration, shipped.at(id));
      EXPECT_EQ(header.samplePeriod(), std::chrono::milliseconds(10));
      ASSERT_GE(frames.size(), 300u);
      double highestForceN = 0;
      double highestKpa = 0;
      for (const auto& frame : frames) {
        ASSERT_EQ(frame.rawData().size(), configuration.sensorGeometry().allCells().size());
        const auto results = tesmarResultsFrame(adjuster.adjustSingleFrame(frame, configuration), configuration.sensorGeometry());
        highestForceN = std::max(highestForceN, results.forceN());
        highestKpa = std::max(highestKpa, results.pressurekPa());
      }
      EXPECT_GT(highestForceN, 300);
      EXPECT_LT(highestForceN, 1500);
      EXPECT_GT(highestKpa, 100);
      EXPECT_LT(highestKpa, 600);
      // The totals the file carries are those of its frames.
      ASSERT_TRUE(header.cumulativeResult());
      // The same sums of the same frames: only the order of additions may differ.
      EXPECT_NEAR(header.cumulativeResult()->maximumForceN(), highestForceN, 1e-6);
    }
    EXPECT_EQ(found, ids);
  }
}

}  // namespace
}  // namespace quantorium
