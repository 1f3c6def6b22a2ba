// One recording filling a whole flash (2 dies × 1024 blocks × 64 pages × 2048 bytes, 256 MiB), whose
// first 64, 128 or 256 MiB are downloaded from the FT4222 stand-in and decoded into force frames
// through the program's path (the decoding runs while later blocks still download), beside a plain loop that sends the same page reads to the stand-in and
// decodes the same packets into one array. Build with -DQUANTORIUM_BUILD_BENCHMARKS=ON; the ratio of
// the two is the figure.

#include <benchmark/benchmark.h>

#include <dlfcn.h>
#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include <QCoreApplication>

#include "force_fixtures/force_fixtures.h"
#include "usb_force/libft4222/measurement_scan.h"
#include "usb_force/libft4222/usb_device_factory.h"
#include "force_format/force_measurement_packets.h"

namespace quantorium {
namespace {

constexpr int kPacketSize = 36;
constexpr int kValues = 30;
// The blocks the .load writer lets a download hold ahead of its decoding.
constexpr std::size_t kBlocksAhead = 32;

struct Flash {
  std::filesystem::path folder;
  std::filesystem::path image;
  forcefixtures::HeaderFixture header;
};

std::filesystem::path standinFolder() {
  static int argc = 1;
  static char name[] = "usb_force_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / FT4222_STANDIN_DIR;
}

// The flash image and downloads go here; the folder goes at the process's end.
struct ScratchFolder {
  ScratchFolder()
      : path(std::filesystem::temp_directory_path() / ("quantorium-usb-bench-" + std::to_string(std::random_device()()))) {
    std::filesystem::create_directories(path);
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::filesystem::path path;
};

const ScratchFolder& scratch() {
  static const ScratchFolder folder;
  return folder;
}

const Flash& flash() {
  static const Flash made = [] {
    Flash f;
    f.folder = scratch().path;
    f.image = f.folder / "flash.img";
    f.header.packetSize = kPacketSize;
    f.header.totalFrames = 0;
    forcefixtures::FlashImage image;
    std::vector<forcefixtures::Bytes> pages;
    const int dataPages = 2 * 1024 * 64 - 2;
    pages.reserve(static_cast<std::size_t>(dataPages));
    std::vector<forcefixtures::PacketFixture> packets(2048 / kPacketSize);
    for (int p = 0; p < dataPages; ++p) {
      for (std::size_t k = 0; k < packets.size(); ++k) {
        packets[k].forceScale = 1 + p % 200;
        packets[k].forces.assign(kValues, static_cast<int>((p + k) % 250));
      }
      pages.push_back(forcefixtures::dataPage(packets, kPacketSize));
    }
    image.addRecording(0, 0, f.header, pages);
    image.writeTo(f.image);
    pages = {};
    image = {};
    // The pages were many small allocations: give them back, so the resident set shows the download.
    ::malloc_trim(0);
    return f;
  }();
  return made;
}

class StandinControl {
 public:
  StandinControl() {
    _library = ::dlopen((standinFolder() / "libftd2xx.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!_library) throw std::runtime_error("no stand-in");
    _control = reinterpret_cast<int (*)(const char*, char*, unsigned)>(::dlsym(_library, "FtStandin_Control"));
  }
  void load(const std::string& scenario) {
    char reply[256];
    if (_control(scenario.c_str(), reply, sizeof reply) < 0) throw std::runtime_error(reply);
  }

 private:
  void* _library;
  int (*_control)(const char*, char*, unsigned);
};

std::shared_ptr<LibFtDevice> freshDevice(const LibFT4222& lib) {
  StandinControl control;
  control.load(R"({"command": "load", "scenario": {"recordCalls": false, "devices": [{"serial": "B1", "image": ")" +
               flash().image.string() + R"("}]}})");
  return (~UsbDeviceFactory(lib).getConnectedDevices()).at(0);
}

LibFT4222 benchLib() {
  Ft4222LibrarySettings settings;
  settings.folder = standinFolder();
  static const auto natives = std::make_shared<Ft4222Natives>(settings);
  return LibFT4222(LibFt4222Options{natives, std::make_shared<ManualBlockingClock>()});
}

// The process's peak resident set starts again from the resident set now.
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The process's peak resident set since the last reset, in MiB.
double peakResidentMiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// The download of the first `mebibytes` of the flash: its last block and die.
struct Extent {
  int blocks;
  int endBlock;
  Die endDie;
};

Extent extentOf(const benchmark::State& state) {
  const int blocks = static_cast<int>(state.range(0)) * 1024 * 1024 / (64 * 2048);
  return {blocks, (blocks - 1) % 1024, blocks > 1024 ? Die::die1 : Die::die0};
}

// The program's path: the group reader downloads on its worker while this thread decodes the
// pages that arrived into frames, one page's frames at a time in a list kept from page to page, as
// the .load writer reads them; as for the writer, the download holds at most a few blocks ahead.
void BM_DownloadIntoFramesThroughTheProgram(benchmark::State& state) {
  const auto header = ~ObmMeasurementHeader::readFrom(forcefixtures::headerBytes(flash().header));
  const auto lib = benchLib();
  const auto extent = extentOf(state);
  const MeasurementInfo info{"B1", 0, 0, 0, extent.endDie == Die::die0 ? 0 : 1, extent.endBlock, header, 1};
  for (auto _ : state) {
    state.PauseTiming();
    auto device = freshDevice(lib);
    MeasurementGroupReader reader({device}, {{UniqueObmHeader{info.deviceName, header.startDateTime, {}}, {info}}}, {});
    reader.holdAtMost(kBlocksAhead);
    resetPeakResident();
    state.ResumeTiming();
    auto recordings = *reader.startNext();
    auto pages = readOmbrilexPackets(recordings);
    std::vector<OmbrilexFrame> frames;
    std::int64_t count = 0;
    double total = 0;
    while (~pages[0].appendNextFrames(frames)) {
      count += static_cast<std::int64_t>(frames.size());
      total += frames.back().forces()[0].second.newton;
      frames.clear();
    }
    if (reader.finishGroup().isFailure()) throw std::runtime_error("the download failed");
    benchmark::DoNotOptimize(total);
    state.counters["frames"] = static_cast<double>(count);
    // The stand-in's copy of the flash image and whatever the download and decoding held at once.
    state.counters["residentMiB"] = peakResidentMiB();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 1024 * 1024);
}

