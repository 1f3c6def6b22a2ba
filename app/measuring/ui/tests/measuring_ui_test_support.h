/*
 * Builds the surroundings that the measure tab's views run in, so a widget test needs neither a
 * hub nor hardware. A test makes devices from specs and publishes them through the settable device
 * list; the fixture's holder and views both read that list. Events from the views pass through one
 * function that logs them and, if forwarding is on, hands them to the holder. Start and stop
 * helpers drive the holder directly and pump the event loop until it gets there. The clock passed
 * in is kept by reference or pointer and must outlive the fixture.
 */
#pragma once
// Devices and state holders for the measure tab's widget tests: connected simulated mats with the
// firmware, rates and measuring status a test needs, and a device list the test sets by hand.

#include <memory>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/state_holder.h"
#include "hub/device_connection_bloc.h"
#include "hub/simulated_tesmar_device.h"
#include "link/device/connected_tesmar_device.h"
#include "measuring/ui/measuring_views.h"
#include "pressure_control/simulated_pressure_hardware.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium::testing {

struct DeviceSpec {
  std::string id;
  VersionNumber firmware{3, 1, 0, 0};
  int sampleRateInHz = 100;
  double effectiveSamplingRate = 0;
  // Sets only the cached measurement status, to inProgress or ready; it doesn't start a
  // measurement on the simulated mat.
  bool measuring = false;
};

// A simulated mat wrapped as a connected device with the spec's cached properties.
class TestDevices {
 public:
  // All mats made here share one simulated hardware pair, with a fixed random seed and a
  // default-made noise value.
  explicit TestDevices(Clock& clock = Clock::system())
      : _clock(clock),
        _pair(std::make_shared<SimulatedPressureHardwarePair>("SIM-COM-MANOMETER-T", [] { return ManometerNoise{}; }, clock,
                                                              SimulationRandom(3))) {}

  std::shared_ptr<ConnectedTesmarDevice> make(const DeviceSpec& spec) {
    auto device = SimulatedTesmarDevice::make(spec.id, "sim://" + spec.id, "Mat " + spec.id, [] {},
                                              SimulatedTesmarDevice::idHash(spec.id),
                                              {.pressureHardware = _pair, .debugSettings = nullptr, .clock = &_clock});
    // Keeps the simulated mat alive for as long as this object, even if the test drops the
    // wrapper.
    _devices.push_back(device);
    (void)await(device->connect());
    ConnectedDeviceProperties p;
    p.name = "Mat " + spec.id;
    p.uniqueId = spec.id;
    p.firmwareVersion = spec.firmware;
    p.sampleRateInHz = spec.sampleRateInHz;
    p.samplingRateInfo = SamplingRateInfo{0.0, 0.0, spec.effectiveSamplingRate};
    p.systemStatus.measurementStatus = spec.measuring ? TesmarMeasurementStatus::inProgress : TesmarMeasurementStatus::ready;
    return std::make_shared<ConnectedTesmarDevice>(std::static_pointer_cast<TesmarDevice>(device), std::move(p));
  }

 private:
  Clock& _clock;
  std::shared_ptr<SimulatedPressureHardwarePair> _pair;
  std::vector<std::shared_ptr<SimulatedTesmarDevice>> _devices;
};

// The device list as the hub would publish it, set by the test.
class DeviceStates : public Cubit<DeviceConnectionState> {
 public:
  DeviceStates() : Cubit(DeviceConnectionState()) {}
  // Replaces the whole set instead of adding to it: after {A, B}, a call with {C} leaves only C.
  // An empty list yields a grouping without a connected entry.
  void setConnected(const std::vector<std::shared_ptr<ConnectedTesmarDevice>>& devices) {
    DevicesByState grouping;
    for (const auto& d : devices) grouping[TesmarState::connected].push_back(d);
    emit(state().withTesmarDevices(std::move(grouping)));
  }
};

// Reports success without storing anything, so the holder never sees a failed video save.
class NoCameraArchive final : public MeasurementCameraArchive {
 public:
  bool saveVideoForMeasurement(const std::string&, const std::vector<std::string>&) override { return true; }
};

