// The logging state holders trace each state once and each error once, at debug level.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "archive_catalog/logging_state_holders.h"
#include "foundation/persisted_state_store.h"
#include "log_capture.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::LogCapture;

// A running sum: each event is added to the current state, so the expected records are totals and
// not the events themselves.
class CountingBloc : public LoggingBloc<int, int> {
 public:
  explicit CountingBloc(std::shared_ptr<Logger> logger) : LoggingBloc(0, std::move(logger)) {}

 protected:
  QCoro::Task<> handle(int event) override {
    // The throw comes before emit, so a failed event leaves the state alone: after 1 and 2 the
    // state is 3, -4 changes nothing, and the following 3 gives 6.
    if (event < 0) throw std::runtime_error("negative step " + std::to_string(event));
    emit(state() + event);
    co_return;
  }
};

class CountingCubit : public HydratedLoggingCubit<int> {
 public:
  CountingCubit(std::shared_ptr<Logger> logger, std::shared_ptr<PersistedStateStore> store)
      : HydratedLoggingCubit(0, "counting", codec(), std::move(logger), std::move(store)) {}
  void set(int value) { emit(value); }

 private:
  // The state is stored as a bare JSON number, which is why the store can be compared with
  // `ordered_json(8)` below.
  static PersistedStateCodec<int> codec() {
    return {[](const int& v) { return nlohmann::ordered_json(v); },
            [](const nlohmann::ordered_json& j) -> Result<std::string, int> { return Success(j.get<int>()); }};
  }
};

TEST(LoggingStateHoldersTest, EachStateAndEachErrorIsOneDebugRecord) {
  // The level lets everything through; with a higher threshold the debug records would be dropped
  // and the capture would stay empty.
  auto logger = std::make_shared<Logger>(LoggerParts{.level = LogLevel::all});
  LogCapture capture(logger);
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  {
    CountingBloc bloc(logger);
    bloc.add(1);
    bloc.add(2);
    bloc.add(-4);
    bloc.add(3);
    // The events are handled while the event loop runs, so it is drained before the bloc is
    // closed.
    testing::drainEvents();
    bloc.close();
  }
  {
    CountingCubit cubit(logger, store);
    cubit.set(7);
    cubit.set(7);  // unchanged: no state, no record
    cubit.set(8);
    // Stored before the record was written.
    EXPECT_EQ(store->read("counting"), nlohmann::ordered_json(8));
    cubit.onError("disk full");
    cubit.close();
  }
  std::vector<std::string> records;
  for (const auto& line : capture.lines()) {
    // A captured line carries a prefix ending in "): ". The message starts three characters after
    // that match and runs to the first line break, or to the end if there is none.
    const auto at = line.find("): ");
    records.push_back(line.substr(at + 3, line.find('\n') == std::string::npos ? std::string::npos : line.find('\n') - at - 3));
  }
  EXPECT_EQ(records, (std::vector<std::string>{"new state: 1", "new state: 3", "Error: negative step -4", "new state: 6",
                                               "new state: 7", "new state: 8", "Error: disk full"}));
  for (const auto& line : capture.lines()) EXPECT_NE(line.find("(debug)"), std::string::npos) << line;
}

}  // namespace
}  // namespace quantorium
