// The archive index's two hot paths, each beside a plain reference in the same run:
// - indexing 1,000, 3,000 and 10,000 small real containers through the worker and into the encrypted index,
//   against reading the same headers one file after another on the caller's loop with nothing
//   stored (files/s for both);
// - a search over 10,000, 30,000 and 100,000 rows, against the sqlcipher shell running the
//   search statement the index itself runs, on the same database (the shell's time includes its
//   start), and against the program running that statement itself; the first search after a commit reads the rows
//   into memory (first_search_ms), the later ones only scan them.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "allocation_counter.h"
#include "archive_catalog/archive_index_cache.h"
#include "archive_catalog/archive_index_worker.h"
#include "archive_catalog/sqlcipher_connection.h"
#include "core/app_config.h"
#include "core/atomic_file.h"
#include "bench_support.h"
#include "core/file_encryption_repository.h"
#include "tesmar_files/measurement_file_writer.h"
#include "tesmar_files/tesmar_io_magician.h"

namespace quantorium {
namespace {

using Clock = std::chrono::steady_clock;


// One small container (one device, 30 frames of 64 cells) copied n times.
std::vector<std::string> smallContainers(const std::filesystem::path& folder, int count) {
  // The container is written once and then copied, so the setup cost per further file is only a
  // copy, and the files differ in name alone.
  const auto first = folder / "first.tesmar";
  bench::RecordingPlan plan;
  plan.devices.push_back(
      TesmarConfiguration().withHardwareIdentifiers(TesmarHardwareIdentifiers().withTesmarId("bench-device")));
  plan.framesPerDevice = 30;
  plan.cells = 64;
  // The remainder by 4000 keeps the value inside int16_t: n = 2 and c = 5 give 31.
  plan.value = [](int, std::int64_t n, int c) { return static_cast<std::int16_t>((n * 13 + c) % 4000); };
  bench::writeRecording(first, plan);
  std::vector<std::string> paths;
  for (int i = 0; i < count; ++i) {
    // Counting from 100000 keeps the number six digits wide, so the names sort in the order they
    // were made.
    const auto path = folder / ("hulva_" + std::to_string(100000 + i) + ".tesmar");
    // Without an overwrite option copy_file throws when the target exists, so the folder must not
    // already hold these names.
    std::filesystem::copy_file(first, path);
    paths.push_back(path.string());
  }
  return paths;
}

// Times worker plus index first, then the plain reader over the same paths. Only the first time is
// handed to the benchmark as iteration time; the second appears in the counters alone. A failure
// in either part aborts the program, so no figure comes from a partial run.
void BM_IndexSmallContainersAgainstPlainHeaderReads(benchmark::State& state) {
  bench::TemporaryFolder folder{"quantorium-archive-bench"};
  const auto paths = smallContainers(folder.path, static_cast<int>(state.range(0)));
  auto keys = std::make_shared<FileSecureKeyStorage>(folder.path / "keys.json");
  const FileStorageRepository storage(StorageAppConfig().withRoot(DirEntry{"/unused", folder.path.string(), false}),
                                      folder.path);
  double ours = 0;
  double reference = 0;
  for (auto _ : state) {
    // The random suffix gives a pass its own index folder, while the key storage is shared by all
    // passes.
    ArchiveIndexCache cache(folder.path / ("index-" + randomHex(4)), keys);
    // Waiting for the count here and for the worker below keeps their start-up out of the measured
    // time.
    if (bench::runTask(cache.entryCount()).isFailure()) std::abort();
    auto worker = ArchiveIndexWorker::spawn(storage);
    if (!bench::runTask(worker->ready())) std::abort();
    const auto started = Clock::now();
    // Batches of 200, the last one cut to what is left: 1,000 files make five rounds. A round is
    // stored before the next is handed over, so reading and storing do not overlap.
    for (std::size_t at = 0; at < paths.size(); at += 200) {
      std::vector<std::string> batch(paths.begin() + static_cast<std::ptrdiff_t>(at),
                                     paths.begin() + static_cast<std::ptrdiff_t>(std::min(paths.size(), at + 200)));
      // The answer is requested before the batch is added; in the other order the worker could
      // finish before anyone waits for it.
      auto answer = worker->firstStateWith(batch);
      worker->add(BulkIndex{batch});
      auto results = bench::runTask(std::move(answer));
      std::vector<std::pair<std::string, MetadataState>> entries;
      for (const auto& path : batch) entries.emplace_back(path, MetadataState::loaded(results->at(path).value()));
      if (bench::runTask(cache.upsert(std::move(entries))).isFailure()) std::abort();
    }
    // The clock stops after the last upsert, so the time covers reading, handing results back and
    // storing them.
    ours = std::chrono::duration<double>(Clock::now() - started).count();

    const auto plainStarted = Clock::now();
    auto reader = TesmarIoMagician::createNoCache();
    for (const auto& path : paths) {
      if (bench::runTask(reader->rawInfo(path)).isFailure()) std::abort();
    }
    reference = std::chrono::duration<double>(Clock::now() - plainStarted).count();
    state.SetIterationTime(ours);
  }
  state.counters["files_per_s"] = static_cast<double>(paths.size()) / ours;
  state.counters["reference_files_per_s"] = static_cast<double>(paths.size()) / reference;
  // Seconds over seconds, so below 1 means the index is faster: 2 s against 4 s gives 0.5.
  state.counters["ratio_to_reference"] = ours / reference;
}
BENCHMARK(BM_IndexSmallContainersAgainstPlainHeaderReads)->Arg(1'000)->Arg(3'000)->Arg(10'000)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

// Fills one index, then times the same query several ways: through the cache (first, after a
// commit, repeated, after reopening), in the shell, and as a prepared statement. The repeated
// searches set the expected row count, and the shell, statement and reopened results must match it
// or the program aborts.
void BM_SearchRowsAgainstTheStatement(benchmark::State& state) {
  bench::application();  // before the index starts its writer thread
  bench::TemporaryFolder folder{"quantorium-archive-bench"};
  auto keys = std::make_shared<FileSecureKeyStorage>(folder.path / "keys.json");
  ArchiveIndexCache cache(folder.path / "index", keys);
  std::vector<std::pair<std::string, MetadataState>> entries;
  const int rowCount = static_cast<int>(state.range(0));
  for (int i = 0; i < rowCount; ++i) {
    RawTesmarMeasurementInformation info;
    // The cast comes before the multiplication because row 99,999 is 5,999,940,000 ms after the
    // first, more than a 32-bit int holds.
    const std::int64_t startMs = 1'600'000'000'000 + static_cast<std::int64_t>(i) * 60'000;
    // Every seventh row, from row 0, gets the "barefoot run" text; the others get "walk".
    info.mainHeader = TesmarMeasurementMainHeader(DateTime::local(startMs * 1000), DateTime::local((startMs + 12'000) * 1000),
                                                  12'000, i % 7 ? "walk" : "barefoot run", {});
    info.id = "m-" + std::to_string(i);
    ArchiveSensorCardSummary sensor;
    sensor.deviceName = "TESMAR-" + std::to_string(i % 50);
    sensor.chirality = i % 2 ? "left" : "right";
    sensor.maximumForceN = 400 + i % 300;
    // Runs from 100 to 499. A row has both "barefoot run" and 345 when i is 245 and then every
    // 2,800 rows, so 10,000 rows hold four of them.
    sensor.maximumPressureKpa = 100 + i % 400;
    entries.emplace_back((folder.path / ("hulva_" + std::to_string(i) + ".tesmar")).string(),
                         MetadataState::loaded(MeasurementMetadata(
                             archive::TesmarMetadata{info, ArchiveCardSummary{12, archiveCardSummaryVersion, {sensor}}})));
  }
  if (bench::runTask(cache.upsert(std::move(entries))).isFailure()) std::abort();
  const std::string query = "barefoot 345kpa";
  std::size_t found = 0;
  const auto firstStarted = Clock::now();
  if (bench::runTask(cache.search(query)).isFailure()) std::abort();
  const double first = std::chrono::duration<double>(Clock::now() - firstStarted).count();
  // One more row committed: the next search reads the rows again, on its open connection.
  {
    std::vector<std::pair<std::string, MetadataState>> one{{(folder.path / "extra.tesmar").string(), MetadataState::error()}};
    if (bench::runTask(cache.upsert(std::move(one))).isFailure()) std::abort();
  }
  const auto afterCommitStarted = Clock::now();
  if (bench::runTask(cache.search(query)).isFailure()) std::abort();
  const double afterCommit = std::chrono::duration<double>(Clock::now() - afterCommitStarted).count();
  for (auto _ : state) {
    const auto started = Clock::now();
    // Counted after the extra row was committed, so the later comparisons look at the same set of
    // rows.
    found = bench::runTask(cache.search(query)).value().size();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
  }
  // The same statement in the shell, tokens written in as literals.
  std::string sql = archiveSearchSql(archiveSearchTokens(query));
  const auto parameters = archiveSearchParameters(archiveSearchTokens(query));
  // Goes from the highest number down, since replacing ?1 first would also damage ?10. The test
  // decrements an unsigned index, so two parameters visit 1 and 0, and none skips the loop.
  for (std::size_t i = parameters.size(); i-- > 0;) {
    const std::string mark = "?" + std::to_string(i + 1);
    for (auto at = sql.find(mark); at != std::string::npos; at = sql.find(mark)) sql.replace(at, mark.size(), "'" + parameters[i] + "'");
  }
  std::string hex;
  const std::string key = FileEncryptionRepository::getOrCreateRawKeyBytes(kArchiveIndexKeyName, 32, keys.get()).value();
  for (unsigned char byte : key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    // High half first: byte 0xA7 becomes "a7", and 32 bytes become 64 digits. The byte is unsigned
    // so that the shift cannot give a negative index.
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  const auto script = folder.path / "search.sql";
  // The key must be set before the first read of the database, and the x'...' form passes it raw,
  // without passphrase derivation. The temporary stream closes at the end of this statement, so
  // the script is complete before the shell reads it.
  std::ofstream(script) << "PRAGMA key = \"x'" << hex << "'\";\nSELECT count(*) FROM (" << sql << ");\n";
  const std::string command = "sqlcipher '" + cache.databasePath().string() + "' < '" + script.string() + "' > '" +
                              (folder.path / "shell.txt").string() + "'";
  constexpr int kShellRuns = 5;
  const auto shellStarted = Clock::now();
  for (int i = 0; i < kShellRuns; ++i) {
    if (std::system(command.c_str()) != 0) std::abort();
  }
  const double shell = std::chrono::duration<double>(Clock::now() - shellStarted).count() / kShellRuns;
  std::ifstream shellOutput(folder.path / "shell.txt");
  std::size_t shellFound = 0;
  shellOutput >> shellFound;
  if (shellFound != found) std::abort();
  // The index's own search statement, run by the program on a connection of its own.
  const SqlCipherLibrary sqlCipher;
  auto db = SqlCipherConnection::open(sqlCipher, cache.databasePath(), key).value();
  const auto statementParameters = archiveSearchParameters(archiveSearchTokens(query));
  constexpr int kStatementRuns = 5;
  std::size_t statementFound = 0;
  const auto statementStarted = Clock::now();
  for (int i = 0; i < kStatementRuns; ++i) {
    // Prepared anew in every run, so the average includes preparing and binding as well as
    // stepping.
    auto select = db.prepare(archiveSearchSql(archiveSearchTokens(query))).value();
    for (std::size_t p = 0; p < statementParameters.size(); ++p) {
      // SQLite numbers its parameters from 1, the vector from 0.
      select.bind(static_cast<int>(p + 1), std::string_view(statementParameters[p]));
    }
    // Reset per run; otherwise five runs would add up and the check below would fail.
    statementFound = 0;
    while (select.step().value()) ++statementFound;
  }
  const double statement = std::chrono::duration<double>(Clock::now() - statementStarted).count() / kStatementRuns;
  if (statementFound != found) std::abort();
  // Opened again: the rows are read ahead after the count, so the first search only scans.
  cache.close();
  {
    // Opens the same folder and keys as the cache closed just above.
    ArchiveIndexCache reopened(folder.path / "index", keys);
    if (bench::runTask(reopened.entryCount()).isFailure()) std::abort();
    // An event loop rather than a sleep, so this thread still serves its events during the wait.
    // The three seconds are fixed; nothing here signals that the rows are in memory.
    QEventLoop settle;
    QTimer::singleShot(3000, &settle, &QEventLoop::quit);
    settle.exec();
    const auto reopenedStarted = Clock::now();
    if (bench::runTask(reopened.search(query)).value().size() != found) std::abort();
    state.counters["first_search_after_open_ms"] =
        std::chrono::duration<double>(Clock::now() - reopenedStarted).count() * 1000;
  }
  state.counters["rows_found"] = static_cast<double>(found);
  state.counters["shell_ms"] = shell * 1000;
  state.counters["statement_ms"] = statement * 1000;
  state.counters["first_search_ms"] = first * 1000;
  state.counters["after_commit_ms"] = afterCommit * 1000;
}
// The ten iterations repeat only the search loop; the other figures are taken once per row count,
// outside the iteration time.
BENCHMARK(BM_SearchRowsAgainstTheStatement)
    ->Arg(10'000)
    ->Arg(30'000)
    ->Arg(100'000)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10);

}  // namespace
}  // namespace quantorium
