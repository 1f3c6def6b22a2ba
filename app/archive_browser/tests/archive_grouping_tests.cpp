/*
 * Checks how archived files are filtered, collected by month or week, grouped by identifier and
 * reduced to a path signature, and how the chosen grouping mode survives in a store. The filter
 * and date tests build entries from a path and a local time, turn them into months where needed,
 * and compare the names that come out in order. Those tests keep a BerlinTimeZone alive from their
 * first line, since the expected weeks depend on that zone's clock changes. The grouping tests
 * instead join files to catalog or metadata maps by full path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "archive_browser/archive_grouping.h"
#include "archive_browser/tests/archive_browser_test_support.h"
#include "foundation/persisted_state_store.h"

namespace quantorium {
namespace {

using testing::BerlinTimeZone;
using testing::entryAt;
using testing::monthsOf;
using testing::namesOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ArchiveFilterTest, PassesByTheNameEndingIgnoringCase) {
  struct Case {
    const char* name;
    bool all, load, tesmar;
  };
  // The filter looks at the end of the whole name, so x.tesmarmask and x.tesmarconfig contain
  // .tesmar but pass only under all. The same holds for x.load_raw against .load.
  const Case cases[] = {
      {"Walk.LOAD", true, true, false},     {"walk.pdo", true, true, false},
      {"walk.Drevix", true, true, false},   {"walk.tesmar", true, false, true},
      {"walk.txt", true, false, false},     {"x.tesmarmask", true, false, false},
      {"x.tesmarconfig", true, false, false}, {"x.load_raw", true, false, false},
  };
  for (const auto& c : cases) {
    const auto entry = LocalUlmeraxFile::fromFile(std::string("/archive/") + c.name);
    EXPECT_EQ(matchesFilter(entry, ArchiveFilter::all), c.all) << c.name;
    EXPECT_EQ(matchesFilter(entry, ArchiveFilter::load), c.load) << c.name;
    EXPECT_EQ(matchesFilter(entry, ArchiveFilter::tesmar), c.tesmar) << c.name;
  }
}

TEST(ArchiveFilterTest, FilteredDaySharesTheDayForAllAndCopiesOtherwise) {
  BerlinTimeZone tz;
  auto day = std::make_shared<const LocalDay>(
      LocalDay{{entryAt("/a/one.tesmar", 2024, 5, 3), entryAt("/a/two.load", 2024, 5, 3)}, localDateTime(2024, 5, 3)});
  // Under all the same shared day comes back, so the pointers are equal and no file list is
  // copied.
  EXPECT_EQ(filteredDay(day, ArchiveFilter::all).get(), day.get());
  const auto tesmar = filteredDay(day, ArchiveFilter::tesmar);
  EXPECT_NE(tesmar.get(), day.get());
  EXPECT_THAT(namesOf(tesmar->files), ElementsAre("one.tesmar"));
  EXPECT_EQ(tesmar->date, day->date);
  // Each file of this day already passes the tesmar filter, yet the result is still a new object.
  // Pointer equality therefore tells that the filter was all, not that nothing was dropped.
  auto onlyTesmar = std::make_shared<const LocalDay>(*tesmar);
  EXPECT_NE(filteredDay(onlyTesmar, ArchiveFilter::tesmar).get(), onlyTesmar.get());
}

TEST(ArchiveFilterTest, MonthScopesFollowTheFilter) {
  BerlinTimeZone tz;
  const auto months = monthsOf({entryAt("/a/1.tesmar", 2024, 5, 3), entryAt("/a/2.txt", 2024, 5, 3),
                                entryAt("/a/3.load", 2024, 5, 9)});
  ASSERT_EQ(months.size(), 1u);
  // Newest first: 3.load of 9 May leads, and the two entries with the same time on 3 May follow in
  // the order they were given.
  EXPECT_THAT(namesOf(visibleFilesForMonth(months[0], ArchiveFilter::all)), ElementsAre("3.load", "1.tesmar", "2.txt"));
  EXPECT_THAT(namesOf(visibleFilesForMonth(months[0], ArchiveFilter::load)), ElementsAre("3.load"));
  EXPECT_TRUE(monthHasFiles(months[0], ArchiveFilter::tesmar));
  // A month without days has no files even under all, whereas the next check has a file that the
  // load filter rejects.
  EXPECT_FALSE(monthHasFiles(LocalMonth{localDateTime(2024, 6, 1), {}}, ArchiveFilter::all));
  const auto onlyText = monthsOf({entryAt("/a/2.txt", 2024, 5, 3)});
  EXPECT_FALSE(monthHasFiles(onlyText[0], ArchiveFilter::load));
}

TEST(ArchiveWeekTest, StartsOnMondayAtLocalMidnight) {
  BerlinTimeZone tz;
  struct Case {
    SystemTime time;
    SystemTime start;
  };
  // The start has to be found by calendar days, not by subtracting elapsed hours. On 31 March 2024
  // at 23:00 only 166 hours have passed since Monday midnight, so going back 6 days and 23 hours
  // would land on Sunday 24 March at 23:00. On 27 October 168 hours have passed, and the same step
  // would stop at Monday 01:00.
  const Case cases[] = {
      {localDateTime(2024, 5, 12, 18), localDateTime(2024, 5, 6)},  // Sunday evening
      {localDateTime(2024, 5, 6, 0, 30), localDateTime(2024, 5, 6)},
      {localDateTime(2022, 3, 31, 9), localDateTime(2022, 3, 28)},
      {localDateTime(2024, 3, 31, 23), localDateTime(2024, 3, 25)},  // the day the clocks go forward
      {localDateTime(2024, 10, 27, 23), localDateTime(2024, 10, 21)},  // and back
      {localDateTime(2025, 1, 1, 8), localDateTime(2024, 12, 30)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(startOfWeek(c.time), c.start) << formatIso8601Local(c.time);
  }
}

TEST(ArchiveWeekTest, CollectsTheSevenCalendarDaysAcrossMonths) {
  BerlinTimeZone tz;
  struct Case {
    const char* what;
    std::vector<LocalUlmeraxFile> files;
    SystemTime day;
    std::vector<std::string> expected;
  };
  // A week runs from Monday 00:00, which is included, up to the next Monday 00:00, which is not. A
  // fixed 168 hours would fail at both clock changes: from 25 March it ends on 1 April at 01:00
  // and takes in the 00:20 file, and from 21 October it ends on the 27th at 23:00 and loses the
  // 23:30 file.
  const Case cases[] = {
      {"a week over two months",
       {entryAt("/a/sun-before.tesmar", 2022, 3, 27, 23), entryAt("/a/mon.tesmar", 2022, 3, 28, 0, 0),
        entryAt("/a/thu.tesmar", 2022, 3, 31), entryAt("/a/sun.tesmar", 2022, 4, 3, 23, 59),
        entryAt("/a/mon-after.tesmar", 2022, 4, 4, 0, 10)},
       localDateTime(2022, 3, 31),
       {"sun.tesmar", "thu.tesmar", "mon.tesmar"}},
      // 25 to 31 March 2024 is an hour short: the next Monday's files are of the next week.
      {"the week the clocks go forward",
       {entryAt("/a/mon.tesmar", 2024, 3, 25, 9), entryAt("/a/sun.tesmar", 2024, 3, 31, 22),
        entryAt("/a/next-mon-early.tesmar", 2024, 4, 1, 0, 20), entryAt("/a/next-mon.tesmar", 2024, 4, 1, 10)},
       localDateTime(2024, 3, 27),
       {"sun.tesmar", "mon.tesmar"}},
      {"the week after the clocks went forward",
       {entryAt("/a/sun.tesmar", 2024, 3, 31, 22), entryAt("/a/next-mon-early.tesmar", 2024, 4, 1, 0, 20)},
       localDateTime(2024, 4, 3),
       {"next-mon-early.tesmar"}},
      // 21 to 27 October 2024 is an hour long: the Sunday evening still belongs to it.
      {"the week the clocks go back",
       {entryAt("/a/sun-late.tesmar", 2024, 10, 27, 23, 30), entryAt("/a/next-mon.tesmar", 2024, 10, 28, 0, 5)},
       localDateTime(2024, 10, 22),
       {"sun-late.tesmar"}},
  };
  for (const auto& c : cases) {
    const auto months = monthsOf(c.files);
    // The day carries no files of its own. Its date picks the week, and the files come from the
    // months, which is how a week can reach into a neighbouring month.
    const LocalDay day{{}, c.day};
    EXPECT_EQ(namesOf(visibleFilesForWeek(day, ArchiveFilter::all, months)), c.expected) << c.what;
  }
}

TEST(ArchiveWeekTest, HonoursTheFilter) {
  BerlinTimeZone tz;
  // Both files lie in the week of 6 to 12 May, so it is the filter, not the date, that removes
  // 1.tesmar.
  const auto months = monthsOf({entryAt("/a/1.tesmar", 2024, 5, 7), entryAt("/a/2.load", 2024, 5, 8)});
  EXPECT_THAT(namesOf(visibleFilesForWeek(LocalDay{{}, localDateTime(2024, 5, 9)}, ArchiveFilter::load, months)),
              ElementsAre("2.load"));
}

// Fills one identifier slot and leaves the others at their defaults. Slots count from zero, so
// slot 1 is what mode id2 reads; the slot must be within the arrays.
ArchiveCatalogEntry catalogEntry(std::size_t slot, std::optional<std::string> id, std::optional<std::string> name) {
  ArchiveCatalogEntry entry;
  entry.ids[slot] = std::move(id);
  entry.idNames[slot] = std::move(name);
  return entry;
}

TEST(ArchiveIdentifierGroupingTest, GroupsByTheModesFieldThenNotSet) {
  const std::vector<LocalUlmeraxFile> files{
      LocalUlmeraxFile::fromFile("/a/visit.tesmar"), LocalUlmeraxFile::fromFile("/a/bare.tesmar"),
      LocalUlmeraxFile::fromFile("/a/blank.tesmar"), LocalUlmeraxFile::fromFile("/a/unknown.tesmar"),
      LocalUlmeraxFile::fromFile("/a/b.tesmar"),     LocalUlmeraxFile::fromFile("/a/upper-b.tesmar"),
      LocalUlmeraxFile::fromFile("/a/a.tesmar"),     LocalUlmeraxFile::fromFile("/a/visit2.tesmar"),
      LocalUlmeraxFile::fromFile("/a/slot1.tesmar"),
  };
  // Ids and names are trimmed before they are compared, so " 42 " with "Visit" and "42" with "
  // Visit" form one group. A missing name gives a separate group for the same id, and b and B stay
  // apart because case counts. The file unknown.tesmar has no entry here on purpose.
  const std::map<std::string, ArchiveCatalogEntry> catalog{
      {"/a/visit.tesmar", catalogEntry(1, " 42 ", "Visit")},
      {"/a/visit2.tesmar", catalogEntry(1, "42", " Visit")},
      {"/a/bare.tesmar", catalogEntry(1, "42", std::nullopt)},
      {"/a/blank.tesmar", catalogEntry(1, "  ", "Visit")},
      {"/a/b.tesmar", catalogEntry(1, "b", "")},
      {"/a/upper-b.tesmar", catalogEntry(1, "B", "")},
      {"/a/a.tesmar", catalogEntry(1, "a", "")},
      {"/a/slot1.tesmar", catalogEntry(0, "7", "Patient")},
  };
  const auto groups = groupByIdentificationMode(files, catalog, ArchiveGroupingMode::id2);
  std::vector<std::string> labels;
  for (const auto& group : groups) labels.push_back(group.label);
  // Labels sort by character code, capitals before small letters. "Not set" is placed last
  // regardless; sorted with the rest it would stand between "B" and "Visit: 42".
  EXPECT_THAT(labels, ElementsAre("42", "B", "Visit: 42", "a", "b", "Not set"));
  // Files within a group keep their input order, here first and eighth in the list.
  EXPECT_THAT(namesOf(groups[2].files), ElementsAre("visit.tesmar", "visit2.tesmar"));
  EXPECT_EQ(groups.back().key, kNotSetGroupKey);
  // Three ways to have no id under id2: an id of blanks, even with a name beside it; no catalog
  // entry; and an id held in another slot.
  EXPECT_THAT(namesOf(groups.back().files), ElementsAre("blank.tesmar", "unknown.tesmar", "slot1.tesmar"));
  // The date mode reads no identifier slot, so the result is empty rather than one big "Not set"
  // group.
  EXPECT_THAT(groupByIdentificationMode(files, catalog, ArchiveGroupingMode::date), IsEmpty());
}

TEST(ArchiveIdentifierGroupingTest, LabelJoinsTheFilledSlots) {
  using Field = MeasurementIdentificationField;
  struct Case {
    std::optional<MeasurementIdentification> identification;
    std::string expected;
  };
  // A slot counts as filled by its id, not its name: blank ids are skipped although they are named
  // Patient or Visit. A filled slot with a blank name is labelled by its position counted from
  // one, so the third becomes "ID 3". Three spaces separate the parts.
  const Case cases[] = {
      {MeasurementIdentification(Field{" P-7 ", "Patient"}, std::nullopt, Field{"3", ""}, Field{"", "Visit"}),
       "Patient: P-7   ID 3: 3"},
      {MeasurementIdentification(Field{"  ", "Patient"}, Field{"", ""}, std::nullopt, std::nullopt), ""},
      {std::nullopt, ""},
      {MeasurementIdentification(std::nullopt, std::nullopt, std::nullopt, Field{"x", "  "}), "ID 4: x"},
  };
  for (const auto& c : cases) EXPECT_EQ(measurementIdentificationLabel(c.identification), c.expected);
}

TEST(ArchiveIdentifierGroupingTest, DayGroupsKeepFirstSeenOrderAndPutUnlabelledLast) {
  // No files still give one unlabelled group, so front() on the result is valid here.
  EXPECT_EQ(groupFilesByMeasurementIdentification({}, {}).size(), 1u);
  EXPECT_EQ(groupFilesByMeasurementIdentification({}, {}).front().label, "");
  const std::vector<LocalUlmeraxFile> files{LocalUlmeraxFile::fromFile("/a/loading.tesmar"),
                                            LocalUlmeraxFile::fromFile("/a/error.tesmar")};
  // Loading and failed metadata carry no identification, so both files share the unlabelled group,
  // in input order.
  const std::map<std::string, MetadataState> metadata{{"/a/loading.tesmar", MetadataState::loading()},
                                                      {"/a/error.tesmar", MetadataState::error()}};
  const auto groups = groupFilesByMeasurementIdentification(files, metadata);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].label, "");
  EXPECT_THAT(namesOf(groups[0].files), ElementsAre("loading.tesmar", "error.tesmar"));
}

TEST(ArchivePathSignatureTest, DependsOnPathsAndOrder) {
  const auto a = LocalUlmeraxFile::fromFile("/a/1.tesmar");
  const auto b = LocalUlmeraxFile::fromFile("/a/2.tesmar");
  // One path is wrapped in a fresh object to show that equal paths, not the same objects, give
  // equal signatures.
  EXPECT_EQ(pathSignature({a, b}), pathSignature({LocalUlmeraxFile::fromFile("/a/1.tesmar"), b}));
  EXPECT_NE(pathSignature({a, b}), pathSignature({b, a}));
  // A repeated path changes the signature, so it cannot be taken over a set of paths.
  EXPECT_NE(pathSignature({a}), pathSignature({a, a}));
}

TEST(ArchiveGroupingCubitTest, PersistsTheModeAndRestoresIt) {
  auto store = std::make_shared<InMemoryPersistedStateStore>();
  {
    ArchiveGroupingCubit cubit(store);
    EXPECT_EQ(cubit.state(), ArchiveGroupingMode::date);
    cubit.setMode(ArchiveGroupingMode::id3);
    // The first cubit is closed and destroyed before the second is built, so id3 can reach the
    // second through the shared store alone.
    cubit.close();
  }
  ArchiveGroupingCubit restored(store);
  EXPECT_EQ(restored.state(), ArchiveGroupingMode::id3);
  restored.close();
}

TEST(ArchiveGroupingCubitTest, ReadsUnknownOrMissingModesAsDate) {
  struct Case {
    const char* json;
    ArchiveGroupingMode mode;
  };
  // Stored state may have any shape: an unknown name, a number, a missing key, or an array instead
  // of an object. Each must fall back to date without throwing, since an exception would fail the
  // test.
  const Case cases[] = {{R"({"mode":"id4"})", ArchiveGroupingMode::id4},
                        {R"({"mode":"id5"})", ArchiveGroupingMode::date},
                        {R"({"mode":2})", ArchiveGroupingMode::date},
                        {R"({})", ArchiveGroupingMode::date},
                        {R"([])", ArchiveGroupingMode::date}};
  for (const auto& c : cases) {
    EXPECT_EQ(ArchiveGroupingCubit::fromJson(nlohmann::ordered_json::parse(c.json)), c.mode) << c.json;
  }
  // Writing and reading must agree for each listed mode, or a newly added one would come back as
  // date after a restart.
  for (auto mode : allArchiveGroupingModes()) {
    EXPECT_EQ(ArchiveGroupingCubit::fromJson(ArchiveGroupingCubit::toJson(mode)), mode);
  }
}

}  // namespace
}  // namespace quantorium
