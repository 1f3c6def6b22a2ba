/*
 * These tests convert measurements built in memory to .sol, .col and .mat files and compare what
 * an external Python reader makes of them with bytes worked out again in the tests. Insole cells
 * are looked up through inShoeSensorNumber, which turns a cell's label and foot into its index in
 * the grid shared by both feet. Pressures go through expectedByte, which repeats the scaling by
 * the divider. The failure tests check the kind or the text of the refusal and also that the
 * target directory gained no file. Each test works in its own TempDir, so none depends on the
 * files of another.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <tuple>

#include "legacy_export/legacy_conversion.h"
#include "legacy_export_fixtures.h"
#include "mask_fixtures.h"
#include "temp_dir.h"

namespace quantorium {
namespace {

using testing::TempDir;
using nlohmann::json;

// Runs the Python reader as a separate process and parses the JSON it prints, so the file is
// judged by code other than the writer's. A refusal is recorded as a test failure and yields a
// null json instead of a parse error on the output.
json readBack(const std::filesystem::path& file) {
  int status = 0;
  const auto out = testing::commandOutput("python3 '" QUANTORIUM_LEGACY_READER "' '" + file.string() + "'", status);
  EXPECT_EQ(status, 0) << "the reader refused " << file;
  return status == 0 ? json::parse(out) : json();
}

// Takes two digits at a time, so "4772" gives 0x47, 0x72. An odd last digit is dropped, an empty
// text gives no bytes, and std::stoi throws where a pair does not start with a hex digit.
std::vector<std::uint8_t> hexBytes(const std::string& hex) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// What the file must hold for a raw value (1 kPa per count) and a divider.
int expectedByte(double kPa, int divider) {
  // A byte step is 10 / divider kPa: with a divider of 4, 26 kPa gives 10.4 and is stored as 10.
  // The clip comes before the cast, so a large pressure stays at 250 and does not wrap.
  const double q = kPa * divider / 10.0;
  return q > 250 ? 250 : static_cast<int>(std::round(q));
}

// For the conversions whose comment text is not checked. Comment encoding has its own checks, in
// the .sol test below and in the last test.
const LegacyTextEncoding kLatin1{};

TEST(LegacyConversionTest, QuantisationUsesTheDividerAndClipsAt250) {
  TesmarAdjuster adjuster;
  const auto device = testing::legacyDevice("M1", 1, 3, "");
  // Cell 0: a mean of 26.3 kPa over ten frames; cell 1: 700 kPa; cell 2: 2.4 kPa.
  const auto frames = testing::legacyFrames(device, 10, [](std::int64_t n, int cell) -> std::int16_t {
    // Seven frames of 26 and three of 27 make 263 / 10 = 26.3, and 26.3 * 4 / 10 = 10.52 rounds to
    // 11. Quantising each frame first would give seven 10s and three 11s, a mean that rounds to
    // 10, so the expected 11 shows that the mean is taken before the rounding.
    if (cell == 0) return n < 7 ? 26 : 27;
    if (cell == 1) return 700;
    return n < 4 ? 3 : 2;
  });
  const auto frame = tesmarFrameToOldFrameAdjusted(frames, device, 4, adjuster);
  // Cell 1 would be 700 * 4 / 10 = 280 and is held at 250; cell 2 is 2.4 * 4 / 10 = 0.96 and
  // becomes 1.
  EXPECT_EQ(frame.values, (std::vector<int>{11, 250, 1}));
  // An empty group gives zeros.
  EXPECT_EQ(tesmarFrameToOldFrameAdjusted({}, device, 4, adjuster).values, (std::vector<int>{0, 0, 0}));
}

// Follows one two-insole conversion through all parts of the file: header, comment, frames,
// maximum, objects and tables. The measurement's comment is split before its last letter because a
// hex escape takes every hex digit that follows, and the e would otherwise join \x9F.
TEST(LegacyConversionTest, TheSolFileReadsBackWithBothInsolesAtTheirSensorNumbers) {
  TempDir dir;
  const auto left = testing::legacyDevice("L-1", 4, 4, "left");
  const auto right = testing::legacyDevice("R-1", 4, 4, "right");
  // The remainder keeps readings below 90, so the largest byte is 89 * 4 / 10 = 35.6, stored as
  // 36, and the clip at 250 plays no part here. The factors 7 and 13 make neighbouring frames and
  // cells differ, so a swapped cell or a shifted frame shows up.
  auto value = [](std::int64_t n, int cell) -> std::int16_t { return static_cast<std::int16_t>((n * 7 + cell * 13) % 90); };
  // Left 6 frames numbered from 100, right 4: the right half of the last two grid frames is empty.
  auto measurement = testing::legacyMeasurement(
      {{left, testing::legacyFrames(left, 6, value, 100)}, {right, testing::legacyFrames(right, 4, value, 100)}},
      "Gr\xC3\xBC\xC3\x9F" "e");
  SolConversion conversion{dir / "run.sol", 4, 1, "L-1", "R-1", false, Chirality::left};
  auto done = convertMeasurementToSol(measurement, conversion, {}, {nullptr, "de"});
  ASSERT_TRUE(done.isSuccess()) << done.failure()->message;
  // Success alone does not mean that a file exists: the value is false when no insole matched, as
  // NoMatchingInsoleWritesNothing shows.
  ASSERT_TRUE(done.value());
  const json file = readBack(dir / "run.sol");
  const auto& header = file["header"];
  EXPECT_EQ(header["columns"], 16);
  EXPECT_EQ(header["rows"], 16);
  EXPECT_EQ(header["frameCount"], 7);  // six grid frames and the maximum
  EXPECT_EQ(header["exportCode"], 11);
  EXPECT_EQ(header["headerCode"], 258);
  EXPECT_EQ(header["pressureDivider"], 4.0);
  EXPECT_EQ(header["msPerFrame"], 10.0);
  EXPECT_EQ(header["familyTag"], "766f726b656c20");   // "vorkel "
  EXPECT_EQ(header["systemTag"], "7465736d61722020");  // "tesmar  "
  // 2023-11-14 22:13:20 in this process's zone, packed BCD.
  const std::time_t start = 1'700'000'000;
  // The file holds local time, so the expectation is derived with localtime_r and the test passes
  // in any time zone.
  std::tm local{};
  localtime_r(&start, &local);
  // tm_mon counts from 0 and tm_year from 1900, hence the + 1 and the + 1900; the file keeps the
  // year as two digits, 23 for 2023.
  const std::vector<int> bcd = {local.tm_mday, local.tm_mon + 1, local.tm_year + 1900 - 2000, local.tm_hour, local.tm_min, local.tm_sec};
  // Each decimal digit takes four bits: 23 becomes 2 * 16 + 3 = 35, which is 0x23.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(header["startTimeBcd"][i], (bcd[i] / 10) * 16 + bcd[i] % 10) << i;
  // The comment in ISO-8859-1 for a German locale, zero-padded to 96 bytes.
  const auto comment = hexBytes(header["comment"]);
  ASSERT_EQ(comment.size(), 96u);
  // The two umlaut and sharp-s letters take two bytes each in UTF-8 but one each in Latin-1, so
  // the text is five bytes long and the sixth is already padding.
  EXPECT_EQ(std::vector<std::uint8_t>(comment.begin(), comment.begin() + 6), (std::vector<std::uint8_t>{'G', 'r', 0xFC, 0xDF, 'e', 0}));

  // Built up from the expected bytes of the grid frames, for the comparison with the seventh frame
  // after the loop.
  std::vector<int> maximum(256, 0);
  for (std::size_t k = 0; k < 6; ++k) {
    // Starts at zero for the whole 16 x 16 grid, so the comparison also proves that positions
    // belonging to no cell stay 0.
    std::vector<int> expected(256, 0);
    for (int cell = 0; cell < 16; ++cell) {
      const int label = cell + 1;
      // Labels run from 1 while cells count from 0. Cell 0 of grid frame 0 reads 700 % 90 = 70
      // kPa, stored as 28 at index 26 for the left foot and at index 21 for the right.
      expected[static_cast<std::size_t>(inShoeSensorNumber(label, LegacyFootType::legacyLeft, 16))] =
          expectedByte(value(100 + static_cast<std::int64_t>(k), cell), 4);
      // The right insole has four frames, so in grid frames 4 and 5 its positions must be 0 and
      // must not repeat its last frame.
      if (k < 4) {
        expected[static_cast<std::size_t>(inShoeSensorNumber(label, LegacyFootType::legacyRight, 16))] =
            expectedByte(value(100 + static_cast<std::int64_t>(k), cell), 4);
      }
    }
    EXPECT_EQ(file["frames"][k]["values"].get<std::vector<int>>(), expected) << "grid frame " << k;
    for (std::size_t i = 0; i < 256; ++i) maximum[i] = std::max(maximum[i], expected[i]);
  }
  // Index 6 follows the six grid frames and holds each cell's own peak, which can come from
  // different frames for different cells.
  EXPECT_EQ(file["frames"][6]["values"].get<std::vector<int>>(), maximum);

  // The objects: both insoles twice, with their sensor numbers in cell order.
  const auto& objects = file["objects"];
  // Without mask areas there are exactly four objects. Areas of a mask are appended after them,
  // which is why the mask test looks from index 4 on.
  ASSERT_EQ(objects.size(), 4u);
  std::vector<int> leftNumbers, rightNumbers;
  for (int label = 1; label <= 16; ++label) {
    leftNumbers.push_back(inShoeSensorNumber(label, LegacyFootType::legacyLeft, 16));
    rightNumbers.push_back(inShoeSensorNumber(label, LegacyFootType::legacyRight, 16));
  }
  EXPECT_EQ(objects[0]["name"], "left insole");
  EXPECT_EQ(objects[0]["kind"], "C");
  EXPECT_EQ(objects[0]["sensorNumbers"].get<std::vector<int>>(), leftNumbers);
  EXPECT_EQ(objects[3]["name"], "right insole");
  EXPECT_EQ(objects[3]["kind"], "M");
  EXPECT_EQ(objects[3]["sensorNumbers"].get<std::vector<int>>(), rightNumbers);
  // The graphics table holds each cell's label at its sensor number and both sensor names.
  const auto& graphics = file["graphicsTable"];
  // Label 6 of a left insole has the number 41 in the 16 x 16 grid, so the table must hold 6
  // there.
  EXPECT_EQ(graphics["labels"][static_cast<std::size_t>(inShoeSensorNumber(6, LegacyFootType::legacyLeft, 16))], 6);
  // The reader gives the name as hex, so 20 digits are its first ten bytes; the padding behind
  // them is not compared here.
  EXPECT_EQ(graphics["leftName"].get<std::string>().substr(0, 20), "475249442d4c2d312d4c");  // "GRID-L-1-L"
  EXPECT_EQ(file["geoTable"]["field84"], 4);
  EXPECT_EQ(file["geoAdd"]["levels"][1], 50.0);  // the palette's second level
}

// The grid runs at the rate of the faster insole, and a frame of the slower one is repeated for as
// long as it lasts.
TEST(LegacyConversionTest, InsolesOfDifferentRatesShareTheFasterOnesFramesInTheSol) {
  TempDir dir;
  const auto left = testing::legacyDevice("L-1", 4, 4, "left");
  const auto right = testing::legacyDevice("R-1", 4, 4, "right");
  auto value = [](std::int64_t n, int cell) -> std::int16_t { return static_cast<std::int16_t>((n * 7 + cell * 13) % 90); };
  // Left at 1000 Hz for 20 ms, right at 100 Hz for 20 ms: the right one's frame k stands for 10 ms.
  auto measurement = testing::legacyMeasurement({{left, testing::legacyFrames(left, 20, value, 0, std::chrono::microseconds(1000)), std::chrono::microseconds(1000)},
                                                 {right, testing::legacyFrames(right, 2, value), std::chrono::microseconds(10'000)}});
  SolConversion conversion{dir / "run.sol", 4, 1, "L-1", "R-1", false, Chirality::right};
  auto done = convertMeasurementToSol(measurement, conversion, {}, kLatin1);
  ASSERT_TRUE(done.isSuccess()) << done.failure()->message;
  const json file = readBack(dir / "run.sol");
  EXPECT_EQ(file["header"]["frameCount"], 21);  // twenty grid frames and the maximum
  EXPECT_EQ(file["header"]["msPerFrame"], 1.0);
  // The frames at both ends and on either side of the point where the right insole moves on: 9 /
  // 10 is still its frame 0, 10 / 10 is its frame 1.
  for (const std::size_t k : {0u, 9u, 10u, 19u}) {
    std::vector<int> expected(256, 0);
    for (int cell = 0; cell < 16; ++cell) {
      expected[static_cast<std::size_t>(inShoeSensorNumber(cell + 1, LegacyFootType::legacyLeft, 16))] =
          expectedByte(value(static_cast<std::int64_t>(k), cell), 4);
      // Integer division picks the right insole's frame. In grid frame 10, cell 0 reads 70 kPa on
      // the left, stored as 28, but 7 kPa on the right, stored as 3.
      expected[static_cast<std::size_t>(inShoeSensorNumber(cell + 1, LegacyFootType::legacyRight, 16))] =
          expectedByte(value(static_cast<std::int64_t>(k / 10), cell), 4);
    }
    EXPECT_EQ(file["frames"][k]["values"].get<std::vector<int>>(), expected) << "grid frame " << k;
  }
}

TEST(LegacyConversionTest, StepsOnlyKeepsTheFramesWhoseNumbersAreInTheSteps) {
  TempDir dir;
  const auto left = testing::legacyDevice("L-1", 2, 2, "left");
  // Numbering from 100 keeps frame numbers and list positions apart; numbered from 0, the two
  // would agree and a mix-up would pass unnoticed.
  auto measurement = testing::legacyMeasurement({{left, testing::legacyFrames(left, 5, [](auto, int) -> std::int16_t { return 40; }, 100)}});
  // Frame numbers 101 and 103 are inside steps; by list position they would be frames 1 and 3 of
  // 100 .. 104, which no position of 0 .. 4 matches.
  StepFrames steps{{"L-1", {101, 103}}};
  // The empty right id stands for no right insole, and the true turns on the restriction to steps.
  SolConversion conversion{dir / "run.col", 4, 1, "L-1", "", true, Chirality::left};
  ASSERT_TRUE(convertMeasurementToSol(measurement, conversion, steps, kLatin1).isSuccess());
  const json file = readBack(dir / "run.col");
  // All cells read the same 40 kPa, so one cell is enough to tell a kept frame from an emptied
  // one.
  const auto at = static_cast<std::size_t>(inShoeSensorNumber(1, LegacyFootType::legacyLeft, 16));
  std::vector<int> kept;
  for (std::size_t k = 0; k < 5; ++k) kept.push_back(file["frames"][k]["values"][at]);
  // A kept frame stores 40 * 4 / 10 = 16. Frames outside the steps are zeroed in place, not
  // removed, so the kept ones stay at their position in time.
  EXPECT_EQ(kept, (std::vector<int>{0, 16, 0, 16, 0}));
  // The right objects stay empty and the right name is 33 NUL bytes.
  EXPECT_TRUE(file["objects"][1]["sensorNumbers"].empty());
  // The reader prints two hex digits per byte, hence 66 zeros.
  EXPECT_EQ(file["graphicsTable"]["rightName"], std::string(66, '0'));
}

TEST(LegacyConversionTest, LargeInsolesUseThe32By32Grid) {
  // 144 cells; and 103 cells, few enough for 16 x 16 but labelled up to 103, past its last label 101.
  for (const auto& [rows, columns] : {std::pair{12, 12}, std::pair{1, 103}}) {
    SCOPED_TRACE(rows * columns);
    TempDir dir;
    const auto left = testing::legacyDevice("L-1", rows, columns, "left");
    auto measurement = testing::legacyMeasurement(
        {{left, testing::legacyFrames(left, 2, [](auto, int cell) -> std::int16_t { return static_cast<std::int16_t>(cell); })}});
    // A divider of 10 makes one byte step equal 1 kPa, so a cell's byte is its own index; the
    // highest, 143, is still below the clip at 250.
    SolConversion conversion{dir / "big.sol", 10, 1, "L-1", "", false, Chirality::left};
    EXPECT_EQ(inShoeGridRefusal(measurement, "L-1", ""), std::nullopt);
    ASSERT_TRUE(convertMeasurementToSol(measurement, conversion, {}, kLatin1).isSuccess());
    const json file = readBack(dir / "big.sol");
    EXPECT_EQ(file["header"]["columns"], 32);
    const int last = rows * columns;
    // The last cell has the label rows * columns but the index, and so the pressure, one less:
    // label 144 holds 143.
    EXPECT_EQ(file["frames"][0]["values"][static_cast<std::size_t>(inShoeSensorNumber(last, LegacyFootType::legacyLeft, 32))], last - 1);
  }
}

TEST(LegacyConversionTest, MaskAreasOnTheInsolesBecomeNamedObjects) {
  TempDir dir;
  const auto left = testing::legacyDevice("L-1", 2, 2, "left");
  const auto other = testing::legacyDevice("X-9", 2, 2, "");
  // Three kinds of area: a named one on the left insole, one on a device that is not exported, and
  // one without a name.
  auto mask = testing::maskOf({TesmarArea({testing::partOn(left, {0, 3})}, "a", std::string("Heel")),
                               TesmarArea({testing::partOn(other, {0})}, "b", std::string("Other")),
                               TesmarArea({testing::partOn(left, {1})}, "c")});
  auto measurement = testing::legacyMeasurement({{left, testing::legacyFrames(left, 1, [](auto, int) -> std::int16_t { return 1; })},
                                                 {other, testing::legacyFrames(other, 1, [](auto, int) -> std::int16_t { return 1; })}},
                                                "", std::chrono::microseconds(10'000), TesmarMetadata({}, std::nullopt, mask));
  SolConversion conversion{dir / "mask.sol", 4, 1, "L-1", "", false, Chirality::left};
  ASSERT_TRUE(convertMeasurementToSol(measurement, conversion, {}, kLatin1).isSuccess());
  const json objects = readBack(dir / "mask.sol")["objects"];
  ASSERT_EQ(objects.size(), 6u);  // the area on another device adds none
  EXPECT_EQ(objects[4]["kind"], "M");
  EXPECT_NE(objects[4]["name"].get<std::string>().find("Heel"), std::string::npos);
  // The area lists cell indices 0 and 3, while sensor numbers are looked up by label, so labels 1
  // and 4 are expected.
  EXPECT_EQ(objects[4]["sensorNumbers"].get<std::vector<int>>(),
            (std::vector<int>{inShoeSensorNumber(1, LegacyFootType::legacyLeft, 16), inShoeSensorNumber(4, LegacyFootType::legacyLeft, 16)}));
  // An area without a name is called by its place in the mask, counted from 1. It stays 3 although
  // the second area is left out of the file.
  EXPECT_NE(objects[5]["name"].get<std::string>().find("Area 3"), std::string::npos);
  EXPECT_EQ(hexBytes(objects[5]["nameHex"]).back(), 0);  // the 50th byte stays NUL
}

// An id that matches no device is no failure: the call succeeds with the value false and creates
// no file.
TEST(LegacyConversionTest, NoMatchingInsoleWritesNothing) {
  TempDir dir;
  const auto left = testing::legacyDevice("L-1", 2, 2, "left");
  auto measurement = testing::legacyMeasurement({{left, testing::legacyFrames(left, 1, [](auto, int) -> std::int16_t { return 1; })}});
  auto done = convertMeasurementToSol(measurement, {dir / "none.sol", 4, 1, "nope", "", false, Chirality::left}, {}, kLatin1);
  ASSERT_TRUE(done.isSuccess());
  EXPECT_FALSE(done.value());
  EXPECT_TRUE(dir.names().empty());
}

TEST(LegacyConversionTest, TwoLargeMatsAreRefusedNamingTheGridTheyDoNotFit) {
  TempDir dir;
  // Two 64 x 64 mats, one left and one right: far more cells than the 32 x 32 grid holds.
  const auto left = testing::legacyDevice("L-M", 64, 64, "left");
  const auto right = testing::legacyDevice("R-M", 64, 64, "right");
  auto value = [](std::int64_t n, int cell) -> std::int16_t { return static_cast<std::int16_t>((n * 3 + cell) % 80); };
  auto measurement = testing::legacyMeasurement(
      {{left, testing::legacyFrames(left, 2, value)}, {right, testing::legacyFrames(right, 2, value)}});
  // With both mats given, the left one is named in the refusal; with an empty left id, the right
  // one is. Both have 64 * 64 = 4096 cells.
  for (const auto& [leftId, rightId, device] : {std::tuple{"L-M", "R-M", "L-M"}, std::tuple{"", "R-M", "R-M"}}) {
    auto done = convertMeasurementToSol(measurement, {dir / "mats.sol", 4, 1, leftId, rightId, false, Chirality::left}, {}, kLatin1);
    ASSERT_TRUE(done.isFailure()) << device;
    EXPECT_EQ(done.failure()->kind, LegacyExportFailureKind::inShoeGrid);
    // Labels run from 1; label 462 is the first past row 31 of the 32 x 32 grid.
    EXPECT_EQ(done.failure()->inShoeGrid, (LegacyInShoeGridRefusal{device, 4096, 462, 32}));
    // inShoeGridRefusal gives the same answer without converting, so a caller can ask before
    // starting an export; the two must not drift apart.
    const auto before = inShoeGridRefusal(measurement, leftId, rightId);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->inShoeGrid, done.failure()->inShoeGrid);
    EXPECT_NE(done.failure()->message.find("mats.sol"), std::string::npos) << done.failure()->message;
  }
  EXPECT_TRUE(dir.names().empty());
  // Insoles that fit: no refusal.
  const auto insole = testing::legacyDevice("L-1", 4, 4, "left");
  auto fits = testing::legacyMeasurement({{insole, testing::legacyFrames(insole, 1, value)}});
  EXPECT_EQ(inShoeGridRefusal(fits, "L-1", ""), std::nullopt);
}

// Each case leads to a number that the file's field for it cannot hold. The export must refuse
// with that number and its device or cell in the message, instead of writing a wrapped or rounded
// value.
TEST(LegacyConversionTest, ANumberNoFieldOfTheFileHoldsRefusesTheExportNamingIt) {
  struct Case {
    const char* name;
    TesmarConfiguration device;
    // Without a value the divider comes from the device's pressure resolution as 10 / resolution:
    // 1e-300 gives 1e301, too large for an int, and 25 gives 0.4, which rounds to 0.
    std::optional<int> divider;
    const char* named;  // in the refusal
    std::int16_t firstCell = 10;  // the raw value of the first cell, 10 on the others
  };
  // Cells of 1e-10 mm: the mean area is 1e-22 cm², its inverse beyond 64 bits.
  const auto tiny = testing::calibratedGridConfiguration("T1", 2, 2, "left", 1e-10)
                        .withCellGroupToColorPalette({{"0", TesmarColorPalette({{5, 0xFF0000FFu}})}});
  // A calibration of -9.2e32 kPa at a reading of 10 (0 kPa at 20, 1e34 kPa at 30) and a cut-off below
  // it: with the first cell at 1e34 kPa the frame's force is positive, so the frame is written.
  std::vector<AdjustmentCell> falling;
  // Each cell gets two calibration points and the reading 20 for 0 kPa. At a reading of 10,
  // -9.2e32 * 4 / 10 is about -3.7e32, far outside any integer type.
  for (int n = 0; n < 4; ++n) falling.emplace_back(n, std::vector<TesmarAdjustmentLevel>{{-9.2e32, 10}, {1e34, 30}}, 20);
  const auto negative =
      testing::legacyDevice("N1", 2, 2, "left", 0, -1e40).withAdjustmentTable(AdjustmentTable(std::move(falling)));
  // -1 kPa at a reading of 10, 100 kPa at 30: with a divider of 6 the others' mean rounds to -1, the
  // first step below the scale.
  std::vector<AdjustmentCell> slightly;
  // The three cells at a reading of 10 give -1 * 6 / 10 = -0.6, which rounds to -1. A divider of 4
  // would give -0.4, which rounds to 0 and would not be refused, so the case depends on the 6.
  for (int n = 0; n < 4; ++n) slightly.emplace_back(n, std::vector<TesmarAdjustmentLevel>{{-1, 10}, {100, 30}}, 20);
  const auto justBelow =
      testing::legacyDevice("N2", 2, 2, "left", 0, -1e40).withAdjustmentTable(AdjustmentTable(std::move(slightly)));
  // The calibration cases name cell 2 because their first cell reads 30 and is positive; label 2
  // is the first with a negative pressure.
  const std::vector<Case> cases = {
      {"cells too small for the mean area's inverse", tiny, 4, "mean cell area 1e-22 cm"},
      {"a resolution too fine for a divider", testing::legacyDevice("R1", 2, 2, "left", 1e-300), std::nullopt,
       "pressure resolution 1e-300 kPa of R1"},
      {"a resolution so coarse that the divider rounds to 0", testing::legacyDevice("R2", 2, 2, "left", 25), std::nullopt,
       "pressure resolution 25.0 kPa of R2"},
      {"a calibration far below 0 kPa", negative, 4, "-9.2e+32 kPa of the cell 2 of N1", 30},
      {"a mean that rounds to one step below 0", justBelow, 6, "-1.0 kPa of the cell 2 of N2", 30},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto measurement = testing::legacyMeasurement({{c.device, testing::legacyFrames(c.device, 2, [&c](auto, int cell) -> std::int16_t {
                                                      return cell == 0 ? c.firstCell : 10;
                                                    })}});
    auto mat = convertMeasurementToMat(measurement, dir / "run.mat", c.divider, kLatin1);
    ASSERT_TRUE(mat.isFailure());
    EXPECT_EQ(mat.failure()->kind, LegacyExportFailureKind::unwritableValue);
    EXPECT_NE(mat.failure()->message.find(c.named), std::string::npos) << mat.failure()->message;
    // SolConversion takes a plain int, so the cases that derive the divider from the resolution
    // can be tried with .mat alone.
    if (c.divider) {
      const std::string id = c.device.hardwareIdentifiers().tesmarId();
      auto sol = convertMeasurementToSol(measurement, {dir / "run.sol", *c.divider, 1, id, "", false, Chirality::left}, {}, kLatin1);
      ASSERT_TRUE(sol.isFailure());
      EXPECT_EQ(sol.failure()->kind, LegacyExportFailureKind::unwritableValue);
    }
    // An empty directory also rules out a temporary or half-written file left behind by the
    // refusal.
    EXPECT_TRUE(dir.names().empty());
  }
}

TEST(LegacyConversionTest, WithoutASamplePeriodTheRateIsCountedOverTheFramesIntervals) {
  TempDir dir;
  const auto device = testing::legacyDevice("M1", 2, 2, "left");
  // Five frames 10 ms apart: four intervals in 40 ms.
  auto measurement = testing::legacyMeasurement({{device, testing::legacyFrames(device, 5, [](auto, int) -> std::int16_t { return 3; })}},
                                                "", std::chrono::microseconds(0));
  // Four intervals in 0.04 s make 100 Hz; dividing the five frames by the same time would give 125
  // Hz and 8 ms per frame in the headers below.
  EXPECT_DOUBLE_EQ(tesmarDataRate(measurement.sensorData().front().second), 100);
  ASSERT_TRUE(convertMeasurementToMat(measurement, dir / "run.mat", 4, kLatin1).isSuccess());
  EXPECT_EQ(readBack(dir / "run.mat")["header"]["msPerFrame"], 10.0);
  ASSERT_TRUE(convertMeasurementToSol(measurement, {dir / "run.sol", 4, 1, "M1", "", false, Chirality::left}, {}, kLatin1).isSuccess());
  EXPECT_EQ(readBack(dir / "run.sol")["header"]["msPerFrame"], 10.0);
}

TEST(LegacyConversionTest, CellsBeyondAFramesValuesFailNamingTheFile) {
  TempDir dir;
  const auto left = testing::legacyDevice("L-1", 2, 2, "left");
  // Frames of three values for a four-cell geometry.
  auto frames = testing::legacyFrames(left, 2, [](auto, int) -> std::int16_t { return 5; });
  // Keeps the time and the number of each frame and shortens its values, so the fourth cell has
  // nothing to read. This must end as a failure that names the file, not as a read past the end.
  for (auto& frame : frames) frame = TesmarFrame(frame.dateTime(), TesmarFrame::RawValues{5, 5, 5}, frame.frameNumber());
  auto measurement = testing::legacyMeasurement({{left, frames}});
  auto sol = convertMeasurementToSol(measurement, {dir / "short.sol", 4, 1, "L-1", "", false, Chirality::left}, {}, kLatin1);
  ASSERT_TRUE(sol.isFailure());
  EXPECT_EQ(sol.failure()->kind, LegacyExportFailureKind::outOfRange);
  EXPECT_NE(sol.failure()->message.find("short.sol"), std::string::npos);
  auto mat = convertMeasurementToMat(measurement, dir / "short.mat", 4, kLatin1);
  ASSERT_TRUE(mat.isFailure());
  EXPECT_NE(mat.failure()->message.find("short.mat"), std::string::npos);
  EXPECT_TRUE(dir.names().empty());
}

// Each device gets its own file, so a failure at a later device must also hold back the files of
// the earlier ones.
TEST(LegacyConversionTest, MatFilesComeOnePerDeviceAndOnlyWhenAllCanBeWritten) {
  TempDir dir;
  // The last argument is the pressure resolution, from which the divider follows when none is
  // passed.
  const auto first = testing::legacyDevice("T1", 3, 2, "", 2.5);
  const auto second = testing::legacyDevice("T2", 2, 2, "", 1.0);
  auto value = [](std::int64_t n, int cell) -> std::int16_t { return static_cast<std::int16_t>(10 * n + cell); };
  auto measurement = testing::legacyMeasurement({{first, testing::legacyFrames(first, 3, value)}, {second, testing::legacyFrames(second, 2, value)}});
  auto done = convertMeasurementToMat(measurement, dir / "run.mat", std::nullopt, kLatin1);
  ASSERT_TRUE(done.isSuccess()) << done.failure()->message;
  // With several devices the id is added to the stem of the given path, so run.mat itself is not
  // written.
  EXPECT_EQ(done.value(), (std::vector<std::filesystem::path>{dir / "run_T1.mat", dir / "run_T2.mat"}));
  const json one = readBack(dir / "run_T1.mat");
  EXPECT_EQ(one["header"]["exportCode"], 3);
  EXPECT_EQ(one["header"]["columns"], 2);
  EXPECT_EQ(one["header"]["rows"], 3);
  EXPECT_EQ(one["header"]["pressureDivider"], 4.0);  // 10 / 2.5
  EXPECT_EQ(one["header"]["frameCount"], 4);
  // Mat cells sit at their order numbers; the last frame is the maximum.
  EXPECT_EQ(one["frames"][2]["values"].get<std::vector<int>>(), (std::vector<int>{8, 8, 9, 9, 10, 10}));
  // Readings grow by 10 with each frame, so the last recorded frame holds the peak of every cell
  // and equals the maximum frame.
  EXPECT_EQ(one["frames"][3]["values"], one["frames"][2]["values"]);
  EXPECT_EQ(readBack(dir / "run_T2.mat")["header"]["pressureDivider"], 10.0);

  // The second device fails (no palette): no file of this call takes a name, and the files of the
  // run before stay as they were.
  const auto before = testing::fileText(dir / "run_T1.mat");
  // The first device now has five frames instead of three, so a rewritten run_T1.mat would differ
  // from the text saved before.
  auto broken = testing::legacyMeasurement({{first, testing::legacyFrames(first, 5, value)},
                                            {second.withCellGroupToColorPalette({}), testing::legacyFrames(second, 2, value)}});
  auto failed = convertMeasurementToMat(broken, dir / "run.mat", std::nullopt, kLatin1);
  ASSERT_TRUE(failed.isFailure());
  EXPECT_EQ(testing::fileText(dir / "run_T1.mat"), before);
  // Still the two files of the first run, so the failed call left no temporary file either.
  EXPECT_EQ(dir.names().size(), 2u);

  // One device: the given path.
  auto single = testing::legacyMeasurement({{first, testing::legacyFrames(first, 1, value)}});
  EXPECT_EQ(convertMeasurementToMat(single, dir / "one.mat", 4, kLatin1).value(), std::vector<std::filesystem::path>{dir / "one.mat"});
}

TEST(LegacyConversionTest, CommentsFollowTheLocalesCharacterSet) {
  const IconvCharacterSetConverter iconv;
  // Russian through windows-1251, read back with the iconv program.
  const std::string russian = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82";  // "Привет"
  // The six letters take twelve bytes in UTF-8 and six in windows-1251; the other 90 bytes are
  // padding, which is why six bytes go to the iconv program.
  const auto bytes = encodeCommentToChar8(russian, 96, "ru", &iconv);
  ASSERT_EQ(bytes.size(), 96u);
  TempDir dir;
  testing::writeFileBytes(dir / "comment.bin", std::string(bytes.begin(), bytes.begin() + 6));
  int status = 0;
  EXPECT_EQ(testing::commandOutput("iconv -f windows-1251 -t utf-8 '" + (dir / "comment.bin").string() + "'", status), russian);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(characterSetForLanguage("pl"), "windows-1250");
  EXPECT_EQ(characterSetForLanguage("el"), "windows-1253");
  EXPECT_EQ(characterSetForLanguage("tr"), "windows-1254");
  EXPECT_EQ(characterSetForLanguage("th"), "windows-874");
  // The language is the part before the separator, in lower case; territory and encoding do not
  // matter.
  EXPECT_EQ(localeLanguage("de_DE.UTF-8"), "de");
  EXPECT_EQ(localeLanguage("PT-br"), "pt");
  // The text is cut to the width in characters.
  EXPECT_EQ(encodeCommentToChar8(russian, 2, "ru", &iconv), (std::vector<std::uint8_t>{0xCF, 0xF0}));
  // Without a converter Latin-1 writes what it can; a euro sign it cannot.
  EXPECT_EQ(encodeCommentToChar8("\xC3\xA9", 2, "ru", nullptr), (std::vector<std::uint8_t>{0xE9, 0}));
  // A character missing from the target set is an error, not a question mark or a gap, even with a
  // converter at hand.
  EXPECT_THROW(encodeCommentToChar8("\xE2\x82\xAC", 4, "de", &iconv), LegacyExportError);
  EXPECT_EQ(encodeCommentToChar8("", 3, "de", &iconv), (std::vector<std::uint8_t>{0, 0, 0}));
}

}  // namespace
}  // namespace quantorium
