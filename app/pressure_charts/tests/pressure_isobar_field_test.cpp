/*
 * Checks how the outlines of sensor cells are laid over a grid of squares and how much of each
 * square a cell covers. The field picks the step from the median cell area and the longer side of
 * the mat, surrounds the squares with a ring of empty nodes and lists the coverage per cell and
 * node; coverage times the squared step gives area back. Small mats are compared number by number,
 * large and random ones by checking that the area is kept.
 */
#include "pressure_charts/pressure_isobar_field.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <vector>

#include "contour_fixtures.h"
#include "foundation/named_loggers.h"
#include "geometry_fixtures.h"
#include "log_capture.h"

namespace quantorium {
namespace {

using namespace quantorium::testing;

Contour rectangle(double x0, double y0, double x1, double y1) { return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}}; }

Contour scaled(const Contour& contour, double factor) {
  Contour out;
  for (const auto& p : contour) out.push_back(p * factor);
  return out;
}

// Compares edge by edge with a few units of rounding allowed, since QRectF keeps width and height
// and computes right and bottom from them.
void expectRect(const QRectF& actual, double left, double top, double right, double bottom) {
  EXPECT_DOUBLE_EQ(actual.left(), left);
  EXPECT_DOUBLE_EQ(actual.top(), top);
  EXPECT_DOUBLE_EQ(actual.right(), right);
  EXPECT_DOUBLE_EQ(actual.bottom(), bottom);
}

// Coverage per (cell, node).
std::map<std::pair<int, int>, double> weightsByCellAndNode(const PressureIsobarField& field) {
  std::map<std::pair<int, int>, double> out;
  for (const auto& w : field.cellWeights()) out[{w.cell, w.node}] = w.coverage;
  return out;
}

TEST(PressureIsobarFieldTest, OneSquareCell) {
  const auto geometry = geometryOf({cellWithOutline(0, rectangle(0, 0, 10, 10))});
  const PressureIsobarField field(geometry);
  EXPECT_DOUBLE_EQ(field.step(), 2.5);
  // The step is a quarter of the 10 mm side. Nodes sit in the middle of their squares, and the
  // ring adds one on each side: the first lies half a step outside at -1.25, and 10 / 2.5 + 2
  // gives 6 columns.
  EXPECT_EQ(field.origin(), QPointF(-1.25, -1.25));
  EXPECT_EQ(field.columns(), 6);
  EXPECT_EQ(field.rows(), 6);
  EXPECT_EQ(field.nodeValues(), std::vector<double>(36, 0.0));
  std::vector<IsobarCellWeight> expected;
  // Nodes run row by row; rows and columns 0 and 5 are the ring and have no weight.
  for (int r = 1; r <= 4; ++r)
    for (int c = 1; c <= 4; ++c) expected.push_back({0, r * 6 + c, 1.0});
  EXPECT_EQ(field.cellWeights(), expected);
  // The bounds reach a third of a step beyond the outermost nodes, at -1.25 and 11.25.
  const double m = 2.5 / 3;
  expectRect(field.drawingBounds(), -1.25 - m, -1.25 - m, 11.25 + m, 11.25 + m);
  expectRect(PressureIsobarField::drawingBoundsFor(geometry), -1.25 - m, -1.25 - m, 11.25 + m, 11.25 + m);
}

// Two 4 x 4 squares make the median cell area 16, so the step is 1 and the L-shaped cell of side
// 3 with its notch at 1.5 covers whole, half and quarter squares.
TEST(PressureIsobarFieldTest, CoveragesOfAnLShapedCell) {
  const Contour lShape = {{0, 0, 0}, {3, 0, 0}, {3, 1.5, 0}, {1.5, 1.5, 0}, {1.5, 3, 0}, {0, 3, 0}};
  const auto geometry = geometryOf({cellWithOutline(0, lShape), cellWithOutline(1, rectangle(4, 0, 8, 4)),
                                    cellWithOutline(2, rectangle(0, 4, 4, 8))});
  const PressureIsobarField field(geometry);
  ASSERT_DOUBLE_EQ(field.step(), 1.0);
  ASSERT_EQ(field.columns(), 10);
  ASSERT_EQ(field.rows(), 10);
  std::map<int, double> lWeights;
  int squareWeights = 0;
  for (const auto& w : field.cellWeights()) {
    if (w.cell == 0) lWeights[w.node] = w.coverage;
    else {
      EXPECT_DOUBLE_EQ(w.coverage, 1.0);
      ++squareWeights;
    }
  }
  // Node (column l + 1, row k + 1) = (k + 1) * 10 + l + 1; square (2, 2) is left out: no share.
  const std::map<int, double> expected = {{11, 1.0}, {12, 1.0}, {13, 1.0},  {21, 1.0},
                                          {22, 0.75}, {23, 0.5}, {31, 1.0}, {32, 0.5}};
  // The size is checked first because operator[] below would add a missing node with 0.
  ASSERT_EQ(lWeights.size(), expected.size());
  for (const auto& [node, coverage] : expected) EXPECT_NEAR(lWeights[node], coverage, 1e-12) << "node " << node;
  // Two cells of 4 x 4 grid squares, each wholly covered.
  EXPECT_EQ(squareWeights, 32);
}

