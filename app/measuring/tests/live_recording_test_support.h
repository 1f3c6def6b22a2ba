#pragma once
// Helpers of the live recording tests: connected devices over simulated mats (only their ids and
// properties are used), frame sources the test drives by hand, and storage in a temporary folder.

#include <QTemporaryDir>

#include <memory>
#include <string>
#include <vector>

#include "core/file_storage_repository.h"
#include "hub/simulated_debug_settings.h"
#include "hub/simulated_tesmar_device.h"
#include "link/device/connected_tesmar_device.h"
#include "measuring/live_recording_serializer_bloc.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "tesmar_files/measurement_file_writer.h"
#include "test_support.h"
#include "geometry_fixtures.h"

namespace quantorium::testing {

inline FileStorageRepository storageIn(const std::filesystem::path& root) {
  return FileStorageRepository(StorageAppConfig().withRoot(DirEntry{"/unused", root.string(), false}), root.string());
}

// Three square cells side by side (scanning order 0, 1, 2), calibrated 0 to 100 kPa over 0 to 1000.
inline TesmarConfiguration recordedConfiguration(const std::string& tesmarId, int cells = 3) {
  std::vector<TesmarSensorCell> list;
  std::vector<AdjustmentCell> adjustment;
  for (int i = 0; i < cells; ++i) {
    const double x = 10.0 * i;
    list.push_back(cellWithOutline(i, {{x, 0, 0}, {x + 10, 0, 0}, {x + 10, 10, 0}, {x, 10, 0}}));
    adjustment.push_back(AdjustmentCell(i, {{100.0, 1000}}, 0));
  }
  return TesmarConfiguration()
      .withHardwareIdentifiers(TesmarHardwareIdentifiers().withTesmarId(tesmarId))
      .withSensorGeometry(geometryOf(std::move(list)))
      .withAdjustmentTable(AdjustmentTable(std::move(adjustment)));
}

// A device of the recording and the frames the test sends on its current stream. Its simulated
// mat runs on the given clock (its own virtual one by default, so it sends nothing by itself).
struct HandDevice {
  explicit HandDevice(std::string id, int reportedRateHz = 0, Clock* deviceClock = nullptr)
      : settings(std::make_shared<SimulatedDebugSettings>(std::make_shared<InMemoryPersistedStateStore>())),
        pair(std::make_shared<SimulatedPressureHardwarePair>("SIM-COM-MANOMETER-A", [] { return ManometerNoise{}; }, clock,
                                                             SimulationRandom(3))) {
    auto simulated = SimulatedTesmarDevice::make(id, "sim://" + id, "SIM-" + id, [] {}, SimulatedTesmarDevice::idHash(id),
                                                 {.pressureHardware = pair, .debugSettings = settings, .clock = deviceClock ? deviceClock : &clock});
    ConnectedDeviceProperties properties;
    properties.name = "SIM-" + id;
    properties.sampleRateInHz = reportedRateHz;
    device = std::make_shared<ConnectedTesmarDevice>(std::static_pointer_cast<TesmarDevice>(simulated), properties);
    this->simulated = simulated;
    configuration = recordedConfiguration(id);
  }

  TesmarSerializerDevice recorded() const { return {device, configuration, frames->stream()}; }
  // A new stream, as a device that reconnects brings.
  void rejoin() { frames = std::make_unique<StreamController<AdjustedTesmarFrame>>(); }
  // Frames first ... last - 1, periodUs apart on the device clock.
  void send(std::int64_t first, std::int64_t last, std::int64_t periodUs = 10'000) const {
    for (auto n = first; n < last; ++n) sendFrame(n, n * periodUs);
  }
  // Frame n stamped timeUs after the device clock's origin; its first value is n.
  void sendFrame(std::int64_t n, std::int64_t timeUs) const {
    const TesmarFrame frame(DateTime::local(1'700'000'000'000'000 + timeUs), TesmarFrame::RawValues{static_cast<std::int16_t>(n), 2, 3}, n);
    frames->add(AdjustedTesmarFrame(frame, AdjustedTesmarFrame::Pressures{0, 0, 0}));
  }

  VirtualClock clock;
  std::shared_ptr<SimulatedDebugSettings> settings;
  std::shared_ptr<SimulatedPressureHardwarePair> pair;
  std::shared_ptr<SimulatedTesmarDevice> simulated;
  std::shared_ptr<ConnectedTesmarDevice> device;
  TesmarConfiguration configuration;
  std::unique_ptr<StreamController<AdjustedTesmarFrame>> frames = std::make_unique<StreamController<AdjustedTesmarFrame>>();
};

// One device of a file written by writeMeasurement.
struct WrittenDevice {
  TesmarConfiguration configuration;
  std::vector<TesmarFrame::RawValues> frames;  // one frame each, 10 ms apart
  std::optional<CumulativeResult> cumulativeResult;
};

// Writes the devices into a container through the writer; false when the writer fails.
inline bool writeMeasurement(const std::filesystem::path& target, const std::vector<WrittenDevice>& devices,
                             const std::string& id = "written") {
  std::vector<std::unique_ptr<StreamController<TesmarFrame>>> streams;
  std::vector<TesmarDeviceInput> data;
  for (const auto& device : devices) {
    streams.push_back(std::make_unique<StreamController<TesmarFrame>>());
    data.push_back({PartialTesmarMeasurementSensorHeader(TesmarOfflineDeviceInformation(device.configuration),
                                                         std::chrono::milliseconds(10), {}, device.cumulativeResult),
                    streams.back()->stream()});
  }
  StreamController<TesmarNote> notes;
  const TesmarMeasurementMainHeader header(DateTime::local(1'700'000'000'000'000), DateTime::local(1'700'000'010'000'000),
                                           10'000, "", {});
  auto input = std::make_shared<PipeTesmarMeasurementInputImpl>(id, std::move(data), PipeTesmarMeasurementInputImpl::readyMainHeader(header),
                                                                TesmarMeasurementAnalysisInfo{}, Transformation::identity(),
                                                                TesmarMetadata(), notes.stream());
  auto writer = MeasurementFlatbufferSerializer::create(Clock::system(), {.seed = 7});
  auto written = writer->pipeMeasurementIntoFile(target, input);
  for (std::size_t k = 0; k < devices.size(); ++k) {
    for (std::size_t n = 0; n < devices[k].frames.size(); ++n) {
      const auto i = static_cast<std::int64_t>(n);
      streams[k]->add(TesmarFrame(DateTime::local(1'700'000'000'000'000 + i * 10'000), devices[k].frames[n], i));
    }
    streams[k]->close();
  }
  notes.close();
  return runTask(std::move(written)).isSuccess();
}

inline std::shared_ptr<const TesmarMask> maskNamed(const std::string& uuid) {
  return std::make_shared<const TesmarMask>(uuid, DateTime::local(1'700'000'000'000'000), std::vector<TesmarArea>{});
}

}  // namespace quantorium::testing
