// Building the archive lists for 10,000 files in dated folders plus one search over them (listing
// the folder, the page data with its months, the visible and the selectable files), beside `find`
// listing the same folder in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>

#include "archive_browser/archive_page_data.h"
#include "archive_catalog/measurement_archive_repository.h"

namespace quantorium {
namespace {

constexpr int kFiles = 10'000;

struct Archive {
  std::filesystem::path root =
      std::filesystem::temp_directory_path() / ("quantorium-archive-browser-bench-" + std::to_string(std::random_device{}()));
  std::set<std::string> matches;
  Archive() {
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
      if (i % 100 == 0) matches.insert(path.string());
    }
  }
  ~Archive() {
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
};

Archive& archive() {
  static Archive instance;
  return instance;
}

void BM_ArchiveListsAndSearch(benchmark::State& state) {
  auto& a = archive();
  for (auto _ : state) {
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
