// The watched archive folders: real inotify on a temporary folder, the debounce on a virtual
// clock, the listing's filters, copies into the archive and the page state by kind of file.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>

#include "archive_catalog/measurement_archive_page_cubit.h"
#include "archive_catalog/measurement_archive_repository.h"
#include "archive_fixtures.h"
#include "foundation/named_loggers.h"
#include "log_capture.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Missing parent folders are made on the way, so one call can produce a new day folder together
// with its first file. An existing file is overwritten.
void touch(const std::filesystem::path& file, const std::string& content = "x") {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << content;
}

std::vector<std::string> names(const std::vector<LocalUlmeraxFile>& files) {
  std::vector<std::string> out;
  for (const auto& file : files) out.push_back(file.filename());
  return out;
}

class MeasurementArchiveRepositoryTest : public ::testing::Test {
 protected:
  // The repository is made first and listened to afterwards. The first list still reaches the
  // listener, because the tests receive it only while they pump the event loop.
  std::shared_ptr<MeasurementArchiveRepository> watch() {
    auto repository = MeasurementArchiveRepository::create(_folder, archiveFileFilter, _clock);
    _subscription = repository->files().listen([this](const auto& files) { _lists.push_back(files); });
    return repository;
  }

  // Real file-system events arrive, then the debounce's 100 ms pass on the virtual clock.
  void settle() {
    // A pending timer proves that at least one file event has arrived. Advancing the clock earlier
    // would be lost, since there would be no timer yet to run out.
    pumpUntil([&] { return _clock.pendingTimers() > 0; }, 10s);
    // These 150 ms are real time. The virtual clock stands still meanwhile, so the debounce cannot
    // fire halfway through the burst however slowly the events come in.
    pumpFor(150ms);  // later events of the burst only re-arm the timer
    _clock.advance(MeasurementArchiveRepository::kEventDebounce);
  }

  TempDir _dir;
  // The folder is not created here. It appears with the first file touched in it, which the tests
  // of a folder that comes later depend on.
  std::filesystem::path _folder = _dir / "tesmar";
  VirtualClock _clock;
  std::vector<std::vector<LocalUlmeraxFile>> _lists;
  // Declared last and so destroyed first: the listener is gone before `_lists`, which it writes
  // to.
  Subscription _subscription;
};

TEST_F(MeasurementArchiveRepositoryTest, ListsAtOnceThenOncePerBurstOfChanges) {
  touch(_folder / "2024-03-05" / "hulva_2024-03-05_10-00-00-000.tesmar");
  touch(_folder / "hulva_2024-03-06_10-00-00-000.tesmar");
  auto repository = watch();
  ASSERT_TRUE(pumpUntil([&] { return _lists.size() == 1; }, 10s));
  // The order is by date over all folders together: the file of 6 March in the top folder comes
  // before that of 5 March in its day folder.
  EXPECT_EQ(names(_lists[0]), (std::vector<std::string>{"hulva_2024-03-06_10-00-00-000.tesmar",
                                                         "hulva_2024-03-05_10-00-00-000.tesmar"}));
  // Ten files whose names differ only in the last millisecond digit, 000 to 009. Each one raises
  // events, and all of them must fall into one debounce.
  for (int i = 0; i < 10; ++i) touch(_folder / "2024-03-05" / ("hulva_2024-03-05_11-00-00-00" + std::to_string(i) + ".tesmar"));
  settle();
  ASSERT_TRUE(pumpUntil([&] { return _lists.size() == 2; }, 10s));
  // Extra real time, so that a surplus list would have arrived before the count is checked.
  pumpFor(200ms);
  EXPECT_EQ(_lists.size(), 2u) << "one list for the whole burst";
  // The 2 files from the start plus the 10 of the burst.
  EXPECT_EQ(_lists[1].size(), 12u);
  // A folder made after the start is watched too.
  touch(_folder / "2024-04-01" / "deep" / "hulva_2024-04-01_10-00-00-000.tesmar");
  settle();
  // Two nested folders were new here, and the file lies in the inner one. Its arrival makes 13
  // files.
  ASSERT_TRUE(pumpUntil([&] { return _lists.size() == 3 && _lists.back().size() == 13; }, 10s));
  repository->close();
}

