/*
 * Runs LslSessionService against fake transports, on a virtual clock and a private method channel
 * registry, so that workers, streams and time are in the test's hands. The fixture's factory makes
 * a new FakeTransport whenever the service asks for a worker, gives it the fixture's settings and
 * runs the test's own hook on it; settings changed later reach only transports made after that.
 * Service calls are coroutines: a test starts one, drains the event queue and then reads the
 * status, the live streams and what the fake recorded. Whatever hangs on a timer needs the clock
 * advanced and the events drained again.
 */
#include <gtest/gtest.h>

#include <limits>

#include "foundation/clock.h"
#include "lsl/lsl_natives.h"
#include "lsl_session/lsl_session_service.h"
#include "lsl_session_fakes.h"
#include "test_support.h"

namespace quantorium::lsl {
namespace {

using quantorium::testing::drainEvents;
using quantorium::testing::Pending;
using testing::FakeTransport;
using testing::Failure;
using testing::failureOf;
using testing::messageOf;

// Serves both as the status set from outside and as the one expected back, so the text has to come
// through unaltered.
constexpr const char* kLslNoStreamStatusForTest = "Not sending: no stream";

// Builds a stream as another program would offer it: the last field, which marks our own streams,
// is false. The source id is amp-7 for each of them, so tests tell them apart by uid and name. A
// marker stream gets rate 0 because its samples come at irregular times; the others get 250.
LslStreamDescription outside(const std::string& uid, std::size_t channels = 4, LslValueFormat format = LslValueFormat::numeric,
                             const std::string& name = "EEG") {
  std::vector<LslChannel> list(channels, LslChannel{"ch", "uV", "EEG"});
  return LslStreamDescription::create(list, {}, name, "amp-7", format == LslValueFormat::marker ? 0 : 250,
                                      {format, uid, "lab-pc", false});
}

// One pressure channel at 100 Hz, fed from a controller that the caller keeps. The id goes into
// both the name and the source id, so A and B make distinct outlets.
LslMeasurementSource source(const std::string& id, StreamController<std::vector<LslAcquiredFrame>>& frames) {
  return {LslStreamDescription::create({{"pressure_cell_1", "kPa", "pressure"}}, {{"device_id", id}},
                                       "TESMAR " + id + " pressure", "quantorium:" + id, 100),
          frames.stream(), nullptr};
}

// Holds what the service is built on. Members are destroyed in reverse order, so the change
// subscription and the service reference go before the session, the registry and the clock; the
// session's initialiser also needs the registry declared above it. Keep that order when adding a
// member.
class LslSessionServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook runs before the service sees the transport, so a test can gate or fail even the
    // first call. A hook that throws ends the factory before the transport is listed, which is how
    // a library that does not load is played.
    service = LslSessionService::create(clock, session, [this]() -> QCoro::Task<std::shared_ptr<LslTransport>> {
      auto transport = std::make_shared<FakeTransport>();
      transport->visible = visible;
      transport->clockValue = lslClock;
      if (prepare) prepare(*transport);
      transports.push_back(transport);
      co_return transport;
    });
    changes = service->changes().listen([this](const LslChange&) { ++changeCount; });
  }
  // Disposes of the service while the transports and the clock it uses still exist. One test has
  // disposed of it already, so a second dispose has to be accepted.
  void TearDown() override {
    Pending<Failure> disposed(failureOf(service->dispose()));
    drainEvents();
  }
  // Starts the task and drains the events without moving the clock. A task that waits for a timer
  // is still pending then and fails the expectation; a test of such a task holds a Pending itself
  // and advances the clock. The result counts as true when the task threw, which is why calls that
  // should succeed stand in ASSERT_FALSE.
  Failure run(QCoro::Task<> task) {
    Pending<Failure> pending(failureOf(std::move(task)));
    drainEvents();
    EXPECT_TRUE(pending.done());
    return pending.done() ? pending.value() : Failure{};
  }
  // Gives the newest worker, so a reference taken before a restart still means the old one. At
  // least one must have been created, as back() on an empty vector is undefined.
  FakeTransport& transport() { return *transports.back(); }
  // Makes one sample per timestamp, each with four equal values to match the default channel count
  // of outside(). Tests bring in faults through the timestamps or by editing the returned chunk.
  LslReceivedChunk chunk(std::int64_t handle, std::vector<double> timestamps, double value = 1.0) {
    LslReceivedChunk c{handle, {}, timestamps, 0.001, false, false};
    for (std::size_t i = 0; i < timestamps.size(); ++i) c.samples.push_back(LslFrame(4, LslFrameValue(value)));
    return c;
  }

