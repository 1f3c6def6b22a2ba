/*
 * Drives the measuring bloc through the ways its device list changes: devices leave, rejoin after
 * a lost connection, are attached while already running, or are resumed under a given id. A test
 * adds an event to the fixture's bloc, drains the event queue, and then reads the current state,
 * the recorded states, the log and the persisted state. The order matters: an assertion made
 * before the drain or settle could still see the state from before the event. Scripted devices
 * count the commands they receive, which is how the tests tell an attach or resume from a real
 * start.
 */
#include <gtest/gtest.h>

#include "measuring_fixture.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::MeasuringFixture;
using testing::ScriptedCamera;

// Sets just a pressure cut-off, since these tests depend on which devices are listed and not on
// how they are configured.
TesmarConfiguration devicesConfigured() { return TesmarConfiguration::empty().withPressureCutOffkPa(1.0); }

TEST(TesmarMeasuringDevicesTest, DevicesLeaveOneByOneAndTheLastEndsTheMeasurementAndItsRecordings) {
  MeasuringFixture f;
  auto camera = std::make_shared<ScriptedCamera>("Cam", "cam");
  // Two devices and a recording camera: the camera has to be running here, or the later check that
  // its recording ended would prove nothing.
  f.start({{f.device("A"), devicesConfigured()}, {f.device("B"), devicesConfigured()}}, {camera});
  ASSERT_TRUE(camera->recording);

  f.bloc->add(MeasuringDeviceStoppedMeasurement{"nobody"});
  testing::drainEvents();
  EXPECT_EQ(f.states.size(), 2u);  // an unknown id changes nothing

  // With A gone the measurement goes on with B, so the state stays Measuring, the camera keeps
  // recording, and A is merely named as the problematic device.
  f.bloc->add(MeasuringDeviceStoppedMeasurement{"A"});
  testing::drainEvents();
  const auto* measuring = f.bloc->state().measuring();
  ASSERT_NE(measuring, nullptr);
  EXPECT_EQ(measuring->deviceIds(), std::vector<std::string>{"B"});
  EXPECT_EQ(measuring->problematicDeviceId, "A");
  EXPECT_TRUE(camera->recording);
  EXPECT_TRUE(f.log.contains("Removed device from measurement: A"));

  // B is the last device, so its leaving ends the measurement in an error state, not in Done. The
  // map to start again from is empty because no device is left.
  f.bloc->add(MeasuringDeviceStoppedMeasurement{"B"});
  f.settle();
  const auto* error = f.bloc->state().as<TesmarMeasuringStateError>();
  ASSERT_NE(error, nullptr) << f.bloc->state().toString();
  EXPECT_TRUE(error->deviceToConfig.empty());
  EXPECT_EQ(error->problematicDeviceId, "B");
  EXPECT_TRUE(f.log.contains("No more measuring devices left, stopping measurement"));
  EXPECT_FALSE(camera->recording);
  // No command went to the devices, and the recovery context waits for the reset.
  EXPECT_EQ(f.script("A").stopCalls + f.script("B").stopCalls, 0);
  EXPECT_TRUE(f.persisted->state().measurementId().has_value());
}

TEST(TesmarMeasuringDevicesTest, ARejoinedDeviceReplacesItsOldSelfAtTheEnd) {
  MeasuringFixture f;
  auto a = f.device("A");
  auto b = f.device("B");
  auto c = f.device("C");
  // C sends no frame after its start, which leaves the start waiting until the fixture's clock is
  // moved on.
  f.script("C").frameOnStart = false;
  f.bloc->add(StartMeasuring{{{a, devicesConfigured()}, {b, devicesConfigured()}, {c, devicesConfigured()}}, {}});
  // The clock may be advanced once C has received its start command; moved earlier, the 9 seconds
  // would pass before the wait for C's frame had begun.
  ASSERT_TRUE(testing::pumpUntil([&] { return f.script("C").startCalls == 1; }, 10s));
  f.clock.advance(9s);
  f.settle();
  ASSERT_TRUE(f.bloc->state().isWithError());
  // The state with an error still holds a measurement, so its id can be kept and compared after
  // the reconnect.
  const auto id = f.bloc->state().measuring()->measurementId;

  auto newB = f.device("B");  // the same device, reconnected as a new object
  // B stood second in A, B, C. Its old entry is dropped and the new one appended, giving A, C, B,
  // while X has no old entry and is left out. The same event takes the measurement out of its
  // error.
  f.bloc->add(StaleDevicesReconnected{{{newB, devicesConfigured()}, {f.device("X"), devicesConfigured()}}});
  testing::drainEvents();
  ASSERT_TRUE(f.bloc->state().is<TesmarMeasuringStateMeasuring>()) << f.bloc->state().toString();
  const auto* measuring = f.bloc->state().measuring();
  EXPECT_EQ(measuring->deviceIds(), (std::vector<std::string>{"A", "C", "B"}));
  // The entry must hold the new object and the new object's stream; an entry still tied to the old
  // B would listen to the connection that was lost.
  EXPECT_EQ(measuring->deviceToMeasuringInfo.back().first, newB);
  EXPECT_EQ(measuring->deviceToMeasuringInfo.back().second.measurementStream, newB->measurementStream());
  EXPECT_EQ(measuring->measuringDevicesById().back().first, "B");
  EXPECT_EQ(measuring->measurementId, id);
  EXPECT_TRUE(f.log.contains("Reconnected device X not found in current measuring devices"));
  // This message names the devices the event brought, so X appears in it although it did not join.
  EXPECT_TRUE(f.log.contains("Reconnected devices joining measurement: B, X"));

  // Only unknown devices: a warning each and nothing published.
  const auto published = f.states.size();
  f.bloc->add(StaleDevicesReconnected{{{f.device("Y"), devicesConfigured()}, {f.device("Z"), devicesConfigured()}}});
  testing::drainEvents();
  EXPECT_EQ(f.states.size(), published);
  EXPECT_TRUE(f.log.contains("Reconnected device Y not found"));
  EXPECT_TRUE(f.log.contains("Reconnected device Z not found"));
}

