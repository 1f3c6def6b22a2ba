// Raw recording parsing against plain reading of the same file.
//
//   link_bench --benchmark_filter=RawRecording
//
// Both read a 128 MiB recording of 64 x 64 frames from the page cache; RawRecordingCat runs
// `cat file > /dev/null`, so bytes_per_second of the two gives the parsing cost as a ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/protocol/tesmar_raw_file.h"

namespace quantorium {
namespace {

constexpr std::size_t kCells = 64 * 64;
constexpr std::size_t kTargetBytes = 128u << 20;

// A recording with a minimal version 0.1 header and no configuration.
const std::filesystem::path& recording() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / "quantorium_raw_recording_bench";
    Bytes header(76, 0);
    header[0] = 0;
    header[1] = 1;
    header.insert(header.end(), 9, 0);  // nine empty texts
    const std::uint32_t offset = static_cast<std::uint32_t>(header.size());
    for (int i = 0; i < 4; ++i) header[2 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
    Bytes packet(22 + 2 * kCells, 0);
    packet[0] = 0xFA;
    packet[1] = 0xFF;
    const std::size_t length = packet.size() - 4;
    packet[2] = static_cast<std::uint8_t>(length & 0xFF);
    packet[3] = static_cast<std::uint8_t>(length >> 8);
    for (std::size_t c = 0; c < kCells; ++c) packet[22 + 2 * c] = static_cast<std::uint8_t>(c);
    for (std::uint32_t n = 0; n * packet.size() < kTargetBytes; ++n) {
      for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<std::uint8_t>(n >> (8 * i));
      out.write(reinterpret_cast<const char*>(packet.data()), static_cast<std::streamsize>(packet.size()));
    }
    return p;
  }();
  return path;
}

void RawRecordingParse(benchmark::State& state) {
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(recording()));
  std::size_t frames = 0;
  for (auto _ : state) {
    auto file = ParseTesmarFile::fromFile(recording());
    if (file.isFailure()) state.SkipWithError("unreadable recording");
    std::vector<TesmarFrame> block;
    for (;;) {
      auto more = file.value().frames->next(block);
      frames += block.size();
      if (more.isFailure() || !more.value()) break;
    }
    benchmark::DoNotOptimize(frames);
  }
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["frames"] = static_cast<double>(frames / state.iterations());
}
BENCHMARK(RawRecordingParse)->Unit(benchmark::kMillisecond)->UseRealTime();

void RawRecordingCat(benchmark::State& state) {
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(recording()));
  const std::string command = "cat '" + recording().string() + "' > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("cat failed");
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(RawRecordingCat)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quantorium
