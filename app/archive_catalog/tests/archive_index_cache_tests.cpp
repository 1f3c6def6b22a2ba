// The encrypted archive index on disk: schema on an older table, row writes and derived columns,
// the refresh rule on a virtual clock, catalog, search, retain, recreate, the older JSON cache,
// and the sqlcipher shell opening the same file with the raw key.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>
#include <nlohmann/json.hpp>

#include "archive_catalog/archive_index_cache.h"
#include "archive_catalog/sqlcipher_connection.h"
#include "core/file_encryption_repository.h"
#include "foundation/stranded_workers.h"
#include "foundation/worker.h"
#include "index_test_support.h"
#include "temp_dir.h"
#include "tesmar_files_test_support.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

struct SensorValues {
  std::string device;
  std::optional<double> forceN;
  std::optional<double> pressureKpa;
};

// Builds a loaded state with values the tests can foretell: the id is "id-" plus startMs, and
// every sensor gets "left" and "SKU-7". The header spans one second from startMs whatever
// durationSeconds says, so a stored duration of 12 comes from the summary, not from the header.
MetadataState loadedState(std::int64_t startMs, std::string comment, std::optional<MeasurementIdentification> identification,
                          int durationSeconds, std::vector<SensorValues> sensors, int version = archiveCardSummaryVersion) {
  RawTesmarMeasurementInformation info;
  info.mainHeader = TesmarMeasurementMainHeader(DateTime::local(startMs * 1000), DateTime::local((startMs + 1000) * 1000), 1000,
                                                std::move(comment), {});
  info.id = "id-" + std::to_string(startMs);
  info.metadata = TesmarMetadata({}, std::move(identification), nullptr);
  ArchiveCardSummary summary{durationSeconds, version, {}};
  for (const auto& sensor : sensors) {
    ArchiveSensorCardSummary s;
    s.deviceName = sensor.device;
    s.chirality = "left";
    s.geometryName = "SKU-7";
    s.maximumForceN = sensor.forceN;
    s.maximumPressureKpa = sensor.pressureKpa;
    summary.sensorSummaries.push_back(s);
  }
  return MetadataState::loaded(MeasurementMetadata(archive::TesmarMetadata{info, summary}));
}

// Milliseconds of a local wall-clock time, so that the dates typed into searches match in whatever
// time zone the tests run.
std::int64_t localMs(int y, int mo, int d, int h = 0, int mi = 0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(localDateTime(y, mo, d, h, mi).time_since_epoch()).count();
}

// Refuses reads and writes alike, so a key can be neither found nor created.
class FailingKeyStorage final : public SecureKeyStorage {
 public:
  Result<std::string, std::optional<std::string>> read(const std::string&) override { return Failure(std::string("locked")); }
  Result<std::string> write(const std::string&, const std::string&) override { return Failure(std::string("locked")); }
  std::string description() const override { return "a locked store"; }
};

// Gives each test a folder, a key store, a cache on a clock that moves only when told, and helpers
// that write real files and read the stored rows past the cache. The clock starts at 2024-01-10
// 10:00, which is the updated_at the tests expect.
class ArchiveIndexCacheTest : public ::testing::Test {
 protected:
  ArchiveIndexCacheTest() : _clock(localDateTime(2024, 1, 10, 10, 0)) {}

