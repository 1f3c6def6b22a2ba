// Building the archive lists for 10,000 files in dated folders plus one search over them (listing
// the folder, the page data with its months, the visible and the selectable files), beside `find`
// listing the same folder in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "archive_browser/archive_page_data.h"
#include "archive_browser/local_archive_page.h"
#include "archive_catalog/measurement_archive_repository.h"

namespace quantorium {
namespace {

// Also the item count reported by both listing benchmarks, which makes their rates comparable.
constexpr int kFiles = 10'000;

struct Archive {
  std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("quantorium-archive-browser-bench-" + std::to_string(std::random_device{}()));
  std::set<std::string> matches;
  Archive() {
    // Days and months cycle through 28 * 12 = 336 folders, and 28 keeps the day valid in each
    // month. For i = 1000 the day is 21, the month 12 and the time 10-16-40. Folder and time
    // repeat together only after 25,200 files, so the names stay distinct.
    for (int i = 0; i < kFiles; ++i) {
      const int day = 1 + i % 28;
      const int month = 1 + (i / 28) % 12;
      char folder[16];
      char name[48];
      std::snprintf(folder, sizeof folder, "2024-%02d-%02d", month, day);
      std::snprintf(name, sizeof name, "2024-%02d-%02d_10-%02d-%02d-000.tesmar", month, day, (i / 60) % 60, i % 60);
      const auto path = root / "tesmar_data" / folder / name;
      std::filesystem::create_directories(path.parent_path());
      std::ofstream(path) << "x";
      // Every hundredth file, 100 in all, stands for the result set of a search.
      if (i % 100 == 0) matches.insert(path.string());
    }
  }
  ~Archive() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

// Created on the first call and removed at exit. The benchmarks call this before their timed
// loops, so writing the files is not measured.
Archive& archive() {
  static Archive instance;
  return instance;
}

void BM_ArchiveListsAndSearch(benchmark::State& state) {
  auto& a = archive();
  for (auto _ : state) {
    // New states in each pass, so the folder listing is part of the measured time. The force side
    // is loaded but empty.
    MeasurementArchivePageState pressure;
    pressure.loaded = true;
    pressure.validFiles = MeasurementArchiveRepository::listFolder(a.root / "tesmar_data", archiveFileFilter);
    MeasurementArchivePageState force;
    force.loaded = true;
    const auto all = archivePageDataFromStates(force, pressure, {}, ArchiveFilter::all, std::nullopt, "");
    const auto found = archivePageDataFromStates(force, pressure, {}, ArchiveFilter::tesmar, a.matches, "10-");
    benchmark::DoNotOptimize(visibleLocalFilesForSelection(all).size() + found->allFiles.size());
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_ArchiveListsAndSearch)->Unit(benchmark::kMillisecond);

// The reference: `find` listing the same folder (its process start included).
void BM_FindListing(benchmark::State& state) {
  auto& a = archive();
  const std::string command = "find '" + (a.root / "tesmar_data").string() + "' -type f";
  for (auto _ : state) {
    // Reading to the end of the pipe and then waiting in pclose() puts the whole run of the
    // process into the measurement.
    FILE* pipe = popen(command.c_str(), "r");
    char buffer[4096];
    std::size_t bytes = 0;
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) bytes += n;
    pclose(pipe);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_FindListing)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quantorium

namespace quantorium {
namespace {

// Deleting a 200-measurement selection of 5 MiB files (1 GB) beside `rm -r` of the same files in
// the same run; the files are written again, untimed, before each pass.
constexpr int kSelected = 200;
// 5 * 1,048,576 = 5,242,880 bytes for each file.
constexpr std::size_t kFileBytes = std::size_t{5} << 20;

// Tolerates a folder that exists already, because one benchmark leaves it behind between passes
// and the other removes it. The numbers run from 1000 to 1199, which keeps the names equally long.
std::vector<std::string> writeSelection(const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const std::string bytes(kFileBytes, 'x');
  std::vector<std::string> paths;
  for (int i = 0; i < kSelected; ++i) {
    const auto path = folder / ("2024-03-05_10-00-" + std::to_string(1000 + i) + ".tesmar");
    // The temporary stream closes at the end of the statement, so the file is complete before
    // timing resumes.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    paths.push_back(path.string());
  }
  return paths;
}

std::filesystem::path selectionFolder() {
  return std::filesystem::temp_directory_path() / ("quantorium-delete-bench-" + std::to_string(std::random_device{}()));
}

void BM_DeleteSelection(benchmark::State& state) {
  const auto folder = selectionFolder();
  for (auto _ : state) {
    state.PauseTiming();
    const auto paths = writeSelection(folder);
    state.ResumeTiming();
    const auto outcome = deleteMeasurementFiles(paths);
    benchmark::DoNotOptimize(outcome.deleted.size());
  }
  // The measured call is given files, not the folder, so the folder is removed here.
  std::filesystem::remove_all(folder);
}
// A fixed count, since each pass first writes about 1 GB that the timing does not show.
BENCHMARK(BM_DeleteSelection)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DeleteSelectionRm(benchmark::State& state) {
  const auto folder = selectionFolder();
  for (auto _ : state) {
    state.PauseTiming();
    writeSelection(folder);
    state.ResumeTiming();
    // The time includes starting the shell and rm. The folder goes too, and writeSelection()
    // creates it again.
    const int status = std::system(("rm -r '" + folder.string() + "'").c_str());
    benchmark::DoNotOptimize(status);
  }
}
BENCHMARK(BM_DeleteSelectionRm)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace quantorium
