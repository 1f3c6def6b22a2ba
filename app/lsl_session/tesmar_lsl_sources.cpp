/*
 * Turns a running TESMAR measurement into LSL sources, one for each device with a usable rate and
 * at least one calibrated active cell. For such a device it builds the stream description from the
 * configuration and subscribes to the adjusted frames, passing on the chosen cells' pressures with
 * the device's time converted to the computer's clock. That conversion keeps state from frame to
 * frame, so frames must reach it in order of arrival. The source id combines the device, the
 * measurement, a fingerprint of the configuration and the number of the adjusted stream.
 */
#include "lsl_session/tesmar_lsl_sources.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "foundation/fingerprint.h"

namespace quantorium::lsl {

namespace {

// A cell is sent when it is active and the adjustment table has an entry for it. The sorted order
// is the channel order of the stream.
std::vector<TesmarSensorCell> sentCells(const TesmarConfiguration& configuration) {
  std::vector<TesmarSensorCell> cells;
  for (const TesmarSensorCell& cell : configuration.sensorGeometry().activeCells()) {
    if (configuration.adjustmentTable().getCellById(cell.scanningOrderNumber())) cells.push_back(cell);
  }
  std::stable_sort(cells.begin(), cells.end(),
                   [](const auto& a, const auto& b) { return a.scanningOrderNumber() < b.scanningOrderNumber(); });
  return cells;
}

// Maps each adjusted frame into a list of at most one acquired frame, only while someone listens.
struct FrameFeed {
  StreamController<std::vector<LslAcquiredFrame>> mapped;
  // Declared after `mapped`, so it is destroyed first and the mapping ends before its target goes.
  Subscription source;
  LslDeviceClock clock;
};

}  // namespace

// The same stream gets its first number back, so sources built again for it keep their source id.
// Asking for A, B, A gives n, n+1, n.
std::int64_t LslStreamIdentities::of(const Stream<AdjustedTesmarFrame>& stream) {
  for (const auto& [known, number] : _known) {
    if (known == stream) return number;
  }
  _known.emplace_back(stream, _next);
  return _next++;
}

// Subtracting the offset from the device's time gives the computer's time. The offset is kept at
// or above the frame's own difference, so the conversion does not put a frame after its arrival.
// With an offset of 5.000 s, a frame with device time 15.000 that arrived at 10.020 is placed at
// 10.000.
SystemTime LslDeviceClock::acquiredAt(SystemTime deviceTime, SystemTime arrived) {
  using std::chrono::microseconds;
  // Device time minus arrival: the longer a frame was on its way, the smaller this is, so the
  // largest difference belongs to the quickest frame.
  const auto difference = std::chrono::duration_cast<microseconds>(deviceTime - arrived);
  // Without a sync the first frame sets the offset and is stamped with its own arrival.
  if (!_offset) _offset = difference;
  // True when the converted time would lie further before the arrival than the allowed jump, as
  // after a restart of the device's clock.
  const bool setBack = deviceTime - *_offset < arrived - kLslDeviceClockJump;
  if (setBack) {
    // The clock starts over: so does what its frames have shown.
    _offset = difference;
    _gap.reset();
    _lastWindowLargest.reset();
    _windowLargest.reset();
    _windowEnd = arrived + kLslClockWindow;
  } else if (difference > *_offset) {
    // The frame would have been acquired after it arrived, so the offset was too low. With 5.000 s
    // kept and a difference of 5.003 s it rises by 3 ms at once, and the frame gets its arrival
    // time.
    _offset = difference;
    // It came sooner than the gap allowed: the gap was too wide.
    if (_gap) _gap = std::min(*_gap, microseconds{0});
  } else if (_gap && _lastArrived && arrived > *_lastArrived) {
    // The quickest frame of the last window and of the current one so far; two windows keep a
    // value at hand just after a new window has begun.
    std::optional<microseconds> soonest = _lastWindowLargest;
    if (_windowLargest && (!soonest || *_windowLargest > *soonest)) soonest = _windowLargest;
    if (soonest) {
      // The clocks drift, so the offset follows the quickest frame plus the gap. With a gap of 8
      // ms and a largest difference of 4.990 s it heads for 4.998 s, but moves at most by a share
      // of the time since the last arrival, so the stamps do not jump.
      const auto step = microseconds(static_cast<std::int64_t>(
          static_cast<double>(std::chrono::duration_cast<microseconds>(arrived - *_lastArrived).count()) * kLslClockSlew));
      // Never below this frame's own difference: it would come after its arrival.
      _offset = std::max(difference, std::clamp(*soonest + *_gap, *_offset - step, *_offset + step));
    }
  }
  if (arrived >= _windowEnd + kLslClockWindow) {
    // Nothing arrived for a whole window: no window before this one.
    _lastWindowLargest.reset();
    _windowLargest.reset();
    _windowEnd = arrived + kLslClockWindow;
  } else if (arrived >= _windowEnd) {
    // The first whole window fixes how far the offset lies above its soonest frame: nothing
    // without a sync; with one, the way the sync says the fastest frame took.
    if (!_gap && _windowLargest) _gap = std::max(microseconds{0}, *_offset - *_windowLargest);
    _lastWindowLargest = _windowLargest;
    _windowLargest.reset();
    _windowEnd += kLslClockWindow;
  }
  // Done after the window change, so a frame arriving exactly at a window's end counts for the
  // next one.
  if (!_windowLargest || difference > *_windowLargest) _windowLargest = difference;
  _lastArrived = arrived;
  // A computer's clock set back does not take a frame before the one before it.
  auto taken = deviceTime - *_offset;
  // A raised offset also moves later stamps back. Such a frame repeats the previous stamp, so
  // stamps may be equal but do not decrease.
  if (_lastTaken && taken < *_lastTaken) taken = *_lastTaken;
  _lastTaken = taken;
  return taken;
}

// Half the round trip bounds the error of an exchange, so the fastest one gives the tightest
// offset: 900 µs there and back leaves 450 µs. Without an exchange the default anchor is returned.
LslClockAnchor lslClockAnchorOf(const std::optional<TimeSync>& sync) {
  const auto best = fastestSyncExchange(sync);
  if (!best) return {};
  return {sync->offsets[*best], sync->roundTripDelays[*best] / 2};
}

namespace {

// What makes two configurations equal, fingerprinted.
class ConfigurationHasher {
 public:
  void integer(std::int64_t value) { _print.addInteger(value); }
  void real(double value) { _print.addReal(value == 0 ? 0.0 : value); }  // -0 equals 0
  void text(const std::string& value) { _print.addText(value); }
  std::uint64_t value() const { return _print.value; }

