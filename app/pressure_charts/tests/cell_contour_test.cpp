/*
 * Checks the two steps that turn a cell's outline into triangles: normalisation, which gives a
 * canonical contour or an empty one, and triangulation, which cuts a contour into index triples or
 * reports a failure. The indices refer to the contour that was passed in, so the same normalised
 * contour must be used to look the points up again. Fixed cases pin the exact results, then a
 * built grid and two random generators compare the summed triangle areas with the area of the
 * outline.
 */
#include "pressure_charts/cell_contour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "contour_fixtures.h"
#include "geometry_fixtures.h"

namespace quantorium {
namespace {

using namespace quantorium::testing;

// Takes the indices three at a time; the bound t + 2 keeps an incomplete last group from being
// read. The sum alone can't show which way round a triangle runs, so the tests pair it with the
// orientation check below.
double sumOfTriangleAreas(const Contour& contour, const std::vector<int>& triangles) {
  double sum = 0;
  for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const Point3 tri[] = {contour[triangles[t]], contour[triangles[t + 1]], contour[triangles[t + 2]]};
    sum += areaOf2dPolygon(tri);
  }
  return sum;
}

bool everyTriangleCounterClockwise(const Contour& contour, const std::vector<int>& triangles) {
  for (std::size_t t = 0; t + 2 < triangles.size(); t += 3) {
    const auto& a = contour[triangles[t]];
    const auto& b = contour[triangles[t + 1]];
    const auto& c = contour[triangles[t + 2]];
    // This is twice the signed area of the triangle. Zero is rejected along with negative values,
    // so a triangle with its corners on one line fails too.
    if ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x) <= 0) return false;
  }
  return true;
}

