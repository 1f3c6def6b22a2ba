/*
 * Drives the measuring bloc through whole measurements and checks the states it publishes, its
 * logs, the files it writes and the state it persists. A test scripts its devices and cameras,
 * adds events, then lets the queue run by draining, pumping or settling before it looks at the
 * result. Time comes from the fixture's clock, which tests advance by hand, so timeouts are
 * crossed without waiting for them. Gates hold a device's clock read open, which freezes the bloc
 * in Starting or Stopping while further events are added. The later tests share reach(), which
 * brings a fresh fixture into a chosen state and forgets the states published on the way.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

#include "camera/measurement_video_timing_store.h"
#include "measuring_fixture.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::MeasuringFixture;
using testing::ScriptedCamera;

// A configuration that counts as present: the first test expects hasConfiguration() to be true for
// it and false for TesmarConfiguration::empty(). Pass tesmarId where a test looks clocks up by the
// configuration's id as well as by the device's.
TesmarConfiguration blocConfigured(const std::string& tesmarId = "") {
  return TesmarConfiguration::empty().withPressureCutOffkPa(1.0).withHardwareIdentifiers(
      TesmarHardwareIdentifiers().withTesmarId(tesmarId));
}

// Checks the form of a version 4 UUID: 36 characters, dashes in four fixed places, hex digits
// elsewhere, '4' as the version digit and one of 8, 9, a or b as the variant digit. The length is
// tested first because text[14] and text[19] are read without a bounds check.
bool isUuidV4(const std::string& text) {
  if (text.size() != 36 || text[14] != '4') return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Compares two booleans, so it rejects both a missing dash at a dash position and a stray dash
    // anywhere else.
    if (dash != (text[i] == '-')) return false;
    // The cast matters because isxdigit has undefined behaviour for a negative char, which a
    // non-ASCII byte can be.
    if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  // The variant digit must be lower case here, although isxdigit accepts upper-case digits
  // elsewhere: an 'A' at index 19 fails the check.
  return std::string("89ab").find(text[19]) != std::string::npos;
}

// A device without a configuration is measured like the others and keeps its place in the list;
// only its hasConfiguration() differs. The persisted context must agree with the published state
// on the measurement id and the starting timestamp, and must hold one start clock per device.
TEST(TesmarMeasuringBlocTest, AStartSynchronisesStartsAndPersistsThenMeasures) {
  MeasuringFixture f;
  auto a = f.device("A");
  auto b = f.device("B");
  const auto& state = f.start({{a, blocConfigured()}, {b, TesmarConfiguration::empty()}});

  EXPECT_EQ(f.kinds(), (std::vector<std::string>{"TesmarMeasuringStateStarting", "TesmarMeasuringStateMeasuring"}));
  ASSERT_TRUE(state.is<TesmarMeasuringStateMeasuring>());
  const auto* measuring = state.measuring();
  EXPECT_TRUE(isUuidV4(measuring->measurementId)) << measuring->measurementId;
  EXPECT_EQ(measuring->startingTimestamp, DateTime::utc(1'765'000'000'000'000));
  EXPECT_FALSE(measuring->continuedWithoutStart);
  EXPECT_EQ(measuring->deviceIds(), (std::vector<std::string>{"A", "B"}));
  EXPECT_TRUE(measuring->deviceToMeasuringInfo[0].second.hasConfiguration());
  EXPECT_FALSE(measuring->deviceToMeasuringInfo[1].second.hasConfiguration());
  EXPECT_EQ(f.bloc->measuringDeviceIds(), (std::set<std::string>{"A", "B"}));
  // Without cameras no corrected clock is read and no timing record is written.
  EXPECT_EQ(f.script("A").getTimeSyncCalls, 0);
  EXPECT_FALSE(std::filesystem::exists(f.dir.path() / "videos"));

  ASSERT_EQ(f.bloc->timeSyncsStart().size(), 2u);
  EXPECT_EQ(f.bloc->timeSyncsStart()[0].first, "A");
  const auto& context = f.persisted->state();
  EXPECT_EQ(context.measurementId(), measuring->measurementId);
  EXPECT_EQ(context.timeSyncsStart().size(), 2u);
  EXPECT_EQ(context.startingTimestamp(), measuring->startingTimestamp);
  EXPECT_TRUE(f.log.contains("tesmarMeasurementBloc: Measurement ID: " + measuring->measurementId));
}

// Where the start fails decides the clean-up. A failed clock sync or unreadable options come
// before any device is started, so there are no start or stop calls. Once starting has begun, a
// refusal still leads to one stop call on each device, including the one that refused. In both
// cases the bloc must hold no clocks and the persisted state no measurement id.
TEST(TesmarMeasuringBlocTest, AFailedStartEndsInErrorHavingStartedNothingItCannotStop) {
  struct Case {
    const char* name;
    std::function<void(MeasuringFixture&)> script;
    int cameras;
    const char* log;
    int expectedStartCalls;  // per device
    int expectedStopCalls;   // per device
    bool camerasLeftRecording;
  };
  // In the second case only C refuses, yet A, B and C each expect one start and one stop: a
  // refusal does not keep the others from being asked, and afterwards they are all told to stop.
  // Both counts are per device, not totals.
  const Case cases[] = {
      {"clock sync fails on one of three", [](auto& f) { f.script("B").failTimeSync = true; }, 1,
       "Failed to set time sync on some devices", 0, 0, false},
      {"one device refuses to start", [](auto& f) { f.script("C").failStart = true; }, 1,
       "Failed to start measurement on 1 device", 1, 1, false},
      {"two devices refuse to start", [](auto& f) { f.script("A").failStart = f.script("C").failStart = true; }, 0,
       "Failed to start measurement on 2 devices", 1, 1, false},
      {"the options cannot be read", [](auto& f) { f.optionsThrow = true; }, 1,
       "Cannot read video synchronization settings: settings unreadable", 0, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MeasuringFixture f;
    DeviceToConfig devices{{f.device("A"), blocConfigured()}, {f.device("B"), blocConfigured()}, {f.device("C"), blocConfigured()}};
    std::vector<std::shared_ptr<ScriptedCamera>> cameras;
    std::vector<CameraPtr> given;
    // emplace_back returns the element it added, so both vectors share the same camera: one is
    // handed to the start, the other keeps the scripted type so that its recording flag can be
    // read afterwards.
    for (int i = 0; i < c.cameras; ++i) given.push_back(cameras.emplace_back(std::make_shared<ScriptedCamera>("Cam", "cam")));
    c.script(f);
    const auto& state = f.start(devices, given);

    ASSERT_TRUE(state.is<TesmarMeasuringStateError>()) << state.toString();
    // The error state carries the requested devices with their configurations, unchanged, even
    // when just one of them caused the failure.
    EXPECT_EQ(state.as<TesmarMeasuringStateError>()->deviceToConfig, devices);
    EXPECT_TRUE(f.log.contains(c.log));
    for (const char* id : {"A", "B", "C"}) {
      EXPECT_EQ(f.script(id).startCalls, c.expectedStartCalls) << id;
      EXPECT_EQ(f.script(id).stopCalls, c.expectedStopCalls) << id;
    }
    for (const auto& camera : cameras) EXPECT_EQ(camera->recording, c.camerasLeftRecording);
    EXPECT_TRUE(f.bloc->timeSyncsStart().empty());
    EXPECT_TRUE(f.bloc->timeSyncsEnd().empty());
    EXPECT_FALSE(f.persisted->state().measurementId().has_value());
  }
}

// One failing camera out of three is dropped and the measurement goes on with the other two; the
// start is refused only when no camera records. A file name is built from the cleaned camera name,
// a time stamp and the camera's index in the request.
TEST(TesmarMeasuringBlocTest, CamerasRecordBesideTheDevicesAndOnlyAllFailingStopsTheStart) {
  MeasuringFixture f;
  // The 120 ms delay is stored for cam-1 only. The timing record below must therefore show 120 for
  // the first video and 0 for the second, whose camera has no setting.
  f.cameraSettings->updateCaptureSettings("cam-1", std::nullopt, 120);
  auto first = std::make_shared<ScriptedCamera>("Cam 1", "cam-1");
  auto second = std::make_shared<ScriptedCamera>("Cam 1", "cam-2");  // same name, another file
  auto broken = std::make_shared<ScriptedCamera>("!!", "cam-3");
  broken->failStart = true;
  const auto& state = f.start({{f.device("A"), blocConfigured("T-A")}}, {first, second, broken});

  ASSERT_TRUE(state.is<TesmarMeasuringStateMeasuring>()) << state.toString();
  const auto* measuring = state.measuring();
  ASSERT_EQ(measuring->cameraToVideoPath.size(), 2u);
  const auto day = formatIso8601Local(f.clock.now()).substr(0, 10);
  // Keeps date and time to the second and replaces the colons, so a time of 10:15:30 appears as
  // 10-15-30. It is worked out after the start, so the fixture's clock must not have moved on by a
  // second since the names were made.
  const auto stamp = [&] {
    auto s = formatIso8601Local(f.clock.now()).substr(0, 19);
    std::replace(s.begin(), s.end(), ':', '-');
    return s;
  }();
  // Both cameras are called "Cam 1" and start in the same second, so the trailing index is all
  // that keeps their files apart.
  EXPECT_EQ(measuring->videoPaths()[0], (f.dir.path() / "videos" / day / ("Cam_1_" + stamp + "_0.mp4")).string());
  EXPECT_EQ(measuring->videoPaths()[1], (f.dir.path() / "videos" / day / ("Cam_1_" + stamp + "_1.mp4")).string());
  // Nothing usable is left of "!!", so the name falls back to "camera". The index is 2 because it
  // counts positions in the request, not successful recordings.
  EXPECT_EQ(broken->recordingPaths.at(0), (f.dir.path() / "videos" / day / ("camera_" + stamp + "_2.mp4")).string());
  EXPECT_TRUE(f.log.contains("Failed to start recording on some cameras (continuing with 2/3): [!!]"));

  auto timing = testing::runTask(MeasurementVideoTimingStore(f.storage).read(measuring->measurementId));
  ASSERT_TRUE(timing.isSuccess() && timing.value().has_value()) << timing.toString();
  const auto& record = *timing.value();
  EXPECT_EQ(record.videoPaths, measuring->videoPaths());
  EXPECT_EQ(record.cameraDelaysMs, (std::map<std::string, std::int64_t>{{measuring->videoPaths()[0], 120}, {measuring->videoPaths()[1], 0}}));
  EXPECT_EQ(record.synchronizationOptions, (VideoSynchronizationOptions{true, false}));
  // The corrected clock of the device, under its id and its configuration's id.
  const DeviceClockSample corrected{11000, 3005, 5};
  // The same sample is expected under two keys, so a reader that knows either the device id or the
  // configuration's id finds it.
  EXPECT_EQ(record.startClocks, (std::map<std::string, DeviceClockSample>{{"A", corrected}, {"T-A", corrected}}));

  // All cameras failing: no device is started.
  MeasuringFixture g;
  auto only = std::make_shared<ScriptedCamera>("Cam", "cam");
  only->failStart = true;
  EXPECT_TRUE(g.start({{g.device("A"), blocConfigured()}}, {only}).is<TesmarMeasuringStateError>());
  // Zero start calls show that cameras are started before devices: with no camera recording, the
  // start ends before any device is touched.
  EXPECT_EQ(g.script("A").startCalls, 0);
  EXPECT_TRUE(g.log.contains("Failed to start recording on all cameras"));
}

// The limit is checked from both sides: at 7.9 s the bloc is still Starting, and at 8.1 s it has
// given up on B. Missing frames do not cancel the measurement, which goes on in the error variant
// with both devices still listed.
TEST(TesmarMeasuringBlocTest, ADeviceWithoutAFirstFrameWithinEightSecondsLeavesTheMeasurementRunningWithError) {
  MeasuringFixture f;
  auto a = f.device("A");
  auto b = f.device("B");
  f.script("B").frameOnStart = false;
  f.bloc->add(StartMeasuring{{{a, blocConfigured()}, {b, blocConfigured()}}, {}});
  // The clock may be moved only once B has been started. Advanced earlier, the 7.9 s would not
  // count towards the wait for its first frame.
  ASSERT_TRUE(testing::pumpUntil([&] { return f.script("B").startCalls == 1; }, 10s));
  f.clock.advance(7900ms);
  testing::drainEvents();
  EXPECT_TRUE(f.bloc->state().is<TesmarMeasuringStateStarting>());
  f.clock.advance(200ms);
  f.settle();
  ASSERT_TRUE(f.bloc->state().is<TesmarMeasuringWithError>()) << f.bloc->state().toString();
  EXPECT_TRUE(f.log.contains("Measurement stream timed out after 0:00:08.000000, "));
  EXPECT_EQ(f.bloc->measuringDeviceIds(), (std::set<std::string>{"A", "B"}));
  EXPECT_EQ(f.script("A").stopCalls, 0);  // the others keep measuring

  const auto& done = f.stop();
  ASSERT_TRUE(done.is<TesmarMeasuringStateDone>());
  // Both devices stop normally here; the flag is set because the measurement was already running
  // with an error when the stop came.
  EXPECT_TRUE(done.as<TesmarMeasuringStateDone>()->stoppedWithError);

  // A stream that ends without a frame fails its wait at once.
  MeasuringFixture g;
  auto c = g.device("C");
  g.script("C").frameOnStart = false;
  g.bloc->add(StartMeasuring{{{c, blocConfigured()}}, {}});
  ASSERT_TRUE(testing::pumpUntil([&] { return g.script("C").startCalls == 1; }, 10s));
  // No time is advanced in this part, so the end of the stream itself must complete the wait, not
  // the eight-second limit.
  g.script("C").endFrames();
  g.settle();
  EXPECT_TRUE(g.bloc->state().is<TesmarMeasuringWithError>());
}

// Neither a stop that needs retries nor an end clock that cannot be read marks the measurement as
// stopped with an error. The missing clock costs only B's end file; A's end clock is still written
// and B's start clock is kept.
TEST(TesmarMeasuringBlocTest, AStopWritesTheClockRecordsAndClearsTheContext) {
  MeasuringFixture f;
  auto camera = std::make_shared<ScriptedCamera>("Cam", "cam");
  auto a = f.device("A");
  auto b = f.device("B");
  f.start({{a, blocConfigured("T-A")}, {b, blocConfigured()}}, {camera});
  // Taken as a copy before the stop, because the measuring state it comes from is replaced by
  // Stopping and then Done.
  const auto id = f.bloc->state().measuring()->measurementId;
  f.script("A").stopFailuresLeft = 2;  // the third attempt succeeds
  f.script("B").failGetTimeSync = true;

  // The time given with the stop is what the timing record must show as the requested stop, rather
  // than the host clock.
  const auto& state = f.stop(1'765'000'000'500'000);
  ASSERT_TRUE(state.is<TesmarMeasuringStateDone>()) << state.toString();
  EXPECT_FALSE(state.as<TesmarMeasuringStateDone>()->stoppedWithError);
  EXPECT_EQ(state.as<TesmarMeasuringStateDone>()->measurementId, id);
  // Index 2 follows Starting at 0 and Measuring at 1.
  EXPECT_EQ(f.kinds().at(2), "TesmarMeasuringStateStopping");
  EXPECT_EQ(f.script("A").stopCalls, 3);
  EXPECT_FALSE(camera->recording);

  for (const char* file : {"A_start.json", "A_end.json", "B_start.json"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(testing::jqKeys(f.tempFile(file)), R"(["sendTimes","deviceTimes","recvTimes","roundTripDelays","offsets"])");
  }
  // Compares the whole text, so key order and number formatting of the file are fixed along with
  // the values.
  EXPECT_EQ(testing::readAll(f.tempFile("A_end.json")), f.script("A").endSync.toJson().dump());
  EXPECT_FALSE(std::filesystem::exists(f.tempFile("B_end.json")));  // its end clock was not read
  EXPECT_TRUE(f.log.contains("Failed to get time sync from all devices"));

  auto timing = testing::runTask(MeasurementVideoTimingStore(f.storage).read(id));
  ASSERT_TRUE(timing.isSuccess() && timing.value().has_value());
  EXPECT_EQ(timing.value()->stopRequestedHostTimeUs, 1'765'000'000'500'000);
  EXPECT_EQ(timing.value()->endClocks.at("T-A"), (DeviceClockSample{13000, 5010, 10}));
  EXPECT_EQ(timing.value()->startClocks.size(), 3u);  // A, T-A and B, kept from the start
  ASSERT_EQ(f.archive->saved.size(), 1u);
  EXPECT_EQ(f.archive->saved[0].first, id);
  EXPECT_EQ(f.archive->saved[0].second, (std::vector<std::string>{camera->recordingPaths.at(0)}));

  // After a completed stop the persisted context equals a default-constructed one, so no trace of
  // the finished measurement is left in it.
  EXPECT_EQ(f.persisted->state(), PersistedMeasurementState());
  EXPECT_TRUE(f.bloc->timeSyncsStart().empty());
  EXPECT_TRUE(f.bloc->timeSyncsEnd().empty());
  EXPECT_TRUE(f.bloc->measuringDeviceIds().empty());
}

// Three failed attempts are the limit: B is given up, but the bloc still reaches Done with the
// measurement's id, marked as stopped with an error. A is called once, so the retries go only to
// devices that are still measuring.
TEST(TesmarMeasuringBlocTest, ADeviceThatWillNotStopStillLeavesASavableMeasurement) {
  MeasuringFixture f;
  auto a = f.device("A");
  auto b = f.device("B");
  f.start({{a, blocConfigured()}, {b, blocConfigured()}});
  const auto id = f.bloc->state().measuring()->measurementId;
  f.script("B").stopFailuresLeft = 3;

  const auto& state = f.stop();
  ASSERT_TRUE(state.is<TesmarMeasuringStateDone>()) << state.toString();
  EXPECT_TRUE(state.as<TesmarMeasuringStateDone>()->stoppedWithError);
  EXPECT_EQ(state.as<TesmarMeasuringStateDone>()->measurementId, id);
  EXPECT_EQ(f.script("B").stopCalls, 3);
  EXPECT_EQ(f.script("A").stopCalls, 1);
  EXPECT_TRUE(f.log.contains("Devices still measuring after 3 stop attempts: B"));
  // The clock records of both devices are kept for the recording.
  EXPECT_TRUE(std::filesystem::exists(f.tempFile("A_start.json")));
  EXPECT_TRUE(std::filesystem::exists(f.tempFile("B_end.json")));
}

// Storage trouble must not block a stop. A failing archive is logged and the bloc still reaches
// Done, and a timing record that has gone missing is written anew with the stop data, leaving
// start clocks, delays and options at their defaults.
TEST(TesmarMeasuringBlocTest, StopHandsVideosOnAndSurvivesAFailingArchiveAndAMissingStartRecord) {
  MeasuringFixture f;
  auto camera = std::make_shared<ScriptedCamera>("Cam", "cam");
  f.start({{f.device("A"), blocConfigured()}}, {camera});
  const auto id = f.bloc->state().measuring()->measurementId;
  std::filesystem::remove(MeasurementVideoTimingStore(f.storage).pathOf(id));
  f.archive->fail = true;
  // Moves the host clock away from the start, so that the stop time recorded below cannot be
  // mistaken for the starting time.
  f.clock.advance(3s);
  const auto& state = f.stop(std::nullopt);
  EXPECT_TRUE(state.is<TesmarMeasuringStateDone>());
  EXPECT_TRUE(f.log.contains("Failed to save videos for measurement " + id + ": archive unavailable"));

  auto timing = testing::runTask(MeasurementVideoTimingStore(f.storage).read(id));
  ASSERT_TRUE(timing.isSuccess() && timing.value().has_value());
  EXPECT_TRUE(timing.value()->startClocks.empty());
  EXPECT_TRUE(timing.value()->cameraDelaysMs.empty());
  EXPECT_EQ(timing.value()->synchronizationOptions, VideoSynchronizationOptions{});
  // Without a stop time the host clock at the stop is recorded.
  EXPECT_EQ(timing.value()->stopRequestedHostTimeUs, toMicrosecondsSinceEpoch(f.clock.now()));

  // A record that belongs to another measurement is not overwritten, and the stop still completes.
  MeasuringFixture g;
  g.start({{g.device("A"), blocConfigured()}}, {std::make_shared<ScriptedCamera>("Cam", "cam")});
  const auto otherId = g.bloc->state().measuring()->measurementId;
  const MeasurementVideoTimingStore store(g.storage);
  const auto foreign = MeasurementVideoTimingStore::encode("someone-else", MeasurementVideoTiming{});
  // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
  // closed before the stop reads it.
  std::ofstream(store.pathOf(otherId)) << foreign;
  EXPECT_TRUE(g.stop().is<TesmarMeasuringStateDone>());
  EXPECT_TRUE(g.log.contains("Cannot persist video synchronization: Invalid video timing session"));
  EXPECT_EQ(testing::readAll(store.pathOf(otherId)), foreign);
}

// The stop and the identification are added while the start is still waiting for A's clock sync.
// Neither may take effect until the gate opens; then the start runs to Measuring, the stop to
// Done, and the identification publishes Done a second time.
TEST(TesmarMeasuringBlocTest, EventsAreHandledOneAtATimeInArrivalOrder) {
  MeasuringFixture f;
  auto gate = std::make_shared<testing::Gate>();
  auto a = f.device("A");
  f.script("A").syncGate = gate;
  f.bloc->add(StartMeasuring{{{a, blocConfigured()}}, {}});
  f.bloc->add(StopMeasuring{{}, 1});
  f.bloc->add(SetMeasurementIdentification{MeasurementIdentification(), true});
  testing::drainEvents();
  EXPECT_TRUE(f.bloc->state().is<TesmarMeasuringStateStarting>());
  EXPECT_EQ(f.script("A").stopCalls, 0);
  gate->open();
  f.settle();
  EXPECT_EQ(f.kinds(), (std::vector<std::string>{"TesmarMeasuringStateStarting", "TesmarMeasuringStateMeasuring",
                                                 "TesmarMeasuringStateStopping", "TesmarMeasuringStateDone",
                                                 "TesmarMeasuringStateDone"}));
  EXPECT_TRUE(f.states.back().identificationFromDatabase());
  // Index 3 is the Done published by the stop. Its flag is still false, which shows that the
  // identification was not applied ahead of its turn.
  EXPECT_FALSE(f.states[3].identificationFromDatabase());
}

// Drives a fixture into each state of the holder.
enum class Reach { idle, starting, measuring, withError, stopping, done, error };

// The fixture is held by pointer, so its address stays the same when this is returned and
// references into it remain valid. In the starting and stopping cases the gate is still closed.
struct Reached {
  std::unique_ptr<MeasuringFixture> f;
  std::shared_ptr<testing::Gate> gate;
};

// Brings device "A" to the target by real events, not by setting a state. After starting or
// stopping, the caller has to open the gate and settle, or the held event never finishes.
Reached reach(Reach target) {
  Reached r{std::make_unique<MeasuringFixture>(), std::make_shared<testing::Gate>()};
  auto& f = *r.f;
  auto a = f.device("A");
  switch (target) {
    case Reach::idle:
      break;
    case Reach::starting:
      f.script("A").syncGate = r.gate;
      f.bloc->add(StartMeasuring{{{a, blocConfigured()}}, {}});
      testing::drainEvents();
      break;
    case Reach::measuring:
      f.start({{a, blocConfigured()}});
      break;
    case Reach::withError:
      f.script("A").frameOnStart = false;
      f.bloc->add(StartMeasuring{{{a, blocConfigured()}}, {}});
      // As in the eight-second test, the device must have been started before the clock jumps. The
      // 9 s that follow are beyond the limit, so the bloc ends in the error variant.
      testing::pumpUntil([&] { return f.script("A").startCalls == 1; }, 10s);
      f.clock.advance(9s);
      f.settle();
      break;
    case Reach::stopping: {
      f.start({{a, blocConfigured()}});
      // The end clock read waits at the gate.
      f.script("A").getSyncGate = r.gate;
      f.bloc->add(StopMeasuring{{}, 1});
      testing::drainEvents();
      break;
    }
    case Reach::done:
      f.start({{a, blocConfigured()}});
      f.stop();
      break;
    case Reach::error:
      f.script("A").failTimeSync = true;
      f.start({{a, blocConfigured()}});
      break;
  }
  // Drops the states published on the way, so callers can treat whatever is in f.states as the
  // effect of their own event.
  f.states.clear();
  return r;
}

// Each case sends an event to a state that does not accept it and expects no published state and
// an unchanged current one. Some are reported with a log line; for the others a null log means
// that no further warning may appear.
TEST(TesmarMeasuringBlocTest, EventsInTheWrongStateAreLoggedOrIgnoredAndChangeNothing) {
  struct Case {
    const char* name;
    Reach state;
    std::function<TesmarMeasuringEvent(MeasuringFixture&)> event;
    const char* log;  // null: nothing may be logged at warning
  };
  const auto start = [](MeasuringFixture& f) -> TesmarMeasuringEvent { return StartMeasuring{{{f.device("N"), blocConfigured()}}, {}}; };
  const auto noDevices = [](MeasuringFixture&) -> TesmarMeasuringEvent { return StartMeasuring{}; };
  const auto stopped = [](MeasuringFixture&) -> TesmarMeasuringEvent { return MeasuringDeviceStoppedMeasurement{"A"}; };
  const auto rejoin = [](MeasuringFixture& f) -> TesmarMeasuringEvent { return StaleDevicesReconnected{{{f.device("A"), blocConfigured()}}}; };
  const auto attach = [](MeasuringFixture& f) -> TesmarMeasuringEvent {
    auto device = f.device("R", TesmarMeasurementStatus::inProgress);
    f.hubConnected.push_back(device);
    return AttachRunningDevices{{{device, blocConfigured()}}};
  };
  const auto resume = [](MeasuringFixture& f) -> TesmarMeasuringEvent {
    return ContinueMeasuringWithStaleDevices{{{f.device("R"), blocConfigured()}}, "id", {}, std::nullopt};
  };
  const Case cases[] = {
      {"start while measuring", Reach::measuring, start, nullptr},
      {"start while with error", Reach::withError, start, nullptr},
      {"start while done", Reach::done, start, nullptr},
      {"start without devices while idle", Reach::idle, noDevices, "Start measuring called with no devices"},
      {"start without devices while measuring", Reach::measuring, noDevices, "Start measuring called with no devices"},
      {"device stopped while idle", Reach::idle, stopped, "_handleDeviceStoppedMeasuring called in wrong state: TesmarMeasuringStateIdle"},
      {"device stopped while done", Reach::done, stopped, "_handleDeviceStoppedMeasuring called in wrong state: TesmarMeasuringStateDone"},
      {"device stopped while error", Reach::error, stopped, "_handleDeviceStoppedMeasuring called in wrong state: TesmarMeasuringStateError"},
      {"rejoin while idle", Reach::idle, rejoin, "_updateMeasuringDevices called while not measuring. Current state: TesmarMeasuringStateIdle"},
      {"rejoin while error", Reach::error, rejoin, "_updateMeasuringDevices called while not measuring. Current state: TesmarMeasuringStateError"},
      {"attach while done", Reach::done, attach, nullptr},
      {"attach while error", Reach::error, attach, nullptr},
      {"attach to a started measurement", Reach::measuring, attach, nullptr},
      {"continue while measuring", Reach::measuring, resume, nullptr},
      {"continue while with error", Reach::withError, resume, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = reach(c.state);
    auto& f = *r.f;
    const auto before = f.bloc->state();
    // Reaching an error state can log warnings of its own, so the count is compared with this
    // value instead of with zero.
    const auto warningsBefore = f.log.count("(warning)");
    f.bloc->add(c.event(f));
    testing::drainEvents();
    if (c.log) {
      EXPECT_TRUE(f.log.contains(std::string("tesmarMeasurementBloc: ") + c.log));
    } else {
      EXPECT_EQ(f.log.count("(warning)"), warningsBefore);
    }
    // The call to front() is reached only when the check fails, because gtest evaluates the
    // streamed message in the failing branch alone; with an empty list it is not run.
    EXPECT_TRUE(f.states.empty()) << f.states.front().toString();
    EXPECT_EQ(f.bloc->state(), before);
    r.gate->open();
    f.settle();
  }
}

// Outside a measurement the devices named in the event are each asked to stop once, without the
// three attempts a running measurement makes. A failure is logged and leaves both the other device
// and the bloc's state alone.
TEST(TesmarMeasuringBlocTest, AStopOutsideAMeasurementStopsTheListedDevicesOneByOne) {
  for (Reach state : {Reach::idle, Reach::done, Reach::error}) {
    auto r = reach(state);
    auto& f = *r.f;
    const auto before = f.bloc->state();
    auto x = f.device("X");
    auto y = f.device("Y");
    // More failures than a retrying stop would use up, so the single call expected on Y shows that
    // nothing is repeated, not that a retry succeeded.
    f.script("Y").stopFailuresLeft = 5;
    f.bloc->add(StopMeasuring{{x, y}, std::nullopt});
    f.settle();
    EXPECT_EQ(f.bloc->state(), before);
    EXPECT_EQ(f.script("X").stopCalls, 1);
    EXPECT_EQ(f.script("Y").stopCalls, 1);
    EXPECT_TRUE(f.log.contains("Stop measuring event added while not measuring"));
    EXPECT_TRUE(f.log.contains("Stopped measuring on device X"));
    EXPECT_TRUE(f.log.contains("Failed to stop measuring on device Y"));
  }
}

// Starting and stopping give an empty list although devices are involved in both; only Measuring
// and its error variant report ids.
TEST(TesmarMeasuringBlocTest, MeasuringDeviceIdsListOnlyARunningMeasurement) {
  const std::pair<Reach, bool> cases[] = {{Reach::idle, false},      {Reach::starting, false}, {Reach::measuring, true},
                                          {Reach::withError, true},  {Reach::stopping, false}, {Reach::done, false},
                                          {Reach::error, false}};
  for (const auto& [state, running] : cases) {
    auto r = reach(state);
    EXPECT_EQ(r.f->bloc->measuringDeviceIds().empty(), !running) << r.f->bloc->state().toString();
    // Lets a start or stop held at the gate finish before the fixture is destroyed at the end of
    // the pass.
    r.gate->open();
    r.f->settle();
  }
}

// Starting and stopping are left out because events are handled one at a time: an identification
// added there waits until the start or stop has ended.
TEST(TesmarMeasuringBlocTest, ANewIdentificationKeepsTheKindAndClearsTheLastLeftDevice) {
  for (Reach state : {Reach::idle, Reach::measuring, Reach::withError, Reach::done, Reach::error}) {
    auto r = reach(state);
    auto& f = *r.f;
    const auto kind = f.bloc->state().kind().index();
    const MeasurementIdentification identification(MeasurementIdentificationField{"Patient", "P-1"}, std::nullopt,
                                                   std::nullopt, std::nullopt);
    f.bloc->add(SetMeasurementIdentification{identification, true});
    testing::drainEvents();
    EXPECT_EQ(f.bloc->state().kind().index(), kind);
    EXPECT_EQ(f.bloc->state().measurementIdentification(), identification);
    EXPECT_TRUE(f.bloc->state().identificationFromDatabase());
    ASSERT_EQ(f.states.size(), 1u);
    // The same again publishes nothing.
    f.bloc->add(SetMeasurementIdentification{identification, true});
    testing::drainEvents();
    EXPECT_EQ(f.states.size(), 1u);
  }
  // A measurement whose device left: the new state has no problematic device.
  MeasuringFixture f;
  f.start({{f.device("A"), blocConfigured()}, {f.device("B"), blocConfigured()}});
  f.bloc->add(MeasuringDeviceStoppedMeasurement{"B"});
  testing::drainEvents();
  // Losing B leaves the measurement running and only records which device left. This makes sure
  // there is something to clear before the next event is sent.
  ASSERT_EQ(f.bloc->state().measuring()->problematicDeviceId, "B");
  f.bloc->add(SetMeasurementIdentification{std::nullopt, false});
  testing::drainEvents();
  EXPECT_TRUE(f.bloc->state().is<TesmarMeasuringStateMeasuring>());
  EXPECT_FALSE(f.bloc->state().measuring()->problematicDeviceId.has_value());
}

// The state and the stored clocks are decided separately. Idle publishes nothing new but still has
// its clocks cleared, Done and Error do both, and a running measurement keeps state and clocks.
TEST(TesmarMeasuringBlocTest, ResetReturnsToIdleOnlyAfterAMeasurementAndNeverEmptiesARunningOne) {
  struct Case {
    Reach state;
    bool toIdle;
    bool clears;
  };
  const Case cases[] = {{Reach::idle, false, true},       {Reach::done, true, true}, {Reach::error, true, true},
                        {Reach::measuring, false, false}, {Reach::withError, false, false}};
  for (const auto& c : cases) {
    auto r = reach(c.state);
    auto& f = *r.f;
    SCOPED_TRACE(f.bloc->state().toString());
    const auto before = f.bloc->state();
    // Plants a clock in memory, and the next line one in the persisted state. Without them the
    // lists could already be empty in Idle, Done or Error, and the checks for clearing would prove
    // nothing.
    f.bloc->timeSyncsStart().emplace_back("Z", TimeSync{});
    f.persisted->saveTimeSyncStarts({{"Z", TimeSync{}}});
    f.bloc->add(ResetMeasuringState{});
    testing::drainEvents();
    // Idle has toIdle set to false because it does not change, yet it is still Idle afterwards,
    // hence the second condition.
    EXPECT_EQ(f.bloc->state().is<TesmarMeasuringStateIdle>(), c.toIdle || c.state == Reach::idle);
    if (!c.toIdle) EXPECT_EQ(f.bloc->state(), before);
    EXPECT_EQ(f.bloc->timeSyncsStart().empty(), c.clears);
    EXPECT_EQ(f.persisted->state().timeSyncsStart().empty(), c.clears);
    r.gate->open();
    f.settle();
  }
  // A new start is accepted from Error without a reset.
  auto r = reach(Reach::error);
  r.f->script("A").failTimeSync = false;
  EXPECT_TRUE(r.f->start({{r.f->device("A"), blocConfigured()}}).is<TesmarMeasuringStateMeasuring>());
}

// Two quartets of shear channels on a 2 x 4 matrix.
TesmarConfiguration shearConfigured() {
  // Builds eight cells, matching the 2 x 4 matrix below. The quartet is i / 4 and the role i % 4,
  // so i = 5 gives "shear:1:xn". No cell is an ordinary pressure cell, which is what the last test
  // relies on.
  std::vector<TesmarSensorCell> cells;
  const char* roles[] = {"xp", "xn", "yp", "yn"};
  for (int i = 0; i < 8; ++i) {
    const double x = i;
    cells.emplace_back("shear:" + std::to_string(i / 4) + ":" + roles[i % 4], i,
                       std::vector<Point3>{{x, 0, 0}, {x + 1, 0, 0}, {x + 1, 1, 0}}, i, TesmarSensorCellStatus::ok);
  }
  return blocConfigured().withSensorGeometry(TesmarSensorGeometry(
      {}, "none", ElectricalInformation({2, 4}, TesmarScanningMask(std::vector<std::vector<bool>>(2, std::vector<bool>(4, true)))),
      cells));
}

// The frames held while the start is published are dropped once it is, whether or not a recording
// took them: a device no recording takes would otherwise hold every frame of the measurement.
TEST(TesmarMeasuringBlocTest, FramesHeldAtTheStartAreReleasedWhenNoRecordingTakesThem) {
  MeasuringFixture f;
  auto a = f.device("A");
  const auto& state = f.start({{a, blocConfigured()}});
  const auto* measuring = state.measuring();
  ASSERT_NE(measuring, nullptr);
  const auto& early = measuring->deviceToMeasuringInfo[0].second.earlyFrames;
  ASSERT_NE(early, nullptr);
  int adjusted = 0;
  auto counting = measuring->deviceToMeasuringInfo[0].second.adjustedStream.listen([&](const AdjustedTesmarFrame&) { ++adjusted; });
  for (int n = 0; n < 50; ++n) f.script("A").sendFrame();
  // Waiting for all 50 adjusted frames proves that they have passed through the bloc. Only then
  // does an empty hold mean they were let go, not that they had yet to arrive.
  ASSERT_TRUE(testing::pumpUntil([&] { return adjusted == 50; }, std::chrono::seconds(10)));
  EXPECT_TRUE(early->take().empty());
}

// The adjusted stream of such a device exists but ends at once, so a listener gets its end
// callback instead of waiting for frames that will not come.
TEST(TesmarMeasuringBlocTest, AShearOrEmptyConfigurationGetsNoAdjustedFrames) {
  MeasuringFixture f;
  auto a = f.device("A");
  auto b = f.device("B");
  auto c = f.device("C");
  const auto& state = f.start({{a, blocConfigured()}, {b, shearConfigured()}, {c, TesmarConfiguration::empty()}});
  const auto* measuring = state.measuring();
  ASSERT_NE(measuring, nullptr);
  std::vector<bool> ended;
  std::vector<Subscription> listening;
  for (const auto& [device, info] : measuring->deviceToMeasuringInfo) {
    ended.push_back(false);
    // The entry is added before listening because the callback may run during the call to listen;
    // the check below does not drain events first. It captures an index, not a reference to the
    // element, since the vector grows with the next device.
    listening.push_back(info.adjustedStream.listen([](const AdjustedTesmarFrame&) {}, [&ended, i = ended.size() - 1] { ended[i] = true; }));
  }
  EXPECT_EQ(ended, (std::vector<bool>{false, true, true}));
}

}  // namespace
}  // namespace quantorium
