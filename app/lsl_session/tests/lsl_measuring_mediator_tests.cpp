/*
 * Drives the mediator with hand-made measuring states and checks how it starts, keeps and ends an
 * LSL session, and which moment becomes the session's clock base. States go from a cubit through
 * the mediator to the LSL cubit and its service, which opens a fake transport whose clock is set
 * to 5000.0. The tests never advance the virtual clock, so the bases can be compared with fixed
 * numbers. Events must be drained after an emit before its results are read.
 */
#include <gtest/gtest.h>

#include "foundation/clock.h"
#include "foundation/formatting.h"
#include "link/device/tesmar_wifi_device.h"
#include "lsl_session/lsl_measuring_mediator.h"
#include "lsl_session_fakes.h"
#include "tesmar_measurement_fixtures.h"
#include "test_support.h"

namespace quantorium::lsl {
namespace {

using quantorium::testing::drainEvents;
using testing::FakeTransport;

// Makes emit public, so a test can play any measuring state without running a measurement.
struct MeasuringStates : Cubit<TesmarMeasuringState> {
  using Cubit::Cubit;
  using StateHolder::emit;
};

// Only the id and the rate vary between devices; a rate of 0 leads to no outlet for the device.
std::shared_ptr<ConnectedTesmarDevice> device(const std::string& id, double rate) {
  ConnectedDeviceProperties properties;
  properties.name = "Mat " + id;
  properties.samplingRateInfo.effectiveSamplingRate = rate;
  return std::make_shared<ConnectedTesmarDevice>(
      TesmarWifiDevice::available("127.0.0.1", "host-" + id, id, "10.0.0.7", "Mat " + id, 4000), properties);
}

TEST(LslMeasuringMediatorTest, RunningStatesPublishTheirDevicesFromTheStartOnTheComputersClockAndDoneEndsThem) {
  VirtualClock clock;
  MethodChannelRegistry registry;
  // Keeps each transport the factory makes, so the test can look into its outlets and see that the
  // session opened just one.
  std::vector<std::shared_ptr<FakeTransport>> transports;
  auto service = LslSessionService::create(clock, std::make_shared<LslPlatformBackgroundSession>(registry),
                                           [&]() -> QCoro::Task<std::shared_ptr<LslTransport>> {
                                             auto transport = std::make_shared<FakeTransport>();
                                             transport->clockValue = 5000.0;
                                             transports.push_back(transport);
                                             co_return transport;
                                           });
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  store->write(kLslSettingsPrefix, nlohmann::ordered_json{{"sendEnabled", true}});
  auto lsl = LslCubit::create(service, {.store = store, .clock = &clock});
  auto states = std::make_shared<MeasuringStates>(TesmarMeasuringState{});
  TimeSyncsById syncs;
  TimeSync sync;
  // The 300 us round trip is the shorter, so its offset of 2'500'000 us applies. Taking 2'400'000
  // us would put the start 0.1 s after now and the clock base at 5000.1.
  sync.offsets = {2'400'000, 2'500'000};
  sync.roundTripDelays = {800, 300};
  syncs.emplace_back("A", sync);
  // The explicit reference return type hands out the local map itself, where a plain lambda would
  // return a copy. The map is declared before the mediator and so outlives it.
  LslMeasuringMediator mediator(states, lsl, [&]() -> const TimeSyncsById& { return syncs; }, clock);

  StreamController<AdjustedTesmarFrame> adjustedA, adjustedB;
  TesmarMeasuringStateMeasuring measuring;
  measuring.measurementId = "m-7";
  // The first device's clock runs 2.5 s ahead: the start it read is the computer's "now".
  measuring.startingTimestamp = DateTime::fromSystemTime(clock.now() + std::chrono::milliseconds(2500), true);
  const auto configuration = quantorium::testing::calibratedGridConfiguration("A", 2, 2);
  measuring.deviceToMeasuringInfo.emplace_back(device("A", 100), MeasuringInfo{configuration, {}, adjustedA.stream()});
  measuring.deviceToMeasuringInfo.emplace_back(device("B", 0), MeasuringInfo{configuration, {}, adjustedB.stream()});
  states->emit(TesmarMeasuringState(measuring, std::nullopt, false));
  drainEvents();
  ASSERT_TRUE(service->isSending()) << service->status();
  EXPECT_DOUBLE_EQ(*service->clockBase(), 5000.0) << "the device's start moved onto the computer's clock";
  ASSERT_EQ(transports.size(), 1u);
  auto& t = *transports[0];
  ASSERT_EQ(t.created.size(), 2u) << "markers and device A; B has no rate";
  // The marker outlet is created first, so index 1 is device A.
  EXPECT_EQ(t.outlets.at(t.created[1]).name(), "TESMAR A pressure");

  measuring.problematicDeviceId = "B";  // another running state of the same measurement
  states->emit(TesmarMeasuringState(measuring, std::nullopt, false));
  drainEvents();
  EXPECT_EQ(t.created.size(), 2u) << "the same sources: nothing restarts";

  TesmarMeasuringStateDone done;
  done.measurementId = "m-7";
  states->emit(TesmarMeasuringState(done, std::nullopt, false));
  drainEvents();
  EXPECT_FALSE(service->isSending());
  // One start and one stop in total: the repeated running state added no second start marker.
  EXPECT_EQ(t.markerLabels(), (std::vector<std::string>{"measurement_start", "measurement_stop"}));
  quantorium::testing::runTask(lsl->closeAndWait());
}

// The start is read from the first device before the start sync sets its clock. A device fresh
// from power-up reads years off: the sync's first exchange, moments later on the computer's clock,
// is the start then. A device whose clock was right gives its own start, moved like its frames.
TEST(LslMeasuringMediatorTest, TheStartOfADeviceWhoseClockTheSyncSetIsTheSyncsFirstExchange) {
  // Pairs a start reading with the clock base it must lead to. The sync's first exchange lies 200
  // ms before now and the right clock's start 250 ms, so the base, 4999.8 or 4999.75, tells which
  // of the two was used.
  struct Case {
    const char* what;
    std::chrono::milliseconds readBeforeNow;  // the start as the device read it, before now
    double base;                               // the LSL clock at the start
  };
  const std::vector<Case> cases = {
      {"clock years behind", std::chrono::hours(24 * 365 * 3), 5000.0 - 0.2},
      {"clock right", std::chrono::milliseconds(250), 5000.0 - 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clock, service, cubits and mediator are built anew for each case, so no session or start
    // carries over.
    VirtualClock clock;
    MethodChannelRegistry registry;
    auto service = LslSessionService::create(clock, std::make_shared<LslPlatformBackgroundSession>(registry),
                                             []() -> QCoro::Task<std::shared_ptr<LslTransport>> {
                                               auto transport = std::make_shared<FakeTransport>();
                                               transport->clockValue = 5000.0;
                                               co_return transport;
                                             });
    auto store = std::make_shared<InMemoryPersistedStateStore>();
    store->write(kLslSettingsPrefix, nlohmann::ordered_json{{"sendEnabled", true}});
    auto lsl = LslCubit::create(service, {.store = store, .clock = &clock});
    auto states = std::make_shared<MeasuringStates>(TesmarMeasuringState{});
    TimeSync sync;
    // The send time is on the computer's clock, in microseconds, so it needs no offset when it
    // serves as the start.
    sync.sendTimes = {toMicrosecondsSinceEpoch(clock.now() - std::chrono::milliseconds(200))};
    sync.offsets = {-30};
    sync.roundTripDelays = {40};
    TimeSyncsById syncs{{"A", sync}};
    LslMeasuringMediator mediator(states, lsl, [&]() -> const TimeSyncsById& { return syncs; }, clock);
    StreamController<AdjustedTesmarFrame> adjusted;
    TesmarMeasuringStateMeasuring measuring;
    measuring.measurementId = "m-8";
    // Offset -30 us: the device's clock, once set, runs 30 us behind the computer's.
    measuring.startingTimestamp =
        DateTime::fromSystemTime(clock.now() - c.readBeforeNow - std::chrono::microseconds(30), true);
    measuring.deviceToMeasuringInfo.emplace_back(
        device("A", 100),
        MeasuringInfo{quantorium::testing::calibratedGridConfiguration("A", 2, 2), {}, adjusted.stream()});
    states->emit(TesmarMeasuringState(measuring, std::nullopt, false));
    drainEvents();
    ASSERT_TRUE(service->isSending()) << service->status();
    // With the right clock the start reads now - 250 ms - 30 us; taking off the offset of -30 us
    // gives now - 250 ms, thus 4999.75. The tolerance of 1e-6 s is tight enough to catch a
    // forgotten offset, which would shift the base by 30 us.
    EXPECT_NEAR(*service->clockBase(), c.base, 1e-6);
    quantorium::testing::runTask(lsl->closeAndWait());
  }
}

}  // namespace
}  // namespace quantorium::lsl
