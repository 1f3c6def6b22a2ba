/*
 * Exercises Result and Option as plain values: their text and JSON forms, equality, mapping,
 * iteration and unwrapping with ~. Unwrapping a Failure raises a RaisedFailure, and bailOnFail
 * catches it at the edge of a body and returns it as that body's own failure type. A Failure may
 * carry no value at all, so many tests cover that case beside the ordinary one.
 */
#include "foundation/result.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/result_json.h"
#include "foundation/result_views.h"

namespace quantorium {
namespace {

struct DeviceFailure {
  std::string reason;
  bool operator==(const DeviceFailure&) const = default;
  std::string toString() const { return "DeviceFailure(" + reason + ")"; }
};
// Adds nothing to its base; it exists to show that a raised failure is matched by base type too.
struct TimeoutFailure : DeviceFailure {};

Result<DeviceFailure, int> ok(int v) { return Success(v); }
Result<DeviceFailure, int> bad(std::string why) { return Failure(DeviceFailure{std::move(why)}); }

TEST(ResultTest, TextForms) {
  EXPECT_EQ(ok(3).toString(), "Success(3)");
  EXPECT_EQ(bad("lost").toString(), "Failure(DeviceFailure(lost))");
  EXPECT_EQ((Result<DeviceFailure, int>(Failure())).toString(), "failure");
  EXPECT_EQ((Result<std::string, double>(Success(1.0))).toString(), "Success(1.0)");
  // A Result without a success type still has a success, which reads as null.
  EXPECT_EQ((Result<std::string>(Success<>::empty())).toString(), "Success(null)");
}

TEST(ResultTest, EqualityComparesVariantAndValue) {
  EXPECT_EQ(ok(1), ok(1));
  EXPECT_NE(ok(1), ok(2));
  EXPECT_EQ(bad("x"), bad("x"));
  EXPECT_NE(bad("x"), bad("y"));
  EXPECT_EQ((Result<DeviceFailure, int>(Failure())), (Result<DeviceFailure, int>(Failure())));
  EXPECT_NE(bad("x"), (Result<DeviceFailure, int>(Failure())));
  // A Success never equals a Failure, even when both hold "the same" number.
  EXPECT_NE((Result<int, int>(Success(1))), (Result<int, int>(Failure(1))));
}

TEST(ResultTest, UnwrapYieldsValueOrRaisesTheSameFailure) {
  EXPECT_EQ(~ok(5), 5);
  Result<DeviceFailure> empty = Success<>::empty();
  EXPECT_NO_THROW(~empty);
  try {
    (void)~bad("cable");
    FAIL() << "unwrap of a Failure must raise";
  } catch (const RaisedFailure& raised) {
    ASSERT_TRUE(raised.hasValue());
    EXPECT_EQ(raised.valueAs<DeviceFailure>()->reason, "cable");
    // Asking for a type that the failure does not hold gives an empty optional, not an exception.
    EXPECT_FALSE(raised.valueAs<std::string>().has_value());
  }
}

TEST(ResultTest, BailOnFailEndsTheBodyAtTheFirstFailure) {
  int stepsRun = 0;
  auto run = [&](Result<DeviceFailure, int> second) {
    return bailOnFail([&]() -> Result<DeviceFailure, int> {
      int a = ~ok(2);
      ++stepsRun;
      // Raises when second is a Failure, which skips the second increment: stepsRun ends at 1 for
      // a failure and at 2 for ok(3), whose sum is 2 + 3 = 5.
      int b = ~second;
      ++stepsRun;
      return Success(a + b);
    });
  };
  EXPECT_EQ(run(ok(3)), ok(5));
  EXPECT_EQ(stepsRun, 2);
  stepsRun = 0;
  EXPECT_EQ(run(bad("no reply")), bad("no reply"));
  EXPECT_EQ(stepsRun, 1);
}

TEST(ResultTest, BailOnFailConvertsForeignAndValuelessFailuresToValueless) {
  auto foreign = bailOnFail([]() -> Result<DeviceFailure, int> {
    Result<std::string, int> other = Failure(std::string("parse"));
    // The raised value is a std::string, which the body's DeviceFailure type cannot hold, so the
    // outcome stays a failure but loses its value.
    return Success(~other);
  });
  EXPECT_TRUE(foreign.isFailure());
  EXPECT_FALSE(foreign.hasFailureValue());

  auto valueless = bailOnFail([]() -> Result<DeviceFailure, int> {
    Result<DeviceFailure, int> none = Failure();
    return Success(~none);
  });
  EXPECT_EQ(valueless.toString(), "failure");

  // A derived failure value matches its base failure type.
  auto derived = bailOnFail([]() -> Result<DeviceFailure, int> {
    // The inner braces initialise the DeviceFailure base with its reason.
    Result<TimeoutFailure, int> timeout = Failure(TimeoutFailure{{"late"}});
    return Success(~timeout);
  });
  // The result holds a plain DeviceFailure with the reason "late", equal to one made directly.
  EXPECT_EQ(derived, bad("late"));
}

TEST(ResultTest, BailOnFailLetsOtherExceptionsAndNoneThrough) {
  EXPECT_THROW((void)bailOnFail([]() -> Result<DeviceFailure, int> { throw std::runtime_error("boom"); }),
               std::runtime_error);
  EXPECT_THROW((void)bailOnFail([]() -> Result<DeviceFailure, int> {
                 // An absent Option is not a Failure, so bailOnFail lets its RaisedNone pass.
                 Option<int> nothing = None<int>();
                 return Success(~nothing);
               }),
               RaisedNone);
}

TEST(ResultTest, MapSuccessAndMapFailure) {
  EXPECT_EQ(ok(2).mapSuccess([](int v) { return std::to_string(v * 2); }).value(), "4");
  bool called = false;
  auto mapped = bad("x").mapSuccess([&](int v) {
    called = true;
    return v;
  });
  EXPECT_FALSE(called);
  // The failure comes through unchanged, and the mapper was not run.
  EXPECT_EQ(mapped, bad("x"));

  // The mapper may change the failure type, here from DeviceFailure to std::string; a Success is
  // carried over untouched.
  EXPECT_EQ(bad("x").mapFailure([](const DeviceFailure& f) { return f.reason + "!"; }).failure(), "x!");
  EXPECT_EQ(ok(1).mapFailure([](const DeviceFailure& f) { return f.reason; }).value(), 1);

  // A mapper that accepts the absent value is called for a Failure without one.
  int calls = 0;
  Result<DeviceFailure, int> valueless = Failure();
  auto remapped = valueless.mapFailure([&](const std::optional<DeviceFailure>& f) {
    ++calls;
    return f ? f->reason : std::string("no value");
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(remapped.failure(), "no value");
}

TEST(ResultTest, RetryOnFailureSyncRunsAtMost101Attempts) {
  std::vector<int> attempts;
  auto result = retryOnFailureSync([&](int retry) -> Result<std::string, int> {
    attempts.push_back(retry);
    return Failure(std::string("attempt ") + std::to_string(retry));
  });
  // The first run gets 0 and the hundred retries get 1 to 100, which makes 101 attempts.
  ASSERT_EQ(attempts.size(), 101u);
  EXPECT_EQ(attempts.front(), 0);
  EXPECT_EQ(attempts.back(), 100);
  EXPECT_EQ(result.failure(), "attempt 100");

  int runs = 0;
  auto third = retryOnFailureSync([&](int retry) -> Result<std::string, int> {
    ++runs;
    if (retry < 2) return Failure(std::string("not yet"));
    return Success(retry);
  });
  // Retries 0 and 1 fail and retry 2 succeeds, so the value is 2 after three runs.
  EXPECT_EQ(third.value(), 2);
  EXPECT_EQ(runs, 3);
}

TEST(ResultTest, IterableViews) {
  // The last element is a Failure without a value. The failure view must still yield it, as an
  // empty optional, so two failures are expected.
  std::vector<Result<DeviceFailure, int>> results{ok(1), bad("a"), ok(2), Failure()};
  std::vector<int> values;
  for (int v : successValues(results)) values.push_back(v);
  EXPECT_EQ(values, (std::vector<int>{1, 2}));
  std::vector<std::optional<DeviceFailure>> failed;
  for (auto f : failureValues(results)) failed.push_back(f);
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0]->reason, "a");
  EXPECT_FALSE(failed[1].has_value());
  EXPECT_TRUE(hasFailures(results));

  std::vector<Result<DeviceFailure, int>> none;
  EXPECT_FALSE(hasFailures(none));
  std::vector<Result<DeviceFailure, int>> onlyFailures{bad("x")};
  // The view is empty although the vector is not.
  EXPECT_TRUE(std::ranges::empty(successValues(onlyFailures)));
}

TEST(ResultTest, JsonForms) {
  EXPECT_EQ(toJson(Result<std::string, int>(Success(3))).dump(), R"({"type":"success","value":3})");
  EXPECT_EQ(toJson(Result<std::string, int>(Failure(std::string("x")))).dump(), R"({"type":"failure","value":"x"})");
  // A missing failure value is written as null, so the "value" key is there in each form.
  EXPECT_EQ(toJson(Result<std::string, int>(Failure())).dump(), R"({"type":"failure","value":null})");
}

TEST(OptionTest, EqualityTextAndUnwrap) {
  Option<int> one = Some(1);
  EXPECT_EQ(one, Option<int>(Some(1)));
  EXPECT_NE(one, Option<int>(Some(2)));
  EXPECT_EQ(Option<int>(None<int>()), Option<int>(None<int>()));
  // Options of different value types are never equal.
  EXPECT_FALSE(Option<int>(None<int>()) == Option<std::string>(None<std::string>()));
  EXPECT_EQ(one.toString(), "Some(1)");
  // A default-constructed Option is None.
  EXPECT_EQ(Option<int>().toString(), "None");
  EXPECT_EQ(~one, 1);
  EXPECT_THROW(~Option<int>(None<int>()), RaisedNone);
  EXPECT_EQ(toJson(one).dump(), R"({"type":"Some","value":1})");
  EXPECT_EQ(toJson(Option<int>()).dump(), R"({"type":"None"})");
}

}  // namespace
}  // namespace quantorium
