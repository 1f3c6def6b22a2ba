#pragma once
// The messages between the application and the LSL worker. They are values copied from one side
// to the other: numbers, texts, descriptions, frames; never a native handle or buffer. Outlets
// and inlets are known on the application side only by their integer handles.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "lsl/lsl_stream_description.h"
#include "lsl/lsl_value.h"

namespace quantorium::lsl {

// A channel value of a frame: a number (double) for numeric streams, a text for marker streams.
using LslFrameValue = LslValue;
using LslFrame = LslSample;

inline constexpr std::size_t kMaxLslOutlets = 32;
// How long an outlet pushed to is kept before it is destroyed, so the library sends what it got.
inline constexpr std::chrono::milliseconds kLslOutletLinger{500};
inline constexpr std::size_t kMaxLslInlets = 32;

enum class LslConnectionPhase { connected, interrupted, closed };

struct LslConnectionEvent {
  std::int64_t handle = 0;  // -1: the worker itself
  LslConnectionPhase phase = LslConnectionPhase::connected;
  std::optional<std::string> reason;
  bool operator==(const LslConnectionEvent&) const = default;
};

struct LslReceivedChunk {
  std::int64_t handle = 0;
  std::vector<LslFrame> samples;   // oldest first
  std::vector<double> timestamps;  // on this computer's LSL clock
  double uncertainty = 0;
  bool clockReset = false;
  bool discontinuity = false;
};

struct LslPushPayload {
  std::int64_t handle = 0;
  std::vector<LslFrame> frames;
  std::vector<double> timestamps;
};

using LslPayload = std::variant<std::monostate, std::int64_t, LslStreamDescription, LslPushPayload>;

struct LslRequest {
  std::int64_t id = 0;
  std::string operation;
  LslPayload payload;
};
struct LslAck {
  std::int64_t handle = 0;
};
struct LslCancel {
  std::int64_t id = 0;
};
using LslToWorker = std::variant<LslAck, LslCancel, LslRequest>;

// What kind a failure is; the reply's text starts with a prefix naming it.
// libraryMissing: no LSL library loaded; nativeLookup: a loaded library lacks a function.
enum class LslFailureKind { state, argument, lslException, lslTimeout, nativeLookup, libraryMissing, other };

struct LslFailure {
  LslFailureKind kind = LslFailureKind::other;
  std::string message;
  std::vector<std::string> places;  // libraryMissing: the library files tried
  std::string text() const;
};

using LslReplyValue =
    std::variant<std::monostate, double, std::int64_t, std::vector<LslStreamDescription>, LslStreamDescription>;

struct LslReply {
  std::int64_t id = 0;
  LslReplyValue value;
  std::optional<LslFailure> failure;
};

// The worker's inbound port: the first message it sends.
struct LslWorkerPort {
  std::function<bool(LslToWorker)> send;
};

using LslFromWorker = std::variant<LslWorkerPort, LslReply, LslConnectionEvent, LslReceivedChunk>;

// The failure of the exception being handled, by its type.
LslFailure currentFailure();

}  // namespace quantorium::lsl