  // A real file is needed, because the cache stores its size and modification time and compares
  // them later. The default content is 4 bytes; sub-folders in the name are created.
  std::string file(const std::string& name, const std::string& content = "data") {
    const auto path = _dir / "archive" / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // Asks for the key under the cache's own name and store, so whichever side comes first creates
  // it and both use the same 32 bytes.
  std::string rawKey() {
    return FileEncryptionRepository::getOrCreateRawKeyBytes(kArchiveIndexKeyName, 32, _keys.get()).value();
  }

  // Opens with the default mode, which would create an empty file, so the cache must have made its
  // table before.
  SqlCipherConnection connection() { return SqlCipherConnection::open(_sqlCipher, _cache->databasePath(), rawKey()).value(); }

  // One column of one row, as text ("NULL" for null).
  std::string column(const std::string& path, const std::string& name) {
    auto db = connection();
    // A column name cannot be a bound parameter, so it is spliced in; the path is bound. "<no
    // row>" keeps a missing row apart from a NULL value.
    auto select = db.prepare("SELECT " + name + " AS v FROM measurements WHERE path = ?1").value();
    select.bind(1, std::string_view(path));
    if (!select.step().value()) return "<no row>";
    if (auto integer = select.integer("v"); integer && select.text("v") == std::to_string(*integer)) return std::to_string(*integer);
    return select.text("v").value_or("NULL");
  }

  void upsert(std::vector<std::pair<std::string, MetadataState>> entries) {
    auto written = runTask(_cache->upsert(std::move(entries)));
    ASSERT_TRUE(written.isSuccess()) << written.toString();
  }

  std::vector<std::string> search(const std::string& text) { return runTask(_cache->search(text)).value(); }

  // Members are built in this order and destroyed in reverse: _cache comes last because its
  // initializer uses _dir, _keys and _clock, and it is gone before the folder it works in.
  TempDir _dir;
  // The tests' own connections, beside the cache's.
  SqlCipherLibrary _sqlCipher;
  std::shared_ptr<SecureKeyStorage> _keys = std::make_shared<FileSecureKeyStorage>(_dir / "keys.json");
  VirtualClock _clock;
  std::unique_ptr<ArchiveIndexCache> _cache = std::make_unique<ArchiveIndexCache>(_dir / kArchiveIndexFolderName, _keys, _clock);
};

TEST_F(ArchiveIndexCacheTest, AnOlderTableGetsEveryColumnAndIndexAndLosesItsTriggers) {
  {
    // The old table is made by hand before the cache first touches the file, with six columns and
    // a trigger. The inner scope closes this connection before the cache opens its own.
    std::filesystem::create_directories(_cache->folder());
    auto db = SqlCipherConnection::open(_sqlCipher, _cache->databasePath(), rawKey()).value();
    ASSERT_TRUE(db.execute("CREATE TABLE measurements (path TEXT PRIMARY KEY NOT NULL, extension TEXT NOT NULL, "
                           "metadata_json TEXT NOT NULL, search_text TEXT NOT NULL, updated_at INTEGER NOT NULL, "
                           "comment TEXT)").isSuccess());
    ASSERT_TRUE(db.execute("CREATE TRIGGER measurements_search_insert AFTER INSERT ON measurements BEGIN SELECT 1; END")
                    .isSuccess());
  }
  EXPECT_EQ(runTask(_cache->entryCount()).value(), 0);
  auto db = connection();
  auto info = db.prepare("PRAGMA table_info(measurements)").value();
  std::vector<std::string> columns;
  while (info.step().value()) columns.push_back(*info.text("name"));
  // The six old columns keep their place and the 18 new ones follow, as columns added to an
  // existing table do.
  EXPECT_EQ(columns, (std::vector<std::string>{"path", "extension", "metadata_json", "search_text", "updated_at", "comment",
                                               "status", "file_size", "modified_ms", "start_ms", "duration_seconds",
                                               "measurement_id", "id1", "id2", "id3", "id4", "id1_name", "id2_name",
                                               "id3_name", "id4_name", "sensor_search", "force_search", "pressure_search",
                                               "summary_version"}));
  // The primary key's own index has a name that begins with sqlite_autoindex, so the pattern
  // leaves it out. The trigger made above would show in this list if it had stayed.
  auto objects = db.prepare("SELECT type, name FROM sqlite_master WHERE type IN ('index', 'trigger') AND name LIKE "
                            "'measurements_%' ORDER BY name").value();
  std::vector<std::string> names;
  while (objects.step().value()) names.push_back(*objects.text("type") + " " + *objects.text("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"index measurements_extension_idx", "index measurements_id1_idx",
                                             "index measurements_id2_idx", "index measurements_id3_idx",
                                             "index measurements_id4_idx", "index measurements_search_idx",
                                             "index measurements_start_idx"}));
}