// The download alone, without decoding: where the time of the first benchmark goes.
void BM_DownloadOnlyThroughTheProgram(benchmark::State& state) {
  const auto lib = benchLib();
  const auto extent = extentOf(state);
  for (auto _ : state) {
    state.PauseTiming();
    auto device = freshDevice(lib);
    state.ResumeTiming();
    auto download = ~device->downloadBlocks(extent.endBlock, extent.endDie, 0, Die::die0);
    std::size_t bytes = 0;
    while (auto item = download.next()) bytes += item->data.size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 1024 * 1024);
}

// The decoding alone, of blocks downloaded before: the other half of the first benchmark.
void BM_DecodeOnlyThroughTheProgram(benchmark::State& state) {
  const auto header = ~ObmMeasurementHeader::readFrom(forcefixtures::headerBytes(flash().header));
  const auto lib = benchLib();
  const auto extent = extentOf(state);
  auto device = freshDevice(lib);
  auto download = ~device->downloadBlocks(extent.endBlock, extent.endDie, 0, Die::die0);
  std::vector<DownloadedBlocks::Block> downloaded;
  while (auto item = download.next()) downloaded.push_back(std::move(item->data));
  const DownloadedBlocks blocks(std::move(downloaded));
  for (auto _ : state) {
    OmbrilexPacketPages pages(header, blocks);
    std::vector<OmbrilexFrame> frames;
    double total = 0;
    while (~pages.appendNextFrames(frames)) {
      total += frames.back().forces()[0].second.newton;
      frames.clear();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 1024 * 1024);
}

void BM_PlainLoopOverTheSamePages(benchmark::State& state) {
  const auto lib = benchLib();
  const auto extent = extentOf(state);
  for (auto _ : state) {
    state.PauseTiming();
    auto device = freshDevice(lib);
    (void)device->connect();
    auto& a = dynamic_cast<UsbADevice&>(device->deviceA());
    void* handle = a.entry().handle();
    auto& natives = lib.natives();
    state.ResumeTiming();
    std::vector<std::uint8_t> write(4 + 2048, 0);
    std::vector<std::uint8_t> read(4 + 2048, 0);
    std::vector<float> forces(2048 / kPacketSize * kValues);
    std::uint16_t transferred = 0;
    double total = 0;
    std::int64_t frames = 0;
    for (int die = 0; die * 1024 < extent.blocks; ++die) {
      std::uint8_t select[2] = {0xC2, static_cast<std::uint8_t>(die)};
      std::uint8_t ignored[2];
      natives.spiMasterSingleReadWrite(handle, ignored, select, 2, &transferred, 1);
      for (int page = 0; page < std::min(1024, extent.blocks - die * 1024) * 64; ++page) {
        // Page read, one status poll, then the read, as the program sends them.
        std::uint8_t load[4] = {0x13, 0, static_cast<std::uint8_t>(page >> 8), static_cast<std::uint8_t>(page)};
        std::uint8_t status[4] = {0x0F, 0xC0, 0, 0};
        std::uint8_t answer[4];
        natives.spiMasterSingleReadWrite(handle, answer, load, 4, &transferred, 1);
        natives.spiMasterSingleReadWrite(handle, answer, status, 4, &transferred, 1);
        write[0] = 0x03;
        natives.spiMasterSingleReadWrite(handle, read.data(), write.data(), static_cast<std::uint16_t>(write.size()),
                                         &transferred, 1);
        natives.spiMasterSingleReadWrite(handle, answer, status, 4, &transferred, 1);
        const std::uint8_t* bytes = read.data() + 4;
        if (bytes[0] == 0xFF && bytes[1] == 0xFF && bytes[2] == 0xFF && bytes[3] == 0xFF) continue;
        for (int k = 0; k < 2048 / kPacketSize; ++k) {
          const std::uint8_t* packet = bytes + k * kPacketSize;
          const double factor = (packet[1] | packet[2] << 8) * 1.0;
          for (int i = 0; i < kValues; ++i) forces[static_cast<std::size_t>(k * kValues + i)] = static_cast<float>(packet[3 + i] / 250.0 * factor);
          frames += kValues / 3;
        }
        total += forces[0];
      }
    }
    benchmark::DoNotOptimize(total);
    state.counters["frames"] = static_cast<double>(frames);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 1024 * 1024);
}

BENCHMARK(BM_DownloadIntoFramesThroughTheProgram)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_DownloadOnlyThroughTheProgram)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_DecodeOnlyThroughTheProgram)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(64)->Arg(128)->Arg(256);
BENCHMARK(BM_PlainLoopOverTheSamePages)->Unit(benchmark::kMillisecond)->Iterations(3)->Arg(64)->Arg(128)->Arg(256);

}  // namespace
}  // namespace quantorium
