/*
 * FakeTransport stands in for the worker behind LslTransport: a test sets its public fields to
 * choose answers, refusals and delays, then reads the recorded calls from the same object. Handles
 * come from one counter, so they link the outlets and inlets to the pushes, markers and closings
 * that name them. Incoming chunks and connection changes are whatever the test puts into the two
 * stream controllers. failureOf() and messageOf() turn the end of a task into a value that can be
 * compared.
 */
#pragma once
// What the tests of the LSL session level and the rooms above it stand on: a transport that
// records every call and answers from the test (a worker is not needed to show the sender's and
// the service's rules), and the outcome of a task kept as its failure.

#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "foundation/completer.h"
#include "lsl_session/lsl_client.h"
#include "test_support.h"

namespace quantorium::lsl::testing {

// The failure a task ends with; empty when it succeeded.
struct Failure {
  std::exception_ptr error;
  bool operator!() const { return !error; }
  // True means the task failed, the reverse of a success flag.
  explicit operator bool() const { return static_cast<bool>(error); }
};

// Awaits the task to its end and catches whatever it throws, so the caller can go on and inspect
// the exception's type or message.
inline QCoro::Task<Failure> failureOf(QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (...) {
    co_return Failure{std::current_exception()};
  }
  co_return Failure{};
}

inline std::string messageOf(const Failure& failure) {
  if (!failure.error) return "(succeeded)";
  try {
    // Rethrowing is the way to reach what() through an exception_ptr; anything not derived from
    // std::exception falls through to "(unknown)".
    std::rethrow_exception(failure.error);
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(unknown)";
}

struct RecordedPush {
  std::int64_t handle = 0;
  std::vector<LslFrame> frames;
  std::vector<double> timestamps;
};

class FakeTransport : public LslTransport {
 public:
  QCoro::Task<double> clock() override {
    // Counted before the gate, so a test can see that a read has begun while it still waits.
    ++clockReads;
    // The copied completer lives until the await ends, so the test may reset clockGate meanwhile.
    // clockValue is read only afterwards, so a value set during the wait is the one returned.
    if (clockGate) co_await Completer<bool>(*clockGate).future();
    co_return clockValue;
  }
  QCoro::Task<std::vector<LslStreamDescription>> discover() override {
    ++discoveries;
    if (failDiscovery) throw LslWorkerRefusal(LslFailure{LslFailureKind::nativeLookup, *failDiscovery});
    co_return std::vector<LslStreamDescription>(visible);  // QCoro's co_return moves from lvalues
  }
  QCoro::Task<std::int64_t> createOutlet(LslStreamDescription description) override {
    if (outletGate) co_await Completer<bool>(*outletGate).future();
    // Checked after the gate, so a refusal can still be switched on while the call waits. A
    // refused call uses up no handle.
    if (failOutlets) throw LslStateError("outlet refused");
    const auto handle = nextHandle++;
    outlets.emplace(handle, description);
    created.push_back(handle);
    co_return handle;
  }
  QCoro::Task<std::int64_t> openInlet(LslStreamDescription description) override {
    if (failInlets.contains(description.uid())) throw LslStateError("inlet refused");
    const auto handle = nextHandle++;
    inlets.emplace(handle, description);
    co_return handle;
  }
  QCoro::Task<LslStreamDescription> inletDescription(std::int64_t handle) override {
    // An inlet must have been opened under this handle; otherwise at() throws std::out_of_range,
    // which becomes the task's failure.
    const auto& opened = inlets.at(handle);
    // A full description registered under the stream's uid takes precedence over the one the inlet
    // was opened with. It is copied so that the map keeps its entry for later calls.
    if (auto full = fullDescriptions.find(opened.uid()); full != fullDescriptions.end()) co_return LslStreamDescription(full->second);
    co_return opened;
  }
  QCoro::Task<> pushChunk(std::int64_t handle, std::vector<LslFrame> frames, std::vector<double> timestamps) override {
    // A refused push leaves no entry in pushes.
    if (failPushes) throw LslStateError("push refused");
    pushes.push_back({handle, std::move(frames), std::move(timestamps)});
    co_return;
  }
  QCoro::Task<> pushMarker(std::int64_t handle, std::string text, double timestamp) override {
    if (markerGate) co_await Completer<bool>(*markerGate).future();
    // Recorded only once the gate opens, so a waiting marker is not yet in markers. failPushes has
    // no effect here.
    markers.push_back({handle, text, timestamp});
    co_return;
  }
  QCoro::Task<> closeHandle(std::int64_t handle) override {
    // Only noted: outlets and inlets keep their entries, and a handle closed twice appears twice.
    closedHandles.push_back(handle);
    co_return;
  }
  QCoro::Task<bool> hasConsumers(std::int64_t handle) override {
    ++consumerChecks;
    co_return consumers.contains(handle) ? consumers.at(handle) : true;
  }
  QCoro::Task<> close() override {
    ++closes;
    // Closing both controllers ends the streams given out by chunks() and connections().
    chunkEvents.close();
    connectionEvents.close();
    co_return;
  }
  Stream<LslReceivedChunk> chunks() const override { return chunkEvents.stream(); }
  Stream<LslConnectionEvent> connections() const override { return connectionEvents.stream(); }

  // Marker outlets are the ones in marker format.
  std::vector<std::string> markerLabels() const {
    std::vector<std::string> labels;
    for (const auto& marker : markers) labels.push_back(marker.text);
    return labels;
  }

  struct Marker {
    std::int64_t handle;
    std::string text;
    double timestamp;
  };

  double clockValue = 1000.0;
  int clockReads = 0;
  int discoveries = 0;
  int closes = 0;
  // Outlets without a connected inlet (false); every other one has one.
  std::map<std::int64_t, bool> consumers;
  int consumerChecks = 0;
  bool failOutlets = false;
  bool failPushes = false;
  std::optional<std::string> failDiscovery;
  // Uids of the streams whose inlets are refused.
  std::set<std::string> failInlets;
  // An empty gate lets calls straight through; a set one holds them until its completer is
  // completed.
  std::optional<Completer<bool>> clockGate;
  std::optional<Completer<bool>> outletGate;
  std::optional<Completer<bool>> markerGate;
  // Shared by outlets and inlets: if an outlet gets 100, an inlet opened next gets 101.
  std::int64_t nextHandle = 100;
  std::map<std::int64_t, LslStreamDescription> outlets;
  std::vector<std::int64_t> created;
  std::map<std::int64_t, LslStreamDescription> inlets;
  std::map<std::string, LslStreamDescription> fullDescriptions;
  std::vector<LslStreamDescription> visible;
  std::vector<RecordedPush> pushes;
  std::vector<Marker> markers;
  std::vector<std::int64_t> closedHandles;
  StreamController<LslReceivedChunk> chunkEvents;
  StreamController<LslConnectionEvent> connectionEvents;
};

}  // namespace quantorium::lsl::testing