TEST(PressureIsobarFieldTest, ACellThatMeetsASquareOnlyAlongItsEdgesGivesItNoWeight) {
  // Notch corner at (2, 2): square [2, 3] x [2, 3] lies in the cell's box and shares two edges.
  const Contour notched = {{0, 0, 0}, {3, 0, 0}, {3, 2, 0}, {2, 2, 0}, {2, 3, 0}, {0, 3, 0}};
  const auto geometry = geometryOf({cellWithOutline(0, notched), cellWithOutline(1, rectangle(4, 0, 8, 4)),
                                    cellWithOutline(2, rectangle(0, 4, 4, 8))});
  const auto weights = weightsByCellAndNode(PressureIsobarField(geometry));
  // Node 33 stands for the square in the notch: (2 + 1) * 10 + 2 + 1. Touching edges share no
  // area, so there is not even an entry of weight 0.
  EXPECT_EQ(weights.count({0, 33}), 0u);
  for (int node : {11, 12, 13, 21, 22, 23, 31, 32}) EXPECT_DOUBLE_EQ(weights.at({0, node}), 1.0) << node;
}

TEST(PressureIsobarFieldTest, GeometriesWithoutAGrid) {
  struct Case {
    const char* name;
    TesmarSensorGeometry geometry;
    QRectF bounds;
  };
  // All three outlines shape the second bounds: the spike reaches x = 6, the figure eight y = 3,
  // and the inactive rectangle gives -1 and -2.
  const std::vector<Case> cases = {
      {"no cells", geometryOf({}), QRectF(0, 0, 0, 0)},
      // The inactive cell counts for the bounds only; the active ones have unusable outlines.
      {"no usable outline",
       geometryOf({cellWithOutline(0, scaled(kSpike, 2)), cellWithOutline(1, scaled(kFigureEight, 3)),
                   cellWithOutline(2, rectangle(-1, -2, 5, 1), TesmarSensorCellStatus::inactive)}),
       QRectF(QPointF(-1, -2), QPointF(6, 3))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PressureIsobarField field(c.geometry);
    EXPECT_FALSE(field.hasGrid());
    EXPECT_EQ(field.columns(), 0);
    EXPECT_EQ(field.rows(), 0);
    EXPECT_EQ(field.step(), 1.0);
    EXPECT_EQ(field.origin(), QPointF(0, 0));
    EXPECT_TRUE(field.nodeValues().empty());
    EXPECT_TRUE(field.cellWeights().empty());
    EXPECT_EQ(field.drawingBounds(), c.bounds);
    EXPECT_EQ(PressureIsobarField::drawingBoundsFor(c.geometry), c.bounds);
  }
}

TEST(PressureIsobarFieldTest, TheStepFollowsTheMedianCellAndTheLongerSide) {
  struct Case {
    int rows, columns;
    double cellMm;
    double step;
  };
  // Half a cell at 100 columns would be 5 mm and 200 squares, so the step grows to 1000 / 160 =
  // 6.25.
  const std::vector<Case> cases = {
      {1, 16, 10, 2.5},    // 16 cells across: four squares per cell side
      {1, 17, 10, 5},      // more than 16: two
      {40, 1, 10, 5},      // the longer side may be either
      {1, 100, 10, 6.25},  // at most 160 squares along 1000 mm
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " x " << c.columns);
    const PressureIsobarField field(builtGridGeometry(c.rows, c.columns, c.cellMm));
    EXPECT_DOUBLE_EQ(field.step(), c.step);
  }
}

