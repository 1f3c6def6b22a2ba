/*
 * Writes small in-memory measurements as in-shoe, mat and mean-value texts into a temporary
 * directory and compares the files with expected cells. Frame values come from a formula or a
 * short lambda, so a test can work out what a cell must hold from its frame number and cell index.
 * An export test builds devices and frames, fills a request, calls one writer, checks its result
 * and then reads the file back through Python's csv module. Rows are checked by position, so an
 * added or dropped header line shifts the expectations below it. Failing exports are judged by the
 * failure kind and by what is left in the directory.
 */
#include <gtest/gtest.h>

#include "legacy_export/legacy_ascii.h"
#include "legacy_export/text_file_writer.h"
#include "legacy_export_fixtures.h"
#include "mask_fixtures.h"
#include "temp_dir.h"

namespace quantorium {
namespace {

using testing::TempDir;
using Rows = std::vector<std::vector<std::string>>;

// The text as Python's csv module reads it, tab-separated.
Rows csvRows(const std::filesystem::path& file) {
  // The shell wraps the Python program in single quotes, so the program itself uses only double
  // quotes. Opening with newline="" hands the line ends to the csv module unchanged. A blank line
  // comes back as a row without cells, which still counts as a row index.
  int status = 0;
  const auto out = testing::commandOutput(
      "python3 -c 'import csv, json, sys; print(json.dumps(list(csv.reader(open(sys.argv[1], newline=\"\"), delimiter=\"\\t\"))))' '" +
          file.string() + "'",
      status);
  EXPECT_EQ(status, 0);
  return status == 0 ? nlohmann::json::parse(out).get<Rows>() : Rows{};
}

// std::stod skips the padding in front of a number, but throws on a placeholder such as "      -",
// so placeholder cells are compared as strings instead.
double number(const std::string& cell) { return std::stod(cell); }

// The source path is only text for the first header line here, since the measurement is passed to
// the writer directly. Five time digits give times such as 0.01000.
AsciiExportRequest requestFor(const std::filesystem::path& target, AsciiType type, int timeDigits = 5) {
  AsciiExportRequest request;
  request.source = "/data/run.tesmar";
  request.target = target;
  request.timeDigits = timeDigits;
  request.type = type;
  return request;
}

// Gives neighbouring cells and frames different values, so a swapped row or column shows up: frame
// 1, cell 2 reads 3 + 22 + 1 = 26. The largest use, frame 1499 with cell 2, is 4520 and still fits
// 16 bits.
std::int16_t pattern(std::int64_t n, int cell) { return static_cast<std::int16_t>(3 * n + 11 * cell + 1); }

// The left side has three frames of four cells and the right side two frames of three, so the last
// line must be filled up on the right.
TEST(LegacyAsciiTest, TheInShoeTextHoldsEveryCellsPressureAndPlaceholdersForAShorterSide) {
  TempDir dir;
  const auto left = testing::legacyDevice("L-1", 2, 2, "left", 0, 5);  // cut-off 5 kPa
  const auto right = testing::legacyDevice("R-1", 1, 3, "right");
  auto measurement = testing::legacyMeasurement(
      {{left, testing::legacyFrames(left, 3, pattern)}, {right, testing::legacyFrames(right, 2, pattern)}}, "trial");
  auto done = writeMeasurementAsciiHulva(measurement, requestFor(dir / "run.asc", AsciiType::pressureValues), nullptr);
  ASSERT_TRUE(done.isSuccess()) << done.failure()->message;
  const std::string text = testing::fileText(dir / "run.asc");
  // Holds only if the first line feed directly follows a carriage return, so the first line ends
  // in CRLF.
  EXPECT_EQ(text.find('\n'), text.find("\r\n") + 1);
  const Rows rows = csvRows(dir / "run.asc");
  // rfind with position 0 is a prefix test. The rest of the date and the time of day stay
  // unchecked.
  EXPECT_EQ(rows[0][0].rfind("file name: /data/run.tesmar data/time: 2023-11-1", 0), 0u) << rows[0][0];
  EXPECT_EQ(rows[1], (std::vector<std::string>{"Comment: trial"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"sensor type: L-1-GRID-L-1 R-1-GRID-R-1"}));
  // The longer side sets the total: 3 frames of 0.01 s make 0.03 s, although the right side ends
  // after two.
  EXPECT_EQ(rows[3], (std::vector<std::string>{"total time [secs]: 0.03000 time per frame [secs]: 0.01000 scanning rate [Hz]: 100"}));
  EXPECT_EQ(rows[4], (std::vector<std::string>{"pressure values in  kPa"}));
  EXPECT_EQ(rows[5], (std::vector<std::string>{"mask definition:"}));
  EXPECT_EQ(rows[7], (std::vector<std::string>{"left insole: 1,2,3,4,"}));
  EXPECT_EQ(rows[8], (std::vector<std::string>{"right insole: 1,2,3,"}));
  // Row 10 is the column header, followed by one line per frame of the longer side, hence four
  // rows.
  const Rows table(rows.begin() + 10, rows.end());
  ASSERT_EQ(table.size(), 4u);
  EXPECT_EQ(table[0], (std::vector<std::string>{"      Time", "      1", "      2", "      3", "      4", "      1", "      2", "      3"}));
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& line = table[i + 1];
    ASSERT_EQ(line.size(), 8u) << i;
    // A line carries the end of its frame, not its start: frame 0 reads 0.01.
    EXPECT_DOUBLE_EQ(number(line[0]), 0.01 * static_cast<double>(i + 1));
    for (int cell = 0; cell < 4; ++cell) {
      const double kPa = pattern(static_cast<std::int64_t>(i), cell);
      // The cut-off of 5 kPa zeroes lower readings on the left insole. Cell 0 reads 1, 4 and 7
      // over the three frames and must appear as 0, 0 and 7.
      EXPECT_DOUBLE_EQ(number(line[static_cast<std::size_t>(1 + cell)]), kPa < 5 ? 0 : kPa) << i << " " << cell;
    }
    // The right insole has no cut-off set, so its 1 and 4 in cell 0 come through unchanged. Its
    // cells start at column 5, after the shared time and four left cells.
    for (int cell = 0; cell < 3; ++cell) {
      if (i < 2) {
        EXPECT_DOUBLE_EQ(number(line[static_cast<std::size_t>(5 + cell)]), pattern(static_cast<std::int64_t>(i), cell));
      } else {
        EXPECT_EQ(line[static_cast<std::size_t>(5 + cell)], "      -");
      }
    }
  }
  // A value is a tab, the padding and three decimals; the time five decimals in ten characters.
  EXPECT_NE(text.find("\r\n   0.01000\t  0.000\t 12.000\t"), std::string::npos);
}

TEST(LegacyAsciiTest, TheForceTextHoldsForceAndCentreOfPressurePerInsole) {
  TempDir dir;
  const auto right = testing::legacyDevice("R-1", 1, 2, "right");
  // Frame 0: nothing loaded; frame 1: 100 kPa on the right cell only.
  auto frames = testing::legacyFrames(right, 2, [](std::int64_t n, int cell) -> std::int16_t { return n == 1 && cell == 1 ? 100 : 0; });
  auto measurement = testing::legacyMeasurement({{right, frames}});
  ASSERT_TRUE(writeMeasurementAsciiHulva(measurement, requestFor(dir / "run.fgt", AsciiType::copForce), nullptr).isSuccess());
  const Rows rows = csvRows(dir / "run.fgt");
  EXPECT_EQ(rows[3], (std::vector<std::string>{"force time integral[N*s]:"}));
  EXPECT_TRUE(rows[6].empty());
  // The title row has five cells, one more than the column header and the value rows below it.
  EXPECT_EQ(rows[7], (std::vector<std::string>{"", "right insole", "", "", ""}));
  // Only a right side: the header starts with its own time column.
  EXPECT_EQ(rows[8], (std::vector<std::string>{"      Time", "force[N]", "x[mm]", "y[mm]"}));
  // With no force there is no weighted centre to divide out, and the text must read 0.00 for both
  // coordinates rather than NaN.
  EXPECT_EQ(rows[9], (std::vector<std::string>{"   0.01000", "  0.000", "  0.00", "  0.00"}));
  // 100 kPa on 100 mm² is 10 N; the centre of the second cell, (15, 5), measured from the top.
  EXPECT_DOUBLE_EQ(number(rows[10][1]), 10.0);
  EXPECT_DOUBLE_EQ(number(rows[10][2]), 15.0);
  // The grid is a single row 10 mm high, so measuring from the top turns y = 5 into 10 - 5.
  EXPECT_DOUBLE_EQ(number(rows[10][3]), 10.0 - 5.0);
}

TEST(LegacyAsciiTest, TheCentreOfPressureIsMeasuredFromTheTopAndTheLeftInsoleIsMirrored) {
  // With one loaded cell the centre of pressure is that cell's centre. On the 20 mm grid y is
  // flipped for both sides and x for the left only: cell 1 at (15, 5) becomes (15, 15) on the
  // right and (5, 15) on the left.
  struct Case {
    const char* side;
    int loadedCell;  // of a 2 x 2 grid of 10 mm cells, row by row
    double x;
    double y;
  };
  // Cell 1 is the top right one in the geometry (centre 15, 5), cell 2 the bottom left (5, 15).
  for (const Case c : {Case{"right", 1, 15, 20 - 5}, Case{"right", 2, 5, 20 - 15}, Case{"left", 1, 20 - 15, 20 - 5},
                       Case{"left", 2, 20 - 5, 20 - 15}}) {
    SCOPED_TRACE(std::string(c.side) + " cell " + std::to_string(c.loadedCell));
    TempDir dir;
    const auto device = testing::legacyDevice("D-1", 2, 2, c.side);
    auto frames = testing::legacyFrames(device, 1, [&c](std::int64_t, int cell) -> std::int16_t { return cell == c.loadedCell ? 100 : 0; });
    auto measurement = testing::legacyMeasurement({{device, frames}});
    ASSERT_TRUE(writeMeasurementAsciiHulva(measurement, requestFor(dir / "run.fgt", AsciiType::copForce), nullptr).isSuccess());
    // The last row is the only frame's line. It is copied because the rows are a temporary that
    // ends with this statement.
    const auto line = csvRows(dir / "run.fgt").back();
    ASSERT_EQ(line.size(), 4u);
    EXPECT_DOUBLE_EQ(number(line[1]), 10.0);
    EXPECT_DOUBLE_EQ(number(line[2]), c.x);
    EXPECT_DOUBLE_EQ(number(line[3]), c.y);
  }
}

TEST(LegacyAsciiTest, TheMatTextListsDevicesByChiralityWithPlaceholders) {
  TempDir dir;
  const auto right = testing::legacyDevice("B", 1, 2, "right");
  const auto left = testing::legacyDevice("A", 1, 1, "left");
  // The right device is passed first on purpose: the text must still put the left one in front.
  auto measurement = testing::legacyMeasurement({{right, testing::legacyFrames(right, 2, pattern)}, {left, testing::legacyFrames(left, 1, pattern)}});
  ASSERT_TRUE(writeMeasurementAsciiOstriq(measurement, requestFor(dir / "run.txt", AsciiType::pressureValues)).isSuccess());
  const Rows rows = csvRows(dir / "run.txt");
  EXPECT_EQ(rows[2], (std::vector<std::string>{"sensor type:  A-GRID-A-left, B-GRID-B-right"}));
  // A later device's time column is "\tTime" padded to the width, the tab counting as a character.
  EXPECT_EQ(rows[5], (std::vector<std::string>{"      Time", "      1     ", "Time", "      1", "      2"}));
  // Each device brings its own time column: time and one cell for A, then time and two cells for
  // B. B's second cell is therefore column 4.
  EXPECT_EQ(rows[6].size(), 5u);
  EXPECT_DOUBLE_EQ(number(rows[6][1]), pattern(0, 0));
  EXPECT_DOUBLE_EQ(number(rows[6][4]), pattern(0, 1));
  // The left device has no frame 1: its time and value are placeholders.
  EXPECT_EQ(rows[7][0], "         -");
  EXPECT_EQ(rows[7][1], "      -");
  // B still has frame 1, so its first cell, in column 3 after its own time, reads 3 + 1 = 4.
  EXPECT_DOUBLE_EQ(number(rows[7][3]), pattern(1, 0));
}

// An in-shoe text of mats without a side would hold no frame and read 0 s: there is none, and the
// mat text holds their time.
TEST(LegacyAsciiTest, MatsWithoutASideHaveNoInShoeTextAndTheMatTextReadsTheirTime) {
  TempDir dir;
  const auto first = testing::legacyDevice("M-1", 1, 2, "");
  const auto second = testing::legacyDevice("M-2", 1, 2, "");
  auto measurement = testing::legacyMeasurement(
      {{first, testing::legacyFrames(first, 3, pattern)}, {second, testing::legacyFrames(second, 3, pattern)}});
  for (const auto type : {AsciiType::pressureValues, AsciiType::copForce}) {
    const auto done = writeMeasurementAsciiHulva(measurement, requestFor(dir / "run.asc", type), nullptr);
    // Having nothing to write is a success with the value false, not a failure, so a caller has to
    // look at both.
    ASSERT_TRUE(done.isSuccess()) << done.failure()->message;
    EXPECT_FALSE(done.value()) << static_cast<int>(type);
    EXPECT_FALSE(std::filesystem::exists(dir / "run.asc")) << static_cast<int>(type);
  }
  ASSERT_TRUE(writeMeasurementAsciiOstriq(measurement, requestFor(dir / "run.txt", AsciiType::pressureValues)).isSuccess());
  EXPECT_NE(testing::fileText(dir / "run.txt").find("total time [secs]: 0.03000"), std::string::npos)
      << testing::fileText(dir / "run.txt");
}

TEST(LegacyAsciiTest, TheMeanValuesFollowFrameNumbersAndTheMask) {
  TempDir dir;
  const auto left = testing::legacyDevice("L-1", 1, 2, "left");
  const auto right = testing::legacyDevice("R-1", 1, 2, "right");
  // The area spans both insoles, with the left one's first cell and the right one's second, so its
  // values need a frame from each side.
  auto mask = testing::maskOf({TesmarArea({testing::partOn(left, {0}), testing::partOn(right, {1})}, "a", std::string("Heel"))});
  auto leftFrames = testing::legacyFrames(left, 3, [](auto, int cell) -> std::int16_t { return cell == 0 ? 20 : 40; }, 100);
  auto rightFrames = testing::legacyFrames(right, 3, [](auto, int) -> std::int16_t { return 10; }, 100);
  rightFrames.erase(rightFrames.begin() + 1);  // the right insole lacks frame 101
  // The tab and the line break in the comment would split the header row. Both must come out as
  // spaces.
  auto measurement = testing::legacyMeasurement({{left, leftFrames}, {right, rightFrames}}, "a\tb\nc",
                                                std::chrono::microseconds(10'000), TesmarMetadata({}, std::nullopt, mask));
  AsciiExportRequest request = requestFor(dir / "run.mva", AsciiType::meanPressure);
  // One character wider than the ten of the other texts, so 1.01000 gets four leading spaces.
  request.timeWidth = 11;
  request.meanPressureMode = MeanPressureMode::allCells;
  auto done = writeMeasurementMva(measurement, request);
  ASSERT_TRUE(done.isSuccess()) << done.failure()->message;
  ASSERT_TRUE(done.value());
  const Rows rows = csvRows(dir / "run.mva");
  EXPECT_EQ(rows[1], (std::vector<std::string>{"Comment: a b c"}));
  EXPECT_EQ(rows[2], (std::vector<std::string>{"mean pressure mode: all cells (force / total area)"}));
  EXPECT_EQ(rows[3], (std::vector<std::string>{"sensor type: L-1-GRID-L-1 R-1-GRID-R-1"}));
  // Time follows the frame numbers, not the count of frames: the last number is 102, so the total
  // is 103 x 0.01 s = 1.03 s for three frames.
  EXPECT_EQ(rows[4][0], "total time [secs]: 1.03000");
  EXPECT_EQ(rows[8], (std::vector<std::string>{"left insole: 1,2,"}));
  // Cell numbers in the text count from one: left cell 0 is listed as 1 and right cell 1 as 2.
  EXPECT_EQ(rows[10][0].rfind(" Heel: 1,2,", 0) == 0 || rows[10][0].find("Heel: 1,2,") != std::string::npos, true) << rows[10][0];
  // Taken from the end, so the table is found whatever the number of header and mask lines: frames
  // 100, 101 and 102.
  const Rows table(rows.end() - 3, rows.end());
  // Frame 100 at 101 x T; every channel has four columns.
  EXPECT_EQ(table[0][0], "    1.01000");
  // One time column plus four for each of the three channels: left, right and the area.
  ASSERT_EQ(table[0].size(), 13u);
  // A cell covers 100 mm², so 1 kPa gives 0.1 N and the two cells add up to 2 + 4 = 6 N.
  EXPECT_DOUBLE_EQ(number(table[0][1]), 0.1 * 20 + 0.1 * 40);  // left force, N
  EXPECT_DOUBLE_EQ(number(table[0][2]), 40);                   // left peak
  EXPECT_DOUBLE_EQ(number(table[0][3]), 30);                   // left mean over all cells
  // Frame 101: the right insole and the area that touches it get placeholders.
  EXPECT_EQ(table[1][0], "    1.02000");
  EXPECT_DOUBLE_EQ(number(table[1][1]), 6.0);
  // Columns 5 to 8 belong to the right insole and 9 to 12 to the area. The left insole's values
  // stay, as its own frame 101 exists.
  for (std::size_t k = 5; k < 13; ++k) EXPECT_EQ(table[1][k], "      -") << k;
  EXPECT_DOUBLE_EQ(number(table[2][5]), 2.0);  // right force at frame 102
}

TEST(LegacyAsciiTest, AFailedExportLeavesNoFileAndAKeptTargetIsNeverReplaced) {
  TempDir dir;
  const auto mat = testing::legacyDevice("M", 1, 3, "");
  auto frames = testing::legacyFrames(mat, 1500, pattern);
  // A late frame with too few values: the mat layout fails there, after many lines.
  frames.back() = TesmarFrame(frames.back().dateTime(), TesmarFrame::RawValues{1, 2}, frames.back().frameNumber());
  auto broken = testing::legacyMeasurement({{mat, frames}});
  auto failed = writeMeasurementAsciiOstriq(broken, requestFor(dir / "run.txt", AsciiType::pressureValues));
  ASSERT_TRUE(failed.isFailure());
  EXPECT_EQ(failed.failure()->kind, LegacyExportFailureKind::outOfRange);
  EXPECT_NE(failed.failure()->message.find("run.txt"), std::string::npos);
  // Not even a partly written or temporary file may remain after the lines that came before the
  // bad frame.
  EXPECT_TRUE(dir.names().empty());

  // The in-shoe text refuses such a frame too, rather than write a line short of its header.
  const auto insole = testing::legacyDevice("L", 1, 3, "left");
  auto shortFrames = testing::legacyFrames(insole, 2, pattern);
  // The frame keeps its time and number and loses only a value, two instead of three, so the count
  // alone causes the refusal.
  shortFrames.back() = TesmarFrame(shortFrames.back().dateTime(), TesmarFrame::RawValues{1, 2}, shortFrames.back().frameNumber());
  auto shortInsole = writeMeasurementAsciiHulva(testing::legacyMeasurement({{insole, shortFrames}}),
                                                requestFor(dir / "short.asc", AsciiType::pressureValues), nullptr);
  ASSERT_TRUE(shortInsole.isFailure());
  EXPECT_EQ(shortInsole.failure()->kind, LegacyExportFailureKind::outOfRange);
  EXPECT_TRUE(dir.names().empty());

  testing::writeFileBytes(dir / "run.asc", "earlier");
  auto request = requestFor(dir / "run.asc", AsciiType::pressureValues);
  // With keep, a file already at the target makes the export fail. The old content must survive
  // and no second file may appear beside it.
  request.existing = ExistingTarget::keep;
  auto kept = writeMeasurementAsciiHulva(testing::legacyMeasurement({{testing::legacyDevice("L", 1, 1, "left"),
                                                                      testing::legacyFrames(testing::legacyDevice("L", 1, 1, "left"), 2, pattern)}}),
                                         request, nullptr);
  ASSERT_TRUE(kept.isFailure());
  EXPECT_EQ(kept.failure()->kind, LegacyExportFailureKind::existingFile);
  EXPECT_EQ(testing::fileText(dir / "run.asc"), "earlier");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"run.asc"});
}

// fixed rounds to the given decimals and spells out values that are not finite; right pads on the
// left up to a width. Text longer than the width is kept whole, so a column may grow but no digit
// is lost.
TEST(LegacyAsciiTest, NumbersAndPadding) {
  EXPECT_EQ(fixed(12.3456, 3), "12.346");
  EXPECT_EQ("\t" + right(fixed(12.3456, 3), 7), "\t 12.346");
  EXPECT_EQ(right(fixed(0.01, 3), 10), "     0.010");
  EXPECT_EQ(fixed(std::nan(""), 3), "NaN");
  EXPECT_EQ(fixed(-std::numeric_limits<double>::infinity(), 3), "-Infinity");
  EXPECT_EQ(right("toolong", 3), "toolong");
}

}  // namespace
}  // namespace quantorium
