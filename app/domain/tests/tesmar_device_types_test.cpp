/*
 * Checks small device value types: the JSON round trip of TimeSync, text forms, and a cancellation
 * token.
 */
#include "domain/tesmar_device_types.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quantorium {
namespace {

TEST(TesmarDeviceTypesTest, TimeSyncJsonRoundTrip) {
  TimeSync sync{{1, 2}, {3, 4}, {5, 6}, {4, 4}, {0, -1}};
  const nlohmann::ordered_json json = sync.toJson();
  EXPECT_EQ(json.dump(),
            R"({"sendTimes":[1,2],"deviceTimes":[3,4],"recvTimes":[5,6],"roundTripDelays":[4,4],"offsets":[0,-1]})");
  EXPECT_EQ(TimeSync::fromJson(json), (Result<std::string, TimeSync>(Success(sync))));
  // Missing lists and the fractional time 1.5 both give a failure result; nothing is filled in or
  // cut down to 1.
  EXPECT_TRUE(TimeSync::fromJson(nlohmann::json{{"sendTimes", {1}}}).isFailure());
  EXPECT_TRUE(TimeSync::fromJson(nlohmann::json::parse(
                                     R"({"sendTimes":[1.5],"deviceTimes":[],"recvTimes":[],"roundTripDelays":[],"offsets":[]})"))
                  .isFailure());
}

TEST(TesmarDeviceTypesTest, Texts) {
  EXPECT_EQ((TesmarDirectory{{"a", "b"}, {"c"}}).toString(), "(folders: [a, b], files: [c])");
  EXPECT_EQ(toString(TesmarState::poweredOff), "TesmarState.poweredOff");
}

TEST(TesmarDeviceTypesTest, CancellationCallsEveryCallbackInOrder) {
  TransferCancellationToken token;
  std::vector<int> order;
  token.onCancel([&] { order.push_back(1); });
  // A copy shares the callback list and the cancelled state with its source, so cancelling token
  // also runs the callback added through copy.
  TransferCancellationToken copy = token;
  copy.onCancel([&] { order.push_back(2); });
  token.cancel();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_TRUE(copy.isCancelled());

  TransferCancellationToken changing;
  // Adding a callback while cancel() walks through them would change the list under it, so this
  // throws.
  changing.onCancel([&] { changing.onCancel([] {}); });
  EXPECT_THROW(changing.cancel(), std::logic_error);
}

}  // namespace
}  // namespace quantorium
