// Datagram parsing and the program's live datagram path under load.
//
//   link_bench --benchmark_filter=Parse      ns and allocations per 4096-cell datagram
//   taskset -c 0,1 link_bench --benchmark_filter=LivePath
//       emulated 64 x 64 devices stream for 10 s each into the program's own path: TesmarWifiDevice
//       connected to tools/tesmar_emulator processes, frames counted from measurementStream().
//       The emulators run on the cores the benchmark is not pinned to, or on those listed in
//       LINK_BENCH_EMULATOR_CORES. In each of two rounds the same 10 s stream first into a plain
//       recvmmsg loop on the same ports with the same receive buffers, in the same process, then
//       into the program. Both are measured from the end of each stream's first second to its
//       last datagram: the plain loop's thread CPU, and the process's CPU without the benchmark's
//       own threads. cpu_ratio is the program's CPU per datagram over that loop's.
//       Arguments: devices, rate in Hz, owner-thread stall in ms out of every 100 ms.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "foundation/worker.h"
#include "link/device/global_device_connections.h"
#include "link/device/tesmar_wifi_device.h"
#include "link/protocol/measurement_datagram.h"
#include "link/transport/measurement_data_receiver.h"
#include "link/transport/network_interfaces.h"
#include "test_tools.h"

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

// ---------------------------------------------------------------------------------------------
// The live path

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

double cpuSeconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double wallSeconds() { return cpuSeconds(CLOCK_MONOTONIC); }

QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "link_bench";
  static char* argv[] = {name, nullptr};
  static auto* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
  return *QCoreApplication::instance();
}

void pumpFor(std::chrono::milliseconds duration) {
  QEventLoop loop;
  QTimer::singleShot(duration, &loop, &QEventLoop::quit);
  loop.exec();
}

template <class T>
QCoro::Task<> storeInto(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> out) {
  out->emplace(co_await std::move(task));
}