  VirtualClock clock;
  MethodChannelRegistry registry;
  std::shared_ptr<LslPlatformBackgroundSession> session = std::make_shared<LslPlatformBackgroundSession>(registry);
  std::shared_ptr<LslSessionService> service;
  std::vector<std::shared_ptr<FakeTransport>> transports;
  std::vector<LslStreamDescription> visible;
  std::function<void(FakeTransport&)> prepare;
  // LSL time given to the next transport. Together with the virtual clock it fixes the expected
  // stamps: a start 2.5 s ago becomes 1000 - 2.5 = 997.5.
  double lslClock = 1000.0;
  int changeCount = 0;
  Subscription changes;
  StreamController<std::vector<LslAcquiredFrame>> framesA, framesB;
};

TEST_F(LslSessionServiceTest, ASendPublishesMarkersAroundItsSourcesAndEndingItReleasesTheWorker) {
  const auto start = clock.now() - std::chrono::milliseconds(2500);
  ASSERT_FALSE(run(service->startSending({source("A", framesA), source("B", framesB)}, false, start)));
  ASSERT_EQ(transports.size(), 1u);
  auto& t = transport();
  EXPECT_EQ(service->status(), "Sending");
  EXPECT_DOUBLE_EQ(*service->clockBase(), 997.5) << "the LSL time of the measurement's start";
  // The marker outlet is created first, then one per source in the given order: index 0 is the
  // markers, 1 is A and 2 is B. senderCount() counts the two sources without the markers.
  ASSERT_EQ(t.created.size(), 3u);
  const auto& markers = t.outlets.at(t.created[0]);
  EXPECT_EQ(markers.name(), "Zelvo measurement markers");
  EXPECT_EQ(markers.sourceId(), "zelvo:markers:997.5");
  EXPECT_EQ(markers.format(), LslValueFormat::marker);
  EXPECT_EQ(markers.channels(), (std::vector<LslChannel>{{"event", "", "marker"}}));
  EXPECT_EQ(markers.metadataValue("origin"), "native_measurement");
  EXPECT_EQ(t.outlets.at(t.created[2]).name(), "TESMAR B pressure");
  ASSERT_EQ(t.markers.size(), 1u);
  EXPECT_EQ(t.markers[0].text, "measurement_start");
  EXPECT_DOUBLE_EQ(t.markers[0].timestamp, 997.5);
  EXPECT_EQ(service->senderCount(), 2u);

  // The virtual clock stands still from here, so no periodic flush can take this frame: the end of
  // the measurement has to push it itself. The new LSL time shows that the stop marker is stamped
  // at the end and not from the start.
  framesA.add({{0, {4.5}, clock.now()}});
  t.clockValue = 1001.0;
  ASSERT_FALSE(run(service->endMeasurement()));
  ASSERT_EQ(t.pushes.size(), 1u) << "the queued frame was flushed before the stop marker";
  EXPECT_EQ(t.markerLabels(), (std::vector<std::string>{"measurement_start", "measurement_stop"}));
  EXPECT_DOUBLE_EQ(t.markers[1].timestamp, 1001.0);
  EXPECT_EQ(t.closes, 1) << "idle: the worker is closed";
  EXPECT_EQ(service->status(), "Off");
  EXPECT_FALSE(service->isSending());
  EXPECT_FALSE(service->hasClient());

  EXPECT_EQ(messageOf(run(service->startSending({}, false))), "Select native measurement sources");
}