TEST_F(ArchiveIndexCacheTest, RowsCarryTheDerivedColumnsAndAnErrorClearsThem) {
  const auto path = file("a.tesmar", "12345");
  const MeasurementIdentification identification({{"P-7", "Patient"}}, std::nullopt, std::nullopt, {{"V2", "Visit"}});
  upsert({{path, loadedState(localMs(2023, 12, 24, 9, 30), "heel", identification, 12,
                             {{"TESMAR-1", 511.7, 345.2}, {"TESMAR-2", std::nullopt, 99.5}})}});
  // Forces and pressures are stored rounded with their unit: 511.7 becomes 512N, 345.2 becomes
  // 345kPa and 99.5 becomes 100kPa. The second sensor has no force, so force_search holds one
  // entry. \x1f separates entries; the literal "345kPa\x1f" is split from "100kPa" because a hex
  // escape would swallow the digits that follow.
  const std::pair<const char*, std::string> expected[] = {
      {"extension", ".tesmar"}, {"status", "0"}, {"file_size", "5"}, {"duration_seconds", "12"},
      {"comment", "heel"}, {"id1", "P-7"}, {"id1_name", "Patient"}, {"id2", "NULL"}, {"id4", "V2"},
      {"sensor_search", "TESMAR-1\x1fleft\x1fSKU-7\x1fTESMAR-2\x1fleft\x1fSKU-7"}, {"force_search", "512N"},
      {"pressure_search", "345kPa\x1f" "100kPa"}, {"summary_version", "5"}, {"search_text", ""},
      {"measurement_id", "id-" + std::to_string(localMs(2023, 12, 24, 9, 30))},
      {"updated_at", std::to_string(localMs(2024, 1, 10, 10, 0))}};
  for (const auto& [name, value] : expected) EXPECT_EQ(column(path, name), value) << name;
  // Four bytes more make the size 5 + 4 = 9. The error state must take the new size yet clear what
  // came from the loaded measurement, comment and summary_version included.
  std::ofstream(path, std::ios::app) << "more";
  upsert({{path, MetadataState::error()}});
  for (const char* name : {"start_ms", "duration_seconds", "measurement_id", "comment", "id1", "id4_name", "sensor_search",
                           "force_search", "pressure_search", "summary_version"}) {
    EXPECT_EQ(column(path, name), "NULL") << name;
  }
  EXPECT_EQ(column(path, "status"), "1");
  EXPECT_EQ(column(path, "file_size"), "9");
  EXPECT_EQ(runTask(_cache->entryCount()).value(), 1);
  EXPECT_EQ(runTask(_cache->stateForPath(path)), std::optional<MetadataState>(MetadataState::error()));
}

