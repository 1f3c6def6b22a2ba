// Which loaded frame the chart page shows at a playback frame.

#include "chart_views/chart_frame_lookup.h"

#include <gtest/gtest.h>

#include <optional>

namespace quantorium {
namespace {

std::vector<TesmarResultsForFrame> resultsNumbered(std::initializer_list<std::int64_t> numbers) {
  std::vector<TesmarResultsForFrame> results;
  for (const auto n : numbers) results.emplace_back(0, 0, Point3{}, 0, 0, 0, 0, n, AdjustedTesmarFrame());
  return results;
}

TEST(ChartFrameLookupTest, AFrameInAGapOfTheNumbersShowsTheFrameBeforeIt) {
  // Loaded frames 100 ... 102, and from a file whose device sent every fifth frame 0, 5, 10.
  const auto dense = resultsNumbered({100, 101, 102});
  const auto sparse = resultsNumbered({0, 5, 10});
  const auto none = resultsNumbered({});
  struct Case {
    const std::vector<TesmarResultsForFrame>* results;
    std::int64_t frame;
    std::optional<std::int64_t> shown;
  } cases[] = {
      {&dense, 100, 100}, {&dense, 102, 102}, {&dense, 99, std::nullopt}, {&dense, 103, std::nullopt},
      {&sparse, 0, 0},    {&sparse, 5, 5},    {&sparse, 7, 5},            {&sparse, 9, 5},
      {&sparse, 10, 10},  {&sparse, 11, std::nullopt},                    {&sparse, -1, std::nullopt},
      {&none, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto* shown = chartResultsShownAt(*c.results, c.frame);
    EXPECT_EQ(shown ? std::optional(shown->frameNumber()) : std::nullopt, c.shown) << "frame " << c.frame;
  }
}

}  // namespace
}  // namespace quantorium
