#include "foundation/ui_stall_probe.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QMetaEnum>
#include <QThread>

#include <execinfo.h>
#include <signal.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "foundation/stack_trace.h"
#include "foundation/worker.h"

namespace quantorium {

namespace {

// A signal handler has no argument to reach its probe through: the one running probe's sample
// is published here while it runs (a process-wide signal disposition is process-wide state).
std::atomic<UiStackSample*> activeSample{nullptr};

int stackSignal() { return SIGRTMIN + 7; }

void takeStack(int) {
  const int saved = errno;
  if (auto* sample = activeSample.load(std::memory_order_acquire)) {
    const auto wanted = sample->requested.load(std::memory_order_acquire);
    if (wanted != 0 && wanted == sample->openSegment.load(std::memory_order_acquire)) {
      // The handler runs on the UI thread, so nothing reads the buffers meanwhile.
      const int n = sample->taken.load(std::memory_order_relaxed) == wanted ? sample->stackCount.load(std::memory_order_relaxed) : 0;
      if (n < UiStackSample::kMaxStacks) {
        sample->frameCounts[n] = backtrace(sample->frames[n], UiStackSample::kMaxFrames);
        sample->stackCount.store(n + 1, std::memory_order_relaxed);
      }
      sample->taken.store(wanted, std::memory_order_release);
    }
  }
  errno = saved;
}

std::string eventName(int type) {
  const auto names = QMetaEnum::fromType<QEvent::Type>();
  if (const char* name = names.valueToKey(type)) return name;
  return std::to_string(type);
}

// The innermost frames of the program's own code, without the probe, the event loop's plumbing
// and the standard library: what held the thread.
std::string ownFrames(const StackTrace& trace) {
  std::string out;
  int kept = 0;
  for (const auto& frame : trace.frames()) {
    if (frame.find("quantorium::") == std::string::npos) continue;
    if (frame.find("takeStack") != std::string::npos || frame.find("UiStallProbe") != std::string::npos) continue;
    if (frame.find("std::") == 0) continue;
    const auto module = frame.rfind(" (");
    out += (kept ? " < " : "") + frame.substr(0, std::min<std::size_t>(module, 160));
    if (++kept == 4) break;
  }
  return out;
}

}  // namespace

std::string uiProbeReportJson(const UiProbeReport& report) {
  nlohmann::ordered_json out;
  out["samples"] = report.samples;
  out["run_ms"] = report.runMs;
  out["lateness_p50_ms"] = report.p50Ms;
  out["lateness_p99_ms"] = report.p99Ms;
  out["lateness_worst_ms"] = report.worstMs;
  auto& stalls = out["stalls"] = nlohmann::ordered_json::array();
  for (const auto& stall : report.stalls) {
    stalls.push_back({{"at_ms", stall.atMs}, {"duration_ms", stall.durationMs}, {"handler", stall.handler}});
  }
  return out.dump(2);
}

UiStallProbe::UiStallProbe(std::chrono::milliseconds interval, std::chrono::milliseconds stallLimit)
    : _intervalNs(std::chrono::nanoseconds(interval).count()),
      _stallLimitNs(std::chrono::nanoseconds(stallLimit).count()),
      _sample(std::make_unique<UiStackSample>()) {
  _timer.setTimerType(Qt::PreciseTimer);
  _timer.setInterval(interval);
  QObject::connect(&_timer, &QTimer::timeout, this, [this] { tick(); });
}

UiStallProbe::~UiStallProbe() { stop(); }

std::int64_t UiStallProbe::nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void UiStallProbe::start() {
  if (_running) return;
  UiStackSample* none = nullptr;
  const bool sampling = activeSample.compare_exchange_strong(none, _sample.get());
  _running = true;
  _startNs = nowNs();
  _lastTickNs = -1;
  _uiThread = pthread_self();
  QCoreApplication::instance()->installEventFilter(this);
  // Time the thread spends waiting for work belongs to no handler.
  if (auto* dispatcher = QAbstractEventDispatcher::instance(QThread::currentThread())) {
    _dispatcher = dispatcher;
    QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] { closeSegment(nowNs()); });
  }
  _timer.start();
  if (!sampling) return;  // another probe samples; this one still measures
  void* warm[4];
  (void)backtrace(warm, 4);  // loads the unwinder now, not inside the handler
  struct sigaction action {};
  action.sa_handler = takeStack;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  sigaction(stackSignal(), &action, nullptr);
  _watchdog = std::make_unique<WorkerThread>("ui probe");
  _watchdogTimer = std::make_shared<std::unique_ptr<QTimer>>();
  _watchdog->post([holder = _watchdogTimer, sample = _sample.get(), thread = _uiThread, limit = _stallLimitNs] {
    *holder = std::make_unique<QTimer>();
    auto* timer = holder->get();
    timer->setTimerType(Qt::PreciseTimer);
    // A handler is sampled from half the limit on, and again every half limit while it runs: one
    // sampled only once past the limit would go unnamed when it ended just past it, before the
    // watchdog's next tick. A later stack may find the thread past the handler's own code (the
    // segment ends with the next event), so the report names the code of every stack taken.
    QObject::connect(timer, &QTimer::timeout, [sample, thread, every = limit / 2, lastNs = std::int64_t{0}]() mutable {
      const auto open = sample->openSegment.load(std::memory_order_acquire);
      if (open == 0) return;
      const auto now = nowNs();
      if (now - sample->openSinceNs.load(std::memory_order_acquire) < every) return;
      if (sample->requested.load(std::memory_order_relaxed) == open && now - lastNs < every) return;
      lastNs = now;
      sample->requested.store(open, std::memory_order_release);
      pthread_kill(thread, stackSignal());
    });
    timer->start(5);
  });
}