// After the send ends the status tells what still goes on: the receiving of another program's
// stream, or nothing; never "Sending".
TEST_F(LslSessionServiceTest, TheStatusAfterASendEndsIsWhatStillGoesOn) {
  // The stopAll at the end of a round closes the stream received in the first one, so the second
  // begins with nothing running.
  for (const bool receiving : {true, false}) {
    SCOPED_TRACE(receiving ? "receiving" : "only sending");
    if (receiving) ASSERT_FALSE(run(service->receive(outside("u1"), {0})));
    ASSERT_FALSE(run(service->startSending({source("A", framesA)}, false)));
    EXPECT_EQ(service->status(), "Sending");
    ASSERT_FALSE(run(service->endMeasurement()));
    EXPECT_FALSE(service->isSending());
    EXPECT_EQ(service->status(), receiving ? "Receiving" : "Off");
    ASSERT_FALSE(run(service->stopAll()));
  }
}

// A new outlet reaches no inlet at once and keeps nothing for one that connects later: the start's
// marker waits, with its time, until a recorder is connected, or leaves before the next marker.
TEST_F(LslSessionServiceTest, TheStartMarkerWaitsForARecorderOrForTheNextMarker) {
  for (const bool recorderComes : {true, false}) {
    SCOPED_TRACE(recorderComes ? "a recorder connects" : "none does");
    // The handle is marked before its outlet exists: nextHandle is the one the first outlet will
    // take.
    prepare = [](FakeTransport& t) { t.consumers[t.nextHandle] = false; };  // the marker outlet comes first
    // Taken anew in each round because the clock has moved on, while the new transport begins at
    // LSL time 1000 again: 1000 - 0.5 = 999.5 both times.
    const auto start = clock.now() - std::chrono::milliseconds(500);
    ASSERT_FALSE(run(service->startSending({source("A", framesA)}, false, start)));
    auto& t = transport();
    EXPECT_EQ(service->status(), "Sending") << "the send does not wait for a recorder";
    clock.advance(std::chrono::seconds(3));
    drainEvents();
    EXPECT_TRUE(t.markers.empty());
    // The outlet is asked again at each poll, so a count above ten after three seconds shows that
    // the waiting goes on.
    EXPECT_GT(t.consumerChecks, 10);
    if (recorderComes) {
      t.consumers[t.created[0]] = true;
      clock.advance(kLslListenerPoll);
      drainEvents();
      ASSERT_EQ(t.markerLabels(), std::vector<std::string>{"measurement_start"});
    }
    t.clockValue = 1010.0;
    // Held as a Pending because without a recorder the end may have to wait for the next poll;
    // run() would count that as unfinished.
    Pending<Failure> ended(failureOf(service->endMeasurement()));
    drainEvents();
    clock.advance(kLslListenerPoll);
    drainEvents();
    ASSERT_TRUE(ended.done());
    EXPECT_FALSE(ended.value());
    EXPECT_EQ(t.markerLabels(), (std::vector<std::string>{"measurement_start", "measurement_stop"}));
    ASSERT_EQ(t.markers.size(), 2u);
    EXPECT_DOUBLE_EQ(t.markers[0].timestamp, 999.5) << "the start's time, not that of leaving";
    EXPECT_EQ(service->status(), "Off");
    transports.clear();
  }
}

