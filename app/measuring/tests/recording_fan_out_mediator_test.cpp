// The recording follows the measuring states: start, update with rejoined devices, stop.

#include "measuring/recording_fan_out_mediator.h"

#include <gtest/gtest.h>

#include <fstream>

#include "live_recording_test_support.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "test_support.h"
#include "tesmar_files/measurement_file_turns.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
using testing::HandDevice;

// Takes the place of the measuring bloc: a test sets each state by hand, so the mediator can be
// led through any sequence without a measurement running.
class MeasuringStates : public Cubit<TesmarMeasuringState> {
 public:
  MeasuringStates() : Cubit(TesmarMeasuringState()) {}
  void set(TesmarMeasuringState::Kind kind) { emit(TesmarMeasuringState(std::move(kind), std::nullopt, false)); }
};

// An unconfigured device differs only in its empty configuration and still has a live frame
// stream, so leaving it out has to be decided by the configuration. The stream is the device's
// current one at the time of the call, which is why a test builds a new info after rejoin().
MeasuringInfo infoOf(const HandDevice& device, bool configured = true) {
  return {configured ? device.configuration : TesmarConfiguration::empty(), {}, device.frames->stream()};
}

// Keeps the devices in the order given; the first test expects the recorded devices in that same
// order.
TesmarMeasuringStateMeasuring measuringOf(std::vector<std::pair<const HandDevice*, bool>> devices, std::string id = "m-1") {
  TesmarMeasuringStateMeasuring measuring;
  for (const auto& [device, configured] : devices) measuring.deviceToMeasuringInfo.emplace_back(device->device, infoOf(*device, configured));
  measuring.measurementId = std::move(id);
  return measuring;
}

// The order of the members matters, because their initialisers run from top to bottom: the
// serializer needs root, and the mediator needs states and serializer. A test that replaces the
// serializer must also rebuild the mediator, which was given the old one.
struct FanOutTest : ::testing::Test {
  QTemporaryDir root;
  std::shared_ptr<MeasuringStates> states = std::make_shared<MeasuringStates>();
  std::shared_ptr<const TesmarMask> activeMask;

  std::shared_ptr<TesmarSerializerBloc> serializerIn(const std::filesystem::path& folder) {
    return TesmarSerializerBloc::create(std::make_shared<FlatbufferSerializerFactory>(), testing::storageIn(folder),
                                        MeasurementFileTurns::create(),
                                        [](std::filesystem::path, std::string, FileStorageRepository) -> QCoro::Task<bool> { co_return true; });
  }
  std::shared_ptr<TesmarSerializerBloc> serializer = serializerIn(root.path().toStdString());
  // The mask is handed over as a callback, so the mediator sees whatever activeMask holds at the
  // moment it asks.
  std::unique_ptr<MeasurementBlocAndSerializerBlocMediator> mediator =
      std::make_unique<MeasurementBlocAndSerializerBlocMediator>(states, serializer, [this] { return activeMask; });

  void TearDown() override {
    // The mediator goes first, so that it no longer reacts when the two sides it connects are
    // closed.
    mediator.reset();
    serializer->close();
    states->close();
  }

  // Waits for the recording to be done and reads the file back. On a failure it records the
  // failure and returns an empty measurement, because ASSERT macros cannot be used in a function
  // that returns a value. Callers therefore have to check the size of sensorData() before indexing
  // into it.
  TesmarMeasurement finished() {
    const bool done = testing::pumpUntil([&] { return std::holds_alternative<TesmarSerializerStateDone>(serializer->state()); }, 20s);
    EXPECT_TRUE(done) << toString(serializer->state());
    if (!done) return TesmarMeasurement::empty();
    auto read = testing::await(TesmarIoMagician::createNoCache()->readMeasurementFromFile(
        std::get<TesmarSerializerStateDone>(serializer->state()).file));
    EXPECT_TRUE(read.isSuccess()) << read.toString();
    return read.isSuccess() ? read.value() : TesmarMeasurement::empty();
  }
};

