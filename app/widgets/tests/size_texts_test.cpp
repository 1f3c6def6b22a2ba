/*
 * Pins the texts of two byte formatters with tables of counts and expected strings around the unit
 * borders. formatSize shows plain bytes without decimals, while bytesToHuman gives them two.
 */
#include "widgets/size_texts.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace quantorium {
namespace {

constexpr std::int64_t KB = 1024;
constexpr std::int64_t MB = KB * KB;
constexpr std::int64_t GB = MB * KB;

// 1048575 is one byte short of a megabyte: the raw count picks KB, and 1023.999 then rounds up to
// "1024.00 KB", not "1.00 MB".
TEST(SizeTextsTest, FormatSizeChoosesTheUnitBeforeRounding) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048575, "1024.00 KB"},
      {MB, "1.00 MB"},
      {5 * MB + MB / 4, "5.25 MB"},
      {GB - 1, "1024.00 MB"},
      {GB, "1.00 GB"},
      {3000 * GB, "3000.00 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(formatSize(bytes), text) << bytes;
}

TEST(SizeTextsTest, BytesToHumanAlwaysHasTwoDecimalsAndStopsAtPetabytes) {
  // 2^30 x 2^20 = 2^50; the largest case, PB * KB, is 2^60 and still fits a signed 64-bit integer.
  const std::int64_t PB = GB * MB;
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0.00 B"},   {1023, "1023.00 B"},  {1024, "1.00 KB"}, {1536, "1.50 KB"},       {MB, "1.00 MB"},
      {GB, "1.00 GB"}, {GB * KB, "1.00 TB"}, {PB, "1.00 PB"},   {PB * KB, "1024.00 PB"}, {PB * 8, "8.00 PB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(bytesToHuman(bytes), text) << bytes;
}

}  // namespace
}  // namespace quantorium
