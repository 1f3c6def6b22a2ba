#include "domain/device_clock_sample.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace quantorium {
namespace {

TEST(DeviceClockSampleTest, JsonKeepsSixtyFourBitIntegersExactAndRefusesOtherNumbers) {
  const DeviceClockSample sample{9'007'199'254'740'993, 1'700'000'000'123'457, 250};
  const auto json = sample.toJson();
  EXPECT_EQ(json.dump(), R"({"deviceTimeUs":9007199254740993,"hostTimeUs":1700000000123457,"uncertaintyUs":250})");
  EXPECT_EQ(DeviceClockSample::fromJson(nlohmann::ordered_json::parse(json.dump())).value(), sample);

  for (const char* text : {R"({"deviceTimeUs":1.5,"hostTimeUs":1,"uncertaintyUs":0})",
                           R"({"deviceTimeUs":"1","hostTimeUs":1,"uncertaintyUs":0})",
                           R"({"deviceTimeUs":1,"hostTimeUs":18446744073709551615,"uncertaintyUs":0})",
                           R"({"deviceTimeUs":1,"hostTimeUs":1})", R"([1,2,3])"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(DeviceClockSample::fromJson(nlohmann::ordered_json::parse(text)).isFailure());
  }
}

TEST(DeviceClockSampleTest, HostTimeIsInterpolatedOnlyTowardsALaterSampleOnBothClocks) {
  const DeviceClockSample start{1'000, 10'000, 5};
  // Host clock runs 1.5 times as fast between the samples: 3 µs of device time are 4.5 -> 5 µs.
  const DeviceClockSample end{3'000, 13'000, 5};
  EXPECT_EQ(start.toHostTime(1'003, end), 10'005);
  EXPECT_EQ(start.toHostTime(999, end), 9'998);  // -1.5 rounds away from zero
  // No later sample, or one whose host clock went back: the start offset alone.
  EXPECT_EQ(start.toHostTime(1'003), 10'003);
  EXPECT_EQ(start.toHostTime(1'003, DeviceClockSample{3'000, 9'000, 0}), 10'003);
  // Outside values do not overflow.
  EXPECT_EQ(DeviceClockSample({-9'000'000'000'000'000'000, 9'000'000'000'000'000'000, 0}).toHostTime(9'000'000'000'000'000'000),
            std::numeric_limits<std::int64_t>::max());
}

}  // namespace
}  // namespace quantorium
