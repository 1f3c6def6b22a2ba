// The logging path: what a caller pays per record, and how many encrypted records per second one
// log file takes in sustained.
#include <benchmark/benchmark.h>

#include <sodium.h>

#include <filesystem>

#include "core/atomic_file.h"
#include "foundation/logger.h"
#include "core/log_record_codec.h"
#include "core/log_record_writer.h"
#include "core/logging_archive.h"

namespace {

using namespace quantorium;

std::shared_ptr<const LogRecordCodec> benchCodec() {
  static auto codec = [] {
    std::vector<unsigned char> key(32);
    randombytes_buf(key.data(), key.size());
    return LogRecordCodec::create({{"zelvo-logs-v1", key}}).value();
  }();
  return codec;
}

struct BenchFolder {
  std::filesystem::path path = std::filesystem::temp_directory_path() / ("quantorium-bench-" + randomHex(8));
  BenchFolder() { std::filesystem::create_directories(path); }
  ~BenchFolder() { std::filesystem::remove_all(path); }
};

const std::string kLine =
    "2026-12-16T21:00:00.123456 (info): Tesmar Communication: AP01 - frame 123456 received, 4096 cells, 12 ms late";

// The caller's cost of one record handed to a file's queue.
void BM_WriteRecordCallerCost(benchmark::State& state) {
  BenchFolder folder;
  auto writer = LogRecordWriter::open(folder.path / "quantorium.zelvo_log", benchCodec()).value();
  for (auto _ : state) writer->writeRecord(kLine);
  (void)writer->close();  // after the timed loop
}
BENCHMARK(BM_WriteRecordCallerCost);

// The whole call of logger.info() with the archive's listener; the console filter is closed so
// that printing does not count.
void BM_NamedLoggerCallerCost(benchmark::State& state) {
  BenchFolder folder;
  LoggingArchive archive;
  archive.initialize(benchCodec(), folder.path, ArchiveMaintenance::none);
  LoggerParts parts;
  parts.filter = std::make_unique<ThresholdFilter>(LogLevel::fatal);
  auto logger = std::make_shared<Logger>(std::move(parts));
  archive.addLogger(logger, "tesmarComm", false);
  for (auto _ : state) logger->info("AP01 - frame 123456 received, 4096 cells, 12 ms late");
  (void)archive.dispose();
}
BENCHMARK(BM_NamedLoggerCallerCost);

// Records queued and written out, encrypted, to one file: items per second is the sustained rate.
void BM_SustainedEncryptedRecords(benchmark::State& state) {
  BenchFolder folder;
  auto writer = LogRecordWriter::open(folder.path / "quantorium.zelvo_log", benchCodec()).value();
  const auto batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) writer->writeRecord(kLine);
    if (writer->flush().isFailure()) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * batch);
  (void)writer->close();
}
BENCHMARK(BM_SustainedEncryptedRecords)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same without encryption, to show what the cipher costs.
void BM_SustainedPlainRecords(benchmark::State& state) {
  BenchFolder folder;
  auto writer = LogRecordWriter::open(folder.path / "quantorium.log", nullptr).value();
  const auto batch = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) writer->writeRecord(kLine);
    if (writer->flush().isFailure()) state.SkipWithError("write failed");
  }
  state.SetItemsProcessed(state.iterations() * batch);
  (void)writer->close();
}
BENCHMARK(BM_SustainedPlainRecords)->Arg(10'000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
