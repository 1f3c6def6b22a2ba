/*
 * An LslCubit runs over an LslSessionService whose transports are fakes, with an in-memory store
 * and a virtual clock. Tests report a measurement's start, changed sources and end to the cubit,
 * or flip its switch, and read the effect from the service's status and the outlets and markers
 * the fakes recorded. Reports only queue their work, so settle() has to run before the effect is
 * checked, while the switch and a recovery are tasks that the tests run to their end.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/clock.h"
#include "lsl_session/lsl_cubit.h"
#include "lsl_session_fakes.h"
#include "test_support.h"

namespace quantorium::lsl {
namespace {

using quantorium::testing::drainEvents;
using quantorium::testing::Pending;
using testing::FakeTransport;
using testing::Failure;
using testing::failureOf;

class LslCubitTest : public ::testing::Test {
 protected:
  // Calling this again on the same store plays a restart of the program. The former cubit has to
  // be closed first, since TearDown closes just the one made last.
  void make() {
    service = LslSessionService::create(clock, std::make_shared<LslPlatformBackgroundSession>(registry),
                                        [this]() -> QCoro::Task<std::shared_ptr<LslTransport>> {
                                          // Read at each attempt to start a transport, so a test
                                          // can make one attempt fail and the next succeed on the
                                          // same service. Thrown in a coroutine, the error reaches
                                          // whoever awaits the task.
                                          if (refuseStart) throw LslStateError("no LSL library");
                                          auto transport = std::make_shared<FakeTransport>();
                                          // With the LSL clock at 5000 s, an expected clock base
                                          // is 5000 less the measurement's age in seconds.
                                          transport->clockValue = 5000.0;
                                          transports.push_back(transport);
                                          co_return transport;
                                        });
    lsl = LslCubit::create(service, {.store = store, .clock = &clock, .interfaces = interfaces});
  }
  void TearDown() override {
    if (lsl) quantorium::testing::runTask(lsl->closeAndWait());
  }
  // The tag changes only the source id: the same tag gives an equal source set, another one a
  // changed set, though the frames come from the same stream.
  std::vector<LslMeasurementSource> sources(const std::string& tag, double rate = 100) {
    return {{LslStreamDescription::create({{"pressure_cell_1", "kPa", "pressure"}}, {}, "TESMAR A pressure",
                                          "quantorium:A:" + tag, rate),
             frames.stream(), nullptr}};
  }
  void settle() {
    drainEvents();
    drainEvents();
  }
  // The newest transport; at least one must have been started, as back() on an empty vector is
  // undefined.
  FakeTransport& transport() { return *transports.back(); }
  std::size_t outletsCreated() const {
    std::size_t all = 0;
    for (const auto& t : transports) all += t->created.size();
    return all;
  }
  // Labels come transport by transport in the order of their start, so a restart on a new
  // transport keeps the earlier markers in front.
  std::vector<std::string> allMarkers() const {
    std::vector<std::string> labels;
    for (const auto& t : transports) {
      for (const auto& label : t->markerLabels()) labels.push_back(label);
    }
    return labels;
  }

  // Declared before the service and the cubit so that it is destroyed after them: the cubit holds
  // a plain pointer to it.
  VirtualClock clock;
  MethodChannelRegistry registry;
  std::shared_ptr<InMemoryPersistedStateStore> store = std::make_shared<InMemoryPersistedStateStore>();
  std::shared_ptr<FixedNetworkInterfaceRepository> interfaces = std::make_shared<FixedNetworkInterfaceRepository>();
  std::shared_ptr<LslSessionService> service;
  std::shared_ptr<LslCubit> lsl;
  std::vector<std::shared_ptr<FakeTransport>> transports;
  StreamController<std::vector<LslAcquiredFrame>> frames;
  bool refuseStart = false;
};

TEST_F(LslCubitTest, SendingIsOnOnlyWhenExactlyTrueWasStoredAndTheSwitchIsStored) {
  // Each pair is the stored JSON and whether sending is then on. The number 1, the string "true"
  // and an array holding true do not count as a stored true.
  const std::vector<std::pair<nlohmann::ordered_json, bool>> stored = {
      {{{"sendEnabled", true}}, true},  {{{"sendEnabled", false}}, false}, {{{"sendEnabled", 1}}, false},
      {{{"sendEnabled", "true"}}, false}, {{{"other", true}}, false},     {nlohmann::ordered_json::array({true}), false},
  };
  for (const auto& [json, enabled] : stored) {
    store = std::make_shared<InMemoryPersistedStateStore>();
    store->write(kLslSettingsPrefix, json);
    make();
    EXPECT_EQ(lsl->state().sendEnabled, enabled) << json.dump();
    quantorium::testing::runTask(lsl->closeAndWait());
  }
  store = std::make_shared<InMemoryPersistedStateStore>();
  make();
  EXPECT_FALSE(lsl->state().sendEnabled) << "off by default";
  quantorium::testing::runTask(lsl->setSendEnabled(true));
  EXPECT_EQ(store->storedText(kLslSettingsPrefix), R"({"sendEnabled":true})");
  quantorium::testing::runTask(lsl->closeAndWait());
  // The store is kept this time, so the new cubit can only know the switch from what was written.
  make();
  EXPECT_TRUE(lsl->state().sendEnabled) << "survives a restart";
}

TEST_F(LslCubitTest, RepeatedReportsDoNothingAndAChangedSourceSetRestartsWithAnEpochOnTheSameStart) {
  make();
  quantorium::testing::runTask(lsl->setSendEnabled(true));
  const auto start = clock.now() - std::chrono::seconds(3);
  lsl->measurementStarted(sources("s1"), "m1", start);
  settle();
  EXPECT_TRUE(service->isSending());
  EXPECT_DOUBLE_EQ(*service->clockBase(), 4997.0);
  const auto outlets = outletsCreated();
  // No start time is passed here or in the next report, so the cubit has to keep the one from the
  // first.
  lsl->measurementStarted(sources("s1"), "m1");
  settle();
  EXPECT_EQ(outletsCreated(), outlets) << "the same measurement reported again";

  clock.advance(std::chrono::seconds(2));
  lsl->measurementStarted(sources("s1-reconnected"), "m1");  // a device came back with a new stream
  settle();
  // The changed sources add an epoch without a measurement_stop or a second measurement_start, as
  // the measurement itself goes on.
  EXPECT_EQ(allMarkers(), (std::vector<std::string>{"measurement_start", "stream_epoch"}));
  EXPECT_EQ(lsl->startTime(), start) << "the measurement keeps its start";
  // The measurement is now 3 + 2 = 5 s old, and 5000 - 5 = 4995. A base taken from the restart
  // would be 5000.
  EXPECT_DOUBLE_EQ(*service->clockBase(), 4995.0) << "timestamps stay relative to the measurement's start";

  lsl->measurementEnded();
  settle();
  EXPECT_FALSE(service->isSending());
  EXPECT_EQ(allMarkers().back(), "measurement_stop");
}

TEST_F(LslCubitTest, TheSwitchStartsARunningMeasurementWithAnEpochAndEndsItWithAStop) {
  make();
  lsl->measurementStarted(sources("s1"), "m1", clock.now());
  settle();
  EXPECT_TRUE(transports.empty()) << "off: the sources are only kept";
  quantorium::testing::runTask(lsl->setSendEnabled(true));
  EXPECT_TRUE(service->isSending());
  quantorium::testing::runTask(lsl->setSendEnabled(false));
  EXPECT_FALSE(service->isSending());
  quantorium::testing::runTask(lsl->setSendEnabled(true));
  // Sending that joins a running measurement opens with stream_epoch, the first time as well as
  // after a pause; measurement_start would give a wrong moment for the start.
  EXPECT_EQ(allMarkers(), (std::vector<std::string>{"stream_epoch", "measurement_stop", "stream_epoch"}));
  lsl->note("heel");
  settle();
  EXPECT_EQ(allMarkers().back(), "note:heel");
}

TEST_F(LslCubitTest, AnEndedMeasurementCancelsItsQueuedStartAndAFailedStartIsOnlyAStatus) {
  make();
  quantorium::testing::runTask(lsl->setSendEnabled(true));
  lsl->measurementStarted(sources("s1"), "m1");
  lsl->measurementEnded();  // before the queued start had its turn
  settle();
  EXPECT_FALSE(service->isSending());
  // Two outcomes are allowed: the queued start sent no marker at all, or it began and was closed
  // by a stop.
  EXPECT_TRUE(allMarkers().empty() || allMarkers().back() == "measurement_stop");

  refuseStart = true;
  // The failure changes neither the switch nor the sending flag, so a higher revision is what
  // shows that the cubit published a new state.
  const auto revision = lsl->state().revision;
  lsl->measurementStarted(sources("s2"), "m2");
  settle();
  EXPECT_EQ(service->status(), "LSL unavailable: no LSL library");
  EXPECT_GT(lsl->state().revision, revision);
  EXPECT_TRUE(lsl->state().sendEnabled) << "the switch stays as the user set it";
}

// A measurement whose devices give no stream (no sampling rate, no calibrated cell) sends
// nothing: the status says so instead of claiming to send, and a later one with a stream sends.
TEST_F(LslCubitTest, AMeasurementWithoutAnyStreamIsNotShownAsSendingAndSaysWhy) {
  make();
  quantorium::testing::runTask(lsl->setSendEnabled(true));
  lsl->measurementStarted({}, "m1", clock.now());
  settle();
  EXPECT_FALSE(service->isSending());
  EXPECT_EQ(service->status(), kLslNoStreamStatus);
  EXPECT_EQ(outletsCreated(), 0u) << "not even the marker stream";

  // The id is still m1 but the sources differ, so this is not dropped as a repeated report.
  lsl->measurementStarted(sources("s1"), "m1");  // a device came up with its rate
  settle();
  EXPECT_TRUE(service->isSending());
  EXPECT_EQ(service->status(), "Sending");
  lsl->measurementEnded();
  settle();
  // The status still comes from m1, which did send, so it has to be replaced and not merely left
  // alone.
  lsl->measurementStarted({}, "m2");
  settle();
  EXPECT_EQ(service->status(), kLslNoStreamStatus) << "the next measurement without a stream";
}

TEST_F(LslCubitTest, ARecoveryBringsSendingBackAndAFailedOneKeepsItsListForTheNextAttempt) {
  make();
  quantorium::testing::runTask(lsl->setSendEnabled(true));
  lsl->measurementStarted(sources("s1"), "m1");
  settle();
  ASSERT_TRUE(service->isSending());
  refuseStart = true;
  // The attempt fails, but the list of what to bring back has to survive it, or the next attempt
  // would have nothing to start.
  quantorium::testing::runTask(lsl->recover("Execution or system-clock interruption"));
  EXPECT_FALSE(service->isSending());
  EXPECT_TRUE(service->hasRecoveryList());
  EXPECT_EQ(service->status(), "LSL unavailable: no LSL library");

  refuseStart = false;
  lsl->applicationResumed();  // the next return to the foreground tries again
  settle();
  settle();
  EXPECT_TRUE(service->isSending());
  EXPECT_FALSE(service->hasRecoveryList());
  // Looks at the newest transport alone: the recovered streams open with an epoch and no second
  // measurement_start.
  EXPECT_EQ(transport().markerLabels(), std::vector<std::string>{"stream_epoch"});
}

}  // namespace
}  // namespace quantorium::lsl
