#pragma once
// Everything the application does with Lab Streaming Layer, for the whole run: it publishes a
// running measurement (one outlet per source, one marker outlet) while sending is on, resolves and
// receives other programs' streams for the LSL page (up to 8 inlets, 32 channels each), recovers
// after an interruption, and closes the worker when nothing uses it. All LSL work goes through one
// transport (the client), started on first need and closed by stopAll. Long operations read the
// session generation first and check it after every wait, so a stopAll or dispose in between
// ends them with LslSessionStopped instead of acting on a worker that is gone.
//
// Thread contract: the UI event loop. Made as a shared_ptr; a waiting operation keeps it alive.

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/method_channel.h"
#include "foundation/clock.h"
#include "foundation/shared_outcome.h"
#include "foundation/stream.h"
#include "lsl_session/lsl_client.h"
#include "lsl_session/lsl_source_sender.h"

namespace quantorium::lsl {

inline constexpr std::size_t kLslMaxSources = 24;
inline constexpr std::size_t kLslMaxOpenStreams = 8;
inline constexpr std::size_t kLslMaxSelectedChannels = 32;
inline constexpr std::size_t kLslMaxMarkersInFlight = 32;
inline constexpr std::size_t kLslMaxReceivedMarkers = 200;
// How often a send's first marker asks whether a recorder is connected yet.
inline constexpr std::chrono::milliseconds kLslListenerPoll{50};
inline constexpr std::chrono::seconds kLslDiscoveryRelease{30};
inline constexpr const char* kLslSessionChannel = "com.zelvo.quantorium/lsl_session";

// An operation overtaken by a stopAll or a dispose.
class LslSessionStopped : public LslStateError {
 public:
  LslSessionStopped() : LslStateError("LSL session was stopped") {}
};

// The link to the host platform: its stop requests arrive as calls of "stop" on the channel.
class LslPlatformBackgroundSession {
 public:
  explicit LslPlatformBackgroundSession(MethodChannelRegistry& registry);
  ~LslPlatformBackgroundSession();

  Stream<bool> stopRequests() const { return _stopRequests.stream(); }
  // They bracket the life of each worker; nothing to do on this platform.
  QCoro::Task<> begin();
  QCoro::Task<> end();
  void dispose();

 private:
  StreamController<bool> _stopRequests;
  ChannelRegistration _registration;
};

struct LslLivePoint {
  double timestamp = 0;
  std::vector<double> values;  // one per selected channel, in selection order
  bool startsSegment = false;
};

struct LslLiveMarker {
  std::string streamName;
  double timestamp = 0;
  std::string text;
};

struct LslLiveStream {
  std::int64_t handle = 0;
  LslStreamDescription description;
  std::vector<std::size_t> channels;  // distinct, in the order given
  std::vector<LslLivePoint> points;   // oldest first
  LslConnectionPhase phase = LslConnectionPhase::connected;
  std::optional<double> uncertainty;
  bool gapPending = false;
};

// Points kept per received stream: min(50,000 / selected channels, 2,000).
std::size_t lslPointCap(std::size_t selectedChannels);

struct LslChange {};

class LslSessionService : public std::enable_shared_from_this<LslSessionService> {
 public:
  using TransportFactory = std::function<QCoro::Task<std::shared_ptr<LslTransport>>()>;

  static std::shared_ptr<LslSessionService> create(Clock& clock, std::shared_ptr<LslPlatformBackgroundSession> session,
                                                   TransportFactory factory);
  ~LslSessionService();

  Stream<LslChange> changes() const { return _changes.stream(); }

  // 1 to 24 sources; `startTime` is the measurement's start on the wall clock.
  QCoro::Task<> startSending(std::vector<LslMeasurementSource> sources, bool resumed,
                             std::optional<SystemTime> startTime = std::nullopt);
  QCoro::Task<> stopSending();
  QCoro::Task<> endMeasurement();
  // `offset`: seconds after the measurement's start; none: the clock now.
  QCoro::Task<> marker(std::string label, std::optional<double> offset = std::nullopt);
  QCoro::Task<> discover();
  QCoro::Task<> inspect(LslStreamDescription description);
  QCoro::Task<> receive(LslStreamDescription description, std::vector<std::size_t> channels);
  QCoro::Task<> stopReceiving(std::int64_t handle);
  QCoro::Task<> stopAll(std::string reason = "Off", bool keepRecovery = false);
  QCoro::Task<> recover(std::string reason);
  void finishRecovery() { _recoveryStreams.reset(); }
  QCoro::Task<> dispose();

