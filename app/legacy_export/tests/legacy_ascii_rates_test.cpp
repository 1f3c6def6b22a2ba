#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "legacy_export/legacy_ascii.h"
#include "legacy_export_fixtures.h"
#include "tesmar_files/tesmar_io_magician.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::TempDir;
using namespace std::chrono_literals;

// An independent reader of the texts: the timing line's three numbers, the column header and the
// table below it, each row as its tab-separated cells.
constexpr const char* kTextReader = R"PY(
import json, re, sys
lines = open(sys.argv[1], encoding="utf-8", newline="").read().split("\r\n")
assert lines[-1] == ""
lines = lines[:-1]
timing = next(l for l in lines if l.startswith("total time [secs]:"))
numbers = [float(n) for n in re.findall(r"[-0-9.]+", timing)]
start = next(i for i, l in enumerate(lines) if l.split("\t")[0].strip() in ("Time", "time[secs]"))
print(json.dumps({"total": numbers[0], "period": numbers[1], "rate": numbers[2],
                  "header": lines[start].split("\t"), "rows": [l.split("\t") for l in lines[start + 1:]]}))
)PY";

struct Text {
  double total = 0, period = 0, rate = 0;
  std::vector<std::string> header;
  std::vector<std::vector<std::string>> rows;
};

Text readText(const TempDir& dir, const std::filesystem::path& file) {
  const auto reader = dir / "read_text.py";
  testing::writeFileBytes(reader, kTextReader);
  int status = 0;
  const auto out = testing::commandOutput("python3 '" + reader.string() + "' '" + file.string() + "'", status);
  EXPECT_EQ(status, 0) << out;
  Text text;
  if (status != 0) return text;
  const auto json = nlohmann::json::parse(out);
  text.total = json["total"];
  text.period = json["period"];
  text.rate = json["rate"];
  text.header = json["header"].get<std::vector<std::string>>();
  text.rows = json["rows"].get<std::vector<std::vector<std::string>>>();
  return text;
}

double cellNumber(const std::string& cell) { return std::stod(cell); }

AsciiExportRequest ratesRequest(const std::filesystem::path& source, const std::filesystem::path& target, AsciiType type) {
  AsciiExportRequest request;
  request.source = source;
  request.target = target;
  request.timeDigits = 5;
  request.type = type;
  return request;
}

// A device of 2 x 2 cells reading `value` kPa in every cell of frame n.
testing::RecordedDevice rateDevice(const std::string& id, const std::string& side, std::int64_t frames,
                               std::chrono::microseconds period, std::function<std::int16_t(std::int64_t)> value) {
  return {testing::legacyDevice(id, 2, 2, side), frames, [value](std::int64_t n, int) { return value(n); }, 0, std::nullopt, period};
}

std::int16_t emulatorValue(std::int64_t n) { return static_cast<std::int16_t>(n % 100 + 10); }
std::int16_t leftValue(std::int64_t n) { return static_cast<std::int16_t>(n + 1); }
std::int16_t rightValue(std::int64_t n) { return static_cast<std::int16_t>(n + 2); }

// The issue's recording in small: a device at 1000 Hz without a side (2 s) and a pair of mats at
// 33.3 Hz (67 frames, 2.01 s), written through the real writer and exported from the file.
class LegacyAsciiRatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source = dir / "run.tesmar";
    auto written = testing::runTask(testing::writeRecordedMeasurement(
        source, {rateDevice("EMU", "", 2000, 1ms, emulatorValue), rateDevice("MAT-L", "left", 67, 30ms, leftValue),
                 rateDevice("MAT-R", "right", 67, 30ms, rightValue)},
        1ms));
    ASSERT_TRUE(written.isSuccess());
  }

  TempDir dir;
  std::filesystem::path source;
  std::shared_ptr<TesmarIoMagician> magician = TesmarIoMagician::createNoCache();
};

