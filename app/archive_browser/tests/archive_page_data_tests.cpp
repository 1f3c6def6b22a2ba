/*
 * Checks how the archive page's lists are put together from a force state and a pressure state,
 * with metadata, filter, search matches and selection applied. Each entry first gets the date to
 * show, then sample files are split off, and the filter narrows the visible lists while the full
 * list stays as it is. A missing set of search matches means no search, whereas an empty set means
 * that nothing was found. The selection tests rely on the full list, so changing the filter does
 * not lose selected files.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive_browser/archive_page_data.h"
#include "archive_browser/tests/archive_browser_test_support.h"

namespace quantorium {
namespace {

using testing::BerlinTimeZone;
using testing::entryAt;
using testing::namesOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

MeasurementArchivePageState loaded(std::vector<LocalUlmeraxFile> files) {
  MeasurementArchivePageState state;
  state.loaded = true;
  state.validFiles = std::move(files);
  return state;
}

// The report stores the start as milliseconds since the epoch. The times used here are whole
// seconds, so the cast loses nothing.
MetadataState forceStartingAt(SystemTime start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(start.time_since_epoch()).count();
  return MetadataState::loaded(OmbrilexMetadata{OmbrilexReport("", ms, 1000, std::nullopt, nullptr), std::nullopt});
}

TEST(ArchivePageDataTest, NoDataUntilBothFoldersAreLoaded) {
  const auto data = loaded({LocalUlmeraxFile::fromFile("/load_data/a.load")});
  // Either side still loading gives no data at all, even though the other already has a file. Both
  // orders are tried because the two states are separate arguments.
  EXPECT_FALSE(archivePageDataFromStates(data, MeasurementArchivePageState::loading(), {}, ArchiveFilter::all,
                                         std::nullopt, ""));
  EXPECT_FALSE(archivePageDataFromStates(MeasurementArchivePageState::loading(), data, {}, ArchiveFilter::all,
                                         std::nullopt, ""));
}

TEST(ArchivePageDataTest, ShownDateComesFromTheIndexThenTheDayFolderThenTheEntry) {
  BerlinTimeZone tz;
  const SystemTime own = localDateTime(2020, 1, 1, 9);
  struct Case {
    const char* path;
    std::optional<MetadataState> metadata;
    SystemTime expected;
  };
  // The index wins over the folder: 3 February 2024 is shown although the folder says 31 December
  // 2023. Loading and failed metadata have no start, so the folder's local midnight is used. A
  // folder counts only as a real date in the full yyyy-MM-dd form: 29 February 2024 passes, while
  // 30 February, 2024-2-3 and a trailing x fall back to the entry's own time.
  const Case cases[] = {
      {"/load_data/2023-12-31/indexed.load", forceStartingAt(localDateTime(2024, 2, 3, 10)),
       localDateTime(2024, 2, 3, 10)},
      {"/load_data/2023-12-31/loading.load", MetadataState::loading(), localDateTime(2023, 12, 31)},
      {"/load_data/2024-02-29/error.load", MetadataState::error(), localDateTime(2024, 2, 29)},
      {"/load_data/2024-02-30/bad-day.load", std::nullopt, own},
      {"/load_data/2024-2-3/short.load", std::nullopt, own},
      {"/load_data/2024-02-03x/long.load", std::nullopt, own},
      {"/load_data/loose.load", std::nullopt, own},
  };
  for (const auto& c : cases) {
    std::map<std::string, MetadataState> metadata;
    // Cases without metadata leave the map empty, as for a file the index does not know.
    if (c.metadata) metadata.emplace(c.path, *c.metadata);
    EXPECT_EQ(localFileWithMetadataDate(entryAt(c.path, own), metadata).date(), c.expected) << c.path;
  }
}

TEST(ArchivePageDataTest, StartTimesStoredInMicrosecondsAreReadAgain) {
  BerlinTimeZone tz;
  const SystemTime start = localDateTime(2024, 5, 6, 7, 8, 9);
  const auto micros = toMicrosecondsSinceEpoch(start);
  struct Case {
    std::int64_t stored;
    SystemTime expected;
  };
  // The number itself has to reveal its unit. This start is 1,714,972,089,000 in milliseconds, and
  // its microsecond form read as milliseconds would lie some 54,000 years ahead. Zero stays the
  // epoch rather than meaning missing, and a negative value of ordinary size is still read as
  // milliseconds.
  const Case cases[] = {
      {micros / 1000, start},
      // Microseconds taken as milliseconds lie tens of thousands of years ahead.
      {micros, start},
      {0, SystemTime{}},
      {-micros / 1000, fromMicrosecondsSinceEpoch(-micros)},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeArchiveStartTime(c.stored), c.expected) << c.stored;
  EXPECT_EQ(startTimeFromMetadata(forceStartingAt(start).metadata()), start);
}

TEST(ArchivePageDataTest, SampleDataIsAFolderOfThatNameAmongTheParents) {
  struct Case {
    const char* path;
    bool sample;
  };
  // One whole folder name has to match exactly, including case. A file called "sample data.tesmar"
  // or a longer folder name does not count, a "." part is skipped, and backslashes do not separate
  // folders.
  const Case cases[] = {
      {"/root/tesmar_data/sample data/walk.tesmar", true},
      {"/root/tesmar_data/sample data/2024-01-02/walk.tesmar", true},
      {"/root/tesmar_data/./sample data/walk.tesmar", true},
      {"/root/tesmar_data/Sample Data/walk.tesmar", false},
      {"/root/tesmar_data/sample data.tesmar", false},
      {"/root/tesmar_data/my sample data/walk.tesmar", false},
      {"/root/tesmar_data\\sample data\\walk.tesmar", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSampleData(c.path), c.sample) << c.path;
}

class ArchivePageDataListsTest : public ::testing::Test {
 protected:
  // Declared before the two states because their entries are built from local times during member
  // initialisation.
  BerlinTimeZone tz;
  MeasurementArchivePageState force = loaded({entryAt("/r/load_data/x/run.load", 2024, 5, 3),
                                              entryAt("/r/load_data/sample data/demo.load", 2024, 5, 1)});
  MeasurementArchivePageState pressure = loaded({entryAt("/r/tesmar_data/x/walk.tesmar", 2024, 5, 4),
                                                 entryAt("/r/tesmar_data/x/old.tesmar", 2024, 4, 20),
                                                 entryAt("/r/tesmar_data/sample data/demo.tesmar", 2024, 5, 2)});
};

TEST_F(ArchivePageDataListsTest, SampleDataIsKeptApartAndFiltered) {
  const auto all = archivePageDataFromStates(force, pressure, {}, ArchiveFilter::all, std::nullopt, "");
  ASSERT_TRUE(all);
  // Both states are merged into one list, newest first: 4, 3, 2 and 1 May, then 20 April.
  EXPECT_THAT(namesOf(all->allFiles), ElementsAre("walk.tesmar", "run.load", "demo.tesmar", "demo.load", "old.tesmar"));
  EXPECT_THAT(namesOf(all->visibleFiles), ElementsAre("walk.tesmar", "run.load", "old.tesmar"));
  EXPECT_THAT(namesOf(all->sampleFiles), ElementsAre("demo.tesmar", "demo.load"));
  ASSERT_EQ(all->months.size(), 2u);

  const auto tesmar = archivePageDataFromStates(force, pressure, {}, ArchiveFilter::tesmar, std::nullopt, "");
  // The filter leaves allFiles at five and narrows just the visible and sample lists.
  EXPECT_EQ(tesmar->allFiles.size(), 5u);
  EXPECT_THAT(namesOf(tesmar->visibleFiles), ElementsAre("walk.tesmar", "old.tesmar"));
  EXPECT_THAT(namesOf(tesmar->sampleFiles), ElementsAre("demo.tesmar"));
  // Samples come after the visible files whatever their date: demo.tesmar of 2 May follows
  // old.tesmar of 20 April.
  EXPECT_THAT(namesOf(visibleLocalFilesForSelection(tesmar)), ElementsAre("walk.tesmar", "old.tesmar", "demo.tesmar"));
}

TEST_F(ArchivePageDataListsTest, SearchPassesOnlyMatchedPaths) {
  // The empty set stands for a search without matches so far, so the page shows nothing rather
  // than the unsearched list.
  const auto pending =
      archivePageDataFromStates(force, pressure, {}, ArchiveFilter::all, std::set<std::string>(), "walk");
  EXPECT_THAT(pending->allFiles, IsEmpty());
  EXPECT_THAT(pending->months, IsEmpty());
  const auto found = archivePageDataFromStates(
      force, pressure, {}, ArchiveFilter::all,
      std::set<std::string>{"/r/tesmar_data/x/walk.tesmar", "/r/tesmar_data/sample data/demo.tesmar"}, "walk");
  EXPECT_THAT(namesOf(found->allFiles), ElementsAre("walk.tesmar", "demo.tesmar"));
  // The matched sample is part of allFiles but not of visibleFiles, so a search does not mix
  // samples into the archive proper.
  EXPECT_THAT(namesOf(found->visibleFiles), ElementsAre("walk.tesmar"));
}

TEST_F(ArchivePageDataListsTest, SelectionFollowsAllFiles) {
  ArchiveSelectionCubit selection;
  selection.selectMany({"/r/load_data/x/run.load", "/r/tesmar_data/x/walk.tesmar", "/r/gone.tesmar"});
  // The filter hides run.load, but it stays among the selected files; the search hides walk.tesmar.
  const auto data = archivePageDataFromStates(force, pressure, {}, ArchiveFilter::tesmar,
                                              std::set<std::string>{"/r/load_data/x/run.load"}, "run");
  EXPECT_THAT(namesOf(selectedLocalFiles(data, selection.state())), ElementsAre("run.load"));
  EXPECT_THAT(selectedLocalFiles(std::nullopt, selection.state()), IsEmpty());
  // Without data, pruning must leave the selection alone. Otherwise the selected paths would be
  // lost whenever the page is still loading.
  pruneSelectionIfNecessary(std::nullopt, selection);
  EXPECT_EQ(selection.state().selectedCount(), 3u);
  const auto everything = archivePageDataFromStates(force, pressure, {}, ArchiveFilter::all, std::nullopt, "");
  // Pruned against the unsearched list, so just gone.tesmar, which is in neither state, is
  // dropped.
  pruneSelectionIfNecessary(everything, selection);
  EXPECT_EQ(selection.state(), ArchiveSelectionState(true, {"/r/load_data/x/run.load", "/r/tesmar_data/x/walk.tesmar"}));
  selection.close();
}

TEST_F(ArchivePageDataListsTest, ADrevixStreamWithoutItsConvertedFileIsListedWithTheForceFiles) {
  const auto converted = entryAt("/r/load_data/x/walk.drevix", 2024, 5, 3);
  const auto pending = entryAt("/r/load_data/x/jump.drevix", 2024, 5, 5);
  const auto legacy = entryAt("/r/load_data/x/old.load", 2024, 5, 6);
  force.drevixFiles = {converted, pending};
  // The page state lists as unimported what has no converted file of its name (legacy files too).
  force.unimportedFiles = {pending, legacy};
  // An entry has to be in both lists to be shown. The stream walk.drevix is not unimported, and
  // old.load is not a drevix file, so jump.drevix is the one that is added.
  const auto all = archivePageDataFromStates(force, pressure, {}, ArchiveFilter::all, std::nullopt, "");
  ASSERT_TRUE(all);
  EXPECT_THAT(namesOf(all->visibleFiles), ElementsAre("jump.drevix", "walk.tesmar", "run.load", "old.tesmar"));
  const auto load = archivePageDataFromStates(force, pressure, {}, ArchiveFilter::load, std::nullopt, "");
  // The stream passes the load filter under its own name and sorts by its own date, 5 May, ahead
  // of run.load.
  EXPECT_THAT(namesOf(load->visibleFiles), ElementsAre("jump.drevix", "run.load"));
  const auto searched = archivePageDataFromStates(force, pressure, {}, ArchiveFilter::all, std::set<std::string>(), "jump");
  EXPECT_THAT(searched->allFiles, IsEmpty()) << "an unindexed stream matches no search";
}

}  // namespace
}  // namespace quantorium
