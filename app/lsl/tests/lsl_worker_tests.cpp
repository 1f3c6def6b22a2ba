/*
 * Drives the LSL worker through its message port and checks the replies, events and chunks that
 * come back. A WorkerClient sends requests and records the answers in arrival order, while a
 * Standin replaces the native library and can hold calls, inject faults and move its clock.
 * Streams of other programs are played by Foreign, which publishes through a binding on the test's
 * own thread. An inlet is opened from a description that came out of a discovery. Tests that count
 * destroyed objects put the worker and the bindings in an inner scope, so that these are gone
 * before the check.
 */
#include <gtest/gtest.h>

#include "lsl/lsl_inlet.h"
#include "lsl/lsl_outlet.h"
#include "lsl/lsl_worker.h"
#include "lsl_test_support.h"
#include "lsl_worker_support.h"

namespace quantorium::lsl {
namespace {

using testing::HeldDiscovery;
using testing::Standin;
using testing::WorkerClient;

// Labels run from cell_0, and the source id follows from the name, so streams with different names
// also differ in source.
LslStreamDescription numeric(const std::string& name, int channels, double rate, LslMetadata metadata = {}) {
  std::vector<LslChannel> list;
  for (int i = 0; i < channels; ++i) list.push_back({"cell_" + std::to_string(i), "kPa", "pressure"});
  return LslStreamDescription::create(list, std::move(metadata), name, "src-" + name, rate);
}

// The channel type is left empty here; a later discovery reports it as "Markers". The rate is a
// parameter because an own marker outlet with a regular rate has to be refused.
LslStreamDescription markers(const std::string& name, double rate) {
  LslStreamDescription::Options options;
  options.format = LslValueFormat::marker;
  return LslStreamDescription::create({{"marker", "", ""}}, {}, name, "src-" + name, rate, options);
}

// Another program's stream: an outlet made directly through the binding on the test's thread.
struct Foreign {
  // The outlet is built from *info, so info must be declared before outlet: members are
  // initialised in declaration order, whatever the order of this list.
  Foreign(LslBinding& binding, const LslStreamDescription& description)
      : info(writeStreamInfo(binding, description)), outlet(createOutlet(binding, *info)) {}
  // Asked of the outlet and not of info, since it is the published stream that discovery reports.
  std::string uid() const { return *outlet->getInfo()->uid(); }
  void push(double first, int count, double firstTimestamp, double step) {
    std::vector<LslSample> samples;
    std::vector<double> stamps;
    for (int i = 0; i < count; ++i) {
      // Sample i carries first + i in each channel, stamped firstTimestamp + i * step. For example
      // push(10, 10, t0 + 0.1, 0.01) sends 10 to 19, stamped t0 + 0.10 to t0 + 0.19.
      samples.push_back(LslSample(static_cast<std::size_t>(info->channelCount()), first + i));
      stamps.push_back(firstTimestamp + i * step);
    }
    outlet->pushChunk(samples, stamps);
  }
  std::unique_ptr<LSLStreamInfoWithMetadata> info;
  std::unique_ptr<LSLOutlet> outlet;
};

// Tests wait on samples rather than chunks, because one push may arrive split over several chunks.
std::size_t samplesIn(const std::vector<LslReceivedChunk>& chunks) {
  std::size_t count = 0;
  for (const auto& chunk : chunks) count += chunk.samples.size();
  return count;
}

// Runs a discovery of its own and picks by uid, so other streams do not matter. It throws when the
// stream is missing, which ends the test before an inlet is tried.
LslStreamDescription discovered(WorkerClient& client, const std::string& uid) {
  for (const auto& description : client.value<std::vector<LslStreamDescription>>("discover")) {
    if (description.uid() == uid) return description;
  }
  throw std::runtime_error("not discovered: " + uid);
}

TEST(LslWorkerTest, RequestsRunOneAtATimeAndFailuresNameTheirKind) {
  Standin standin;
  WorkerClient client(standin.natives);
  const auto discover = client.send("discover");
  const auto clock = client.send("clock");
  // Waiting for the second request is enough: if the first had not been answered by then, its
  // entry would be missing from order and the comparison below would fail.
  client.reply(clock);
  // The clock waited for the discovery's half second.
  EXPECT_LT(std::find(client.order.begin(), client.order.end(), "reply " + std::to_string(discover)),
            std::find(client.order.begin(), client.order.end(), "reply " + std::to_string(clock)));
  EXPECT_GT(std::get<double>(client.reply(clock).value), 0);

  struct Case {
    std::string operation;
    LslPayload payload;
    LslFailureKind kind;
    std::string text;
  };
  // Operation names are case-sensitive, so "Clock" is unknown although "clock" works. Handle 7 was
  // never opened and gets the same answer as a closed one. The stream "gone" was never published,
  // so it cannot be resolved.
  const std::vector<Case> cases = {
      {"Clock", {}, LslFailureKind::argument, "Invalid argument(s): Unknown LSL operation"},
      {"inletDescription", std::int64_t{7}, LslFailureKind::state, "Bad state: Inlet closed"},
      {"push", LslPushPayload{7, {{1.0}}, {1.0}}, LslFailureKind::state, "Bad state: Outlet closed"},
      {"inlet", numeric("gone", 1, 10), LslFailureKind::state, "Bad state: Stream no longer resolved; discover again"},
  };
  for (const auto& c : cases) {
    auto reply = client.call(c.operation, c.payload);
    ASSERT_TRUE(reply.failure) << c.operation;
    EXPECT_EQ(reply.failure->kind, c.kind) << c.operation;
    EXPECT_EQ(reply.failure->text(), c.text);
  }
  // Closing an unknown handle succeeds and still tells it closed.
  auto closed = client.call("closeHandle", std::int64_t{99});
  EXPECT_FALSE(closed.failure);
  ASSERT_FALSE(client.events.empty());
  // The closed event carries the handle that was asked for, even though nothing was open under 99.
  EXPECT_EQ(client.events.back(), (LslConnectionEvent{99, LslConnectionPhase::closed, std::nullopt}));
}

TEST(LslWorkerTest, ACancelledRequestIsAnsweredWithoutEffectAndLateCancelsAreIgnored) {
  Standin standin;
  WorkerClient client(standin.natives);
  // Keeps the worker busy, so that the outlet request and its cancel are both waiting before the
  // outlet could start. Without it the outlet might be opened before the cancel arrives.
  HeldDiscovery held(standin, client);
  const auto discover = held.id;
  const auto outlet = client.send("outlet", numeric("never", 1, 10));
  client.cancel(outlet);
  held.release();
  // A canceled request still gets a reply, as a failure, so a caller waiting on its id is not left
  // hanging.
  EXPECT_EQ(client.reply(outlet).failure->text(), "Bad state: LSL operation canceled");
  EXPECT_FALSE(client.reply(discover).failure);
  // No connected event and no live native object: the outlet was never created, rather than
  // created and closed again.
  EXPECT_TRUE(client.events.empty());
  EXPECT_EQ(standin.counts()["live"], 0);
  // The discovery has already been answered, so this cancel has nothing to act on; the clock call
  // shows that the worker carries on.
  client.cancel(discover);
  EXPECT_FALSE(client.call("clock").failure);
}

TEST(LslWorkerTest, CloseFailsEveryRequestQueuedAroundItAndClosesInletsBeforeOutlets) {
  Standin standin;
  {
    LslBinding binding(standin.natives);
    Foreign foreign(binding, numeric("foreign", 1, 100));
    WorkerClient client(standin.natives);
    // The outlet is opened before both inlets, so closing in order of opening would give a
    // different result from the one expected below.
    const auto own = client.value<std::int64_t>("outlet", numeric("own", 2, 100));
    const auto description = discovered(client, foreign.uid());
    const auto first = client.value<std::int64_t>("inlet", description);
    const auto second = client.value<std::int64_t>("inlet", description);
    // Drops the connected events of the setup, leaving the events around the close.
    client.events.clear();

    HeldDiscovery running(standin, client);
    // One discovery and one clock request are queued before the close and one clock request after
    // it, all while the held discovery runs.
    const auto busy = client.send("discover");
    const auto before = client.send("clock");
    const auto close = client.send("close");
    const auto after = client.send("clock");
    running.release();
    EXPECT_FALSE(client.reply(close).failure);
    // Closing is checked when a request starts: the one already running when close arrived finishes.
    EXPECT_FALSE(client.reply(running.id).failure);
    // Queued before close, they fail when their turn comes; close itself runs in its turn.
    EXPECT_EQ(client.reply(busy).failure->text(), "Bad state: LSL worker closed");
    EXPECT_EQ(client.reply(before).failure->text(), "Bad state: LSL worker closed");
    EXPECT_EQ(client.reply(after).failure->text(), "Bad state: LSL worker closed");
    std::vector<std::int64_t> closed;
    for (const auto& event : client.events) {
      if (event.phase == LslConnectionPhase::closed) closed.push_back(event.handle);
    }
    // Inlets go first, in the order they were opened, and the outlet last, although it is the
    // oldest of the three.
    EXPECT_EQ(closed, (std::vector<std::int64_t>{first, second, own}));
  }
  // Checked after the inner scope has ended, since the binding and the foreign outlet hold native
  // objects of their own until then.
  standin.expectAllDestroyed();
}

TEST(LslWorkerTest, OutletsAreLimitedTo32AndHandlesAreNeverReused) {
  Standin standin;
  {
    WorkerClient client(standin.natives);
    const auto id = client.send("outlet", numeric("first", 1, 10));
    client.reply(id);
    // The connected event comes before the reply that carries the handle.
    ASSERT_GE(client.order.size(), 2u);
    // The first handle is 0, and the second 0 is the connected phase as a number.
    EXPECT_EQ(client.order[0], "event 0 0");
    EXPECT_EQ(client.order[1], "reply " + std::to_string(id));
    // Together with "first" this makes 32 outlets, with handles 0 to 31.
    for (int i = 1; i < 32; ++i) client.value<std::int64_t>("outlet", numeric("s" + std::to_string(i), 1, 10));
    EXPECT_EQ(client.failureText("outlet", numeric("s32", 1, 10)), "Bad state: Outlet limit reached");
    client.call("closeHandle", std::int64_t{5});
    // Closing handle 5 made room for one more outlet, but its number is not given out again. The
    // refused outlet used up no number either, so the next handle is 32.
    EXPECT_EQ(client.value<std::int64_t>("outlet", numeric("again", 1, 10)), 32);
  }
  standin.expectAllDestroyed();
}

TEST(LslWorkerTest, OwnOutletsAreCheckedBeforeAnythingIsPublished) {
  Standin standin;
  WorkerClient client(standin.natives);
  // Counts are compared with this starting point, so the check does not depend on what the worker
  // created when it started.
  const auto baseline = standin.counts();
  EXPECT_EQ(client.failureText("outlet", markers("notes", 10)),
            "Invalid argument(s): Own marker outlets must have an irregular sample rate");
  // The key reaches the worker inside a description that was created without complaint; it is
  // refused when the outlet is to be opened.
  EXPECT_EQ(client.failureText("outlet", numeric("meta", 1, 10, {{"channels", "x"}})),
            "Invalid argument(s): Invalid metadata key");
  auto counts = standin.counts();
  // Neither refusal got as far as creating an outlet, so there was no moment at which another
  // program could have seen the stream.
  EXPECT_EQ(counts["outletCreated"], baseline["outletCreated"]);
  EXPECT_EQ(counts["live"], baseline["live"]);

  const auto marker = client.value<std::int64_t>("outlet", markers("notes", 0));
  const auto own = client.value<std::int64_t>("outlet", numeric("pressure", 2, 100));
  // One value for an outlet of two channels. The next push has the right count but holds a NaN,
  // and gets the same answer.
  EXPECT_EQ(client.failureText("push", LslPushPayload{own, {{1.0}}, {1.0}}),
            "Invalid argument(s): Values do not match outlet channels");
  EXPECT_EQ(client.failureText("push", LslPushPayload{own, {{1.0, NAN}}, {1.0}}),
            "Invalid argument(s): Values do not match outlet channels");
  // The length of 3 is needed: built from the literal alone, the string would end at the zero byte
  // and be the valid marker "a".
  EXPECT_EQ(client.failureText("push", LslPushPayload{marker, {{std::string("a\0b", 3)}}, {1.0}}),
            "Invalid argument(s): Values do not match outlet channels");
  EXPECT_FALSE(client.call("push", LslPushPayload{marker, {{std::string("start")}}, {1.0}}).failure);

  // The system's own streams are found, marked local and refused as inlets.
  auto found = client.value<std::vector<LslStreamDescription>>("discover");
  // Both streams accepted above are listed, and the two refused ones are not.
  ASSERT_EQ(found.size(), 2u);
  for (const auto& description : found) {
    EXPECT_TRUE(description.isLocal());
    EXPECT_EQ(client.failureText("inlet", description), "Invalid argument(s): Cannot subscribe to own outlet");
    if (description.name() == "notes") {
      EXPECT_EQ(description.format(), LslValueFormat::marker);
      EXPECT_EQ(description.channels()[0].type, "Markers");
    } else {
      // Discovery reads the short form, so the second channel is CH2 with no unit and the stream's
      // content type, not cell_1 in kPa.
      EXPECT_EQ(description.channels()[1], (LslChannel{"CH2", "", "ZelvoMeasurement"}));
    }
  }
}

TEST(LslWorkerTest, DiscoverySkipsStreamsItCannotDescribe) {
  Standin standin;
  LslBinding binding(standin.natives);
  // Returns the info together with its outlet, because the stream is published only as long as the
  // caller keeps the outlet.
  auto make = [&](const std::string& name, int channels, LSLChannelFormat format) {
    auto info = createStreamInfo(binding, name, LslContentType("EEG", false), channels, 0, format, "s");
    auto outlet = createOutlet(binding, *info);
    return std::pair{std::move(info), std::move(outlet)};
  };
  auto good = make("good", 2, LSLChannelFormat::float32);
  auto none = make("none", 0, LSLChannelFormat::float32);
  // One channel above the limit of 8192. Each of the four bad streams has a single defect, and
  // none of them may make the discovery fail or hide "good".
  auto wide = make("wide", 8193, LSLChannelFormat::float32);
  auto undefined = make("undefined", 1, LSLChannelFormat::undefined);
  auto nameless = make("", 1, LSLChannelFormat::float32);
  WorkerClient client(standin.natives);
  auto found = client.value<std::vector<LslStreamDescription>>("discover");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name(), "good");
  // Published through the test's own binding and not by this worker, so it does not count as
  // local.
  EXPECT_FALSE(found[0].isLocal());
  EXPECT_EQ(found[0].channels()[0], (LslChannel{"CH1", "", "EEG"}));
}

TEST(LslWorkerTest, InletsDeliverChunksPacedByAcksOnTheLocalClock) {
  Standin standin;
  LslBinding binding(standin.natives);
  Foreign foreign(binding, numeric("paced", 1, 100, {{"epoch_reason", "start"}}));
  // Automatic acks are turned off, so the test decides when the next chunk may be sent.
  WorkerClient client(standin.natives, false);
  const auto inlet = client.value<std::int64_t>("inlet", discovered(client, foreign.uid()));
  ASSERT_FALSE(client.events.empty());
  EXPECT_EQ(client.events.back(), (LslConnectionEvent{inlet, LslConnectionPhase::connected, std::nullopt}));

  // The full information carries what the sender published.
  const auto full = client.value<LslStreamDescription>("inletDescription", inlet);
  EXPECT_EQ(full.channels()[0], (LslChannel{"cell_0", "kPa", "pressure"}));
  EXPECT_EQ(full.metadataValue("epoch_reason"), "start");

  const double t0 = standin.natives->lsl_local_clock();
  foreign.push(0, 10, t0, 0.01);
  ASSERT_TRUE(client.waitFor([&] { return client.chunks.size() == 1; }));
  foreign.push(10, 10, t0 + 0.1, 0.01);
  // No second chunk of the inlet before the first one's ack.
  EXPECT_FALSE(client.waitFor([&] { return client.chunks.size() > 1; }, std::chrono::milliseconds(200)));
  std::size_t acked = 0;
  // The condition also does the acking: each chunk is acked once, as it is seen, which lets the
  // worker send the next one. Waiting without acks would time out with the second ten samples
  // undelivered.
  ASSERT_TRUE(client.waitFor([&] {
    for (; acked < client.chunks.size(); ++acked) client.ack(inlet);
    return samplesIn(client.chunks) == 20;
  }));

  std::vector<double> values, stamps;
  for (const auto& chunk : client.chunks) {
    EXPECT_FALSE(chunk.discontinuity);
    EXPECT_FALSE(chunk.clockReset);
    for (const auto& frame : chunk.samples) values.push_back(std::get<double>(frame[0]));
    stamps.insert(stamps.end(), chunk.timestamps.begin(), chunk.timestamps.end());
  }
  ASSERT_EQ(values.size(), 20u);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(values[static_cast<std::size_t>(i)], i);
    // Sample 13 is expected at t0 + 0.13. The tolerance of 0.001 s is a tenth of the sample
    // interval, so a stamp shifted by one sample would fail.
    EXPECT_NEAR(stamps[static_cast<std::size_t>(i)], t0 + i * 0.01, 0.001);
  }
}