TEST_F(LegacyAsciiRatesTest, TheMatTextPutsEveryDeviceOnOneTimeLineWithItsFrameOfTheMoment) {
  const auto target = dir / "run.txt";
  auto done = testing::runTask(convertTesmarToAsciiOstriq(ratesRequest(source, target, AsciiType::pressureValues), magician));
  ASSERT_TRUE(done.isSuccess() && done.value());
  const Text text = readText(dir, target);
  // The fastest device's period; the line lasts until the mats' last frame ends (67 x 30 ms).
  EXPECT_DOUBLE_EQ(text.period, 0.001);
  EXPECT_DOUBLE_EQ(text.rate, 1000);
  EXPECT_DOUBLE_EQ(text.total, 2.01);
  ASSERT_EQ(text.rows.size(), 2010u);
  // The device without a side first, then left and right: a time column and four cells each.
  ASSERT_EQ(text.header.size(), 15u);
  struct Row {
    std::size_t line;
    std::optional<std::int64_t> emulatorFrame;
    std::int64_t matFrame;
  };
  for (const Row r : {Row{0, 0, 0}, Row{29, 29, 0}, Row{30, 30, 1}, Row{1000, 1000, 33}, Row{1999, 1999, 66},
                      Row{2000, std::nullopt, 66}, Row{2009, std::nullopt, 66}}) {
    SCOPED_TRACE("line " + std::to_string(r.line));
    const auto& row = text.rows[r.line];
    ASSERT_EQ(row.size(), 15u);
    const double time = static_cast<double>(r.line + 1) * 0.001;
    if (r.emulatorFrame) {
      EXPECT_NEAR(cellNumber(row[0]), time, 1e-9);
      EXPECT_DOUBLE_EQ(cellNumber(row[1]), emulatorValue(*r.emulatorFrame));
    } else {
      EXPECT_EQ(row[0], "         -");
      EXPECT_EQ(row[1], "      -");
    }
    EXPECT_NEAR(cellNumber(row[5]), time, 1e-9);
    EXPECT_DOUBLE_EQ(cellNumber(row[6]), leftValue(r.matFrame));
    EXPECT_NEAR(cellNumber(row[10]), time, 1e-9);
    EXPECT_DOUBLE_EQ(cellNumber(row[14]), rightValue(r.matFrame));
  }
}

TEST_F(LegacyAsciiRatesTest, TheInShoeTextsTakeTheTimeOfTheInsolesTheyHold) {
  const auto asc = dir / "run.asc";
  auto pressures = testing::runTask(convertTesmarToAsciiHulva(ratesRequest(source, asc, AsciiType::pressureValues), magician));
  ASSERT_TRUE(pressures.isSuccess() && pressures.value());
  const Text values = readText(dir, asc);
  EXPECT_DOUBLE_EQ(values.period, 0.03);
  EXPECT_DOUBLE_EQ(values.rate, 33);
  EXPECT_DOUBLE_EQ(values.total, 2.01);
  ASSERT_EQ(values.rows.size(), 67u);
  for (const std::size_t k : {0u, 33u, 66u}) {
    EXPECT_NEAR(cellNumber(values.rows[k][0]), static_cast<double>(k + 1) * 0.03, 1e-9) << k;
    EXPECT_DOUBLE_EQ(cellNumber(values.rows[k][1]), leftValue(static_cast<std::int64_t>(k))) << k;
    EXPECT_DOUBLE_EQ(cellNumber(values.rows[k][5]), rightValue(static_cast<std::int64_t>(k))) << k;
  }

  const auto fgt = dir / "run.fgt";
  auto forces = testing::runTask(convertTesmarToAsciiHulva(ratesRequest(source, fgt, AsciiType::copForce), magician));
  ASSERT_TRUE(forces.isSuccess() && forces.value());
  const Text force = readText(dir, fgt);
  EXPECT_DOUBLE_EQ(force.period, 0.03);
  EXPECT_DOUBLE_EQ(force.total, 2.01);
  ASSERT_EQ(force.rows.size(), 67u);
  // The force time integral is the insole's forces over its own frames times its own period.
  double leftForces = 0;
  for (const auto& row : force.rows) leftForces += cellNumber(row[1]);
  const auto lines = testing::fileText(fgt);
  const auto at = lines.find("force time integral[N*s]:\t");
  ASSERT_NE(at, std::string::npos);
  const double integral = std::stod(lines.substr(at + std::string("force time integral[N*s]:\t").size()));
  // The totals end one frame before the insoles' last (0.4 N per kPa); before, the sums were
  // timed by the first device's period, 1 ms.
  const double lastFrameForce = 0.4 * leftValue(66);
  EXPECT_NEAR(integral, (leftForces - lastFrameForce) * 0.03, 0.5e-5) << leftForces << " N";

  const auto mva = dir / "run.mva";
  auto means = testing::runTask(convertTesmarToMva(source, mva, MeanPressureMode::allCells, std::nullopt, magician));
  ASSERT_TRUE(means.isSuccess() && means.value());
  const Text meanValues = readText(dir, mva);
  EXPECT_DOUBLE_EQ(meanValues.period, 0.03);
  EXPECT_DOUBLE_EQ(meanValues.total, 2.01);
  ASSERT_EQ(meanValues.rows.size(), 67u);
  EXPECT_NEAR(cellNumber(meanValues.rows[66][0]), 2.01, 1e-9);
}

