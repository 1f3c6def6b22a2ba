/*
 * Checks how incoming samples are buffered per device and how devices get their side and colour. A
 * buffer takes a sample with its frame key, refuses a repeated key, and stores the time relative
 * to the first sample of whichever device came first. From accepted samples it keeps a ten second
 * series, the latest sample and running maxima, and counts a revision. Side detection feeds the
 * colour map, where a device's rank within its side decides how far its colour is lightened.
 */
#include "measuring/live/live_samples.h"

#include <gtest/gtest.h>

namespace quantorium {
namespace {

// The two mean pressures are fixed and non-zero, so a test can tell whether they were carried over
// or left at 0.
LiveMetricPoint at(double seconds, double force = 0, double peak = 0, double area = 0, double shear = 0) {
  LiveMetricPoint p;
  p.seconds = seconds;
  p.forceN = force;
  p.pressurekPa = peak;
  p.areaSqCm = area;
  p.shearMagnitudekPa = shear;
  p.meanPressureAllCellskPa = 7;
  p.meanPressureLoadedCellskPa = 9;
  return p;
}

// The newest sample is at 12 s, so the series keeps 2 s to 12 s with both ends included: 101 of
// 121 samples. The force of 900 N at 0.5 s has left that window but remains the maximum.
TEST(LiveSampleBuffersTest, KeepsTenSecondsRelativeToTheFirstSampleAndMaximaOfAll) {
  LiveSampleBuffers buffers;
  const double epoch = 1'700'000'000;
  for (int i = 0; i <= 120; ++i) {
    // 0 .. 12 s in 0.1 s steps; force peaks early and is then small.
    ASSERT_TRUE(buffers.accept("a", LiveFrameKey{i, 0}, at(epoch + i / 10.0, i == 5 ? 900 : 1, i, 0.5)));
  }
  ASSERT_TRUE(buffers.timeOriginSeconds());
  EXPECT_EQ(*buffers.timeOriginSeconds(), epoch);
  const auto& series = buffers.series().at("a");
  // Near 1.7e9 neighbouring doubles lie about 2.4e-7 apart, so relative times carry that error and
  // need a tolerance of 1e-6.
  EXPECT_NEAR(series.front().seconds, 2.0, 1e-6);
  EXPECT_NEAR(series.back().seconds, 12.0, 1e-6);
  EXPECT_EQ(series.size(), 101u);
  const auto& max = buffers.maxima().at("a");
  EXPECT_EQ(max.forceN, 900) << "the maxima cover samples that left the window";
  EXPECT_EQ(max.pressurekPa, 120);
  // The maxima leave the mean pressures at 0 although each sample holds 7 and 9; the latest sample
  // keeps them. The time in the maxima is that of the newest sample, not of a peak.
  EXPECT_EQ(max.meanPressureAllCellskPa, 0);
  EXPECT_EQ(max.meanPressureLoadedCellskPa, 0);
  EXPECT_NEAR(max.seconds, 12.0, 1e-6);
  EXPECT_EQ(buffers.latest().at("a").meanPressureLoadedCellskPa, 9);
  EXPECT_EQ(buffers.revision(), 121u);
}

TEST(LiveSampleBuffersTest, TheSameFrameTwiceCountsOnceAndDevicesShareTheOrigin) {
  LiveSampleBuffers buffers;
  const LiveFrameKey f1{1, 100}, f2{2, 100};
  EXPECT_TRUE(buffers.accept("a", f1, at(100)));
  EXPECT_FALSE(buffers.accept("a", f1, at(100)));
  EXPECT_TRUE(buffers.accept("b", f1, at(103))) << "another device's frame is its own";
  EXPECT_TRUE(buffers.accept("a", f2, at(101)));
  EXPECT_EQ(buffers.series().at("a").size(), 2u);
  // Device a set the origin at 100 s, so the first sample of b, at 103 s, is stored as 3. The
  // refused repeat does not raise the revision.
  EXPECT_EQ(buffers.latest().at("b").seconds, 3);
  EXPECT_EQ(buffers.revision(), 3u);
}

// The name is tried first and outranks the chirality, as "Left mat" with "right" shows. A name can
// decide without the whole word: "Sensor" counts as right and "Control" as left.
TEST(LiveDeviceSideTest, SidesFromNameThenChirality) {
  const struct {
    const char* name;
    const char* chirality;
    MeasurementSide side;
  } cases[] = {
      {"Mat R", "", MeasurementSide::right},      {"insole_right", "", MeasurementSide::right},
      {"Sensor", "", MeasurementSide::right},     {"Control", "", MeasurementSide::left},
      {"Mat", "Left", MeasurementSide::left},     {"Mat", "RIGHT foot", MeasurementSide::right},
      {"Mat", "none", MeasurementSide::unknown},  {"Left mat", "right", MeasurementSide::left},
      {"", "", MeasurementSide::unknown},
  };
  for (const auto& c : cases) EXPECT_EQ(detectSide(c.name, c.chirality), c.side) << c.name << " / " << c.chirality;
}

TEST(LiveDeviceColorTest, SidesTakeTheirColourAndCompanionsAreLightened) {
  const auto lighter = [](std::uint32_t c, double a) { return blendTowardsWhite(c, a); };
  // (0x19 + (255 - 0x19) * 0.25) rounds to 0x53.
  EXPECT_EQ(lighter(0xFF1976D2, 0.25) >> 16 & 0xFF, 0x53u);
  // Devices are ranked within their side: the first keeps the base colour, the next are blended by
  // 0.25, 0.5 and 0.7, and the blend stays at 0.7 from there on. The right device comes sixth in
  // the list but first on its side, so it is not lightened.
  const auto colors = buildDeviceColorMap({{"l1", "Left A", ""},
                                           {"l2", "Left B", ""},
                                           {"l3", "Left C", ""},
                                           {"l4", "Left D", ""},
                                           {"l5", "Left E", ""},
                                           {"r1", "Right A", ""}});
  EXPECT_EQ(colors.at("l1"), 0xFF1976D2u);
  EXPECT_EQ(colors.at("l2"), lighter(0xFF1976D2, 0.25));
  EXPECT_EQ(colors.at("l3"), lighter(0xFF1976D2, 0.5));
  EXPECT_EQ(colors.at("l4"), lighter(0xFF1976D2, 0.7));
  EXPECT_EQ(colors.at("l5"), lighter(0xFF1976D2, 0.7));
  EXPECT_EQ(colors.at("r1"), 0xFFD32F2Fu);

  // Unknown sides take the list colour of their position; the second unknown one is lightened.
  const auto unknown = buildDeviceColorMap({{"u1", "Mat A", ""}, {"u2", "Mat B", ""}, {"x", "Mat C", ""}});
  EXPECT_EQ(unknown.at("u1"), 0xFF1976D2u);
  EXPECT_EQ(unknown.at("u2"), lighter(0xFFD32F2F, 0.25));
  EXPECT_EQ(unknown.at("x"), lighter(0xFFFBC02D, 0.5));
}

}  // namespace
}  // namespace quantorium