TEST(LslWorkerTest, SilenceInterruptsOnceAndTheNextChunkReconnectsWithADiscontinuity) {
  Standin standin;
  LslBinding binding(standin.natives);
  Foreign regular(binding, numeric("regular", 1, 100));
  // Rate 0 means irregular: such a stream may be silent for any time, so its inlet must not be
  // interrupted. It sees the same silence as the regular one.
  Foreign irregular(binding, numeric("irregular", 1, 0));
  WorkerClient client(standin.natives);
  const auto regularInlet = client.value<std::int64_t>("inlet", discovered(client, regular.uid()));
  const auto irregularInlet = client.value<std::int64_t>("inlet", discovered(client, irregular.uid()));
  const double t0 = standin.natives->lsl_local_clock();
  regular.push(0, 5, t0, 0.01);
  ASSERT_TRUE(client.waitFor([&] { return samplesIn(client.chunks) == 5; }));
  // Index of the first chunk that arrives after the silence.
  const std::size_t before = client.chunks.size();
  client.events.clear();

  // Three seconds of silence, on the library's clock.
  standin.control({{"command", "advanceClock"}, {"seconds", 3.2}});
  ASSERT_TRUE(client.waitFor([&] { return !client.events.empty(); }));
  EXPECT_EQ(client.events[0],
            (LslConnectionEvent{regularInlet, LslConnectionPhase::interrupted, "No live data for three seconds"}));
  // A second silence of the same length adds no event, because the inlet is already interrupted.
  // The short wait also shows that the irregular inlet stays quiet.
  standin.control({{"command", "advanceClock"}, {"seconds", 3.2}});
  EXPECT_FALSE(client.waitFor([&] { return client.events.size() > 1; }, std::chrono::milliseconds(200)));
  (void)irregularInlet;

  // The stamps go on where the first push ended: t0 + 0.04 is followed by t0 + 0.05. There is no
  // gap in them, so the discontinuity comes from the interruption alone.
  regular.push(5, 5, t0 + 0.05, 0.01);
  ASSERT_TRUE(client.waitFor([&] { return client.chunks.size() > before; }));
  // By the time the chunk is here, the connected event has arrived too, so a listener learns of
  // the reconnection along with the data.
  ASSERT_EQ(client.events.size(), 2u);
  EXPECT_EQ(client.events[1], (LslConnectionEvent{regularInlet, LslConnectionPhase::connected, std::nullopt}));
  EXPECT_TRUE(client.chunks[before].discontinuity);
  EXPECT_FALSE(client.chunks[before].clockReset);
}