TEST_F(ArchiveIndexCacheTest, TheRefreshRule) {
  const auto current = file("current.tesmar");
  const auto oldVersion = file("v4.tesmar");
  const auto noVersion = file("nov.tesmar");
  const auto touched = file("touched.tesmar");
  const auto failed = file("failed.tesmar");
  const auto unknown = file("new.tesmar");
  // Never created on disk, though a row for it is written below; without a file there is nothing
  // to refresh.
  const std::string gone = (_dir / "archive" / "gone.tesmar").string();
  auto state = loadedState(1, "", std::nullopt, 1, {});
  RawTesmarMeasurementInformation bare;
  upsert({{current, state},
          {oldVersion, loadedState(1, "", std::nullopt, 1, {}, 4)},
          {noVersion, MetadataState::loaded(MeasurementMetadata(archive::TesmarMetadata{bare, std::nullopt}))},
          {touched, state},
          {failed, MetadataState::error()},
          {gone, state}});
  std::filesystem::last_write_time(touched, std::filesystem::last_write_time(touched) + 2s);
  // The answer keeps the order of this list, which is why failed later turns up between touched
  // and unknown.
  const std::vector<std::string> all{current, oldVersion, noVersion, touched, failed, unknown, gone};
  auto due = [&] { return runTask(_cache->pathsNeedingRefresh(all)).value(); };
  // Due are a summary version of 4 where 5 is current, a missing version, a changed time and a
  // path without a row. The error is too recent, current matches and gone has no file.
  EXPECT_EQ(due(), (std::vector<std::string>{oldVersion, noVersion, touched, unknown}));
  // One millisecond short of 300,000, so the bound itself is tested from both sides.
  _clock.advance(std::chrono::milliseconds(299'999));
  EXPECT_EQ(due(), (std::vector<std::string>{oldVersion, noVersion, touched, unknown}));
  _clock.advance(1ms);  // five minutes after the error was written
  EXPECT_EQ(due(), (std::vector<std::string>{oldVersion, noVersion, touched, failed, unknown}));
  // A stored state is given out only while it fits the file: touched has another time and gone no
  // file, so both give nullopt.
  EXPECT_EQ(runTask(_cache->stateForPath(current)), std::optional<MetadataState>(state));
  EXPECT_EQ(runTask(_cache->stateForPath(touched)), std::nullopt);
  EXPECT_EQ(runTask(_cache->stateForPath(gone)), std::nullopt);
}

TEST_F(ArchiveIndexCacheTest, Search) {
  const auto christmas = file("2023/xmas.tesmar");
  const auto walk = file("walk.tesmar");
  const auto other = file("other.tesmar");
  const auto noStart = file("broken.tesmar");
  const MeasurementIdentification identification({{"Ada Lovelace", "Name"}}, std::nullopt, std::nullopt, std::nullopt);
  // The values lie close together so that a loose match would show: durations 12 and 125,
  // pressures 12 and 13, forces 1512, 5120 and 511.7, which rounds to 512.
  upsert({{christmas, loadedState(localMs(2023, 12, 24, 9, 30), "Barefoot Run", identification, 12, {{"TESMAR-L", 511.7, 345.2}})},
          {walk, loadedState(localMs(2024, 1, 2), "walk", std::nullopt, 125, {{"TESMAR-R", 1512, 12}})},
          {other, loadedState(localMs(2024, 1, 3), "walk", std::nullopt, 12, {{"x", 5120, 13}})},
          {noStart, MetadataState::error()}});
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  // All words of a text must match the same row, and a number with a unit matches the whole value:
  // "12s" leaves out 125 s and "512n" leaves out 5120 N, while a bare "kpa" finds nothing. Results
  // come newest first, so "walk" gives the row of 3 January before that of 2 January.
  const Case cases[] = {
      {"barefoot", {christmas}},
      {"ADA love", {christmas}},
      {"walk", {other, walk}},
      {"12s", {other, christmas}},
      {"12.5s", {}},
      {"512n", {christmas}},
      {"12kpa", {walk}},
      {"345KPA barefoot", {christmas}},
      {"kpa", {}},
      {"24.12.2023", {christmas}},
      {"2023-12-24", {christmas}},
      {"2023-12-24 09:30", {christmas}},
      {"tesmar-r", {walk}},
      {"broken", {noStart}},
      {"   ", {}},
      {std::string("\x01\x02\x7f", 3), {}},
      {"id-", {}},       // measurement ids are not searched
      {"name", {}},      // nor identification names
      {"walk nothing", {}},
      {"_", {}},   // pattern characters are taken literally
      {"%", {}},
      {"wa%k", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(search(c.text), c.expected) << "\"" << c.text << "\"";
  // Everything ends up in one row, newest first, rows without a start last.
  EXPECT_EQ(search(".tesmar"), (std::vector<std::string>{other, walk, christmas, noStart}));
}

TEST_F(ArchiveIndexCacheTest, SearchLimits) {
  const auto path = file("a.tesmar");
  upsert({{path, loadedState(localMs(2024, 1, 2), "walk", std::nullopt, 1, {})}});
  // 4 + 252 = 256 characters, the longest text accepted; the spaces count, so one more gives an
  // empty result although the word is the same.
  std::string longest = "walk" + std::string(252, ' ');
  EXPECT_EQ(search(longest), std::vector<std::string>{path});
  EXPECT_TRUE(search(longest + " ").empty());
  // Characters, not bytes, count: 128 two-unit characters are 256 units.
  std::string wide;
  // This character takes 4 bytes in UTF-8 but two UTF-16 units: 128 of them are 512 bytes and
  // exactly 256 units, and the added "a" makes 257.
  for (int i = 0; i < 128; ++i) wide += "\xF0\x9F\x98\x80";
  EXPECT_EQ(archiveSearchTokens(wide).size(), 1u);
  EXPECT_TRUE(archiveSearchTokens(wide + "a").empty());
  std::string words;
  // If the 17th word were used the row would drop out, since it does not contain "nothing".
  for (int i = 0; i < 16; ++i) words += "walk ";
  EXPECT_EQ(search(words + "nothing"), std::vector<std::string>{path});  // the 17th word is ignored
  EXPECT_EQ(archiveSearchTokens("a\tB\nc").size(), 3u);
}

// The search answers from rows kept in memory; on rows that stress the matching (case outside
// ASCII, pattern characters, separators inside sensor texts, units, dates, missing values) it
// gives exactly what the search statement gives in the database, token for token.
TEST_F(ArchiveIndexCacheTest, SearchGivesWhatTheSearchStatementGives) {
  const MeasurementIdentification identification({{"Ärzte_100%", "Name"}}, {{"back\\slash", "x"}}, std::nullopt, std::nullopt);
  // Two rows share one start time, so the order among equals is compared as well, and the last two
  // rows have empty or missing values.
  upsert({{file("Übung/a_b.tesmar"), loadedState(localMs(2023, 12, 24, 9, 30), "Straße 5N", identification, 12,
                                                 {{"TESMAR-L", 511.7, 345.2}, {"TESMAR-R", 1512, 12}})},
          {file("same-start.tesmar"), loadedState(localMs(2023, 12, 24, 9, 30), "walk", std::nullopt, 125, {{"x", 5120, 13}})},
          {file("empty.tesmar"), loadedState(localMs(1970, 1, 1), "", std::nullopt, 0, {})},
          {file("error.tesmar"), MetadataState::error()}});
  auto db = connection();
  const std::string texts[] = {"ärzte", "Ärzte", "_", "%", "100%", "\\", "back\\s", "left\x1fsku", "sku-7 tesmar-r",
                               "12s", "125s", "0s", "512n", "1512n", "5n", "13kpa", "345kpa", "kpa", "n", "24.12.2023",
                               "2023-12-24", "09:30:00", "01.01.1970", "1970", ":", ".", "-", "straße", "STRASSE",
                               "übung/a_b", ".tesmar error", "walk 125s", "x", "/"};
  for (const auto& text : texts) {
    // The reference is not written by hand: the same tokens go into the statement, run on the
    // test's own connection, and its rows must match in content and order.
    const auto tokens = archiveSearchTokens(text);
    auto select = db.prepare(archiveSearchSql(tokens)).value();
    const auto parameters = archiveSearchParameters(tokens);
    for (std::size_t i = 0; i < parameters.size(); ++i) select.bind(static_cast<int>(i + 1), std::string_view(parameters[i]));
    std::vector<std::string> expected;
    while (select.step().value()) expected.push_back(select.text("path").value_or(""));
    EXPECT_EQ(search(text), expected) << "\"" << text << "\"";
  }
}

// Rows kept in memory never outlive the rows on disk: this cache's writes, another cache's commit
// on the same file and a recreate are all seen by the next search.
TEST_F(ArchiveIndexCacheTest, SearchSeesEveryCommitAndTheRecreate) {
  const auto walk = file("walk.tesmar");
  const auto run = file("run.tesmar");
  upsert({{walk, loadedState(localMs(2024, 1, 2), "walk", std::nullopt, 1, {})}});
  EXPECT_EQ(search("walk"), std::vector<std::string>{walk});
  {
    // A second cache on the same folder and key stands for another writer, whose commit the first
    // must notice by itself.
    ArchiveIndexCache other(_cache->folder(), _keys, _clock);
    ASSERT_TRUE(runTask(other.upsert({{run, loadedState(localMs(2024, 1, 3), "walk", std::nullopt, 1, {})}})).isSuccess());
    // Closed before the folder is used on: a connection left to close in the background would,
    // after the recreate below, remove the new database's WAL and shared-memory files by name.
    runTask(other.closeAsync());
  }
  EXPECT_EQ(search("walk"), (std::vector<std::string>{run, walk}));
  // The comment no longer holds "walk", so a row kept from before would show up wrongly here.
  upsert({{run, loadedState(localMs(2024, 1, 3), "run", std::nullopt, 1, {})}});
  EXPECT_EQ(search("walk"), std::vector<std::string>{walk});
  // This cache's own writes move the kept rows forward: a path written twice is one row, as last
  // written, in its place by start; a retain drops rows.
  const auto early = file("early.tesmar");
  // run is given twice, first with 3 January and then with 1 January. The later entry wins, which
  // puts it between walk (2 January) and early (2023).
  upsert({{early, loadedState(localMs(2023, 1, 1), "walk", std::nullopt, 1, {})},
          {run, loadedState(localMs(2024, 1, 3), "walk", std::nullopt, 1, {})},
          {run, loadedState(localMs(2024, 1, 1), "walk", std::nullopt, 1, {})}});
  EXPECT_EQ(search("walk"), (std::vector<std::string>{walk, run, early}));
  ASSERT_TRUE(runTask(_cache->retain({walk}, ".tesmar")).isSuccess());
  EXPECT_EQ(search("walk"), std::vector<std::string>{walk});
  ASSERT_TRUE(runTask(_cache->recreate()).isSuccess());
  EXPECT_TRUE(search("walk").empty());
  upsert({{run, loadedState(localMs(2024, 1, 3), "walk", std::nullopt, 1, {})}});
  EXPECT_EQ(search("walk"), std::vector<std::string>{run});
}

// The indexer writes batch after batch while the page searches: every search answers, from the
// rows committed so far, and never with "database is locked".
TEST_F(ArchiveIndexCacheTest, SearchesAnswerWhileTheIndexerWrites) {
  constexpr int kBatches = 40, kRowsPerBatch = 25;
  std::vector<Pending<Result<std::string>>> writes;
  std::vector<Pending<Result<std::string, std::vector<std::string>>>> searches;
  // Nothing is awaited inside the loop, so writes and searches pile up and overlap; drainEvents
  // lets pending events run between the batches.
  for (int batch = 0; batch < kBatches; ++batch) {
    std::vector<std::pair<std::string, MetadataState>> rows;
    for (int row = 0; row < kRowsPerBatch; ++row) {
      // Running number over all batches, 0 to 999; it makes the path unique and sets each start
      // one millisecond later.
      const int n = batch * kRowsPerBatch + row;
      rows.emplace_back(file("walk-" + std::to_string(n) + ".tesmar"),
                        loadedState(localMs(2024, 1, 2) + n, "walk", std::nullopt, 1, {{"TESMAR-L", 1, 2}}));
    }
    writes.emplace_back(_cache->upsert(std::move(rows)));
    searches.emplace_back(_cache->search("walk"));
    searches.emplace_back(_cache->search("tesmar-l 1s"));
    drainEvents();
  }
  for (auto& write : writes) {
    ASSERT_TRUE(write.waitDone());
    EXPECT_TRUE(write.value().isSuccess()) << write.value().toString();
  }
  for (auto& search : searches) {
    ASSERT_TRUE(search.waitDone());
    ASSERT_TRUE(search.value().isSuccess()) << search.value().toString();
    // How many rows a search meets depends on timing, so only the upper bound of 40 * 25 = 1000 is
    // sure.
    EXPECT_LE(search.value().value().size(), std::size_t{kBatches * kRowsPerBatch});
  }
  // After all writes are done the count must be exact. The loop variable named search is out of
  // scope, so this is the fixture's helper again.
  EXPECT_EQ(search("walk").size(), std::size_t{kBatches * kRowsPerBatch});
}

TEST_F(ArchiveIndexCacheTest, CatalogKeepsCaseAndNormalisesSegments) {
  const auto lower = file("case/a.tesmar");
  const auto upper = file("case/A.tesmar");
  const MeasurementIdentification identification({{"P-7", "Patient"}}, std::nullopt, {{"S", "Side"}}, std::nullopt);
  upsert({{lower, loadedState(1, "", identification, 1, {})}, {upper, loadedState(1, "", std::nullopt, 1, {})}});
  // Comes down to case/a.tesmar by text alone, as no folder x exists.
  const std::string dotted = (_dir / "archive" / "case" / "." / "x" / ".." / "a.tesmar").string();
  auto entries = runTask(_cache->catalogEntries({dotted, (_dir / "archive" / "missing.tesmar").string()})).value();
  // The missing path is left out of the answer, and the found entry is filed under the path as
  // asked, not under its normalised form.
  ASSERT_EQ(entries.size(), 1u);
  const auto& entry = entries.at(dotted);
  EXPECT_EQ(entry.ids[0], std::optional<std::string>("P-7"));
  EXPECT_EQ(entry.idNames[2], std::optional<std::string>("Side"));
  EXPECT_EQ(entry.ids[1], std::nullopt);
  entries = runTask(_cache->catalogEntries({upper})).value();
  EXPECT_EQ(entries.at(upper).ids[0], std::nullopt) << "the upper-case file is its own row";
  EXPECT_TRUE(runTask(_cache->catalogEntries({})).value().empty());
}

TEST_F(ArchiveIndexCacheTest, RetainTouchesOnlyItsExtension) {
  const auto kept = file("kept.tesmar");
  // Upper case in the extension still counts as ".tesmar", so this row goes; the load file stays
  // although the list of kept paths does not name it.
  const auto dropped = file("dropped.TESMAR");
  const auto load = file("force.load");
  auto state = loadedState(1, "", std::nullopt, 1, {});
  upsert({{kept, state}, {dropped, state}, {load, state}});
  ASSERT_TRUE(runTask(_cache->retain({kept}, ".tesmar")).isSuccess());
  EXPECT_EQ(column(kept, "status"), "0");
  EXPECT_EQ(column(dropped, "status"), "<no row>");
  EXPECT_EQ(column(load, "status"), "0");
}

TEST_F(ArchiveIndexCacheTest, RecreateRunsAfterThePendingWrites) {
  const auto path = file("a.tesmar");
  // Opens the database first, so that recreate has a file to remove.
  EXPECT_EQ(runTask(_cache->entryCount()).value(), 0);
  // Started but not awaited, so the recreate is asked for while this write is pending.
  auto pending = _cache->upsert({{path, MetadataState::error()}});
  auto recreated = runTask(_cache->recreate());
  ASSERT_TRUE(recreated.isSuccess()) << recreated.toString();
  EXPECT_TRUE(runTask(std::move(pending)).isSuccess());
  // Checked before the next count, which makes the file anew. A write that ran after the recreate
  // would have left a file here.
  EXPECT_FALSE(std::filesystem::exists(_cache->databasePath()));
  EXPECT_EQ(runTask(_cache->entryCount()).value(), 0);
}

TEST_F(ArchiveIndexCacheTest, TheOlderJsonCacheIsImportedAndRemoved) {
  const auto path = file("a.tesmar");
  std::filesystem::create_directories(_cache->folder());
  Json good;
  good["path"] = path;
  good["state"] = loadedState(1, "imported", std::nullopt, 3, {}).toJson();
  std::ofstream(_cache->folder() / "one.json") << good.dump();
  // Broken JSON and a path that is not text are passed over without failing the open, and their
  // files are removed all the same.
  std::ofstream(_cache->folder() / "two.json") << "{not json";
  std::ofstream(_cache->folder() / "three.json") << R"({"path": 3, "state": {}})";
  // The extension is compared with its case here, so this file is not taken for an old entry.
  std::ofstream(_cache->folder() / "keep.JSON") << "{}";
  EXPECT_EQ(runTask(_cache->entryCount()).value(), 1);
  EXPECT_EQ(column(path, "comment"), "imported");
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(_cache->folder()))
    if (entry.path().extension() == ".json" || entry.path().extension() == ".JSON") left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"keep.JSON"});
}

TEST_F(ArchiveIndexCacheTest, AKeyStoreThatWasLockedIsAskedAgainAndTheIndexOpensThen) {
  auto keys = std::make_shared<LockableKeyStorage>(_dir / "lockable-keys.json");
  keys->setLocked(true);
  ArchiveIndexCache cache(_dir / "retried", keys, _clock);
  // Asked twice to show that the failure is not kept; the same object opens once the store is
  // unlocked.
  EXPECT_EQ(*runTask(cache.entryCount()).failure(), kArchiveDatabaseKeyUnavailable);
  EXPECT_EQ(*runTask(cache.entryCount()).failure(), kArchiveDatabaseKeyUnavailable);
  keys->setLocked(false);
  ASSERT_EQ(runTask(cache.entryCount()).value(), 0);
  ASSERT_TRUE(runTask(cache.upsert({{file("a.load"), MetadataState::loading()}})).isSuccess());
  // The key that opened the database is kept; a count that succeeded is shared.
  keys->setLocked(true);
  // Any further read of the store would raise this counter, so an equal count at the end proves
  // that none happened.
  const int reads = keys->reads;
  EXPECT_EQ(runTask(cache.entryCount()).value(), 0);
  EXPECT_TRUE(runTask(cache.upsert({{file("b.load"), MetadataState::loading()}})).isSuccess());
  EXPECT_EQ(keys->reads, reads);
}

TEST_F(ArchiveIndexCacheTest, ClosingDoesNotWaitForTheWritersWork) {
  auto keys = std::make_shared<LockableKeyStorage>(_dir / "held-keys.json");
  keys->setHeld(true);
  StrandedWorkers stranded;
  const int strandedBefore = stranded.running();
  // Releases the store at the latest after 3 s, so a close that waits fails instead of hanging.
  std::thread releaser([keys] {
    std::this_thread::sleep_for(3s);
    keys->setHeld(false);
  });
  {
    ArchiveIndexCache cache(_dir / "closing", keys, _clock);
    auto counting = cache.entryCount();
    // Waits until the writer is inside the held key read, so the close below meets work that
    // cannot finish yet.
    ASSERT_TRUE(pumpUntil([&] { return keys->reads == 1; }, 30s));
    const auto started = std::chrono::steady_clock::now();
    cache.close();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 500ms);
  }
  keys->setHeld(false);
  releaser.join();
  // The worker left behind by close() must end by itself, seen by the count falling back to where
  // it began.
  ASSERT_TRUE(pumpUntil([&] { return stranded.running() <= strandedBefore; }, 30s));
}

