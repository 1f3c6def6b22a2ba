// The .pdo reader on byte-built fixtures, and the converted .load view that every reader opens.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "force_files/ombrilex_io_magician.h"
#include "force_files/pdo_load_file.h"
#include "force_files/pdo_reader.h"
#include "load_file_fixture.h"
#include "pdo_fixture.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace pdo_tests {
namespace {

using namespace std::chrono_literals;
using namespace testing::pdo_fixture;

// The expected start times are epoch milliseconds of dates written without a zone, so the test
// pins the zone to UTC. 24.12.2023 13:05:09 is 1703423109000 only there; another local zone would
// shift it by its offset.
class PdoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* zone = std::getenv("TZ");
    // Copied into a string because the pointer getenv gives may no longer be valid once setenv has
    // run.
    if (zone) _zone = zone;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // Puts back the zone of the process for tests that run later. A zone that was not set is unset
  // again rather than set to an empty text, and tzset makes the C library take up the change.
  void TearDown() override {
    if (_zone) {
      ::setenv("TZ", _zone->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  // The default end is a frame number far above what the small fixtures hold, so they are read
  // whole. The default name carries no date, so a start time can then come only from the bytes.
  static Result<PdoReadFailure, OmbrilexMeasurement> read(const Bytes& bytes, std::int64_t end = 1'000'000,
                                                          const std::string& name = "plain.pdo") {
    PdoBufferSource source(bytes);
    return readPdo(source, name, end);
  }

 private:
  std::optional<std::string> _zone;
};

TEST_F(PdoTest, HeadersFramesAndMotionOfAWellFormedFile) {
  auto fixture = twoDevices();
  // The frame number comes from the record's time, not its position: 0.0104 s is 10.4 ms, and 10.4
  // / 10 rounds to 1.
  fixture.devices[0].records[1][0] = 0.0104f;  // rounds to frame 1 on a 10 ms grid
  fixture.additional = true;
  // Sizes are in square metres and come out as whole square millimetres: 0.0012 gives 1200 and
  // 0.002 gives 2000.
  fixture.areaSizes = {0.0012f, 0.002f, 0, 0, 0, 0, 0.001f, 0.001f, 0.001f};
  fixture.motionHeader = true;
  // Each entry is a time in seconds and three axes. The entry at 0.5 s lies past the 50 ms of
  // frames, yet a read without a tight end still returns all three.
  fixture.motion = {{0.0f, 1, 2, 3}, {0.02f, 4, 5, 6}, {0.5f, 7, 8, 9}};
  const auto result = read(fixture.bytes());
  ASSERT_TRUE(result.isSuccess()) << result.failure()->message;
  const auto& m = result.value();
  ASSERT_EQ(m.sensorHeaders().size(), 2u);
  const auto& first = m.sensorHeaders()[0].second;
  EXPECT_EQ(first.sensorName, "Insole-L");
  EXPECT_EQ(first.chirality, Chirality::left);
  EXPECT_EQ(first.timePerFrameMs, 10);
  EXPECT_EQ(first.sensorColor, 0xFF00FF00);
  EXPECT_EQ(first.totalFramesCount, 5);
  ASSERT_EQ(first.areaHeaders.size(), 2u);
  EXPECT_EQ(first.areaHeaders[0].id, idOf(OmbrilexSensorArea::heel));
  EXPECT_EQ(first.areaHeaders[1].id, idOf(OmbrilexSensorArea::front));
  EXPECT_EQ(first.areaHeaders[0].color, 0xFFFF0000);
  EXPECT_EQ(first.areaHeaders[1].color, 0xFFFFFFFF);
  EXPECT_EQ(first.areaHeaders[0].areaSizeMm2, 1200);
  EXPECT_EQ(first.areaHeaders[1].areaSizeMm2, 2000);
  const auto& second = m.sensorHeaders()[1].second;
  EXPECT_EQ(second.sensorName, "PDO 2");
  EXPECT_EQ(second.chirality, Chirality::none);
  ASSERT_EQ(second.areaHeaders.size(), 3u);  // no division code: the fallback areas
  EXPECT_EQ(second.areaHeaders[2].id, idOf(OmbrilexSensorArea::area3));

  const auto& frames = m.data()[0].second;
  ASSERT_EQ(frames.size(), 5u);
  EXPECT_EQ(frames[1].frameNumber(), 1);
  EXPECT_EQ(frames[4].frameNumber(), 4);
  EXPECT_EQ(frames[2].forces().front().second.newton, 2.0);
  EXPECT_EQ(m.mainHeader().comment, "first");
  EXPECT_EQ(m.mainHeader().startTimeMsSinceEpoch, 1703423109000);
  EXPECT_EQ(m.mainHeader().endTimeMsSinceEpoch, 1703423109000 + 50);  // last record 40 ms + one interval
  EXPECT_EQ(m.mainHeader().sensorsCount, 2);
  // Area sizes alone do not mean pressure; the fixture has them and still reads as force.
  EXPECT_FALSE(m.mainHeader().hasPressure);
  EXPECT_TRUE(m.mainHeader().hasSmartphoneAcceleration);
  EXPECT_EQ(m.accelerationGyroHeader().totalFramesCount, 3);
  ASSERT_TRUE(m.imuData().isSome());
  ASSERT_EQ(m.imuData().value().size(), 3u);
  EXPECT_EQ(m.imuData().value()[1][0].time(), 20ms);
  EXPECT_EQ(m.imuData().value()[1][0].z(), 6.0);
  // Three frames of 10 ms: the motion before 30 ms.
  const auto window = read(fixture.bytes(), 3);
  ASSERT_TRUE(window.isSuccess());
  EXPECT_EQ(window.value().data()[0].second.size(), 3u);
  // Of the motion at 0, 20 and 500 ms, the first two lie before 30 ms and the last is dropped.
  EXPECT_EQ(window.value().imuData().value().size(), 2u);
  EXPECT_EQ(m.sampleRate(), 10ms);

  // An end of 0 is a valid request: the devices and their headers are there, but the frame lists
  // are empty.
  const auto headersOnly = read(fixture.bytes(), 0);
  ASSERT_TRUE(headersOnly.isSuccess());
  EXPECT_TRUE(headersOnly.value().data()[0].second.empty());

  // One device's frames: the others keep their headers and give none.
  const auto bytes = fixture.bytes();
  PdoBufferSource source(bytes);
  // The device index counts from 0, so 1 picks the second device, and starting at frame 1 leaves
  // out its first frame.
  const auto oneDevice = readPdo(source, "walk.pdo", 1'000'000, {.startFrame = 1, .onlyDevice = 1});
  ASSERT_TRUE(oneDevice.isSuccess());
  ASSERT_EQ(oneDevice.value().data().size(), 2u);
  EXPECT_TRUE(oneDevice.value().data()[0].second.empty());
  const auto& all = m.data()[1].second;
  const auto& some = oneDevice.value().data()[1].second;
  ASSERT_EQ(some.size(), all.size() - 1);
  for (std::size_t i = 0; i < some.size(); ++i) {
    // Frames keep their numbers from the whole file when the read starts later; they are not
    // counted anew from 0. Entry i here is therefore entry i + 1 of the full read.
    EXPECT_EQ(some[i].frameNumber(), all[i + 1].frameNumber());
    ASSERT_EQ(some[i].forces().size(), all[i + 1].forces().size());
    for (std::size_t a = 0; a < some[i].forces().size(); ++a) {
      EXPECT_EQ(some[i].forces()[a].second.newton, all[i + 1].forces()[a].second.newton);
    }
  }
}

// Each row damages a sound two-device file in one way, or is a short byte string, and expects the
// exact message. A change in the order of the reader's checks can show up here as a different
// message for the same bytes.
TEST_F(PdoTest, EveryDamageNamesItsFault) {
  const auto good = twoDevices();
  auto withPressure = good;
  withPressure.additional = true;
  withPressure.p = 1;
  // With p set to 1 each area needs a size, and the second one has 0.
  withPressure.areaSizes = {0.001f, 0};
  auto badMotionHeader = good;
  // Turns on the additional header but no motion header. The 24 zero bytes added further down then
  // stand where a motion header would be and are not recognised as one.
  badMotionHeader.additional = true;
  auto nanTime = good;
  nanTime.devices[0].records.back()[0] = std::numeric_limits<float>::quiet_NaN();
  auto negativeTime = good;
  negativeTime.devices[0].records[2][0] = -1;
  auto nanForce = good;
  // Column 0 of a record is its time and the forces follow, so column 2 is the force of the second
  // area.
  nanForce.devices[1].records[0][2] = std::numeric_limits<float>::infinity();
  auto duplicate = good;
  duplicate.devices[1] = duplicate.devices[0];
  auto slow = good;
  // 0.4 ms rounds to 0 whole milliseconds, which cannot serve as a frame interval. The end of this
  // test shows 0.5 ms rounding up to 1 and being accepted.
  slow.devices[0].intervalMs = 0.4f;

  struct Case {
    const char* what;
    Bytes bytes;
    std::string message;
  };
  std::vector<Case> cases;
  auto bytesOf = [](const PdoFile& f) { return f.bytes(); };
  cases.push_back({"three bytes", {1, 0, 0}, "Truncated PDO"});
  cases.push_back({"count 0", Bytes{0, 0, 0, 0}, "Invalid PDO device count"});
  // A file is a 4-byte device count, then 1056 bytes of header for each device. Room for all seven
  // headers is given here, so the count itself is at fault and not the length.
  Bytes seven(4 + 1056 * 7, 0);
  seven[0] = 7;
  cases.push_back({"count 7", seven, "Invalid PDO device count"});
  {
    auto b = bytesOf(good);
    // One byte short of two full headers. A count that the file has no room for gets the same
    // message as a count out of range.
    b.resize(4 + 1056 * 2 - 1);
    cases.push_back({"headers cut", b, "Invalid PDO device count"});
  }
  cases.push_back({"interval 0.4 ms", bytesOf(slow), "Invalid PDO dimensions or sample interval"});
  auto endless = good;
  endless.devices[1].intervalMs = 1e30f;  // finite, but no measurement samples this rarely
  cases.push_back({"interval 1e30 ms", bytesOf(endless), "Invalid PDO dimensions or sample interval"});
  {
    auto b = bytesOf(good);
    // Offsets count from the start of a device header, after the 4-byte count: 260 holds the
    // number of areas, 264 the number of frames, 356 the length of an area name and 800 the length
    // of the comment.
    putInt(b, 4 + 260, 0);
    cases.push_back({"no areas", b, "Invalid PDO dimensions or sample interval"});
    b = bytesOf(good);
    putInt(b, 4 + 264, -1);
    cases.push_back({"negative frames", b, "Invalid PDO dimensions or sample interval"});
    b = bytesOf(good);
    // Adding 1056 moves to the second device's header, so this row also shows that headers after
    // the first are checked.
    putInt(b, 4 + 1056 + 356, 65);
    cases.push_back({"area name length", b, "Invalid PDO string length"});
    b = bytesOf(good);
    putInt(b, 4 + 800, -1);
    cases.push_back({"comment length", b, "Invalid PDO string length"});
    b = bytesOf(good);
    b.resize(b.size() - 1);
    cases.push_back({"data cut", b, "Truncated PDO device data"});
    b = bytesOf(good);
    // Bytes after the last record are taken as the start of an additional header, and 8211 are too
    // few to fill it.
    b.resize(b.size() + 8211);
    cases.push_back({"additional header cut", b, "Truncated PDO additional header"});
    b = bytesOf(badMotionHeader);
    b.resize(b.size() + 24);
    cases.push_back({"motion header", b, "Unknown PDO motion header"});
  }
  {
    auto f = good;
    f.additional = true;
    f.motionHeader = true;
    f.motion = {{0, 1, 1, 1}, {0.01f, 1, 1, 1}};
    auto b = bytesOf(f);
    // A motion record is 16 bytes, a time and three axes as floats. Cutting 16 removes the second
    // record whole, while the header still announces two.
    b.resize(b.size() - 16);
    cases.push_back({"motion cut", b, "Invalid PDO motion data"});
    b = bytesOf(f);
    // Counted from the end: two motion records take 32 bytes and the motion header before them 24.
    // Inside that header the rate is at 16 and the count at 20.
    putFloat(b, b.size() - 32 - 24 + 16, 0);
    cases.push_back({"motion rate 0", b, "Invalid PDO motion data"});
    b = bytesOf(f);
    putInt(b, b.size() - 32 - 24 + 20, -1);
    cases.push_back({"motion count negative", b, "Invalid PDO motion data"});
  }
  cases.push_back({"NaN last time", bytesOf(nanTime), "Non-finite PDO value"});
  cases.push_back({"negative time", bytesOf(negativeTime), "Negative PDO time"});
  cases.push_back({"infinite force", bytesOf(nanForce), "Non-finite PDO value"});
  cases.push_back({"pressure without size", bytesOf(withPressure), "Invalid PDO pressure area"});
  cases.push_back({"same device twice", bytesOf(duplicate), "Duplicate PDO device identity"});
  // The rows all fail with the same kind, so only the message tells one fault from another.
  for (const auto& c : cases) {
    const auto result = read(c.bytes);
    ASSERT_TRUE(result.isFailure()) << c.what;
    EXPECT_EQ(result.failure()->kind, MeasurementIoMagicianFailure::headerIsBroken) << c.what;
    EXPECT_EQ(result.failure()->message, c.message) << c.what;
  }

  auto four = good;
  four.devices[0].areas = 4;
  // The records are rebuilt with four forces each so that the data fits the changed header, and
  // the number of areas is what gets refused.
  four.devices[0].records = ramp(5, 10, 4);
  const auto unsupported = read(four.bytes());
  ASSERT_TRUE(unsupported.isFailure());
  EXPECT_EQ(unsupported.failure()->kind, MeasurementIoMagicianFailure::headerIsBroken);
  // No bytes at all is a kind of its own, while the three bytes above already count as a broken
  // header.
  EXPECT_EQ(read(Bytes{}).failure()->kind, MeasurementIoMagicianFailure::emptyFile);
  auto half = good;
  half.devices[0].intervalMs = 0.5f;
  ASSERT_TRUE(read(half.bytes()).isSuccess());
  EXPECT_EQ(read(half.bytes()).value().sensorHeaders()[0].second.timePerFrameMs, 1);
}

TEST_F(PdoTest, StartDatesFromTitleAdditionalTimeAndFileName) {
  struct Case {
    std::string text;
    // When present it replaces the time in the text and keeps the date. It is
    // minutes:seconds:milliseconds with an optional hour in front, so 05:09:250 is 309.250 s after
    // midnight. A value that cannot be read, such as 5:x:1, leaves the text's own time in force.
    std::optional<std::string> timeOfDay;
    std::int64_t expected;
  };
  // Day, month and year may be split by dots or dashes and surrounded by other text. The digits
  // after the seconds are a count of milliseconds, so .5 adds 5 ms and not half a second. A day or
  // hour that does not exist gives 0, the same as no date.
  const std::vector<Case> cases{
      {"24.12.2023 13:05:09", std::nullopt, 1703423109000},
      {"x 1-2-24_07.08.09.5 y", std::nullopt, 1706771289005},
      {"23-12-24 13:05:09", std::nullopt, 1703423109000},  // two-digit year first
      {"24.12.2023 13:05:09", std::string(" 05:09:250 "), 1703376309250},
      {"24.12.2023 13:05:09", std::string("01:05:09:250"), 1703379909250},
      {"24.12.2023 13:05:09", std::string("5:x:1"), 1703423109000},
      {"31.02.2023 10:00:00", std::nullopt, 0},
      {"24.12.2023 24:00:00", std::nullopt, 0},
      {"no date", std::nullopt, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(pdoDate(c.text, c.timeOfDay), c.expected) << c.text;

  auto fixture = twoDevices();
  // With no date in the title, the reader falls back to the file name.
  fixture.devices[0].title = "untitled";
  EXPECT_EQ(read(fixture.bytes(), 0, "/a/b\\24-12-2023_13-05-09.pdo").value().mainHeader().startTimeMsSinceEpoch,
            1703423109000);
  // Only the last part of the path counts: the folder's date is passed over and the start stays 0.
  EXPECT_EQ(read(fixture.bytes(), 0, "/24.12.2023 13:05:09/plain.pdo").value().mainHeader().startTimeMsSinceEpoch, 0);
}

// Replaces what the file held before, which the retry test needs to repair a file in place. The
// stream closes on return, so the bytes are on hand for the next reader.
void writeBytes(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(PdoTest, TheConvertedViewEqualsTheSourceAndGoesWithItsOwner) {
  testing::useForceTestKey();
  testing::TempDir folder;
  auto fixture = twoDevices();
  // 10,000 records at 10 ms cover 100 s, and the 200 motion entries at half-second steps reach
  // 99.5 s, so both span nearly the same stretch.
  fixture.devices[0].records = ramp(10'000, 10, 2);
  fixture.additional = true;
  fixture.motionHeader = true;
  for (int i = 0; i < 200; ++i) fixture.motion.push_back({static_cast<float>(i) * 0.5f, 1, 2, static_cast<float>(i)});
  // The upper-case ending is deliberate input: it must be recognised like .pdo.
  const auto file = folder.path() / "walk.PDO";
  writeBytes(file, fixture.bytes());
  const auto source = readPdoFile(file, 1'000'000);
  ASSERT_TRUE(source.isSuccess());

  // Declared outside the block so that the path can still be checked after the view is gone.
  std::filesystem::path converted;
  {
    auto view = PdoLoadFile::create(file, folder.path());
    const auto first = testing::runTask(view->resolve());
    ASSERT_TRUE(first.isSuccess());
    converted = first.value();
    EXPECT_EQ(converted.filename(), "measurement.load");
    for (int call = 0; call < 2; ++call) {
      const auto again = testing::runTask(view->resolve());
      EXPECT_EQ(again.value(), converted);  // unchanged: no second conversion
    }
    EXPECT_EQ(view->folders().size(), 1u);

    auto front = OmbrilexIoMagician::create();
    // Given the path of the .PDO itself, not of the converted file, so this also covers the route
    // an ordinary caller takes.
    const auto loaded = testing::runTask(front->readMeasurementFromFile(file));
    ASSERT_TRUE(loaded.isSuccess());
    const auto& m = loaded.value();
    ASSERT_EQ(m.data().size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
      const auto& expected = source.value().data()[k].second;
      const auto& got = m.data()[k].second;
      ASSERT_EQ(got.size(), expected.size()) << k;
      for (std::size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(got[i].frameNumber(), expected[i].frameNumber()) << k << " " << i;
        ASSERT_EQ(got[i].forces().size(), expected[i].forces().size());
        for (std::size_t a = 0; a < got[i].forces().size(); ++a) {
          ASSERT_EQ(got[i].forces()[a].first, expected[i].forces()[a].first);
          // Compares within a few units of float precision, so a force kept in single precision
          // still matches.
          ASSERT_FLOAT_EQ(got[i].forces()[a].second.newton, expected[i].forces()[a].second.newton);
        }
      }
    }
    EXPECT_EQ(m.mainHeader().startTimeMsSinceEpoch, source.value().mainHeader().startTimeMsSinceEpoch);

    // A touched file converts anew into a folder of its own.
    std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + 2s);
    // The changed modification time is enough for a new conversion, though the bytes are the same.
    // The earlier folder stays listed beside the new one while the view lives.
    const auto touched = testing::runTask(view->resolve());
    ASSERT_TRUE(touched.isSuccess());
    EXPECT_NE(touched.value(), converted);
    EXPECT_EQ(view->folders().size(), 2u);
  }
  // Waits for the removal, since it need not be finished when the view's destructor returns. The
  // whole folder has to go, not just the file in it.
  EXPECT_TRUE(testing::pumpUntil([&] { return !std::filesystem::exists(converted.parent_path()); }));
}

TEST_F(PdoTest, ResolvePassesOnWhatIsNoPdoAndRetriesAFailure) {
  testing::useForceTestKey();
  testing::TempDir folder;
  const auto load = folder.path() / "a.load";
  writeBytes(load, {1, 2, 3, 4});
  EXPECT_EQ(testing::runTask(PdoLoadFile::create(load, folder.path())->resolve()).value(), load);
  const auto seven = folder.path() / "seven.pdo";
  // The ending says .pdo but the first four bytes say 7 devices, more than the reader takes. Such
  // a file is handed on under its own path and is not reported as a failure.
  writeBytes(seven, {7, 0, 0, 0, 9});
  EXPECT_EQ(testing::runTask(PdoLoadFile::create(seven, folder.path())->resolve()).value(), seven);
  const auto high = folder.path() / "high.pdo";
  // As a little-endian number these four bytes are 65537. A check of the first byte alone would
  // see 1 and take the file for a PDO.
  writeBytes(high, {1, 0, 1, 0, 9});
  EXPECT_EQ(testing::runTask(PdoLoadFile::create(high, folder.path())->resolve()).value(), high);

  const auto zero = folder.path() / "zero.pdo";
  // A count of 0 is not passed on like 7: it is treated as a PDO, fails to convert and leaves no
  // folder behind.
  writeBytes(zero, {0, 0, 0, 0});
  auto view = PdoLoadFile::create(zero, folder.path());
  EXPECT_EQ(testing::runTask(view->resolve()).failure(), MeasurementIoMagicianFailure::headerIsBroken);
  EXPECT_TRUE(view->folders().empty());
  // The same view is asked again after the file is repaired. A remembered failure would make this
  // fail.
  writeBytes(zero, twoDevices().bytes());
  EXPECT_TRUE(testing::runTask(view->resolve()).isSuccess());
  const auto empty = folder.path() / "empty.pdo";
  writeBytes(empty, {});
  EXPECT_EQ(testing::runTask(PdoLoadFile::create(empty, folder.path())->resolve()).failure(),
            MeasurementIoMagicianFailure::emptyFile);
}

TEST_F(PdoTest, FoldersOfGoneProcessesAreRemovedAtStart) {
  testing::TempDir folder;
  // The number after the prefix is a process id. This one is far above what Linux hands out, so no
  // running process can own the folder.
  const auto gone = folder.path() / (std::string(kPdoFolderPrefix) + "2147483646-abcdef");
  // Carries the id of the running test process, so it belongs to a live owner and must survive.
  const auto mine = folder.path() / (std::string(kPdoFolderPrefix) + std::to_string(::getpid()) + "-abcdef");
  const auto other = folder.path() / "zelvo-pdo-notes";
  for (const auto& path : {gone, mine, other}) std::filesystem::create_directories(path / "inner");
  // Entries under a gone process's name that are not this user's own folders stay as they are.
  const auto named = [&](const std::string& tail) {
    // This id is gone as well, so the name alone would allow removal. What keeps these entries is
    // their type or their owner.
    return folder.path() / (std::string(kPdoFolderPrefix) + "2147483645-" + tail);
  };
  const auto target = folder.path() / "somebody's data";
  std::filesystem::create_directories(target / "inner");
  // Following the link would delete a folder that merely happens to be its target, so both the
  // link and the target's contents are checked afterwards.
  std::filesystem::create_directory_symlink(target, named("link"));
  std::ofstream(named("file")) << "x";
  const auto foreign = named("foreign");
  std::filesystem::create_directories(foreign / "inner");
  // Giving a folder to another user works only with root rights. Without them it stays this user's
  // own, and the check at the end is skipped.
  const bool canGiveAway = ::getuid() == 0 && ::chown(foreign.c_str(), 65534, 65534) == 0;
  removeStalePdoFolders(folder.path());
  EXPECT_FALSE(std::filesystem::exists(gone));
  EXPECT_TRUE(std::filesystem::exists(mine));
  EXPECT_TRUE(std::filesystem::exists(other));
  EXPECT_TRUE(std::filesystem::is_symlink(named("link")));
  EXPECT_TRUE(std::filesystem::exists(target / "inner"));
  EXPECT_TRUE(std::filesystem::is_regular_file(named("file")));
  if (canGiveAway) EXPECT_TRUE(std::filesystem::exists(foreign / "inner"));
}

}  // namespace
}  // namespace pdo_tests
}  // namespace quantorium
