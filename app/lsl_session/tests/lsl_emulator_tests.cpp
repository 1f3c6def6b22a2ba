// The LSL output of measurements of the device emulator, connected through the hub and measured by
// the measuring state holder, as another process on the real library reads them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

#include <nlohmann/json.hpp>

#include "camera/camera_settings_cubit.h"
#include "core/storage_app_config.h"
#include "device_test_support.h"
#include "emulator_process.h"
#include "hub/stale_device_repository.h"
#include "hub/tesmar_connection_hub.h"
#include "lsl_library_support.h"
#include "lsl_receiver.h"
#include "lsl_session/lsl_cubit.h"
#include "lsl_session/lsl_measuring_mediator.h"
#include "measuring/tesmar_measuring_bloc.h"
#include "quiet_scan.h"
#include "temp_dir.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"

namespace quantorium::lsl {
namespace {

using namespace std::chrono_literals;
using quantorium::testing::EmulatorProcess;
using quantorium::testing::pumpUntil;
using testing::Receiver;

class NoCameraArchive : public MeasurementCameraArchive {
 public:
  bool saveVideoForMeasurement(const std::string&, const std::vector<std::string>&) override { return true; }
};

// The hub, the measuring state holder and the LSL output on the real library with sending on, as
// the program joins them.
struct EmulatedLslMeasuring {
  // `lastRun` fills the remembered-device list as the program before this one left it.
  explicit EmulatedLslMeasuring(const std::function<void(StaleDeviceRepository&)>& lastRun = {})
      : connections(quantorium::testing::loopbackConnections()),
        storage(StorageAppConfig().withRoot(DirEntry{"/unused", dir.path().string(), false}), dir.path()),
        store(std::make_shared<InMemoryPersistedStateStore>()) {
    if (lastRun) {
      StaleDeviceRepository remembered(dir.path() / "stale.json",
                                       TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
      (void)quantorium::testing::await(remembered.init());
      lastRun(remembered);
      quantorium::testing::runTask(remembered.written());
    }
    auto staleList = std::make_shared<StaleDeviceRepository>(
        dir.path() / "stale.json", TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
    hub = TesmarConnectionHub::init(staleList,
                                    {connections.get(), &hubClock, &Clock::system(),
                                     std::make_shared<quantorium::testing::QuietScan>()});
    TesmarMeasuringLinks links;
    links.hubConnectedDevices = [this] { return hubConnected; };
    bloc = TesmarMeasuringBloc::create(std::make_shared<NoCameraArchive>(),
                                       std::make_shared<CameraSettingsCubit>(CameraSettingsState{}, store),
                                       std::make_shared<PersistedMeasurementCubit>(store), storage,
                                       [] { return VideoSynchronizationOptions{true, false}; }, links);
    store->write(kLslSettingsPrefix, nlohmann::ordered_json{{"sendEnabled", true}});
    auto natives = real.natives;
    Clock& clock = Clock::system();
    service = LslSessionService::create(clock, std::make_shared<LslPlatformBackgroundSession>(registry),
                                        [natives, &clock]() -> QCoro::Task<std::shared_ptr<LslTransport>> {
                                          co_return co_await LslClient::start(clock, lslWorkerThreadSpawner(natives));
                                        });
    lsl = LslCubit::create(service, {.store = store, .clock = &clock});
    mediator = std::make_unique<LslMeasuringMediator>(
        bloc, lsl, [this]() -> const TimeSyncsById& { return bloc->timeSyncsStart(); }, clock);
    quantorium::testing::drainEvents();
  }
  ~EmulatedLslMeasuring() {
    mediator.reset();
    quantorium::testing::runTask(lsl->closeAndWait());
    for (const auto& [id, entry] : hub->registry().entries()) (void)quantorium::testing::await(entry->disconnect());
    bloc->close();
    pumpUntil([&] { return bloc->isIdle(); }, 10s);
  }

  ConnectedDevicePtr connected(const std::string& id) const {
    return std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find(id));
  }
  ConnectedDevicePtr connect(std::uint16_t port, const std::string& id) {
    auto result = quantorium::testing::await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", port, id));
    if (result.isFailure()) return nullptr;
    return connected(id, 20s);
  }
  // The hub's device of that id once it is connected, handed to the measuring side as the hub's.
  ConnectedDevicePtr connected(const std::string& id, std::chrono::seconds limit) {
    pumpUntil([&] { return connected(id) && connected(id)->state() == TesmarState::connected; }, limit);
    auto device = connected(id);
    if (device) hubConnected = {device};
    return device;
  }
  bool settle() { return pumpUntil([&] { return bloc->isIdle(); }, 20s); }

  quantorium::testing::TempDir dir;
  lsl::testing::RealLsl real;
  std::unique_ptr<GlobalDeviceConnections> connections;
  VirtualClock hubClock;
  std::shared_ptr<TesmarConnectionHub> hub;
  FileStorageRepository storage;
  std::shared_ptr<InMemoryPersistedStateStore> store;
  std::vector<ConnectedDevicePtr> hubConnected;
  std::shared_ptr<TesmarMeasuringBloc> bloc;
  MethodChannelRegistry registry;
  std::shared_ptr<LslSessionService> service;
  std::shared_ptr<LslCubit> lsl;
  std::unique_ptr<LslMeasuringMediator> mediator;
};

struct ReceivedSample {
  double stamp = 0;    // on the sender's clock, as the stream carries it
  double arrived = 0;  // the receiving process's clock when it pulled the sample
};

std::vector<ReceivedSample> arrivals(const Receiver& receiver) {
  std::vector<ReceivedSample> out;
  for (const auto& line : receiver.samples()) {
    const auto fields = line.split(' ');
    if (fields.size() < 2 || !fields.back().startsWith('@')) continue;
    out.push_back({fields.front().toDouble(), fields.back().mid(1).toDouble()});
  }
  return out;
}

// The smallest delay from stamp to arrival among the samples that arrived within [from, to)
// seconds of the first one: the delivery's own floor, without the flushes' and the pulls' waits.
double smallestDelay(const std::vector<ReceivedSample>& samples, double from, double to) {
  double smallest = std::numeric_limits<double>::infinity();
  for (const auto& sample : samples) {
    const double at = sample.arrived - samples.front().arrived;
    if (at >= from && at < to) smallest = std::min(smallest, sample.arrived - sample.stamp);
  }
  return smallest;
}

// Against the receiver's clock: the delivery floor of the last seconds is that of the first
// seconds within one frame period (a stamp that fell behind or ran ahead shows as a change), and
// no stamp lies ahead of its arrival by more than a period. Windows of 5 s hold thousands of
// samples, so their floor is the delivery's on a busy machine too.
void expectStampsOnTheReceiversClock(const std::vector<ReceivedSample>& samples, double period, const std::string& what) {
  const double span = samples.back().arrived - samples.front().arrived;
  const double first = smallestDelay(samples, 0, 5);
  const double last = smallestDelay(samples, span - 5, span + 1);
  std::printf("%s: delay floor %.4f s at the start, %.4f s after %.0f s\n", what.c_str(), first, last, span);
  EXPECT_NEAR(last, first, period) << "delay floor " << first << " s at the start, " << last << " s after " << span
                                   << " s";
  EXPECT_GT(last, -period);
  EXPECT_GT(first, -period);
}

// Measures the one device while another process receives `seconds` and a second of its stream at
// `rate`, each sample with its arrival; `info` gets the reader's line on the stream.
void measureAndReceive(EmulatedLslMeasuring& f, const ConnectedDevicePtr& device, double rate, int seconds,
                       std::vector<ReceivedSample>& samples, QStringList& info) {
  const int count = static_cast<int>(rate) * (seconds + 1);
  Receiver pressure("TESMAR " + device->id() + " pressure", count, seconds + 60, {"--arrival", "1"});
  f.bloc->add(StartMeasuring{{{device, quantorium::testing::calibratedGridConfiguration(device->id(), 4, 4)}}, {}});
  ASSERT_TRUE(f.settle());
  ASSERT_TRUE(f.bloc->state().is<TesmarMeasuringStateMeasuring>()) << f.bloc->state().toString();
  ASSERT_TRUE(pressure.connected(40s)) << pressure.errors() << f.service->status();
  ASSERT_TRUE(pressure.finished(std::chrono::seconds(seconds + 60))) << pressure.errors() << f.service->status();
  info = pressure.lines().value(0).split(' ');
  samples = arrivals(pressure);
  ASSERT_EQ(samples.size(), static_cast<std::size_t>(count));
  ASSERT_GT(samples.back().arrived - samples.front().arrived, seconds - 1);
}

// The device reports 1000 Hz when it connects and is then set to 500 Hz; it streams every frame,
// numbered one after another, 500 a second. What another program sees is that rate, with every
// stamp on its own clock, a minute later as at the start.
TEST(LslEmulatorTest, ADeviceSetToAnotherRateAfterConnectIsDeclaredAndStampedAtTheRateItsFramesComeAt) {
  EmulatedLslMeasuring f;
  EmulatorProcess emulator({"--device-id", "EMU-0001", "--rows", "4", "--cols", "4", "--rate", "500",
                            "--streaming-hz", "500", "--native-frame-hz", "4000", "--sampling-milli-hz", "1000000"});
  ASSERT_TRUE(emulator.ready);
  auto device = f.connect(emulator.tcpPort, "EMU-0001");
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->properties().samplingRateInfo.effectiveSamplingRate, 1000);
  ASSERT_EQ(device->properties().sampleRateInHz, 1000);
  ASSERT_TRUE(quantorium::testing::await(device->setSampleRateInHz(500)).isSuccess());
  ASSERT_EQ(device->properties().samplingRateInfo.effectiveSamplingRate, 500) << "the connection keeps the rate set";

