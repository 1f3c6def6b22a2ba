/*
 * The client is driven over a scripted worker and a virtual clock, so timeouts, late answers and a
 * lost worker happen exactly when a test says. The spawner gives the client a port that stores its
 * messages in the worker's list, and the test answers through the callback the client passed at
 * spawning. Answers carry a request's id, so a test looks up the recorded request first and then
 * replies to it. A use count of 1 on the worker shows that the client has let go of it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "foundation/clock.h"
#include "lsl_session/lsl_client.h"
#include "lsl_session_fakes.h"
#include "test_support.h"

namespace quantorium::lsl {
namespace {

using quantorium::testing::drainEvents;
using quantorium::testing::Pending;
using testing::failureOf;
using testing::messageOf;

// A worker that only records what reaches it and answers when the test says so.
struct ScriptedWorker {
  LslWorker::ToClient toClient;
  LslWorkerEnds ends;
  // Holds everything the client sent, in order: requests, cancels and acknowledgements alike, so
  // an index here can differ from one in requests().
  std::vector<LslToWorker> received;
  // Read once, while the worker is spawned, so a test has to clear it before starting the client.
  bool sendsPort = true;

  std::vector<LslRequest> requests() const {
    std::vector<LslRequest> out;
    for (const auto& message : received) {
      if (auto* request = std::get_if<LslRequest>(&message)) out.push_back(*request);
    }
    return out;
  }
  // The id has to be one the client sent. The absent failure makes the answer a success, and the
  // default value serves requests whose answer carries nothing.
  void reply(std::int64_t id, LslReplyValue value = {}) {
    toClient(LslReply{id, std::move(value), std::nullopt});
    drainEvents();
  }
};

// The spawner, the port and the returned handle each share ownership of the worker, so its use
// count is back at 1 only once all of them are gone.
LslWorkerSpawner spawnerOf(const std::shared_ptr<ScriptedWorker>& worker) {
  return [worker](LslWorker::ToClient toClient, LslWorkerEnds ends) -> std::shared_ptr<void> {
    worker->toClient = std::move(toClient);
    worker->ends = std::move(ends);
    // The port goes out while the spawner is still running, before the client has the handle it
    // returns. The callbacks are stored first because the port is sent through one of them.
    if (worker->sendsPort) {
      worker->toClient(LslWorkerPort{[worker](LslToWorker message) {
        worker->received.push_back(std::move(message));
        return true;
      }});
    }
    return worker;
  };
}

class LslClientTest : public ::testing::Test {
 protected:
  std::shared_ptr<LslClient> started() {
    Pending<std::shared_ptr<LslClient>> start(LslClient::start(clock, spawnerOf(worker)));
    drainEvents();
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
    // void.
    EXPECT_TRUE(start.done());
    return start.value();
  }

  VirtualClock clock;
  std::shared_ptr<ScriptedWorker> worker = std::make_shared<ScriptedWorker>();
};

// Only the uid and the local flag vary, the two things for which openInlet refuses a stream.
LslStreamDescription stream(const std::string& uid = "", bool local = false) {
  return LslStreamDescription::create({{"a", "kPa", ""}}, {}, "s", "src", 100,
                                      {LslValueFormat::numeric, uid, "host", local});
}

TEST_F(LslClientTest, AWorkerThatNeverSendsItsPortFailsTheStartAfterFiveSecondsAndIsLetGo) {
  worker->sendsPort = false;
  // The coroutine takes parameters instead of captures: the lambda is a temporary that is gone
  // after this statement, while parameters live in the coroutine's frame until it ends.
  Pending<testing::Failure> start(failureOf([](Clock& clock, LslWorkerSpawner spawner) -> QCoro::Task<> {
    (void)co_await LslClient::start(clock, std::move(spawner));
  }(clock, spawnerOf(worker))));
  // The checks at 4.9 s and at 5.1 s put the five-second limit between them.
  clock.advance(std::chrono::milliseconds(4900));
  EXPECT_FALSE(start.done());
  clock.advance(std::chrono::milliseconds(200));
  ASSERT_TRUE(start.done());
  EXPECT_EQ(messageOf(start.value()), "LSL worker handshake timed out");
  EXPECT_EQ(worker.use_count(), 1) << "the worker was killed";
}

TEST_F(LslClientTest, ALateOutletIsClosedAndTimedOutRequestsStillCountAgainstTheLimit) {
  auto client = started();
  Pending<testing::Failure> outlet(failureOf([](std::shared_ptr<LslClient> c) -> QCoro::Task<> {
    (void)co_await c->createOutlet(stream());
  }(client)));
  clock.advance(std::chrono::seconds(6));
  ASSERT_TRUE(outlet.done());
  EXPECT_EQ(messageOf(outlet.value()), "LSL outlet timed out");
  // The two messages are the outlet's request and its cancel. Cancelling does not free the slot,
  // which stays taken until the worker answers.
  ASSERT_EQ(worker->received.size(), 2u);
  EXPECT_EQ(std::get<LslCancel>(worker->received[1]).id, 0);
  EXPECT_EQ(client->requestsInFlight(), 1u);

  // Handle 7 arrives for a caller that has given up, so the client closes it itself. That request
  // has a negative id and takes no slot, hence zero in flight although it is unanswered.
  worker->reply(0, std::int64_t{7});
  const auto requests = worker->requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].id, -1);
  EXPECT_EQ(requests[1].operation, "closeHandle");
  EXPECT_EQ(std::get<std::int64_t>(requests[1].payload), 7);
  EXPECT_EQ(client->requestsInFlight(), 0u);

  // 32 requests that time out unanswered hold every slot.
  std::vector<std::unique_ptr<Pending<testing::Failure>>> clocks;
  for (int i = 0; i < 32; ++i) {
    clocks.push_back(std::make_unique<Pending<testing::Failure>>(
        failureOf([](std::shared_ptr<LslClient> c) -> QCoro::Task<> { (void)co_await c->clock(); }(client))));
  }
  clock.advance(std::chrono::seconds(7));
  Pending<testing::Failure> blocked(failureOf([](std::shared_ptr<LslClient> c) -> QCoro::Task<> {
    (void)co_await c->clock();
  }(client)));
  // The 33rd request fails at once, with no time advanced and no events drained.
  ASSERT_TRUE(blocked.done());
  EXPECT_EQ(messageOf(blocked.value()), "LSL command queue is full; sample chunk was not sent");
  // Index 2 is the first clock request: 0 was the outlet and 1 the closeHandle, and requests()
  // leaves the cancels out.
  worker->reply(worker->requests()[2].id, 1.5);  // one late answer frees one slot
  Pending<double> next([](std::shared_ptr<LslClient> c) -> QCoro::Task<double> { co_return co_await c->clock(); }(client));
  worker->reply(worker->requests().back().id, 2.5);
  ASSERT_TRUE(next.done());
  EXPECT_EQ(next.value(), 2.5);
}

TEST_F(LslClientTest, ChunksAreRefusedBeforeSendingUnlessTheyHoldOneTo512StampedFrames) {
  auto client = started();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Frame and stamp counts are separate so that they can disagree. 512 and 513 frames lie on
  // either side of the limit, and an empty chunk succeeds without a request.
  struct Case {
    const char* name;
    std::size_t frames;
    std::vector<double> timestamps;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"empty", 0, {}, false},
      {"513 frames", 513, std::vector<double>(513, 1.0), true},
      {"fewer stamps", 2, {1.0}, true},
      {"zero stamp", 1, {0.0}, true},
      {"NaN stamp", 1, {nan}, true},
      {"infinite stamp", 1, {inf}, true},
      {"512 frames", 512, std::vector<double>(512, 1.0), false},
  };
  for (const auto& c : cases) {
    // Requests pile up over all the cases in one worker, so each case counts from here.
    const auto before = worker->requests().size();
    Pending<testing::Failure> push(failureOf(
        client->pushChunk(3, std::vector<LslFrame>(c.frames, LslFrame{LslFrameValue(1.0)}), c.timestamps)));
    drainEvents();
    const auto sent = worker->requests().size() - before;
    if (c.refused) {
      ASSERT_TRUE(push.done()) << c.name;
      EXPECT_EQ(messageOf(push.value()), "Chunks need 1-512 frames with explicit LSL timestamps") << c.name;
      EXPECT_EQ(sent, 0u) << c.name;
    } else {
      EXPECT_EQ(sent, c.frames == 0 ? 0u : 1u) << c.name;
      if (sent) worker->reply(worker->requests().back().id);
      EXPECT_TRUE(push.done() && !push.value()) << c.name;
    }
  }
  // The local stream has a uid and the unresolved one is not local, so each is refused for one
  // reason alone.
  Pending<testing::Failure> local(failureOf([](auto c) -> QCoro::Task<> { (void)co_await c->openInlet(stream("u", true)); }(client)));
  Pending<testing::Failure> unresolved(failureOf([](auto c) -> QCoro::Task<> { (void)co_await c->openInlet(stream("")); }(client)));
  EXPECT_EQ(messageOf(local.value()), "Cannot subscribe to a local outlet");
  EXPECT_EQ(messageOf(unresolved.value()), "Select a resolved stream");
}

TEST_F(LslClientTest, ALostWorkerFailsEveryRequestAndIsAnnouncedAsHandleMinusOne) {
  auto client = started();
  std::vector<LslConnectionEvent> events;
  auto subscription = client->connections().listen([&](const LslConnectionEvent& e) { events.push_back(e); });
  Pending<testing::Failure> waiting(failureOf([](auto c) -> QCoro::Task<> { (void)co_await c->discover(); }(client)));
  worker->ends.failed("segfault in resolver");
  drainEvents();
  ASSERT_TRUE(waiting.done());
  EXPECT_EQ(messageOf(waiting.value()), "LSL worker failed: segfault in resolver");
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].handle, -1);
  EXPECT_EQ(events[0].phase, LslConnectionPhase::interrupted);
  EXPECT_EQ(events[0].reason, "LSL worker failed: segfault in resolver");

  // After the loss but before close(), closing a handle fails. The same call succeeds quietly once
  // close() has run, as checked below.
  Pending<testing::Failure> after(failureOf(client->closeHandle(4)));
  EXPECT_EQ(messageOf(after.value()), "LSL client is closed");
  Pending<testing::Failure> closing(failureOf(client->close()));
  drainEvents();
  EXPECT_TRUE(closing.done() && !closing.value()) << "a failed worker is not asked to close";
  Pending<testing::Failure> closedHandle(failureOf(client->closeHandle(4)));
  EXPECT_TRUE(closedHandle.done() && !closedHandle.value());
  // The client is still held here, so it gave the worker up by itself and not through its
  // destructor.
  EXPECT_EQ(worker.use_count(), 1);
}

TEST_F(LslClientTest, CloseTearsDownOnceForEveryCallerAndStillAcknowledgesLateChunks) {
  auto client = started();
  int forwarded = 0;
  auto subscription = client->chunks().listen([&](const LslReceivedChunk&) { ++forwarded; });
  worker->toClient(LslReceivedChunk{5, {}, {}, 0, false, false});
  drainEvents();
  EXPECT_EQ(forwarded, 1);

  Pending<testing::Failure> first(failureOf(client->close()));
  Pending<testing::Failure> second(failureOf(client->close()));
  worker->toClient(LslReceivedChunk{5, {}, {}, 0, false, false});
  drainEvents();
  EXPECT_EQ(forwarded, 1) << "not forwarded after close";
  int acks = 0;
  // One acknowledgement belongs to the chunk before close and one to the chunk after it.
  for (const auto& message : worker->received) acks += std::holds_alternative<LslAck>(message) ? 1 : 0;
  EXPECT_EQ(acks, 2) << "but acknowledged";
  const auto requests = worker->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].operation, "close");
  // The single teardown's failure has to reach both callers, with the state kind turned into the
  // "Bad state" prefix.
  worker->toClient(LslReply{requests[0].id, {}, LslFailure{LslFailureKind::state, "busy"}});
  drainEvents();
  ASSERT_TRUE(first.done() && second.done());
  EXPECT_EQ(messageOf(first.value()), "Bad state: busy");
  EXPECT_EQ(messageOf(second.value()), "Bad state: busy");
  EXPECT_EQ(worker.use_count(), 1) << "the worker was released all the same";
}

}  // namespace
}  // namespace quantorium::lsl
