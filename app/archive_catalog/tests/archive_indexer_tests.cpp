// The archive indexer over a real index and a real worker: background runs in batches with their
// progress on a virtual clock, restarts that read only what changed, stale files, the in-memory
// limit, recreation during a run, an unavailable index, single-file requests and stored errors.
#include <gtest/gtest.h>

#include "archive_catalog/archive_indexer_bloc.h"
#include "archive_fixtures.h"
#include "index_test_support.h"
#include "log_capture.h"
#include "foundation/named_loggers.h"
#include "temp_dir.h"
#include "tesmar_container_fixture.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// A key store that stays locked: reading and writing both fail, so an index that needs its key
// cannot be opened. The read reports a failure, which its return type keeps apart from a
// successful read that finds no value.
class LockedKeyStorage final : public SecureKeyStorage {
 public:
  Result<std::string, std::optional<std::string>> read(const std::string&) override { return Failure(std::string("locked")); }
  Result<std::string> write(const std::string&, const std::string&) override { return Failure(std::string("locked")); }
  std::string description() const override { return "a locked store"; }
};

// The part of a progress event that a test can compare exactly. The time left and the flag for an
// unavailable index are left out, so events that differ only in those count as equal.
struct ProgressPoint {
  int processed;
  int total;
  bool running;
  ArchiveIndexOperation operation;
  bool operator==(const ProgressPoint&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ProgressPoint& p) {
  return out << "(" << p.processed << "/" << p.total << (p.running ? " running " : " idle ") << toString(p.operation) << ")";
}

class ArchiveIndexerTest : public ::testing::Test {
 protected:
  // Closes the indexers while the clock, the probe and the recorded lists still exist. The
  // indexers hold a pointer to the clock, and the progress listener writes into this fixture.
  ~ArchiveIndexerTest() override { closeAll(); }

  // Each call opens another indexer over the same folder, clock and probe, and by default the same
  // key store. Calling it after closeAll() therefore acts as a restart of the application over the
  // index left on disk. Passing null keys selects the fixture's file store.
  std::shared_ptr<ArchiveIndexerBloc> start(std::shared_ptr<SecureKeyStorage> keys = nullptr) {
    auto indexer = ArchiveIndexerBloc::create(_dir / kArchiveIndexFolderName, testStorage(_dir.path()),
                                              {keys ? keys : _keys, &_clock, probeReaders(_probe)});
    // Only the raw events are cleared here. A test that restarts and looks at _points again has to
    // clear that list itself.
    _progress.clear();
    _progressSubscription = indexer->progress().listen([this](const ArchiveIndexProgress& p) {
      _progress.push_back(p);
      ProgressPoint point{p.processed, p.total, p.isRunning, p.operation};
      // Repeats in a row collapse into one point, so the expected sequence does not depend on how
      // often the same counts are reported.
      if (_points.empty() || !(_points.back() == point)) _points.push_back(point);
    });
    _indexers.push_back(indexer);
    return indexer;
  }

  // The subscription goes first, so nothing reported during closing is recorded. Each close is
  // then waited for before the indexers are released. A second call finds an empty list, which
  // lets a test close early and the destructor close again.
  void closeAll() {
    _progressSubscription.cancel();
    for (auto& indexer : _indexers) runTask(indexer->closeAsync());
    _indexers.clear();
  }

  // Numbering starts at 1000 to keep the names equally long, so their text order is also their
  // creation order: 450 files give f1000.load to f1449.load. The same number goes into the file's
  // content.
  std::vector<std::string> forceFiles(int count, const std::string& prefix = "f") {
    std::vector<std::string> paths;
    for (int i = 0; i < count; ++i) {
      paths.push_back((_dir / "load" / (prefix + std::to_string(1000 + i) + ".load")).string());
      writeForceFile(paths.back(), 1000 + i);
    }
    return paths;
  }

  // Lets the running batch's pause pass on the virtual clock.
  void passPause() {
    // The timer has to exist before the clock moves. Time advanced earlier would not count towards
    // a pause that begins afterwards, and the batch would go on waiting.
    ASSERT_TRUE(pumpUntil([&] { return _clock.pendingTimers() > 0; }, 30s));
    _clock.advance(ArchiveIndexerBloc::kBatchPause);
  }