  constexpr double kRate = 500;
  constexpr int kSeconds = 60;
  std::vector<ReceivedSample> samples;
  QStringList info;
  ASSERT_NO_FATAL_FAILURE(measureAndReceive(f, device, kRate, kSeconds, samples, info));
  ASSERT_EQ(info.size(), 4) << info.join(' ').toStdString();
  const double declared = info[3].toDouble();
  // Within 1 %: a reader splitting stamps by the declared rate would drift by that share. The first
  // seconds are left out: the samples queued while the reader connected come there at once.
  std::size_t from = 0;
  while (samples[from].arrived < samples.front().arrived + 5) ++from;
  const double arrival =
      static_cast<double>(samples.size() - 1 - from) / (samples.back().arrived - samples[from].arrived);
  EXPECT_NEAR(declared, arrival, arrival * 0.01) << "declared " << declared << " Hz, arriving at " << arrival << " Hz";
  EXPECT_DOUBLE_EQ(declared, kRate);

  expectStampsOnTheReceiversClock(samples, 1 / kRate, "EMU-0001");

  f.bloc->add(StopMeasuring{{}, std::nullopt});
  ASSERT_TRUE(f.settle());
}

// Seconds a clock test streams: QUANTORIUM_LSL_CLOCK_SECONDS for a long run by hand, else `usual`.
int clockSeconds(int usual) {
  const char* set = std::getenv("QUANTORIUM_LSL_CLOCK_SECONDS");
  const int seconds = set ? std::atoi(set) : 0;
  return seconds > 0 ? seconds : usual;
}

// Two devices in online mode, each sampling at 500 Hz and streaming 100 frames a second, each
// frame's device time 10 ms after the last: one numbers its frames one after another, the other by
// the frames it sampled in between (5 apart). Another program sees 100 Hz from both, each sample
// stamped 10 ms after the last, on its own clock at the end as at the start; its recorder of the
// markers, running before Start, gets the start's marker and the stop's.
TEST(LslEmulatorTest, DevicesStreamingBelowTheirSamplingRateAreStampedByTheirFramesOwnTimeHoweverTheyNumberThem) {
  EmulatedLslMeasuring f;
  struct Streamed {
    std::string id;
    int step;
  };
  const std::vector<Streamed> streamed = {{"EMU-0101", 1}, {"EMU-0105", 5}};
  std::vector<std::unique_ptr<EmulatorProcess>> emulators;
  DeviceToConfig devices;
  for (const auto& s : streamed) {
    emulators.push_back(std::make_unique<EmulatorProcess>(std::vector<std::string>{
        "--device-id", s.id, "--mode", "0", "--rows", "4", "--cols", "4", "--rate", "100", "--streaming-hz", "100",
        "--frame-step", std::to_string(s.step), "--native-frame-hz", "2000", "--sampling-milli-hz", "500000"}));
    ASSERT_TRUE(emulators.back()->ready);
    auto device = f.connect(emulators.back()->tcpPort, s.id);
    ASSERT_NE(device, nullptr) << s.id;
    ASSERT_EQ(device->properties().samplingRateInfo.effectiveSamplingRate, 500);
    ASSERT_EQ(device->properties().measurementSettings.dataCollectionMode(), DataCollectionMode::online);
    devices.emplace_back(device, quantorium::testing::calibratedGridConfiguration(s.id, 4, 4));
  }
  f.hubConnected.clear();
  for (const auto& [device, configuration] : devices) f.hubConnected.push_back(device);

  constexpr double kRate = 100;
  const int seconds = clockSeconds(40);
  const int count = static_cast<int>(kRate) * (seconds + 1);
  std::vector<std::unique_ptr<Receiver>> receivers;
  for (const auto& s : streamed) {
    receivers.push_back(
        std::make_unique<Receiver>("TESMAR " + s.id + " pressure", count, seconds + 60, QStringList{"--arrival", "1"}));
  }
  Receiver markers("Zelvo measurement markers", 2, seconds + 90);
  f.bloc->add(StartMeasuring{devices, {}});
  ASSERT_TRUE(f.settle());
  ASSERT_TRUE(f.bloc->state().is<TesmarMeasuringStateMeasuring>()) << f.bloc->state().toString();
  ASSERT_TRUE(markers.connected(40s)) << markers.errors();
  for (std::size_t i = 0; i < streamed.size(); ++i) {
    SCOPED_TRACE(streamed[i].id);
    auto& pressure = *receivers[i];
    ASSERT_TRUE(pressure.connected(40s)) << pressure.errors() << f.service->status();
    ASSERT_TRUE(pressure.finished(std::chrono::seconds(seconds + 60))) << pressure.errors() << f.service->status();
    const auto info = pressure.lines().value(0).split(' ');
    ASSERT_EQ(info.size(), 4) << pressure.lines().value(0).toStdString();
    EXPECT_DOUBLE_EQ(info[3].toDouble(), kRate);
    const auto samples = arrivals(pressure);
    ASSERT_EQ(samples.size(), static_cast<std::size_t>(count));

    // Each stamp a whole number of periods after the last (more than one only where a frame was
    // lost on the way), as the device's times are, but for the small corrections of the device
    // clock's offset (a frame that arrived sooner than any before); together those stay below a
    // period, so the stamps span what the frames span.
    const double period = 1 / kRate;
    std::size_t longer = 0;
    double framesSpan = 0;
    for (std::size_t k = 1; k < samples.size(); ++k) {
      const double periods = (samples[k].stamp - samples[k - 1].stamp) / period;
      ASSERT_GE(std::round(periods), 1) << "sample " << k;
      ASSERT_NEAR(periods, std::round(periods), 0.25) << "sample " << k;
      if (periods > 1.5) ++longer;
      framesSpan += std::round(periods) * period;
    }
    EXPECT_LT(longer, samples.size() / 100) << "frames lost on loopback";
    EXPECT_NEAR(samples.back().stamp - samples.front().stamp, framesSpan, period);
    // Against the receiver's clock, as in the test above.
    ASSERT_GT(samples.back().arrived - samples.front().arrived, seconds - 1);
    std::printf("%s: stamps span %.3f s\n", streamed[i].id.c_str(), samples.back().stamp - samples.front().stamp);
    expectStampsOnTheReceiversClock(samples, period, streamed[i].id);
  }

  f.bloc->add(StopMeasuring{{}, std::nullopt});
  ASSERT_TRUE(f.settle());
  ASSERT_TRUE(markers.finished(40s)) << markers.errors();
  const auto received = markers.samples();
  ASSERT_EQ(received.size(), 2);
  EXPECT_TRUE(received[0].endsWith(" measurement_start")) << received[0].toStdString();
  EXPECT_TRUE(received[1].endsWith(" measurement_stop")) << received[1].toStdString();
}

// How the emulated device's clock runs.
struct DeviceClockCase {
  const char* name;
  std::vector<std::string> options;  // of the emulator
};

class DeviceClockTest : public ::testing::TestWithParam<DeviceClockCase> {};

// A device streaming 500 frames a second whose crystal runs 200 ppm slow or fast, or whose first
// frame comes 200 ms late (the frames due meanwhile right after it). Another program on the real
// library sees every stamp at or after the one before it, and the stamps on its own clock: the
// delay floor of the last seconds within a frame period of the first seconds', where a slow
// clock's stamps left alone fall behind by 0.2 ms a second, 6 ms (three periods) in 30 s.
TEST_P(DeviceClockTest, StampsFollowTheComputersClockAndNeverGoBack) {
  EmulatedLslMeasuring f;
  std::vector<std::string> options = {"--device-id", "EMU-0001", "--mode", "0", "--rows", "4", "--cols", "4", "--rate",
                                      "500", "--streaming-hz", "500", "--native-frame-hz", "2000",
                                      "--sampling-milli-hz", "500000"};
  options.insert(options.end(), GetParam().options.begin(), GetParam().options.end());
  EmulatorProcess emulator(options);
  ASSERT_TRUE(emulator.ready);
  auto device = f.connect(emulator.tcpPort, "EMU-0001");
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->properties().samplingRateInfo.effectiveSamplingRate, 500);

