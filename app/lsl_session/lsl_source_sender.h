#pragma once
// The two timed parts of the LSL output. LslSourceSender moves one measurement source's frames
// into one outlet: it queues them as they arrive (bounded), stamps each by its own acquisition
// time on an anchor taken once per epoch, and pushes them every 20 ms in chunks of at most 512.
// A counter that starts again lower opens a new epoch: a new outlet whose source id says so.
// LslLifecycleMonitor asks for a recovery after the application comes back, after a pause of
// execution or a jump of the wall clock, and after the network interfaces changed.
//
// Thread contract: the UI event loop. Both are made as shared_ptr; a running flush or tick keeps
// its object alive.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/clock.h"
#include "foundation/shared_outcome.h"
#include "foundation/stream.h"
#include "link/transport/network_interfaces.h"
#include "lsl/lsl_stream_description.h"
#include "lsl_session/lsl_client.h"

namespace quantorium::lsl {

inline constexpr std::chrono::milliseconds kLslFlushPeriod{20};
inline constexpr std::chrono::seconds kLslLifecyclePeriod{2};

struct LslAcquiredFrame {
  std::int64_t counter = 0;
  std::vector<double> values;  // one per channel, in channel order
  // On the computer's wall clock, from the device's own time of the frame: the stamps keep the
  // differences of these whatever the device numbers or passes on.
  SystemTime acquiredAt;
};

struct LslMeasurementSource {
  LslStreamDescription description;
  Stream<std::vector<LslAcquiredFrame>> frames;  // a list may be empty
  // Whatever feeds `frames` (a mapping of another stream), kept as long as the source.
  std::shared_ptr<const void> feed;
};

// Frames a sender keeps queued: about 100,000 values, at most 2,048 frames, at least one.
std::size_t lslSendQueueCapacity(std::size_t channelCount);

class LslSourceSender : public std::enable_shared_from_this<LslSourceSender> {
 public:
  // Throws when the send this sender belongs to has ended.
  using ActiveCheck = std::function<void()>;
  using HandleReplaced = std::function<void(std::int64_t oldHandle, std::int64_t newHandle)>;
  using Report = std::function<void(const std::string& text)>;

  static std::shared_ptr<LslSourceSender> create(Clock& clock, ActiveCheck active, std::shared_ptr<LslTransport> transport,
                                                 HandleReplaced replaced, std::int64_t handle, Report report,
                                                 LslMeasurementSource source);
  ~LslSourceSender();

  // No more input; what is queued is pushed.
  QCoro::Task<> finish();
  // Once: what is queued is discarded, a running flush ends at its next check.
  QCoro::Task<> close();

  std::int64_t handle() const { return _handle; }
  int epoch() const { return _epoch; }
  std::size_t queued() const { return _queue.size(); }

 private:
  LslSourceSender(Clock& clock, ActiveCheck active, std::shared_ptr<LslTransport> transport, HandleReplaced replaced,
                  std::int64_t handle, Report report, LslMeasurementSource source);
  void add(const std::vector<LslAcquiredFrame>& frames);
  QCoro::Task<> flush();
  QCoro::Task<> performFlush();
  QCoro::Task<> pushBatch(std::vector<LslAcquiredFrame> batch);
  LslStreamDescription epochDescription() const;
  bool isGap(const LslAcquiredFrame& frame) const;

  Clock& _clock;
  std::shared_ptr<LslTransport> _transport;
  LslMeasurementSource _source;
  ActiveCheck _active;
  HandleReplaced _replaced;
  Report _report;
  std::int64_t _handle;
  std::vector<LslAcquiredFrame> _queue;
  Subscription _subscription;
  Timer _timer;
  // The epoch's anchor: the first flushed frame, its acquisition time and its LSL time.
  struct Anchor {
    std::int64_t frame = 0;
    SystemTime acquiredAt;
    double time = 0;
  };
  std::optional<Anchor> _anchor;
  std::optional<std::int64_t> _lastCounter;
  SystemTime _lastAcquiredAt;
  bool _flushing = false;
  std::shared_ptr<SharedOutcome<void>> _lastFlush;
  bool _closed = false;
  int _epoch = 0;
  // Frames of a batch that came after the counter started again lower: told with the new epoch.
  std::size_t _droppedAfterReset = 0;
};

class LslLifecycleMonitor : public std::enable_shared_from_this<LslLifecycleMonitor> {
 public:
  using Recover = std::function<QCoro::Task<>(std::string reason)>;
  using Test = std::function<bool()>;
  using WallClock = std::function<SystemTime()>;

  static constexpr const char* kResumedReason = "Application resumed; LSL clocks were refreshed";
  static constexpr const char* kInterruptionReason = "Execution or system-clock interruption";
  static constexpr const char* kNetworkReason = "Network changed; stream clocks re-established";

  // `active`: the output is in use; `recoveryPending`: a recovery list is kept. The wall clock
  // measures the time between ticks (a sleep or a clock set back shows there); the timer runs
  // on `timers`.
  static std::shared_ptr<LslLifecycleMonitor> create(Clock& timers, WallClock wallClock,
                                                     std::shared_ptr<const NetworkInterfaceRepository> interfaces,
                                                     Recover recover, Test active, Test recoveryPending);

  // The application came back to the foreground.
  void applicationResumed();
  void dispose();

  std::optional<std::string> networkSignature() const { return _signature; }

 private:
  LslLifecycleMonitor(Clock& timers, WallClock wallClock, std::shared_ptr<const NetworkInterfaceRepository> interfaces,
                      Recover recover, Test active, Test recoveryPending);
  QCoro::Task<> tick();
  std::string signatureNow() const;

  Clock& _timers;
  WallClock _wallClock;
  std::shared_ptr<const NetworkInterfaceRepository> _interfaces;
  Test _active;
  Test _recoveryPending;
  Recover _recover;
  Timer _timer;
  SystemTime _lastTick;
  std::optional<std::string> _signature;
  bool _ticking = false;
  bool _disposed = false;
  std::int64_t _ticks = 0;
};

}  // namespace quantorium::lsl