// Runs the event loop until the task has its value.
template <class T>
T await(QCoro::Task<T> task) {
  auto out = std::make_shared<std::optional<T>>();
  auto running = storeInto(std::move(task), out);
  while (!out->has_value()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  return std::move(**out);
}

// The cores the emulators run on, for taskset: LINK_BENCH_EMULATOR_CORES when set (so that cores
// kept for other work stay free), else those this process may not run on; empty for any core.
QString emulatorCores() {
  const QString chosen = qEnvironmentVariable("LINK_BENCH_EMULATOR_CORES");
  if (!chosen.isEmpty()) return chosen;
  cpu_set_t mine;
  CPU_ZERO(&mine);
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return {};
  QStringList others;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  for (long c = 0; c < cores; ++c) {
    if (!CPU_ISSET(static_cast<int>(c), &mine)) others << QString::number(c);
  }
  return others.join(',');
}

// One emulator process; it streams --frames frames at --rate after each start.
class Emulator {
 public:
  Emulator(int rateHz, long frames, quint16 streamTo) {
    QStringList args = {"--rows", "64", "--cols", "64", "--rate", QString::number(rateHz), "--frames",
                        QString::number(frames), "--stream-to", QString::number(streamTo)};
    const QString cores = emulatorCores();
    if (cores.isEmpty()) {
      _process.start(testing::testToolPath(TESMAR_EMULATOR_PATH), args);
    } else {
      _process.start("taskset", QStringList{"-c", cores, testing::testToolPath(TESMAR_EMULATOR_PATH)} + args);
    }
    if (!_process.waitForStarted(5000)) return;
    while (!ready && _process.waitForReadyRead(5000)) {
      while (_process.canReadLine()) {
        const QString line = QString::fromUtf8(_process.readLine()).trimmed();
        if (line.startsWith("TCP ")) tcpPort = static_cast<quint16>(line.mid(4).toUInt());
        if (line == "READY") ready = true;
      }
    }
  }
  ~Emulator() {
    _process.closeWriteChannel();
    if (!_process.waitForFinished(2000)) _process.kill();
    _process.waitForFinished(1000);
  }
  // The number of the last "STREAMED n" lines so far, and their n.
  void readOutput() {
    _process.waitForReadyRead(0);
    while (_process.canReadLine()) {
      const QString line = QString::fromUtf8(_process.readLine()).trimmed();
      if (line.startsWith("STREAMED ")) {
        ++streams;
        lastStreamed = line.mid(9).toLong();
      }
    }
  }

  bool ready = false;
  quint16 tcpPort = 0;
  int streams = 0;
  long lastStreamed = 0;

 private:
  QProcess _process;
};

// The emulator processes live on a thread of their own, so their pipes and exit notifiers are not
// in the event loop of the thread that receives: the program's receivers would otherwise poll
// some 50 descriptors no real program has at every wake-up, charged to the program's path.
class Emulators {
 public:
  ~Emulators() {
    run([this] { _list.clear(); });
  }
  void start(int rateHz, long frames, quint16 streamTo) {
    run([&] { _list.push_back(std::make_unique<Emulator>(rateHz, frames, streamTo)); });
  }
  void readOutput() {
    run([this] {
      for (auto& e : _list) e->readOutput();
    });
  }
  // Read only between the calls above, which hand the thread's writes over.
  const Emulator& operator[](std::size_t i) const { return *_list[i]; }
  std::size_t size() const { return _list.size(); }
  // The CPU the emulators' pipes cost this process so far: not the program's.
  double cpuSeconds() const { return quantorium::cpuSeconds(_clock); }

 private:
  template <class F>
  void run(F work) {
    std::promise<void> done;
    _thread.post([&] {
      work();
      done.set_value();
    });
    done.get_future().wait();
  }

  clockid_t clockOfThread() {
    clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
    run([&] { pthread_getcpuclockid(pthread_self(), &clock); });
    return clock;
  }

  WorkerThread _thread{"emulators"};
  std::vector<std::unique_ptr<Emulator>> _list;
  const clockid_t _clock = clockOfThread();
};

// What is measured, between the warm-up and the last datagram: the first second of every stream
// (the pools' first lists, the first page faults, the kernel's buffers growing) is left out of
// both loops alike, and so is the idle time after the streams end.
struct Sample {
  double wallSeconds = 0;
  double cpuSeconds = 0;
  std::uint64_t allocations = 0;
  long faults = 0;
};

class Window {
 public:
  Window(long opensAt, long closesAt) : _opensAt(opensAt), _closesAt(closesAt) {}

  // Called with the datagrams received so far, one at a time; samples only at the two edges.
  template <class Sampler>
  void count(long received, Sampler sample) {
    if (received == _opensAt) {
      _first = sample();
      _openedAt = received;
    }
    if (received == _closesAt) close(received, sample());
  }
  // For a stream that lost datagrams and so never reached the closing count.
  void close(long received, const Sample& last) {
    if (isClosed() || !_first) return;
    _last = last;
    _datagrams = received - _openedAt;
  }
  bool isClosed() const { return _last.has_value(); }
  long datagrams() const { return _datagrams; }
  Sample used() const {
    if (!_first || !_last) return {};
    return {_last->wallSeconds - _first->wallSeconds, _last->cpuSeconds - _first->cpuSeconds,
            _last->allocations - _first->allocations,
            _last->faults - _first->faults};
  }

 private:
  const long _opensAt, _closesAt;
  long _openedAt = 0, _datagrams = 0;
  std::optional<Sample> _first, _last;
};

Window windowOf(std::size_t devices, int rateHz, long frames) {
  const long streams = static_cast<long>(devices);
  return Window(streams * std::min<long>(rateHz, frames / 4), streams * frames);
}

struct PlainResult {
  long received = 0;
  long lost = 0;
  Sample used;
  long measured = 0;  // datagrams in the window
  bool bound = true;
};

// The reference: one thread, poll over every socket, recvmmsg in batches, frame numbers checked.
PlainResult plainRecvmmsgLoop(const std::vector<int>& ports, Emulators& emulators,
                              int rateHz, long frames) {
  PlainResult result;
  std::vector<int> sockets;
  for (int port : ports) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) result.bound = false;
    requestReceiveBuffer(fd, kDataReceiveBufferBytes);
    sockets.push_back(fd);
  }
  std::atomic<bool> stop = false, complete = false;
  std::vector<long> received(sockets.size(), 0), lost(sockets.size(), 0);
  Window window = windowOf(ports.size(), rateHz, frames);
  std::thread loop([&] {
    // The priority the program's receive thread asks for, so both loops compete alike.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -10);
    const auto sample = [] { return Sample{wallSeconds(), cpuSeconds(CLOCK_THREAD_CPUTIME_ID), 0, 0}; };
    constexpr std::size_t kBatch = 32, kSize = 65'536;
    std::vector<std::uint8_t> buffers(kBatch * kSize);
    std::vector<iovec> vectors(kBatch);
    std::vector<mmsghdr> messages(kBatch);
    for (std::size_t i = 0; i < kBatch; ++i) {
      vectors[i] = {buffers.data() + i * kSize, kSize};
      messages[i] = {};
      messages[i].msg_hdr.msg_iov = &vectors[i];
      messages[i].msg_hdr.msg_iovlen = 1;
    }
    std::vector<std::int64_t> expected(sockets.size(), -1);
    std::vector<pollfd> polled;
    for (int fd : sockets) polled.push_back({fd, POLLIN, 0});
    long total = 0;
    while (!stop) {
      if (::poll(polled.data(), polled.size(), 50) <= 0) continue;
      for (std::size_t s = 0; s < polled.size(); ++s) {
        if (!(polled[s].revents & POLLIN)) continue;
        int count;
        while ((count = ::recvmmsg(sockets[s], messages.data(), kBatch, MSG_DONTWAIT, nullptr)) > 0) {
          for (int m = 0; m < count; ++m) {
            const std::uint8_t* d = buffers.data() + static_cast<std::size_t>(m) * kSize;
            const std::int64_t number = d[4] | (d[5] << 8) | (d[6] << 16) | (static_cast<std::int64_t>(d[7]) << 24);
            if (expected[s] >= 0 && number > expected[s]) lost[s] += number - expected[s];
            expected[s] = number + 1;
            ++received[s];
            window.count(++total, sample);
          }
        }
      }
      if (window.isClosed()) complete = true;
    }
    window.close(total, sample());
  });
  for (std::size_t i = 0; i < ports.size(); ++i) {
    emulators.start(rateHz, frames, static_cast<quint16>(ports[i]));
  }
  QElapsedTimer wall;
  wall.start();
  auto allStreamed = [&] {
    emulators.readOutput();
    for (std::size_t i = 0; i < emulators.size(); ++i) {
      if (emulators[i].streams < 1) return false;
    }
    return true;
  };
  while (!complete && !allStreamed() && wall.elapsed() < 1000 * frames / rateHz + 10'000) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!complete) std::this_thread::sleep_for(std::chrono::milliseconds(300));  // anything late still counts
  stop = true;
  loop.join();
  result.used = window.used();
  result.measured = window.datagrams();
  for (std::size_t s = 0; s < sockets.size(); ++s) {
    result.received += received[s];
    result.lost += std::max(0L, frames - received[s]);
    ::close(sockets[s]);
  }
  return result;
}