  // Also true before a run has begun, so a test that has not yet seen the run start must check a
  // result as well, such as the number of entries.
  bool idle(const ArchiveIndexerBloc& indexer) { return !indexer.currentProgress().isRunning; }

  // Lets every pause and poll pass on the virtual clock until the condition holds.
  bool advanceUntil(const std::function<bool()>& condition) {
    // The condition is checked before the clock is touched, so virtual time stops once it holds.
    // Without a pending timer the clock stays put while the worker is busy, and pumpUntil tries
    // again.
    return pumpUntil(
        [&] {
          if (condition()) return true;
          if (_clock.pendingTimers() > 0) _clock.advance(ArchiveIndexerBloc::kBatchPause);
          return false;
        },
        60s);
  }

  // Rows in the index, counted by a cache of its own (a cache remembers its first count).
  std::int64_t rowsInIndex() {
    // Opens the same folder with _keys, so an indexer started with another store must share its
    // key file for this to work. Callers wait for writesFinished() first, since rows still being
    // written would be missing from the count.
    ArchiveIndexCache fresh(_dir / kArchiveIndexFolderName, _keys, _clock);
    return runTask(fresh.entryCount()).value();
  }
  // Declared first because the key store below builds its path from it; members are initialised in
  // this order and destroyed in reverse.
  TempDir _dir;
  std::shared_ptr<SecureKeyStorage> _keys = std::make_shared<FileSecureKeyStorage>(_dir / "keys.json");
  VirtualClock _clock;
  // Shared by the indexers a test starts, so its read count runs on across restarts. A restart
  // that reads nothing leaves the number unchanged.
  std::shared_ptr<ReaderProbe> _probe = std::make_shared<ReaderProbe>();
  std::vector<std::shared_ptr<ArchiveIndexerBloc>> _indexers;
  std::vector<ArchiveIndexProgress> _progress;
  std::vector<ProgressPoint> _points;
  Subscription _progressSubscription;
};

TEST_F(ArchiveIndexerTest, AFirstStartIndexesInBatchesWithProgressAndTimeLeft) {
  const auto paths = forceFiles(450);
  LogCapture capture(archiveLog());
  // With the gate closed the readers stop inside the first batch, which lets the test decide how
  // much virtual time that batch takes.
  _probe->gateOpen = false;
  auto indexer = start();
  indexer->add(UpsertMetadataInCacheFor{paths, std::string(".load")});
  // Two held reads mean that the batch is in the worker. No batch has finished yet, so there is no
  // pace from which to estimate the time left.
  ASSERT_TRUE(pumpUntil([&] { return _probe->held == 2; }, 30s));
  EXPECT_EQ(indexer->currentProgress().remaining, std::nullopt);
  _clock.advance(10s);  // the first batch takes ten seconds
  _probe->gateOpen = true;
  ASSERT_TRUE(pumpUntil([&] { return indexer->currentProgress().processed == 200; }, 60s));
  // 200 files in 10 s make 50 ms a file; the 250 files still to do therefore need 12.5 s.
  EXPECT_EQ(indexer->currentProgress().remaining, std::optional<std::chrono::microseconds>(12'500'000us));
  passPause();
  ASSERT_TRUE(pumpUntil([&] { return indexer->currentProgress().processed == 400; }, 60s));
  passPause();
  ASSERT_TRUE(pumpUntil([&] { return indexer->currentProgress().processed == 450; }, 60s));
  // The last batch is followed by a pause too, so the run becomes idle only after the clock has
  // moved once more.
  passPause();
  ASSERT_TRUE(pumpUntil([&] { return idle(*indexer); }, 60s));
  const auto indexing = ArchiveIndexOperation::indexing;
  // The first point is the idle state before the files are counted. At the end the operation stays
  // at saving and only the running flag drops.
  EXPECT_EQ(_points, (std::vector<ProgressPoint>{{0, 0, false, indexing},
                                                 {0, 450, true, indexing},
                                                 {200, 450, true, indexing},
                                                 {400, 450, true, indexing},
                                                 {450, 450, true, indexing},
                                                 {450, 450, true, ArchiveIndexOperation::saving},
                                                 {450, 450, false, ArchiveIndexOperation::saving}}));
  // 450 files make batches of 200, 200 and 50.
  EXPECT_EQ(capture.count("[ArchiveIndexer] applying batch update count="), 3);
  EXPECT_TRUE(capture.contains("[ArchiveIndexer] processing batch size=50 remaining=0"));
  EXPECT_EQ(_probe->reads.load(), 450);
  EXPECT_EQ(indexer->state().size(), 450u);
  // The run can be idle while rows are still on their way to the index, so the count has to wait
  // for the writes.
  runTask(indexer->cache().writesFinished());
  EXPECT_EQ(rowsInIndex(), 450);

  // A second start finds everything current: nothing is queued or read.
  closeAll();
  _points.clear();
  indexer = start();
  indexer->add(UpsertMetadataInCacheFor{paths, std::string(".load")});
  // Without a run there is no change of progress to wait for. The log line shows that the listing
  // was compared with the index and that none of the 450 files needs a refresh.
  ASSERT_TRUE(pumpUntil([&] { return capture.count("archive refresh event ext=.load files=450 refresh=0") == 1; }, 30s));
  EXPECT_EQ(_probe->reads.load(), 450);
  for (const auto& point : _points) EXPECT_FALSE(point.running) << point;
}

TEST_F(ArchiveIndexerTest, CloseDuringARunStopsTheWorkerWithinTheBatch) {
  const auto paths = forceFiles(450);
  _probe->gateOpen = false;
  auto indexer = start();
  indexer->add(UpsertMetadataInCacheFor{paths, std::string(".load")});
  ASSERT_TRUE(pumpUntil([&] { return _probe->held == 2; }, 30s));
  // The close is requested while both reads are still held, and the gate opens only afterwards. In
  // the other order the batch could finish before the close arrives.
  auto closing = indexer->closeAsync();
  _probe->gateOpen = true;
  runTask(std::move(closing));
  // Real time passes here, so that a worker still running after the close would have the chance to
  // read more files and be noticed.
  pumpFor(200ms);
  // Only the two reads already in progress may complete; the other 198 files of the batch must not
  // be started.
  EXPECT_LE(_probe->reads.load(), 2);
  EXPECT_TRUE(indexer->isClosed());
  EXPECT_EQ(indexer->state().size(), 0u) << "the running batch's results are not applied";
}

// A recording pauses the background indexing: the batch already in the worker finishes, no
// further one starts until every pause has been resumed, and then the rest is indexed.
TEST_F(ArchiveIndexerTest, APausedIndexerStartsNoBatchUntilResumed) {
  const auto paths = forceFiles(450);
  _probe->gateOpen = false;
  auto indexer = start();
  indexer->add(UpsertMetadataInCacheFor{paths, std::string(".load")});
  ASSERT_TRUE(pumpUntil([&] { return _probe->held == 2; }, 30s));
  indexer->pauseBackgroundIndexing();
  // Pauses are counted: after two of them, one resume still leaves the indexer paused.
  indexer->pauseBackgroundIndexing();
  _probe->gateOpen = true;
  ASSERT_TRUE(pumpUntil([&] { return indexer->currentProgress().processed == 200; }, 60s));
  // Lets the ordinary pause between batches pass, so that from here on only the outstanding
  // recording pause can hold back the second batch.
  passPause();
  indexer->resumeBackgroundIndexing();
  pumpFor(300ms);
  EXPECT_TRUE(indexer->isBackgroundIndexingPaused());
  EXPECT_EQ(_probe->reads.load(), 200);
  EXPECT_EQ(indexer->currentProgress().processed, 200);

  // This resume matches the second pause, and the remaining 250 files are read without a new
  // request.
  indexer->resumeBackgroundIndexing();
  EXPECT_FALSE(indexer->isBackgroundIndexingPaused());
  ASSERT_TRUE(advanceUntil([&] { return idle(*indexer); }));
  EXPECT_EQ(_probe->reads.load(), 450);
  EXPECT_EQ(indexer->state().size(), 450u);
}

TEST_F(ArchiveIndexerTest, StaleFilesLoseTheirEntryAndRow) {
  auto paths = forceFiles(3);
  auto indexer = start();
  indexer->add(UpsertMetadataInCacheFor{paths, std::string(".load")});
  passPause();
  ASSERT_TRUE(pumpUntil([&] { return idle(*indexer) && indexer->state().size() == 3; }, 30s));
  std::filesystem::remove(paths[1]);
  // Copied before the erase, which moves the third file into position 1; paths[1] would then name
  // a file that still exists.
  const auto gone = paths[1];
  paths.erase(paths.begin() + 1);
  indexer->add(UpsertMetadataInCacheFor{paths, std::string(".load")});
  ASSERT_TRUE(pumpUntil([&] { return indexer->state().size() == 2; }, 30s));
  EXPECT_EQ(indexer->state().find(gone), nullptr);
  // Removing a row is a write as well, so the index is asked only after the writes are done.
  runTask(indexer->cache().writesFinished());
  EXPECT_TRUE(runTask(indexer->catalogEntries({gone})).empty());
  EXPECT_EQ(runTask(indexer->catalogEntries({paths[0]})).size(), 1u);
  // Drevix and text files of the force folder never reach the indexer.
  const auto events = loadFolderEvents({"/a/x.load", "/a/y.PDO", "/a/z.drevix", "/a/t.txt"});
  // The two accepted extensions give one event each. The extension matches regardless of case,
  // while the path keeps its own spelling.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].paths, std::vector<std::string>{"/a/x.load"});
  EXPECT_EQ(events[1].paths, std::vector<std::string>{"/a/y.PDO"});
  EXPECT_EQ(tesmarFolderEvents({"/a/m.TESMAR", "/a/m.txt"})[0].paths, std::vector<std::string>{"/a/m.TESMAR"});
}

TEST_F(ArchiveIndexerTest, TheStateKeepsTheFiveHundredMostRecent) {
  const auto paths = forceFiles(600);
  auto indexer = start();
  indexer->add(UpsertMetadataInCacheFor{paths, std::string(".load")});
  // 600 files make three batches of 200, each followed by a pause.
  for (int batch = 0; batch < 3; ++batch) passPause();
  ASSERT_TRUE(pumpUntil([&] { return idle(*indexer); }, 60s));
  const auto& entries = indexer->state().pathToMetadata();
  ASSERT_EQ(entries.size(), 500u);
  // Entries run from oldest to newest. With room for 500, the first 100 of the 600 are dropped, so
  // the list starts at paths[100].
  EXPECT_EQ(entries.front().first, paths[100]);
  EXPECT_EQ(entries.back().first, paths[599]);
  // An entry dropped from memory comes back from the index.
  std::vector<MetadataState> seen;
  auto subscription = indexer->metadataFor(paths[0], [&](const MetadataState& s) { seen.push_back(s); });
  ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }, 30s));
  EXPECT_TRUE(seen.back().isLoaded());
  // Still one read per file: the dropped entry was restored without opening its file again.
  EXPECT_EQ(_probe->reads.load(), 600);
}

