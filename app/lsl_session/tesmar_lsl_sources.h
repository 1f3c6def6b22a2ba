#pragma once
// What other LSL programs see of a running TESMAR measurement: one source per device that has a
// positive effective rate and at least one active, calibrated cell. Its channels are those cells
// in kPa, sorted by scanning order; its metadata name the device and the measurement by their ids
// only (never the measurement's identification) and say how its clock was anchored; its frames
// are the adjusted frames moved onto the computer's clock, from the start sync's best exchange
// on, following the device's clock however it runs (LslDeviceClock).
//
// Thread contract: the UI event loop.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/tesmar_configuration.h"
#include "domain/tesmar_device_types.h"
#include "domain/tesmar_frame.h"
#include "foundation/clock.h"
#include "foundation/stream.h"
#include "link/device/connected_device_properties.h"
#include "lsl_session/lsl_source_sender.h"
#include "measuring/tesmar_measuring_event.h"
#include "measuring/tesmar_measuring_state.h"

namespace quantorium::lsl {

// Distinct numbers for the adjusted frame streams seen during a run: the same stream object
// always gets its number, another one a new number.
class LslStreamIdentities {
 public:
  std::int64_t of(const Stream<AdjustedTesmarFrame>& stream);

 private:
  std::vector<std::pair<Stream<AdjustedTesmarFrame>, std::int64_t>> _known;
  std::int64_t _next = 1;
};

// How far before its arrival a frame's device time, moved onto the computer's clock, may lie before
// the device's clock counts as set back (a sync's correction moves it by milliseconds; a clock set
// while measuring, by anything). A frame is never taken after it arrives.
inline constexpr std::chrono::seconds kLslDeviceClockJump{10};
// The frames of the last one to two of these show how far the device's clock now is from the
// computer's: the soonest of them arrived closest to its taking.
inline constexpr std::chrono::seconds kLslClockWindow{2};
// How fast the offset may come down towards them, a share of the time passed: far above a
// crystal's error (tens of ppm), far below what a reader would see as a frame out of step.
inline constexpr double kLslClockSlew = 1e-3;

// Moves one device's frame times onto the computer's clock. The offset (the device's clock less
// the computer's) starts at the start sync's, or without one at the first frame's difference. A
// frame is never taken after it arrived: one that would shows the offset short (it arrived sooner
// than any before, the device's clock runs fast, or it was set ahead) and raises it at once, so
// it is taken at its arrival. From then on the offset follows the soonest frames of the last
// window (the clock running slow or fast), kept as far above them as in the first window (the way
// the fastest frame took by the sync; nothing without one), moving by at most kLslClockSlew of the
// time passed, so frames keep the device's spacing but for that share. A frame more than
// kLslDeviceClockJump before its arrival shows the clock set back: the offset starts over from
// it. The times never go back.
class LslDeviceClock {
 public:
  explicit LslDeviceClock(std::optional<std::chrono::microseconds> syncOffset = std::nullopt)
      : _offset(syncOffset) {}
  SystemTime acquiredAt(SystemTime deviceTime, SystemTime arrived);

 private:
  std::optional<std::chrono::microseconds> _offset;
  std::optional<std::chrono::microseconds> _gap;  // the offset above the soonest frames, once known
  std::optional<SystemTime> _lastArrived, _lastTaken;
  // The largest difference (device less arrival) of this window and of the one before.
  SystemTime _windowEnd{};
  std::optional<std::chrono::microseconds> _windowLargest, _lastWindowLargest;
};

// The clock anchor of a start sync: the offset of the exchange with the smallest round trip (the
// earliest on a tie) and half that round trip, both in microseconds; uncertainty -1 without a
// usable sync.
struct LslClockAnchor {
  std::int64_t offsetUs = 0;
  std::int64_t uncertaintyUs = -1;
};
LslClockAnchor lslClockAnchorOf(const std::optional<TimeSync>& sync);

// The rate a device samples at: the effective rate of its sampling-rate information, which the
// device's connection keeps to the rate last set (a fixed rate, an averaging change, new
// measurement settings), else its fixed rate.
double lslDeviceRate(const ConnectedDeviceProperties& properties);

// The rate a device's live frames arrive at, which its stream declares: its effective rate, or,
// while it streams below that rate, the effective rate over the whole step nearest to their ratio
// (a device passes every so many of the frames it samples). 0 (irregular) without a positive rate.
double lslPushRate(double effectiveSamplingRate, int streamingRateInHz);

// Equal configurations give equal codes.
std::uint64_t lslConfigurationHash(const TesmarConfiguration& configuration);

// LslArgumentError "Invalid LSL stream description" for more than 8192 cells or an infinite rate.
// The stream declares `pushRate` (the effective rate when none); each frame is stamped by its own
// device time, moved onto the computer's clock by an LslDeviceClock.
LslMeasurementSource tesmarLslSource(const TesmarConfiguration& configuration, const std::string& deviceId,
                                     const Stream<AdjustedTesmarFrame>& adjusted, const std::string& measurementId,
                                     const std::optional<TimeSync>& startSync, double effectiveSamplingRate,
                                     std::int64_t streamIdentity, Clock& clock,
                                     std::optional<double> pushRate = std::nullopt);

std::vector<LslMeasurementSource> tesmarLslSources(const TesmarMeasuringStateMeasuring& measuring,
                                                   const TimeSyncsById& timeSyncsStart, LslStreamIdentities& identities,
                                                   Clock& clock);

}  // namespace quantorium::lsl
