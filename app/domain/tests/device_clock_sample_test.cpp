#include "domain/device_clock_sample.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace quantorium {
namespace {

TEST(DeviceClockSampleTest, JsonKeepsSixtyFourBitIntegersExactAndCutsFractionsTowardZero) {
  const DeviceClockSample sample{9'007'199'254'740'993, 1'700'000'000'123'457, 250};
  const auto json = sample.toJson();
  EXPECT_EQ(json.dump(), R"({"deviceTimeUs":9007199254740993,"hostTimeUs":1700000000123457,"uncertaintyUs":250})");
  EXPECT_EQ(DeviceClockSample::fromJson(nlohmann::ordered_json::parse(json.dump())).value(), sample);

  struct Accepted {
    const char* text;
    DeviceClockSample sample;
  };
  const Accepted accepted[] = {
      {R"({"deviceTimeUs":1.9,"hostTimeUs":-2.9,"uncertaintyUs":0.5})", {1, -2, 0}},
      {R"({"deviceTimeUs":1e3,"hostTimeUs":-9223372036854775808,"uncertaintyUs":9223372036854775807})",
       {1000, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}},
      {R"({"deviceTimeUs":-9.223372036854775e18,"hostTimeUs":0,"uncertaintyUs":0})", {-9223372036854774784, 0, 0}},
  };
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.text);
    auto read = DeviceClockSample::fromJson(nlohmann::ordered_json::parse(c.text));
    ASSERT_TRUE(read.isSuccess()) << read.toString();
    EXPECT_EQ(read.value(), c.sample);
  }

  for (const char* text : {R"({"deviceTimeUs":"1","hostTimeUs":1,"uncertaintyUs":0})",
                           R"({"deviceTimeUs":1,"hostTimeUs":18446744073709551615,"uncertaintyUs":0})",
                           R"({"deviceTimeUs":9.3e18,"hostTimeUs":1,"uncertaintyUs":0})",
                           R"({"deviceTimeUs":9223372036854775808.0,"hostTimeUs":1,"uncertaintyUs":0})",
                           R"({"deviceTimeUs":-1e300,"hostTimeUs":1,"uncertaintyUs":0})",
                           R"({"deviceTimeUs":null,"hostTimeUs":1,"uncertaintyUs":0})",
                           R"({"deviceTimeUs":1,"hostTimeUs":1})", R"([1,2,3])"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(DeviceClockSample::fromJson(nlohmann::ordered_json::parse(text)).isFailure());
  }
  // Values built in memory can hold what JSON text cannot.
  for (double odd : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
    nlohmann::ordered_json json{{"deviceTimeUs", 1}, {"hostTimeUs", odd}, {"uncertaintyUs", 0}};
    EXPECT_TRUE(DeviceClockSample::fromJson(json).isFailure()) << odd;
  }
}

TEST(DeviceClockSampleTest, TheRoundWithTheShortestRoundTripIsTheSample) {
  struct Case {
    const char* name;
    TimeSync sync;
    std::optional<DeviceClockSample> sample;
  };
  const Case cases[] = {
      {"the shorter of two rounds", {{1000, 2000}, {9000, 9990}, {1050, 2011}, {}, {}}, DeviceClockSample{9990, 2005, 6}},
      {"an odd round trip: midpoint down, uncertainty up", {{100}, {7}, {111}, {}, {}}, DeviceClockSample{7, 105, 6}},
      {"equal round trips: the first wins", {{0, 100}, {5, 6}, {10, 110}, {}, {}}, DeviceClockSample{5, 5, 5}},
      {"a round that ran backwards is skipped", {{100, 200}, {5, 6}, {99, 230}, {}, {}}, DeviceClockSample{6, 215, 15}},
      {"device times of 0 or less give nothing", {{0, 10}, {0, -4}, {1, 11}, {}, {}}, std::nullopt},
      {"lists of unequal length: the shortest counts", {{0, 10, 20}, {3}, {8, 11, 21}, {}, {}}, DeviceClockSample{3, 4, 4}},
      {"no rounds", {}, std::nullopt},
      {"a zero round trip", {{50}, {1}, {50}, {}, {}}, DeviceClockSample{1, 50, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DeviceClockSample::fromTimeSync(c.sync), c.sample);
  }
}

TEST(DeviceClockSampleTest, HostTimeStaysExactToTheMicrosecondOverHours) {
  // Epoch-sized clocks; the device clock is offset and drifts against the host.
  const std::int64_t hostStart = 1'765'000'000'000'000;
  struct Case {
    std::int64_t offsetUs;
    double driftPpm;  // device clock runs this much fast
  };
  const Case cases[] = {{0, 0}, {-3'600'000'000, 0}, {123'456'789, 50}, {-987'654, -120}, {42, 0.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.offsetUs) + " us, " + std::to_string(c.driftPpm) + " ppm");
    const std::int64_t spanUs = 6LL * 3'600'000'000;  // six hours
    const auto deviceAt = [&](std::int64_t elapsedUs) {
      return hostStart + c.offsetUs + elapsedUs + static_cast<std::int64_t>(std::llround(elapsedUs * c.driftPpm / 1e6));
    };
    const DeviceClockSample start{deviceAt(0), hostStart, 3};
    const DeviceClockSample end{deviceAt(spanUs), hostStart + spanUs, 3};
    for (std::int64_t elapsed : std::vector<std::int64_t>{0, 1, 1'800'000'000, 5LL * 3'600'000'000 + 7, spanUs}) {
      // The exact host time on the line through both samples, in integers.
      const __int128 num = static_cast<__int128>(deviceAt(elapsed) - start.deviceTimeUs) * (end.hostTimeUs - start.hostTimeUs);
      const __int128 den = end.deviceTimeUs - start.deviceTimeUs;
      const __int128 twice = num * 2 / den;
      const std::int64_t expected = hostStart + static_cast<std::int64_t>((twice + (twice >= 0 ? 1 : -1)) / 2);
      EXPECT_EQ(start.toHostTime(deviceAt(elapsed), end), expected) << elapsed;
    }
    // The offset form alone, for a device time hours later.
    EXPECT_EQ(start.toHostTime(start.deviceTimeUs + spanUs), hostStart + spanUs);
  }
  // Worked example: with the later sample 2000 maps to 6001, without it to 6000.
  const DeviceClockSample s{1000, 5000, 0};
  EXPECT_EQ(s.toHostTime(2000, DeviceClockSample{3000, 7002, 0}), 6001);
  EXPECT_EQ(s.toHostTime(2000), 6000);
  // A later sample that is not later on both clocks falls back to the offset.
  EXPECT_EQ(s.toHostTime(2000, DeviceClockSample{1000, 7002, 0}), 6000);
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