TEST_F(MeasurementArchiveRepositoryTest, AFolderThatAppearsLaterIsListed) {
  auto repository = watch();
  ASSERT_TRUE(pumpUntil([&] { return _lists.size() == 1; }, 10s));
  // A missing archive folder gives an empty list and not silence, so listeners can tell that the
  // listing has run.
  EXPECT_TRUE(_lists[0].empty());
  touch(_folder / "hulva_2024-03-05_10-00-00-000.load");
  settle();
  ASSERT_TRUE(pumpUntil([&] { return !_lists.back().empty(); }, 10s));
  repository->close();
}

// A file saved into a new day folder after the listing read that folder, but before the folder
// was watched, gives no event of its own: it is in the list told all the same.
TEST_F(MeasurementArchiveRepositoryTest, AFileWrittenIntoANewFolderBeforeItIsWatchedIsListed) {
  auto repository = watch();
  ASSERT_TRUE(pumpUntil([&] { return _lists.size() == 1; }, 10s));
  const auto day = _folder / "2024-04-01";
  // The filter is called from within the listing, so the flag is atomic. `exchange` lets the first
  // call alone write the extra file, as the filter would otherwise touch it again for each file in
  // that folder.
  std::atomic<bool> saved = false;
  // The file arrives while the first listing of the new folder runs.
  auto filter = [&](const std::filesystem::path& file) {
    if (file.parent_path() == day && !saved.exchange(true)) touch(day / "hulva_2024-04-01_11-00-00-000.tesmar");
    return archiveFileFilter(file);
  };
  // The first repository and its subscription are dropped before `_lists` is cleared, so that from
  // here on the lists come from `racing` alone.
  repository->close();
  _subscription = {};
  _lists.clear();
  auto racing = MeasurementArchiveRepository::create(_folder, filter, _clock);
  _subscription = racing->files().listen([this](const auto& files) { _lists.push_back(files); });
  // The first list must be out before the day folder is made; otherwise the folder would be part
  // of the start listing and not a change found later.
  ASSERT_TRUE(pumpUntil([&] { return !_lists.empty(); }, 10s));
  touch(day / "hulva_2024-04-01_10-00-00-000.tesmar");
  settle();
  // The two files are the one touched by the test and the one the filter saved during the listing.
  // The number of lists is left open, since the late file may need a further round.
  ASSERT_TRUE(pumpUntil([&] { return _lists.size() >= 2 && _lists.back().size() == 2; }, 10s))
      << (_lists.empty() ? 0 : _lists.back().size()) << " files listed";
  racing->close();
}

// Refuses the folders in `refused`, as the system does past its watch limit; watches the others.
class RefusingArchive : public MeasurementArchiveRepository {
 public:
  using MeasurementArchiveRepository::MeasurementArchiveRepository;
  std::set<std::filesystem::path> refused;

 protected:
  // The result is the list of folders that are not watched: those refused here plus those the real
  // watcher declines. The base is called only if there is something left to watch.
  QStringList watchFolders(const QStringList& folders) override {
    QStringList accepted, declined;
    for (const auto& folder : folders) (refused.contains(folder.toStdString()) ? declined : accepted).push_back(folder);
    if (!accepted.isEmpty()) declined += MeasurementArchiveRepository::watchFolders(accepted);
    return declined;
  }
};