  constexpr double kRate = 500;
  std::vector<ReceivedSample> samples;
  QStringList info;
  ASSERT_NO_FATAL_FAILURE(measureAndReceive(f, device, kRate, clockSeconds(30), samples, info));
  for (std::size_t k = 1; k < samples.size(); ++k) ASSERT_GE(samples[k].stamp, samples[k - 1].stamp) << "sample " << k;
  expectStampsOnTheReceiversClock(samples, 1 / kRate, GetParam().name);

  f.bloc->add(StopMeasuring{{}, std::nullopt});
  ASSERT_TRUE(f.settle());
}

INSTANTIATE_TEST_SUITE_P(LslEmulatorTest, DeviceClockTest,
                         ::testing::Values(DeviceClockCase{"Slow200ppm", {"--clock-ppm", "-200"}},
                                           DeviceClockCase{"Fast200ppm", {"--clock-ppm", "200"}},
                                           DeviceClockCase{"FirstFrameLate", {"--first-frame-late-ms", "200"}}),
                         [](const ::testing::TestParamInfo<DeviceClockCase>& info) { return info.param.name; });

// How the device found measuring comes to be connected.
enum class WayIn {
  byAddress,  // typed in by its address
  lostCard,   // remembered by the last run, shown lost, and its card's Connect pressed
};

class TakenOverMeasurementTest : public ::testing::TestWithParam<WayIn> {};

// A device still measuring since the program before it ended is taken over when it connects. The
// user's Stop ends what other programs receive of it, as for a measurement started here.
TEST_P(TakenOverMeasurementTest, StopEndsTheStreamsOfAMeasurementTakenOverFromADeviceFoundMeasuring) {
  EmulatorProcess emulator({"--device-id", "EMU-0002", "--measuring-to", "1:2", "--rows", "4", "--cols", "4", "--rate",
                            "400", "--streaming-hz", "400", "--sampling-milli-hz", "400000"});
  ASSERT_TRUE(emulator.ready);
  std::function<void(StaleDeviceRepository&)> lastRun;
  if (GetParam() == WayIn::lostCard) {
    // What the last run kept of the device: its address and the properties it had then.
    lastRun = [&](StaleDeviceRepository& remembered) {
      ConnectedDeviceProperties properties;
      properties.name = "Emulator";
      properties.uniqueId = "EMU-0002";
      remembered.addHydratedDevice(std::make_shared<ConnectedTesmarDevice>(
          TesmarWifiDevice::available("127.0.0.1", "emulator", "EMU-0002", "127.0.0.1", "Emulator", emulator.tcpPort),
          properties));
    };
  }
  EmulatedLslMeasuring f(lastRun);
  ConnectedDevicePtr device;
  if (GetParam() == WayIn::byAddress) {
    device = f.connect(emulator.tcpPort, "EMU-0002");
  } else {
    decltype(f.hub->registry().find("")) lost;
    ASSERT_TRUE(pumpUntil([&] { return (lost = f.hub->registry().find("EMU-0002")) != nullptr; }, 20s));
    ASSERT_EQ(lost->state(), TesmarState::stale);
    // The card's Connect: the remembered entry itself connects.
    ASSERT_TRUE(quantorium::testing::await(lost->connect()).isSuccess());
    device = f.connected("EMU-0002", 20s);
  }
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->properties().systemStatus.measurementStatus, TesmarMeasurementStatus::inProgress);

