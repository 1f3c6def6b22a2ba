#include "domain/point3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

namespace quantorium {
namespace {

TEST(PolygonTest, AreaAndCentroid) {
  struct Case {
    const char* name;
    std::vector<Point3> corners;
    double area;
    Point3 centroid;
  };
  const Case cases[] = {
      {"unit square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, 1, {0.5, 0.5, 0}},
      {"unit square reversed", {{0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}}, 1, {0.5, 0.5, 0}},
      {"triangle", {{0, 0, 0}, {4, 0, 0}, {0, 3, 0}}, 6, {4.0 / 3, 1, 0}},
      {"triangle clockwise", {{0, 0, 0}, {0, 3, 0}, {4, 0, 0}}, 6, {4.0 / 3, 1, 0}},
      {"z ignored", {{0, 0, 5}, {2, 0, -1}, {2, 2, 9}, {0, 2, 3}}, 4, {1, 1, 0}},
      {"offset rectangle", {{10, 20, 0}, {14, 20, 0}, {14, 22, 0}, {10, 22, 0}}, 8, {12, 21, 0}},
      {"two points", {{0, 0, 0}, {3, 4, 0}}, 0, {0, 0, 0}},
      {"collinear", {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}}, 0, {0, 0, 0}},
      {"empty", {}, 0, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(areaOf2dPolygon(c.corners), c.area) << c.name;
    const Point3 centre = centroidOf2dPolygon(c.corners);
    EXPECT_NEAR(centre.x, c.centroid.x, 1e-12) << c.name;
    EXPECT_NEAR(centre.y, c.centroid.y, 1e-12) << c.name;
    EXPECT_EQ(centre.z, 0) << c.name;
  }
}

TEST(Point3Test, ArithmeticMinMaxAndJson) {
  const Point3 a{1, 5, 0}, b{2, 3, 0};
  EXPECT_EQ(Point3::min(a, b), (Point3{1, 3, 0}));
  EXPECT_EQ(Point3::max(a, b), (Point3{2, 5, 0}));
  EXPECT_EQ(a + b, (Point3{3, 8, 0}));
  EXPECT_EQ(a - b, (Point3{-1, 2, 0}));
  EXPECT_EQ(a * 2, a.scaled(2));
  EXPECT_EQ(Point3(2, 4, 6) / 2, (Point3{1, 2, 3}));
  EXPECT_TRUE(std::isinf((Point3{1, 0, 0} / 0).x));

  // With a NaN on either side, b's component is taken.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Point3::min({nan, 0, 0}, {7, 0, 0}).x, 7);
  EXPECT_TRUE(std::isnan(Point3::max({7, 0, 0}, {nan, 0, 0}).x));

  const auto json = Point3{1.5, 0, -2}.toJson();
  EXPECT_EQ(json, nlohmann::json::parse(R"({"x":1.5,"y":0,"z":-2})"));
  EXPECT_EQ(Point3::fromJson(json).value(), (Point3{1.5, 0, -2}));
  EXPECT_TRUE(Point3::fromJson(nlohmann::json::parse(R"({"x":1,"y":"2","z":3})")).isFailure());
  EXPECT_EQ((Point3{1, 2.5, 0}).toString(), "Point3(1.0, 2.5, 0.0)");
}

TEST(TransformationTest, IdentityEquality) {
  const Transformation a = Transformation::identity();
  const Transformation b = Transformation::identity();
  EXPECT_TRUE(a == a);
  EXPECT_FALSE(a == b);  // same fields, different objects
  EXPECT_EQ(a.translation, Point3::origin());
  EXPECT_EQ(a.roll + a.pitch + a.yaw, 0);
}

}  // namespace
}  // namespace quantorium
