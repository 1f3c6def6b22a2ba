// Writes the sample measurements of assets/sample data/: the two simulated mats recorded through
// the program's own recording path for a few seconds of simulated time. A developer tool, run by
// hand when the samples are to be made again:
//   make_sample_data <output folder>

#include <QCoreApplication>
#include <QTimer>

#include <filesystem>
#include <iostream>

#include "core/configuration_builders.h"
#include "foundation/clock.h"
#include "foundation/persisted_state_store.h"
#include "hub/simulated_debug_settings.h"
#include "hub/simulated_tesmar_repository.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "recording/tesmar_measurement_serializer.h"

using namespace quantorium;

namespace {

constexpr double kLiveRateHz = 20;  // the simulation's live stream: one frame per 50 ms

TesmarConfiguration matConfiguration(const std::string& side) {
  // The first 16 x 16 cells of the mat, one plug's worth.
  CellAssignments assignments(256);
  std::vector<int> active;
  for (int i = 0; i < 256; ++i) {
    assignments[static_cast<std::size_t>(i)] = i;
    active.push_back(i);
  }
  auto built = tesmarGridConfigurationFrom(side, active, assignments, RectangularLayout{16, 5.08, 16, 5.08},
                                           TesmarPlugType::tesmarPlug16x16);
  if (built.isFailure()) throw std::runtime_error("the sample configuration was refused");
  return built.value();
}

QCoro::Task<int> record(std::filesystem::path file, std::vector<int> devices, std::chrono::milliseconds length,
                        VirtualClock& clock, SimulatedTesmarRepository& mats) {
  std::vector<TesmarDeviceRecording> recordings;
  for (int index : devices) {
    auto device = mats.devices()[static_cast<std::size_t>(index)];
    auto connected = co_await device->connect();
    if (connected.isFailure()) {
      std::cerr << "connecting " << device->id() << " failed: " << connected.toString() << "\n";
      co_return 1;
    }
    auto started = co_await device->startMeasurement(std::nullopt);
    if (started.isFailure()) {
      std::cerr << "starting " << device->id() << " failed: " << started.toString() << "\n";
      co_return 1;
    }
    recordings.push_back({matConfiguration(index == 0 ? "left" : "right"), started.value(), {kLiveRateHz}});
  }
  auto serializer = TesmarMeasurementSerializer::create(clock);
  auto writing = serializer->pipeMeasurementIntoFile(file, file.stem().string(), nullptr, std::move(recordings));
  for (auto elapsed = std::chrono::milliseconds(0); elapsed < length; elapsed += std::chrono::milliseconds(50)) {
    clock.advance(std::chrono::milliseconds(50));
    QCoreApplication::processEvents();
  }
  for (int index : devices) (void)co_await mats.devices()[static_cast<std::size_t>(index)]->stopMeasurement();
  auto finished = co_await serializer->finishMeasurement();
  (void)co_await std::move(writing);
  if (finished.isFailure()) {
    std::cerr << "writing " << file << " failed: " << finished.toString() << "\n";
    co_return 1;
  }
  std::cout << file.string() << " " << std::filesystem::file_size(file) << " bytes\n";
  co_return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) {
    std::cerr << "usage: make_sample_data <output folder>\n";
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);
  VirtualClock clock;
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  auto settings = std::make_shared<SimulatedDebugSettings>(store);
  settings->setSimulatedDevicesEnabled(true);
  SimulatedPressureHardwareRegistry registry([] { return ManometerNoise{0, 0}; }, clock);
  SimulatedTesmarRepository mats(settings, {.registry = &registry, .clock = &clock});
  int code = 0;
  auto body = [&]() -> QCoro::Task<> {
    try {
      code |= co_await record(folder / "simulated_left_mat.tesmar", {0}, std::chrono::seconds(1), clock, mats);
      code |= co_await record(folder / "simulated_both_mats.tesmar", {0, 1}, std::chrono::seconds(1), clock, mats);
    } catch (const std::exception& e) {
      std::cerr << "failed: " << e.what() << "\n";
      code = 1;
    }
    QCoreApplication::exit(code);
  };
  auto task = body();
  if (!task.isReady()) QCoreApplication::exec();
  return code;
}
