// The mask editor's pressure source in live mode over the real measuring state holder and
// simulated mats: it follows the running measurement's chosen devices, and only that measurement.

#include <gtest/gtest.h>

#include "mask_results/mask_pressure_source.h"
#include "mask_results/mask_pressure_values.h"
#include "measuring/live/mask_live_measuring.h"
#include "measuring_live_test_support.h"
#include "tesmar_measurement_fixtures.h"
#include "widget_test_support.h"

namespace quantorium::mask_live_measuring_tests {
namespace {

using namespace std::chrono_literals;

TesmarConfiguration grid(const std::string& id) { return testing::calibratedGridConfiguration(id, 4, 4); }

TEST(MaskLiveMeasuring, TheSourceFollowsTheRunningMeasurementOfSimulatedMats) {
  testing::LiveFixture f;
  const auto a = f.device("mat-a");
  const auto b = f.device("mat-b");
  f.states->set({a, b});
  EXPECT_EQ(maskLiveMeasurementOf(f.measuring->state()), std::nullopt) << "nothing runs yet";

  // Both are written by the source's builder through references, so they have to be declared
  // before the source and thereby outlive it.
  MaskFramesByDevice frames;
  int builds = 0;
  MaskPressureSource source({.liveDeviceIds = {"mat-a"},
                             .builder = [&](const MaskFramesByDevice& latest, MaskPlaybackPanel*) {
                               frames = latest;
                               ++builds;
                             },
                             .live = maskLiveMeasuringOf(f.measuring)});
  // The source exists before anything runs, so it has to pick the measurement up from the holder's
  // later states, not from the one it was created with.
  ASSERT_TRUE(f.start({{a, grid("mat-a")}, {b, grid("mat-b")}}));
  const auto running = maskLiveMeasurementOf(f.measuring->state());
  ASSERT_TRUE(running);
  EXPECT_EQ(running->adjustedStreams.size(), 2u);
  ASSERT_TRUE(testing::pumpUntil([&] { return frames.contains("mat-a"); }, 20s));
  EXPECT_FALSE(frames.contains("mat-b")) << "only the chosen device";
  EXPECT_FALSE(frames.at("mat-a").pressures().empty());

  // A source bound to another measurement id gets nothing from this one.
  MaskFramesByDevice other{{"x", AdjustedTesmarFrame()}};
  // `other` starts with one entry, so the later check for empty passes only if this builder was
  // called without frames. A builder that never ran would leave "x" in place.
  MaskPressureSource elsewhere({.liveDeviceIds = {"mat-a", "mat-b"},
                                .measurementId = std::string("another-measurement"),
                                .builder = [&](const MaskFramesByDevice& latest, MaskPlaybackPanel*) { other = latest; },
                                .live = maskLiveMeasuringOf(f.measuring)});
  // Builds of the first source serve as the measure of time: with 10 so far, the wait ends at 14,
  // after four more, while the second source could have received the same frames.
  const int before = builds;
  ASSERT_TRUE(testing::pumpUntil([&] { return builds > before + 3; }, 20s));
  EXPECT_TRUE(other.empty());

  ASSERT_TRUE(f.stop());
  // The source hears of the stop through the event loop, so the emptied map is waited for and not
  // read right after stop() returns.
  ASSERT_TRUE(testing::pumpUntil([&] { return frames.empty(); }, 20s)) << "the stop empties the frames";
  testing::drainEvents();
}

}  // namespace
}  // namespace quantorium::mask_live_measuring_tests
