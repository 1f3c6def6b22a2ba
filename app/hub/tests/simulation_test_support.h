#pragma once
// Helpers of the simulation tests: file readers that answer from the test, settings over an
// in-memory store, and a simulated mat on a virtual clock with its own pressure hardware.

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hub/simulated_debug_settings.h"
#include "hub/simulated_tesmar_device.h"
#include "hub/simulated_tesmar_files.h"
#include "pressure_control/simulated_pressure_hardware.h"

namespace quantorium::testing {

// Configuration bytes name the highest calibrated pressure as text ("500"); measurements are
// given by path.
class ScriptedTesmarFiles final : public SimulatedTesmarFiles {
 public:
  Result<std::string, TesmarConfiguration> readConfiguration(std::span<const std::uint8_t> bytes) const override {
    ++configurationReads;
    const std::string text(bytes.begin(), bytes.end());
    double kPa = 0;
    try {
      kPa = std::stod(text);
    } catch (const std::exception&) {
      return Failure("not a configuration: " + text);
    }
    return Success(TesmarConfiguration().withAdjustmentTable(
        AdjustmentTable({AdjustmentCell(0, {{kPa / 2, 2000}, {kPa, 4000}}, 1000), AdjustmentCell(1, {{10, 1500}}, 1000)})));
  }
  QCoro::Task<Result<std::string, TesmarMeasurement>> readMeasurement(std::filesystem::path path) const override {
    const auto found = measurements.find(path.string());
    if (found == measurements.end()) co_return Failure("no such file: " + path.string());
    co_return Success(found->second);
  }

  mutable int configurationReads = 0;
  std::map<std::string, TesmarMeasurement> measurements;
};

// A measurement with one device per (chirality, frame values) entry, each frame one value list.
inline TesmarMeasurement measurementOf(const std::vector<std::pair<std::string, std::vector<std::vector<std::int16_t>>>>& devices) {
  TesmarMeasurement::SensorData data;
  int id = 0;
  for (const auto& [chirality, frameValues] : devices) {
    const auto configuration =
        TesmarConfiguration()
            .withHardwareIdentifiers(TesmarHardwareIdentifiers().withTesmarId("device-" + std::to_string(++id)))
            .withSensorGeometry(TesmarSensorGeometry().withSensorChirality(chirality));
    std::vector<TesmarFrame> frames;
    for (std::size_t i = 0; i < frameValues.size(); ++i) {
      frames.emplace_back(DateTime::utc(static_cast<std::int64_t>(i) * 10'000), frameValues[i], static_cast<std::int64_t>(i));
    }
    data.emplace_back(TesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(configuration), {}, std::chrono::milliseconds(10),
                                                    static_cast<std::int64_t>(frames.size()), std::nullopt),
                      std::move(frames));
  }
  return TesmarMeasurement::empty().withSensorData(std::move(data));
}

// A simulated mat on a virtual clock, its own pressure pair (manometer noise from the settings)
// and settings over an in-memory store.
struct SimulatedMat {
  explicit SimulatedMat(std::string id = "sim-tesmar-left", std::filesystem::path cardFolder = {})
      : settings(std::make_shared<SimulatedDebugSettings>(std::make_shared<InMemoryPersistedStateStore>())),
        files(std::make_shared<ScriptedTesmarFiles>()),
        pair(std::make_shared<SimulatedPressureHardwarePair>(
            "SIM-COM-MANOMETER-A", [s = settings] { return s->manometerNoise(); }, clock, SimulationRandom(3))) {
    device = SimulatedTesmarDevice::make(id, "sim://" + id, "SIM-" + id, [this] { ++changes; },
                                         SimulatedTesmarDevice::idHash(id),
                                         {.pressureHardware = pair,
                                          .debugSettings = settings,
                                          .files = files,
                                          .clock = &clock,
                                          .cardFolder = std::move(cardFolder)});
  }

  VirtualClock clock;
  std::shared_ptr<SimulatedDebugSettings> settings;
  std::shared_ptr<ScriptedTesmarFiles> files;
  std::shared_ptr<SimulatedPressureHardwarePair> pair;
  std::shared_ptr<SimulatedTesmarDevice> device;
  int changes = 0;
};

inline double meanOf(std::span<const std::int16_t> values) {
  double sum = 0;
  for (auto v : values) sum += v;
  return sum / static_cast<double>(values.size());
}

}  // namespace quantorium::testing
