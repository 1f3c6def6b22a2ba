// A 100 MB download from an emulated device's card through the SD explorer (into device_downloads,
// beside the target and renamed in) beside curl fetching the same file from the same card server
// in the same run. Each figure is one transfer per iteration; compare the bytes per second.
//
//   build/app/device_pages/device_pages_bench --benchmark_filter='Sd|Curl'

#include <benchmark/benchmark.h>

#include <QProcess>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "bench_support.h"
#include "core/storage_app_config.h"
#include "device_pages/sd_storage_explorer_cubit.h"
#include "device_test_support.h"
#include "emulator_process.h"
#include "hub/stale_device_repository.h"
#include "hub/tesmar_connection_hub.h"
#include "quiet_scan.h"
#include "sd_card_server_process.h"
#include "temp_dir.h"
#include "test_support.h"

namespace quantorium {
namespace {

using namespace std::chrono_literals;
// 100 << 20 is 104857600 bytes, exactly 100 of the 1 MiB blocks written below. The fill loop adds
// whole blocks, so a size that is not a multiple of the block would give a larger file than the
// rate calculation assumes.
constexpr std::size_t kBytes = 100u << 20;

struct World {
  World() {
    card = root.path() / "card";
    std::filesystem::create_directories(card);
    std::ofstream out(card / "big.bin", std::ios::binary);
    std::vector<char> block(1 << 20);
    // 131 is odd, so 256 consecutive positions give 256 different byte values before the pattern
    // repeats: i = 0 gives 7, i = 1 gives 138, and i = 2 gives 269 & 0xFF = 13.
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = char((i * 131 + 7) & 0xFF);
    for (std::size_t written = 0; written < kBytes; written += block.size()) out.write(block.data(), std::streamsize(block.size()));
    // Closing flushes the stream, so the whole file is on disk before the card server is started
    // on the folder.
    out.close();
    server = std::make_unique<testing::CardServer>(card);
    emulator = std::make_unique<testing::EmulatorProcess>(std::vector<std::string>{"--device-id", "EMU-BENCH", "--sd-card", card.string()});
    connections = testing::loopbackConnections();
    auto stale = std::make_shared<StaleDeviceRepository>(
        root.path() / "stale.json", TesmarConnectionHub::staleDeviceCodec({connections.get(), nullptr}));
    hub = TesmarConnectionHub::init(stale, {connections.get(), &Clock::system(), &Clock::system(),
                                            std::make_shared<testing::QuietScan>()});
    (void)testing::await(hub->connectToDeviceByIpWithKnownId("127.0.0.1", emulator->tcpPort, "EMU-BENCH"));
    // The connect result is dropped; what counts is whether the registry yields a device of the
    // right type within 20 seconds. On a timeout the pointer stays null, which the explorer
    // benchmark checks before it starts.
    testing::pumpUntil(
        [&] { return (device = std::dynamic_pointer_cast<ConnectedTesmarDevice>(hub->registry().find("EMU-BENCH"))) != nullptr; },
        20s);
    // Points the device's HTTP port at the card server, the same port the curl benchmark puts in
    // its URL, so both transfers read from one source.
    if (device) device->wifiDevice()->internalState()->connection()->httpPort = server->port;
    storage = std::make_shared<FileStorageRepository>(
        StorageAppConfig().withRoot(DirEntry{"/unused", (root.path() / "storage").string(), false}), root.path());
  }
  testing::TempDir root;
  std::filesystem::path card;
  std::unique_ptr<testing::CardServer> server;
  std::unique_ptr<testing::EmulatorProcess> emulator;
  std::unique_ptr<GlobalDeviceConnections> connections;
  std::shared_ptr<TesmarConnectionHub> hub;
  std::shared_ptr<ConnectedTesmarDevice> device;
  std::shared_ptr<FileStorageRepository> storage;
};

World& world() {
  // Built on first use and then shared by both benchmarks, so the card file, emulator and
  // connection are set up once, outside the timed loops.
  static World* made = [] {
    (void)bench::application();
    return new World;
  }();
  return *made;
}

void BM_SdExplorerDownload(benchmark::State& state) {
  auto& w = world();
  if (!w.device) {
    state.SkipWithError("no emulated device");
    return;
  }
  auto explorer = std::make_shared<SdStorageExplorerCubit>(w.device, w.storage);
  for (auto _ : state) {
    if (!testing::runTask(explorer->downloadFile(Breadcrumbs(), "big.bin", "big.bin"))) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
// Real time is used because a transfer is mostly waiting, which CPU time would leave out. Five
// fixed iterations move 500 MiB.
BENCHMARK(BM_SdExplorerDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

void BM_CurlDownload(benchmark::State& state) {
  auto& w = world();
  const auto target = w.root.path() / "curl.bin";
  const auto url = QString("http://127.0.0.1:%1/download_file?filename=big.bin").arg(w.server->port);
  for (auto _ : state) {
    // A new process is started in each iteration, so curl's start-up time is part of its figure.
    QProcess curl;
    // With -f an HTTP error becomes a non-zero exit code, instead of an error page saved as if it
    // were the download.
    curl.start("curl", {"-s", "-f", "-o", QString::fromStdString(target.string()), url});
    // The wait is limited to 120000 ms, two minutes per transfer, and also returns false when curl
    // could not be started.
    if (!curl.waitForFinished(120000) || curl.exitCode() != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace quantorium