TEST(CellContourTest, NormalisationGivesOneCanonicalForm) {
  struct Case {
    const char* name;
    Contour input;
    Contour expected;
  };
  // The contour starts at the smallest x, and at the smallest y among equals. Points 5e-10 apart
  // count as one, also across the end of the list: the last point of the near-duplicate case folds
  // into the first, which keeps its own coordinates. The comparison is exact, so surviving points
  // must not be moved.
  const std::vector<Case> cases = {
      {"counter-clockwise square rotates to its lower-left corner",
       {{1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}},
       kSquare},
      {"clockwise square comes back counter-clockwise",
       {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}},
       kSquare},
      {"closing repeat of the first point disappears",
       {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}},
       kSquare},
      {"near-duplicates collapse to the first of them; z becomes 0",
       {{0, 0, 7}, {1, 0, 1}, {1 + 5e-10, 2e-10, 3}, {1, 1, 0}, {0, 1, -4}, {3e-10, -1e-10, 0}},
       kSquare},
      {"a point on the line between its neighbours stays",
       {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
       {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
      {"equal x: the smaller y starts", {{0, 2, 0}, {0, 0, 0}, {2, 0, 0}, {2, 2, 0}}, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalizeCellContour(c.input), c.expected);
  }
}

TEST(CellContourTest, UnusableOutlinesNormaliseToNothing) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Contour input;
  };
  // Rejection is an empty contour, not an error. In the last case each coordinate is finite, but
  // the width, 1e308 - (-1e308), overflows to infinity.
  const std::vector<Case> cases = {
      {"empty", {}},
      {"two points", {{0, 0, 0}, {1, 1, 0}}},
      {"three collinear points", {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}},
      {"all points equal", {{3, 3, 0}, {3, 3, 0}, {3, 3, 0}}},
      {"two distinct points after collapsing", {{0, 0, 0}, {1, 0, 0}, {1, 1e-12, 0}}},
      {"spike", kSpike},
      {"figure-eight", kFigureEight},
      {"vertex touching a non-adjacent edge",
       {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, 0, 0}, {0, 2, 0}}},
      {"edges overlapping along a line", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}},
      {"NaN coordinate", {{0, 0, 0}, {1, nan, 0}, {1, 1, 0}, {0, 1, 0}}},
      {"infinite coordinate", {{0, 0, 0}, {inf, 0, 0}, {1, 1, 0}, {0, 1, 0}}},
      {"extent beyond a double", {{-1e308, 0, 0}, {1e308, 0, 0}, {1e308, 1e308, 0}, {0, 1e308, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(normalizeCellContour(c.input).empty());
  }
}

TEST(CellContourTest, TriangulationOfTheFixtures) {
  // The worked example: [3, 0, 1, 1, 2, 3].
  EXPECT_EQ(triangulateCellContour(kSquare), (Result<std::string, std::vector<int>>(Success(std::vector<int>{3, 0, 1, 1, 2, 3}))));

  // Normalisation keeps the four edge midpoints, at the odd indices, and triangulation leaves them
  // out: two triangles use only corners 0, 2, 4 and 6. The set compares which points are used, not
  // their order.
  const Contour withMidpoints = {{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {1, 0.5, 0},
                                 {1, 1, 0}, {0.5, 1, 0}, {0, 1, 0}, {0, 0.5, 0}};
  const auto midpoints = triangulateCellContour(normalizeCellContour(withMidpoints));
  ASSERT_TRUE(midpoints.isSuccess());
  EXPECT_EQ(std::set<int>(midpoints.value().begin(), midpoints.value().end()), (std::set<int>{0, 2, 4, 6}));
  EXPECT_EQ(midpoints.value().size(), 6u);

  const auto lShape = normalizeCellContour(kLShape);
  // The fixture is already canonical, so its indices stay valid. The 12 indices checked below are
  // four triangles.
  ASSERT_EQ(lShape, kLShape);
  const auto lTriangles = triangulateCellContour(lShape);
  ASSERT_TRUE(lTriangles.isSuccess());
  EXPECT_EQ(lTriangles.value().size(), 12u);
  EXPECT_TRUE(everyTriangleCounterClockwise(lShape, lTriangles.value()));
  EXPECT_DOUBLE_EQ(sumOfTriangleAreas(lShape, lTriangles.value()), 3.0);
}

TEST(CellContourTest, TriangulationWithoutTrianglesOrWithAFailure) {
  using Triangles = Result<std::string, std::vector<int>>;
  const Triangles none = Success(std::vector<int>{});
  const Triangles failed = Failure(std::string(kCannotTriangulateCellContour));
  struct Case {
    const char* name;
    Contour input;
    Triangles expected;
  };
  // With three points or fewer, nothing to cut is a success with an empty list, even for a
  // clockwise triangle. From four points on, a clockwise outline is a failure instead, so callers
  // have to tell the two results apart.
  const std::vector<Case> cases = {
      {"empty", {}, none},
      {"two points", {{0, 0, 0}, {1, 1, 0}}, none},
      {"collinear triangle", {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}, none},
      {"clockwise triangle", {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}}, none},
      {"clockwise square", {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}, failed},
      // Passed without normalisation; no ear used to end the program with an uncaught error.
      {"clockwise L-shape", Contour(kLShape.rbegin(), kLShape.rend()), failed},
      {"sliver from a file, normalised", normalizeCellContour(kSliverFromFile), failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(triangulateCellContour(c.input), c.expected);
  }
  // A contour that survives normalisation can still fail to triangulate, so a non-empty contour is
  // no guarantee of triangles.
  EXPECT_FALSE(normalizeCellContour(kSliverFromFile).empty());
}

TEST(CellContourTest, EveryCellOfTheBuiltGridTriangulatesIntoItsArea) {
  const auto geometry = testing::builtGridGeometry();
  ASSERT_EQ(geometry.allCells().size(), 4096u);
  for (const auto& cell : geometry.allCells()) {
    const auto contour = normalizeCellContour(cell.polygonVectors());
    ASSERT_EQ(contour.size(), 4u) << "cell " << cell.scanningOrderNumber();
    const auto triangles = triangulateCellContour(contour);
    ASSERT_TRUE(triangles.isSuccess()) << "cell " << cell.scanningOrderNumber();
    ASSERT_EQ(triangles.value().size(), 6u);
    EXPECT_NEAR(sumOfTriangleAreas(contour, triangles.value()), areaOf2dPolygon(cell.polygonVectors()), 1e-9);
  }
}

// Star-shaped outlines (random radii around a centre, in angle order) are simple; every one of them
// must normalise and cut into counter-clockwise triangles that add up to its area.
TEST(CellContourTest, RandomSimpleOutlinesTriangulateIntoTheirArea) {
  std::mt19937 random(28);
  std::uniform_real_distribution<double> radius(0.2, 1.0);
  std::uniform_int_distribution<int> corners(3, 24);
  std::uniform_real_distribution<double> scale(1e-3, 1e3);
  for (int round = 0; round < 2000; ++round) {
    const int n = corners(random);
    const double s = scale(random);
    Contour outline;
    for (int i = 0; i < n; ++i) {
      // The offset lies between 0.1 and 0.5 of a sector, so the angles strictly increase and
      // neighbours are at most 1.4 sectors apart. Even with three corners that is 1.4 * 120 = 168
      // degrees, below 180, which keeps the centre inside the outline.
      const double angle = 2 * M_PI * (i + 0.5 * radius(random)) / n;
      const double r = radius(random) * s;
      outline.push_back({100 + r * std::cos(angle), -50 + r * std::sin(angle), 0});
    }
    // Odd rounds run clockwise, so normalisation has to turn them round.
    if (round % 2) std::reverse(outline.begin(), outline.end());
    const auto contour = normalizeCellContour(outline);
    ASSERT_FALSE(contour.empty()) << "round " << round;
    const auto triangles = triangulateCellContour(contour);
    ASSERT_TRUE(triangles.isSuccess()) << "round " << round;
    EXPECT_TRUE(everyTriangleCounterClockwise(contour, triangles.value()));
    // Area grows with the square of the scale, and so does the tolerance. The outline may be
    // clockwise here, so the comparison needs an area that does not depend on direction.
    EXPECT_NEAR(sumOfTriangleAreas(contour, triangles.value()), areaOf2dPolygon(outline), 1e-9 * s * s)
        << "round " << round;
  }
}

// Arbitrary point soups, crossing or not: both functions answer, and what triangulates covers
// exactly the outline's area.
TEST(CellContourTest, ArbitraryOutlinesNeverBreakEitherFunction) {
  std::mt19937 random(1140);
  // A 7 by 7 grid of whole numbers makes repeated points, touching edges and collinear runs
  // frequent.
  std::uniform_int_distribution<int> coordinate(0, 6);
  std::uniform_int_distribution<int> corners(3, 9);
  int usable = 0;
  for (int round = 0; round < 20000; ++round) {
    Contour outline;
    const int n = corners(random);
    // Braced initialisers are evaluated left to right, so x is drawn before y whatever the
    // compiler.
    for (int i = 0; i < n; ++i) outline.push_back({double(coordinate(random)), double(coordinate(random)), 0});
    const auto raw = triangulateCellContour(outline);  // must simply answer
    (void)raw;
    const auto contour = normalizeCellContour(outline);
    if (contour.empty()) continue;
    ++usable;
    const auto triangles = triangulateCellContour(contour);
    ASSERT_TRUE(triangles.isSuccess()) << "round " << round;
    EXPECT_NEAR(sumOfTriangleAreas(contour, triangles.value()), areaOf2dPolygon(contour), 1e-9);
  }
  // Guards the loop against passing because nearly every outline was skipped as unusable.
  EXPECT_GT(usable, 1000);
}

}  // namespace
}  // namespace quantorium