TEST_F(ArchiveIndexCacheTest, WithoutItsKeyTheIndexIsUnavailable) {
  ArchiveIndexCache locked(_dir / "locked", std::make_shared<FailingKeyStorage>(), _clock);
  EXPECT_EQ(*runTask(locked.entryCount()).failure(), kArchiveDatabaseKeyUnavailable);
  // Even an empty batch fails, while recreate works without a key and stateForPath answers with
  // nothing instead of an error.
  EXPECT_EQ(*runTask(locked.upsert({})).failure(), kArchiveDatabaseKeyUnavailable);
  EXPECT_TRUE(runTask(locked.recreate()).isSuccess());
  EXPECT_EQ(runTask(locked.stateForPath("x")), std::nullopt);
  // Another key opens nothing of this database.
  EXPECT_EQ(runTask(_cache->entryCount()).value(), 0);
  // Its key file does not exist yet, so it gets a different key; the schema read in
  // SqlCipherConnection::open then fails, and that message holds the words "archive key".
  ArchiveIndexCache foreign(_cache->folder(), std::make_shared<FileSecureKeyStorage>(_dir / "other-keys.json"), _clock);
  auto count = runTask(foreign.entryCount());
  ASSERT_TRUE(count.isFailure());
  EXPECT_NE(count.failure()->find("archive key"), std::string::npos) << *count.failure();
}

