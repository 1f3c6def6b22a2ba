// Loading a day of 200,000 log records into the log viewer state and filtering it again.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <filesystem>
#include <fstream>
#include <memory>

#include "core/log_record_codec.h"
#include "foundation/worker.h"
#include "widgets/log_cubit.h"

namespace quantorium {
namespace {

constexpr int kRecords = 200'000;

QCoreApplication& application() {
  // QCoreApplication keeps referring to argc and argv, so they are static like the application
  // itself.
  static int argc = 1;
  static char name[] = "core_ui_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Drives a coroutine to its end from ordinary code by spinning a local event loop.
void run(QCoro::Task<> task) {
  QEventLoop loop;
  bool done = false;
  auto waiter = [&]() -> QCoro::Task<> {
    co_await std::move(task);
    done = true;
    loop.quit();
  };
  auto running = waiter();
  // A task that finishes without suspending has already called quit, which has no effect before
  // exec; entering the loop then would wait for ever.
  if (!done) loop.exec();
}

std::shared_ptr<const LogRecordCodec> codec() {
  // Writing and reading must share one key, so both go through this single instance.
  static const auto instance =
      LogRecordCodec::create({{std::string(kLogWritingKeyId), std::vector<unsigned char>(32, 7)}}).value();
  return instance;
}

// One encrypted file as the archive writes it: mostly one-line records, every tenth a warning or
// error with a stack trace.
const std::filesystem::path& dayFile() {
  // Written once per process, on first use; later calls just return the path.
  static const std::filesystem::path path = [] {
    auto file = std::filesystem::temp_directory_path() / "quantorium-bench-day.zelvo_log";
    std::ofstream out(file, std::ios::binary);
    const char* levels[] = {"info", "debug", "info", "trace", "info", "debug", "info", "info", "info", "warning"};
    for (int i = 0; i < kRecords; ++i) {
      // Three records share a second, so the last one, 199,999, falls at 18:31:06 and the file
      // stays within one day.
      const int second = i / 3;
      char time[64];
      // The fraction wraps: records 27,027 and 27,028 share a second but get .999999 and .000036,
      // so the file is not strictly in time order.
      std::snprintf(time, sizeof time, "2026-12-16T%02d:%02d:%02d.%06d", (second / 3600) % 24, (second / 60) % 60,
                    second % 60, (i * 37) % 1'000'000);
      std::string record = std::string(time) + " (" + levels[i % 10] + "): device " + std::to_string(i % 17) +
                           " frame " + std::to_string(i) + " processed in the measurement pipeline";
      if (i % 10 == 9) record += "\n#0 Measurement::onFrame (quantorium)\n#1 Pipeline::run (quantorium)";
      out << codec()->encode(record) << '\n';
    }
    return file;
  }();
  return path;
}

std::unique_ptr<LogCubit> makeCubit() {
  auto read = [](std::string path) -> QCoro::Task<LogCubit::ReadOutcome> {
    co_return co_await runInWorker("log-reader",
                                   [path](const CancellationToken&) { return LogReadingService(codec()).read(path); });
  };
  // The benchmarks hand their paths to addFiles, so the picker chooses nothing.
  auto pick = []() -> QCoro::Task<std::optional<std::vector<std::string>>> { co_return std::nullopt; };
  return std::make_unique<LogCubit>(std::vector<LoggingArchive*>{}, read, pick);
}

void loadDay(benchmark::State& state) {
  application();
  // Creates the file before the timed loop, so writing it is not measured.
  const std::string path = dayFile().string();
  for (auto _ : state) {
    // A fresh cubit each time, so no iteration starts with records already loaded; building and
    // closing it are part of the measured time.
    auto cubit = makeCubit();
    run(cubit->addFiles({path}));
    benchmark::DoNotOptimize(cubit->state().visibleEntries.size());
    cubit->close();
  }
  state.counters["records"] = kRecords;
}
BENCHMARK(loadDay)->Unit(benchmark::kMillisecond)->Iterations(3);

void refilter(benchmark::State& state) {
  application();
  auto cubit = makeCubit();
  run(cubit->addFiles({dayFile().string()}));
  int step = 0;
  for (auto _ : state) {
    // Four steps lead back to the unfiltered state, so the result averages narrowing and widening.
    switch (step++ % 4) {
      // Found in 111 records: 1999, 19990 to 19999 and 199900 to 199999.
      case 0: cubit->setSearchText("frame 1999"); break;
      case 1: cubit->setSearchText(""); break;
      case 2: cubit->setLogLevelEnabled(LogLevel::info, false); break;
      case 3: cubit->setLogLevelEnabled(LogLevel::info, true); break;
    }
    benchmark::DoNotOptimize(cubit->state().visibleEntries.size());
  }
  cubit->close();
}
BENCHMARK(refilter)->Unit(benchmark::kMillisecond);

void sortAndRenumber(benchmark::State& state) {
  application();
  auto cubit = makeCubit();
  run(cubit->addFiles({dayFile().string()}));
  for (auto _ : state) {
    // Iterations alternate between switching the renumbering on and off, so the time is a mean of
    // both.
    cubit->toggleTimestampRenumbering();
    benchmark::DoNotOptimize(cubit->state().visibleEntries.size());
  }
  cubit->close();
}
BENCHMARK(sortAndRenumber)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quantorium