TEST_F(LslSessionServiceTest, ANewSendReplacesTheOldOneAndAResumedOneOpensWithAnEpochMarker) {
  ASSERT_FALSE(run(service->startSending({source("A", framesA)}, false)));
  // A copy, because the second send adds its handles to the same list. The old send made two, for
  // markers and source, so index 2 is the new marker outlet.
  const auto first = transport().created;
  lslClock = 0;  // ignored: the same client stays
  transport().clockValue = 1010.0;
  ASSERT_FALSE(run(service->startSending({source("A", framesA)}, true)));
  auto& t = transport();
  EXPECT_EQ(transports.size(), 1u);
  EXPECT_EQ(t.closedHandles, first) << "the old send's outlets are closed";
  EXPECT_EQ(t.outlets.at(t.created[2]).sourceId(), "zelvo:markers:1010");
  // The replaced send leaves no stop marker: the epoch marker follows the first start marker
  // directly.
  EXPECT_EQ(t.markerLabels(), (std::vector<std::string>{"measurement_start", "stream_epoch"}));
}

TEST_F(LslSessionServiceTest, AStopAllDuringAStartEndsTheStartAndTakesTheWorkerWithIt) {
  // Holds the start inside its first outlet creation, when the worker already exists but the send
  // is not yet established.
  prepare = [](FakeTransport& t) { t.outletGate.emplace(); };
  Pending<Failure> start(failureOf(service->startSending({source("A", framesA)}, false)));
  drainEvents();
  ASSERT_EQ(transports.size(), 1u);
  auto gate = *transport().outletGate;
  Pending<Failure> stopped(failureOf(service->stopAll("Stopped by user")));
  // The gate is taken out of the transport before it is completed, so later outlet calls find
  // none, while the local copy still releases the waiting one. The start resumes after stopAll was
  // asked for and must fail instead of going on to send.
  transport().outletGate.reset();
  gate.complete(true);
  drainEvents();
  ASSERT_TRUE(start.done() && stopped.done());
  EXPECT_EQ(messageOf(start.value()), "LSL session was stopped");
  EXPECT_EQ(transport().closes, 1);
  EXPECT_EQ(service->status(), "Stopped by user");
  EXPECT_FALSE(service->isSending());
}

TEST_F(LslSessionServiceTest, MarkersWaitInOrderAndThe33rdIsRefused) {
  EXPECT_FALSE(run(service->marker("note:ignored"))) << "not sending: nothing is sent";
  // A marker outside a send does not even start a worker.
  EXPECT_TRUE(transports.empty());
  ASSERT_FALSE(run(service->startSending({source("A", framesA)}, false)));
  auto& t = transport();
  // Set after the start, so measurement_start has already left. With the gate in place no marker
  // call completes and the 32 calls fill the queue.
  t.markerGate.emplace();
  auto gate = *t.markerGate;
  std::vector<std::unique_ptr<Pending<Failure>>> waiting;
  for (int i = 0; i < 32; ++i) {
    waiting.push_back(std::make_unique<Pending<Failure>>(failureOf(service->marker("note:" + std::to_string(i)))));
  }
  EXPECT_EQ(messageOf(run(service->marker("note:33"))), "LSL command queue is full; sample chunk was not sent");
  t.markerGate.reset();
  gate.complete(true);
  drainEvents();
  // 33 is measurement_start plus the 32 that waited, so the refused marker was not sent
  // afterwards. The index i + 1 below skips the start marker.
  ASSERT_EQ(t.markers.size(), 33u);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(t.markers[static_cast<std::size_t>(i) + 1].text, "note:" + std::to_string(i));
}