TEST_F(FanOutTest, RecordsTheConfiguredDevicesAndFollowsARejoinedOne) {
  HandDevice left("left"), right("right"), bare("bare");
  activeMask = testing::maskNamed("active at start");
  // Starting alone must not open a recording; that happens with the first measuring state, which
  // carries the devices and their streams.
  states->set(TesmarMeasuringStateStarting{});
  EXPECT_TRUE(std::holds_alternative<TesmarSerializeStateInitial>(serializer->state()));
  states->set(measuringOf({{&left, true}, {&bare, false}, {&right, true}}));
  ASSERT_TRUE(std::holds_alternative<TesmarSerializerStateSerializing>(serializer->state()));
  // Kept for comparison after the rejoin: the same pointer then shows that the running recording
  // went on and no second one was begun.
  const auto recording = std::get<TesmarSerializerStateSerializing>(serializer->state()).serializer;
  // The upper bound is exclusive. The left device sends 20 frames now and 10 later, the right one
  // 10 and then 20, so both must end with 30 if nothing is lost or doubled over the rejoin.
  left.send(0, 20);
  right.send(0, 10);
  bare.send(0, 20);

  // The right device rejoins; the mask changes meanwhile, which the running file does not take.
  right.rejoin();
  activeMask = testing::maskNamed("changed later");
  auto rejoined = measuringOf({{&left, true}, {&bare, false}, {&right, true}});
  rejoined.problematicDeviceId = "right";
  states->set(rejoined);
  EXPECT_EQ(std::get<TesmarSerializerStateSerializing>(serializer->state()).serializer, recording);
  left.send(20, 30);
  right.send(10, 30);
  states->set(TesmarMeasuringStateStopping{});
  // Stopping leaves the recording open; only the done state that follows ends it.
  EXPECT_TRUE(std::holds_alternative<TesmarSerializerStateSerializing>(serializer->state()));
  states->set(TesmarMeasuringStateDone{{}, false, false, "m-1"});

  const auto measurement = finished();
  EXPECT_EQ(measurement.id(), "m-1");
  ASSERT_TRUE(measurement.metadata().mask());
  // The mask is the one active when the recording began, not the one set during it.
  EXPECT_EQ(measurement.metadata().mask()->uuid(), "active at start");
  // Two of the three devices: bare sent frames as well but had no configuration.
  ASSERT_EQ(measurement.sensorData().size(), 2u);
  EXPECT_EQ(measurement.sensorData()[0].first.offlineInformation().name(), "left");
  EXPECT_EQ(measurement.sensorData()[1].first.offlineInformation().name(), "right");
  for (const auto& [header, frames] : measurement.sensorData()) EXPECT_EQ(frames.size(), 30u) << header.offlineInformation().name();
}

TEST_F(FanOutTest, StartsAndStopsOnlyWhenTheRecordingStateAllows) {
  HandDevice device("dev"), bare("bare");
  // Done or failed without a recording: nothing to stop.
  states->set(TesmarMeasuringStateDone{{}, false, false, "m-0"});
  states->set(TesmarMeasuringStateError{});
  EXPECT_TRUE(std::holds_alternative<TesmarSerializeStateInitial>(serializer->state()));
  // Only unconfigured devices: nothing to record.
  states->set(measuringOf({{&bare, false}}));
  EXPECT_TRUE(std::holds_alternative<TesmarSerializeStateInitial>(serializer->state()));
  // No mask active: the file has none. A failed measurement stops the recording too.
  states->set(measuringOf({{&device, true}}));
  device.send(0, 5);
  states->set(TesmarMeasuringStateError{});
  // The error state still yields a complete, readable file. activeMask was never set in this test,
  // so the callback gave null.
  EXPECT_FALSE(finished().metadata().mask());
  // The recording is done and not reset: a new measurement starts no second recording.
  states->set(measuringOf({{&device, true}}, "m-2"));
  // Done blocks a new start, whereas an error does not, as the next test shows.
  EXPECT_TRUE(std::holds_alternative<TesmarSerializerStateDone>(serializer->state()));
}