TEST(TesmarMeasuringDevicesTest, OnlyUnreservedHubDevicesThatMeasureAreAttached) {
  MeasuringFixture f;
  // R1 alone meets all the conditions. Z is zeroing and not measuring, RES is reserved, S is
  // missing from the hub's list, and ST is stale. RES shows further down that obmInProgress counts
  // as measuring.
  auto running = f.device("R1", TesmarMeasurementStatus::inProgress);
  auto zeroing = f.device("Z", TesmarMeasurementStatus::zeroInProgress);
  auto reserved = f.device("RES", TesmarMeasurementStatus::obmInProgress);
  auto stranger = f.device("S", TesmarMeasurementStatus::warmingUp);  // not one the hub connected
  auto stale = f.device("ST", TesmarMeasurementStatus::inProgress, TesmarState::stale);
  f.hubConnected = {running, zeroing, reserved, stale};
  // RES stays reserved until the returned callable is invoked, so the first attach has to pass it
  // over.
  auto release = f.bloc->reservations().reserve({"RES"});

  f.bloc->add(AttachRunningDevices{{{running, devicesConfigured()}, {zeroing, devicesConfigured()}, {reserved, devicesConfigured()},
                                    {stranger, devicesConfigured()}, {stale, devicesConfigured()}}});
  testing::drainEvents();
  // Attaching publishes Starting and then Measuring, like a normal start, although no start
  // command is sent.
  EXPECT_EQ(f.kinds(), (std::vector<std::string>{"TesmarMeasuringStateStarting", "TesmarMeasuringStateMeasuring"}));
  const auto* measuring = f.bloc->state().measuring();
  ASSERT_NE(measuring, nullptr);
  EXPECT_EQ(measuring->deviceIds(), std::vector<std::string>{"R1"});
  EXPECT_TRUE(measuring->continuedWithoutStart);
  EXPECT_TRUE(measuring->cameraToVideoPath.empty());
  // The event carries no id, so the attached measurement gets a new one, which is also persisted.
  EXPECT_EQ(measuring->measurementId.size(), 36u);
  EXPECT_TRUE(f.log.contains("Not attaching device S: it is not connected through the hub"));
  EXPECT_TRUE(f.log.contains("Adopted device R1, found measuring"));
  EXPECT_TRUE(f.log.contains("Attached to running devices without START: R1"));
  EXPECT_EQ(f.persisted->state().measurementId(), measuring->measurementId);
  // Both counts are zero or more, so a sum of 0 proves that R1 got neither a start nor a clock
  // sync.
  EXPECT_EQ(f.script("R1").startCalls + f.script("R1").setTimeSyncCalls, 0);

  // More devices join an attached measurement, each once.
  auto second = f.device("R2", TesmarMeasurementStatus::inProgress);
  f.hubConnected.push_back(second);
  // R1 is in the event again but already listed, so R2 alone is added, and the measurement keeps
  // its id.
  f.bloc->add(AttachRunningDevices{{{running, devicesConfigured()}, {second, devicesConfigured()}}});
  testing::drainEvents();
  EXPECT_EQ(f.bloc->state().measuring()->deviceIds(), (std::vector<std::string>{"R1", "R2"}));
  EXPECT_EQ(f.bloc->state().measuring()->measurementId, measuring->measurementId);

  // Once released, the reserved device may be attached too.
  release();
  f.bloc->add(AttachRunningDevices{{{reserved, devicesConfigured()}}});
  testing::drainEvents();
  EXPECT_EQ(f.bloc->state().measuring()->deviceIds(), (std::vector<std::string>{"R1", "R2", "RES"}));

  // The attached measurement ends through the normal stop, without clock records.
  const auto& done = f.stop();
  ASSERT_TRUE(done.is<TesmarMeasuringStateDone>());
  EXPECT_TRUE(done.as<TesmarMeasuringStateDone>()->continuedWithoutStart);
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "temp"));
}