TEST_F(ArchiveIndexerTest, RecreationDuringARunDropsTheBatchAndIndexesAgain) {
  const auto paths = forceFiles(250);
  _probe->gateOpen = false;
  auto indexer = start();
  indexer->add(UpsertMetadataInCacheFor{paths, std::string(".load")});
  ASSERT_TRUE(pumpUntil([&] { return _probe->held == 2; }, 30s));
  // Requested while the first batch of 200 is held in the worker, so the recreation has to deal
  // with results that belong to the old index.
  auto recreation = indexer->recreateIndex(paths);
  _probe->gateOpen = true;
  // The running batch ends with its pause, then the recreation goes ahead.
  ASSERT_TRUE(advanceUntil([&] { return idle(*indexer) && indexer->state().size() == 250; }));
  // Waited for only after the clock has been advanced. The recreation depends on the batch's
  // pause, which does not pass while virtual time stands still.
  EXPECT_TRUE(runTask(std::move(recreation)).isSuccess());
  EXPECT_EQ(_probe->reads.load(), 200 + 250) << "the first batch, then every file again";
  runTask(indexer->cache().writesFinished());
  EXPECT_EQ(rowsInIndex(), 250);
}

TEST_F(ArchiveIndexerTest, WithoutTheIndexFilesAreStillRead) {
  const auto paths = forceFiles(1);
  auto indexer = start(std::make_shared<LockedKeyStorage>());
  ASSERT_TRUE(pumpUntil([&] { return indexer->currentProgress().cacheUnavailable; }, 30s));
  // Queries answer with empty results when there is no index, so callers need no separate path for
  // that case.
  EXPECT_TRUE(runTask(indexer->catalogEntries(paths)).empty());
  EXPECT_TRUE(runTask(indexer->searchIndexedPaths("c")).empty());
  std::vector<MetadataState> seen;
  auto subscription = indexer->metadataFor(paths[0], [&](const MetadataState& s) { seen.push_back(s); });
  // With no stored entry to show, the listener first gets the loading state and then the result
  // read from the file.
  ASSERT_TRUE(pumpUntil([&] { return seen.size() == 2; }, 30s));
  EXPECT_TRUE(seen[0].isLoading());
  EXPECT_TRUE(seen[1].isLoaded());
  EXPECT_NE(indexer->getMetadata<OmbrilexMetadata>(paths[0]), nullptr);
  // The metadata is asked for by type: an entry that holds another kind gives null, just as a
  // missing entry would.
  EXPECT_EQ(indexer->getMetadata<archive::TesmarMetadata>(paths[0]), nullptr);
}

