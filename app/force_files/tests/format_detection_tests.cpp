// Telling a file's kind: by name first, then by its last bytes, then by a legacy main header
// plausible enough to be a measurement.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <ctime>

#include "force_files/format_detection.h"
#include "force_files_test_support.h"
#include "temp_dir.h"

namespace quantorium {
namespace {

using testing::ForceBytes;

// Checks how a file's format is chosen and how the 1024-byte legacy main header is decoded. The
// helpers build times in milliseconds since the epoch, and a header builder places them at fixed
// byte positions in an otherwise zero buffer. The first test writes such buffers under telling
// names into one temporary folder and asks for the format of each. The second hands the same
// buffers straight to the header reader and compares fields and failure offsets.
std::int64_t localMs(int year, int month, int day, int hour) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&fields)) * 1000;
}

std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Shifting the double's bits out low byte first makes the fixture little-endian on any host. The
// end is fixed at one second after the start, and the sensor count has one byte at 667, so values
// up to 255 survive the cast.
ForceBytes legacyHeader(double startMs, int sensors, std::size_t size = 1024) {
  ForceBytes bytes(size, 0);
  const char16_t name[] = u"Anna";
  for (std::size_t i = 0; i < 4; ++i) bytes[1 + 2 * i] = static_cast<std::uint8_t>(name[i]);
  std::uint64_t bits = 0;
  std::memcpy(&bits, &startMs, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes[641 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  const double end = startMs + 1000;
  std::memcpy(&bits, &end, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes[649 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(bits >> (8 * i));
  bytes[667] = static_cast<std::uint8_t>(sensors);
  // Bytes 696 and 697 come back in the header test as a note count of 2 and a gyroscope flag that
  // is set; the acceleration flag stays false because its byte is left zero.
  bytes[696] = 2;
  bytes[697] = 1;
  return bytes;
}

TEST(FormatDetectionTest, NamesThenLastBytesThenAPlausibleLegacyHeaderTellTheKind) {
  testing::TempDir folder;
  const ForceBytes separated = testing::withSeparator(ForceBytes(40, 7));
  // The LL suffix matters: 365 days are 31,536,000,000 ms, more than a 32-bit int holds.
  const double lastYear = static_cast<double>(nowMs() - 365LL * 24 * 3600 * 1000);
  struct Case {
    std::string name;
    ForceBytes bytes;
    std::optional<FileFormat> format;  // none: a FormatFailure
  };
  // The .load name alone does not settle the kind: m.load with a trailing separator is the current
  // format, while legacy.load without one is judged by its header. The header cases sit on both
  // sides of a limit: 100 sensors pass and 101 fail, local midnight of 1 January 1900 passes and
  // noon of the day before fails.
  const std::vector<Case> cases = {
      {"A.PDO", {}, FileFormat::load},                      // the name decides, the file need not exist
      {"a.TXT", separated, FileFormat::drevix},             // "txt" compares exactly: the content decides
      {"a.txt", {}, FileFormat::txt},
      {"m.tesmar", {}, FileFormat::tesmar},
      {"m.load", separated, FileFormat::load},
      {"m.LOAD", separated, FileFormat::drevix},            // ".load" compares exactly too
      {"stream.bin", separated, FileFormat::drevix},
      {"short.bin", ForceBytes(21, 0), std::nullopt},       // shorter than the separator
      {"head.bin", ForceBytes(1023, 0), std::nullopt},      // shorter than a legacy header
      {"legacy.load", legacyHeader(lastYear, 2), FileFormat::loadLegacy},
      {"hundred.bin", legacyHeader(lastYear, 100), FileFormat::loadLegacy},
      {"many.bin", legacyHeader(lastYear, 101), std::nullopt},
      {"1900.bin", legacyHeader(static_cast<double>(localMs(1900, 1, 1, 0)), 1), FileFormat::loadLegacy},
      {"1899.bin", legacyHeader(static_cast<double>(localMs(1899, 12, 31, 12)), 1), std::nullopt},
      {"tomorrow.bin", legacyHeader(static_cast<double>(nowMs() + 24LL * 3600 * 1000), 1), std::nullopt},
      {"nan.bin", legacyHeader(std::nan(""), 1), std::nullopt},
      {"huge.bin", legacyHeader(1e300, 1), std::nullopt},   // beyond any date: no overflow, a failure
  };
  for (const auto& c : cases) {
    const auto file = folder / c.name;
    // Cases with no bytes leave no file behind, which proves that their name was enough.
    if (!c.bytes.empty()) testing::writeAllBytes(file, c.bytes);
    const auto format = determineFormat(file);
    if (c.format) {
      ASSERT_TRUE(format.isSuccess()) << c.name;
      EXPECT_EQ(format.value(), *c.format) << c.name;
    } else {
      EXPECT_TRUE(format.isFailure()) << c.name;
    }
  }
  EXPECT_EQ(determineFormat(folder / "missing.bin").failure(), FormatFailure::unreadable);
}

TEST(FormatDetectionTest, TheLegacyMainHeaderReadsItsFields) {
  auto bytes = legacyHeader(1234.9, 3);
  auto header = ombrilexMeasurementMainHeaderFromLoadfile(bytes);
  ASSERT_TRUE(header.isSuccess());
  EXPECT_EQ(header.value().subjectName, "Anna");
  // Times are cut toward zero: 1234.9 gives 1234, the end 2234.9 gives 2234, and further down -2.5
  // gives -2, where rounding down would give -3.
  EXPECT_EQ(header.value().startTimeMsSinceEpoch, 1234);
  EXPECT_EQ(header.value().endTimeMsSinceEpoch, 2234);
  EXPECT_EQ(header.value().sensorsCount, 3);
  EXPECT_EQ(header.value().noteCount, 2);
  EXPECT_TRUE(header.value().hasSmartphoneGyro);
  EXPECT_FALSE(header.value().hasSmartphoneAcceleration);
  EXPECT_EQ(ombrilexMeasurementMainHeaderFromLoadfile(legacyHeader(-2.5, 1)).value().startTimeMsSinceEpoch, -2);
  // The failure value is a byte offset: 0 when the 1024 bytes are not there, 698, just behind the
  // flag at 697, when a time is not a number.
  EXPECT_EQ(ombrilexMeasurementMainHeaderFromLoadfile(ForceBytes(1023, 0)).failure(), 0);
  EXPECT_EQ(ombrilexMeasurementMainHeaderFromLoadfile(legacyHeader(std::nan(""), 1)).failure(), 698);
}

}  // namespace
}  // namespace quantorium
