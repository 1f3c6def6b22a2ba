#include "foundation/state_holder.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/async.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;

class CounterCubit : public Cubit<int> {
 public:
  CounterCubit() : Cubit(0) {}
  void set(int v) { emit(v); }
};

TEST(CubitTest, EmitsChangesAndSkipsRepeats) {
  CounterCubit cubit;
  std::vector<int> seen;
  auto sub = cubit.stream().listen([&](int v) { seen.push_back(v); });
  cubit.set(0);  // first emission goes out even though equal to the initial state
  cubit.set(0);
  cubit.set(1);
  cubit.close();
  cubit.set(2);
  EXPECT_EQ(seen, (std::vector<int>{0, 1}));
  EXPECT_EQ(cubit.state(), 1);
  EXPECT_TRUE(cubit.isClosed());
}

struct Step {
  std::string name;
  std::chrono::milliseconds wait;
};

// Each event appends "<name>:start" and, after waiting on the virtual clock, "<name>:end".
class StepBloc : public Bloc<Step, std::vector<std::string>> {
 public:
  StepBloc(Clock& clock, EventProcessing processing) : Bloc({}, processing), _clock(clock) {}

 protected:
  QCoro::Task<> onEvent(Step step) override {
    append(step.name + ":start");
    if (step.wait > 0ms) co_await sleepFor(_clock, step.wait);
    if (step.name == "bad") throw std::runtime_error("handler failed");
    append(step.name + ":end");
  }

 private:
  void append(std::string entry) {
    auto next = state();
    next.push_back(std::move(entry));
    emit(next);
  }
  Clock& _clock;
};

TEST(BlocTest, SequentialEventsWaitForTheHandlerBefore) {
  VirtualClock clock;
  StepBloc bloc(clock, EventProcessing::sequential);
  bloc.add({"a", 100ms});
  bloc.add({"b", 0ms});
  bloc.add({"c", 10ms});
  EXPECT_EQ(bloc.state(), (std::vector<std::string>{"a:start"}));
  clock.advance(100ms);
  EXPECT_EQ(bloc.state(), (std::vector<std::string>{"a:start", "a:end", "b:start", "b:end", "c:start"}));
  clock.advance(10ms);
  EXPECT_EQ(bloc.state().back(), "c:end");
  EXPECT_TRUE(bloc.isIdle());
}

TEST(BlocTest, AFailingHandlerDoesNotStopTheQueue) {
  VirtualClock clock;
  StepBloc bloc(clock, EventProcessing::sequential);
  bloc.add({"bad", 5ms});
  bloc.add({"next", 0ms});
  clock.advance(5ms);
  EXPECT_EQ(bloc.state(), (std::vector<std::string>{"bad:start", "next:start", "next:end"}));
}

TEST(BlocTest, ConcurrentHandlersOverlap) {
  VirtualClock clock;
  StepBloc bloc(clock, EventProcessing::concurrent);
  bloc.add({"slow", 50ms});
  bloc.add({"fast", 10ms});
  clock.advance(50ms);
  EXPECT_EQ(bloc.state(), (std::vector<std::string>{"slow:start", "fast:start", "fast:end", "slow:end"}));
}

TEST(BlocTest, CloseDropsQueuedEvents) {
  VirtualClock clock;
  StepBloc bloc(clock, EventProcessing::sequential);
  bloc.add({"a", 10ms});
  bloc.add({"b", 0ms});
  bloc.close();
  bloc.add({"c", 0ms});
  clock.advance(10ms);
  EXPECT_EQ(bloc.state(), (std::vector<std::string>{"a:start"}));  // emit after close does nothing
}

// Lets its owner go from inside a handler: after an optional wait on the virtual clock the handler
// runs `afterWait` (which may delete this bloc) and then no longer touches the bloc, as a handler
// that ends its owner must; "bad" then throws.
class ReleasingBloc : public Bloc<Step, int> {
 public:
  ReleasingBloc(Clock& clock, EventProcessing processing, std::function<void()> afterWait)
      : Bloc(0, processing), _clock(clock), _afterWait(std::move(afterWait)) {}

 protected:
  QCoro::Task<> onEvent(Step step) override {
    emit(state() + 1);
    Clock& clock = _clock;
    auto afterWait = _afterWait;
    if (step.wait > 0ms) co_await sleepFor(clock, step.wait);
    afterWait();
    if (step.name == "bad") throw std::runtime_error("handler failed");
  }

 private:
  Clock& _clock;
  std::function<void()> _afterWait;
};

// The holder is deleted by its own handler, at once or after a wait, while more events are queued
// (sequential) or other handlers run (concurrent); a failing handler is still logged. Under ASan or
// valgrind a touch of the deleted holder is a fault.
TEST(BlocTest, AHolderDeletedByItsOwnHandlerIsNotTouchedAgain) {
  struct Case {
    EventProcessing processing;
    std::chrono::milliseconds wait;
    std::string name;
  };
  const std::vector<Case> cases = {
      {EventProcessing::sequential, 0ms, "a"},   {EventProcessing::sequential, 10ms, "a"},
      {EventProcessing::sequential, 10ms, "bad"}, {EventProcessing::concurrent, 0ms, "a"},
      {EventProcessing::concurrent, 10ms, "a"},  {EventProcessing::concurrent, 10ms, "bad"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.processing == EventProcessing::sequential ? "sequential " : "concurrent ") +
                 c.name + " after " + std::to_string(c.wait.count()) + " ms");
    VirtualClock clock;
    std::unique_ptr<ReleasingBloc> bloc;
    int released = 0;
    bloc = std::make_unique<ReleasingBloc>(clock, c.processing, [&] {
      if (bloc) ++released;
      bloc.reset();
    });
    auto* raw = bloc.get();
    raw->add({c.name, c.wait});
    if (bloc) raw->add({"queued", 0ms});
    clock.advance(c.wait);
    EXPECT_EQ(bloc, nullptr);
    EXPECT_EQ(released, 1);
  }
}

// The owner lets the holder go while a handler waits; the handler then finishes without it.
TEST(BlocTest, AHolderDeletedWhileItsHandlerWaits) {
  for (auto processing : {EventProcessing::sequential, EventProcessing::concurrent}) {
    VirtualClock clock;
    int finished = 0;
    auto bloc = std::make_unique<ReleasingBloc>(clock, processing, [&] { ++finished; });
    bloc->add({"a", 10ms});
    bloc->add({"b", 20ms});
    bloc.reset();
    clock.advance(30ms);
    EXPECT_EQ(finished, processing == EventProcessing::sequential ? 1 : 2);
  }
}

}  // namespace
}  // namespace quantorium