  Receiver pressure("TESMAR EMU-0002 pressure", 40, 40);
  f.bloc->add(AttachRunningDevices{{{device, quantorium::testing::calibratedGridConfiguration("EMU-0002", 4, 4)}}});
  ASSERT_TRUE(f.settle());
  const auto* measuring = f.bloc->state().measuring();
  ASSERT_NE(measuring, nullptr) << f.bloc->state().toString();
  ASSERT_TRUE(measuring->continuedWithoutStart);
  ASSERT_TRUE(pressure.finished(40s)) << pressure.errors() << f.service->status();
  ASSERT_TRUE(f.service->isSending());

  // Started now, it hears the start's marker, which waited for a recorder, and the stop's.
  Receiver markers("Zelvo measurement markers", 2, 40);
  ASSERT_TRUE(markers.connected(40s)) << markers.errors();
  f.bloc->add(StopMeasuring{{}, std::nullopt});
  ASSERT_TRUE(f.settle());
  ASSERT_TRUE(f.bloc->state().is<TesmarMeasuringStateDone>()) << f.bloc->state().toString();
  ASSERT_TRUE(markers.finished(40s)) << markers.errors();
  ASSERT_EQ(markers.samples().size(), 2);
  EXPECT_TRUE(markers.samples()[0].endsWith(" measurement_start")) << markers.samples()[0].toStdString();
  EXPECT_TRUE(markers.samples()[1].endsWith(" measurement_stop")) << markers.samples()[1].toStdString();
  ASSERT_TRUE(pumpUntil([&] { return !f.service->isSending() && !f.service->hasClient(); }, 20s))
      << f.service->status();

  // Nothing of the device is published any more.
  Receiver after("TESMAR EMU-0002 pressure", 1, 3);
  EXPECT_FALSE(after.finished(20s));
  EXPECT_EQ(after.exitCode(), 2) << after.errors() << after.lines().join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(LslEmulatorTest, TakenOverMeasurementTest, ::testing::Values(WayIn::byAddress, WayIn::lostCard),
                         [](const ::testing::TestParamInfo<WayIn>& info) {
                           return info.param == WayIn::byAddress ? "ConnectedByAddress" : "ConnectedFromItsLostCard";
                         });

}  // namespace
}  // namespace quantorium::lsl
