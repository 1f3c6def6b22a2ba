// The legacy binary force file on byte-built fixtures: every section, and where a damaged one stops.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "force_files/drevix_conversion.h"
#include "force_files/legacy_load_file.h"
#include "legacy_force_fixture.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace legacy_tests {
namespace {

using namespace std::chrono_literals;
using namespace testing::legacy_fixture;

// Reads legacy binary force files from bytes built by a fixture and checks both the decoded
// measurement and the offset reported for damage. The first test follows a good file through main
// header, sensor headers, force frames, inertial data and notes. The second breaks one section at
// a time and expects the offset at which that section's read began. The last two cover lenient
// header values and the route through a real file with the asynchronous parser.
TEST(LegacyLoadFileTest, EverySectionOfAWellFormedFile) {
  auto file = wellFormed();
  auto bytes = file.bytes();
  bytes.insert(bytes.end(), {9, 9, 9});  // after the last note: ignored
  const auto read = ombrilexMeasurementFromLoadLegacyfile(bytes);
  ASSERT_TRUE(read.isSuccess()) << read.failure()->offset;
  const auto& m = read.value();
  EXPECT_EQ(m.mainHeader().subjectName, "Subject");
  EXPECT_EQ(m.mainHeader().comment, "comment");
  EXPECT_EQ(m.mainHeader().startTimeMsSinceEpoch, 1'700'000'000'000);
  EXPECT_TRUE(m.mainHeader().hasPressure);
  EXPECT_EQ(m.mainHeader().sensorsCount, 2);
  EXPECT_EQ(m.synchronizationHeader().synchronizationValue, 77);
  EXPECT_EQ(m.accelerationGyroHeader().totalFramesCount, 2);
  EXPECT_EQ(m.sampleRate(), 10ms);

  ASSERT_EQ(m.sensorHeaders().size(), 2u);
  const auto& left = m.sensorHeaders()[0].second;
  EXPECT_EQ(left.sensorName, "Left");
  EXPECT_EQ(left.chirality, Chirality::left);
  EXPECT_EQ(left.sensorColor, -1);  // an empty colour: the default
  EXPECT_EQ(left.imuOptions, OmbrilexImuOptions::none);
  // The left sensor has no inertial options, so its acceleration and gyroscope header must be
  // absent rather than zero-filled; the right one has the gyroscope option and a header with two
  // frames.
  EXPECT_FALSE(left.accelerationGyroHeader.has_value());
  ASSERT_EQ(left.areaHeaders.size(), 2u);
  EXPECT_EQ(left.areaHeaders[0].id, idOf(OmbrilexSensorArea::heel));
  EXPECT_EQ(left.areaHeaders[0].name, "heel");
  EXPECT_EQ(left.areaHeaders[0].color, 0xff112233);
  EXPECT_EQ(left.areaHeaders[0].areaSizeMm2, 1234);
  // An area size is optional: the heel carries 1234, while the second area has none and the file
  // still counts as well formed.
  EXPECT_FALSE(left.areaHeaders[1].areaSizeMm2.has_value());
  const auto& right = m.sensorHeaders()[1].second;
  EXPECT_EQ(right.chirality, Chirality::right);
  EXPECT_EQ(right.imuOptions, OmbrilexImuOptions::gyro);
  EXPECT_EQ(right.accelerationGyroHeader->totalFramesCount, 2);

  // The repeated time 20 keeps its second record; the right sensor's frames carry its gyroscope.
  const auto& leftFrames = m.data()[0].second;
  ASSERT_EQ(leftFrames.size(), 3u);
  EXPECT_EQ(leftFrames[2].frameNumber(), 2);
  EXPECT_FLOAT_EQ(leftFrames[2].forces()[0].second.newton, 2.0f);
  const auto& rightFrames = m.data()[1].second;
  ASSERT_EQ(rightFrames.size(), 2u);
  ASSERT_TRUE(rightFrames[1].gyroscopeData().isSome());
  EXPECT_EQ(rightFrames[1].gyroscopeData().value().z(), 6.0);

  ASSERT_TRUE(m.imuData().isSome());
  ASSERT_EQ(m.imuData().value().size(), 2u);
  EXPECT_EQ(m.imuData().value()[0][0].time(), 10ms);  // ascending time
  EXPECT_EQ(m.imuData().value()[0][0].kind(), InertialDataPoint::Kind::acceleration);

  // Notes are keyed by their time, and an empty text is kept as a note instead of being skipped.
  EXPECT_EQ(m.notes().at(10), "");
  EXPECT_EQ(m.notes().at(20), "Start");
  EXPECT_EQ(m.notes().at(40), "long");  // a length beyond the text area stays inside it
}

TEST(LegacyLoadFileTest, ADamagedSectionStopsWhereItsReadBegan) {
  const auto good = wellFormed();
  const auto goodBytes = good.bytes();
  struct Case {
    const char* what;
    Bytes bytes;
    std::int64_t offset;
  };
  std::vector<Case> cases;
  cases.push_back({"short main header", Bytes(1023, 0), 0});
  {
    auto b = goodBytes;
    // The start time sits at 641, yet the expected offset is 698, the same one the main header
    // reader gives for this fault on its own.
    putDouble(b, 641, std::numeric_limits<double>::quiet_NaN());
    cases.push_back({"NaN start", b, 698});
  }
  {
    // The buffer ends right after the main header, so the sensor count at 667 decides the case.
    // One announced sensor finds no bytes at 1024, and a count of zero is refused at the same
    // place.
    Bytes b(goodBytes.begin(), goodBytes.begin() + 1024);
    b[667] = 1;
    cases.push_back({"no room for a sensor", b, 1024});
    b[667] = 0;
    cases.push_back({"no sensor", b, 1024});
  }
  // Changes the second area of the first sensor and returns the whole file object, not just its
  // bytes, because the expected offset is computed from the section starts it holds.
  auto damagedArea = [&](auto change) {
    auto file = wellFormed();
    change(file.sensors[0].areas[1]);
    return file;
  };
  // The pair's deduction turns each literal into a const char pointer, so the three entries share
  // one type, which the braced list in a range-for needs.
  for (auto [what, file] : {std::pair{"toe", damagedArea([](Area& a) { a.name = u"toe"; })},
                            std::pair{"empty area colour", damagedArea([](Area& a) { a.color = ""; })},
                            std::pair{"infinite size", damagedArea([](Area& a) { a.size = std::numeric_limits<float>::infinity(); })}}) {
    auto b = file.bytes();
    // A bad name, an empty colour and an infinite size all report the same place, 44 bytes into
    // the area header, so the offset does not tell which of these fields was wrong.
    cases.push_back({what, b, static_cast<std::int64_t>(file.areaStarts[1] + 44)});
  }
  {
    auto file = wellFormed();
    auto b = file.bytes();
    b.resize(file.forcesStart + 12 + 6);  // inside the second force record of the left sensor
    // A force record takes 12 bytes. Six bytes of the second are present, and the reported offset
    // is where that record starts, not where the data ran out.
    cases.push_back({"force record cut", b, static_cast<std::int64_t>(file.forcesStart + 12)});
    b = file.bytes();
    // Notes take 261 bytes each, so this keeps the first note and 100 bytes of the second; the
    // failure points at the start of the second.
    b.resize(file.notesStart + 261 + 100);
    cases.push_back({"note cut", b, static_cast<std::int64_t>(file.notesStart + 261)});
  }
  for (const auto& c : cases) {
    const auto read = ombrilexMeasurementFromLoadLegacyfile(c.bytes);
    ASSERT_TRUE(read.isFailure()) << c.what;
    EXPECT_EQ(read.failure()->offset, c.offset) << c.what;
  }
}

TEST(LegacyLoadFileTest, FlagsOtherThanOneAreFalseAndStartTimesTruncate) {
  auto file = wellFormed();
  // A flag byte counts as set when it is exactly 1, so 2 reads as false and does not fail the
  // file.
  file.pressureFlag = 2;
  file.start = -2.5;
  const auto read = ombrilexMeasurementFromLoadLegacyfile(file.bytes());
  ASSERT_TRUE(read.isSuccess());
  EXPECT_FALSE(read.value().mainHeader().hasPressure);
  EXPECT_EQ(read.value().mainHeader().startTimeMsSinceEpoch, -2);
}

TEST(LegacyLoadFileTest, ParseFileReadsALegacyFile) {
  testing::TempDir folder;
  const auto path = folder.path() / "old.bin";
  const auto bytes = wellFormed().bytes();
  {
    // The inner block closes the stream, and so flushes the bytes, before the parser opens the
    // path.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const auto parsed = testing::runTask(parseFile(path, FileFormat::loadLegacy));
  ASSERT_TRUE(parsed.isSuccess()) << parsed.failure().value_or("");
  EXPECT_EQ(parsed.value().sensorHeaders().size(), 2u);
  // A path that does not exist comes back as a failed result of the task.
  const auto missing = testing::runTask(parseFile(folder.path() / "none.bin", FileFormat::loadLegacy));
  EXPECT_TRUE(missing.isFailure());
}

}  // namespace
}  // namespace legacy_tests
}  // namespace quantorium