  // What the page and the state holder read.
  const std::string& status() const { return _status; }
  void setStatus(std::string status);
  // Inside a catch: the prefix and the failure's text.
  void setFailureStatus(const std::string& prefix);
  // While the status is a failure to load the LSL library: the files the program tried.
  const std::optional<std::vector<std::string>>& missingLibrary() const { return _missingLibrary; }
  bool isSending() const { return _sending; }
  bool hasClient() const { return _client != nullptr; }
  bool isStarting() const { return _starting && !_starting->isDone(); }
  bool hasRecoveryList() const { return _recoveryStreams.has_value(); }
  bool isDisposed() const { return _disposed; }
  const std::map<std::int64_t, LslLiveStream>& liveStreams() const { return _liveStreams; }
  const std::vector<LslLiveMarker>& markers() const { return _markers; }
  const std::vector<LslStreamDescription>& discovered() const { return _discovered; }
  std::size_t pendingOpens() const { return _pendingOpens.size(); }
  std::optional<std::string> lastInterruption() const { return _lastInterruption; }
  std::optional<double> receiveOrigin() const { return _receiveOrigin; }
  std::optional<double> clockBase() const { return _clockBase; }
  std::int64_t unsentChunks() const { return _unsentChunks; }
  std::int64_t sessionGeneration() const { return _sessionGeneration; }
  const std::set<std::int64_t>& outletHandles() const { return _outletHandles; }
  std::optional<std::int64_t> markerHandle() const { return _markerHandle; }
  std::size_t senderCount() const { return _senders.size(); }
  bool discoveryReleasePending() const { return _discoveryRelease.isActive(); }

 private:
  using TransportOutcome = SharedOutcome<std::shared_ptr<LslTransport>>;

  LslSessionService(Clock& clock, std::shared_ptr<LslPlatformBackgroundSession> session, TransportFactory factory);
  void check(std::int64_t generation) const;
  void showStatus(std::string status);
  void showFailure(const std::string& prefix);
  QCoro::Task<std::shared_ptr<LslTransport>> transport(std::int64_t generation);
  QCoro::Task<std::shared_ptr<LslTransport>> start(std::int64_t generation);
  void onConnection(const std::shared_ptr<LslTransport>& from, const LslConnectionEvent& event);
  void onChunk(const LslReceivedChunk& chunk);
  void notify();
  QCoro::Task<> closeIfIdle();
  void scheduleDiscoveryRelease();
  QCoro::Task<> releaseDiscovery();
  QCoro::Task<> cleanupAfter(std::shared_ptr<SharedOutcome<void>> previous,
                             std::vector<std::shared_ptr<LslSourceSender>> senders, Subscription chunks,
                             Subscription connections, std::shared_ptr<LslTransport> client,
                             std::shared_ptr<TransportOutcome> pendingStart);
  // The marker's place behind the others; none when nothing is sent. `holdForListener`: it leaves
  // once an inlet is connected, or when the next marker is queued behind it.
  std::shared_ptr<SharedOutcome<void>> queueMarker(std::string label, std::optional<double> offset,
                                                   bool holdForListener);
  QCoro::Task<> pushMarker(std::shared_ptr<SharedOutcome<void>> previous, std::int64_t generation,
                           std::int64_t handle, std::shared_ptr<LslTransport> client, std::string label,
                           std::optional<double> offset, bool holdForListener);
  QCoro::Task<> reportMarker(std::shared_ptr<SharedOutcome<void>> queued, std::int64_t generation);
  QCoro::Task<> sendSources(std::vector<LslMeasurementSource> sources, bool resumed,
                            std::optional<SystemTime> startTime, std::int64_t generation, std::int64_t send);
  void checkSend(std::int64_t generation, std::int64_t send) const;
  QCoro::Task<> reopen(const LslLiveStream& old, std::int64_t generation);
  QCoro::Task<std::int64_t> openInletOf(LslTransport& client, LslStreamDescription description, std::int64_t generation);

  Clock& _clock;
  std::shared_ptr<LslPlatformBackgroundSession> _session;
  TransportFactory _factory;
  StreamController<LslChange> _changes;
  std::vector<std::shared_ptr<LslSourceSender>> _senders;
  std::set<std::int64_t> _outletHandles;
  std::map<std::string, std::int64_t> _pendingOpens;  // uid -> session generation
  std::map<std::int64_t, LslLiveStream> _liveStreams;
  std::vector<LslLiveMarker> _markers;
  std::vector<LslStreamDescription> _discovered;
  std::string _status = "Off";
  std::optional<std::vector<std::string>> _missingLibrary;
  std::optional<std::string> _lastInterruption;
  std::optional<std::vector<LslLiveStream>> _recoveryStreams;
  std::int64_t _unsentChunks = 0;
  std::int64_t _sessionGeneration = 0;
  std::int64_t _sendGeneration = 0;
  bool _disposed = false;
  bool _sending = false;
  std::optional<double> _receiveOrigin;
  std::shared_ptr<LslTransport> _client;
  std::shared_ptr<TransportOutcome> _starting;
  std::shared_ptr<SharedOutcome<void>> _cleanup;
  Timer _discoveryRelease;
  Subscription _stopRequest;
  Subscription _chunkSubscription;
  Subscription _connectionSubscription;
  std::optional<std::int64_t> _markerHandle;
  std::shared_ptr<SharedOutcome<void>> _markerChain;
  std::size_t _markersInFlight = 0;
  std::optional<double> _clockBase;
  std::shared_ptr<SharedOutcome<void>> _disposal;
};

}  // namespace quantorium::lsl
