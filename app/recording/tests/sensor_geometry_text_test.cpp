// The legacy tables and the two geometry text forms, read from files written here.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <numeric>
#include <optional>
#include <string>

#include "foundation/named_loggers.h"
#include "recording/legacy_geometry_tables.h"
#include "recording/sensor_geometry_text.h"
#include "log_capture.h"
#include "temp_dir.h"

namespace quantorium {
namespace {

using testing::LogCapture;
using testing::TempDir;

// Checks the built-in insole tables against known counts and corners, then the two text forms of a
// sensor geometry: the tab-separated txt form, which is both written and read, and the sgm form,
// which is only read here. Most tests build the text in memory and hand it to the parser with a
// path, since the path can decide the side. Round trips start from smallGeometry or from generated
// sgm lines, and log captures count the reported lines. In the txt form a mapping entry is a label
// plus one, and 0 marks an empty position.
int trueCount(const LegacyAecMask& mask) {
  int n = 0;
  for (const auto& row : mask) n += static_cast<int>(std::count(row.begin(), row.end(), true));
  return n;
}

// Creates the parent folders, so a test can name a path such as left/mat.sgm directly. Binary mode
// keeps CR LF and lone LF as given on every platform. The stream is a temporary that closes at the
// end of its statement, so the text is on disk before the path is returned.
std::filesystem::path writeText(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
  return file;
}

std::string readText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A rectangle 2.5 wide and 2 high, so its area is 5. The corners have z = 1, which the txt form
// does not carry. Label comes before scanning order in the arguments.
TesmarSensorCell squareCell(int label, int order, double x, double y) {
  return TesmarSensorCell("g", label, {{x, y, 1}, {x + 2.5, y, 1}, {x + 2.5, y + 2, 1}, {x, y + 2, 1}}, order,
                          TesmarSensorCellStatus::ok);
}

// A 2 x 3 matrix with four scanned positions holding cells labelled 0 to 3.
TesmarSensorGeometry smallGeometry() {
  return TesmarSensorGeometry(TesmarSensorGeometryIdentifiers(TesmarSgmType::regular, "Mat A", "2019-04-01"), "left",
                              ElectricalInformation({2, 3}, TesmarScanningMask({{true, false, true}, {true, true, false}})),
                              {squareCell(2, 0, 0, 0), squareCell(0, 1, 3, 0), squareCell(3, 2, 0, 3), squareCell(1, 3, 3, 3.25)});
}

TEST(LegacyGeometryTablesTest, MasksCountsAndCornersMatchTheLists) {
  EXPECT_EQ(trueCount(commonOstriqAec()), 256);
  EXPECT_EQ(trueCount(leftHulvaAec()), 99);
  EXPECT_EQ(trueCount(rightHulvaAec()), 99);
  EXPECT_EQ(trueCount(leftWideAec99()), 99);
  EXPECT_EQ(trueCount(rightWideAec99()), 99);
  EXPECT_EQ(trueCount(leftHulvaAec84()), 84);
  EXPECT_EQ(trueCount(rightHulvaAec84()), 84);
  // A false next to a true pins the edge of a mask, which a count alone would not: a shifted mask
  // can still have 99 positions.
  EXPECT_FALSE(leftHulvaAec()[1][1]);
  EXPECT_TRUE(leftHulvaAec()[1][2]);
  EXPECT_TRUE(rightHulvaAec()[13][12]);
  EXPECT_FALSE(rightHulvaAec()[13][13]);
  EXPECT_EQ(leftActiveCells().front(), 18);
  EXPECT_EQ(rightActiveCells84().front(), 145);
  EXPECT_TRUE(rightHulvaAec84()[9][12]);
  EXPECT_FALSE(rightHulvaAec84()[9][13]);
}

TEST(LegacyGeometryTablesTest, DefaultMappingsHoldEachLabelOnceAndTheRightIsTheLeftTurned) {
  for (const auto* mapping : {&leftInsoleDefaultMapping(), &rightInsoleDefaultMapping()}) {
    std::vector<int> marks;
    for (const int entry : *mapping) {
      if (entry > 0) marks.push_back(entry);
    }
    // Sorting and comparing with 1 to 183 finds a missing label as well as a repeated one.
    std::sort(marks.begin(), marks.end());
    std::vector<int> expected(183);
    std::iota(expected.begin(), expected.end(), 1);
    EXPECT_EQ(marks, expected);
  }
  // Entry i of the right table is entry 255 - i of the left one, a half turn of the 16 x 16 grid.
  // Label 182, mark 183, sits at 14 * 16 + 15 = 239 on the left, hence at 16 on the right.
  EXPECT_EQ(rightInsoleDefaultMapping()[16], 183);
  EXPECT_EQ(rightInsoleDefaultMapping()[0], 0);
  EXPECT_EQ(leftInsoleDefaultMapping()[2], 19);
  EXPECT_EQ(rightInsoleDefaultMapping()[255 - 2], 19);
}

TEST(SensorGeometryTextTest, WrittenTextHasTheExactLayoutWithCrLf) {
  const auto text = SensorGeometrySerialization::txtText(smallGeometry());
  ASSERT_TRUE(text);
  // Cells come in scanning order, each point as (y, x), and the dimension as columns x rows. The
  // scanned positions 0, 2, 3 and 4, counted row by row, take labels 2, 0, 3 and 1, written as
  // marks 3, 1, 4 and 2; the unscanned ones get 0.
  EXPECT_EQ(*text,
            "sensor name: Mat A\tdate: 2019-04-01\tmirror: false\tchirality: left\tdimension: 3x2\r\n"
            "S2\t(0.0, 0.0)\t(0.0, 2.5)\t(2.0, 2.5)\t(2.0, 0.0)\r\n"
            "S0\t(0.0, 3.0)\t(0.0, 5.5)\t(2.0, 5.5)\t(2.0, 3.0)\r\n"
            "S3\t(3.0, 0.0)\t(3.0, 2.5)\t(5.0, 2.5)\t(5.0, 0.0)\r\n"
            "S1\t(3.25, 3.0)\t(3.25, 5.5)\t(5.25, 5.5)\t(5.25, 3.0)\r\n"
            "matrix mapping\r\n"
            "3\t0\t1\r\n"
            "4\t2\t0\r\n");
}

TEST(SensorGeometryTextTest, SavedGeometryReadsBackEqual) {
  TempDir dir;
  const auto file = dir / "plain.txt";
  ASSERT_TRUE(SensorGeometrySerialization::saveTxt(file, smallGeometry()));
  const auto read = SensorGeometryDeserialization::loadTxt(file);
  ASSERT_TRUE(read.isSuccess());
  const auto& geometry = read.value();
  const auto original = smallGeometry();
  // Dimensions and scanning mask have to be rebuilt from the dimension item and the mapping, where
  // a mark above 0 switches its position on.
  EXPECT_EQ(geometry.electricalInformation(), original.electricalInformation());
  EXPECT_EQ(geometry.identifiers().sensorGeometrySku(), "Mat A");
  EXPECT_EQ(geometry.identifiers().sensorGeometryVersion(), "2019-04-01");
  EXPECT_EQ(geometry.sensorChirality(), "left");
  ASSERT_EQ(geometry.allCells().size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    const auto& got = geometry.allCells()[i];
    const auto& want = original.allCells()[i];
    // The cell lines hold no order number; it follows from where the label's mark stands in the
    // mapping.
    EXPECT_EQ(got.scanningOrderNumber(), want.scanningOrderNumber());
    EXPECT_EQ(got.label(), want.label());
    ASSERT_EQ(got.polygonVectors().size(), want.polygonVectors().size());
    for (std::size_t p = 0; p < got.polygonVectors().size(); ++p) {
      // Compared exactly, not within a tolerance, so the text has to carry enough digits. z is
      // left out because the file does not hold it.
      EXPECT_EQ(got.polygonVectors()[p].x, want.polygonVectors()[p].x);
      EXPECT_EQ(got.polygonVectors()[p].y, want.polygonVectors()[p].y);
    }
    // The file has no area either: 2.5 * 2 comes from the outline.
    EXPECT_DOUBLE_EQ(got.areaSqMm(), 5.0);
  }
  // Writing what was read gives the same bytes again.
  EXPECT_EQ(SensorGeometrySerialization::txtText(geometry), SensorGeometrySerialization::txtText(original));
}

TEST(SensorGeometryTextTest, LabelsOrHeaderValuesThatCannotBeWrittenAreRefusedAndTheFileIsKept) {
  TempDir dir;
  const auto file = writeText(dir / "kept.txt", "old content");
  auto cells = smallGeometry().allCells();
  for (const int bad : {0, -1}) {
    auto changed = cells;
    // The first round gives cell 1 the label 2 of cell 0, and a mark could no longer tell the two
    // apart. The second gives it -1, whose mark would be 0, an empty position.
    changed[1] = changed[1].withLabel(bad == 0 ? changed[0].label() : -1);
    const auto geometry = smallGeometry().withAllCells(changed);
    EXPECT_FALSE(SensorGeometrySerialization::saveTxt(file, geometry));
    EXPECT_FALSE(SensorGeometrySerialization::txtText(geometry));
  }
  // Header values that would read back as something else.
  for (const std::string name : {"Mat\tB", "two\nlines", "x Matrix Mapping", "mirror: true"}) {
    const auto geometry =
        smallGeometry().withIdentifiers(TesmarSensorGeometryIdentifiers(TesmarSgmType::none, name, "2019"));
    EXPECT_FALSE(SensorGeometrySerialization::saveTxt(file, geometry)) << name;
  }
  EXPECT_EQ(readText(file), "old content");
  // The single entry is kept.txt, so a refused save leaves no temporary file beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// What the writer writes the reader reads back whole: a mirrored outline that rounds into fewer
// than three points or overflows is skipped when read, and an outline or label the text cannot
// carry is refused when written.
TEST(SensorGeometryTextTest, WhatIsWrittenReadsBackWithEveryCell) {
  // Mirroring replaces each x by the largest x of the mat minus x, which is where both cases below
  // lose the outline of S0.
  const std::string header = "sensor name: a\tmirror: true\tdimension: 2x1\r\n";
  const std::string mapping = "matrix mapping\r\n1\t2\r\n";
  struct Case {
    const char* what;
    std::string cells;
  };
  // In the first case the largest x is 1, and 1 - 1e-20 is 1 again in a double, so S0 keeps only
  // two different points. In the second, 1e308 - (-1e308) is beyond the range of a double, while
  // S1 turns into 0, 5e307 and 8e307 and stays.
  for (const auto& c : {Case{"two x 1e-20 apart round into one",
                             "S0\t(0, 0)\t(0, 1e-20)\t(1, 1)\r\nS1\t(0, 0)\t(1, 0)\t(1, 1)\r\n"},
                        Case{"a turned x overflows", "S0\t(0, -1e308)\t(0, 0)\t(1, 0)\r\nS1\t(0, 1e308)\t(1, 5e307)\t(1, 2e307)\r\n"}}) {
    SCOPED_TRACE(c.what);
    const auto read = SensorGeometryDeserialization::parseTxt(header + c.cells + mapping, "m.txt");
    ASSERT_TRUE(read.isSuccess());
    ASSERT_EQ(read.value().allCells().size(), 1u) << "the cell without an outline is skipped";
    const auto written = SensorGeometrySerialization::txtText(read.value());
    ASSERT_TRUE(written);
    const auto back = SensorGeometryDeserialization::parseTxt(*written, "m.txt");
    ASSERT_TRUE(back.isSuccess());
    EXPECT_EQ(back.value().allCells().size(), 1u);
  }
  auto cells = smallGeometry().allCells();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One outline has a coordinate that is no number, the other only two different points.
  const std::vector<std::vector<Point3>> outlines = {{{0, 0, 0}, {1, 0, 0}, {nan, 1, 0}}, {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}};
  for (const auto& outline : outlines) {
    auto changed = cells;
    changed[0] = changed[0].withPolygonVectors(outline);
    EXPECT_FALSE(SensorGeometrySerialization::txtText(smallGeometry().withAllCells(changed)));
  }
  // A mark is the label plus one, which does not fit an int for the largest label.
  cells[0] = cells[0].withLabel(std::numeric_limits<int>::max());
  EXPECT_FALSE(SensorGeometrySerialization::txtText(smallGeometry().withAllCells(cells))) << "its mark is no int";
}

TEST(SensorGeometryTextTest, AWriteThatFailsReportsFalseAndLeavesNoTemporaryFile) {
  TempDir dir;
  // A folder in the target's place: the text cannot take it, whatever the rights.
  const auto target = dir / "geometry.txt";
  // Creates geometry.txt as a folder with a file in it, so a save that replaced or emptied the
  // folder would be noticed.
  writeText(target / "inside", "kept");
  LogCapture log(zelvoLog());
  EXPECT_FALSE(SensorGeometrySerialization::saveTxt(target, smallGeometry()));
  EXPECT_TRUE(log.contains("(warning)"));
  EXPECT_EQ(readText(target / "inside"), "kept");
  // The folder is the only entry: the temporary file is gone after the failure too.
  EXPECT_EQ(dir.names(), std::vector<std::string>{"geometry.txt"});
}

TEST(SensorGeometryTextTest, LineEndsOfEveryKindReadTheSame) {
  const std::string lf =
      "sensor name: N\tdimension: 2x1\n"
      "S0    (0, 0)\t(0, 1)\t(1, 1)\n"
      "S1\t(5,5)\t(5,6)\t(6,6)\t(5,5)\n"
      "matrix mapping\n"
      "2\t1\n";
  for (const std::string ending : {"\n", "\r\n", "\r"}) {
    std::string text;
    // Each LF becomes the ending under test, including the lone CR; everything else is copied
    // unchanged.
    for (const char c : lf) text += c == '\n' ? ending : std::string(1, c);
    const auto read = SensorGeometryDeserialization::parseTxt(text, "plain.txt");
    ASSERT_TRUE(read.isSuccess()) << ending.size();
    const auto& cells = read.value().allCells();
    ASSERT_EQ(cells.size(), 2u);
    // Position 0 holds label 1, so it is scanned first.
    EXPECT_EQ(cells[0].label(), 1);
    EXPECT_EQ(cells[0].polygonVectors().size(), 3u);  // the repeated point is dropped
    EXPECT_EQ(cells[1].label(), 0);
    EXPECT_EQ(cells[1].polygonVectors()[1], (Point3{1, 0, 0}));  // y comes first in the file
    // Rows come first in MatrixDimensions, so 2x1 in the text, two columns and one row, is {1, 2}.
    EXPECT_EQ(read.value().electricalInformation().dimensions(), (MatrixDimensions{1, 2}));
  }
}

// One path and header with the side expected from them. A header that is not empty has to end in a
// tab, because the dimension item is appended to it on the same line.
struct SideCase {
  std::string path;
  std::string header;
  std::string chirality;
};

TEST(SensorGeometryTextTest, SideComesFromTheHeaderElseTheNameElseTheFolder) {
  const std::string body = "S0\t(0,0)\t(0,1)\t(1,1)\r\nmatrix mapping\r\n1\r\n";
  // The folder counts only in lower case, so RIGHT gives none, while the file name is matched in
  // either case and wins over the folder. A chirality in the header wins over both, even when its
  // value is unknown: "Right" gives none and does not fall back to left.txt.
  const SideCase cases[] = {
      {"/data/RIGHT/mat.txt", "", "none"},
      {"/data/right/mat.txt", "", "right"},
      {"/data/right/mat_left.txt", "", "left"},
      {"/data/right/MAT_L.txt", "", "left"},
      {"/data/x/mat_R.txt", "", "right"},
      {"/data/x/left.txt", "chirality: right\t", "right"},
      {"/data/x/left.txt", "chirality: Right\t", "none"},
  };
  for (const auto& c : cases) {
    const auto read = SensorGeometryDeserialization::parseTxt(c.header + "dimension: 1x1\r\n" + body, c.path);
    ASSERT_TRUE(read.isSuccess()) << c.path;
    EXPECT_EQ(read.value().sensorChirality(), c.chirality) << c.path << " " << c.header;
  }
  // A chirality outside a header line is not read.
  const auto outside = SensorGeometryDeserialization::parseTxt("chirality: left\r\ndimension: 1x1\r\n" + body, "m.txt");
  ASSERT_TRUE(outside.isSuccess());
  EXPECT_EQ(outside.value().sensorChirality(), "none");
}

TEST(SensorGeometryTextTest, MirrorOnlyForLowerCaseTrueAndTurnsXAroundTheMat) {
  const std::string body = "S0\t(0,1)\t(0,3)\t(2,3)\r\nS1\t(0,5)\t(0,7)\t(2,7)\r\nmatrix mapping\r\n1\t2\r\n";
  const auto capital = SensorGeometryDeserialization::parseTxt("Mirror: TRUE\tdimension: 2x1\r\n" + body, "m.txt");
  const auto lower = SensorGeometryDeserialization::parseTxt("mirror: true\tdimension: 2x1\r\n" + body, "m.txt");
  ASSERT_TRUE(capital.isSuccess());
  ASSERT_TRUE(lower.isSuccess());
  // The capital form leaves the outline unmirrored: the first x stays 1.
  EXPECT_EQ(capital.value().allCells()[0].polygonVectors()[0].x, 1);
  const auto& mirrored = lower.value().allCells();
  // x from 1 to 7: each x becomes 7 - x, the centre too, the area stays.
  EXPECT_EQ(mirrored[0].polygonVectors()[0].x, 6);
  EXPECT_EQ(mirrored[1].polygonVectors()[1].x, 0);
  EXPECT_DOUBLE_EQ(mirrored[0].center().x, 7 - capital.value().allCells()[0].center().x);
  EXPECT_DOUBLE_EQ(mirrored[0].areaSqMm(), capital.value().allCells()[0].areaSqMm());
}

TEST(SensorGeometryTextTest, WithoutMappingTheBuiltInInsoleOfTheSideIsUsed) {
  // Labels 18 and 182 lie on the left insole (19 at row 0 column 2; 183 at row 14 column 15),
  // 400 does not and is dropped.
  const std::string text =
      "S18\t(0,0)\t(0,1)\t(1,1)\r\nS182\t(3,3)\t(3,4)\t(4,4)\r\nS400\t(5,5)\t(5,6)\t(6,6)\r\n";
  // The ending _l of the file name selects the left table; the text itself names no side.
  const auto read = SensorGeometryDeserialization::parseTxt(text, "/x/insole_l.txt");
  ASSERT_TRUE(read.isSuccess());
  const auto& geometry = read.value();
  EXPECT_EQ(geometry.sensorChirality(), "left");
  EXPECT_EQ(geometry.electricalInformation().dimensions(), (MatrixDimensions{16, 16}));
  ASSERT_EQ(geometry.allCells().size(), 2u);
  EXPECT_EQ(geometry.allCells()[0].label(), 18);
  // Order follows the position in the grid: entry 2 is scanned before entry 239.
  EXPECT_EQ(geometry.allCells()[0].scanningOrderNumber(), 0);
  EXPECT_EQ(geometry.allCells()[1].scanningOrderNumber(), 1);
  const auto& mask = geometry.electricalInformation().activeCellMask().masked();
  EXPECT_TRUE(mask[0][2]);
  EXPECT_TRUE(mask[14][15]);
  // Only positions whose cell is in the file are switched on, not all 183 of the table.
  EXPECT_EQ(geometry.electricalInformation().activeCellMask().maskedCellCount(), 2);
}

TEST(SensorGeometryTextTest, MalformedLinesAreSkippedWithAnErrorAndTheRestIsRead) {
  LogCapture log(zelvoLog());
  const auto read = SensorGeometryDeserialization::parseTxt(
      "dimension: 3x1\r\n"
      "S0\t(0,0)\t(0,1)\t(1,1)\r\n"
      "Sx\t(0,0)\t(0,1)\t(1,1)\r\n"
      "S2\t(0,0)\t(0,zz)\t(1,1)\r\n"
      "S3\t(0,0)\t(0,1)\r\n"
      "S4\t(0,0)\t(0,1)\t(1,1)\r\n"
      "matrix mapping\r\n"
      "1\t5\r\n"
      "3\tq\t7\r\n",
      "m.txt");
  ASSERT_TRUE(read.isSuccess());
  // Marks 1 and 5 name labels 0 and 4, the cells whose lines are whole.
  ASSERT_EQ(read.value().allCells().size(), 2u);
  EXPECT_EQ(read.value().allCells()[0].label(), 0);
  EXPECT_EQ(read.value().allCells()[1].label(), 4);
  // An exact count, so a change in how many errors a bad line reports fails here.
  EXPECT_EQ(log.count("(error)"), 3);
}

TEST(SensorGeometryTextTest, FilesThatCannotBeAGeometryFail) {
  const std::string cell = "S0\t(0,0)\t(0,1)\t(1,1)\r\n";
  // The short mapping has 3 entries for 4 positions. "ax2" splits in two but is no number, so it
  // fails where an item that does not split is ignored. 2000000000 squared is far beyond an int
  // and must not lead to a grid of that size. Mark 5 asks for label 4, which no cell has. The
  // bytes ff and fe do not occur in UTF-8.
  const std::pair<std::string, std::string> cases[] = {
      {"short mapping", "dimension: 2x2\r\n" + cell + "matrix mapping\r\n1\t0\t0\r\n"},
      {"malformed dimension", "dimension: ax2\r\n" + cell + "matrix mapping\r\n1\t0\r\n"},
      {"negative dimension", "dimension: -2x-2\r\n" + cell + "matrix mapping\r\n1\r\n"},
      {"huge dimension", "dimension: 2000000000x2000000000\r\n" + cell + "matrix mapping\r\n1\r\n"},
      {"no cell on the mapping", "dimension: 1x1\r\n" + cell + "matrix mapping\r\n5\r\n"},
      {"no cell", "dimension: 1x1\r\nmatrix mapping\r\n1\r\n"},
      {"not UTF-8", "sensor name: \xff\xfe\tdimension: 1x1\r\n" + cell + "matrix mapping\r\n1\r\n"},
  };
  for (const auto& [name, text] : cases) {
    // A new capture for each case, so that every failure has to log its own warning.
    LogCapture log(zelvoLog());
    EXPECT_TRUE(SensorGeometryDeserialization::parseTxt(text, "m.txt").isFailure()) << name;
    EXPECT_TRUE(log.contains("(warning)")) << name;
  }
  EXPECT_TRUE(SensorGeometryDeserialization::loadTxt("/no/such/file.txt").isFailure());
  // A dimension item that does not split in two is ignored: the 16 x 16 default and, without a
  // mapping, the left insole's (label 0 sits at row 6, column 0).
  const auto ignored = SensorGeometryDeserialization::parseTxt("dimension: 3\r\n" + cell, "m_l.txt");
  ASSERT_TRUE(ignored.isSuccess());
  EXPECT_EQ(ignored.value().electricalInformation().dimensions(), (MatrixDimensions{16, 16}));
  EXPECT_TRUE(ignored.value().electricalInformation().activeCellMask().masked()[6][0]);
}

TEST(SensorGeometryTextTest, ANegativeLabelMarksNoPosition) {
  // Without the check, label -1 (mark 0) would switch on every empty position.
  const auto read = SensorGeometryDeserialization::parseTxt(
      "dimension: 3x1\r\nS-1\t(0,0)\t(0,1)\t(1,1)\r\nS0\t(0,0)\t(0,1)\t(1,1)\r\nmatrix mapping\r\n0\t1\t0\r\n", "m.txt");
  ASSERT_TRUE(read.isSuccess());
  // S-1 is dropped, and of the three positions only the middle one, with mark 1, is on.
  EXPECT_EQ(read.value().allCells().size(), 1u);
  EXPECT_EQ(read.value().electricalInformation().activeCellMask().maskedCellCount(), 1);
}

// Without rest the label is the scanning order number and the group "groupA".
std::string sgmLine(int order, double x, double area = 4, std::optional<std::string> rest = std::nullopt) {
  const auto p = [](double px, double py) { return std::to_string(px) + "," + std::to_string(py); };
  // Fields are the order, four corners, the centre, the area and then the rest. Points are x,y
  // here, not y,x as in the txt form. The outline is a 2 x 2 square whatever area is passed, so a
  // test can claim an area of 0. A given rest replaces label, dash and group together and brings
  // its own leading tab; an empty one leaves them out.
  return std::to_string(order) + "\t" + p(x, 0) + "\t" + p(x + 2, 0) + "\t" + p(x + 2, 2) + "\t" + p(x, 2) + "\t" +
         p(x + 1, 1) + "\t" + std::to_string(area) + rest.value_or("\t" + std::to_string(order) + "\t-\tgroupA") + "\n";
}

std::string sgmText(const std::string& name, int cells, const std::string& dimension = "16*16") {
  // The preamble puts the header on the second line, so the reader has to search for it.
  std::string text = "some preamble\nsensor name: " + name + " dimension: " + dimension + " date: 2001-02-03\n";
  // Written from the highest order down, so the reader has to sort. Squares 2 wide stand 3 apart
  // and do not overlap.
  for (int i = cells - 1; i >= 0; --i) text += sgmLine(i, i * 3.0);
  return text;
}

TEST(SgmGeometryTest, HeaderCellsAndRenumbering) {
  const auto read = SensorGeometryDeserialization::parseSgm(
      "sensor name: AB12 dimension: 16*16 date: 2001-02-03\n" + sgmLine(40, 0, 4, "\t7\t-\tgroupA") + sgmLine(3, 9, 4, "") +
          "\n" + sgmLine(17, 3, 0),
      "/m/right/x.sgm");
  ASSERT_TRUE(read.isSuccess());
  const auto& geometry = read.value();
  EXPECT_EQ(geometry.identifiers().sensorGeometrySku(), "AB12");
  EXPECT_EQ(geometry.identifiers().sensorGeometryVersion(), "2001-02-03");
  EXPECT_EQ(geometry.sensorChirality(), "right");
  EXPECT_EQ(geometry.electricalInformation().dimensions(), (MatrixDimensions{16, 16}));
  ASSERT_EQ(geometry.allCells().size(), 2u);  // the cell of area 0 is skipped
  EXPECT_EQ(geometry.allCells()[0].label(), 3);  // no label field: its scanning order number
  EXPECT_EQ(geometry.allCells()[0].groupId(), "");
  EXPECT_EQ(geometry.allCells()[0].scanningOrderNumber(), 0);
  EXPECT_EQ(geometry.allCells()[1].label(), 7);
  EXPECT_EQ(geometry.allCells()[1].groupId(), "groupA");
  EXPECT_EQ(geometry.allCells()[1].scanningOrderNumber(), 1);
  EXPECT_EQ(geometry.allCells()[1].polygonVectors()[2], (Point3{2, 2, 0}));
  EXPECT_DOUBLE_EQ(geometry.allCells()[1].areaSqMm(), 4);
  // With a cell count of neither 84 nor 99 the whole 16 x 16 grid is on, although only two cells
  // were kept.
  EXPECT_EQ(geometry.electricalInformation().activeCellMask().maskedCellCount(), 256);
}

// A path, sensor name and cell count with the built-in table they should select. The mask points
// at that table and is not owned.
struct SgmMaskCase {
  std::string path;
  std::string name;
  int cells;
  const LegacyAecMask* mask;
};

TEST(SgmGeometryTest, MaskComesFromTheBuiltInTablesByCountSideAndWidth) {
  // 84 and 99 cells select a table by side, and without a side the right one is taken; the folder
  // Left does not count as left. For 99 cells the names AW1, ae1 and AW select the wide table and
  // A1 does not. At 100 cells neither side nor name matters.
  const SgmMaskCase cases[] = {
      {"/m/left/a.sgm", "AB", 84, &leftHulvaAec84()},  {"/m/a.sgm", "AB", 84, &rightHulvaAec84()},
      {"/m/left/a.sgm", "AW1", 99, &leftWideAec99()},  {"/m/right/a.sgm", "ae1", 99, &rightWideAec99()},
      {"/m/left/a.sgm", "A1", 99, &leftHulvaAec()},    {"/m/a.sgm", "A1", 99, &rightHulvaAec()},
      {"/m/Left/a.sgm", "AW", 99, &rightWideAec99()},  {"/m/left/a.sgm", "AW", 100, &commonOstriqAec()},
  };
  for (const auto& c : cases) {
    const auto read = SensorGeometryDeserialization::parseSgm(sgmText(c.name, c.cells), c.path);
    ASSERT_TRUE(read.isSuccess()) << c.path << " " << c.name << " " << c.cells;
    EXPECT_EQ(read.value().electricalInformation().activeCellMask(), TesmarScanningMask(*c.mask))
        << c.path << " " << c.name << " " << c.cells;
  }
}

TEST(SgmGeometryTest, BrokenFilesFail) {
  // A 16*16 grid has orders 0 to 255, so 256 is the first one outside. The sides -4 and -4
  // multiply to 16, so the product alone does not show that they are negative. 100000*100000 is
  // more than a 32-bit int holds. The byte c0 is never valid in UTF-8.
  const std::pair<std::string, std::string> cases[] = {
      {"order past the grid", "sensor name: A dimension: 16*16\n" + sgmLine(256, 0)},
      {"no columns", "sensor name: A dimension: 16\n" + sgmLine(0, 0)},
      {"missing area", "sensor name: A dimension: 16*16\n0\t1,1\t2,2\t3,3\t4,4\n"},
      {"no cell", "sensor name: A dimension: 16*16\n"},
      {"no header", sgmLine(0, 0)},
      {"negative grid", "sensor name: A dimension: -4*-4\n" + sgmLine(0, 0)},
      {"grid past the file", "sensor name: A dimension: 100000*100000\n" + sgmLine(0, 0)},
      {"not UTF-8", "sensor name: A\xc0 dimension: 16*16\n" + sgmLine(0, 0)},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_TRUE(SensorGeometryDeserialization::parseSgm(text, "a.sgm").isFailure()) << name;
  }
}

TEST(SgmGeometryTest, FlexibleLinesCarryTheirPointCount) {
  const std::string header = "sensor name: A dimension: 4*4\n";
  // The last argument selects lines with a point count after the order: order 2, 3 points, the
  // centre 1,1, area 2, label 9, a dash and group g.
  const auto read = SensorGeometryDeserialization::parseSgm(
      header + "2\t3\t0,0\t2,0\t0,2\t1,1\t2\t9\t-\tg\n", "a.sgm", true);
  ASSERT_TRUE(read.isSuccess());
  EXPECT_EQ(read.value().allCells()[0].label(), 9);
  EXPECT_EQ(read.value().allCells()[0].polygonVectors().size(), 3u);
  EXPECT_EQ(read.value().allCells()[0].groupId(), "g");
  // A count that reaches past the line, or a negative one, fails the read before any point is kept.
  EXPECT_TRUE(SensorGeometryDeserialization::parseSgm(header + "2\t2000000000\t0,0\t2,0\t0,2\n", "a.sgm", true)
                  .isFailure());
  EXPECT_TRUE(SensorGeometryDeserialization::parseSgm(header + "2\t-3\t0,0\t2,0\t0,2\t1\n", "a.sgm", true).isFailure());
}

TEST(SgmGeometryTest, AreaZeroIsSkippedWithItsTraceLine) {
  LogCapture log(zelvoLog());
  EXPECT_FALSE(SensorGeometryDeserialization::convertFromString(sgmLine(0, 0, 0), false).value());
  // A negative area is skipped like 0 and logs the same line.
  EXPECT_FALSE(SensorGeometryDeserialization::convertFromString(sgmLine(0, 0, -1), false).value());
  // Counted before the blank and the short text below, which also give no cell.
  EXPECT_EQ(log.count("Area is zero"), 2);
  EXPECT_FALSE(SensorGeometryDeserialization::convertFromString("   ", false).value());
  EXPECT_FALSE(SensorGeometryDeserialization::convertFromString("1\t2\t3", false).value());
}

TEST(SgmGeometryTest, PointText) {
  EXPECT_EQ(Point3Deserialization::fromString("1.5, -2"), (Point3{1.5, -2, 0}));
  EXPECT_EQ(Point3Deserialization::fromString("1,2,3"), (Point3{1, 2, 3}));
  // One or four parts give the zero point, as only two or three are accepted.
  EXPECT_EQ(Point3Deserialization::fromString("1"), (Point3{}));
  EXPECT_EQ(Point3Deserialization::fromString("1,2,3,4"), (Point3{}));
  // Starts here so that only the two texts below are counted, one warning for each part that is no
  // finite number.
  LogCapture log(zelvoLog());
  EXPECT_EQ(Point3Deserialization::fromString("1,(2)"), (Point3{}));
  EXPECT_EQ(Point3Deserialization::fromString("nan,2"), (Point3{}));
  EXPECT_EQ(log.count("(warning)"), 2);
}

TEST(SgmGeometryTest, AnSgmGeometryWrittenAsTextReadsBackItsCellsAndMask) {
  TempDir dir;
  // The folder left and the name XW7 with 99 cells lead to the left wide table.
  const auto sgm = writeText(dir / "left" / "mat.sgm", sgmText("XW7", 99));
  const auto read = SensorGeometryDeserialization::loadSgm(sgm);
  ASSERT_TRUE(read.isSuccess());
  // Lies outside the folder left, so the path no longer gives a side.
  const auto txt = dir / "mat.txt";
  ASSERT_TRUE(SensorGeometrySerialization::saveTxt(txt, read.value()));
  const auto back = SensorGeometryDeserialization::loadTxt(txt);
  ASSERT_TRUE(back.isSuccess());
  // This time the mask comes from the mapping written into the text, not from the built-in table.
  EXPECT_EQ(back.value().electricalInformation().activeCellMask(), TesmarScanningMask(leftWideAec99()));
  ASSERT_EQ(back.value().allCells().size(), 99u);
  for (std::size_t i = 0; i < 99; ++i) {
    EXPECT_EQ(back.value().allCells()[i].label(), read.value().allCells()[i].label());
    // The 99 cells fill the 99 positions of the mask, so the order numbers run without a gap.
    EXPECT_EQ(back.value().allCells()[i].scanningOrderNumber(), static_cast<int>(i));
  }
}

}  // namespace
}  // namespace quantorium
