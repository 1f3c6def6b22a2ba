#pragma once
// The building blocks with which the adjustment flow captures a level and checks a mat: the
// pressure sequence of a calibration cycle, the 2-second measurement window (frames filtered by
// their time stamps, manometer readings of the same window), frame averaging and the small rules
// that name a geometry, pick a capture rate or ask for a manual manometer tare.

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/date_time.h"
#include "domain/tesmar_configuration.h"
#include "domain/tesmar_frame.h"
#include "foundation/async.h"
#include "foundation/clock.h"
#include "foundation/named_loggers.h"
#include "foundation/stream.h"
#include "link/device/connected_tesmar_device.h"
#include "pressure_control/external_pressure_control_types.h"

namespace quantorium {

inline constexpr std::chrono::seconds kMeasurementWindowLength{2};
inline constexpr std::chrono::milliseconds kManometerSamplingPeriod{250};
inline constexpr double kZeroLevelKpa = 1e-6;
inline constexpr double kFallbackCaptureSampleRateHz = 20.0;
inline constexpr std::string_view kNoManometerReadingsInWindow =
    "No current manometer readings received during the measurement window";

struct PressureLevel {
  std::string directionLabel;  // "Up" or "Down"
  double targetPressureKpa = 0;

  bool operator==(const PressureLevel&) const = default;
};

// Distinct points ascending as "Up", then descending as "Down" without the top.
std::vector<PressureLevel> automaticCalibrationPressureSequence(const std::optional<std::vector<double>>& points);

// 0 for the zero level whatever the manometer showed; else the measured pressure, or the level.
double appliedPressureKpaForAdjustmentLevel(std::optional<double> measuredKpa, double levelKpa);

// One integer mean per value (truncated toward zero), or nothing when the list is empty or the
// frames carry different numbers of values.
std::optional<std::vector<int>> averageFrameValues(const std::vector<TesmarFrame>& frames);

// "SKU (version)", one of them alone, or "Not specified".
std::string automaticCalibrationGeometryName(const TesmarConfiguration& configuration);
// The device's effective sampling rate when it is above 0, else 20 Hz.
double automaticCalibrationCaptureSampleRateInHz(const ConnectedTesmarDevice& device);
// Forced tare, an "Up" level, at 0 kPa.
bool shouldRequestManualTaraForCalibration(const PressureLevel& level, bool forceManualManometerTara);

struct MeasurementWindowBounds {
  DateTime start;
  DateTime end;
};

// The window that starts now on the clock and lasts 2 s.
MeasurementWindowBounds measurementWindowFromNow(Clock& clock);

// Frames whose time lies in the window (both ends included), one list per stream in stream
// order; stale and late frames are counted and logged. Returns at the window end.
template <class Frame>
QCoro::Task<std::vector<std::vector<Frame>>> collectFrameWindows(Clock& clock, std::vector<std::optional<Stream<Frame>>> streams,
                                                                 std::string label, double targetKpa,
                                                                 MeasurementWindowBounds window);

struct ManometerSamplingResult {
  ExternalPressureControlSnapshot snapshot;
  bool rejected = false;
  std::optional<double> averagePressureKpa;
  double standardDeviationKpa = 0;

  static ManometerSamplingResult from(bool rejected, ExternalPressureControlSnapshot snapshot,
                                      const std::vector<double>& samples);
  // The mean of the samples, else the snapshot's measured pressure.
  std::optional<double> averagePressureKpaOrNull() const {
    return averagePressureKpa ? averagePressureKpa : snapshot.measuredPressureKpa;
  }
};

// Reads the manometer every 250 ms (or the time left) until the window ends. Each snapshot goes
// to onSnapshot; an error snapshot rejects the window at once, and a window without a reading
// stamped inside it is rejected at its end.
struct ManometerSampling {
  Clock& clock;
  std::function<QCoro::Task<ExternalPressureControlSnapshot>(double)> read;
  std::function<void(const ExternalPressureControlSnapshot&)> onSnapshot;
};
QCoro::Task<ManometerSamplingResult> collectManometerSamples(ManometerSampling sampling, MeasurementWindowBounds window,
                                                             double targetKpa, std::optional<double> lastMeasuredKpa);

// Without leading and trailing blanks.
std::string trimmedText(const std::string& text);
// "null" for none.
std::string textOrNull(const std::optional<DateTime>& time);
std::string textOrNull(const std::optional<double>& value);

template <class Frame>
QCoro::Task<std::vector<std::vector<Frame>>> collectFrameWindows(Clock& clock, std::vector<std::optional<Stream<Frame>>> streams,
                                                                 std::string label, double targetKpa,
                                                                 MeasurementWindowBounds window) {
  struct Collected {
    std::vector<Frame> frames;
    int stale = 0;
    int late = 0;
  };
  auto collected = std::make_shared<std::vector<Collected>>(streams.size());
  const std::int64_t start = window.start.microsecondsSinceEpoch();
  const std::int64_t end = window.end.microsecondsSinceEpoch();
  std::vector<Subscription> subscriptions;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    if (!streams[i]) continue;
    subscriptions.push_back(streams[i]->listen([collected, i, start, end](const Frame& frame) {
      Collected& into = (*collected)[i];
      const std::int64_t at = frame.dateTime().microsecondsSinceEpoch();
      if (at < start) {
        ++into.stale;
      } else if (at > end) {
        ++into.late;
      } else {
        into.frames.push_back(frame);
      }
    }));
  }
  const std::int64_t left = end - DateTime::fromSystemTime(clock.now(), false).microsecondsSinceEpoch();
  if (left > 0) co_await sleepFor(clock, Duration(left));
  for (auto& subscription : subscriptions) subscription.cancel();
  std::vector<std::vector<Frame>> result;
  result.reserve(streams.size());
  for (std::size_t i = 0; i < streams.size(); ++i) {
    Collected& one = (*collected)[i];
    std::optional<DateTime> first, last;
    if (!one.frames.empty()) {
      first = one.frames.front().dateTime();
      last = one.frames.back().dateTime();
    }
    zelvoLog()->debug("[measurement-window] context=" + label + " stream=" + std::to_string(i) +
                      " targetKpa=" + formatDouble(targetKpa) + " start=" + window.start.toIso8601String() +
                      " end=" + window.end.toIso8601String() + " accepted=" + std::to_string(one.frames.size()) +
                      " staleDropped=" + std::to_string(one.stale) + " lateDropped=" + std::to_string(one.late) +
                      " firstFrameTime=" + textOrNull(first) + " lastFrameTime=" + textOrNull(last));
    result.push_back(std::move(one.frames));
  }
  co_return result;
}

}  // namespace quantorium