struct ProgramResult {
  long sent = 0, received = 0, lost = 0, lostCounted = 0, outOfOrder = 0;
  Sample used;
  long measured = 0;
  int grantedKiB = 0;
};

// The program's own path on the ports the emulators stream to; empty with the reason in `error`.
std::optional<ProgramResult> programPath(std::size_t devices, int rateHz, long frames, int stallMs,
                                         int firstPortIndex, Emulators& emulators, std::string& error) {
  GlobalDeviceConnections connections(
      std::make_shared<FixedNetworkInterfaceRepository>(FixedNetworkInterfaceRepository::loopbackOnly()),
      std::make_shared<MeasurementReceiving>(), Clock::system(), firstPortIndex);
  struct Device {
    std::shared_ptr<TesmarWifiDevice> device;
    Subscription listening;
    std::int64_t last = -1;
    long received = 0;
    long outOfOrder = 0;
  };

  double stallCpu = 0;
  QTimer stall;
  QObject::connect(&stall, &QTimer::timeout, [&] {
    const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs);
    while (std::chrono::steady_clock::now() < until) {
    }
    stallCpu += cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before;
  });
  // The process's CPU without the benchmark's own: the emulators' pipes and the owner-thread stall.
  const auto sample = [&] {
    return Sample{wallSeconds(), cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - emulators.cpuSeconds() - stallCpu,
                  bench::heapAllocationCount(), minorFaults()};
  };
  Window window = windowOf(devices, rateHz, frames);
  long total = 0;
  QEventLoop streaming;

  std::vector<std::unique_ptr<Device>> live;
  for (std::size_t i = 0; i < devices; ++i) {
    auto d = std::make_unique<Device>();
    d->device = TesmarWifiDevice::available("127.0.0.1", "bench", "BENCH-" + std::to_string(i), "127.0.0.1", "Bench",
                                            emulators[i].tcpPort, TesmarWifiDevice::Links{&connections, nullptr});
    Device* raw = d.get();
    d->listening = d->device->measurementStream().listen([&, raw](const TesmarFrame& frame) {
      if (frame.frameNumber() <= raw->last) ++raw->outOfOrder;
      raw->last = std::max(raw->last, frame.frameNumber());
      ++raw->received;
      window.count(++total, sample);
      if (window.isClosed()) streaming.quit();
    });
    if (!await(d->device->connect()).isSuccess()) {
      error = "a device did not connect";
      return std::nullopt;
    }
    live.push_back(std::move(d));
  }

  if (stallMs > 0) stall.start(100);
  for (auto& d : live) {
    if (!await(d->device->startMeasurement(std::nullopt)).isSuccess()) {
      error = "a measurement did not start";
      return std::nullopt;
    }
  }
  QElapsedTimer wall;
  wall.start();
  // Until the last datagram of every stream, or, when some were lost, until the emulators have
  // streamed and anything late has come.
  QTimer ended;
  QObject::connect(&ended, &QTimer::timeout, [&] {
    emulators.readOutput();
    bool all = true;
    for (std::size_t i = 0; i < emulators.size(); ++i) all = all && emulators[i].streams >= 2;
    if (all || wall.elapsed() > 1000 * frames / rateHz + 10'000) {
      ended.stop();
      QTimer::singleShot(300, &streaming, &QEventLoop::quit);
    }
  });
  ended.start(1000);
  if (!window.isClosed()) streaming.exec();
  ended.stop();
  window.close(total, sample());
  stall.stop();

  ProgramResult result;
  result.used = window.used();
  result.measured = window.datagrams();
  emulators.readOutput();
  for (std::size_t i = 0; i < devices; ++i) {
    const Device& d = *live[i];
    // A stream that has not reported its end yet has sent all it was asked for, as it was received.
    const long sent = emulators[i].streams >= 2 ? emulators[i].lastStreamed : frames;
    result.sent += sent;
    result.received += d.received;
    result.lost += std::max(0L, sent - d.received);
    result.outOfOrder += d.outOfOrder;
    if (auto* receiver = d.device->internalState()->sharedState()->dataReceiver()) {
      result.lostCounted += static_cast<long>(receiver->lostFrames());
      result.grantedKiB = receiver->receiveBuffer().grantedBytes / 1024;
    }
  }
  for (auto& d : live) {
    (void)await(d->device->stopMeasurement());
    (void)await(d->device->disconnect());
  }
  live.clear();
  pumpFor(std::chrono::milliseconds(100));
  return result;
}