TEST_F(LslSessionServiceTest, ReceivingRefusesBadSelectionsAndTheNinthStream) {
  struct Case {
    const char* name;
    LslStreamDescription description;
    std::vector<std::size_t> channels;
  };
  // Each entry breaks one condition while the others hold: our own stream is marked by the final
  // true, and index 4 is one past the channels 0 to 3.
  const std::vector<Case> refused = {
      {"local", LslStreamDescription::create({{"a", "", ""}}, {}, "own", "own", 1, {LslValueFormat::numeric, "u0", "h", true}), {0}},
      {"no uid", outside(""), {0}},
      {"no channel", outside("u1"), {}},
      {"index outside", outside("u1"), {4}},
      {"33 channels", outside("u1", 40), [] {
         // All 33 indices exist among the 40 channels, so the count alone is at fault.
         std::vector<std::size_t> all(33);
         for (std::size_t i = 0; i < 33; ++i) all[i] = i;
         return all;
       }()},
  };
  for (const auto& c : refused) {
    EXPECT_EQ(messageOf(run(service->receive(c.description, c.channels))),
              "Select 1-32 channels from a distinct external stream (maximum eight streams)")
        << c.name;
  }
  for (int i = 0; i < 8; ++i) {
    ASSERT_FALSE(run(service->receive(outside("s" + std::to_string(i)), {0, 2})));
  }
  EXPECT_EQ(service->liveStreams().size(), 8u);
  EXPECT_EQ(service->status(), "Receiving");
  EXPECT_EQ(messageOf(run(service->receive(outside("s9"), {0}))),
            "Select 1-32 channels from a distinct external stream (maximum eight streams)");
  EXPECT_EQ(messageOf(run(service->inspect(outside("s9")))), "At most eight streams can be opened");
  // Frees one place by stopping the first stream, s0. Seven remain, so the refusal of s1 cannot
  // come from the limit, and s9 then takes the eighth place.
  ASSERT_FALSE(run(service->stopReceiving(service->liveStreams().begin()->first)));
  EXPECT_EQ(messageOf(run(service->receive(outside("s1"), {0}))),
            "Select 1-32 channels from a distinct external stream (maximum eight streams)")
      << "a stream already received";
  EXPECT_FALSE(run(service->receive(outside("s9"), {1})));
}

TEST_F(LslSessionServiceTest, AFullDescriptionWithFewerChannelsClosesTheInlet) {
  // The stream is offered with four channels, but its full description has two. Index 3 passed the
  // check against the offer and now points at nothing, so the inlet opened meanwhile has to be
  // closed again.
  prepare = [](FakeTransport& t) { t.fullDescriptions.emplace("u1", outside("u1", 2)); };
  EXPECT_EQ(messageOf(run(service->receive(outside("u1"), {0, 3}))), "Stream channel structure changed");
  EXPECT_TRUE(service->liveStreams().empty());
  EXPECT_EQ(transport().closedHandles.size(), 1u);
}

TEST_F(LslSessionServiceTest, ReceivedChunksSegmentTheLineAfterGapsAndKeepBoundedHistories) {
  ASSERT_FALSE(run(service->receive(outside("u1"), {0, 1})));
  const auto handle = service->liveStreams().begin()->first;
  auto& t = transport();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  t.chunkEvents.add(chunk(handle, {10.0, 10.1}));
  auto broken = chunk(handle, {10.2, nan, 10.4});  // a valid sample after an invalid one: no new segment
  t.chunkEvents.add(broken);
  t.chunkEvents.add(chunk(handle, {10.5, 10.6}));
  const auto& points = service->liveStreams().at(handle).points;
  // Three chunks give 2 + 2 + 2 points: the sample with the NaN time is left out, and the valid
  // one at 10.4 behind it goes on with the same segment.
  ASSERT_EQ(points.size(), 6u);
  std::vector<bool> segments;
  for (const auto& p : points) segments.push_back(p.startsSegment);
  EXPECT_EQ(segments, (std::vector<bool>{false, false, false, false, false, false}));
  EXPECT_EQ(*service->receiveOrigin(), 10.0);

  // Here the invalid time is the chunk's last, so the break is still open when the chunk ends and
  // the next point, 10.9, carries it.
  auto endsInvalid = chunk(handle, {10.7, nan});
  t.chunkEvents.add(endsInvalid);
  t.chunkEvents.add(chunk(handle, {10.9}));
  EXPECT_TRUE(service->liveStreams().at(handle).points.back().startsSegment);
  // A clock reset breaks the line even though both chunks are valid and 11.0 follows closely on
  // 10.9.
  auto reset = chunk(handle, {11.0});
  reset.clockReset = true;
  t.chunkEvents.add(reset);
  EXPECT_TRUE(service->liveStreams().at(handle).points.back().startsSegment);
  EXPECT_EQ(service->status(), "Data gap / clock change");
  // Two times for one sample cannot be paired: the chunk is told in the status and leaves a break
  // pending for the next point.
  auto malformed = chunk(handle, {11.1});
  malformed.timestamps.push_back(11.2);
  t.chunkEvents.add(malformed);
  EXPECT_EQ(service->status(), "Malformed external timestamp chunk");
  EXPECT_TRUE(service->liveStreams().at(handle).gapPending);

  // The expected caps fit 50,000 values shared by the channels, rounded down and held at 2,000
  // points: 50,000 / 32 gives 1562, 50,000 / 25 gives 2000, and a single channel stops at the
  // limit.
  for (auto [channels, cap] : std::vector<std::pair<std::size_t, std::size_t>>{{32, 1562}, {25, 2000}, {1, 2000}}) {
    EXPECT_EQ(lslPointCap(channels), cap);
  }
  // These 2,100 points alone exceed the 2,000 allowed for two channels, so the oldest go, all
  // earlier ones with them, and the newest, 22.099, has to be the last.
  std::vector<double> many;
  for (int i = 0; i < 2100; ++i) many.push_back(20.0 + i * 0.001);
  t.chunkEvents.add(chunk(handle, many));
  EXPECT_EQ(service->liveStreams().at(handle).points.size(), 2000u);
  EXPECT_DOUBLE_EQ(service->liveStreams().at(handle).points.back().timestamp, many.back());
}

