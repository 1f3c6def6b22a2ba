// The hand-over receiver must not slow the UI thread's loop: event-loop round trips with the
// receiver listening beside the same loop without it, in one run.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QEvent>
#include <QObject>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "bench_support.h"
#include "shared_memory_hand_over.h"

namespace quantorium {
namespace {

// Posts itself an event each time it gets one until the count is reached: one round trip through
// the loop per event.
class Bouncer final : public QObject {
 public:
  Bouncer(int count, QEventLoop& loop) : _left(count), _loop(loop) {}
  bool event(QEvent* event) override {
    if (event->type() != QEvent::User) return QObject::event(event);
    if (--_left > 0) {
      QCoreApplication::postEvent(this, new QEvent(QEvent::User));
    } else {
      _loop.quit();
    }
    return true;
  }

 private:
  int _left;
  QEventLoop& _loop;
};

double roundTripsPerSecond(int count) {
  QEventLoop loop;
  Bouncer bouncer(count, loop);
  const auto started = std::chrono::steady_clock::now();
  QCoreApplication::postEvent(&bouncer, new QEvent(QEvent::User));
  loop.exec();
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  return count / took.count();
}

void EventLoopRoundTrips(benchmark::State& state) {
  bench::application();
  const auto folder = std::filesystem::temp_directory_path() / ("hand_over_bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  constexpr int kCount = 200'000;
  double with = 0;
  double without = 0;
  bool plainFirst = true;
  for (auto _ : state) {
    // Alternating which goes first keeps a busy machine's drift out of the ratio.
    if (plainFirst) without = std::max(without, roundTripsPerSecond(kCount));
    {
      SharedMemoryReceiver receiver(*HandOverObjects::inFolder(folder), {});
      if (!receiver.initialize()) state.SkipWithError("the receiver did not start");
      with = std::max(with, roundTripsPerSecond(kCount));
    }
    if (!plainFirst) without = std::max(without, roundTripsPerSecond(kCount));
    plainFirst = !plainFirst;
  }
  state.counters["round_trips_per_s"] = with;
  state.counters["plain_round_trips_per_s"] = without;
  state.counters["ratio"] = without > 0 ? with / without : 0;
  std::filesystem::remove_all(folder);
}
BENCHMARK(EventLoopRoundTrips)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quantorium
