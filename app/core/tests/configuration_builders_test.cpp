/*
 * Checks the builders that turn a grid or an imported geometry, plus a wiring list, into a
 * complete sensor configuration. In the wiring list the position is the geometric cell and the
 * value is the electrical cell, with an empty optional for a cell that is not wired. Input is
 * validated first, and the first rule broken decides the error. In the result only wired cells
 * remain, ordered and numbered by electrical index, so the expected order differs from that of the
 * input.
 */
#include "core/configuration_builders.h"

#include <gtest/gtest.h>

#include <numeric>

namespace quantorium {
namespace {

using Error = CreateGridConfigurationError;

// Consecutive numbers: indexes(3, 5) gives 5, 6, 7.
std::vector<int> indexes(int count, int first = 0) {
  std::vector<int> v(count);
  std::iota(v.begin(), v.end(), first);
  return v;
}

// Wires every geometric cell in order, with the same numbers indexes() gives for equal arguments,
// so the two match as active and assigned cells.
CellAssignments assignAll(int count, int first = 0) {
  CellAssignments a;
  for (int i = 0; i < count; ++i) a.push_back(first + i);
  return a;
}

// The braces hold columns, cell height, rows and cell width, in that order. Only the error is
// returned; an empty optional means that the input was accepted.
std::optional<Error> gridError(const std::vector<int>& active, const CellAssignments& assignments, int rows,
                               int columns) {
  return tesmarGridConfigurationFrom("left", active, assignments, {columns, 5, rows, 10},
                                     TesmarPlugType::tesmarPlug16x16)
      .failure();
}

TEST(ConfigurationBuildersTest, ChecksInOrder) {
  struct Case {
    const char* what;
    std::vector<int> active;
    CellAssignments assignments;
    int rows;
    int columns;
    std::optional<Error> error;
  };
  // The second case breaks several rules at once, so its error shows that the count of active
  // cells is checked first, against a limit of 256 = 16 x 16. With sides of -1 and -1 the product
  // is 1 and equals the single assignment, so the sign needs a check of its own. In the next case
  // four assignments fit the 2 x 2 grid, but the active cells 0, 1, 2 are not the assigned 0, 1.
  const Case cases[] = {
      {"256 active cells pass", indexes(256), assignAll(256), 16, 16, std::nullopt},
      {"257 fail first", indexes(257), assignAll(3), 1, 2, Error::tooManyActiveCells},
      {"grid size differs", indexes(5), assignAll(5), 2, 3, Error::invalidGeometryCellOrder},
      {"negative sides", indexes(1), assignAll(1), -1, -1, Error::invalidGeometryCellOrder},
      {"active differ from assigned", indexes(3), {0, std::nullopt, 1, std::nullopt}, 2, 2,
       Error::activeCellsDoNotMatchGeometry},
      {"index out of the matrix passes", {300}, {300}, 1, 1, std::nullopt},
      {"empty grid", {}, {}, 0, 4, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(gridError(c.active, c.assignments, c.rows, c.columns), c.error) << c.what;
  EXPECT_EQ(toString(Error::activeCellsDoNotMatchGeometry), "CreateGridConfigurationError.activeCellsDoNotMatchGeometry");
}

TEST(ConfigurationBuildersTest, GridCellsOutlinesAndOrder) {
  // A 3-column, 3-row grid of 10 x 5 mm cells; cell 7 is column 1, row 2. Only cells 7 and 0 are
  // wired, to electrical cells 20 and 17.
  CellAssignments assignments(9);
  // Position 7 is column 7 % 3 = 1 and row 7 / 3 = 2, so its outline spans x from 10 to 20 and y
  // from 10 to 15.
  assignments[7] = 17;
  assignments[0] = 20;
  const auto result = tesmarGridConfigurationFrom("right", {17, 20}, assignments, {3, 5, 3, 10},
                                                  TesmarPlugType::tesmarPlug16x16);
  ASSERT_TRUE(result.isSuccess());
  const auto& geometry = result.value().sensorGeometry();
  ASSERT_EQ(geometry.allCells().size(), 2u);
  // Electrical cell 17 comes first although its grid position, 7, lies after position 0: sorting
  // goes by electrical index.
  const auto& first = geometry.allCells()[0];
  EXPECT_EQ(first.scanningOrderNumber(), 17);
  EXPECT_EQ(first.label(), 17);
  EXPECT_EQ(first.polygonVectors(), (std::vector<Point3>{{10, 10, 0}, {20, 10, 0}, {20, 15, 0}, {10, 15, 0}}));
  EXPECT_EQ(first.center(), (Point3{15, 12.5, 0}));
  EXPECT_EQ(first.areaSqMm(), 50);
  EXPECT_EQ(first.groupId(), "");
  EXPECT_EQ(first.status(), TesmarSensorCellStatus::ok);
  EXPECT_EQ(geometry.allCells()[1].scanningOrderNumber(), 20);
  EXPECT_EQ(geometry.allCells()[1].polygonVectors()[0], Point3::origin());
  EXPECT_EQ(geometry.sensorChirality(), "right");
  EXPECT_EQ(geometry.identifiers(), TesmarSensorGeometryIdentifiers(TesmarSgmType::none, "", ""));

  const auto& mask = geometry.electricalInformation().activeCellMask();
  EXPECT_EQ(geometry.electricalInformation().dimensions(), (MatrixDimensions{16, 16}));
  EXPECT_EQ(mask.scannedElectricalIndexes(), (std::vector<int>{17, 20}));
  // Index 17 in the 16-column matrix is 1 * 16 + 1, so it falls on row 1, column 1.
  EXPECT_TRUE(mask.masked()[1][1]);
}

// The label counts along the rows: row * columns + column. Cell 3 is 1 * 2 + 1, and cell 4 starts
// row 2, at x = 0 and y = 2 * 5 = 10.
TEST(ConfigurationBuildersTest, RegularCellGridIsRowMajor) {
  // 2 columns, 3 rows of 10 x 5 mm: cell 3 is column 1, row 1.
  const auto cells = generateRegularCellGrid(2, 3, 10, 5);
  ASSERT_EQ(cells.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(cells[i].label(), i);
    EXPECT_EQ(cells[i].scanningOrderNumber(), i);
    EXPECT_EQ(cells[i].groupId(), "");
    EXPECT_EQ(cells[i].status(), TesmarSensorCellStatus::ok);
    EXPECT_EQ(cells[i].areaSqMm(), 50);
  }
  EXPECT_EQ(cells[3].polygonVectors(), (std::vector<Point3>{{10, 5, 0}, {20, 5, 0}, {20, 10, 0}, {10, 10, 0}}));
  EXPECT_EQ(cells[3].center(), (Point3{15, 7.5, 0}));
  EXPECT_EQ(cells[4].polygonVectors()[0], (Point3{0, 10, 0}));

  // A zero or negative side gives an empty grid and no error, whichever side it is.
  struct Empty {
    int columns;
    int rows;
  };
  for (const auto& e : {Empty{0, 3}, Empty{2, 0}, Empty{-1, 4}, Empty{3, -2}}) {
    EXPECT_TRUE(generateRegularCellGrid(e.columns, e.rows, 10, 5).empty()) << e.columns << " x " << e.rows;
  }
}

TEST(ConfigurationBuildersTest, NeutralConfigurationWithTheDefaultPalette) {
  // Electrical cell 300 lies outside the 256 cells of the matrix. It is accepted, but it marks
  // nothing in the mask, which is why the count below is 0.
  const auto configuration =
      tesmarGridConfigurationFrom("", {300}, {300}, {1, 1, 1, 1}, TesmarPlugType::tesmarPlug16x16).value();
  EXPECT_EQ(configuration.hardwareIdentifiers(), TesmarHardwareIdentifiers::empty().withPlugId("tesmarPlug16x16"));
  EXPECT_EQ(configuration.settings(), (TesmarSettings{0, 0.0, 0.0}));
  EXPECT_EQ(configuration.adjustmentTable(), AdjustmentTable::empty());
  EXPECT_EQ(configuration.pressureCutOffkPa(), 20.0);
  EXPECT_EQ(configuration.pressureResolutionkPa(), 2.5);
  EXPECT_EQ(configuration.sensorGeometry().electricalInformation().activeCellMask().maskedCellCount(), 0);
  ASSERT_EQ(configuration.cellGroupToColorPalette().size(), 1u);
  // The palette is stored under the empty group name, the same one that generated cells carry, so
  // each of them finds its colours.
  const auto& palette = configuration.cellGroupToColorPalette().at("");
  EXPECT_EQ(palette, TesmarColorPalette({{20, 0xFF000000}, {40, 0xFF0000FF}, {60, 0xFF00FFFF}, {100, 0xFF00FF00},
                                         {150, 0xFFFFFF00}, {220, 0xFFFF0000}, {300, 0xFFFF00FF}}));
}

TEST(ConfigurationBuildersTest, ImportedGeometryKeepsOutlinesGroupsAndIdentifiers) {
  // The statuses, labels and chirality here deliberately differ from the expected result, which
  // shows that the builder replaces them while outlines, groups and identifiers come through. The
  // third cell has no outline and stays unwired below, so it is dropped.
  const TesmarSensorGeometry imported(
      TesmarSensorGeometryIdentifiers(TesmarSgmType::custom2d, "SKU", "3"), "none", ElectricalInformation(),
      {TesmarSensorCell("heel", 0, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}, 0, TesmarSensorCellStatus::inactive),
       TesmarSensorCell("toe", 1, {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}}, 1, TesmarSensorCellStatus::unknown),
       TesmarSensorCell("toe", 2, {}, 2, TesmarSensorCellStatus::ok)});

  // Two assignments for three imported cells: each cell needs an entry, even if it is an empty
  // one.
  EXPECT_EQ(tesmarImportedGeometryConfigurationFrom("left", {1}, {1, std::nullopt}, imported,
                                                    TesmarPlugType::tesmarPlug16x16)
                .failure(),
            Error::invalidGeometryCellOrder);

  // By position, the heel cell is wired to 40 and the first toe cell to 3.
  const auto result = tesmarImportedGeometryConfigurationFrom("left", {40, 3}, {40, 3, std::nullopt}, imported,
                                                              TesmarPlugType::tesmarPlug16x16);
  ASSERT_TRUE(result.isSuccess());
  const auto& geometry = result.value().sensorGeometry();
  EXPECT_EQ(geometry.identifiers(), imported.identifiers());
  EXPECT_EQ(geometry.sensorChirality(), "left");
  ASSERT_EQ(geometry.allCells().size(), 2u);
  const auto& first = geometry.allCells()[0];  // sorted: 3 before 40
  EXPECT_EQ(first.scanningOrderNumber(), 3);
  EXPECT_EQ(first.label(), 3);
  EXPECT_EQ(first.groupId(), "toe");
  EXPECT_EQ(first.status(), TesmarSensorCellStatus::ok);
  // Follows from the imported 2 x 2 outline.
  EXPECT_EQ(first.areaSqMm(), 4);
  EXPECT_EQ(geometry.allCells()[1].groupId(), "heel");
  EXPECT_EQ(geometry.allCells()[1].center(), imported.allCells()[0].center());
  EXPECT_EQ(geometry.electricalInformation().activeCellMask().scannedElectricalIndexes(), (std::vector<int>{3, 40}));
  // The default palette is present under the empty name even though the imported cells belong to
  // named groups.
  EXPECT_EQ(result.value().cellGroupToColorPalette().count(""), 1u);
}

}  // namespace
}  // namespace quantorium