TEST(LslWorkerTest, GapsAndClockResetsMarkTheChunkThatFollowsThem) {
  Standin standin;
  LslBinding binding(standin.natives);
  Foreign foreign(binding, numeric("gaps", 1, 100));
  WorkerClient client(standin.natives);
  client.value<std::int64_t>("inlet", discovered(client, foreign.uid()));
  // Pushes one sample and waits for its chunk before returning, so that each sample gets a chunk,
  // and flags, of its own.
  auto deliver = [&](double first, double timestamp) {
    const auto before = client.chunks.size();
    foreign.push(first, 1, timestamp, 0);
    EXPECT_TRUE(client.waitFor([&] { return client.chunks.size() == before + 1; }));
    return client.chunks.back();
  };
  const auto first = deliver(0, 10.00);
  EXPECT_FALSE(first.discontinuity);
  EXPECT_FALSE(deliver(1, 10.01).discontinuity);
  EXPECT_TRUE(deliver(2, 10.04).discontinuity);  // 0.03 s: more than two sample intervals

  standin.control({{"command", "clockReset"}});
  // Give the next pass the reset before the sample arrives.
  const auto reset = deliver(3, 0.5);
  // The stamp falls from 10.04 to 0.5. A clock reset counts as a discontinuity as well, so both
  // flags are set.
  EXPECT_TRUE(reset.clockReset);
  EXPECT_TRUE(reset.discontinuity);
  const auto after = deliver(4, 0.51);
  // The flags belong to the one chunk after the reset: 0.51 follows 0.5 by one interval and is
  // ordinary again.
  EXPECT_FALSE(after.clockReset);
  EXPECT_FALSE(after.discontinuity);
}

