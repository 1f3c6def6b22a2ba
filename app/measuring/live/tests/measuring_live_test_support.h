/*
 * Builds a complete measuring setup in a temporary folder, with simulated mats in place of
 * hardware. A test creates mats with device(), announces them through the device states, and then
 * uses start() and stop(), which send events to the measuring holder and run the event loop until
 * its state has changed. The mediator joins the measuring holder to the serializer, and the views
 * receive the very same holders, so a test can act on either side and see the result on the other.
 * A mat that is only created stays unknown to the views until it is announced.
 */
#pragma once
// The live measure tab over simulated mats: the measuring holder, the recording (serializer,
// fan-out, live serializer) and the views' holders. Everything a widget observes is made here,
// before any widget, and closed only after the test body has destroyed its widgets.

#include <QApplication>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/state_holder.h"
#include "hub/device_connection_bloc.h"
#include "hub/simulated_tesmar_device.h"
#include "link/device/connected_tesmar_device.h"
#include "measuring/live/measurement_done_overview.h"
#include "measuring/recording_fan_out_mediator.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "recording/tesmar_measurement_serializer.h"
#include "temp_dir.h"
#include "test_support.h"
#include "tesmar_files/measurement_file_turns.h"

namespace quantorium::testing {

class LiveDeviceStates : public Cubit<DeviceConnectionState> {
 public:
  LiveDeviceStates() : Cubit(DeviceConnectionState()) {}
  // Each call builds the whole grouping anew, so a mat that stays connected must be passed again.
  // For example, set({a, b}, {c}) lists two connected mats and one stale one; an empty list adds
  // no entry for its state.
  void set(const std::vector<ConnectedDevicePtr>& connected, const std::vector<ConnectedDevicePtr>& stale = {}) {
    DevicesByState grouping;
    for (const auto& d : connected) grouping[TesmarState::connected].push_back(d);
    for (const auto& d : stale) grouping[TesmarState::stale].push_back(d);
    emit(state().withTesmarDevices(std::move(grouping)));
  }
};

class LiveNoCameraArchive final : public MeasurementCameraArchive {
 public:
  // Reports success without storing anything, so a measurement can finish without video.
  bool saveVideoForMeasurement(const std::string&, const std::vector<std::string>&) override { return true; }
};

// The recording holders a reset returns to their start.
class LiveRecordingSide final : public MeasuringRecordingSide {
 public:
  LiveRecordingSide(std::shared_ptr<TesmarSerializerBloc> serializer, std::shared_ptr<TesmarLiveMeasurementSerializer> live)
      : _serializer(std::move(serializer)), _live(std::move(live)) {}
  QCoro::Task<bool> updateMaskForMeasurement(std::shared_ptr<const TesmarMask>, std::string) override { co_return true; }
  // The serializer is reset by an event and the live serializer by a direct call.
  void resetSerializing() override { _serializer->add(TesmarSerializerEventResetSerializing{}); }
  void resetLiveSerializer() override { _live->reset(); }
  void resetDownload() override {}

 private:
  std::shared_ptr<TesmarSerializerBloc> _serializer;
  std::shared_ptr<TesmarLiveMeasurementSerializer> _live;
};

// The constructor relies on the order of the members: `storage` is built from the path of `dir`,
// and `states`, `turns` and `configurations` have their values before the constructor's body uses
// them.
struct LiveFixture {
  // `recordings` makes the recording's serializers (the program's own by default).
  explicit LiveFixture(Clock& clock = Clock::system(), std::shared_ptr<SerializerFactory> recordings = nullptr)
      : clock(clock),
        pair(std::make_shared<SimulatedPressureHardwarePair>("SIM-COM-MANOMETER-T", [] { return ManometerNoise{}; }, clock,
                                                             SimulationRandom(3))),
        storage(StorageAppConfig().withRoot(DirEntry{"/unused", dir.path().string(), false}), dir.path()) {
    // One store in memory backs both the persisted measurement and the identification settings.
    store = std::make_shared<InMemoryPersistedStateStore>();
    // The callback holds its own share of `states` and reads it at each call, so mats announced
    // after construction are found too.
    measuring = TesmarMeasuringBloc::create(std::make_shared<LiveNoCameraArchive>(), nullptr,
                                            std::make_shared<PersistedMeasurementCubit>(store), storage,
                                            [] { return VideoSynchronizationOptions{}; },
                                            {.clock = &clock, .hubConnectedDevices = [s = states] {
                                               return s->state().connectedDevices();
                                             }});
    serializer =
        TesmarSerializerBloc::create(recordings ? recordings : std::make_shared<FlatbufferSerializerFactory>(), storage, turns);
    mediator = std::make_unique<MeasurementBlocAndSerializerBlocMediator>(
        measuring, serializer, nullptr, MeasurementBlocAndSerializerBlocMediator::stopsRunning(measuring));
    // Takes the same `turns` as the serializer above, so both work with one set of file turns.
    liveSerializer = TesmarLiveMeasurementSerializer::create(storage, turns);
    auto& v = views.views;
    v.measuring = measuring;
    v.devices = states;
    v.samplingRates = SamplingRateCubit::fromAppConfig(MeasurementAppConfig{}, {});
    v.identificationSettings = std::make_shared<MeasurementIdentificationCubit>(store);
    v.deviceConfigurations = configurations;
    v.mask = std::make_shared<TesmarMaskCubit>();
    v.maskLibrary = std::make_shared<TesmarMaskRepository>(dir.path() / "masks");
    v.timer = std::make_shared<MeasurementTimerCubit>(clock);
    v.recording = std::make_shared<LiveRecordingSide>(serializer, liveSerializer);
    v.storage = storage;
    // Only a pointer is passed on and the fixture keeps a reference, so a clock given by a test
    // must outlive the fixture.
    v.clock = &clock;
    // Gives the same answer for every widget, so what the views show does not depend on the
    // machine running the test.
    v.platform = [](const QWidget*) { return QuantoriumPlatformCapabilities{TargetPlatform::linux, 800}; };
    views.serializer = serializer;
    views.liveSerializer = liveSerializer;
    // This callback and the next capture `this`, so the fixture must stay where it was built and
    // outlive the views that call them.
    views.manageDevices = [this] { ++manageDevicesCalls; };
    views.onSaved = [this](const std::filesystem::path& path) { saved.push_back(path); };
  }
  ~LiveFixture() {
    // The mediator goes first, while both holders it joins are still open. The mats are
    // disconnected next, before the measuring holder closes, and the events left over are drained
    // last, while the members still exist.
    mediator.reset();
    for (auto& device : simulatedDevices) (void)await(device->disconnect());
    measuring->close();
    serializer->close();
    liveSerializer->close();
    views.views.samplingRates->close();
    views.views.identificationSettings->close();
    views.views.mask->close();
    views.views.timer->close();
    states->close();
    drainEvents();
  }