TEST_F(MeasurementArchiveRepositoryTest, AFolderThatCannotBeWatchedIsListedOnceAndLookedAtAgainOnATimer) {
  touch(_folder / "2024-03-05" / "hulva_2024-03-05_10-00-00-000.tesmar");
  touch(_folder / "hulva_2024-03-06_10-00-00-000.tesmar");
  LogCapture log(archiveLog());
  // The derived class is constructed directly, so the start is made by hand. `refused` and the
  // listener have to be in place before `watchLocalDirectory`, or the first attempt would watch
  // the folder after all.
  auto repository = std::make_shared<RefusingArchive>(_folder, archiveFileFilter, _clock);
  repository->refused = {_folder};
  _subscription = repository->files().listen([this](const auto& files) { _lists.push_back(files); });
  repository->watchLocalDirectory();
  ASSERT_TRUE(pumpUntil([&] { return _lists.size() == 1; }, 10s));
  // The refused folder is listed in full; only its change events are lacking.
  EXPECT_EQ(_lists[0].size(), 2u);
  pumpFor(300ms);
  EXPECT_EQ(_lists.size(), 1u) << "listed again and again";
  EXPECT_EQ(log.count("Cannot watch the archive folder " + _folder.string() + "; it is listed again every 10 s instead"),
            1);

  // A file saved into the unwatched folder gives no event; the next look finds it.
  touch(_folder / "hulva_2024-03-07_10-00-00-000.tesmar");
  pumpFor(300ms);
  EXPECT_EQ(_clock.pendingTimers(), 1u);  // the look again, no debounce
  // The clock stops 1 ms short of the interval to show that nothing is listed early. The single
  // millisecond further down then completes it.
  _clock.advance(MeasurementArchiveRepository::kUnwatchedFolderRecheck - 1ms);
  pumpFor(100ms);
  EXPECT_EQ(_lists.size(), 1u);
  _clock.advance(1ms);
  ASSERT_TRUE(pumpUntil([&] { return _lists.size() == 2; }, 10s));
  EXPECT_EQ(names(_lists[1]).front(), "hulva_2024-03-07_10-00-00-000.tesmar");
  EXPECT_EQ(log.count("Cannot watch the archive folder"), 1) << "said once, not at every look";

  // Once the folder can be watched, its changes come as events again and the looks stop.
  repository->refused.clear();
  // The timer is armed anew after a look has finished. Advancing before it is pending would move
  // the clock past nothing and the third list would not come.
  ASSERT_TRUE(pumpUntil([&] { return _clock.pendingTimers() == 1; }, 10s));
  _clock.advance(MeasurementArchiveRepository::kUnwatchedFolderRecheck);
  ASSERT_TRUE(pumpUntil([&] { return _lists.size() == 3; }, 10s));
  pumpFor(200ms);
  // With the folder accepted, no repeat look stays scheduled. The list after the next file, the
  // fourth, therefore has to come from an event.
  EXPECT_EQ(_clock.pendingTimers(), 0u);
  touch(_folder / "hulva_2024-03-08_10-00-00-000.tesmar");
  settle();
  ASSERT_TRUE(pumpUntil([&] { return !_lists.empty() && _lists.back().size() == 4; }, 10s));
  repository->close();
}

TEST(MeasurementArchiveListingTest, OnlySupportedFilesThatPassTheFilter) {
  TempDir dir;
  // Only the extension decides here. The two raw recordings, the mask and the JSON file are left
  // out, while the configuration file and the upper-case text file stay in.
  for (const char* name : {"a.tesmar", "b.load", "c.pdo", "d.drevix", "A.TXT", "e.load_raw", "f.TESMAR_RAW",
                           "g.tesmarmask", "h.json", "i.tesmarconfig"}) {
    touch(dir / name);
  }
  // One link points back at the listed folder itself, the other at a listed file. Following the
  // first could descend into the same folder again and again, and following the second would show
  // one recording twice.
  std::filesystem::create_directory_symlink(dir.path(), dir / "loop");
  std::filesystem::create_symlink(dir / "a.tesmar", dir / "link.tesmar");
  // These names hold no date to order them by, so they are sorted by bytes for the comparison,
  // which puts "A.TXT" before "a.tesmar".
  auto listed = names(MeasurementArchiveRepository::listFolder(dir.path(), archiveFileFilter));
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<std::string>{"A.TXT", "a.tesmar", "b.load", "c.pdo", "d.drevix", "i.tesmarconfig"}));
  EXPECT_TRUE(MeasurementArchiveRepository::listFolder(dir / "missing", archiveFileFilter).empty());
}

TEST_F(MeasurementArchiveRepositoryTest, CopiesGoUnderTheirArchiveNameAndNeverReplaceOne) {
  auto repository = watch();
  touch(_dir / "240305_140709_AP01_0001.tesmar", "first");
  touch(_dir / "in" / "240305_999999_other.load", "second");
  auto copied = runTask(repository->copyFileToArchive(_dir / "240305_140709_AP01_0001.tesmar"));
  ASSERT_TRUE(copied.isSuccess()) << copied.toString();
  // From this name only the day is taken: 240305 becomes 2024-03-05, and the time part 140709 is
  // dropped in favour of midnight.
  EXPECT_EQ(copied.value(), _folder / "2024-03-05" / "hulva_2024-03-05_00-00-00-000.tesmar");
  EXPECT_EQ(readText(copied.value()), "first");
  // Same start time: refused, the archived file stays as it was, and nothing is left beside it.
  auto clash = runTask(repository->copyFileToArchive(_dir / "in" / "240305_999999_other.load"));
  EXPECT_TRUE(clash.isFailure());
  EXPECT_EQ(readText(copied.value()), "first");
  // A single entry means that neither the refused file nor a partly written copy remains in the
  // day folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(_folder / "2024-03-05"), {}), 1);
  EXPECT_TRUE(runTask(repository->copyFileToArchive(_dir / "missing.tesmar")).isFailure());
  repository->close();
}

