// Synchronising two raw device recordings (64 x 64 cells, 100 Hz) into one container, beside cp of
// the same raw files on the same file system; 2, 10 and 20 minutes, so the peak RSS shows whether
// memory grows with the length (the process's peak only grows: the 10-minute run would raise it).
// The sync leaves its container on the disk; cp leaves its copies in the cache, so the copies'
// flush to the disk (file by file, then the folder) is timed after it as a second reference of the
// same durable job. The raw files are flushed before either runs: otherwise their own write-back
// would land in whichever is timed.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "bench_support.h"
#include "core/app_config.h"
#include "hub/simulated_raw_recording.h"
#include "sd_download/raw_recording_sync.h"
#include "tesmar_files/sensor_configuration_file.h"
#include "tesmar_measurement_fixtures.h"

namespace {

using namespace quantorium;

constexpr std::int64_t kStart = 1'780'000'000'000'000;

void writeRaw(const std::filesystem::path& file, const std::string& id, std::int64_t startUs, int frames) {
  const std::size_t cells = SimulatedRawRecording::kCellCount;
  const std::size_t packet = SimulatedRawRecording::kPacketHeaderBytes + 2 * cells;
  SimulatedRawFileHeader header{.recordingName = "260101_101010_AP01_0001", .deviceId = id, .deviceName = id,
                                .startTimeUs = startUs, .rateHz = 100};
  header.configuration = TesmarConfigurationFileMagician::configurationFileBytes(
      testing::calibratedGridConfiguration(id, 64, 64));
  const auto head = SimulatedRawRecording::headerBytes(header, std::uint64_t(frames) * packet, std::int64_t(frames - 1) * 10'000);
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(head.data()), std::streamsize(head.size()));
  Bytes bytes(packet);
  for (int n = 0; n < frames; ++n) {
    const auto time = std::uint64_t(startUs + std::int64_t(n) * 10'000);
    bytes[0] = 0xFA;
    bytes[1] = 0xFF;
    const auto length = std::uint16_t(packet - 4);
    bytes[2] = std::uint8_t(length & 0xFF);
    bytes[3] = std::uint8_t(length >> 8);
    for (int i = 0; i < 4; ++i) bytes[4 + i] = std::uint8_t((std::uint32_t(n) >> (8 * i)) & 0xFF);
    for (int i = 0; i < 8; ++i) bytes[8 + i] = std::uint8_t((time >> (8 * i)) & 0xFF);
    for (std::size_t c = 0; c < cells; ++c) {
      const auto value = std::uint16_t((n + c) % 700);
      bytes[22 + 2 * c] = std::uint8_t(value & 0xFF);
      bytes[23 + 2 * c] = std::uint8_t(value >> 8);
    }
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
}

// fsync of each file and then of their folder; false when one fails.
bool flushToDisk(const std::vector<std::filesystem::path>& files, const std::filesystem::path& folder) {
  bool flushed = true;
  for (const auto& path : files) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    flushed = fd >= 0 && ::fsync(fd) == 0 && flushed;
    if (fd >= 0) ::close(fd);
  }
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  flushed = fd >= 0 && ::fsync(fd) == 0 && flushed;
  if (fd >= 0) ::close(fd);
  return flushed;
}

void BM_SyncTwoRecordings(benchmark::State& state) {
  bench::application();
  const int minutes = int(state.range(0));
  const int frames = minutes * 60 * 100;
  const auto dir = std::filesystem::temp_directory_path() / ("raw-sync-bench-" + std::to_string(minutes));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto left = dir / "left.tesmar_raw";
  const auto right = dir / "right.tesmar_raw";
  writeRaw(left, "left", kStart, frames);
  writeRaw(right, "right", kStart + 4'000, frames);
  if (!flushToDisk({left, right}, dir)) state.SkipWithError("cannot flush the raw files");
  FileStorageRepository storage(StorageAppConfig().withRoot(DirEntry{"/unused", (dir / "storage").string(), false}), dir / "storage");
  for (auto _ : state) {
    const auto cpStart = std::chrono::steady_clock::now();
    const std::string cp = "cp '" + left.string() + "' '" + right.string() + "' '" + dir.string() + "/copies/'";
    std::filesystem::create_directories(dir / "copies");
    if (std::system(cp.c_str()) != 0) state.SkipWithError("cp failed");
    const double cpSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - cpStart).count();
    const auto flushStart = std::chrono::steady_clock::now();
    if (!flushToDisk({dir / "copies" / left.filename(), dir / "copies" / right.filename()}, dir / "copies")) {
      state.SkipWithError("cannot flush the copies");
    }
    const double flushSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - flushStart).count();

    const auto syncStart = std::chrono::steady_clock::now();
    std::optional<Result<RawSyncFailure, std::filesystem::path>> synced;
    auto task = [&]() -> QCoro::Task<> {
      synced = co_await syncedTesmarFromRawFilesWithConfigOrNull(
          {{"left", testing::calibratedGridConfiguration("left", 64, 64)},
           {"right", testing::calibratedGridConfiguration("right", 64, 64)}},
          nullptr, "bench", {left, right}, TesmarMeasurementSerializer::create(), storage);
    }();
    bench::pumpUntil([&] { return synced.has_value(); });
    const double syncSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - syncStart).count();
    if (!synced->isSuccess()) state.SkipWithError("sync failed");
    state.SetIterationTime(syncSeconds);
    state.counters["raw_MiB"] = double(2 * std::filesystem::file_size(left)) / (1 << 20);
    state.counters["cp_s"] = cpSeconds;
    state.counters["sync_s"] = syncSeconds;
    state.counters["ratio_to_cp"] = syncSeconds / cpSeconds;
    state.counters["cp_fsync_s"] = cpSeconds + flushSeconds;
    state.counters["ratio_to_cp_fsync"] = syncSeconds / (cpSeconds + flushSeconds);
    state.counters["peak_rss_MiB"] = bench::peakRssMiB();
  }
  std::filesystem::remove_all(dir);
}

BENCHMARK(BM_SyncTwoRecordings)->Arg(2)->Arg(10)->Arg(20)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