TEST(LegacyAsciiSidesOfTwoRatesTest, InsolesOfDifferentRatesShareTheFasterOnesLine) {
  TempDir dir;
  const auto source = dir / "run.tesmar";
  auto written = testing::runTask(testing::writeRecordedMeasurement(
      source, {rateDevice("IN-L", "left", 100, 1ms, leftValue), rateDevice("IN-R", "right", 10, 10ms, rightValue)}, 1ms));
  ASSERT_TRUE(written.isSuccess());
  auto magician = TesmarIoMagician::createNoCache();
  for (const auto type : {AsciiType::pressureValues, AsciiType::copForce}) {
    SCOPED_TRACE(static_cast<int>(type));
    const auto target = dir / (type == AsciiType::copForce ? "run.fgt" : "run.asc");
    auto done = testing::runTask(convertTesmarToAsciiHulva(ratesRequest(source, target, type), magician));
    ASSERT_TRUE(done.isSuccess() && done.value());
    const Text text = readText(dir, target);
    EXPECT_DOUBLE_EQ(text.period, 0.001);
    EXPECT_DOUBLE_EQ(text.total, 0.1);
    ASSERT_EQ(text.rows.size(), 100u);
    const std::size_t right = type == AsciiType::copForce ? 4 : 5;  // the right insole's first value column
    for (const std::size_t i : {0u, 9u, 10u, 55u, 99u}) {
      const auto& row = text.rows[i];
      EXPECT_NEAR(cellNumber(row[0]), static_cast<double>(i + 1) * 0.001, 1e-9) << i;
      // 2 x 2 cells of 1 cm², 1 kPa per count: 0.4 N per count in the force text.
      const double scale = type == AsciiType::copForce ? 0.4 : 1;
      EXPECT_NEAR(cellNumber(row[1]), scale * leftValue(static_cast<std::int64_t>(i)), 1e-3) << i;
      EXPECT_NEAR(cellNumber(row[right]), scale * rightValue(static_cast<std::int64_t>(i / 10)), 1e-3) << i;
    }
  }
  const auto mva = dir / "run.mva";
  auto means = testing::runTask(convertTesmarToMva(source, mva, MeanPressureMode::allCells, std::nullopt, magician));
  ASSERT_TRUE(means.isSuccess() && means.value());
  const Text meanValues = readText(dir, mva);
  EXPECT_DOUBLE_EQ(meanValues.period, 0.001);
  ASSERT_EQ(meanValues.rows.size(), 100u);
  for (const std::size_t i : {0u, 10u, 99u}) {
    // Force, peak, mean and spread of the left insole, then of the right one's frame of the moment.
    EXPECT_DOUBLE_EQ(cellNumber(meanValues.rows[i][2]), leftValue(static_cast<std::int64_t>(i))) << i;
    EXPECT_DOUBLE_EQ(cellNumber(meanValues.rows[i][6]), rightValue(static_cast<std::int64_t>(i / 10))) << i;
  }
}

