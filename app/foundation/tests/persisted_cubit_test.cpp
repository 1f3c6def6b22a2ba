/*
 * Keeps a small Counter state in an in-memory store through a persisted cubit and checks what a
 * second cubit on the same store reads back. A codec turns the state into ordered JSON and back,
 * and the store already holds the state once a cubit is constructed. A stored form that cannot be
 * read gives way to the initial state, which replaces it in the store.
 */
#include "foundation/persisted_cubit.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "foundation/named_loggers.h"
#include "log_capture.h"

namespace quantorium {
namespace {

struct Counter {
  int value = 0;
  std::string label = "start";
  bool operator==(const Counter&) const = default;
};

PersistedStateCodec<Counter> counterCodec() {
  return {
      [](const Counter& c) { return nlohmann::ordered_json{{"value", c.value}, {"label", c.label}}; },
      [](const nlohmann::ordered_json& j) -> Result<std::string, Counter> {
        // The order of the checks matters: operator[] on a const JSON object requires the key to
        // exist, so contains has to come first.
        if (!j.is_object() || !j.contains("value") || !j["value"].is_number_integer()) return Failure(std::string("no value"));
        // A missing label becomes "start", but a label of another type makes value() throw, which
        // the "reader throws" case provokes with 5.
        return Success(Counter{j["value"].get<int>(), j.value("label", std::string("start"))});
      },
  };
}

class PersistedCounterCubit : public PersistedCubit<Counter> {
 public:
  explicit PersistedCounterCubit(std::shared_ptr<PersistedStateStore> store)
      : PersistedCubit(Counter{}, "counter_cubit", counterCodec(), std::move(store)) {}
  void set(int v) { emit(Counter{v, "set"}); }
};

TEST(PersistedCubitTest, AStateSurvivesARecreationInKeyOrder) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  {
    PersistedCounterCubit first(store);
    EXPECT_EQ(*store->storedText("counter_cubit"), R"({"value":0,"label":"start"})");
    first.set(7);
  }
  EXPECT_EQ(*store->storedText("counter_cubit"), R"({"value":7,"label":"set"})");
  PersistedCounterCubit second(store);
  EXPECT_EQ(second.state(), (Counter{7, "set"}));
}

TEST(PersistedCubitTest, AnUnreadableStoredFormGivesTheInitialStateAndOneLogLine) {
  struct Case {
    const char* name;
    nlohmann::ordered_json stored;
  };
  for (const auto& c : std::vector<Case>{{"wrong type", nlohmann::ordered_json::array({1, 2})},
                                          {"missing key", nlohmann::ordered_json{{"label", "x"}}},
                                          {"reader throws", nlohmann::ordered_json{{"value", 1}, {"label", 5}}}}) {
    SCOPED_TRACE(c.name);
    auto store = std::make_shared<InMemoryPersistedStateStore>();
    // Written before the cubit exists, because the stored state is read during construction.
    store->write("counter_cubit", c.stored);
    testing::LogCapture log(zelvoLog());
    PersistedCounterCubit cubit(store);
    EXPECT_EQ(cubit.state(), Counter{});
    EXPECT_EQ(log.count("counter_cubit"), 1);
    EXPECT_EQ(*store->storedText("counter_cubit"), R"({"value":0,"label":"start"})");
  }
}

}  // namespace
}  // namespace quantorium