TEST(MeasurementArchivePageStateTest, FilesSplitByDetectedKind) {
  installTestDrevixKey();
  TempDir dir;
  touch(dir / "hulva_2024-03-05_10-00-00-000.tesmar");
  const auto drevix = drevixPart(drevixWithComment("x"));
  // The same bytes are stored under both extensions. The content decides whether a .load counts as
  // valid: this one does, "junk.load" without a separator does not.
  writeBytes(dir / "hulva_2024-03-05_11-00-00-000.load", drevix);
  writeBytes(dir / "hulva_2024-03-05_11-00-00-000.drevix", drevix);  // imported: has a load of its name
  writeBytes(dir / "hulva_2024-03-05_12-00-00-000.drevix", drevix);
  touch(dir / "export.txt");
  touch(dir / "EXPORT.TXT");
  touch(dir / "junk.load", "no separator");
  const auto files = MeasurementArchiveRepository::listFolder(dir.path(), archiveFileFilter);
  // The cache belongs to the caller and is handed to both calls, so the second can use what the
  // first has found out.
  FileFormatCache formats;
  const auto state = pageStateOf(files, formats);
  EXPECT_TRUE(state.loaded);
  EXPECT_EQ(names(state.validFiles),
            (std::vector<std::string>{"hulva_2024-03-05_11-00-00-000.load", "hulva_2024-03-05_10-00-00-000.tesmar"}));
  EXPECT_EQ(names(state.tesmarFiles), (std::vector<std::string>{"hulva_2024-03-05_10-00-00-000.tesmar"}));
  EXPECT_EQ(names(state.drevixFiles).size(), 2u);
  // Of the two drevix files, the one of 11:00 has a .load with the same stem and counts as
  // imported; the one of 12:00 has none.
  EXPECT_EQ(names(state.unimportedFiles), (std::vector<std::string>{"hulva_2024-03-05_12-00-00-000.drevix"}));
  // The listing accepts "EXPORT.TXT", but the page state's text list takes the lower-case
  // extension only.
  EXPECT_EQ(names(state.asciiFiles), (std::vector<std::string>{"export.txt"}));
  ASSERT_EQ(state.months.size(), 1u);
  // The second list reads nothing again: every format comes from the cache.
  const auto cached = formats.size();
  EXPECT_EQ(pageStateOf(files, formats), state);
  EXPECT_EQ(formats.size(), cached);
}

TEST_F(MeasurementArchiveRepositoryTest, ThePageCubitFollowsTheListsWithOneSubscription) {
  touch(_folder / "hulva_2024-03-05_10-00-00-000.tesmar");
  auto repository = watch();
  auto cubit = std::make_shared<TesmarmeasurementArchiveCubit>(repository);
  EXPECT_FALSE(cubit->state().loaded);
  std::vector<MeasurementArchivePageState> states;
  auto subscription = cubit->stream().listen([&](const auto& state) { states.push_back(state); });
  // `init` is called twice on purpose. One state for the start and one for the added file make
  // two; a second subscription would deliver the lists twice.
  cubit->init();
  cubit->init();
  ASSERT_TRUE(pumpUntil([&] { return !states.empty(); }, 10s));
  EXPECT_EQ(states.back().tesmarFiles.size(), 1u);
  touch(_folder / "hulva_2024-03-06_10-00-00-000.tesmar");
  settle();
  ASSERT_TRUE(pumpUntil([&] { return states.back().tesmarFiles.size() == 2; }, 10s));
  pumpFor(100ms);
  EXPECT_EQ(states.size(), 2u);
  // The cubit is closed before the repository whose lists it follows.
  cubit->close();
  repository->close();
}

}  // namespace
}  // namespace quantorium