// Devices that started apart keep their distance in the text: row i is i ms after the first
// device's first frame, and each device's cells there are those of its frame taken last by then,
// while that frame's period lasts; before its first and after its last it has none. Counted here
// from the times the frames were recorded with.
TEST(LegacyAsciiStartsApartTest, EachDevicesRowIsItsFrameOfThatMoment) {
  struct Recorded {
    std::int64_t frames;
    std::chrono::microseconds period, later;
  };
  struct Case {
    const char* name;
    Recorded emulator, left, right;
  };
  for (const auto& c : {Case{"theFastOneLate", {300, 1ms, 23ms}, {10, 30ms, 0ms}, {10, 30ms, 0ms}},
                        Case{"theMatsApart", {300, 1ms, 0ms}, {10, 30ms, 1ms}, {10, 30ms, 12ms}},
                        Case{"noneAtTheStart", {300, 1ms, 5ms}, {10, 30ms, 7ms}, {9, 30ms, 19ms}}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto source = dir / "run.tesmar";
    auto emulator = rateDevice("EMU", "", c.emulator.frames, c.emulator.period, emulatorValue);
    auto left = rateDevice("MAT-L", "left", c.left.frames, c.left.period, leftValue);
    auto right = rateDevice("MAT-R", "right", c.right.frames, c.right.period, rightValue);
    emulator.startsLater = c.emulator.later;
    left.startsLater = c.left.later;
    right.startsLater = c.right.later;
    ASSERT_TRUE(testing::runTask(testing::writeRecordedMeasurement(source, {emulator, left, right}, 1ms)).isSuccess());
    const auto target = dir / "run.txt";
    auto magician = TesmarIoMagician::createNoCache();
    auto done = testing::runTask(convertTesmarToAsciiOstriq(ratesRequest(source, target, AsciiType::pressureValues), magician));
    ASSERT_TRUE(done.isSuccess() && done.value());
    const Text text = readText(dir, target);

    const std::vector<Recorded> devices{c.emulator, c.left, c.right};
    const std::vector<std::function<std::int16_t(std::int64_t)>> values{emulatorValue, leftValue, rightValue};
    std::int64_t start = std::numeric_limits<std::int64_t>::max(), end = 0;
    for (const auto& d : devices) {
      start = std::min<std::int64_t>(start, d.later.count());
      end = std::max<std::int64_t>(end, d.later.count() + d.frames * d.period.count());
    }
    EXPECT_DOUBLE_EQ(text.period, 0.001);
    ASSERT_EQ(static_cast<std::int64_t>(text.rows.size()), (end - start) / 1000);
    for (std::size_t i = 0; i < text.rows.size(); ++i) {
      const auto& row = text.rows[i];
      ASSERT_EQ(row.size(), 15u) << "row " << i;
      const std::int64_t at = start + static_cast<std::int64_t>(i) * 1000;
      for (std::size_t d = 0; d < devices.size(); ++d) {
        const auto& device = devices[d];
        const std::int64_t since = at - device.later.count();
        const std::size_t value = 1 + 5 * d;  // the device's first cell, after its time column
        if (since < 0 || since >= device.frames * device.period.count()) {
          ASSERT_EQ(row[value], "      -") << "row " << i << ", device " << d;
          continue;
        }
        const std::int64_t frame = since / device.period.count();
        ASSERT_DOUBLE_EQ(cellNumber(row[value]), values[d](frame)) << "row " << i << ", device " << d;
        ASSERT_NEAR(cellNumber(row[value - 1]), static_cast<double>(i + 1) * 0.001, 1e-9) << "row " << i;
      }
    }
  }
}

}  // namespace
}  // namespace quantorium