TEST_F(ArchiveIndexerTest, AnIndexWhoseKeyStoreWasLockedIsUsedOnceTheStoreOpens) {
  const auto paths = forceFiles(3);
  // Uses the same key file as the fixture's own store, so that rowsInIndex() can later open the
  // index this indexer creates.
  auto keys = std::make_shared<LockableKeyStorage>(_dir / "keys.json");
  keys->setLocked(true);
  auto indexer = start(keys);
  ASSERT_TRUE(pumpUntil([&] { return indexer->currentProgress().cacheUnavailable; }, 30s));
  keys->setLocked(false);
  // The next listing is what follows the unlocking; no restart is needed for the index to be
  // opened and the flag to clear.
  indexer->add(UpsertMetadataInCacheFor{paths, std::string(".load")});
  ASSERT_TRUE(advanceUntil([&] { return indexer->state().size() == 3 && idle(*indexer); }));
  EXPECT_FALSE(indexer->currentProgress().cacheUnavailable);
  runTask(indexer->cache().writesFinished());
  EXPECT_EQ(rowsInIndex(), 3);
}

// A save copies the recording into the archive, which lists and indexes it at once, and then
// writes what the user typed into it: the listing that follows groups it by what it now holds.
TEST_F(ArchiveIndexerTest, AFileThatChangedAfterItWasIndexedIsReadAgainWhenItIsListed) {
  const auto file = _dir / "tesmar_data" / "2023-11-14" / "hulva_2023_11_14_22_13_20_streamed_and_unsynced.tesmar";
  testing::Recording recording;
  recording.devices.push_back({testing::sampleConfiguration("TESMAR-0042"), 10ms, 101});
  testing::writeRecording(file, recording);
  auto indexer = start();
  // Gives nullopt both for a missing entry and for a recording without an identification. The
  // first wait therefore also checks that the metadata is there before the empty result is taken
  // as the file's content.
  const auto identificationOf = [&]() -> std::optional<MeasurementIdentification> {
    const auto* tesmar = indexer->getMetadata<archive::TesmarMetadata>(file.string());
    if (!tesmar) return std::nullopt;
    return tesmar->report.metadata.measurementIdentification();
  };
  indexer->add(UpsertMetadataInCacheFor{{file.string()}, std::string(".tesmar")});
  ASSERT_TRUE(advanceUntil([&] { return idle(*indexer) && indexer->getMetadata<archive::TesmarMetadata>(file.string()); }));
  EXPECT_EQ(identificationOf(), std::nullopt);

  const MeasurementIdentification typed(MeasurementIdentificationField{"P-0042", "Patient"}, std::nullopt, std::nullopt, std::nullopt);
  recording.metadata = recording.metadata.withMeasurementIdentification(typed);
  // The new version is written beside the recording and then renamed over it, so a reader finds
  // either the old file or the complete new one.
  const auto labelled = file.string() + ".labelled";
  testing::writeRecording(labelled, recording);
  std::filesystem::rename(labelled, file);
  // Moves the modification time clearly forward, so the change shows even where the file system
  // stores times coarsely and both versions were written within the same tick.
  std::filesystem::last_write_time(file, std::filesystem::last_write_time(file) + 2s);
  indexer->add(UpsertMetadataInCacheFor{{file.string()}, std::string(".tesmar")});
  EXPECT_TRUE(advanceUntil([&] { return identificationOf() == typed; })) << "still " << (identificationOf() ? "another" : "none");
}