// Without SQLCipher the index is unavailable: every call fails naming the library (or finds
// nothing), and the database another cache made stays as it was.
TEST_F(ArchiveIndexCacheTest, WithoutItsDatabaseLibraryEveryCallFailsNamingItAndTheDatabaseStays) {
  constexpr const char* kMissing = "libquantorium-nowhere.so.1";
  const auto walk = file("walk.tesmar");
  upsert({{walk, loadedState(localMs(2024, 1, 2), "walk", std::nullopt, 1, {})}});
  runTask(_cache->closeAsync());
  // Generic, because the results carry different value types; it passes only for a failure whose
  // text holds the library name.
  const auto names = [&](const auto& result) {
    return result.isFailure() && result.failure()->find(kMissing) != std::string::npos;
  };
  {
    ArchiveIndexCache missing(_cache->folder(), _keys, _clock, kMissing);
    EXPECT_TRUE(names(runTask(missing.entryCount())));
    EXPECT_TRUE(names(runTask(missing.search("walk"))));
    EXPECT_TRUE(names(runTask(missing.upsert({{file("run.tesmar"), MetadataState::loading()}}))));
    EXPECT_TRUE(names(runTask(missing.pathsNeedingRefresh({walk}))));
    EXPECT_TRUE(names(runTask(missing.catalogEntries({walk}))));
    EXPECT_EQ(runTask(missing.stateForPath(walk)), std::nullopt);
    runTask(missing.closeAsync());
  }
  // A fresh cache reads the file anew: one row shows that the failed upsert of run.tesmar added
  // nothing and the walk row survived.
  ArchiveIndexCache again(_cache->folder(), _keys, _clock);
  EXPECT_EQ(runTask(again.entryCount()).value(), 1);
  EXPECT_EQ(runTask(again.search("walk")).value(), std::vector<std::string>{walk});
  runTask(again.closeAsync());
}