TEST(PressureIsobarFieldTest, TheBuiltGridMat) {
  const auto geometry = builtGridGeometry();
  const PressureIsobarField field(geometry);
  EXPECT_NEAR(field.step(), 2.54, 1e-12);  // half the side of a 5.08 mm cell
  EXPECT_EQ(field.columns(), 128 + 2);
  EXPECT_LE(field.columns() - 2, 160);
  EXPECT_LE(field.rows() - 2, 160);
  // Every cell is wholly represented, no square is covered more than once over, the ring stays empty.
  std::vector<double> coveredPerCell(4096, 0.0);
  std::vector<double> coveragePerNode(field.nodeValues().size(), 0.0);
  for (const auto& w : field.cellWeights()) {
    ASSERT_GT(w.coverage, 1e-10);
    ASSERT_LE(w.coverage, 1.0);
    // Each cell is 2 x 2 squares of 2.54 mm: 4 * 6.4516 = 25.8064 square mm, the 5.08 * 5.08
    // expected below.
    coveredPerCell[w.cell] += w.coverage * field.step() * field.step();
    coveragePerNode[w.node] += w.coverage;
    const int column = w.node % field.columns();
    const int row = w.node / field.columns();
    ASSERT_TRUE(column > 0 && column < field.columns() - 1 && row > 0 && row < field.rows() - 1) << w.node;
  }
  for (int cell = 0; cell < 4096; ++cell) EXPECT_NEAR(coveredPerCell[cell], 5.08 * 5.08, 1e-9) << cell;
  // Several cells may share a node, so the sum per node is checked, with room for rounding.
  for (double c : coveragePerNode) EXPECT_LE(c, 1.0 + 1e-9);
  EXPECT_EQ(field.drawingBounds(), PressureIsobarField::drawingBoundsFor(geometry));
}

// Random mats of every proportion: the longer side never gets more than 160 squares and every
// cell's area arrives in the weights.
TEST(PressureIsobarFieldTest, NoMatGetsMoreThan160SquaresAcross) {
  std::mt19937 random(10211);
  std::uniform_int_distribution<int> count(1, 300);
  std::uniform_real_distribution<double> size(0.1, 40);
  for (int round = 0; round < 300; ++round) {
    const int columns = count(random);
    // Gives 1 to 8 rows, which keeps a mat at 2400 cells or fewer.
    const int rows = 1 + count(random) % 8;
    // Width and height are drawn apart, so squares can straddle cell borders and have their
    // coverage split between cells.
    const double w = size(random);
    const double h = size(random);
    std::vector<TesmarSensorCell> cells;
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < columns; ++c)
        cells.push_back(cellWithOutline(r * columns + c, rectangle(c * w, r * h, (c + 1) * w, (r + 1) * h)));
    const PressureIsobarField field(geometryOf(std::move(cells)));
    SCOPED_TRACE(::testing::Message() << rows << " x " << columns << " of " << w << " x " << h);
    // The ring of one node on each side is not part of the 160.
    EXPECT_LE(std::max(field.columns(), field.rows()) - 2, 160);
    double covered = 0;
    for (const auto& weight : field.cellWeights()) covered += weight.coverage;
    // The cells tile the mat, so their coverage adds up to its whole area; the tolerance grows
    // with that area.
    EXPECT_NEAR(covered * field.step() * field.step(), rows * columns * w * h, 1e-9 * rows * columns * w * h);
  }
}

TEST(PressureIsobarFieldTest, AnOutlineThatCannotBeTriangulatedIsLeftOutWithOneWarning) {
  LogCapture log(vizLog());
  // Two bad outlines among good ones: the warning comes once with the count 2, not once for each
  // cell.
  const auto geometry = geometryOf({cellWithOutline(0, rectangle(0, 0, 4, 4)), cellWithOutline(1, kSliverFromFile),
                                    cellWithOutline(2, rectangle(4, 0, 8, 4)), cellWithOutline(3, kSliverFromFile)});
  const PressureIsobarField field(geometry);
  ASSERT_TRUE(field.hasGrid());
  for (const auto& w : field.cellWeights()) EXPECT_TRUE(w.cell == 0 || w.cell == 2) << w.cell;
  EXPECT_FALSE(field.cellWeights().empty());
  EXPECT_EQ(log.count("cannot be triangulated"), 1);
  EXPECT_TRUE(log.contains("2 cell outline(s)"));
}

}  // namespace
}  // namespace quantorium