TEST_F(LslSessionServiceTest, ReceivedMarkersJoinTheirChannelsAndKeepTheLatest200) {
  // The selection names channel 1 before channel 0 and the joined text follows it: the sample of
  // go and 1 becomes "1 | go".
  ASSERT_FALSE(run(service->receive(outside("m1", 2, LslValueFormat::marker, "Events"), {1, 0})));
  const auto handle = service->liveStreams().begin()->first;
  // Sends 201 markers, one over the limit: number 0 drops out, so the list begins with number 1.
  for (int i = 0; i < 201; ++i) {
    LslReceivedChunk c{handle, {LslFrame{LslFrameValue(std::string("go")), LslFrameValue(std::int64_t{i})}}, {1.0 + i}, 0, false, false};
    transport().chunkEvents.add(c);
  }
  ASSERT_EQ(service->markers().size(), 200u);
  EXPECT_EQ(service->markers().front().text, "1 | go");
  EXPECT_EQ(service->markers().back().streamName, "Events");
}

TEST_F(LslSessionServiceTest, TheWorkerIsReleased30SecondsAfterTheLastDiscoveryWhenIdleAndTheListStays) {
  visible = {outside("u1"), LslStreamDescription::create({{"a", "", ""}}, {}, "own", "own", 1,
                                                         {LslValueFormat::numeric, "u0", "h", true})};
  ASSERT_FALSE(run(service->discover()));
  ASSERT_EQ(service->discovered().size(), 1u) << "without our own streams";
  // The limit is probed from both sides: after 29 s the worker is still there, one second later it
  // is released.
  clock.advance(std::chrono::seconds(29));
  EXPECT_TRUE(service->hasClient());
  clock.advance(std::chrono::seconds(1));
  drainEvents();
  EXPECT_FALSE(service->hasClient());
  EXPECT_EQ(transport().closes, 1);
  EXPECT_EQ(service->discovered().size(), 1u);

  // The second discovery starts a worker and a countdown of its own. 31 s would be enough to end
  // it, so what keeps it is the open inlet.
  ASSERT_FALSE(run(service->discover()));
  ASSERT_FALSE(run(service->receive(outside("u1"), {0})));
  clock.advance(std::chrono::seconds(31));
  EXPECT_TRUE(service->hasClient()) << "an open inlet keeps the worker";
}

