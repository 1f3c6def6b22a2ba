// Archive entries: their fields from file names, days and months newest first, their JSON, the
// file-name tests and the display names of Drive files.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "archive_catalog/ulmerax_file.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using testing::TempDir;

// The path need not exist: date, extension and display name are worked out from the name alone,
// without opening the file.
LocalUlmeraxFile entry(const std::string& name) { return LocalUlmeraxFile::fromFile(std::filesystem::path("/archive") / name); }

TEST(UlmeraxFileTest, LocalEntryFieldsFromTheFileName) {
  const auto file = entry("hulva_2024-03-05_14-07-09-120.tesmar");
  EXPECT_EQ(file.extension(), "tesmar");
  EXPECT_EQ(file.nameWithoutExtension(), "hulva_2024-03-05_14-07-09-120");
  EXPECT_EQ(file.date(), localDateTime(2024, 3, 5, 14, 7, 9, 120));
  // The display name is the text before the first underscore, a line break, and the local time
  // with the day first.
  EXPECT_EQ(file.displayName(), "hulva\n05 03 2024 14:07:09:120");
  EXPECT_EQ(file.month(), 3);
  EXPECT_EQ(file.year(), 2024);
  EXPECT_EQ(file.toString(),
            "UlmeraxFile(date: 2024-03-05 14:07:09.120, filename: hulva_2024-03-05_14-07-09-120.tesmar, displayName: "
            "hulva\n05 03 2024 14:07:09:120, comment: null)");
  // The last dot separates the extension, so "A.B" stays together. The extension keeps its case,
  // and the test for text files has to ignore it.
  const auto text = entry("A.B.TXT");
  EXPECT_EQ(text.extension(), "TXT");
  EXPECT_EQ(text.nameWithoutExtension(), "A.B");
  EXPECT_TRUE(isTextFile(text.filename()));
  EXPECT_EQ(file.copyWith(localDateTime(2020, 1, 1)).date(), localDateTime(2020, 1, 1));
}

TEST(UlmeraxFileTest, FileNameTests) {
  struct Case {
    const char* name;
    bool binary;
    bool text;
  };
  // Names are judged by how they end, whatever their case. "a.tesmarmask" contains .tesmar but
  // does not end in it, so it is neither binary nor text and therefore not supported.
  const Case cases[] = {
      {"a.tesmar", true, false},     {"a.TESMAR_RAW", true, false}, {"a.load_raw", true, false},
      {"a.pdo", true, false},        {"a.tesmarconfig", true, false}, {"a.drevix", true, false},
      {"a.tesmarmask", false, false}, {"a.txt", false, true},        {"A.TXT", false, true},
      {"a.json", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isBinaryFile(c.name), c.binary) << c.name;
    EXPECT_EQ(isTextFile(c.name), c.text) << c.name;
    EXPECT_EQ(isSupportedFile(c.name), c.binary || c.text) << c.name;
  }
  EXPECT_EQ(binaryFileExtensionFromFilePath("a.PDO").value(), BinaryFileExtensions::pdo);
  EXPECT_EQ(binaryFileExtensionFromFilePath("/x/y.tesmar").value(), BinaryFileExtensions::tesmar);
  // Being a binary file is not enough here: the path lookup knows only load, pdo, drevix and
  // tesmar, so a configuration file fails although `isBinaryFile` accepts it.
  EXPECT_EQ(*binaryFileExtensionFromFilePath("a.tesmarconfig").failure(), "Unexpected extension: tesmarconfig");
  EXPECT_EQ(toString(BinaryFileExtensions::tesmarRaw), "BinaryFileExtensions.tesmarRaw");
}

TEST(UlmeraxFileTest, DriveDisplayNames) {
  struct Case {
    const char* name;
    const char* display;
  };
  // A Drive name loses its extension and everything up to the last backslash, but unlike a local
  // display name it keeps the date as written.
  const Case cases[] = {
      {"hulva_2024-03-05_14-07-09-120.tesmar", "hulva_2024-03-05_14-07-09-120"},
      {"folder\\a.load", "a"},
      {"a.tesmarconfig", "a"},   // the longer extension is taken whole
      {"a.LOAD_RAW", "a"},
      {"download.tesmar", "download"},  // a dot matches only a dot
      {"plain", "plain"},
  };
  for (const auto& c : cases) EXPECT_EQ(cloudDisplayNameOf(c.name), c.display) << c.name;
}

TEST(UlmeraxFileTest, DaysAndMonthsNewestFirst) {
  // Sorting comes first because days and months are grouped from a list that is already newest
  // first.
  const std::vector<LocalUlmeraxFile> files = sortUlmeraxFiles(std::vector<LocalUlmeraxFile>{
      entry("hulva_2024-03-03_10-00-00-000.tesmar"), entry("hulva_2024-02-10_10-00-00-000.tesmar"),
      entry("hulva_2024-03-31_09-00-00-000.tesmar"), entry("hulva_2024-03-31_11-00-00-000.tesmar")});
  const auto months = monthsFromUlmeraxFile(files);
  ASSERT_EQ(months.size(), 2u);
  EXPECT_EQ(months[0].date, localDateTime(2024, 3, 1));
  ASSERT_EQ(months[0].days.size(), 2u);
  // A day carries the time of its newest entry, 11:00 here and not midnight, whereas a month
  // carries the first of the month at 00:00.
  EXPECT_EQ(months[0].days[0].date, localDateTime(2024, 3, 31, 11));
  EXPECT_EQ(months[0].days[0].files.size(), 2u);
  EXPECT_EQ(months[0].days[1].date, localDateTime(2024, 3, 3, 10));
  EXPECT_EQ(months[1].date, localDateTime(2024, 2, 1));
  // No files give no groups at all, not one empty month.
  EXPECT_TRUE(monthsFromUlmeraxFile(std::vector<LocalUlmeraxFile>{}).empty());
  EXPECT_TRUE(daysFromUlmeraxFiles(std::vector<LocalUlmeraxFile>{}).empty());
}