// Everything the measure tab's views need, over simulated mats and an in-memory store; the events
// the views send are recorded before they reach the holder (or instead, when forwarding is off).
struct MeasuringViewsFixture {
  explicit MeasuringViewsFixture(Clock& clock = Clock::system()) : devices(clock) {
    store = std::make_shared<InMemoryPersistedStateStore>();
    const FileStorageRepository storage(StorageAppConfig().withRoot(DirEntry{"/unused", dir.path().string(), false}),
                                        dir.path());
    measuring = TesmarMeasuringBloc::create(std::make_shared<NoCameraArchive>(), nullptr,
                                            std::make_shared<PersistedMeasurementCubit>(store), storage,
                                            [] { return VideoSynchronizationOptions{}; },
                                            {.clock = &clock, .hubConnectedDevices = [s = states] {
                                               // Reads the list at the time of the call, so devices
                                               // set after construction are seen. The lambda owns a
                                               // share of the list and doesn't depend on the
                                               // fixture's address.
                                               return s->state().connectedDevices();
                                             }});
    views.measuring = measuring;
    views.devices = states;
    views.samplingRates = SamplingRateCubit::fromAppConfig(MeasurementAppConfig{}, {});
    views.identificationSettings = std::make_shared<MeasurementIdentificationCubit>(store);
    views.deviceConfigurations = configurations;
    views.mask = std::make_shared<TesmarMaskCubit>();
    views.maskLibrary = std::make_shared<TesmarMaskRepository>(dir.path() / "masks");
    views.timer = std::make_shared<MeasurementTimerCubit>(clock);
    views.storage = storage;
    views.clock = &clock;
    // Pins the platform, so layouts don't vary with the machine that runs the tests.
    views.platform = [](const QWidget*) { return QuantoriumPlatformCapabilities{TargetPlatform::linux, 800}; };
    // Captures the fixture itself, so the fixture must stay where it is while views can still
    // send. The event is copied into the log first, because forwarding moves it away.
    views.sendEvent = [this](TesmarMeasuringEvent event) {
      events.push_back(event);
      if (forward) measuring->add(std::move(event));
    };
  }
  // The holder closes first and the device list it reads from closes last. The tab selection isn't
  // closed here: a test that sets one closes it itself.
  ~MeasuringViewsFixture() {
    measuring->close();
    views.samplingRates->close();
    views.identificationSettings->close();
    views.mask->close();
    views.timer->close();
    states->close();
  }

  // Starts the holder itself on the connected devices with these configurations (device order).
  bool startMeasuring(const std::vector<TesmarConfiguration>& configurations) {
    DeviceToConfig map;
    const auto connected = states->state().connectedDevices();
    // Pairs by position and stops at the shorter list: with three devices and two configurations,
    // the third device is not started.
    for (std::size_t i = 0; i < connected.size() && i < configurations.size(); ++i) {
      map.emplace_back(connected[i], configurations[i]);
    }
    // Goes straight to the holder, so this start doesn't show up in sent() and works with
    // forwarding off.
    measuring->add(StartMeasuring{std::move(map), {}});
    return waitFor([&] { return measuring->state().isRunning(); });
  }
  bool stopMeasuring() {
    measuring->add(StopMeasuring{states->state().connectedDevices(), std::nullopt});
    // Done alone is not enough: the holder may still have work queued, which would run on into the
    // next step of the test.
    return waitFor([&] { return measuring->state().is<TesmarMeasuringStateDone>() && measuring->isIdle(); });
  }
  static bool waitFor(const std::function<bool()>& condition) { return pumpUntil(condition, std::chrono::seconds(30)); }

  // Filters the log by event type and keeps the order of sending. No match gives an empty vector,
  // so tests can compare the size with 0 or 1.
  template <class E>
  std::vector<E> sent() const {
    std::vector<E> found;
    for (const auto& e : events) {
      if (const auto* match = std::get_if<E>(&e)) found.push_back(*match);
    }
    return found;
  }

  // Declared first and so destroyed last, after the members that keep files below it.
  TempDir dir;
  std::shared_ptr<InMemoryPersistedStateStore> store;
  TestDevices devices;
  // Created by its initializer, before the constructor body runs, since the holder built there
  // captures it.
  std::shared_ptr<DeviceStates> states = std::make_shared<DeviceStates>();
  std::shared_ptr<InMemoryDeviceConfigurations> configurations = std::make_shared<InMemoryDeviceConfigurations>();
  std::shared_ptr<TesmarMeasuringBloc> measuring;
  MeasuringViews views;
  std::vector<TesmarMeasuringEvent> events;
  // Off by default: tests then see what a view asks for without the holder acting on it.
  bool forward = false;
};

}  // namespace quantorium::testing
