/*
 * Checks how two drag ratios become the integer widths of three panes, and how drags and resets
 * change those ratios. The video takes its share of 10000 first, the pictures take their ratio of
 * what remains, and the charts get the rest, so rounding cannot lose a unit. Tests drive the cubit
 * through its drag calls, then read the state back or count what its stream emits.
 */
#include "pressure_charts/layout_split_cubit.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <vector>

namespace quantorium {
namespace {

struct Flexes {
  int pictures, charts, video;
  bool operator==(const Flexes&) const = default;
};

Flexes flexesOf(const LayoutSplitState& s) { return {s.pictureFlex(), s.chartsFlex(), s.videoFlex()}; }

TEST(LayoutSplitCubitTest, FlexesOfTheStatesOfThePage) {
  struct Case {
    const char* name;
    LayoutSplitState state;
    Flexes expected;
  };
  // The braces hold the video ratio, the picture ratio and whether there is a video. At 0.85
  // twice, the video takes 8500, the pictures 0.85 of the remaining 1500, which is 1275, and the
  // charts the last 225.
  const std::vector<Case> cases = {
      {"first state with video", LayoutSplitCubit::initialState(true), {1875, 5625, 2500}},
      {"first state without video", LayoutSplitCubit::initialState(false), {2500, 7500, 0}},
      {"both at the upper bound", {0.85, 0.85, true}, {1275, 225, 8500}},
      {"both at the lower bound", {0.1, 0.1, true}, {900, 8100, 1000}},
      // 0.33333 of 10000 is 3333.3; the remainder 6667 times 0.5 is 3333.5, rounded away from zero.
      {"halves round away from zero", {0.33333, 0.5, true}, {3334, 3333, 3333}},
      {"a video ratio that is not a number gives no video width", {std::numeric_limits<double>::quiet_NaN(), 0.25, true}, {2500, 7500, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(flexesOf(c.state), c.expected);
    EXPECT_EQ(c.state.remainderFlex(), 10000 - c.state.videoFlex());
  }
}

TEST(LayoutSplitCubitTest, DragsMoveTheRatiosWithinTheirBounds) {
  LayoutSplitCubit cubit(LayoutSplitCubit::initialState(true));
  std::vector<LayoutSplitState> seen;
  auto sub = cubit.stream().listen([&](const LayoutSplitState& s) { seen.push_back(s); });

  // The ratio moves by the drag over the width: 50 of 1000 adds 0.05 to the initial 0.25.
  cubit.onDragUpdatePicture(50, 1000);
  EXPECT_DOUBLE_EQ(cubit.state().pictureRatio(), 0.30);
  cubit.onDragUpdateVideo(50, 1000);  // to the right: the video pane shrinks
  EXPECT_DOUBLE_EQ(cubit.state().videoRatio(), 0.20);

  // A drag of five times the width overshoots the bounds, 0.1 and 0.85, and must stop exactly on
  // them.
  cubit.onDragUpdatePicture(5000, 1000);
  EXPECT_DOUBLE_EQ(cubit.state().pictureRatio(), 0.85);
  cubit.onDragUpdateVideo(5000, 1000);
  EXPECT_DOUBLE_EQ(cubit.state().videoRatio(), 0.1);
  cubit.onDragUpdatePicture(-5000, 1000);
  EXPECT_DOUBLE_EQ(cubit.state().pictureRatio(), 0.1);
  cubit.onDragUpdateVideo(-5000, 1000);
  EXPECT_DOUBLE_EQ(cubit.state().videoRatio(), 0.85);
  EXPECT_EQ(seen.size(), 6u);

  // At the bound already: the same state reaches no listener.
  cubit.onDragUpdateVideo(-10, 1000);
  EXPECT_EQ(seen.size(), 6u);

  // Each reset changes a ratio that sits on a bound, so the two add two emissions to the six.
  cubit.resetPicture();
  cubit.resetVideo();
  EXPECT_EQ(cubit.state(), LayoutSplitCubit::initialState(true));
  EXPECT_TRUE(cubit.state().hasVideo());
  EXPECT_EQ(seen.size(), 8u);
  cubit.close();
}

TEST(LayoutSplitCubitTest, DragsOverNoWidthAreIgnored) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // Drag over width gives no usable ratio for zero, a negative width or NaN, so the state stays
  // and nothing is emitted.
  for (double width : {0.0, -300.0, nan}) {
    SCOPED_TRACE(width);
    LayoutSplitCubit cubit(LayoutSplitCubit::initialState(true));
    int emissions = 0;
    auto sub = cubit.stream().listen([&](const LayoutSplitState&) { ++emissions; });
    cubit.onDragUpdatePicture(50, width);
    cubit.onDragUpdateVideo(50, width);
    EXPECT_EQ(emissions, 0);
    EXPECT_EQ(cubit.state(), LayoutSplitCubit::initialState(true));
    cubit.close();
  }
  LayoutSplitCubit cubit(LayoutSplitCubit::initialState(false));
  cubit.onDragUpdatePicture(nan, 1000);  // a drag that is not a number keeps the ratio
  EXPECT_DOUBLE_EQ(cubit.state().pictureRatio(), 0.25);
  cubit.close();
}

// Whatever the user drags, the three panes share exactly 10000 and none is negative.
TEST(LayoutSplitCubitTest, FlexesAlwaysSumTo10000) {
  std::mt19937 random(10204);
  std::uniform_real_distribution<double> delta(-400, 400);
  std::uniform_real_distribution<double> width(1, 4000);
  std::bernoulli_distribution coin;
  for (bool hasVideo : {true, false}) {
    LayoutSplitCubit cubit(LayoutSplitCubit::initialState(hasVideo));
    for (int i = 0; i < 20000; ++i) {
      if (coin(random)) cubit.onDragUpdatePicture(delta(random), width(random));
      else cubit.onDragUpdateVideo(delta(random), width(random));
      const auto f = flexesOf(cubit.state());
      ASSERT_EQ(f.pictures + f.charts + f.video, 10000);
      ASSERT_GE(f.pictures, 0);
      ASSERT_GE(f.charts, 0);
      // With a video its ratio stays at 0.1 or more, so its share is at least 1000; zero therefore
      // means no video.
      ASSERT_EQ(f.video == 0, !hasVideo);
    }
    cubit.close();
  }
}

}  // namespace
}  // namespace quantorium
