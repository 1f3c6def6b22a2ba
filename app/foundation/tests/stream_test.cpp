/*
 * Checks when listeners on plain, value-holding and Cubit streams are called as values are added,
 * subscriptions cancelled and controllers closed or destroyed. Callbacks write to local vectors
 * and counters that the expectations read straight after add() or close() with no event loop run,
 * so delivery has to happen inside those calls. Several cases rely on listeners being called in
 * subscription order: the first cancels, closes or destroys while a later one still waits for its
 * turn.
 */
#include "foundation/stream.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "foundation/state_holder.h"

namespace quantorium {
namespace {

TEST(StreamTest, BroadcastDropsValuesNobodyListensTo) {
  StreamController<int> controller;
  controller.add(1);  // no listener: gone
  std::vector<int> a, b;
  auto subA = controller.stream().listen([&](int v) { a.push_back(v); });
  controller.add(2);
  auto subB = controller.stream().listen([&](int v) { b.push_back(v); });
  controller.add(3);
  EXPECT_EQ(a, (std::vector<int>{2, 3}));
  EXPECT_EQ(b, (std::vector<int>{3}));
}

TEST(StreamTest, ValueStreamReplaysItsLatestValueToNewListeners) {
  ValueStreamController<int> controller(7);
  std::vector<int> seen;
  auto first = controller.stream().listen([&](int v) { seen.push_back(v); });
  controller.add(8);
  std::vector<int> late;
  // The replay happens during listen() itself: 8 is in `late` with no further add(), and the
  // replaced 7 is not.
  auto second = controller.stream().listen([&](int v) { late.push_back(v); });
  EXPECT_EQ(seen, (std::vector<int>{7, 8}));
  EXPECT_EQ(late, (std::vector<int>{8}));
  EXPECT_EQ(controller.value(), 8);
}

TEST(StreamTest, CancellingInsideACallback) {
  StreamController<int> controller;
  std::vector<int> self, other;
  // Declared before the first listener so that its callback can capture it; it is filled in only
  // after that listener has subscribed, which keeps it second in line.
  Subscription otherSub;
  // The callback refers to the variable still being initialized. That works because a plain
  // controller replays nothing, so the callback cannot run before listen() has returned.
  Subscription selfSub = controller.stream().listen([&](int v) {
    self.push_back(v);
    selfSub.cancel();   // stop after the first value
    otherSub.cancel();  // a listener later in this round is not called any more
  });
  otherSub = controller.stream().listen([&](int v) { other.push_back(v); });
  controller.add(1);
  controller.add(2);
  EXPECT_EQ(self, (std::vector<int>{1}));
  EXPECT_TRUE(other.empty());
  EXPECT_FALSE(controller.hasListener());
}

TEST(StreamTest, SubscriptionEndsWithItsScopeAndCloseCallsDone) {
  StreamController<int> controller;
  int values = 0, done = 0;
  {
    auto scoped = controller.stream().listen([&](int) { ++values; });
    controller.add(1);
  }
  // The inner block has ended and taken its subscription along, so 2 reaches nobody and the count
  // stays at 1.
  controller.add(2);
  EXPECT_EQ(values, 1);

  auto sub = controller.stream().listen([&](int) { ++values; }, [&] { ++done; });
  controller.close();
  controller.add(3);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(values, 1);
  // Listening to a closed stream reports done at once.
  auto late = controller.stream().listen([&](int) { ++values; }, [&] { ++done; });
  EXPECT_EQ(done, 2);
}

TEST(StreamTest, ClosingOrListeningDuringDelivery) {
  StreamController<int> controller;
  std::vector<std::string> events;
  Subscription late;
  auto first = controller.stream().listen(
      [&](int v) {
        events.push_back("first " + std::to_string(v));
        if (v == 1) {
          // A listener added during a delivery does not join that round, so "late 1" is absent. It
          // sees no 2 either, as the first listener closes the controller before its turn comes.
          late = controller.stream().listen([&](int w) { events.push_back("late " + std::to_string(w)); });
        }
        if (v == 2) controller.close();
      },
      [&] { events.push_back("first done"); });
  auto second = controller.stream().listen([&](int v) { events.push_back("second " + std::to_string(v)); },
                                           [&] { events.push_back("second done"); });
  controller.add(1);
  controller.add(2);
  controller.add(3);
  // Closing while 2 is delivered ends the round: "second 2" never appears, yet both done callbacks
  // run, and the later add(3) has no effect.
  EXPECT_EQ(events, (std::vector<std::string>{"first 1", "second 1", "first 2", "first done", "second done"}));
  EXPECT_FALSE(controller.hasListener());
}

TEST(StreamTest, StreamsOfOneControllerAreEqual) {
  StreamController<int> a, b;
  EXPECT_EQ(a.stream(), a.stream());
  EXPECT_FALSE(a.stream() == b.stream());
}

TEST(StreamTest, SubscriptionOutlivingItsControllerIsHarmless) {
  Subscription sub;
  {
    StreamController<int> controller;
    sub = controller.stream().listen([](int) {});
  }
  sub.cancel();
  SUCCEED();
}

// A listener may drop the stream's owner (a registry that forgets a device as it turns off): the
// delivery ends without touching freed state, and no later listener sees the value.
TEST(StreamTest, AListenerThatDestroysTheOwnerEndsTheDeliverySafely) {
  class Toggle : public Cubit<int> {
   public:
    Toggle() : Cubit(0) {}
    void set(int v) { emit(v); }
  };
  struct Owner {
    StreamController<int> plain;
    ValueStreamController<int> latest;
    Toggle cubit;
  };
  for (int kind = 0; kind < 3; ++kind) {
    auto owner = std::make_unique<Owner>();
    std::vector<std::string> events;
    auto destroying = [&](int v) {
      events.push_back("first " + std::to_string(v));
      // Destroys the controller whose add() or emit() is still on the call stack.
      owner.reset();
    };
    auto later = [&](int v) { events.push_back("later " + std::to_string(v)); };
    auto done = [&] { events.push_back("done"); };
    Subscription first, second;
    if (kind == 0) {
      first = owner->plain.stream().listen(destroying);
      second = owner->plain.stream().listen(later, done);
      owner->plain.add(1);
    } else if (kind == 1) {
      // With no initial value there is nothing to replay; otherwise `destroying` would run here
      // and the next line would use a null owner.
      first = owner->latest.stream().listen(destroying);
      second = owner->latest.stream().listen(later, done);
      owner->latest.add(1);
    } else {
      first = owner->cubit.stream().listen(destroying);
      second = owner->cubit.stream().listen(later, done);
      owner->cubit.set(1);
    }
    EXPECT_EQ(owner, nullptr);
    // The second listener gets done in place of the value, since the owner's end also ends its
    // streams.
    EXPECT_EQ(events, (std::vector<std::string>{"first 1", "done"})) << kind;
  }
}

// Closing from inside a listener while the owner goes away in the done callback.
TEST(StreamTest, ADoneCallbackThatDestroysTheOwnerEndsTheCloseSafely) {
  auto controller = std::make_unique<StreamController<int>>();
  int done = 0;
  auto a = controller->stream().listen([](int) {}, [&] {
    ++done;
    // Runs inside close(), with the second done callback still to come; the count of 2 shows that
    // it is not lost.
    controller.reset();
  });
  auto b = controller->stream().listen([](int) {}, [&] { ++done; });
  controller->close();
  EXPECT_EQ(done, 2);
}

}  // namespace
}  // namespace quantorium