// The loops take turns: each round streams into the plain loop and then into the program, so
// that the load of a shared machine, which drifts over a run, falls on both alike.
constexpr int kRounds = 2;

void BM_LivePath(benchmark::State& state) {
  application();
  const auto devices = static_cast<std::size_t>(state.range(0));
  const int rateHz = static_cast<int>(state.range(1));
  const int stallMs = static_cast<int>(state.range(2));
  const long frames = 10L * rateHz;
  // Port indexes above those the tests use (data ports 7000 + 2i).
  constexpr int kFirstPortIndex = 2000;
  for (auto _ : state) {
    std::vector<int> dataPorts;
    for (std::size_t i = 0; i < devices; ++i) {
      dataPorts.push_back(GlobalDeviceConnections::portsForIndex(kFirstPortIndex + static_cast<int>(i)).dataPort);
    }

    PlainResult plain;
    ProgramResult program;
    for (int round = 0; round < kRounds; ++round) {
      // 1. The plain loop; the emulators stream to the ports at once.
      Emulators emulators;
      const PlainResult p = plainRecvmmsgLoop(dataPorts, emulators, rateHz, frames);
      for (std::size_t i = 0; i < emulators.size(); ++i) {
        if (!emulators[i].ready) {
          state.SkipWithError("an emulator did not start");
          return;
        }
      }
      // 2. The program's own path on the same ports and emulators.
      std::string error;
      const auto r = programPath(devices, rateHz, frames, stallMs, kFirstPortIndex, emulators, error);
      if (!r) {
        state.SkipWithError(error.c_str());
        return;
      }
      plain.received += p.received;
      plain.lost += p.lost;
      plain.measured += p.measured;
      plain.used.cpuSeconds += p.used.cpuSeconds;
      plain.bound = plain.bound && p.bound;
      program.sent += r->sent;
      program.received += r->received;
      program.lost += r->lost;
      program.lostCounted += r->lostCounted;
      program.outOfOrder += r->outOfOrder;
      program.measured += r->measured;
      program.used.cpuSeconds += r->used.cpuSeconds;
      program.used.wallSeconds += r->used.wallSeconds;
      program.used.allocations += r->used.allocations;
      program.used.faults += r->used.faults;
      program.grantedKiB = r->grantedKiB;
    }

    const auto perDatagram = [](double value, long datagrams) {
      return datagrams > 0 ? value / static_cast<double>(datagrams) : 0.0;
    };
    const double plainUs = perDatagram(plain.used.cpuSeconds * 1e6, plain.measured);
    const double programUs = perDatagram(program.used.cpuSeconds * 1e6, program.measured);
    state.counters["sent"] = static_cast<double>(program.sent);
    state.counters["received"] = static_cast<double>(program.received);
    state.counters["lost"] = static_cast<double>(program.lost);
    state.counters["lost_counted"] = static_cast<double>(program.lostCounted);
    state.counters["out_of_order"] = static_cast<double>(program.outOfOrder);
    state.counters["measured_datagrams"] = static_cast<double>(program.measured);
    state.counters["cpu_us_per_datagram"] = programUs;
    state.counters["plain_cpu_us_per_datagram"] = plainUs;
    state.counters["cpu_ratio"] = plainUs > 0 ? programUs / plainUs : 0;
    state.counters["plain_received"] = static_cast<double>(plain.received);
    state.counters["plain_lost"] = static_cast<double>(plain.lost);
    state.counters["plain_measured_datagrams"] = static_cast<double>(plain.measured);
    state.counters["cpu_percent_of_one_core"] =
        program.used.wallSeconds > 0 ? 100.0 * program.used.cpuSeconds / program.used.wallSeconds : 0;
    state.counters["allocations_per_datagram"] =
        perDatagram(static_cast<double>(program.used.allocations), program.measured);
    state.counters["receive_buffer_kib"] = program.grantedKiB;
    state.counters["page_faults_per_datagram"] = perDatagram(static_cast<double>(program.used.faults), program.measured);
    if (!plain.bound) state.counters["plain_bind_failed"] = 1;
  }
}
BENCHMARK(BM_LivePath)
    ->ArgNames({"devices", "hz", "stall_ms"})
    ->Args({4, 500, 0})
    ->Args({8, 500, 0})
    ->Args({16, 500, 0})
    ->Args({4, 1000, 0})
    ->Args({8, 1000, 0})
    ->Args({16, 1000, 0})
    ->Args({16, 1000, 20})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace quantorium