TEST_F(LslSessionServiceTest, AFailedDiscoveryLeavesNoReadyStatusButKeepsThatOfARunningReceive) {
  const std::string missing = "Failed to load dynamic library 'lsl': no candidates";
  prepare = [&](FakeTransport& t) { t.failDiscovery = missing; };
  // The caller gets the error with its prefix, the status the bare text. The worker itself did
  // start, so the client stays.
  EXPECT_EQ(messageOf(run(service->discover())), "Native lookup failed: " + missing);
  EXPECT_TRUE(service->hasClient());
  EXPECT_EQ(service->status(), missing);
  EXPECT_TRUE(service->discovered().empty());

  // A worker that can discover, then cannot: a running receive is still what the status says.
  ASSERT_FALSE(run(service->stopAll()));
  // Cleared before the next call makes a transport, as the hook would spoil that one too. It also
  // refers to a local of this test and must not outlive it.
  prepare = nullptr;
  visible = {outside("u1")};
  ASSERT_FALSE(run(service->receive(outside("u1"), {0})));
  ASSERT_EQ(service->status(), "Receiving");
  // Set on the running transport this time, since the hook acts only while one is being made.
  transport().failDiscovery = missing;
  EXPECT_TRUE(run(service->discover()));
  EXPECT_EQ(service->status(), "Receiving");
  EXPECT_EQ(service->liveStreams().size(), 1u);
}

// A library that did not load is told with the files tried until a later status replaces it: after
// the user installed it, the next start, a status of the state holder and a stop each say what is
// true now.
TEST_F(LslSessionServiceTest, AMissingLibraryIsToldUntilTheNextStatus) {
  const std::vector<std::string> places = {"liblsl.so.2", "liblsl.so"};
  // Thrown from inside the factory, so no transport comes into being and the lookup error reaches
  // the caller of startSending.
  const auto failToLoad = [&](FakeTransport&) {
    throw NativeLookupError(NativeLookupError::Missing::library, "no liblsl", places);
  };
  // Brings the service to the state in which each case begins: a start has failed, the files tried
  // are known, and the next start will find the library. An ASSERT inside a lambda leaves only the
  // lambda, so a failure here does not stop the case that follows.
  const auto notInstalled = [&] {
    ASSERT_FALSE(run(service->stopAll()));  // the next send starts a worker of its own
    prepare = failToLoad;
    const auto failed = run(service->startSending({source("A", framesA)}, false));
    ASSERT_TRUE(failed);
    // setFailureStatus is given just a prefix, so it is called inside the handler, where the
    // lookup error is the current exception.
    try {
      std::rethrow_exception(failed.error);
    } catch (...) {
      service->setFailureStatus("LSL unavailable: ");
    }
    ASSERT_EQ(service->missingLibrary(), places);
    prepare = nullptr;
  };
  struct Case {
    const char* what;
    std::function<void()> later;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"a send that starts", [&] { ASSERT_FALSE(run(service->startSending({source("A", framesA)}, false))); }, "Sending"},
      {"the state holder's status", [&] { service->setStatus(kLslNoStreamStatusForTest); }, kLslNoStreamStatusForTest},
      {"a stop", [&] { ASSERT_FALSE(run(service->stopAll())); }, "Off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    notInstalled();
    c.later();
    EXPECT_EQ(service->status(), c.status);
    EXPECT_EQ(service->missingLibrary(), std::nullopt);
  }
}