TEST_F(ArchiveIndexerTest, ASingleFileRequestForACompleteEntryDoesNothing) {
  const auto paths = forceFiles(1);
  auto indexer = start();
  Completer<bool> first;
  indexer->add(UpsertMetadataInCacheForSingleFile{paths[0], first});
  EXPECT_TRUE(runTask(first.future()));
  ASSERT_NE(indexer->state().find(paths[0]), nullptr);
  EXPECT_TRUE(indexer->state().find(paths[0])->isLoaded());
  Completer<bool> again;
  // The second request still completes its future with true, so a caller waiting on it is not left
  // hanging, but the read count stays at 1.
  indexer->add(UpsertMetadataInCacheForSingleFile{paths[0], again});
  EXPECT_TRUE(runTask(again.future()));
  EXPECT_EQ(_probe->reads.load(), 1);
  runTask(indexer->cache().writesFinished());
  EXPECT_EQ(runTask(indexer->searchIndexedPaths(std::filesystem::path(paths[0]).filename().string())), paths);
}

TEST_F(ArchiveIndexerTest, AStoredErrorIsReadAgainOnlyAfterTheRetryInterval) {
  const auto broken = (_dir / "tesmar" / "broken.tesmar").string();
  std::filesystem::create_directories(std::filesystem::path(broken).parent_path());
  // Three bytes are no readable recording, so the request ends in an error entry, which is also
  // stored in the index.
  writeBytes(broken, Bytes{1, 2, 3});
  auto indexer = start();
  Completer<bool> done;
  indexer->add(UpsertMetadataInCacheForSingleFile{broken, done});
  runTask(done.future());
  ASSERT_TRUE(indexer->state().find(broken)->isError());
  // Closing drops the state in memory; the error seen after the restart can then come only from
  // the index.
  closeAll();

  LogCapture capture(archiveLog());
  indexer = start();
  std::vector<MetadataState> seen;
  auto subscription = indexer->metadataFor(broken, [&](const MetadataState& s) { seen.push_back(s); });
  ASSERT_TRUE(pumpUntil([&] { return !seen.empty(); }, 30s));
  EXPECT_TRUE(seen[0].isError()) << "the card gets the stored error";
  // Real time passes while the virtual clock stands still, so the retry interval has not begun to
  // elapse for the indexer.
  pumpFor(300ms);
  EXPECT_EQ(capture.count("single-file request path=broken.tesmar"), 0) << "not due yet";
  subscription.cancel();
  // Advances by exactly the interval, which checks that the error is due at the boundary and not
  // only after it.
  _clock.advance(ArchiveIndexCache::kErrorRetryInterval);
  seen.clear();
  subscription = indexer->metadataFor(broken, [&](const MetadataState& s) { seen.push_back(s); });
  // The new subscription led to another read, which failed again since the file is unchanged.
  ASSERT_TRUE(pumpUntil([&] { return capture.count("single-file failed path=broken.tesmar") == 1; }, 30s));
}

}  // namespace
}  // namespace quantorium
