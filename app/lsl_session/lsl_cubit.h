#pragma once
// The persisted state holder of the LSL output: the user's choice whether measurements are sent
// (stored under "lab_stream_layer_settings", off until switched on), the running measurement as
// the live measuring reports it, and the recoveries the lifecycle monitor asks for. It starts,
// restarts and ends the session service's send; its revision rises at every change of the
// service, so the LSL page rebuilds. Failures never reach the measurement: they become the
// service's status.
//
//   auto lsl = LslCubit::create(service, store, clock, interfaces);
//   lsl->measurementStarted(sources, measurementId, startTime);   // at every measuring state
//   lsl->measurementEnded();
//
// Thread contract: the UI event loop. Made as a shared_ptr; a waiting operation keeps it alive.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/persisted_state_store.h"
#include "foundation/shared_outcome.h"
#include "foundation/state_holder.h"
#include "lsl_session/lsl_session_service.h"

namespace quantorium::lsl {

inline constexpr const char* kLslSettingsPrefix = "lab_stream_layer_settings";
// The status while a measurement runs whose devices give no stream to send.
inline constexpr const char* kLslNoStreamStatus =
    "Not sending: no device of this measurement gives a sampling rate and calibrated cells";

struct LslViewState {
  bool sendEnabled = false;
  std::int64_t revision = 0;  // not stored
  bool operator==(const LslViewState&) const = default;
};

class LslCubit : public Cubit<LslViewState>, public std::enable_shared_from_this<LslCubit> {
 public:
  struct Links {
    std::shared_ptr<PersistedStateStore> store;  // required
    Clock* clock = nullptr;  // timers, wall clock; the system clock when null
    std::shared_ptr<const NetworkInterfaceRepository> interfaces;
    // The wall clock the lifecycle monitor measures ticks on; `clock` when unset.
    LslLifecycleMonitor::WallClock wallClock;
    // Loads the LSL library off the UI thread and fails as loading it failed; run while sending is
    // on and nothing uses LSL yet, so a missing library is told before a measurement starts. Unset:
    // it is found out at the first start.
    std::function<QCoro::Task<>()> libraryCheck;
  };

  static std::shared_ptr<LslCubit> create(std::shared_ptr<LslSessionService> service, Links links);
  ~LslCubit() override;

  void measurementStarted(std::vector<LslMeasurementSource> sources, std::string measurementId,
                          std::optional<SystemTime> startTime = std::nullopt);
  void measurementEnded();
  QCoro::Task<> setSendEnabled(bool enabled);
  void note(const std::string& text);
  QCoro::Task<> recover(std::string reason);
  // The application came back to the foreground.
  void applicationResumed();
  // What follows the measurement for this holder: released when it closes.
  void keepWhileOpen(std::shared_ptr<void> followers) { _followers = std::move(followers); }
  // Disposes of the monitor and, behind it, the service.
  void close() override;
  QCoro::Task<> closeAndWait();

  const std::shared_ptr<LslSessionService>& service() const { return _service; }
  bool hasRunningMeasurement() const { return _sources.has_value(); }
  std::optional<SystemTime> startTime() const { return _startTime; }

 private:
  LslCubit(std::shared_ptr<LslSessionService> service, Links links, LslViewState initial);
  void relay();
  void persist();
  QCoro::Task<> checkLibrary();
  std::shared_ptr<SharedOutcome<void>> queueStart(std::vector<LslMeasurementSource> sources, std::int64_t generation,
                                                  bool resumed);
  QCoro::Task<> runStart(std::shared_ptr<SharedOutcome<void>> previous, std::vector<LslMeasurementSource> sources,
                         std::int64_t generation, bool resumed);

  std::shared_ptr<LslSessionService> _service;
  Links _links;
  Clock& _clock;
  std::shared_ptr<LslLifecycleMonitor> _monitor;
  bool _recovering = false;
  bool _resumeSending = false;
  Subscription _changes;
  std::shared_ptr<SharedOutcome<void>> _startChain;
  std::optional<std::vector<LslMeasurementSource>> _sources;
  std::int64_t _generation = 0;
  std::optional<std::string> _measurementId;
  std::optional<std::string> _sourceKey;
  std::optional<SystemTime> _startTime;
  std::shared_ptr<SharedOutcome<void>> _closing;
  std::shared_ptr<void> _followers;
};

// Tells a changed set of sources apart: each source's id and rate, joined with "|".
std::string lslSourceKey(const std::vector<LslMeasurementSource>& sources);

}  // namespace quantorium::lsl