TEST_F(LslSessionServiceTest, RecoveryReopensStreamsByUidOrBySourceAndJoinsTheirPointsWithABreak) {
  // Both streams have the source id amp-7, so once a uid has changed it takes the name to tell EEG
  // from EMG.
  visible = {outside("u1"), outside("u2", 4, LslValueFormat::numeric, "EMG")};
  ASSERT_FALSE(run(service->receive(visible[0], {0, 1})));
  ASSERT_FALSE(run(service->receive(visible[1], {2})));
  for (const auto& [handle, stream] : service->liveStreams()) transport().chunkEvents.add(chunk(handle, {5.0, 5.1}));
  // After the interruption the EMG amplifier restarted its outlet: a new uid, the same source.
  visible = {outside("u1"), outside("u2-new", 4, LslValueFormat::numeric, "EMG")};
  // The list was changed first because the recovery makes a second transport, which takes it over
  // when it is created. The first stream is found by its uid; u2 is gone and comes back as u2-new.
  ASSERT_FALSE(run(service->recover("Network changed; stream clocks re-established")));
  EXPECT_EQ(transports.size(), 2u);
  EXPECT_EQ(service->lastInterruption(), "Network changed; stream clocks re-established");
  ASSERT_EQ(service->liveStreams().size(), 2u);
  EXPECT_TRUE(service->hasRecoveryList()) << "kept until the state holder finishes the recovery";
  // The two old points move to the new handle with a break pending, so the point at 7.0 becomes
  // the third and starts a segment. Without the break a line would join times of the old
  // connection to those of the new one.
  for (const auto& [handle, stream] : service->liveStreams()) {
    EXPECT_EQ(stream.points.size(), 2u) << stream.description.name();
    EXPECT_TRUE(stream.gapPending) << "nothing new yet";
    transport().chunkEvents.add(chunk(handle, {7.0}));
    const auto& points = service->liveStreams().at(handle).points;
    ASSERT_EQ(points.size(), 3u);
    EXPECT_TRUE(points.back().startsSegment);
  }
  EXPECT_EQ(service->liveStreams().rbegin()->second.description.uid(), "u2-new");
  EXPECT_EQ(service->liveStreams().rbegin()->second.channels, std::vector<std::size_t>{2});
  service->finishRecovery();

  // With nothing visible no stream can be reopened. The call still succeeds, and the list has to
  // survive it.
  visible = {};
  ASSERT_FALSE(run(service->recover("Execution or system-clock interruption")));
  EXPECT_TRUE(service->liveStreams().empty());
  EXPECT_TRUE(service->hasRecoveryList()) << "the next attempt reopens the same streams";
}

TEST_F(LslSessionServiceTest, ALostWorkerStopsEverythingAndADisposedServiceIsSilent) {
  ASSERT_FALSE(run(service->receive(outside("u1"), {0})));
  // An event with a stream's handle concerns that stream: the status tells it and the service goes
  // on. Handle -1 stands for the worker itself, and its loss ends everything.
  transport().connectionEvents.add({service->liveStreams().begin()->first, LslConnectionPhase::interrupted, std::nullopt});
  EXPECT_EQ(service->status(), "Interrupted");
  transport().connectionEvents.add({-1, LslConnectionPhase::interrupted, std::nullopt});
  drainEvents();
  EXPECT_EQ(service->status(), "LSL worker stopped");
  EXPECT_TRUE(service->liveStreams().empty());
  EXPECT_EQ(transport().closes, 1);

  ASSERT_FALSE(run(service->dispose()));
  // Counted after dispose, so changes told during the shutdown do not matter; the refused call
  // below must add none.
  const auto before = changeCount;
  EXPECT_EQ(messageOf(run(service->discover())), "LSL session was stopped");
  EXPECT_EQ(changeCount, before);
}

TEST_F(LslSessionServiceTest, TheHostsStopRequestStopsEverything) {
  ASSERT_FALSE(run(service->receive(outside("u1"), {0})));
  // Plays the host: the channel is opened on the registry the session was built with, so the call
  // reaches the session's own handler.
  MethodChannel channel(kLslSessionChannel, registry);
  auto reply = quantorium::testing::await(channel.invokeMethod("stop"));
  EXPECT_TRUE(reply.isSuccess());
  drainEvents();
  EXPECT_FALSE(service->hasClient());
  EXPECT_EQ(service->status(), "Off");
}

}  // namespace
}  // namespace quantorium::lsl