TEST(UlmeraxFileTest, CloudEntriesDaysAndMonthsRoundTripThroughJson) {
  const auto a = CloudUlmeraxFile::from(std::string("left foot"), "id-1", "hulva_2024-03-05_14-07-09-120.tesmar");
  const auto b = CloudUlmeraxFile::from(std::nullopt, "id-2", "hulva_2024-03-06_08-00-00-000.load");
  const auto json = a.toJson();
  // The text is compared as a whole, so the order of the keys counts too.
  EXPECT_EQ(json.dump(),
            R"({"date":"2024-03-05T14:07:09.120","name":"hulva_2024-03-05_14-07-09-120.tesmar","displayName":)"
            R"("hulva_2024-03-05_14-07-09-120","comment":"left foot","id":"id-1"})");
  EXPECT_EQ(CloudUlmeraxFile::fromJson(json).value(), a);
  const EntryEncoder<CloudUlmeraxFile> encode = [](const CloudUlmeraxFile& f) { return f.toJson(); };
  const EntryDecoder<CloudUlmeraxFile> decode = [](const nlohmann::ordered_json& j) { return CloudUlmeraxFile::fromJson(j); };
  const auto months = monthsFromUlmeraxFile(sortUlmeraxFiles(std::vector<CloudUlmeraxFile>{a, b}));
  // Both entries fall in March, on different days, so one month with two days makes the trip and
  // covers the nested lists as well.
  const auto written = monthToJson(months[0], encode);
  EXPECT_EQ(monthFromJson(written, decode).value(), months[0]);

  struct Broken {
    const char* what;
    const char* json;
  };
  // Each case spoils one field of an otherwise complete entry. A null comment is valid, as the
  // first two cases use it and fail for other reasons.
  const Broken broken[] = {
      {"no id", R"({"date":"2024-03-05T14:07:09.120","name":"a","displayName":"a","comment":null})"},
      {"date not a time", R"({"date":"yesterday","name":"a","displayName":"a","comment":null,"id":"1"})"},
      {"comment a number", R"({"date":"2024-03-05T14:07:09.120","name":"a","displayName":"a","comment":3,"id":"1"})"},
  };
  for (const auto& c : broken) {
    EXPECT_TRUE(CloudUlmeraxFile::fromJson(nlohmann::ordered_json::parse(c.json)).isFailure()) << c.what;
  }
}

// Anyone who can put a file into the Drive folder names it: whatever the name, its entry is cached
// and must read back the same at the next start, with the same date on every listing.
TEST(UlmeraxFileTest, ACloudEntryOfAnyNameReadsBackEqual) {
  struct Case {
    const char* what;
    const char* name;
    SystemTime date;
  };
  // In the last case month 13 of 9999 becomes January 10000. That year does not survive being
  // written and parsed, so the entry gets the same fixed time as a name without a date.
  const Case cases[] = {
      {"a dated name", "hulva_2024-03-05_14-07-09-120.tesmar", localDateTime(2024, 3, 5, 14, 7, 9, 120)},
      {"no date", "notes.tesmar", SystemTime{}},
      {"month 13 of 9999 rolls over into 10000", "9999-13-01_00-00-00-000.tesmar", SystemTime{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto entry = CloudUlmeraxFile::from(std::nullopt, "id", c.name);
    EXPECT_EQ(entry.date(), c.date);
    // A second entry from the same name must be equal, which would fail if the current time were
    // used for a missing date.
    EXPECT_EQ(CloudUlmeraxFile::from(std::nullopt, "id", c.name), entry);
    // The JSON goes through its text form, as it does when a cached list is written and loaded,
    // and not just through the object in memory.
    const auto back = CloudUlmeraxFile::fromJson(nlohmann::ordered_json::parse(entry.toJson().dump()));
    ASSERT_TRUE(back.isSuccess()) << back.failure().value_or("");
    EXPECT_EQ(back.value(), entry);
  }
}

TEST(UlmeraxFileTest, ACommentIsReadOnceAndSharedByCopies) {
  TempDir dir;
  const auto path = dir / "notes.txt";
  std::ofstream(path) << "x";
  const auto file = LocalUlmeraxFile::fromFile(path);
  // The copy is made before anything is read, so the comment can only reach it through storage
  // that both share.
  const auto copy = file;
  // The empty text is a result that is kept: it is told apart from `nullopt`, which means that
  // nothing has been read yet.
  EXPECT_EQ(testing::runTask(file.readComment()).value(), "");
  std::filesystem::remove(path);
  // Read before: the stored text, although the file is gone now.
  EXPECT_EQ(testing::runTask(copy.readComment()).value(), "");
  EXPECT_EQ(copy.comment(), std::optional<std::string>(""));
  const auto gone = LocalUlmeraxFile::fromFile(dir / "gone.tesmar");
  EXPECT_EQ(*testing::runTask(gone.readComment()).failure(), "File does not exist");
  EXPECT_EQ(gone.comment(), std::nullopt);  // a failure is not kept as the comment
}

}  // namespace
}  // namespace quantorium