TEST_F(FanOutTest, AFailedRecordingIsStartedAgainByTheNextMeasurement) {
  // An ordinary file with the name of the storage folder: nothing can be created beneath it, so
  // the recording is bound to fail.
  const auto blocked = std::filesystem::path(root.path().toStdString()) / "blocked";
  std::ofstream(blocked) << "x";
  // The old mediator is dropped before its serializer is closed and replaced; otherwise it would
  // stay attached to the closed one.
  mediator.reset();
  serializer->close();
  serializer = serializerIn(blocked);
  mediator = std::make_unique<MeasurementBlocAndSerializerBlocMediator>(states, serializer);
  HandDevice device("dev");
  states->set(measuringOf({{&device, true}}));
  states->set(TesmarMeasuringStateDone{{}, false, false, "m-1"});
  // The failure shows only once the event loop runs, so the test has to pump before looking at the
  // state.
  ASSERT_TRUE(testing::pumpUntil([&] { return std::holds_alternative<TesmarSerializerStateError>(serializer->state()); }, 20s));
  states->set(measuringOf({{&device, true}}, "m-2"));
  // Checked right after the state is set and without pumping. The folder is still blocked, so this
  // attempt would fail as well once the loop ran.
  EXPECT_TRUE(std::holds_alternative<TesmarSerializerStateSerializing>(serializer->state()));
  EXPECT_EQ(serializer->measurementId(), "m-2");
}

// A disk that cannot keep up stops the measurement (not only the file), and the finished recording
// says so, so the page can tell the user why it ended early.
TEST_F(FanOutTest, ADiskThatFallsBehindStopsTheMeasurementAndTheDoneStateSaysSo) {
  // With a limit of one byte, a single frame waiting for the writer is enough to count as falling
  // behind.
  struct TinyBacklog : SerializerFactory {
    std::shared_ptr<TesmarMeasurementSerializer> create() override {
      return TesmarMeasurementSerializer::create(Clock::system(), {}, /*backlogLimitBytes=*/1);
    }
  };
  mediator.reset();
  serializer->close();
  serializer = TesmarSerializerBloc::create(std::make_shared<TinyBacklog>(), testing::storageIn(root.path().toStdString()),
                                            MeasurementFileTurns::create(),
                                            [](std::filesystem::path, std::string, FileStorageRepository) -> QCoro::Task<bool> {
                                              co_return true;
                                            });
  int stops = 0;
  // The last argument is what the mediator calls to stop the measurement. The test answers as a
  // measurement would, by publishing the done state, and that in turn makes the mediator end the
  // recording.
  mediator = std::make_unique<MeasurementBlocAndSerializerBlocMediator>(states, serializer, nullptr, [&] {
    ++stops;
    states->set(TesmarMeasuringStateDone{{}, false, false, "m-1"});
  });
  HandDevice device("dev");
  states->set(measuringOf({{&device, true}}));
  // Sent without letting the writer run, as a disk that takes nothing would.
  device.send(0, 20);
  // Not from inside the frame's delivery: the stop comes on a later turn of the loop.
  EXPECT_EQ(stops, 0);
  // finished() pumps the event loop, and only there does the stop callback run and the file get
  // completed.
  const auto measurement = finished();
  // Twenty frames were sent over the limit, yet the stop is asked for once.
  EXPECT_EQ(stops, 1);
  ASSERT_TRUE(std::holds_alternative<TesmarSerializerStateDone>(serializer->state()));
  EXPECT_TRUE(std::get<TesmarSerializerStateDone>(serializer->state()).diskFellBehind);
  ASSERT_EQ(measurement.sensorData().size(), 1u);
  // Falling behind does not discard the recording: the file keeps frames, though how many is left
  // open here.
  EXPECT_FALSE(measurement.sensorData()[0].second.empty());
}

// The counterpart to the test above: the usual serializer with five frames must finish without the
// flag, so the flag does not simply accompany every finished recording.
TEST_F(FanOutTest, ARecordingTheDiskKeptUpWithIsNotMarkedAsStoppedEarly) {
  HandDevice device("dev");
  states->set(measuringOf({{&device, true}}));
  device.send(0, 5);
  states->set(TesmarMeasuringStateDone{{}, false, false, "m-1"});
  EXPECT_EQ(finished().sensorData().size(), 1u);
  // std::get throws if the recording never reached the done state, so the test fails in that case
  // instead of reading a wrong value.
  EXPECT_FALSE(std::get<TesmarSerializerStateDone>(serializer->state()).diskFellBehind);
}

}  // namespace
}  // namespace quantorium