// The sqlcipher shell, knowing only the raw key, reads the same schema, rows and search result.
TEST_F(ArchiveIndexCacheTest, TheSqlcipherShellOpensTheIndexWithTheRawKey) {
  if (std::system("command -v sqlcipher > /dev/null 2>&1") != 0) GTEST_SKIP() << "no sqlcipher shell";
  const auto walk = file("walk.tesmar");
  const auto run = file("run.tesmar");
  upsert({{walk, loadedState(localMs(2024, 1, 2), "walk", std::nullopt, 12, {{"L", 10, 12}})},
          {run, loadedState(localMs(2024, 1, 3), "run", std::nullopt, 12, {{"R", 10, 13}})}});
  std::string hex;
  for (unsigned char byte : rawKey()) {
    static constexpr char kDigits[] = "0123456789abcdef";
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  std::string sql = archiveSearchSql({"12kpa"});
  const auto parameters = archiveSearchParameters({"12kpa"});
  // Highest number first: "?1" is also the beginning of "?10", so going upwards would damage the
  // longer marks.
  for (std::size_t i = parameters.size(); i-- > 0;) {
    const std::string mark = "?" + std::to_string(i + 1);
    for (auto at = sql.find(mark); at != std::string::npos; at = sql.find(mark)) sql.replace(at, mark.size(), "'" + parameters[i] + "'");
  }
  const auto script = _dir / "script.sql";
  // The key must be set before the first read of the file, so it leads the script.
  std::ofstream(script) << "PRAGMA key = \"x'" << hex << "'\";\n"
                        << ".schema measurements\n"
                        << "SELECT count(*) FROM measurements;\n"
                        << "PRAGMA journal_mode;\n"
                        << sql << ";\n";
  const auto output = _dir / "shell.txt";
  ASSERT_EQ(runCommand("sqlcipher '" + _cache->databasePath().string() + "' < '" + script.string() + "'", output), 0)
      << readText(output);
  const std::string text = readText(output);
  EXPECT_NE(text.find("CREATE TABLE measurements"), std::string::npos) << text;
  EXPECT_NE(text.find("summary_version INTEGER"), std::string::npos) << text;
  EXPECT_NE(text.find("\n2\n"), std::string::npos) << text;
  EXPECT_NE(text.find("wal"), std::string::npos) << text;
  // Paths are printed only by the search statement, so walk with 12 kPa must appear and run with
  // 13 kPa must not.
  EXPECT_NE(text.find(walk), std::string::npos) << text;
  EXPECT_EQ(text.find(run), std::string::npos) << text;
  EXPECT_EQ(search("12kpa"), std::vector<std::string>{walk});
  // Without the key the shell reads nothing.
  std::ofstream(script) << "SELECT count(*) FROM measurements;\n";
  EXPECT_NE(runCommand("sqlcipher '" + _cache->databasePath().string() + "' < '" + script.string() + "'", output), 0);
}

}  // namespace
}  // namespace quantorium