TEST(TesmarMeasuringDevicesTest, AResumedMeasurementKeepsItsIdAndClockSyncsAndListsSilentDevices) {
  MeasuringFixture f;
  // A measurement is run to its end first, so the resume below begins from Done and has to replace
  // the finished measurement's id and clock syncs.
  f.start({{f.device("A"), devicesConfigured()}});
  f.stop();
  ASSERT_TRUE(f.bloc->state().is<TesmarMeasuringStateDone>());

  auto connected = f.device("C");
  // W is stale and still gets listed when resumed, unlike ST in the attach test. RES is left out
  // here too because of its reservation.
  auto away = f.device("W", TesmarMeasurementStatus::inProgress, TesmarState::stale);
  auto reserved = f.device("RES");
  auto release = f.bloc->reservations().reserve({"RES"});
  const TimeSync sync{{10}, {20}, {30}, {20}, {0}};
  const auto timestamp = DateTime::utc(1'765'000'000'000'000);
  // Clears what the first measurement recorded, so that kinds() shows the resume's states alone.
  f.states.clear();
  // Id, clock syncs and timestamp come from the event and are taken over unchanged; just C has a
  // clock sync.
  f.bloc->add(ContinueMeasuringWithStaleDevices{
      {{connected, devicesConfigured()}, {away, devicesConfigured()}, {reserved, devicesConfigured()}}, "resumed-id", {{"C", sync}}, timestamp});
  testing::drainEvents();
  EXPECT_EQ(f.kinds(), (std::vector<std::string>{"TesmarMeasuringStateStarting", "TesmarMeasuringStateMeasuring"}));
  const auto* measuring = f.bloc->state().measuring();
  ASSERT_NE(measuring, nullptr);
  EXPECT_EQ(measuring->deviceIds(), (std::vector<std::string>{"C", "W"}));
  EXPECT_EQ(measuring->measurementId, "resumed-id");
  EXPECT_EQ(measuring->startingTimestamp, timestamp);
  EXPECT_TRUE(measuring->continuedWithoutStart);
  EXPECT_EQ(f.bloc->timeSyncsStart(), (TimeSyncsById{{"C", sync}}));
  // The device that is away is listed with a stream that has ended.
  bool ended = false;
  // Index 1 is W. The end callback must fire during listen itself, as no events are drained before
  // the check.
  auto subscription = measuring->deviceToMeasuringInfo[1].second.measurementStream.listen([](const TesmarFrame&) {}, [&] { ended = true; });
  EXPECT_TRUE(ended);

  // Its stop writes the start file from the carried clock sync.
  f.stop();
  EXPECT_TRUE(std::filesystem::exists(f.tempFile("C_start.json")));
  // No clock sync was carried for W, so there is nothing to write a start file from.
  EXPECT_FALSE(std::filesystem::exists(f.tempFile("W_start.json")));
}

TEST(TesmarMeasuringDevicesTest, AMeasurementIsResumedFromEveryStateWithoutOne) {
  // Idle is the untouched fixture, error comes from a failed clock sync during the start, and done
  // from a start followed by a stop. A new fixture per round keeps the cases apart.
  for (const char* from : {"idle", "error", "done"}) {
    SCOPED_TRACE(from);
    MeasuringFixture f;
    auto a = f.device("A");
    if (std::string(from) == "error") f.script("A").failTimeSync = true;
    if (std::string(from) != "idle") f.start({{a, devicesConfigured()}});
    if (std::string(from) == "done") f.stop();
    // Clock syncs and timestamp are left empty here, so a resume has to work from the devices and
    // the id alone.
    f.bloc->add(ContinueMeasuringWithStaleDevices{{{f.device("C"), devicesConfigured()}}, "resumed", {}, std::nullopt});
    testing::drainEvents();
    const auto* measuring = f.bloc->state().measuring();
    ASSERT_NE(measuring, nullptr) << f.bloc->state().toString();
    EXPECT_EQ(measuring->measurementId, "resumed");
    EXPECT_TRUE(measuring->continuedWithoutStart);
    EXPECT_EQ(measuring->deviceIds(), std::vector<std::string>{"C"});
  }
}

}  // namespace
}  // namespace quantorium
