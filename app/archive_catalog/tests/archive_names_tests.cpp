// File names and dates of the archive: every form of name the archive meets reads back to the
// start time it encodes; a name without a date gives the current time.
#include <gtest/gtest.h>

#include "archive_catalog/archive_file_names.h"

namespace quantorium {
namespace {

using archive::dateFromFilename;

// A fixed current time whose fields match none of the dates in the names, so falling back to it
// cannot be mistaken for a date that was read.
const SystemTime kNow = localDateTime(2030, 1, 2, 3, 4, 5, 6);

TEST(ArchiveFileNamesTest, DatesReadFromEveryFormOfName) {
  struct Case {
    const char* form;
    const char* name;
    SystemTime expected;
  };
  // The order of attempts matters: six leading digits win over a long date later in the name, and
  // the loose forms serve names without milliseconds. Parts that a name lacks are zero, so a date
  // alone means local midnight. Month 13 of 2024 becomes January 2025.
  const Case cases[] = {
      {"archive name", "hulva_2024-03-05_14-07-09-120", localDateTime(2024, 3, 5, 14, 7, 9, 120)},
      {"long form with underscores", "2024_03_05_14_07_09_120", localDateTime(2024, 3, 5, 14, 7, 9, 120)},
      {"long form inside other text", "copy of hulva_2024-03-05_14-07-09-120 (2).tesmar",
       localDateTime(2024, 3, 5, 14, 7, 9, 120)},
      {"long form, lenient: month 13 rolls into the next year", "x_2024-13-05_14-07-09-120",
       localDateTime(2025, 1, 5, 14, 7, 9, 120)},
      {"short device form ignores its time", "240305_140709_AP01_0001", localDateTime(2024, 3, 5)},
      {"short form wins over the long form", "240305_2023-01-01_00-00-00-000", localDateTime(2024, 3, 5)},
      {"seven digits are not the short form", "2403051_x", kNow},
      {"long form before an extension", "a_2024-03-05_14-07-09-999.extra", localDateTime(2024, 3, 5, 14, 7, 9, 999)},
      {"no milliseconds: the loose date with its time", "hulva_2024-03-05_14-07-09", localDateTime(2024, 3, 5, 14, 7, 9)},
      {"loose date without time", "recording 2024-3-5", localDateTime(2024, 3, 5)},
      {"loose two-digit year", "trial 24_3_5", localDateTime(2024, 3, 5)},
      {"loose two-digit year tried first at a position", "24-03-05-10-11-12", localDateTime(2024, 3, 5, 10, 11, 12)},
      {"archive name on the 31st", "hulva_2024-01-31_23-59-59-999", localDateTime(2024, 1, 31, 23, 59, 59, 999)},
      {"loose date on the 31st", "recording 2024-12-31", localDateTime(2024, 12, 31)},
      {"short form on the 31st", "240131_0001", localDateTime(2024, 1, 31)},
      {"no date at all", "notes", kNow},
      {"empty name", "", kNow},
  };
  for (const auto& c : cases) EXPECT_EQ(dateFromFilename(c.name, kNow), c.expected) << c.form << ": " << c.name;
}

TEST(ArchiveFileNamesTest, ANameWithoutDateGivesTheCurrentTime) {
  // This call relies on the default for the current time, while the next one passes a time one
  // second later. Were a date read from the name, both results would be the same.
  const auto first = dateFromFilename("notes");
  const auto second = dateFromFilename("notes", first + std::chrono::seconds(1));
  EXPECT_NE(first, second);
}

TEST(ArchiveFileNamesTest, BuiltNamesAndPaths) {
  const SystemTime time = localDateTime(2024, 3, 5, 14, 7, 9, 120);
  // Month, day and time are padded to two digits and milliseconds to three, which the long form
  // needs to be read back.
  EXPECT_EQ(archive::createFileNameFrom(time), "hulva_2024-03-05_14-07-09-120");
  EXPECT_EQ(archive::createSubFolderNameFrom(time), "2024-03-05");
  // The path text keeps its backslash on every platform; the real path uses the platform's.
  EXPECT_EQ(archive::createFilePathFrom(time), "2024-03-05\\hulva_2024-03-05_14-07-09-120.tesmar");
  EXPECT_EQ(archive::archiveRelativePathFrom(time), std::filesystem::path("2024-03-05") / "hulva_2024-03-05_14-07-09-120.tesmar");
}

TEST(ArchiveFileNamesTest, BuiltNamesReadBackToTheMillisecond) {
  // The times cover a year before 2000, the last millisecond of a year, and a midnight whose
  // single millisecond has to be written as 001.
  for (const SystemTime time : {localDateTime(2024, 3, 5, 14, 7, 9, 120), localDateTime(1999, 12, 31, 23, 59, 59, 999),
                                localDateTime(2061, 2, 1, 0, 0, 0, 1)}) {
    EXPECT_EQ(dateFromFilename(archive::createFileNameFrom(time), kNow), time);
  }
}

TEST(ArchiveFileNamesTest, LongAndHostileNamesEndInTime) {
  // A long run of digits has no separators and is not a group of exactly six, so no form matches
  // and the current time is returned.
  std::string digits(100'000, '1');
  EXPECT_EQ(dateFromFilename(digits, kNow), kNow);
  std::string separators;
  for (int i = 0; i < 20'000; ++i) separators += "11-";
  // Only the first six groups are used: 11-11-11-11-11-11 reads as a two-digit year with month,
  // day and time, and the rest of the 60'000 characters is ignored.
  EXPECT_EQ(dateFromFilename(separators, kNow), localDateTime(2011, 11, 11, 11, 11, 11));
}

}  // namespace
}  // namespace quantorium
