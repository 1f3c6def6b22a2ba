// Datagram parsing and the live datagram path under load.
//
//   link_bench --benchmark_filter=Parse       ns per 4096-cell datagram
//   link_bench --benchmark_filter=Streaming   four emulated 64 x 64 devices at 500 Hz for 10 s

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QThread>
#include <QTimer>
#include <QEventLoop>
#include <QUdpSocket>

#include <time.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <memory>
#include <vector>

#include "allocation_counter.h"
#include "link/transport/measurement_data_receiver.h"
#include "link/protocol/measurement_datagram.h"



namespace quantorium {
namespace {

constexpr std::size_t kCells = 64 * 64;

Bytes datagramOf(std::uint32_t frameNumber) {
  Bytes d(kPacketHeaderLength + 2 * kCells, 0);
  d[0] = 0xFA;
  d[1] = 0xFF;
  const std::size_t length = d.size() - 4;
  d[2] = static_cast<std::uint8_t>(length & 0xFF);
  d[3] = static_cast<std::uint8_t>(length >> 8);
  for (int i = 0; i < 4; ++i) d[4 + i] = static_cast<std::uint8_t>(frameNumber >> (8 * i));
  for (std::size_t c = 0; c < kCells; ++c) {
    d[kPacketHeaderLength + 2 * c] = static_cast<std::uint8_t>(c);
    d[kPacketHeaderLength + 2 * c + 1] = static_cast<std::uint8_t>(c >> 8);
  }
  return d;
}

void BM_ParseLiveDatagram(benchmark::State& state) {
  const Bytes datagram = datagramOf(7);
  const std::uint64_t before = bench::heapAllocationCount();
  for (auto _ : state) {
    auto frame = tesmarFrameFromDatagram(datagram);
    benchmark::DoNotOptimize(frame);
  }
  state.counters["allocations_per_datagram"] =
      static_cast<double>(bench::heapAllocationCount() - before) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(datagram.size()));
}
BENCHMARK(BM_ParseLiveDatagram);

void BM_ParseDatagramToFrameList(benchmark::State& state) {
  const Bytes datagram = datagramOf(7);
  const std::uint64_t before = bench::heapAllocationCount();
  for (auto _ : state) {
    auto frames = parseTesmarFrameFromBytes(datagram);
    benchmark::DoNotOptimize(frames);
  }
  state.counters["allocations_per_datagram"] =
      static_cast<double>(bench::heapAllocationCount() - before) / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseDatagramToFrameList);

double processCpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "link_bench";
  static char* argv[] = {name, nullptr};
  static auto* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
  return *QCoreApplication::instance();
}

// Four emulator processes stream 5000 frames each at 500 Hz into four receivers on this thread.
void BM_FourDevicesStreaming(benchmark::State& state) {
  application();
  constexpr int kDevices = 4;
  constexpr long kFrames = 5000;
  for (auto _ : state) {
    struct Device {
      std::unique_ptr<MeasurementDataReceiver> receiver;
      std::unique_ptr<QProcess> emulator;
      Subscription listening;
      std::int64_t last = -1;
      long received = 0;
      long outOfOrder = 0;
    };
    std::array<Device, kDevices> devices;
    for (auto& device : devices) {
      auto socket = std::make_unique<QUdpSocket>();
      socket->bind(QHostAddress::LocalHost, 0);
      device.receiver = std::make_unique<MeasurementDataReceiver>(std::move(socket), "127.0.0.1");
      Device* d = &device;
      device.listening = device.receiver->frames().listen([d](const TesmarFrame& frame) {
        if (frame.frameNumber() <= d->last) ++d->outOfOrder;
        d->last = std::max(d->last, frame.frameNumber());
        ++d->received;
      });
    }
    const double cpuBefore = processCpuSeconds();
    const std::uint64_t allocationsBefore = bench::heapAllocationCount();
    QElapsedTimer wall;
    wall.start();
    for (auto& device : devices) {
      device.emulator = std::make_unique<QProcess>();
      device.emulator->start(TESMAR_EMULATOR_PATH,
                             {"--rows", "64", "--cols", "64", "--rate", "500", "--frames", QString::number(kFrames),
                              "--stream-to", QString::number(device.receiver->localPort())});
      device.emulator->waitForStarted();
    }
    auto allIn = [&] {
      for (const auto& d : devices)
        if (d.received < kFrames) return false;
      return true;
    };
    {
      // A real event loop that sleeps between datagrams, as the program's does.
      QEventLoop loop;
      QTimer check;
      QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (allIn() || wall.elapsed() > 15'000) loop.quit();
      });
      check.start(10);
      loop.exec();
      // Anything late still counts.
      QTimer::singleShot(200, &loop, &QEventLoop::quit);
      loop.exec();
    }
    const double cpu = processCpuSeconds() - cpuBefore;
    const std::uint64_t allocated = bench::heapAllocationCount() - allocationsBefore;
    long received = 0, lost = 0, outOfOrder = 0, foreign = 0;
    for (auto& d : devices) {
      received += d.received;
      lost += std::max(0L, kFrames - d.received);
      outOfOrder += d.outOfOrder;
      foreign += static_cast<long>(d.receiver->foreignDatagrams() + d.receiver->malformedDatagrams());
      d.emulator->closeWriteChannel();
      if (!d.emulator->waitForFinished(2000)) d.emulator->kill();
    }
    state.counters["datagrams"] = static_cast<double>(received);
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["out_of_order"] = static_cast<double>(outOfOrder);
    state.counters["rejected"] = static_cast<double>(foreign);
    state.counters["allocations_per_datagram"] = received ? static_cast<double>(allocated) / static_cast<double>(received) : 0;
    state.counters["cpu_us_per_datagram"] = received ? cpu * 1e6 / static_cast<double>(received) : 0;
    state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / (static_cast<double>(wall.elapsed()) / 1000.0);
  }
}
BENCHMARK(BM_FourDevicesStreaming)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace quantorium
