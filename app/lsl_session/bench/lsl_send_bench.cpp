// The CPU cost of publishing a measurement: four 24 x 24 devices at 500 Hz, raw frames adjusted
// to kPa and watched by a live view, for 3 s with sending off and then 3 s with it on, in the
// same run, through the worker on the real LSL library (scripts/liblsl builds it into the build
// folder; QUANTORIUM_LSL_BENCH_LIBRARY=standin takes the stand-in instead). The figure is the
// ratio of the process's CPU time over all threads (goal: at most 1.15). Build with
// -DQUANTORIUM_BUILD_BENCHMARKS=ON.

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "analysis/tesmar_adjuster.h"
#include "core/method_channel.h"
#include "lsl_session/lsl_cubit.h"
#include "lsl_library_support.h"
#include "lsl_session/tesmar_lsl_sources.h"
#include "tesmar_measurement_fixtures.h"

namespace quantorium::lsl {
namespace {

constexpr int kDevices = 4;
constexpr int kSide = 24;
constexpr int kRateHz = 500;

// User plus system time of the whole process since its start, so the work of the LSL worker thread
// counts as well. A single reading means little; the benchmark takes differences.
double cpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Example: 2 s and 250000 µs give 2.25.
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Qt keeps references to argc and argv for the life of the application, so they are static like
// the application itself.
QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "lsl_session_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Runs the event loop, asleep between events, for `span`.
void runFor(std::chrono::milliseconds span) {
  QEventLoop loop;
  // The timer is started before the loop runs and is tied to it, so it can't fire into a loop that
  // is gone.
  QTimer::singleShot(span, &loop, &QEventLoop::quit);
  loop.exec();
}

void BM_MeasurementCpuWithSendingBesideWithout(benchmark::State& state) {
  application();
  const char* choice = std::getenv("QUANTORIUM_LSL_BENCH_LIBRARY");
  const bool standin = choice && std::string(choice) == "standin";
  std::shared_ptr<LslNatives> natives;
  if (standin) {
    // The folder is relative to the program's own, which Qt knows only once the application object
    // exists; that is why it is created first.
    natives = std::make_shared<LslNatives>(LslLibrarySettings::inFolder(
        std::filesystem::path(QCoreApplication::applicationDirPath().toStdString()) / LSL_STANDIN_DIR));
  } else {
    // The helper is a temporary; the shared pointer taken from it is what stays.
    natives = testing::RealLsl().natives;
  }
  state.SetLabel(standin ? "stand-in" : "real library");
  Clock& clock = Clock::system();
  MethodChannelRegistry registry;
  auto service = LslSessionService::create(clock, std::make_shared<LslPlatformBackgroundSession>(registry),
                                           [natives, &clock]() -> QCoro::Task<std::shared_ptr<LslTransport>> {
                                             co_return co_await LslClient::start(clock, lslWorkerThreadSpawner(natives));
                                           });
  auto lsl = LslCubit::create(service, {.store = std::make_shared<InMemoryPersistedStateStore>(), .clock = &clock});

  TesmarAdjuster adjuster;
  std::vector<std::unique_ptr<StreamController<TesmarFrame>>> raw;
  std::vector<Subscription> views;
  std::vector<LslMeasurementSource> sources;
  double watched = 0;
  for (int d = 0; d < kDevices; ++d) {
    const auto id = "BENCH-" + std::to_string(d);
    const auto configuration = quantorium::testing::calibratedGridConfiguration(id, kSide, kSide);
    raw.push_back(std::make_unique<StreamController<TesmarFrame>>());
    auto adjusted = adjuster.adjustMeasurementStream(configuration, raw.back()->stream());
    // The view listens to the same adjusted stream that is handed to the LSL source below, so
    // adjusting is part of the load in both halves. The sum gives the view something to do.
    views.push_back(adjusted.listen([&watched](const AdjustedTesmarFrame& frame) { watched += frame.pressures()[0]; }));
    TimeSync sync;
    sync.offsets = {0};
    sync.roundTripDelays = {200};
    sources.push_back(tesmarLslSource(configuration, id, adjusted, "bench-measurement", sync, kRateHz, d + 1, clock));
  }
  // The store is empty, so sending starts off: the measurement is already known to the holder in
  // the first half but not sent.
  lsl->measurementStarted(sources, "bench-measurement", clock.now());

  std::int64_t frameNumber = 0;
  QTimer producer;
  // At 500 Hz the interval is 2 ms, too short for a timer that may drift from its interval.
  producer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&producer, &QTimer::timeout, [&] {
    const auto now = DateTime::fromSystemTime(clock.now(), true);
    for (auto& device : raw) {
      // The devices share one time and one frame number per tick. Raw values run from 0 to 199 and
      // start again, so frame 450 is filled with 50.
      device->add(TesmarFrame(now, TesmarFrame::RawValues(kSide * kSide, static_cast<std::int16_t>(frameNumber % 200)),
                              frameNumber));
    }
    ++frameNumber;
  });
  producer.start(1000 / kRateHz);

  for (auto _ : state) {
    // Half a second to settle, kept out of the figure; the same is done after the switch.
    runFor(std::chrono::milliseconds(500));
    const double offStart = cpuSeconds();
    runFor(std::chrono::seconds(3));
    const double off = cpuSeconds() - offStart;
    bool started = false;
    // The holder and the flag are parameters, not captures: the closure is a temporary that is
    // gone after this statement, while a suspended coroutine keeps its parameters in its own
    // frame. The flag must outlive the task, which the loop below ensures.
    auto switching = [](std::shared_ptr<LslCubit> held, bool& done) -> QCoro::Task<> {
      co_await held->setSendEnabled(true);
      done = true;
    }(lsl, started);
    while (!started) runFor(std::chrono::milliseconds(5));
    runFor(std::chrono::milliseconds(500));
    const double onStart = cpuSeconds();
    runFor(std::chrono::seconds(3));
    const double on = cpuSeconds() - onStart;
    state.counters["cpu_s_off"] = off;
    state.counters["cpu_s_on"] = on;
    // 2.0 s off and 2.2 s on give 1.1. With no measurable time in the first half the ratio is
    // reported as 0 instead of dividing by zero.
    state.counters["ratio"] = off > 0 ? on / off : 0;
    state.counters["unsent_reports"] = static_cast<double>(service->unsentChunks());
  }
  // Stopped before the end is announced, so no frame is produced after it.
  producer.stop();
  lsl->measurementEnded();
  runFor(std::chrono::milliseconds(300));
  bool closed = false;
  // The same pattern as the switch above: the event loop has to keep running for the close to
  // finish.
  auto closing = [](std::shared_ptr<LslCubit> held, bool& done) -> QCoro::Task<> {
    co_await held->closeAndWait();
    done = true;
  }(lsl, closed);
  while (!closed) runFor(std::chrono::milliseconds(5));
  // Uses the view's sum, so the compiler can't drop the work that produced it.
  benchmark::DoNotOptimize(watched);
}
// One iteration, because sending stays on after the first: a second would measure its "off" half
// with sending on.
BENCHMARK(BM_MeasurementCpuWithSendingBesideWithout)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace quantorium::lsl