void UiStallProbe::stop() {
  if (!_running) return;
  _running = false;
  _timer.stop();
  if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
  if (_dispatcher) QObject::disconnect(_dispatcher, nullptr, this, nullptr);
  _dispatcher = nullptr;
  closeSegment(nowNs());
  if (_watchdog) {
    _watchdog->post([holder = _watchdogTimer] { holder->reset(); });
    _watchdog->stop();
    _watchdog.reset();
    // The handler stays installed and finds no sample.
    activeSample.store(nullptr, std::memory_order_release);
  }
}

void UiStallProbe::tick() {
  const auto now = nowNs();
  if (_lastTickNs >= 0) {
    const auto late = std::max<std::int64_t>(0, now - _lastTickNs - _intervalNs);
    _worstNs = std::max(_worstNs, late);
    const auto bin = std::min<std::int64_t>(late / 1'000'000, static_cast<std::int64_t>(_latenessBins.size() - 1));
    ++_latenessBins[static_cast<std::size_t>(bin)];
    ++_samples;
  }
  _lastTickNs = now;
}

bool UiStallProbe::eventFilter(QObject* watched, QEvent* event) {
  // Each event's start closes the one before: the time between is that handler's.
  const auto now = nowNs();
  closeSegment(now);
  _segment = ++_lastSegment;
  _segmentStartNs = now;
  _segmentClass = watched->metaObject()->className();
  _segmentName = watched->objectName();
  _segmentEvent = static_cast<int>(event->type());
  _sample->openSinceNs.store(now, std::memory_order_release);
  _sample->openSegment.store(_segment, std::memory_order_release);
  return false;
}

void UiStallProbe::closeSegment(std::int64_t now) {
  if (_segment == 0) return;
  const auto segment = _segment;
  _segment = 0;
  _sample->openSegment.store(0, std::memory_order_release);
  const auto duration = now - _segmentStartNs;
  if (duration < _stallLimitNs) return;
  std::string handler = _segmentClass ? _segmentClass : "?";
  if (!_segmentName.isEmpty()) handler += " '" + _segmentName.toStdString() + "'";
  handler += " " + eventName(_segmentEvent);
  if (_sample->taken.load(std::memory_order_acquire) == segment) {
    std::vector<std::string> seen;
    const int stacks = std::min(_sample->stackCount.load(std::memory_order_relaxed), UiStackSample::kMaxStacks);
    for (int i = 0; i < stacks; ++i) {
      auto code = ownFrames(StackTrace::ofAddresses(_sample->frames[i], _sample->frameCounts[i]));
      if (!code.empty() && std::find(seen.begin(), seen.end(), code) == seen.end()) seen.push_back(std::move(code));
    }
    for (std::size_t i = 0; i < seen.size(); ++i) handler += (i == 0 ? ": " : " | ") + seen[i];
  }
  _stalls.push_back({(_segmentStartNs - _startNs) / 1'000'000, duration / 1'000'000, std::move(handler)});
  if (_stalls.size() > 2 * kMaxStalls) {
    std::sort(_stalls.begin(), _stalls.end(), [](const auto& a, const auto& b) { return a.durationMs > b.durationMs; });
    _stalls.resize(kMaxStalls);
  }
}

UiProbeReport UiStallProbe::report() const {
  UiProbeReport out;
  out.samples = _samples;
  out.runMs = _startNs ? (nowNs() - _startNs) / 1'000'000 : 0;
  out.worstMs = static_cast<double>(_worstNs) / 1e6;
  const auto quantile = [&](double q) {
    if (_samples == 0) return 0.0;
    const auto wanted = static_cast<std::int64_t>(q * static_cast<double>(_samples - 1)) + 1;
    std::int64_t seen = 0;
    for (std::size_t bin = 0; bin < _latenessBins.size(); ++bin) {
      seen += _latenessBins[bin];
      if (seen >= wanted) return static_cast<double>(bin + 1);  // the bin's upper edge
    }
    return out.worstMs;
  };
  out.p50Ms = std::min(quantile(0.50), out.worstMs);
  out.p99Ms = std::min(quantile(0.99), out.worstMs);
  out.stalls = _stalls;
  std::sort(out.stalls.begin(), out.stalls.end(), [](const auto& a, const auto& b) { return a.durationMs > b.durationMs; });
  if (out.stalls.size() > kMaxStalls) out.stalls.resize(kMaxStalls);
  return out;
}

}  // namespace quantorium
