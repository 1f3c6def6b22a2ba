#pragma once
// How late the UI thread answers: a timer on the thread measures its own lateness, and an event
// filter on the application notes which handler ran when the thread was busy for longer than the
// stall limit. A watchdog worker takes the UI thread's stack while a handler runs (from half the
// limit on, every half limit), so every stall names the code that held the thread, not only the
// event's receiver. Off unless something makes one (the runner does when QUANTORIUM_UI_PROBE
// names a report file); made, started, stopped and read on the UI thread only, one at a time per
// process.

#include <QObject>
#include <QString>
#include <QTimer>

#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quantorium {

class WorkerThread;

struct UiStall {
  std::int64_t atMs = 0;        // since the probe started
  std::int64_t durationMs = 0;  // the handler's share of the thread without a break
  std::string handler;          // receiver class, object name, event type; then the sampled code
};

struct UiProbeReport {
  std::int64_t samples = 0;
  double p50Ms = 0;
  double p99Ms = 0;
  double worstMs = 0;
  std::int64_t runMs = 0;
  std::vector<UiStall> stalls;  // the longest first, at most kMaxStalls
};

std::string uiProbeReportJson(const UiProbeReport& report);

// What the watchdog and the signal handler share with the UI thread: atomics and buffers of
// return addresses written only by the handler, read only after the handler has published them.
struct UiStackSample {
  static constexpr int kMaxFrames = 48;
  static constexpr int kMaxStacks = 4;  // per handler: the first ones taken
  std::atomic<std::uint64_t> openSegment{0};  // the handler running now, 0 when none
  std::atomic<std::int64_t> openSinceNs{0};
  std::atomic<std::uint64_t> requested{0};    // the segment the watchdog asked a stack for
  std::atomic<std::uint64_t> taken{0};        // the segment whose stacks the buffer holds
  std::atomic<int> stackCount{0};
  int frameCounts[kMaxStacks] = {};
  void* frames[kMaxStacks][kMaxFrames] = {};
};

class UiStallProbe : public QObject {
 public:
  static constexpr std::size_t kMaxStalls = 200;

  explicit UiStallProbe(std::chrono::milliseconds interval = std::chrono::milliseconds(10),
                        std::chrono::milliseconds stallLimit = std::chrono::milliseconds(50));
  ~UiStallProbe() override;

  void start();
  void stop();
  UiProbeReport report() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void tick();
  void closeSegment(std::int64_t nowNs);
  static std::int64_t nowNs();

  std::int64_t _intervalNs;
  std::int64_t _stallLimitNs;
  QTimer _timer;
  std::int64_t _startNs = 0;
  std::int64_t _lastTickNs = -1;
  // Lateness in 1 ms bins up to 10 s, the last bin for everything later: memory stays flat.
  std::array<std::int64_t, 10'001> _latenessBins{};
  std::int64_t _samples = 0;
  std::int64_t _worstNs = 0;
  // The event being handled since _segmentStartNs, if any.
  std::uint64_t _segment = 0;
  std::uint64_t _lastSegment = 0;
  std::int64_t _segmentStartNs = 0;
  const char* _segmentClass = nullptr;
  QString _segmentName;
  int _segmentEvent = 0;
  std::vector<UiStall> _stalls;
  QObject* _dispatcher = nullptr;
  bool _running = false;
  pthread_t _uiThread{};
  std::unique_ptr<UiStackSample> _sample;
  std::unique_ptr<WorkerThread> _watchdog;
  std::shared_ptr<std::unique_ptr<QTimer>> _watchdogTimer;  // made and destroyed on the watchdog's thread
};

}  // namespace quantorium
