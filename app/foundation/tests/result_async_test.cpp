/*
 * Runs coroutines to completion and checks how failures leave them. bailOnFailAsync turns a
 * failure raised by ~ back into a returned Result, and retryOnFailure starts the task again until
 * it succeeds or the attempts run out.
 */
#include "foundation/result_async.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "foundation/async.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::runTask;
using IntResult = Result<std::string, int>;

// Yields once before answering, so the caller awaits a task that is not finished yet. The result
// is taken by value because the coroutine outlives the expression that made the argument.
QCoro::Task<IntResult> later(IntResult result) {
  co_await yieldToEventLoop();
  co_return result;
}

TEST(ResultAsyncTest, BailOnFailAsyncConvertsARaisedFailureAfterTellingOnError) {
  int onErrorCalls = 0;
  std::string raisedText;
  auto body = []() -> QCoro::Task<IntResult> {
    // Temporaries inside the co_await expressions, then a throw: the pattern GCC 12 miscompiles.
    int a = ~co_await later(Success(2));
    // The ~ raises here, so the co_return below is not reached.
    int b = ~co_await later(Failure(std::string("timeout")));
    co_return Success(a + b);
  };
  auto result = runTask(bailOnFailAsync(body, [&](const RaisedFailure& failure, std::exception_ptr) {
    ++onErrorCalls;
    raisedText = failure.what();
  }));
  EXPECT_EQ(result, IntResult(Failure(std::string("timeout"))));
  EXPECT_EQ(onErrorCalls, 1);
  EXPECT_EQ(raisedText, "Failure(timeout)");

  auto fine = []() -> QCoro::Task<IntResult> {
    auto four = co_await later(Success(4));
    co_return Success(~four * 2);
  };
  EXPECT_EQ(runTask(bailOnFailAsync(fine)), IntResult(Success(8)));
}

TEST(ResultAsyncTest, BailOnFailAsyncPassesOtherExceptionsWithoutOnError) {
  int onErrorCalls = 0;
  auto body = []() -> QCoro::Task<IntResult> {
    co_await yieldToEventLoop();
    throw std::runtime_error("socket gone");
  };
  // onError hears of raised failures only; a runtime_error passes straight to the caller.
  EXPECT_THROW((void)runTask(bailOnFailAsync(body, [&](const RaisedFailure&, std::exception_ptr) { ++onErrorCalls; })),
               std::runtime_error);
  EXPECT_EQ(onErrorCalls, 0);
}

TEST(ResultAsyncTest, RetryOnFailureMakesAtMostThreeAttempts) {
  int attempts = 0;
  auto alwaysFails = [&]() -> QCoro::Task<IntResult> {
    ++attempts;
    co_return co_await later(Failure("attempt " + std::to_string(attempts)));
  };
  // The last attempt's failure is the one returned.
  EXPECT_EQ(runTask(retryOnFailure(alwaysFails)).failure(), "attempt 3");
  EXPECT_EQ(attempts, 3);

  attempts = 0;
  auto thirdTime = [&]() -> QCoro::Task<IntResult> {
    ++attempts;
    if (attempts < 3) co_return Failure(std::string("not yet"));
    co_return Success(attempts);
  };
  // Success on the third attempt, the last one allowed, still counts.
  EXPECT_EQ(runTask(retryOnFailure(thirdTime)), IntResult(Success(3)));
}

}  // namespace
}  // namespace quantorium
