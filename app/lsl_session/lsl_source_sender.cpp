/*
 * Carries frames from a measurement stream to an LSL outlet, and watches for moments when the LSL
 * output must be recovered. Arriving frames only enter a queue; a timer takes the whole queue as
 * one batch, which passes through the epoch check, the time anchor and the frame filter before it
 * is pushed in chunks. One flush runs at a time, and since other calls can run during a wait, the
 * code asks again after waiting whether the send is still active and the sender still open. The
 * monitor compares wall-clock time between its ticks and the network addresses of the computer,
 * and runs the recovery it was given.
 */
#include "lsl_session/lsl_source_sender.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "foundation/async.h"
#include "foundation/detached_task.h"
#include "lsl_session/lsl_error_text.h"

namespace quantorium::lsl {

namespace {

// Exchanges tried for a stream's time anchor, and the round trip that ends the trying early.
constexpr int kAnchorExchanges = 3;
constexpr double kTightAnchorSeconds = 0.001;

double secondsBetween(SystemTime from, SystemTime to) {
  return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count()) / 1'000'000.0;
}

bool allFinite(const std::vector<double>& values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

}  // namespace

// The values limit rules wide streams and the frame limit narrow ones: 32 channels would allow
// 3,125 frames and get 2,048, while 4,096 channels get 24. Zero channels count as one, and beyond
// 100,000 channels the division gives 0, which is raised to 1.
std::size_t lslSendQueueCapacity(std::size_t channelCount) {
  const std::size_t byValues = 100'000 / std::max<std::size_t>(channelCount, 1);
  return std::max<std::size_t>(1, std::min<std::size_t>(byValues, 2'048));
}

// ---- LslSourceSender ----

std::shared_ptr<LslSourceSender> LslSourceSender::create(Clock& clock, ActiveCheck active,
                                                         std::shared_ptr<LslTransport> transport,
                                                         HandleReplaced replaced, std::int64_t handle, Report report,
                                                         LslMeasurementSource source) {
  auto sender = std::shared_ptr<LslSourceSender>(new LslSourceSender(clock, std::move(active), std::move(transport),
                                                                     std::move(replaced), handle, std::move(report),
                                                                     std::move(source)));
  // The sender owns the subscription and the timer, so their callbacks hold it weakly; a strong
  // pointer there would keep the sender alive through its own members.
  std::weak_ptr<LslSourceSender> weak = sender;
  sender->_subscription = sender->_source.frames.listen(
      [weak](const std::vector<LslAcquiredFrame>& frames) {
        if (auto self = weak.lock()) self->add(frames);
      });
  sender->_timer = clock.periodic(kLslFlushPeriod, [weak] {
    if (auto self = weak.lock()) runDetached(self->flush());
  });
  return sender;
}

LslSourceSender::LslSourceSender(Clock& clock, ActiveCheck active, std::shared_ptr<LslTransport> transport,
                                 HandleReplaced replaced, std::int64_t handle, Report report,
                                 LslMeasurementSource source)
    : _clock(clock),
      _transport(std::move(transport)),
      _source(std::move(source)),
      _active(std::move(active)),
      _replaced(std::move(replaced)),
      _report(std::move(report)),
      _handle(handle) {}

LslSourceSender::~LslSourceSender() = default;

void LslSourceSender::add(const std::vector<LslAcquiredFrame>& frames) {
  if (_closed || frames.empty()) return;
  try {
    _active();
  } catch (...) {
    return;  // the send has ended: its frames go nowhere
  }
  const auto capacity = lslSendQueueCapacity(_source.description.channels().size());
  // A list is taken whole or refused whole. With room for 24 frames and 20 queued, a list of 5 is
  // refused entirely and the 20 stay.
  if (_queue.size() + frames.size() > capacity) {
    _report("Send queue full; " + std::to_string(frames.size()) + " frames were not sent");
    return;
  }
  _queue.insert(_queue.end(), frames.begin(), frames.end());
}

QCoro::Task<> LslSourceSender::flush() {
  auto self = shared_from_this();
  // While a flush runs, a second call starts nothing and waits for the running one; frames queued
  // meanwhile stay for a later flush. The local copy of the outcome is needed because performFlush
  // clears the member before the waiters go on.
  if (!_closed && !_flushing && !_queue.empty()) _lastFlush = SharedOutcome<void>::start(performFlush());
  if (auto last = _lastFlush) co_await last->wait();
}

QCoro::Task<> LslSourceSender::performFlush() {
  auto self = shared_from_this();
  _flushing = true;
  try {
    // The queue is emptied before the first wait, so frames that arrive during the push collect
    // for the next batch. A batch that fails is not put back: what it had not pushed is lost and
    // only the interruption is reported.
    co_await pushBatch(std::exchange(_queue, {}));
  } catch (...) {
    _report("LSL send interrupted: " + currentLslErrorText());
  }
  _flushing = false;
  _lastFlush.reset();
}

// Frames lost on the way show as a longer time than a frame period since the last one sent: a
// device numbers the frames it passes on one after another or by the frames it sampled between
// them, so a step of the counter says nothing. An irregular stream has no period: there a step of
// the counter above one is the gap.
bool LslSourceSender::isGap(const LslAcquiredFrame& frame) const {
  // The first frame of an epoch has nothing before it and is no gap. At 100 Hz the limit is 15 ms:
  // frames 10 ms apart pass, frames 20 ms apart are a gap.
  if (!_lastCounter) return false;
  const double nominal = _source.description.nominalRate();
  if (!(nominal > 0)) return frame.counter > *_lastCounter + 1;
  return secondsBetween(_lastAcquiredAt, frame.acquiredAt) > 1.5 / nominal;
}

// Built from the source's first description, not from the previous epoch's, so the suffix does not
// pile up: the second reset gives ":epoch:2" after the original id, and one epoch_reason entry.
LslStreamDescription LslSourceSender::epochDescription() const {
  const auto& base = _source.description;
  auto metadata = base.metadata();
  metadata.emplace_back("epoch_reason", "frame_counter_reset");
  return LslStreamDescription::create(base.channels(), std::move(metadata), base.name(),
                                      base.sourceId() + ":epoch:" + std::to_string(_epoch), base.nominalRate(),
                                      {base.format(), {}, {}, false});
}

QCoro::Task<> LslSourceSender::pushBatch(std::vector<LslAcquiredFrame> batch) {
  auto self = shared_from_this();
  if (batch.empty()) co_return;
  _active();
  // Only the first frame of the batch decides. After frame 500, a batch starting at 3 opens a new
  // epoch, while one starting at 500 is a repeat and is filtered out below.
  if (_lastCounter && batch.front().counter < *_lastCounter) {
    co_await _transport->closeHandle(_handle);
    _active();
    if (_closed) co_return;
    ++_epoch;
    const auto next = co_await _transport->createOutlet(epochDescription());
    // The send may have ended while the outlet was being made. Nobody else knows the new handle
    // yet, so it is closed here. A coroutine cannot wait inside a catch block, hence the exception
    // is kept and thrown again after the closing.
    std::exception_ptr stale;
    try {
      _active();
      if (_closed) throw LslStateError("Sender closed");
    } catch (...) {
      stale = std::current_exception();
    }
    if (stale) {
      try {
        co_await _transport->closeHandle(next);
      } catch (...) {
      }
      std::rethrow_exception(stale);
    }
    // The handle changes and the owner is told without a wait in between, so both name the same
    // outlet when other code runs.
    const auto old = std::exchange(_handle, next);
    _replaced(old, next);
    // The new epoch needs its own anchor, and with the old counter kept its low frame numbers
    // would be dropped as repeats.
    _anchor.reset();
    _lastCounter.reset();
    std::string text = "Device counter reset; a new stream epoch was opened";
    if (const auto dropped = std::exchange(_droppedAfterReset, 0); dropped > 0) {
      text += "; " + std::to_string(dropped) + " frames after the reset were not sent";
    }
    _report(text);
  }
  if (!_anchor) {
    // The LSL clock is read on the worker: the computer's clock is read on both sides of that
    // exchange and its middle taken, and of a few exchanges the shortest kept, so that a pause in
    // the hand-over does not shift the whole stream.
    double anchorTime = 0;
    // Infinity lets the first exchange count whatever it took. With round trips of 4 ms and then
    // 0.6 ms the second is kept, and the third is not made because 0.6 ms is under the limit.
    double shortest = std::numeric_limits<double>::infinity();
    for (int exchange = 0; exchange < kAnchorExchanges && shortest > kTightAnchorSeconds; ++exchange) {
      const SystemTime before = _clock.now();
      const double now = co_await _transport->clock();
      const SystemTime after = _clock.now();
      _active();
      if (_closed) co_return;
      const double roundTrip = secondsBetween(before, after);
      if (roundTrip >= shortest) continue;
      shortest = roundTrip;
      // The LSL time of the batch's first frame. If the computer's clock read 10.000 s before and
      // 10.004 s after, an LSL time of 500.000 belongs to 10.002; a frame acquired at 9.952 gets
      // 499.950.
      anchorTime = now - secondsBetween(batch.front().acquiredAt, before + (after - before) / 2);
    }
    // Throwing leaves the anchor empty: this batch is lost, and the next one tries to take an
    // anchor again.
    if (!std::isfinite(anchorTime) || !(anchorTime > 0)) throw LslArgumentError("Invalid acquisition clock anchor");
    _anchor = Anchor{batch.front().counter, batch.front().acquiredAt, anchorTime};
  }
  const auto channels = _source.description.channels().size();
  // Pointers into the batch, which is the coroutine's own parameter and therefore outlives the
  // waits below.
  std::vector<const LslAcquiredFrame*> accepted;
  accepted.reserve(batch.size());
  for (const auto& frame : batch) {
    if (frame.values.size() != channels || !allFinite(frame.values)) {
      _report("Channel structure or values changed; restart this measurement stream");
      continue;
    }
    // After 500, a batch of 501, 3, 4 sends 501 and counts two frames; a following batch that
    // starts at 5 opens the epoch and reports those two. An equal counter is dropped without being
    // counted.
    if (_lastCounter && frame.counter <= *_lastCounter) {
      // A counter that went back inside this batch: the new epoch opens with the next batch
      // that starts below the last pushed frame; these are counted for its report.
      if (frame.counter < *_lastCounter) ++_droppedAfterReset;
      continue;
    }
    // This matters while no frame of the epoch was accepted: if the anchor's own frame was
    // rejected for its values, a lower-numbered one behind it must not be stamped from that
    // anchor.
    if (frame.counter < _anchor->frame) continue;
    if (isGap(frame)) _report("Native frame gap");
    _lastCounter = frame.counter;
    _lastAcquiredAt = frame.acquiredAt;
    accepted.push_back(&frame);
  }
  // 1,100 accepted frames leave as 512, 512 and 76. The checks stand before each chunk, so a close
  // takes effect between two chunks.
  for (std::size_t start = 0; start < accepted.size(); start += kLslMaxChunkFrames) {
    _active();
    if (_closed) co_return;
    const auto end = std::min(accepted.size(), start + kLslMaxChunkFrames);
    std::vector<LslFrame> frames;
    std::vector<double> timestamps;
    frames.reserve(end - start);
    timestamps.reserve(end - start);
    for (std::size_t i = start; i < end; ++i) {
      const auto& frame = *accepted[i];
      frames.emplace_back(frame.values.begin(), frame.values.end());
      // The frame's own time since the anchor's: a device passing fewer frames than it samples,
      // numbered either way, keeps its time.
      timestamps.push_back(_anchor->time + secondsBetween(_anchor->acquiredAt, frame.acquiredAt));
    }
    co_await _transport->pushChunk(_handle, std::move(frames), std::move(timestamps));
  }
}

// Input stops first, so the queue can no longer grow. The running flush is waited for separately
// because flush would merely join it and leave the rest of the queue unsent.
QCoro::Task<> LslSourceSender::finish() {
  auto self = shared_from_this();
  _timer.cancel();
  _subscription.cancel();
  if (auto last = _lastFlush) co_await last->wait();
  co_await flush();
}

// Does not wait for a running flush, whose batch has already left the queue, and does not close
// the outlet.
QCoro::Task<> LslSourceSender::close() {
  if (_closed) co_return;
  _closed = true;
  _timer.cancel();
  _queue.clear();
  _subscription.cancel();
}

// ---- LslLifecycleMonitor ----

std::shared_ptr<LslLifecycleMonitor> LslLifecycleMonitor::create(
    Clock& timers, WallClock wallClock, std::shared_ptr<const NetworkInterfaceRepository> interfaces, Recover recover,
    Test active, Test recoveryPending) {
  auto monitor = std::shared_ptr<LslLifecycleMonitor>(new LslLifecycleMonitor(
      timers, std::move(wallClock), std::move(interfaces), std::move(recover), std::move(active),
      std::move(recoveryPending)));
  std::weak_ptr<LslLifecycleMonitor> weak = monitor;
  monitor->_timer = timers.periodic(kLslLifecyclePeriod, [weak] {
    if (auto self = weak.lock()) runDetached(self->tick());
  });
  return monitor;
}

// Without a wall clock of its own it reads `timers`, which must then outlive it. The first tick
// time is read through the member `_wallClock`, so that member has to stay declared before
// `_lastTick`.
LslLifecycleMonitor::LslLifecycleMonitor(Clock& timers, WallClock wallClock,
                                         std::shared_ptr<const NetworkInterfaceRepository> interfaces,
                                         Recover recover, Test active, Test recoveryPending)
    : _timers(timers),
      _wallClock(wallClock ? std::move(wallClock) : WallClock([&timers] { return timers.now(); })),
      _interfaces(std::move(interfaces)),
      _active(std::move(active)),
      _recoveryPending(std::move(recoveryPending)),
      _recover(std::move(recover)),
      _lastTick(_wallClock()) {}

// With a recovery list waiting there is no need to measure the pause; otherwise an ordinary tick
// decides from the time that has passed.
void LslLifecycleMonitor::applicationResumed() {
  if (_disposed || !_active()) return;
  if (_recoveryPending()) {
    runDetached(_recover(kResumedReason));
  } else {
    runDetached(tick());
  }
}

void LslLifecycleMonitor::dispose() {
  _disposed = true;
  _timer.cancel();
}

// Sorted, so that interfaces listed in another order give the same text, such as "eth0:A|wlan0:B".
// Without a repository it stays empty and no change is seen.
std::string LslLifecycleMonitor::signatureNow() const {
  std::vector<std::string> entries;
  if (_interfaces) {
    for (const auto& interface : _interfaces->listInfo()) {
      for (const auto& address : interface.addresses) {
        if (address.isLoopback() || address.isLinkLocal()) continue;
        entries.push_back(interface.name + ":" + address.toString().toStdString());
      }
    }
  }
  std::sort(entries.begin(), entries.end());
  std::string signature;
  for (const auto& entry : entries) signature += (signature.empty() ? "" : "|") + entry;
  return signature;
}

QCoro::Task<> LslLifecycleMonitor::tick() {
  // The timer goes on firing while a recovery is waited for; those ticks are skipped so that two
  // recoveries do not overlap from here.
  if (_disposed || _ticking) co_return;
  auto self = shared_from_this();
  _ticking = true;
  try {
    const auto now = _wallClock();
    // Whole seconds, cut toward zero: 8.9 s counts as 8 and passes, 9 s is an interruption, and a
    // clock set back by half a second counts as 0.
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(now - _lastTick).count();
    _lastTick = now;
    if (_active() && (elapsed > 8 || elapsed < 0)) {
      co_await _recover(kInterruptionReason);
    }
    // Every third tick, about 6 s apart. The first signature is only stored. A later one is stored
    // before the recovery, and also while the output is idle, so one change asks for at most one
    // recovery.
    if (!_disposed && ++_ticks % 3 == 0) {
      auto signature = signatureNow();
      const bool changed = _signature && *_signature != signature;
      _signature = std::move(signature);
      if (changed && _active()) co_await _recover(kNetworkReason);
    }
  } catch (...) {
    // A failed tick changes nothing; the recoveries report through the session service.
  }
  _ticking = false;
}

}  // namespace quantorium::lsl