  // `wrap` may put a decorator between the simulated mat and the measurement.
  using Wrap = std::function<std::shared_ptr<TesmarDevice>(std::shared_ptr<TesmarDevice>)>;
  ConnectedDevicePtr device(const std::string& id, DataCollectionMode mode = DataCollectionMode::online, const Wrap& wrap = {}) {
    auto simulated = SimulatedTesmarDevice::make(id, "sim://" + id, "Mat " + id, [] {}, SimulatedTesmarDevice::idHash(id),
                                                 {.pressureHardware = pair, .debugSettings = nullptr, .clock = &clock});
    // Keeps the undecorated mat, in the order of the calls, so tests can reach it by index and the
    // destructor disconnects it without going through a decorator.
    simulatedDevices.push_back(simulated);
    (void)await(simulated->connect());
    (void)await(simulated->setMeasurementSettings(TesmarMeasurementSettings(mode, std::nullopt, 100)));
    // These properties are written by hand, not read from the mat, so the mode and the rate of 100
    // must match the settings applied above.
    ConnectedDeviceProperties p;
    p.name = "Mat " + id;
    p.uniqueId = id;
    p.firmwareVersion = VersionNumber{3, 1, 0, 0};
    p.sampleRateInHz = 100;
    p.measurementSettings = TesmarMeasurementSettings(mode, std::nullopt, 100);
    p.systemStatus.measurementStatus = TesmarMeasurementStatus::ready;
    auto device = std::static_pointer_cast<TesmarDevice>(simulated);
    // From here on the measurement sees only what `wrap` returned; without one it gets the
    // simulated mat itself.
    if (wrap) device = wrap(std::move(device));
    return std::make_shared<ConnectedTesmarDevice>(std::move(device), std::move(p));
  }

  // Returns false if the running state is not seen within the time limit. That includes a
  // measurement that starts and ends between two checks, so a test expecting an early end should
  // send the event itself.
  bool start(const std::vector<std::pair<ConnectedDevicePtr, TesmarConfiguration>>& devices) {
    DeviceToConfig map(devices.begin(), devices.end());
    measuring->add(StartMeasuring{std::move(map), {}});
    return waitFor([&] { return measuring->state().isRunning(); });
  }
  // Passes the mats connected now, not those the measurement started with, so a mat that has
  // become stale is left to the holder. A measurement that ends in the error state never satisfies
  // the condition, and the result is then false.
  bool stop() {
    measuring->add(StopMeasuring{states->state().connectedDevices(), std::nullopt});
    return waitFor([&] { return measuring->state().is<TesmarMeasuringStateDone>() && measuring->isIdle(); });
  }
  // Runs the event loop while waiting, which the holders need to make progress.
  static bool waitFor(const std::function<bool()>& condition) { return pumpUntil(condition, std::chrono::seconds(30)); }

  Clock& clock;
  TempDir dir;
  std::shared_ptr<SimulatedPressureHardwarePair> pair;
  FileStorageRepository storage;
  std::shared_ptr<MeasurementFileTurns> turns = MeasurementFileTurns::create();
  std::shared_ptr<InMemoryPersistedStateStore> store;
  std::vector<std::shared_ptr<SimulatedTesmarDevice>> simulatedDevices;
  std::shared_ptr<LiveDeviceStates> states = std::make_shared<LiveDeviceStates>();
  std::shared_ptr<InMemoryDeviceConfigurations> configurations = std::make_shared<InMemoryDeviceConfigurations>();
  std::shared_ptr<TesmarMeasuringBloc> measuring;
  std::shared_ptr<TesmarSerializerBloc> serializer;
  std::unique_ptr<MeasurementBlocAndSerializerBlocMediator> mediator;
  std::shared_ptr<TesmarLiveMeasurementSerializer> liveSerializer;
  LiveMeasuringViews views;
  int manageDevicesCalls = 0;
  std::vector<std::filesystem::path> saved;
};

}  // namespace quantorium::testing
