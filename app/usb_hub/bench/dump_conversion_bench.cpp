// Two memory dumps, the left and the right insole of one long recording, converted into one .load
// file as the dump page converts them. The figure is the conversion's peak resident set beside
// the dumps' size: 64, 256 and 1000 blocks of flash per dump (8, 32 and 125 MiB; the dump text is
// four times that). Build with -DQUANTORIUM_BUILD_BENCHMARKS=ON.

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include <QCoreApplication>

#include "core/app_config.h"
#include "force_fixtures/force_fixtures.h"
#include "schemas/encryption.h"
#include "usb_force/libft4222/memory_dump.h"
#include "usb_hub/dump_to_load_file.h"
#include "usb_hub/ombrilex_load_file_group_writer.h"

namespace quantorium {
namespace {

constexpr int kPacketSize = 36;
constexpr int kPacketsPerPage = 4;
constexpr int kFramesPerPage = kPacketsPerPage * 10;  // 30 values of 3 areas a packet
constexpr int kFramePeriodMs = 10;

struct ScratchFolder {
  ScratchFolder()
      : path(std::filesystem::temp_directory_path() / ("quantorium-dump-bench-" + std::to_string(std::random_device()()))) {
    std::filesystem::create_directories(path);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

forcefixtures::DateFields later(forcefixtures::DateFields at, long long ms) {
  ms += at.millisecond + 1000LL * (at.second + 60LL * (at.minute + 60LL * at.hour));
  at.millisecond = static_cast<int>(ms % 1000);
  at.second = static_cast<int>(ms / 1000 % 60);
  at.minute = static_cast<int>(ms / 60'000 % 60);
  at.hour = static_cast<int>(ms / 3'600'000);
  return at;
}

// The dump of a device holding one recording of `blocks` blocks from block 5 on.
std::filesystem::path writeDump(const std::filesystem::path& folder, const std::string& name, const std::string& paired,
                                int blocks) {
  const int pages = blocks * forcefixtures::kPagesPerBlock - 2;
  forcefixtures::HeaderFixture header;
  header.packetSize = kPacketSize;
  header.pairedSensors = paired;
  header.totalFrames = static_cast<std::uint32_t>(pages) * kFramesPerPage;
  header.end = later(header.start, static_cast<long long>(header.totalFrames) * kFramePeriodMs);
  const auto path = folder / (name + ".load_raw");
  {
    forcefixtures::FlashImage image;
    image.setName(name);
    std::vector<forcefixtures::Bytes> data;
    data.reserve(static_cast<std::size_t>(pages));
    std::vector<forcefixtures::PacketFixture> packets(kPacketsPerPage);
    for (int p = 0; p < pages; ++p) {
      // Each page its own scale: a page equal to an earlier one is a duplicate the decoder drops.
      for (std::size_t k = 0; k < packets.size(); ++k) {
        packets[k].forceScale = 1 + p % 60'000;
        packets[k].forces.assign(30, static_cast<int>((p + k) % 250));
      }
      data.push_back(forcefixtures::dataPage(packets, kPacketSize));
    }
    const auto placed = image.addRecording(0, 5, header, data);
    data = {};
    const auto bytes = image.rawBlocks(placed.endBlock);
    image = {};
    std::ofstream out(path, std::ios::binary);
    MemoryDumpWriter writer(out);
    for (std::size_t at = 0; at < bytes.size(); at += kDumpBlockBytes) {
      if (writer.add({bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + kDumpBlockBytes)})
              .isFailure()) {
        throw std::runtime_error("the dump cannot be written");
      }
    }
  }
  ::malloc_trim(0);
  return path;
}

// The peak resident set since the last reset, in MiB.
double peakResidentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The download's worker takes its work through the event loop, which needs the application.
void ensureApplication() {
  static int argc = 1;
  static char name[] = "usb_hub_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
}

void BM_DumpPairIntoLoadFile(benchmark::State& state) {
  ensureApplication();
  ::setenv(zelvo_buffers::kBufferKeySetting, "000102030405060708090a0b0c0d0e0f", 1);
  ::setenv(zelvo_buffers::kBufferInitializationVectorSetting, "f0e0d0c0b0a090807060504030201000", 1);
  const ScratchFolder scratch;
  std::filesystem::create_directories(scratch.path / "root");
  const FileStorageRepository storage(StorageAppConfig().withRoot(DirEntry{"/unused", (scratch.path / "root").string(), false}),
                                      scratch.path);
  const int blocks = static_cast<int>(state.range(0));
  const std::vector<std::filesystem::path> dumps{writeDump(scratch.path, "L00001", "R00001", blocks),
                                                 writeDump(scratch.path, "R00001", "L00001", blocks)};
  double dumpMiB = 0;
  for (const auto& dump : dumps) dumpMiB += static_cast<double>(std::filesystem::file_size(dump)) / (1024.0 * 1024.0);
  for (auto _ : state) {
    OmbrilexLoadFileGroupWriter writer;
    std::int64_t written = 0;
    DumpToLoadfile converter([&written](const DumpToLoadfileProgressState& progress) {
      if (progress.kind == DumpToLoadfileProgressState::Kind::fileDone) ++written;
    });
    ::malloc_trim(0);
    resetPeakResident();
    const double before = peakResidentMiB();
    auto converted = converter.tryConvertDumps(dumps, storage, writer);
    const double peak = peakResidentMiB();
    if (converted.isFailure() || written != 1) throw std::runtime_error("the dumps were not converted");
    state.counters["dumpTextMiB"] = dumpMiB;
    state.counters["peakAboveStartMiB"] = peak - before;
    state.counters["peakMiB"] = peak;
  }
}

BENCHMARK(BM_DumpPairIntoLoadFile)->Arg(64)->Arg(256)->Arg(1000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quantorium