 private:
  Fingerprint _print;
};

}  // namespace

std::uint64_t lslConfigurationHash(const TesmarConfiguration& configuration) {
  // The cells and their calibration are walked directly: their JSON text took most of a second for
  // a 64 x 64 mat, on the UI thread, at every state of a starting measurement.
  ConfigurationHasher hasher;
  // The fields enter in a fixed order, and a value left out here could change without changing the
  // source id.
  hasher.text(configuration.hardwareIdentifiers().toJson().dump());
  hasher.text(configuration.settings().toJson().dump());
  for (const auto& [group, palette] : configuration.cellGroupToColorPalette()) {
    hasher.text(group);
    hasher.text(palette.toJson().dump());
  }
  hasher.real(configuration.pressureCutOffkPa());
  hasher.real(configuration.pressureResolutionkPa());
  const auto& geometry = configuration.sensorGeometry();
  hasher.text(geometry.identifiers().toJson().dump());
  hasher.text(geometry.sensorChirality());
  const auto& electrical = geometry.electricalInformation();
  hasher.integer(electrical.dimensions().rows);
  hasher.integer(electrical.dimensions().columns);
  for (const auto& row : electrical.activeCellMask().masked()) {
    // The length goes in before the row; without it the rows {1,0},{1} and {1},{0,1} would add the
    // same values.
    hasher.integer(static_cast<std::int64_t>(row.size()));
    for (const bool scanned : row) hasher.integer(scanned ? 1 : 0);
  }
  // A cell is its place in the frame and its status, as cells compare.
  hasher.integer(static_cast<std::int64_t>(geometry.allCells().size()));
  for (const auto& cell : geometry.allCells()) {
    hasher.integer(cell.scanningOrderNumber());
    hasher.integer(static_cast<std::int64_t>(cell.status()));
  }
  const auto& cells = configuration.adjustmentTable().adjustmentCells();
  // Both the number of cells and the number of levels per cell are added, so a level cannot be
  // taken for the start of the next cell.
  hasher.integer(static_cast<std::int64_t>(cells.size()));
  for (const auto& cell : cells) {
    hasher.integer(cell.cellId());
    hasher.real(cell.measuredWithZeroApplied().appliedkPa);
    hasher.integer(cell.measuredWithZeroApplied().measuredAdc);
    hasher.integer(static_cast<std::int64_t>(cell.levels().size()));
    for (const auto& level : cell.levels()) {
      hasher.real(level.appliedkPa);
      hasher.integer(level.measuredAdc);
    }
  }
  return hasher.value();
}

double lslDeviceRate(const ConnectedDeviceProperties& properties) {
  // Zero, a negative rate and NaN fail the comparison and fall back to the configured rate.
  const double effective = properties.samplingRateInfo.effectiveSamplingRate;
  return effective > 0 ? effective : static_cast<double>(properties.sampleRateInHz);
}

double lslPushRate(double effectiveSamplingRate, int streamingRateInHz) {
  // An unusable rate gives 0, which LSL understands as an irregular stream.
  if (!(effectiveSamplingRate > 0) || !std::isfinite(effectiveSamplingRate)) return 0;
  if (streamingRateInHz <= 0 || streamingRateInHz >= effectiveSamplingRate) return effectiveSamplingRate;
  // Frames can only be thinned by a whole factor. At 100 Hz with 30 Hz asked for, 3.33 rounds to 3
  // and the result is 33.3 Hz; with 80 Hz asked for the factor is 1 and 100 Hz stays.
  return effectiveSamplingRate / std::max(1.0, std::round(effectiveSamplingRate / streamingRateInHz));
}

LslMeasurementSource tesmarLslSource(const TesmarConfiguration& configuration, const std::string& deviceId,
                                     const Stream<AdjustedTesmarFrame>& adjusted, const std::string& measurementId,
                                     const std::optional<TimeSync>& startSync, double effectiveSamplingRate,
                                     std::int64_t streamIdentity, Clock& clock, std::optional<double> pushRate) {
  const double nominalRate = pushRate.value_or(effectiveSamplingRate);
  const auto cells = sentCells(configuration);
  const auto anchor = lslClockAnchorOf(startSync);
  std::vector<LslChannel> channels;
  std::vector<std::size_t> indices;
  std::string order;
  // Channels, indices and the order text grow together: entry i of each belongs to the same cell,
  // and the scanning number is also its place in the frame's pressures.
  for (const auto& cell : cells) {
    const auto number = std::to_string(cell.scanningOrderNumber());
    channels.push_back({"pressure_cell_" + number, "kPa", "pressure"});
    indices.push_back(static_cast<std::size_t>(cell.scanningOrderNumber()));
    order += (order.empty() ? "" : ",") + number;
  }
  LslMetadata metadata{
      {"device_id", deviceId},
      {"application", "quantorium"},
      {"origin", "calibrated_tesmar_before_display_reduction"},
      {"channel_order", order},
      {"device_clock_offset_us", std::to_string(anchor.offsetUs)},
      {"device_clock_uncertainty_us", std::to_string(anchor.uncertaintyUs)},
      {"clock_anchor", anchor.uncertaintyUs < 0 ? "device_timestamp_unverified" : "device_timestamp_minus_sync_offset"},
      {"calibration", "existing_TesmarAdjuster_with_adjustment_table"},
  };
  // LSL receivers use the source id to find a stream again after a break, so a changed calibration
  // or another adjusted stream must not carry the old id.
  const auto sourceId = "quantorium:" + deviceId + ":" + measurementId + ":" +
                        std::to_string(lslConfigurationHash(configuration)) + ":" + std::to_string(streamIdentity);
  // tesmarLslSources hands an infinite rate on unchanged, since lslPushRate would turn it into 0,
  // and it is refused here. The exception ends that whole call, also for the other devices.
  if (std::isinf(nominalRate) || std::isinf(effectiveSamplingRate)) throw LslArgumentError("Invalid LSL stream description");
  auto description = LslStreamDescription::create(std::move(channels), std::move(metadata),
                                                  "TESMAR " + deviceId + " pressure", sourceId, nominalRate);

  auto feed = std::make_shared<FrameFeed>();
  // A negative uncertainty means no sync was available; the clock then starts from its first frame
  // instead of the measured offset.
  if (anchor.uncertaintyUs >= 0) feed->clock = LslDeviceClock(std::chrono::microseconds(anchor.offsetUs));
  FrameFeed* target = feed.get();  // the subscription lives inside the feed
  // The callback keeps a reference to `clock`, which must outlive the feed.
  feed->source = adjusted.listen([target, indices, &clock](const AdjustedTesmarFrame& frame) {
    // Without a listener the device clock is not fed either, so its offset and windows stay as
    // they were.
    if (!target->mapped.hasListener()) return;
    std::vector<LslAcquiredFrame> out;
    const auto pressures = frame.pressures();
    bool usable = !frame.rawData().empty() && frame.frameNumber() >= 0;
    std::vector<double> values;
    values.reserve(indices.size());
    // An LSL sample needs a value for each channel, so one missing or non-finite cell drops the
    // whole frame. An empty list is passed on in its place, and the device clock does not see that
    // frame.
    for (auto index : indices) {
      if (!usable || index >= pressures.size() || !std::isfinite(pressures[index])) {
        usable = false;
        break;
      }
      values.push_back(pressures[index]);
    }
    if (usable) {
      out.push_back({frame.frameNumber(), std::move(values), target->clock.acquiredAt(frame.dateTime().toSystemTime(), clock.now())});
    }
    target->mapped.add(out);
  });
  auto frames = feed->mapped.stream();
  // The returned source holds the feed and with it the subscription; once the last holder lets go
  // of the feed, the mapping stops.
  return {std::move(description), std::move(frames), std::move(feed)};
}

std::vector<LslMeasurementSource> tesmarLslSources(const TesmarMeasuringStateMeasuring& measuring,
                                                   const TimeSyncsById& timeSyncsStart,
                                                   LslStreamIdentities& identities, Clock& clock) {
  std::vector<LslMeasurementSource> sources;
  for (const auto& [device, info] : measuring.deviceToMeasuringInfo) {
    if (!device) continue;
    const auto& properties = device->properties();
    const double deviceRate = lslDeviceRate(properties);
    if (!(deviceRate > 0)) continue;
    // The stream declares the rate its samples are pushed at: a reader of another program splits
    // and smooths its time stamps by it.
    const double rate = std::isinf(deviceRate)
                            ? deviceRate
                            : lslPushRate(deviceRate, properties.measurementSettings.streamingRateInHz());
    // A stream without channels is not offered: such a device is left out while the others go on.
    if (sentCells(info.configuration).empty()) continue;
    const auto id = device->id();
    std::optional<TimeSync> sync;
    for (const auto& [syncedId, taken] : timeSyncsStart) {
      // If an id appears more than once, the last sync taken for it is used.
      if (syncedId == id) sync = taken;
    }
    sources.push_back(tesmarLslSource(info.configuration, id, info.adjustedStream, measuring.measurementId, sync,
                                      deviceRate, identities.of(info.adjustedStream), clock, rate));
  }
  return sources;
}

}  // namespace quantorium::lsl
