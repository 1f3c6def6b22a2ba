/*
 * Checks the layout half of the mat wizard without a window: how a geometry is turned and
 * mirrored, how typed rectangle numbers are read, and how the model goes from a layout to a
 * finished configuration. The plain functions are tested first, with numbers that can be worked
 * out by hand. The model tests then play the user: they apply a rectangle or an imported geometry,
 * give scanning indexes to cells, and look at the enabled steps, the configuration and the
 * published drafts after each action. Those drafts land in a vector that each model test owns and
 * hands to modelWith.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "manufacturer/domain/manufacturer_geometry_transform.h"
#include "manufacturer/domain/manufacturer_layout.h"
#include "manufacturer/domain/manufacturer_layout_model.h"

namespace quantorium {
namespace {

// One rectangular cell with a corner at the origin, so its centre is at half the width and half
// the height.
TesmarSensorGeometry box(double width, double height) {
  return rectangleGeometry({.columns = 1, .height = height, .rows = 1, .width = width});
}

// Leaves z out of the comparison; the turn test checks separately that z passes through unchanged.
void expectNear(const Point3& p, double x, double y) {
  EXPECT_NEAR(p.x, x, 1e-9);
  EXPECT_NEAR(p.y, y, 1e-9);
}

// Compares entry by entry with a tolerance, because turns that cancel out still carry the rounding
// of their sines and cosines.
void expectIdentity(const ManufacturerGeometryTransform& t) {
  EXPECT_NEAR(t.a, 1, 1e-9);
  EXPECT_NEAR(t.b, 0, 1e-9);
  EXPECT_NEAR(t.c, 0, 1e-9);
  EXPECT_NEAR(t.d, 1, 1e-9);
  EXPECT_NEAR(t.tx, 0, 1e-9);
  EXPECT_NEAR(t.ty, 0, 1e-9);
}

// The 20 x 10 box has its centre at (10, 5). A turn by 90 degrees about that point maps (x, y) to
// (15 - y, x - 5), so the centre stays put: 15 - 5 = 10 and 10 - 5 = 5. The corner (0, 0) lands on
// (15, -5) and (20, 10) on (5, 15).
TEST(ManufacturerGeometryTransformTest, QuarterTurnsAndMirrorsTurnAboutTheBoundingBoxCentre) {
  const auto geometry = box(20, 10);
  const auto turn = ManufacturerGeometryTransform::turn(geometry, 90);
  EXPECT_NEAR(turn.a, 0, 1e-12);
  EXPECT_NEAR(turn.b, -1, 1e-12);
  EXPECT_NEAR(turn.c, 1, 1e-12);
  EXPECT_NEAR(turn.d, 0, 1e-12);
  EXPECT_NEAR(turn.tx, 15, 1e-12);
  EXPECT_NEAR(turn.ty, -5, 1e-12);
  expectNear(turn.point({0, 0, 3}), 15, -5);
  expectNear(turn.point({20, 10, 0}), 5, 15);
  EXPECT_EQ(turn.point({0, 0, 3}).z, 3);
  // The turned box is 10 wide and 20 high around the same centre, so it reaches below zero in y.
  // Nothing moves it back to the origin; the area stays 200.
  const auto turned = turn.apply(geometry);
  expectNear(turned.minPointMm(), 5, -5);
  expectNear(turned.maxPointMm(), 15, 15);
  EXPECT_NEAR(turned.allCells()[0].areaSqMm(), 200, 1e-9);

  // The mirror flips x about the centre line at 10, so x becomes 20 - x while y is kept. Doing it
  // twice has to give the identity.
  const auto mirror = ManufacturerGeometryTransform::turn(geometry, 0, true);
  expectNear(mirror.point({0, 0, 0}), 20, 0);
  expectNear(mirror.point({20, 10, 0}), 0, 10);
  expectIdentity(mirror.followedBy(mirror));

  // -90 turns like 270; a full turn is the identity; without cells the centre is the origin.
  EXPECT_NEAR(ManufacturerGeometryTransform::turn(geometry, -90).tx, ManufacturerGeometryTransform::turn(geometry, 270).tx, 1e-9);
  expectIdentity(ManufacturerGeometryTransform::turn(geometry, 360));
  expectNear(ManufacturerGeometryTransform::turn(TesmarSensorGeometry::empty(), 90).point({1, 0, 0}), 0, 1);
}

// Uses two transforms whose order matters. Mirror then turn takes (3, 1) to (17, 1) and on to (14,
// 12); turn then mirror takes it to (14, -2) and on to (6, -2).
TEST(ManufacturerGeometryTransformTest, CompositionAppliesThisTransformFirst) {
  const auto geometry = box(20, 10);
  const auto turn = ManufacturerGeometryTransform::turn(geometry, 90);
  const auto mirror = ManufacturerGeometryTransform::turn(geometry, 0, true);
  const Point3 p{3, 1, 0};
  const auto composed = mirror.followedBy(turn).point(p);
  const auto stepwise = turn.point(mirror.point(p));
  expectNear(composed, stepwise.x, stepwise.y);
  const auto other = turn.followedBy(mirror).point(p);
  // Guards the test itself: if both orders gave the same point, the comparison above could not
  // tell which transform came first.
  EXPECT_GT(std::hypot(other.x - composed.x, other.y - composed.y), 1);
  auto four = ManufacturerGeometryTransform::identity();
  for (int i = 0; i < 4; ++i) four = four.followedBy(turn);
  expectIdentity(four);
  // Exact equality here, not a tolerance: applying the identity may not disturb a single
  // coordinate.
  EXPECT_EQ(ManufacturerGeometryTransform::identity().apply(geometry), geometry);
}

// A count and a size are read from the same text under different rules, so each row states both
// results.
TEST(ManufacturerLayoutTest, RectangleFieldsFollowTheDialogRules) {
  struct Case {
    const char* text;
    std::optional<int> count;
    std::optional<double> size;
  };
  // A comma works as the decimal sign. A count must be whole and lie between 1 and 256, though it
  // may be written as "2,0" or "4.0"; a size may have a fraction and may exceed 256. Zero,
  // negative numbers, infinity, empty text and trailing letters give neither.
  const Case cases[] = {{"2,0", 2, 2.0},   {"2,5", std::nullopt, 2.5}, {"0", std::nullopt, std::nullopt},
                        {"257", std::nullopt, 257}, {"256", 256, 256},  {"1.5", std::nullopt, 1.5},
                        {"", std::nullopt, std::nullopt}, {"-1", std::nullopt, std::nullopt},
                        {"abc", std::nullopt, std::nullopt}, {"inf", std::nullopt, std::nullopt},
                        {"4.0", 4, 4.0}, {"3x", std::nullopt, std::nullopt}};
  for (const auto& c : cases) {
    EXPECT_EQ(parseRectangleCount(c.text), c.count) << c.text;
    EXPECT_EQ(parseRectangleSize(c.text), c.size) << c.text;
  }
  EXPECT_EQ(formatRectangleNumber(10), "10.0");
  EXPECT_EQ(formatRectangleNumber(2.5), "2.5");
}

// The same figures are reached in two ways, from the four numbers and from the generated cells,
// and must agree: 4 x 5 = 20 wide, 3 x 2.5 = 7.5 high, 12 cells of 12.5 each making 150.
TEST(ManufacturerLayoutTest, MetricsOfARectangleAndOfItsGeneratedCells) {
  const RectangularLayout layout{.columns = 4, .height = 2.5, .rows = 3, .width = 5};
  const auto fromNumbers = rectangleMetrics(layout);
  const auto fromCells = geometryDimensions(rectangleGeometry(layout));
  ASSERT_TRUE(fromCells);
  for (const auto& m : {fromNumbers, *fromCells}) {
    EXPECT_EQ(formatMillimeters(m.width), "20");
    EXPECT_EQ(formatMillimeters(m.height), "7.50");
    EXPECT_EQ(formatMillimeters(m.averageCellWidth), "5");
    EXPECT_EQ(formatMillimeters(m.averageCellHeight), "2.50");
    EXPECT_EQ(m.cellCount, 12);
    EXPECT_NEAR(m.totalAreaMm2, 150, 1e-9);
  }
  // Cells are numbered row by row. With three columns, index 4 is row 1, column 1, so it starts at
  // x = 5 and y = 4.
  const auto cell4 = rectangleGeometry({.columns = 3, .height = 4, .rows = 2, .width = 5}).allCells()[4];
  EXPECT_EQ(cell4.minPoint().x, 5);
  EXPECT_EQ(cell4.minPoint().y, 4);
  EXPECT_EQ(cell4.maxPoint().x, 10);
  EXPECT_EQ(cell4.maxPoint().y, 8);
  // A turned length carries rounding noise and still reads as a whole number.
  EXPECT_EQ(formatMillimeters(10.000000000000002), "10");
  EXPECT_FALSE(geometryDimensions(TesmarSensorGeometry::empty()));
}

TEST(ManufacturerLayoutTest, SelectionChangesKeepAssignmentsOfCellsStillSelected) {
  // Positions 0, 1, 2 of {5, 9, 12}; 9 is dropped and 3 added in front.
  const CellAssignments before = {0, std::nullopt, 1, 2, 7, -1};
  // Electrical cell 5 moves from position 0 to 1, cell 12 stays at position 2, and cell 9 is gone,
  // so its geometry cell becomes free. The entries 7 and -1 point at no position of the old list
  // and are cleared instead of being carried along.
  const auto after = remapAssignments(before, {5, 9, 12}, {3, 5, 12});
  EXPECT_EQ(after, (CellAssignments{1, std::nullopt, std::nullopt, 2, std::nullopt, std::nullopt}));
  // With 0 and 1 taken out of three, 2 is the next index to hand out; -1 says that none is left.
  EXPECT_EQ(nextScanningIndex({1, std::nullopt, 0}, 3), 2);
  EXPECT_EQ(nextScanningIndex({1, 2, 0}, 3), -1);
  EXPECT_EQ(chiralityFor("LEFT"), TesmarChirality::left);
  EXPECT_EQ(chiralityFor("Right"), TesmarChirality::right);
  EXPECT_EQ(chiralityFor("sideways"), TesmarChirality::none);
}

// The model reports its drafts through the raw pointer, so the vector must outlive the model. The
// tests declare it first for that reason.
ManufacturerLayoutModel modelWith(std::vector<int> active, std::vector<ManufacturerLayoutDraft>* published,
                                  ManufacturerLayoutDraft draft = emptyLayoutDraft) {
  return ManufacturerLayoutModel({.plug = TesmarPlugType::tesmarPlug16x16,
                                  .chirality = TesmarChirality::left,
                                  .electricalMatrixActiveCells = std::move(active),
                                  .draft = std::move(draft),
                                  .configurationPath = std::nullopt,
                                  .initialStep = ManufacturerWizardStep::geometry},
                                 [published](const ManufacturerLayoutDraft& d) { published->push_back(d); });
}

// Three electrical cells are active, so a layout needs at least three cells before assignment
// opens, and exactly three assigned cells before a configuration exists.
TEST(ManufacturerLayoutModelTest, StepsOpenAsTheLayoutGrowsAndTheAssignmentCompletes) {
  std::vector<ManufacturerLayoutDraft> drafts;
  auto model = modelWith({17, 18, 40}, &drafts);
  using S = ManufacturerWizardStep;
  EXPECT_EQ(model.enabledSteps(), (ManufacturerStepSet{S::start, S::electrical, S::geometry}));
  // Two cells for three electrical cells: the rectangle is taken, but the assignment step stays
  // shut.
  model.applyRectangle({.columns = 2, .height = 5, .rows = 1, .width = 5});
  EXPECT_TRUE(model.tooFewCells());
  EXPECT_FALSE(model.enabledSteps().contains(S::assignment));
  model.applyRectangle({.columns = 3, .height = 5, .rows = 2, .width = 5});
  EXPECT_TRUE(model.enabledSteps().contains(S::assignment));
  ASSERT_TRUE(model.navigateTo(S::assignment));
  // Cells 5, 2 and 7 of the rectangle are clicked in that order (six cells: 5 and 2 of them).
  CellAssignments assignments(6);
  assignments[4] = 0;
  assignments[1] = 1;
  assignments[5] = 2;
  model.onSelectedCellsChanged(assignments);
  ASSERT_TRUE(model.configuration());
  EXPECT_TRUE(model.enabledSteps().contains(S::save));
  const auto& cells = model.configuration()->sensorGeometry().allCells();
  // The configuration holds the three assigned cells of the six, sorted by scanning index and not
  // by their place in the rectangle. Its first cell is therefore rectangle cell 4.
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[0].scanningOrderNumber(), 0);
  EXPECT_EQ(cells[0].minPoint().x, 5);  // rectangle cell 4: column 1, row 1
  EXPECT_EQ(cells[0].minPoint().y, 5);
  EXPECT_EQ(model.configuration()->sensorGeometry().sensorChirality(), "left");
  EXPECT_EQ(activeCellsOf(*model.configuration()), (std::vector<int>{17, 18, 40}));
  ASSERT_FALSE(drafts.empty());
  EXPECT_TRUE(drafts.back().configuration);

  // Freeing one cell withdraws the configuration and the later steps.
  assignments[1].reset();
  model.onSelectedCellsChanged(assignments);
  EXPECT_FALSE(model.configuration());
  EXPECT_FALSE(model.enabledSteps().contains(S::palette));
  EXPECT_FALSE(drafts.back().configuration);
}

TEST(ManufacturerLayoutModelTest, TextFieldsSurviveAReassignmentAndTurningConvertsTheRectangle) {
  std::vector<ManufacturerLayoutDraft> drafts;
  auto model = modelWith({1, 2}, &drafts);
  model.applyRectangle({.columns = 2, .height = 10, .rows = 1, .width = 20});
  model.navigateTo(ManufacturerWizardStep::assignment);
  model.onSelectedCellsChanged({0, 1});
  ASSERT_TRUE(model.configuration());
  const auto named = model.configuration()->withHardwareIdentifiers(
      model.configuration()->hardwareIdentifiers().withTesmarId("T-77"));
  model.updateConfiguration(named);
  // Swapping the two cells rebuilds the configuration. The identifier entered before must be
  // carried into the new one.
  model.onSelectedCellsChanged({1, 0});
  ASSERT_TRUE(model.configuration());
  EXPECT_EQ(model.configuration()->hardwareIdentifiers().tesmarId(), "T-77");

  const int generation = model.layoutGeneration();
  // A turned rectangle can no longer be described by rows, columns and cell size, so the model
  // drops the layout and keeps the cells as an imported geometry. Cell order is unchanged, which
  // is why the assignments and the generation stay valid.
  model.transformGeometry(90, false);
  EXPECT_FALSE(model.selectedLayout());
  ASSERT_TRUE(model.importedGeometry());
  EXPECT_EQ(model.importedGeometry()->allCells().size(), 2u);
  EXPECT_EQ(model.layoutGeneration(), generation);
  EXPECT_EQ(model.geometryAssignments(), (CellAssignments{1, 0}));
  // Three more quarter turns complete the circle; the pending transform accumulates them and
  // returns to the identity.
  for (int i = 0; i < 3; ++i) model.transformGeometry(90, false);
  expectIdentity(model.pendingTransform());
}

// Pointer angles run from -pi to pi and jump at the left side of the circle. The model has to add
// up short steps between positions instead of subtracting raw angles.
TEST(ManufacturerLayoutModelTest, MouseRotationUnwrapsAcrossTheBackOfTheCircle) {
  std::vector<ManufacturerLayoutDraft> drafts;
  auto model = modelWith({1}, &drafts);
  model.toggleRotation();
  EXPECT_FALSE(model.rotating());  // nothing to turn
  // A geometry of one point has no frame to turn in.
  const auto dot = box(1, 1).withAllCells({box(1, 1).allCells()[0].withPolygonVectors({{2, 2, 0}})});
  ASSERT_TRUE(model.applyGeometry(dot, "dot.txt", false).isSuccess());
  model.toggleRotation();
  EXPECT_FALSE(model.rotating());
  model.applyRectangle({.columns = 2, .height = 10, .rows = 1, .width = 20});
  model.toggleRotation();
  ASSERT_TRUE(model.rotating());
  ASSERT_TRUE(model.rotationBounds());
  // The layout is 40 x 10, and the frame is as wide as its diagonal, about 41.2, so the layout
  // fits at every angle without being rescaled.
  EXPECT_NEAR(model.rotationBounds()->right - model.rotationBounds()->left, std::hypot(40, 10), 1e-9);
  const double pi = std::acos(-1);
  model.pointerDown(pi - 0.1);
  model.pointerMove(-pi + 0.1);  // crosses the left side: +0.2 rad, not -2pi + 0.2
  EXPECT_NEAR(model.rotationAngle(), 0.2 * 180 / pi, 1e-9);
  model.pointerMove(std::nullopt);  // inside the dead zone: no turn
  model.pointerMove(-pi + 0.3);     // continues from the first position outside it
  EXPECT_NEAR(model.rotationAngle(), 0.2 * 180 / pi, 1e-9);
  // Adds another 0.2 rad, measured from the position at which the pointer came back.
  model.pointerMove(-pi + 0.5);
  EXPECT_NEAR(model.rotationAngle(), 0.4 * 180 / pi, 1e-9);
  const auto turned = model.pendingTransform();
  model.toggleRotation();
  EXPECT_FALSE(model.rotating());
  EXPECT_EQ(model.pendingTransform(), turned);
  model.toggleRotation();
  // The angle counts from the start of the current rotation, so switching it on again begins at 0.
  EXPECT_EQ(model.rotationAngle(), 0);
}

TEST(ManufacturerLayoutModelTest, AnImportedTableBringsItsOwnCellsAndTooFewCellsAreRefusedWithout) {
  std::vector<ManufacturerLayoutDraft> drafts;
  auto model = modelWith({1, 2, 3}, &drafts);
  auto small = rectangleGeometry({.columns = 2, .height = 5, .rows = 1, .width = 5});
  // Two cells cannot serve three electrical cells. The refusal happens before anything is
  // published, so the drafts stay empty.
  EXPECT_TRUE(model.applyGeometry(small, "small.txt", false).isFailure());
  EXPECT_TRUE(drafts.empty());
  // The table scans electrical cells 20 and 33 of a 16 x 16 matrix.
  auto aec = small.withElectricalInformation(electricalInformationFor({16, 16}, {33, 20}))
                 .withAllCells({small.allCells()[0].withScanningOrderNumber(1), small.allCells()[1].withScanningOrderNumber(0)});
  ASSERT_TRUE(model.applyGeometry(aec, "aec.txt", true).isSuccess());
  // With the table in use, the file's own two cells replace the three selected ones, and the same
  // two-cell geometry is now enough. Its scanning numbers become the assignments, which completes
  // the configuration without a click.
  EXPECT_EQ(model.activeCells(), (std::vector<int>{20, 33}));
  EXPECT_EQ(model.geometryAssignments(), (CellAssignments{1, 0}));
  ASSERT_TRUE(model.configuration());
  EXPECT_EQ(model.configuration()->hardwareIdentifiers().plugId(), "tesmarPlug16x16");
  EXPECT_EQ(model.selectedPlug(), TesmarPlugType::tesmarPlug16x16);
  // Reassigning an imported table keeps the file's labels.
  model.navigateTo(ManufacturerWizardStep::assignment);
  ASSERT_TRUE(model.onSelectedCellsChanged({0, 1}));
  ASSERT_TRUE(model.configuration());
  EXPECT_EQ(model.configuration()->sensorGeometry().allCells()[0].label(), small.allCells()[0].label());
}

}  // namespace
}  // namespace quantorium
