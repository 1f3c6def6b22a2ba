#include "domain/recording_file_name.h"

#include <gtest/gtest.h>

#include <ctime>

namespace quantorium {
namespace {

SystemTime localTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  parts.tm_hour = hour;
  parts.tm_min = minute;
  parts.tm_sec = second;
  parts.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&parts));
}

TEST(TesmarObmFilenameTest, ParsesAndWritesBack) {
  struct Case {
    const char* text;
    bool isA;
    int number;
    int uniqueness;
    const char* written;
  };
  for (const auto& c : {Case{"240305_140709_AP01_0042", true, 1, 42, "240305_140709_AP01_0042"},
                        Case{"240305_140709_sP12_7", false, 12, 7, "240305_140709_SP12_0007"},
                        Case{"240305_140709_AP01_0042_10007.tesmar_raw", true, 1, 42, "240305_140709_AP01_0042"}}) {
    auto name = TesmarObmFilename::fromString(c.text);
    ASSERT_TRUE(name.isSuccess()) << c.text;
    EXPECT_EQ(name.value().dateTime(), localTime(2024, 3, 5, 14, 7, 9));
    EXPECT_EQ(name.value().isA(), c.isA);
    EXPECT_EQ(name.value().number(), c.number);
    EXPECT_EQ(name.value().randomIntegerForUniqueness(), c.uniqueness);
    EXPECT_EQ(name.value().toString(), c.written);
  }
}

TEST(TesmarObmFilenameTest, WritesWideNumbersWithAllDigits) {
  EXPECT_EQ(TesmarObmFilename(100, false, localTime(2009, 12, 31, 23, 59, 58), 5).toString(),
            "091231_235958_SP100_0005");
}

TEST(TesmarObmFilenameTest, WithoutUniquenessPartDrawsARandomNumber) {
  bool differed = false;
  for (int i = 0; i < 20 && !differed; ++i) {
    auto a = TesmarObmFilename::fromString("240305_140709_AP01");
    auto b = TesmarObmFilename::fromString("240305_140709_AP01");
    ASSERT_TRUE(a.isSuccess() && b.isSuccess());
    EXPECT_GE(a.value().randomIntegerForUniqueness(), 0);
    EXPECT_LE(a.value().randomIntegerForUniqueness(), 9999);
    differed = a.value().randomIntegerForUniqueness() != b.value().randomIntegerForUniqueness();
  }
  EXPECT_TRUE(differed);
}

TEST(TesmarObmFilenameTest, MalformedNamesFail) {
  for (const char* text : {"240305-140709", "2403_1407_AP01_0042", "240305_140709_AXP_0042", "240305_140709_AP01_x",
                           "24a305_140709_AP01_0042"}) {
    EXPECT_TRUE(TesmarObmFilename::fromString(text).isFailure()) << text;
  }
}

TEST(TesmarObmFilenameTest, OutOfRangeDateRollsOver) {
  auto name = TesmarObmFilename::fromString("240231_120000_AP01_0001");
  ASSERT_TRUE(name.isSuccess());
  EXPECT_EQ(name.value().dateTime(), localTime(2024, 3, 2, 12, 0, 0));
}

}  // namespace
}  // namespace quantorium