TEST(LslWorkerTest, AFailedPullInterruptsTheInletOnce) {
  Standin standin;
  LslBinding binding(standin.natives);
  Foreign foreign(binding, numeric("failing", 1, 100));
  WorkerClient client(standin.natives);
  const auto inlet = client.value<std::int64_t>("inlet", discovered(client, foreign.uid()));
  client.events.clear();
  standin.fault("pull", -2, 3);
  ASSERT_TRUE(client.waitFor([&] { return !client.events.empty(); }));
  EXPECT_EQ(client.events[0],
            (LslConnectionEvent{inlet, LslConnectionPhase::interrupted, "Bad state: Native pull failed (-2)"}));
  foreign.push(0, 1, standin.natives->lsl_local_clock(), 0);
  ASSERT_TRUE(client.waitFor([&] { return client.chunks.size() == 1; }));
  // Two events in all: the interruption and one more by the time the chunk came. An interruption
  // reported again would raise the count.
  EXPECT_EQ(client.events.size(), 2u);
  EXPECT_TRUE(client.chunks[0].discontinuity);
}

TEST(LslWorkerTest, InletsAreLimitedTo32AndBlockingCallsRunOnTheWorkerThread) {
  Standin standin;
  {
    LslBinding binding(standin.natives);
    Foreign foreign(binding, numeric("many", 1, 10));
    WorkerClient client(standin.natives);
    const auto description = discovered(client, foreign.uid());
    // The same stream is opened 32 times; the limit counts inlets, not different streams.
    for (int i = 0; i < 32; ++i) client.value<std::int64_t>("inlet", description);
    EXPECT_EQ(client.failureText("inlet", description), "Bad state: Inlet limit reached");
    const auto threads = standin.control({{"command", "callerThreads"}});
    for (const char* function : {"resolve_all", "open_stream", "get_fullinfo", "time_correction"}) {
      ASSERT_TRUE(threads.contains(function)) << function;
      EXPECT_NE(threads[function].get<long>(), testing::currentThreadId()) << function;
    }
    // Destroys the worker and its 32 inlets while the foreign outlet still exists; the client's
    // destructor then finds nothing left to stop.
    client.stop();
  }
  standin.expectAllDestroyed();
}

}  // namespace
}  // namespace quantorium::lsl
